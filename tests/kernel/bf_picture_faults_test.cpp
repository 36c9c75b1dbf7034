// WriteAsJPG over a disk that fails under it, in a data cache small enough that the
// picture's blocks go to the disk during the call: each read, write and size change of
// the file service fails once in turn. The answer is then false, never an exception, and
// the record keeps the picture stored before; with the disk sound again it is stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kernel/bf_picture.h"
#include "kernel/fbl_table.h"
#include "tests/support/blob_field_fixture.h"
#include "tests/support/disk_faults.h"
#include "tests/support/jpeg_tools.h"
#include "tests/support/small_data_cache.h"

namespace {

using std::string;

class PictureFaultTest : public BlobFieldFixture {
 protected:
  // Made before the fixture opens its container, gone after it closes it.
  SmallDataCache mCache;
};

TEST_P(PictureFaultTest, AFailingDiskMakesWriteAsJPGFalseAndKeepsThePicture) {
  BF_Picture* f = Adopt(new BF_Picture("Photo", 0));
  mTable->CreateAll();
  const FBL_Image before = SmoothTestImage(160, 120, 3), after = SmoothTestImage(900, 700, 3);
  ASSERT_TRUE(f->WriteAsJPG(&before, 90, 0));
  const u32 r = mTable->AddRecord(false);
  mTable->Flush();
  const string kept = Whole(f);
  int failures = 0;
  for (FBL_DiskOperation op : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite, FBL_DiskOperation::kSetSize}) {
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE(testing::Message() << "operation " << int(op) << ", failure after " << skip);
      ASSERT_TRUE(mTable->GoToRecord(r));
      bool stored = false;
      int failed = 0;
      {
        DiskFault fault(op, EIO, skip, true);
        stored = f->WriteAsJPG(&after, 100, 0);
        failed = fault.Failed();
      }
      if (!failed) {
        EXPECT_TRUE(stored);
        break;
      }
      ++failures;
      EXPECT_FALSE(stored);
      EXPECT_EQ(Whole(f), kept);
    }
  }
  EXPECT_GT(failures, 0);
  ASSERT_TRUE(mTable->GoToRecord(r));
  ASSERT_TRUE(f->WriteAsJPG(&after, 100, 0));
  const string now = Whole(f);
  EXPECT_NE(now, kept);
  f->WriteRecord(r);
  mTable->Flush();
  ASSERT_TRUE(mTable->GoToRecord(r));
  EXPECT_EQ(Whole(f), now);
  ExpectChainsAre(f, LiveChains(f));
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(PictureFaultTest);

}  // namespace

// A BLOB field's recompression (Compressed turned on, and off again) with the disk
// failing under it: each read, write, size change and sync of the file service fails
// once in turn, in a data cache small enough to evict. A recompression that fails
// before its switch leaves the field as it was, its compressor too, and every value
// reads as before; done again it succeeds (unless a failed sync lost data that had left
// the cache: the container then fails every later flush until it is opened again). One
// that fails after it is done. Closed and opened again, the table reads every value, the
// open finishing what a journal of the move holds. The BLOB file may then hold leaked
// blocks (a release that failed), never a block in two chains.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <map>
#include <string>

#include "tests/support/blob_field_fixture.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/small_data_cache.h"

namespace {

using std::string;

const FBL_DiskOperation kOperations[] = {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                         FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush};

class BlobFaultTest : public BlobFieldFixture {
 protected:

  // Every live record reads its model value; with checkFile, the file's chains are the
  // records' (right after a failure the BLOB file may hold a deleted chain it rebuilds
  // before its next use).
  void ExpectValues(BF_BLOB* f, bool checkFile = true) {
    std::set<u32> chains;
    for (const auto& [r, v] : mModel) {
      ASSERT_TRUE(mTable->GoToRecord(r));
      chains.insert(f->GetReference());
      ASSERT_EQ(Whole(f), v) << "record " << r;
    }
    if (!checkFile) return;
    BLOBCheckOptions leaks;
    leaks.afterStop = true;
    ExpectChainsAre(f, chains, leaks);
  }

  // Closed (a close may fail: a failed sync leaves the container failing) and opened
  // again, with no fields.
  void ReopenAfterFailure() {
    ErrorOf([&] { mTable->CloseAll(); });
    CloseWorld();
    ErrorOf([&] { CloseContainer(); });
    mFile.reset();
    Reopen();
    OpenWorld();
  }

  std::map<u32, string> mModel;
  SmallDataCache mCache;
};

TEST_P(BlobFaultTest, ARecompressionThatFailsLeavesEveryValueReadable) {
  BF_BLOB* f = AddBlob(0, 512);
  mTable->CreateAll();
  for (u32 i = 0; i < 10; ++i) {
    const string v = i % 3 ? Compressible(1000 + 3000 * i, i) : Noise(700 * i, i);
    f->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
    mModel[mTable->AddRecord(false)] = v;
  }
  // A deleted record is no value to move.
  ASSERT_TRUE(mTable->GoToRecord(4));
  mTable->DeleteRecord(true);
  mModel.erase(4);
  mTable->Flush();
  // The step: the recompression and the flush that takes it to the disk.
  auto toggle = [&] {
    if (f->GetCompressor())
      f->ClearFlags(kFBL_Compressed, false);
    else
      f->SetFlags(kFBL_Compressed, false);
    mTable->Flush();
  };
  int failures = 0;
  for (FBL_DiskOperation op : kOperations) {
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE(testing::Message() << "operation " << int(op) << ", failure after " << skip);
      ASSERT_LT(skip, 5000);
      const bool compressed = f->GetCompressor() != nullptr;  // before the step
      // A walk elsewhere, so that the values must be read again.
      ASSERT_TRUE(mTable->GoToRecord(1));
      i32 error = 0;
      int failed = 0;
      {
        DiskFault fault(op, EIO, skip, true);
        error = ErrorOf(toggle);
        failed = fault.Failed();
      }
      // Flag and compressor agree with the values whatever failed.
      EXPECT_EQ((f->GetFlags() & kFBL_Compressed) != 0, f->GetCompressor() != nullptr);
      ASSERT_NO_FATAL_FAILURE(ExpectValues(f, false));
      if (error) {
        // Failed before the switch: as it was; failed after it (while the old chains
        // were released, or in the flush): done. The step can be done again from where
        // it stands (which also makes the BLOB file mend a deleted chain a failure left
        // behind), unless the container lost data in a failed sync.
        ++failures;
        if (ErrorOf(toggle) != 0) EXPECT_EQ(op, FBL_DiskOperation::kFlush) << "the step again";
        EXPECT_EQ((f->GetFlags() & kFBL_Compressed) != 0, f->GetCompressor() != nullptr);
      } else {
        EXPECT_EQ(f->GetCompressor() != nullptr, !compressed);
        ASSERT_NO_FATAL_FAILURE(ExpectValues(f));
      }
      // Opened again with the form the field has: every value reads as before.
      const u16 form = f->GetCompressor() ? u16(kFBL_Compressed) : u16(0);
      ReopenAfterFailure();
      f = AddBlob(form, 512);
      ASSERT_EQ(ErrorOf([&] { mTable->OpenAll(); }), 0);
      ASSERT_NO_FATAL_FAILURE(ExpectValues(f));
      if (!failed) break;
    }
  }
  EXPECT_GT(failures, 0);
  mTable->CloseAll();
}

// A column converted into another BLOB kind's (in a file of the other byte order the
// values are assigned as new chains) with the disk failing under it: a conversion that
// failed before its switch is done again; whichever step failed, the table opened again
// reads every value through a field of the new kind, from the old column or the new one.
TEST_P(BlobFaultTest, AConversionThatFailsLeavesTheValuesWhereAnOpenFindsThem) {
  const char* const texts[] = {"ten", "minus seven", "gone", "three hundred"};
  int failures = 0;
  int doneAgain = 0;
  for (FBL_DiskOperation op : kOperations) {
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE(testing::Message() << "operation " << int(op) << ", failure after " << skip);
      ASSERT_LT(skip, 5000);
      BF_BLOB* source = AddBlob(kFBL_Compressed, 256);
      mTable->CreateAll();
      mModel.clear();
      for (const char* t : texts) {
        source->WriteBLOBData(t, static_cast<u32>(std::strlen(t)), 0);
        mModel[mTable->AddRecord(false)] = t;
      }
      ASSERT_TRUE(mTable->GoToRecord(3));
      mTable->DeleteRecord(true);
      mModel.erase(3);
      mTable->Flush();
      int failed = 0;
      auto convert = [&] {
        auto target = std::make_unique<BF_BLOB>("New", kFBL_Compressed);
        target->GetDescriptor()->mType = kTypePicture;
        return ErrorOf([&] { target->ConvertFile(source, true); });
      };
      i32 error = 0;
      {
        DiskFault fault(op, EIO, skip, true);
        error = convert();
        failed = fault.Failed();
      }
      if (error) {
        ++failures;
        // Failed before the switch, the source keeps its column, and the step done again
        // succeeds (unless a failed sync left the container failing every later flush
        // until it is opened again).
        if (source->GetValueFile()) {
          ++doneAgain;
          if (convert() != 0) EXPECT_EQ(op, FBL_DiskOperation::kFlush) << "the step again";
        }
      }
      ReopenAfterFailure();
      BF_BLOB* f = AddBlob(kFBL_Compressed, 256);
      ASSERT_EQ(ErrorOf([&] { mTable->OpenAll(); }), 0);
      ASSERT_NO_FATAL_FAILURE(ExpectValues(f, false));
      mTable->ThrowOut();
      ReopenWorld();
      if (!failed) break;
    }
  }
  // In a file of the machine's order the files change hands, with no write to fail.
  if (Swapped()) {
    EXPECT_GT(failures, 0);
    EXPECT_GT(doneAgain, 0);
  }
}

INSTANTIATE_BYTE_ORDERS(BlobFaultTest);

}  // namespace

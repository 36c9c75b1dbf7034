// The kernel database's registry of table files: one object per name code, counted by
// its holders, placed in the data file its kind selects, refused for other kinds.
#include <gtest/gtest.h>

#include "foundation/fbl_errors.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_database_file.h"
#include "tests/support/container_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/schema_doubles.h"

namespace {

class DataBaseRegistryTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    Make();
  }
};

TEST_P(DataBaseRegistryTest, OneObjectPerNameCodeCountedByItsHolders) {
  TestDataBase db(mFile.get());
  const u64 code = FBL_MakeNameCode(5, 3, 0);
  FBL_DataBaseFile* first = db.GetFile(code);
  FBL_DataBaseFile* second = db.GetFile(code);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetReferenceCount(), 2u);
  EXPECT_EQ(first->GetDataFile(), mFile.get());
  EXPECT_EQ(first->GetDataBase(), &db);
  FBL_DataBaseFile* other = db.GetFile(FBL_MakeNameCode(5, -3, 0));
  EXPECT_NE(other, first);
  EXPECT_EQ(db.GetTableFiles().GetCount(), 2u);

  db.DeleteFile(first);
  EXPECT_EQ(db.GetTableFiles().GetCount(), 2u);
  db.DeleteFile(second);
  EXPECT_EQ(db.GetTableFiles().GetCount(), 1u);
  EXPECT_EQ(db.GetTableFiles()[1], other);
  // The database deletes what is still registered.
}

TEST_P(DataBaseRegistryTest, KindsWithoutATableFileAreRefused) {
  TestDataBase db(mFile.get());
  for (const i16 kind : {i16(0), i16(1), i16(5), i16(7), i16(-2)}) {
    EXPECT_EQ(ErrorOf([&] { db.GetFile(FBL_MakeNameCode(1, kind, 0)); }), ERR_ASSERTION_NULL) << "kind " << kind;
  }
  TestDataBase missing(nullptr);
  EXPECT_THROW(missing.GetFile(FBL_MakeNameCode(1, 3, 0)), xFBL_Exception);
  EXPECT_EQ(db.GetTableFiles().GetCount(), 0u);
}

INSTANTIATE_BYTE_ORDERS(DataBaseRegistryTest);

}  // namespace

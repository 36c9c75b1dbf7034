// A numeric field's unique index (a Byte field's byte-value index): made from the table's
// records when the field becomes unique, found through by value and range, NULL records counted, duplicates refused.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_on_byte.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"

namespace {

class FieldIndexTest : public FieldFixture {};

TEST_P(FieldIndexTest, AUniqueLongFieldIndexesItsRecords) {
  BF_LONG* f = Adopt(new BF_LONG("Count", kFBL_Nullable));
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  mTable->CreateAll();
  Fill(f, {30, std::nullopt, -7, 1 << 24, 12});
  f->SetFlags(kFBL_Unique, true);
  auto* index = dynamic_cast<FBL_SXUnique*>(f->GetIndex());
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->ExistsOnDisk());
  index->Open();
  EXPECT_EQ(index->GetPairCount(), 5u);  // the NULL is counted
  EXPECT_EQ(index->CheckIndex(), "");
  f->Put(12);
  u32 count = 0;
  EXPECT_TRUE(index->FindValue(&count));
  f->Put(13);
  EXPECT_FALSE(index->FindValue(&count));
  const i32 low = -7, high = 30;
  std::unique_ptr<FBL_ArraySet> set(index->LoadRangeAsArraySet(true, &low, &high, false));
  EXPECT_EQ(std::vector<u32>(set->GetItems(), set->GetItems() + set->GetCount()), (std::vector<u32>{3, 5}));
  // The bound was looked up through the field's value, which is back.
  EXPECT_EQ(f->Get(), 13);
  index->Close();
  mTable->CloseAll();
}

TEST_P(FieldIndexTest, DuplicatesLeaveTheFieldWithoutUniqueIndex) {
  BF_LONG* f = Adopt(new BF_LONG("Count", 0));
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  mTable->CreateAll();
  Fill(f, {3, 4, 3});
  EXPECT_EQ(ErrorOf([&] { f->SetFlags(kFBL_Unique, true); }), ERR_FIELD_IS_UNIQUE);
  EXPECT_EQ(f->GetIndex(), nullptr);
  FBL_EmbededFile probe(mFile.get(), FBL_MakeNameCode(7, kFBL_KindIndex, f->GetHandle()));
  EXPECT_FALSE(probe.ExistsOnDisk());
  mTable->CloseAll();
}

TEST_P(FieldIndexTest, AByteFieldTakesTheByteValueIndexWhichKeepsDuplicates) {
  BF_BYTE* f = Adopt(new BF_BYTE("Level", 0));
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  mTable->CreateAll();
  const u8 values[] = {7, 200, 7, 0, 7};
  for (u32 r = 1; r <= 5; ++r) {
    f->Put(values[r - 1]);
    f->WriteRecord(r);
  }
  mTable->MarkRecords(5);
  // Declared unique, a Byte field still gets the byte-value kind, which refuses nothing.
  f->SetFlags(kFBL_Unique, true);
  auto* index = dynamic_cast<FBL_SXOnBYTE*>(f->GetIndex());
  ASSERT_NE(index, nullptr);
  EXPECT_FALSE(index->IsUnique());
  index->Open();
  EXPECT_EQ(index->GetPairCount(), 5u);
  EXPECT_EQ(index->CheckIndex(), "");
  f->Put(7);
  u32 count = 0;
  EXPECT_TRUE(index->FindValue(&count));
  EXPECT_EQ(count, 3u);
  const u8 low = 1;
  std::unique_ptr<FBL_ArraySet> set(index->LoadRangeAsArraySet(true, &low, nullptr, false));
  EXPECT_EQ(std::vector<u32>(set->GetItems(), set->GetItems() + set->GetCount()), (std::vector<u32>{1, 3, 5, 2}));
  index->Close();
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FieldIndexTest);

}  // namespace

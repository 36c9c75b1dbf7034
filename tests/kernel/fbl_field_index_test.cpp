// A numeric field's unique index (a Byte field's byte-value index): made from the table's
// records when the field becomes unique, found through by value and range, NULL records counted, duplicates refused.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/fbl_indexer_task.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_on_byte.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"

namespace {

class FieldIndexTest : public FieldFixture {
 protected:
  // Records 1..values.size(); NULL where a value is missing.
  void Fill(BF_LONG* f, const std::vector<std::optional<i32>>& values) {
    for (u32 r = 1; r <= values.size(); ++r) {
      if (values[r - 1])
        f->Put(*values[r - 1]);
      else
        f->SetBlank();
      f->WriteRecord(r);
    }
    mTable->MarkRecords(static_cast<u32>(values.size()));
  }
};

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

// Hears the percents; asks the task to stop at one of them.
class Percents : public FBL_Progresser {
 public:
  void SetPercent(u16 percent) override {
    mSeen.push_back(percent);
    if (percent == mStopAt && mTask) mTask->SetState(FBL_Task::kStopRequested);
  }
  void SetTaskName(const char*) override {}
  std::vector<u16> mSeen;
  u16 mStopAt = 0;
  FBL_Task* mTask = nullptr;
};

TEST_P(FieldIndexTest, TheIndexingTaskReportsEveryTwoPercentAndCanBeStopped) {
  BF_LONG* f = Adopt(new BF_LONG("Count", 0));
  mTable->CreateAll();
  std::vector<std::optional<i32>> values;
  for (i32 v = 1; v <= 100; ++v) values.push_back(v * 3);
  Fill(f, values);
  for (const u16 stopAt : {u16(0), u16(10)}) {
    FBL_SXUnique index(mFile.get(), FBL_MakeNameCode(9, kFBL_KindIndex, 1), f);
    index.Create();
    index.FBL_EmbededFile::Open();
    Percents percents;
    percents.mStopAt = stopAt;
    auto* task = new FBL_IndexerTask("Indexing: Things:Count", &index, f);
    percents.mTask = task;
    task->SetProgresser(&percents, false);
    const u32 code = FBL_Task::DoIndexing(task);
    if (stopAt == 0) {
      EXPECT_EQ(code, 0u);
      ASSERT_EQ(percents.mSeen.size(), 52u);
      EXPECT_EQ(percents.mSeen[0], 1);
      EXPECT_EQ(percents.mSeen[49], 50);
      EXPECT_EQ(percents.mSeen[50], 100);
      EXPECT_EQ(percents.mSeen[51], 200);
      EXPECT_EQ(index.GetPairCount(), 100u);
      EXPECT_EQ(index.CheckIndex(), "");
    } else {
      // Stopped at 10 % of the way: a fifth of the records, no 100 or 200, and 371.
      EXPECT_EQ(code, u32(ERR_CANNOT_BUILD_INDEX));
      EXPECT_EQ(percents.mSeen.back(), 10);
      EXPECT_EQ(index.GetPairCount(), 20u);
    }
    index.WriteHeader();
    index.FBL_PageFile::Close();
    index.ThrowOut();
  }
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FieldIndexTest);

}  // namespace

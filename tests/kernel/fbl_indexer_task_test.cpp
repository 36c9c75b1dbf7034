// The indexing task over real fields of a table: only live records are indexed and NULLs
// counted; keys read in place from pinned cache blocks (slots that straddle blocks of the
// least cache included) make the same index as keys read record by record; the progress
// runs 1..50 and then the builder's; a stop or a failure leaves no index file; a change
// another thread makes to the column during a build is not lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/fbl_indexer_task.h"
#include "kernel/obl_item.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_index_file.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"

namespace {

// A field of 20-byte slots, ordered as bytes and hashed by its first byte: the width of a
// String(20) key, read by fixed slots as the numeric fields are. The type code only says
// how the build reads it (a VarChar code is read record by record).
class SlotField : public FBL_BaseField {
 public:
  static constexpr u32 kWidth = 20;
  using Value = std::string;

  SlotField(const char* name, u16 flags) : FBL_BaseField(name, kTypeString, flags | kFBL_Stored) {
    mValue = mData;
    mFixedSlots = true;
  }
  void Put(const std::string& text) {
    char slot[kWidth] = {};
    std::memcpy(slot, text.data(), std::min<size_t>(text.size(), kWidth));
    SetValue(slot);
  }
  std::string Get() const { return std::string(static_cast<const char*>(GetValue()), kWidth); }

  void Assign(FBL_BaseField& other) override { SetValue(other.GetValue()); }
  u32 GetBytes() const override { return kWidth; }
  u32 GetMaxTextLength() const override { return kWidth; }
  const FBL_HashDS* GetHashDS() const override { return &kHashDS; }
  FBL_BitSet* Find(FBL_String*, bool, FBL_String*, bool) override { return nullptr; }
  FBL_String* GetTokenValue(char*&) override { return nullptr; }
  int CompareValueWith(const void* key) override { return Compare(GetValue(), key); }
  int Compare(const void* a, const void* b) override {
    const int c = std::memcmp(a, b, kWidth);
    return (c > 0) - (c < 0);
  }
  u32 ReadRecord(u32 recID, char* buffer) override { return ReadFixedRecord(recID, buffer); }
  // The slot as it is, in any byte order (the field is never NULL).
  void WriteRecord(u32 recID) override {
    FBL_EmbededFile* f = GetValueFile();
    f->SetPosition(u64(recID - 1) * kWidth);
    f->Write(mData, kWidth);
    mRecID = recID;
    mChanged = 0;
  }

 private:
  static u8 FirstByte(const void* key) { return *static_cast<const u8*>(key); }
  static constexpr FBL_HashDS kHashDS = {FirstByte, 256};
  char mData[kWidth] = {};
};

// Hears the percents; asks the task to stop at one of them, or does something there.
class Percents : public FBL_Progresser {
 public:
  void SetPercent(u16 percent) override {
    mSeen.push_back(percent);
    if (percent == mAt && mTask) mTask->SetState(FBL_Task::kStopRequested);
    if (percent == mAt && mAction) mAction();
  }
  void SetTaskName(const char*) override {}
  bool Saw(u16 percent) const { return std::find(mSeen.begin(), mSeen.end(), percent) != mSeen.end(); }

  std::vector<u16> mSeen;
  u16 mAt = 0;
  // Set to stop the task at mAt.
  FBL_Task* mTask = nullptr;
  std::function<void()> mAction;
};

class IndexerTaskTest : public FieldFixture {
 protected:
  // A unique field whose element is in the schema, so that it can become unique.
  template <class F>
  F* UniqueField(const char* name, u16 flags = 0) {
    F* f = Adopt(new F(name, flags));
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    return f;
  }
  void Delete(u32 recID) {
    ASSERT_TRUE(mTable->GoToRecord(recID));
    mTable->DeleteRecord(false);
  }
  static FBL_IndexFile* IndexOf(FBL_BaseField* f) { return dynamic_cast<FBL_IndexFile*>(f->GetIndex()); }

  // Runs an indexing task on the field's index (its file thrown out first unless keep),
  // with the progresser when given; the task's error code.
  u32 RunTask(FBL_BaseField* f, Percents* percents, bool keep = false) {
    FBL_IndexFile* index = IndexOf(f);
    if (!keep) {
      while (index->GetOpenCount() != 0) index->Close();
      index->ThrowOut();
    }
    auto* task = new FBL_IndexerTask("Indexing: Things:field", index, f);
    if (percents) {
      if (percents->mAt && !percents->mAction) percents->mTask = task;
      task->SetProgresser(percents, false);
    }
    return FBL_Task::DoIndexing(task);
  }
  // The RecIDs of the index in key order, and its whole file.
  static std::vector<u32> KeyOrder(FBL_IndexFile* index) {
    std::unique_ptr<FBL_ArraySet> set(index->LoadRangeAsArraySet(true, nullptr, nullptr, true));
    return std::vector<u32>(set->GetItems(), set->GetItems() + set->GetCount());
  }
  static std::string FileBytes(FBL_IndexFile* index) {
    index->Open();
    std::string bytes = ReadAll(*index);
    index->Close();
    return bytes;
  }
  // The RecIDs of the live non-NULL records ordered by value, then RecID.
  template <class V>
  static std::vector<u32> ModelOrder(const std::vector<std::optional<V>>& values, const std::vector<bool>& live) {
    std::vector<std::pair<V, u32>> pairs;
    for (u32 r = 1; r <= values.size(); ++r)
      if (live[r - 1] && values[r - 1]) pairs.emplace_back(*values[r - 1], r);
    std::sort(pairs.begin(), pairs.end());
    std::vector<u32> order;
    for (const auto& p : pairs) order.push_back(p.second);
    return order;
  }
};

TEST_P(IndexerTaskTest, OnlyLiveRecordsAreIndexedAndNullsAreCounted) {
  BF_LONG* f = UniqueField<BF_LONG>("Count", kFBL_Nullable);
  mTable->CreateAll();
  const u32 n = 3000;
  std::vector<std::optional<i32>> values;
  std::vector<bool> live(n, true);
  for (u32 r = 1; r <= n; ++r) values.push_back(r % 10 == 0 ? std::nullopt : std::optional<i32>(i32(r * 7919 % 100003) - 50000));
  Fill(f, values);
  for (u32 r = 3; r < n; r += 7) {
    Delete(r);
    live[r - 1] = false;
  }
  // The field's current value is its own again after the build.
  f->Put(424242);
  f->SetFlags(kFBL_Unique, true);
  EXPECT_EQ(f->Get(), 424242);
  FBL_IndexFile* index = IndexOf(f);
  ASSERT_NE(index, nullptr);
  index->Open();
  EXPECT_EQ(index->GetPairCount(), mTable->GetRecordCount());
  EXPECT_LT(mTable->GetRecordCount(), n);
  EXPECT_EQ(index->CheckIndex(), "");
  EXPECT_EQ(KeyOrder(index), ModelOrder(values, live));
  index->Close();

  // An index whose file exists is left as it is.
  const std::string before = FileBytes(index);
  Percents percents;
  EXPECT_EQ(RunTask(f, &percents, true), 0u);
  EXPECT_EQ(FileBytes(index), before);
  EXPECT_TRUE(percents.mSeen.empty());
  mTable->CloseAll();
}

TEST_P(IndexerTaskTest, ATableWithoutLiveRecordsGetsAnEmptyIndexFile) {
  BF_LONG* f = UniqueField<BF_LONG>("Count");
  mTable->CreateAll();
  f->SetFlags(kFBL_Unique, true);
  Fill(f, {{5}});
  Delete(1);
  EXPECT_EQ(RunTask(f, nullptr), 0u);
  FBL_IndexFile* index = IndexOf(f);
  ASSERT_TRUE(index->ExistsOnDisk());
  EXPECT_EQ(FileBytes(index).size(), kFBL_NewIndexFileSize);
  mTable->CloseAll();
}

TEST_P(IndexerTaskTest, ProgressRunsToFiftyThenTheBuilderCarriesItOn) {
  BF_LONG* f = UniqueField<BF_LONG>("Count");
  mTable->CreateAll();
  std::vector<std::optional<i32>> values;
  for (i32 v = 1000; v > 0; --v) values.push_back(v * 3);
  Fill(f, values);
  f->SetFlags(kFBL_Unique, true);
  Percents percents;
  ASSERT_EQ(RunTask(f, &percents), 0u);
  const std::vector<u16>& seen = percents.mSeen;
  ASSERT_GT(seen.size(), 52u);
  for (u16 p = 1; p <= 50; ++p) EXPECT_EQ(seen[p - 1], p);
  // The builder's points while it stores, one at a time, then 100 and 200.
  for (size_t i = 50; i + 2 < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
  EXPECT_LE(seen[seen.size() - 3], 100);
  EXPECT_EQ(seen[seen.size() - 2], 100);
  EXPECT_EQ(seen.back(), 200);
  EXPECT_EQ(IndexOf(f)->GetPairCount(), 1000u);
  mTable->CloseAll();
}

TEST_P(IndexerTaskTest, AStopLeavesNoIndexFileAndTheNextOpenBuildsIt) {
  BF_LONG* f = UniqueField<BF_LONG>("Count");
  mTable->CreateAll();
  std::vector<std::optional<i32>> values;
  for (i32 v = 1; v <= 1000; ++v) values.push_back(v * 5 % 1009);
  Fill(f, values);
  f->SetFlags(kFBL_Unique, true);
  FBL_IndexFile* index = IndexOf(f);
  // A quarter and half way through the records (the loop's last point), and while the
  // builder stores.
  for (const u16 at : {u16(25), u16(50), u16(75)}) {
    SCOPED_TRACE(at);
    Percents percents;
    percents.mAt = at;
    EXPECT_EQ(RunTask(f, &percents), u32(ERR_CANNOT_BUILD_INDEX));
    EXPECT_EQ(percents.mSeen.back(), at);
    EXPECT_FALSE(percents.Saw(100));
    EXPECT_FALSE(percents.Saw(200));
    // No header went into the file thrown out: no empty file stands in for the index.
    EXPECT_FALSE(index->ExistsOnDisk());
    FBL_EmbededFile probe(mFile.get(), index->GetNameCode());
    EXPECT_FALSE(probe.ExistsOnDisk());
    EXPECT_EQ(index->GetOpenCount(), 0u);
  }
  index->Open();
  EXPECT_EQ(index->GetPairCount(), 1000u);
  EXPECT_EQ(index->CheckIndex(), "");
  index->Close();
  mTable->CloseAll();
}

TEST_P(IndexerTaskTest, AFailedBuildLeavesNoFileAndTheFieldAsItWas) {
  BF_LONG* f = UniqueField<BF_LONG>("Count");
  mTable->CreateAll();
  Fill(f, {{1}, {2}, {3}, {4}});
  f->SetFlags(kFBL_Unique, true);
  // A duplicate written behind the index's back: the build refuses it.
  Fill(f, {{1}, {2}, {3}, {2}});
  f->Put(77);
  EXPECT_EQ(ErrorOf([&] { RunTask(f, nullptr); }), ERR_FIELD_IS_UNIQUE);
  EXPECT_FALSE(IndexOf(f)->ExistsOnDisk());
  EXPECT_EQ(f->Get(), 77);
  // The value file's preload is off again.
  u64 start = 0, end = 0;
  u32 size = 0;
  f->GetValueFile()->GetRange(start, end, size);
  EXPECT_EQ(end, 0u);
  mTable->CloseAll();
}

// Builds the field's index with keys read in place (its own type code) and record by
// record (a VarChar type code sends the build that way); both files must be the same and
// hold the model's order. In a data file of the other byte order both builds go record by
// record (and the VarChar code would store the keys unswapped), so the second is left out.
// In the least cache, blocks of the value file hold 10,240 bytes and more from an offset
// rounded down to 1 KB, so 3- and 20-byte slots straddle them.
void ExpectBothWaysEqual(FBL_BaseField* f, const std::vector<u32>& model) {
  SCOPED_TRACE(f->GetName().c_str());
  FBL_IndexFile* index = dynamic_cast<FBL_IndexFile*>(f->GetIndex());
  ASSERT_NE(index, nullptr);
  const auto build = [&](u8 type) {
    const u8 own = f->GetType();
    f->GetDescriptor()->mType = type;
    f->Reindex();
    f->GetDescriptor()->mType = own;
    index->Open();
    std::string bytes = ReadAll(*index);
    EXPECT_EQ(index->CheckIndex(), "");
    std::unique_ptr<FBL_ArraySet> set(index->LoadRangeAsArraySet(true, nullptr, nullptr, true));
    EXPECT_EQ(std::vector<u32>(set->GetItems(), set->GetItems() + set->GetCount()), model);
    index->Close();
    return bytes;
  };
  const std::string inPlace = build(f->GetType());
  if (f->IsSwapped()) return;
  const std::string byRecord = build(kTypeVarChar);
  ASSERT_EQ(inPlace.size(), byRecord.size());
  const auto differ = std::mismatch(inPlace.begin(), inPlace.end(), byRecord.begin());
  EXPECT_TRUE(differ.first == inPlace.end()) << "first difference at byte " << (differ.first - inPlace.begin());
}

TEST_P(IndexerTaskTest, KeysReadInPlaceAndRecordByRecordMakeTheSameIndex) {
  gCache->SetMaxBytes(kMinCacheSize);
  auto* md = UniqueField<BF_Medium>("Md", kFBL_Nullable);
  auto* ll = UniqueField<BF_LLong>("LL");
  auto* d = UniqueField<BF_DOUBLE>("D");
  auto* s = UniqueField<SlotField>("S20");
  mTable->CreateAll();
  const u32 n = 12000;
  std::vector<std::optional<i32>> mdValues;
  std::vector<std::optional<i64>> llValues;
  std::vector<std::optional<double>> dValues;
  std::vector<std::optional<std::string>> sValues;
  for (u32 r = 1; r <= n; ++r) {
    const u32 k = r * 7919 % 1000003;
    mdValues.push_back(r % 9 == 0 ? std::nullopt : std::optional<i32>(i32(k) - 500000));
    llValues.push_back(i64(k) * 1000003 - (i64(1) << 40));
    dValues.push_back(double(k) / 7.0 - 1e5);
    char text[SlotField::kWidth + 1];
    std::snprintf(text, sizeof text, "%c%07u-slot-%06u", char('A' + k % 26), k, r);
    sValues.push_back(std::string(text, SlotField::kWidth));
  }
  Fill(md, mdValues);
  Fill(ll, llValues);
  Fill(d, dValues);
  Fill(s, sValues);
  std::vector<bool> live(n, true);
  // Records deleted at the start too: the first slot read may straddle blocks cached by
  // the writes.
  for (u32 r = 1; r <= 341; ++r) live[r - 1] = false;
  for (u32 r = 500; r < n; r += 11) live[r - 1] = false;
  for (u32 r = 1; r <= n; ++r)
    if (!live[r - 1]) Delete(r);
  for (FBL_BaseField* f : std::vector<FBL_BaseField*>{md, ll, d, s}) f->SetFlags(kFBL_Unique, true);
  const u32 pinned = gCache->GetPinnedCount();

  ExpectBothWaysEqual(md, ModelOrder(mdValues, live));
  ExpectBothWaysEqual(ll, ModelOrder(llValues, live));
  ExpectBothWaysEqual(d, ModelOrder(dValues, live));
  ExpectBothWaysEqual(s, ModelOrder(sValues, live));
  EXPECT_EQ(gCache->GetPinnedCount(), pinned);
  mTable->CloseAll();
}

TEST_P(IndexerTaskTest, AChangeToTheColumnDuringABuildIsNotLost) {
  gCache->SetMaxBytes(kMinCacheSize);
  BF_LONG* f = UniqueField<BF_LONG>("Count");
  mTable->CreateAll();
  const u32 n = 20000;
  std::vector<std::optional<i32>> values;
  for (u32 r = 1; r <= n; ++r) values.push_back(i32(r));
  Fill(f, values);
  f->SetFlags(kFBL_Unique, true);
  // A fifth of the way through, past the first blocks of the column, another writer
  // changes record 1 in the value file (as a thread that runs while the build yields).
  Percents percents;
  percents.mAt = 10;
  FBL_EmbededFile* column = f->GetValueFile();
  percents.mAction = [&] {
    char bytes[4];
    FBL_StoreU32(bytes, u32(-5), column->GetDataFile()->IsSwapped());
    column->SetPosition(0);
    column->Write(bytes, 4);
  };
  ASSERT_EQ(RunTask(f, &percents), 0u);
  f->ReadRecord(1, nullptr);
  EXPECT_EQ(f->Get(), -5);
  mTable->CloseAll();
}

// A calculated Long field without value file: its values come from its method, record by
// record, with no record read.
TEST_P(IndexerTaskTest, ACalculatedFieldIsIndexedByTheValuesItsMethodGives) {
  // Counts down by record id.
  class CountDown : public OBL_Item {
   public:
    i32 long_val(u32 recID) override {
      mIsNull = false;
      return 100000 - static_cast<i32>(recID);
    }
  };
  auto* f = new BF_LONG("Calc", 0);
  f->SetMethod("100000 - RecID", false, false);
  Adopt(f);
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  mTable->CreateAll();
  ASSERT_EQ(f->GetValueFile(), nullptr);
  // Opening compiled the text (without parser, to nothing): the hand-built item goes in.
  delete f->GetDescriptor()->mMethod;
  f->GetDescriptor()->mMethod = new CountDown;
  const u32 n = 500;
  mTable->MarkRecords(n);
  std::vector<std::optional<i32>> values;
  std::vector<bool> live(n, true);
  for (u32 r = 1; r <= n; ++r) values.push_back(100000 - static_cast<i32>(r));
  for (u32 r = 4; r < n; r += 9) {
    Delete(r);
    live[r - 1] = false;
  }
  f->SetFlags(kFBL_Unique, true);
  FBL_IndexFile* index = IndexOf(f);
  ASSERT_NE(index, nullptr);
  index->Open();
  EXPECT_EQ(index->GetPairCount(), mTable->GetRecordCount());
  EXPECT_EQ(KeyOrder(index), ModelOrder(values, live));
  index->Close();
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(IndexerTaskTest);

}  // namespace

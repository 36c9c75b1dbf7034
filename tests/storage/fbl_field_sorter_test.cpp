// The bulk index builder: items sorted by key and RecID and stored in that order, a full
// buffer stored at once and reused, one load when the records fit, a duplicate in a
// unique build (344), stops during the sort and while storing, progress, the field's
// own value back on every exit, and length-prefixed keys that fill the buffer; indexes
// of every kind built in bulk answer as the same pairs added one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "foundation/fbl_task.h"
#include "storage/fbl_field_sorter.h"
#include "storage/fbl_index_file.h"
#include "tests/support/container_fixture.h"
#include "tests/support/error_of.h"
#include "storage/fbl_sx_not_unique.h"
#include "storage/fbl_sx_on_byte.h"
#include "storage/fbl_sx_string.h"
#include "tests/support/index_field_double.h"
#include "tests/support/index_model.h"
#include "tests/support/string_field_double.h"
#include "tests/support/task_fixtures.h"

namespace {

constexpr u64 kIndexCode = (u64{21} << 32) | (u64{5} << 16) | 2;

// A task that only carries the state and the percent of a build.
class BuildTask : public FBL_Task {
 public:
  BuildTask() : FBL_Task("build") { SetState(kRunning); }
  void Run() override {}
};

// Feeds items through the builder as a field does: the key written at the write
// position, then Add.
template <class Field, class Key, class Set>
void Feed(FBL_FieldSorter& sorter, Field& field, const std::vector<std::pair<u32, Key>>& items, Set set) {
  for (const auto& [recID, key] : items) {
    set(field, key);
    field.PutValueToIndex(sorter.GetWritePosition());
    sorter.Add(recID);
  }
}

void FeedLongs(FBL_FieldSorter& sorter, IndexFieldDouble<i32>& field, const std::vector<std::pair<u32, i32>>& items) {
  Feed(sorter, field, items, [](IndexFieldDouble<i32>& f, i32 key) { f.Set(key); });
}

// count keys with RecIDs 1..count, in random order: distinct, or of `values` values.
std::vector<std::pair<u32, i32>> RandomItems(u32 count, u32 seed, u32 values = 0) {
  std::mt19937 random(seed);
  std::vector<std::pair<u32, i32>> items;
  for (u32 r = 1; r <= count; ++r)
    items.emplace_back(r, static_cast<i32>((values ? random() % values : r) * 2654435761u));
  std::shuffle(items.begin(), items.end(), random);
  return items;
}

// The RecIDs of items in (key, RecID) order.
std::vector<u32> SortedRecIDs(std::vector<std::pair<u32, i32>> items) {
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::vector<u32> recIDs;
  for (const auto& item : items) recIDs.push_back(item.first);
  return recIDs;
}

class FieldSorterTest : public ContainerWorldTest {
 protected:
  void OpenWorld() override { NewIndex(mLongs, kIndexCode); }
  void CloseWorld() override {
    mIndex->Close();
    mIndex.reset();
  }
  // A new index in place of the open one, over field, its file named code.
  template <class Kind = FBL_SXUnique, class Field>
  void NewIndex(Field& field, u64 code) {
    if (mIndex) CloseWorld();
    mIndex = std::make_unique<Kind>(mFile.get(), code, &field);
    mIndex->Open();
    field.SetIndexFile(mIndex.get());
  }
  // The index's RecIDs in index order, after its own check.
  std::vector<u32> Stored() {
    EXPECT_EQ(mIndex->CheckIndex(), "");
    return mIndex->GetPairCount() == 0 ? std::vector<u32>() : SetItems(mIndex->LoadFirstN(mIndex->GetPairCount(), true));
  }
  std::unique_ptr<FBL_FieldSorter> Sorter(u32 records, FBL_Task* task = nullptr, u32 budget = 0) {
    auto sorter = std::make_unique<FBL_FieldSorter>(mLongs, records, task);
    if (budget != 0) sorter->SetMemoryBudget(budget);
    sorter->InitBuffers();
    return sorter;
  }

  IndexFieldDouble<i32> mLongs{kTypeLong, FBL_SortHashOfLong, 256};
  StringFieldDouble mStrings;
  std::unique_ptr<FBL_IndexFile> mIndex;
};

// Budget bytes for n items of a 4-byte key.
constexpr u32 LongItems(u32 n) { return n * 12; }

// Distinct keys in a unique index; keys of few values (equal keys by RecID) in a
// non-unique one.
TEST_P(FieldSorterTest, ItemsReachTheIndexInTheOrderOfStdSortOfKeyAndRecID) {
  struct Case {
    u32 count, values;
  } const cases[] = {{2, 0}, {3, 0}, {7, 0}, {1000, 0}, {2, 1}, {7, 2}, {1000, 1}, {1000, 10}};
  u64 code = kIndexCode;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " items of " << c.values << " values");
    if (c.values == 0)
      NewIndex(mLongs, ++code);
    else
      NewIndex<FBL_SXNotUnique>(mLongs, ++code);
    const auto items = RandomItems(c.count, c.count + c.values, c.values);
    auto sorter = Sorter(c.count);
    // The items the builder points the field at (the index points it at keys of its
    // own, and back).
    const char* buffer = sorter->GetWritePosition();
    const char* last = nullptr;
    std::vector<u32> pointed;
    mLongs.onPoint = [&](const void* key) {
      const char* at = static_cast<const char*>(key);
      if (at < buffer || at >= buffer + sorter->GetBufferSize() || at == last) return;
      last = at;
      u32 recID;
      std::memcpy(&recID, at + 4, 4);
      pointed.push_back(recID);
    };
    FeedLongs(*sorter, mLongs, items);
    sorter->StoreToIndex();
    mLongs.onPoint = nullptr;
    EXPECT_EQ(pointed, SortedRecIDs(items));
    EXPECT_EQ(Stored(), SortedRecIDs(items));
  }
}

TEST_P(FieldSorterTest, AFullBufferIsStoredAtOnceAndReused) {
  const auto items = RandomItems(1000, 7);
  auto sorter = Sorter(1000, nullptr, LongItems(100));
  EXPECT_EQ(sorter->GetBufferSize(), 101u * 8);
  FeedLongs(*sorter, mLongs, items);
  EXPECT_EQ(sorter->GetStoredCount(), 909u) << "nine full loads of 101 items";
  EXPECT_EQ(sorter->GetItemCount(), 91u);
  sorter->StoreToIndex();
  EXPECT_EQ(sorter->GetStoredCount(), 1000u);
  EXPECT_EQ(Stored(), SortedRecIDs(items));
  EXPECT_TRUE(mLongs.HoldsOwnValue());
}

TEST_P(FieldSorterTest, RecordsThatFitTheBudgetTakeOneLoad) {
  const auto items = RandomItems(1000, 8);
  auto sorter = Sorter(1000);
  EXPECT_EQ(sorter->GetMemoryBudget(), LongItems(1000));
  EXPECT_EQ(sorter->GetBufferSize(), 1001u * 8);
  FeedLongs(*sorter, mLongs, items);
  EXPECT_EQ(sorter->GetStoredCount(), 0u);
  sorter->StoreToIndex();
  EXPECT_EQ(sorter->GetStoredCount(), 1000u);
  EXPECT_EQ(Stored().size(), 1000u);
}

TEST_P(FieldSorterTest, OneItemIsStoredWithoutSortingAndNoneStoresNothing) {
  u32 compares = 0;
  mLongs.onCompare = [&] { ++compares; };
  auto sorter = Sorter(1);
  sorter->StoreToIndex();
  EXPECT_EQ(mIndex->GetPairCount(), 0u);
  FeedLongs(*sorter, mLongs, {{5, -3}});
  sorter->StoreToIndex();
  EXPECT_EQ(compares, 0u);
  EXPECT_EQ(Stored(), std::vector<u32>{5});
}

// The unique index refuses the second pair of a key; the pairs before it stay. Equal
// keys go in ascending RecID order, so the pair of RecID 3 is in and 9 refused.
TEST_P(FieldSorterTest, ADuplicateInAUniqueBuildThrows344AndKeepsThePairsBefore) {
  const std::vector<std::pair<u32, i32>> items = {{1, 10}, {2, 20}, {9, 30}, {3, 30}, {4, 40}};
  for (bool fromAdd : {false, true}) {
    SCOPED_TRACE(fromAdd ? "a full buffer in Add" : "the last store");
    NewIndex(mLongs, kIndexCode + fromAdd);
    // A budget of four items holds five: the fifth Add stores.
    auto sorter = Sorter(5, nullptr, fromAdd ? LongItems(4) : 0);
    EXPECT_EQ(ErrorOf([&] {
                FeedLongs(*sorter, mLongs, items);
                sorter->StoreToIndex();
              }),
              ERR_FIELD_IS_UNIQUE);
    EXPECT_EQ(Stored(), (std::vector<u32>{1, 2, 3}));
    EXPECT_TRUE(mLongs.HoldsOwnValue());
    EXPECT_EQ(sorter->GetItemCount(), 0u);
  }
}

TEST_P(FieldSorterTest, AStopDuringTheSortStoresNothing) {
  BuildTask task;
  u32 compares = 0;
  mLongs.onCompare = [&] {
    if (++compares == 50) task.SetState(FBL_Task::kStopRequested);
  };
  auto sorter = Sorter(200, &task);
  FeedLongs(*sorter, mLongs, RandomItems(200, 9));
  sorter->StoreToIndex();
  // The sift under way ends; no other starts.
  EXPECT_LE(compares, 50u + 2 * 8);
  EXPECT_EQ(mIndex->GetPairCount(), 0u);
  EXPECT_EQ(mIndex->GetLogicalPageCount(), 0u);
  EXPECT_EQ(sorter->GetItemCount(), 200u);
}

TEST_P(FieldSorterTest, AStopWhileStoringKeepsWhatWasStored) {
  BuildTask task;
  RecordingProgresser progress;
  progress.onPercent = [&](u16 percent) {
    if (percent == 4) task.SetState(FBL_Task::kStopRequested);
  };
  task.SetProgresser(&progress, false);
  const auto items = RandomItems(10, 10);
  auto sorter = Sorter(10, &task);
  FeedLongs(*sorter, mLongs, items);
  sorter->StoreToIndex();
  const std::vector<u32> all = SortedRecIDs(items);
  EXPECT_EQ(Stored(), std::vector<u32>(all.begin(), all.begin() + 4));
  EXPECT_TRUE(mLongs.HoldsOwnValue());
  EXPECT_EQ(sorter->GetItemCount(), 0u);
}

// One point per 2 % of the records, carried on across loads; below 50 records one per
// item, never past 100.
TEST_P(FieldSorterTest, ProgressRisesByOnePointPerTwoPercentOfTheRecords) {
  struct Case {
    u32 records;
    u16 startPercent;
    u32 budgetItems;
    u16 first, last;
  };
  const Case cases[] = {
      {10, 0, 0, 1, 10},   {10, 95, 0, 96, 100},  {49, 0, 0, 1, 49},
      {1000, 0, 0, 1, 49}, {1000, 0, 100, 1, 49},
  };
  u64 code = kIndexCode;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.records << " records from " << c.startPercent << "%, budget " << c.budgetItems);
    NewIndex(mLongs, ++code);
    BuildTask task;
    for (u16 p = 0; p < c.startPercent; ++p) task.StepPercent();
    RecordingProgresser progress;
    task.SetProgresser(&progress, false);
    auto sorter = Sorter(c.records, &task, LongItems(c.budgetItems));
    FeedLongs(*sorter, mLongs, RandomItems(c.records, c.records));
    sorter->StoreToIndex();
    std::vector<u16> expected(c.last - c.first + 1);
    std::iota(expected.begin(), expected.end(), c.first);
    EXPECT_EQ(progress.percents, expected);
  }
}

// A key of the longest length fits in the room the builder keeps after each item: the
// buffer is stored as soon as less than the key width + 5 bytes are left.
TEST_P(FieldSorterTest, TheLongestStringKeyNeverWritesPastTheBuffer) {
  StringFieldDouble& strings = mStrings;
  NewIndex<FBL_SXString>(strings, kIndexCode + 1);
  FBL_FieldSorterStr sorter(strings, 100, nullptr);
  // Two thirds of 411 bytes: 274, so that after a 10-byte key (15 bytes) 259 are left,
  // one byte short of a 255-byte key with its length byte and RecID.
  sorter.SetMemoryBudget(411);
  sorter.InitBuffers();
  ASSERT_EQ(sorter.GetBufferSize(), 274u);
  const std::vector<std::pair<u32, std::string>> items = {
      {1, std::string(10, 'k')}, {2, std::string(255, '\xE9')}, {3, ""}, {4, std::string(255, 'a')}, {5, "b"}};
  std::vector<u32> storedAfter;
  for (const auto& item : items) {
    Feed(sorter, strings, std::vector<std::pair<u32, std::string>>{item},
         [](StringFieldDouble& f, const std::string& text) { f.Set(text); });
    storedAfter.push_back(sorter.GetStoredCount());
  }
  sorter.StoreToIndex();
  EXPECT_EQ(storedAfter, (std::vector<u32>{1, 2, 2, 4, 4}));
  EXPECT_EQ(Stored(), (std::vector<u32>{3, 4, 5, 1, 2}));
}

// The string buffer takes two thirds of the budget, at most room for every record's
// longest key, and at least for one.
TEST_P(FieldSorterTest, TheStringBufferIsSizedByBudgetAndRecords) {
  struct Case {
    u32 records, budget, bytes;
  } const cases[] = {{1000, 3000, 2000}, {3, 1u << 20, 3 * 260}, {0, 1u << 20, 260}, {1000, 30, 260}};
  for (const Case& c : cases) {
    FBL_FieldSorterStr sorter(mStrings, c.records, nullptr);
    sorter.SetMemoryBudget(c.budget);
    sorter.InitBuffers();
    EXPECT_EQ(sorter.GetBufferSize(), c.bytes) << c.records << " records, budget " << c.budget;
  }
}

INSTANTIATE_TEST_SUITE_P(HostOrder, FieldSorterTest, ::testing::Values<u8>(0));

// ---------------------------------------------------------------------------------
// Bulk-built and pair-by-pair indexes

// The same records indexed pair by pair (in record order) and in bulk (in one load, or
// several for a budget), in the least cache; both must answer as the pairs do (every
// pair in index order, the counts of present and absent keys, ends, ranges of every
// bound), the bulk one also after the container is opened again; built in one load, on
// no more pages than the other.
class BulkIndexTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    gCache->SetMaxBytes(kMinCacheSize);
    Make();
  }

  template <class Kind, class Sorter, class Field, class Key>
  void ExpectBulkAsPairs(Field& field, const std::vector<std::pair<u32, Key>>& records, const std::vector<Key>& probes,
                         u32 budget) {
    std::vector<std::pair<u32, Key>> ordered = records;
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return a.second < b.second || (!(b.second < a.second) && a.first < b.first);
    });
    std::multimap<Key, u32> pairs;
    for (const auto& [recID, key] : ordered) pairs.emplace_hint(pairs.end(), key, recID);

    const u64 pairsCode = mNextCode++, bulkCode = mNextCode++;
    auto byPairs = std::make_unique<Kind>(mFile.get(), pairsCode, &field);
    byPairs->Open();
    for (const auto& [recID, key] : records) {
      field.Set(key);
      byPairs->AddPairFast(recID);
    }
    auto bulk = std::make_unique<Kind>(mFile.get(), bulkCode, &field);
    bulk->Open();
    field.SetIndexFile(bulk.get());
    {
      Sorter sorter(field, static_cast<u32>(records.size()), nullptr);
      if (budget != 0) sorter.SetMemoryBudget(budget);
      sorter.InitBuffers();
      Feed(sorter, field, records, [](Field& f, const Key& key) { f.Set(key); });
      sorter.StoreToIndex();
    }
    // The table holds the records from now on (bit sets take their size from it, and
    // an open judges an index by it).
    for (const auto& [recID, key] : records) field.Records()[recID] = key;
    ASSERT_NO_FATAL_FAILURE(ExpectAnswers(*byPairs, field, pairs, probes)) << "pair by pair";
    ASSERT_NO_FATAL_FAILURE(ExpectAnswers(*bulk, field, pairs, probes)) << "in bulk";
    if (budget == 0) EXPECT_LE(bulk->GetLogicalPageCount(), byPairs->GetLogicalPageCount());
    byPairs->Close();
    bulk->Close();
    byPairs.reset();
    bulk.reset();
    Reopen();
    bulk = std::make_unique<Kind>(mFile.get(), bulkCode, &field);
    bulk->Open();
    ASSERT_NO_FATAL_FAILURE(ExpectAnswers(*bulk, field, pairs, probes)) << "in bulk, reopened";
    bulk->Close();
  }

  template <class Field, class Key>
  void ExpectAnswers(FBL_IndexFile& index, Field& field, const std::multimap<Key, u32>& pairs,
                     const std::vector<Key>& probes) {
    ASSERT_EQ(index.CheckIndex(), "");
    ASSERT_EQ(index.GetPairCount(), pairs.size());
    ASSERT_NO_FATAL_FAILURE(ExpectEnds(index, pairs, static_cast<u32>(pairs.size())));
    for (const Key& probe : probes) {
      field.Set(probe);
      u32 count = 7;
      EXPECT_EQ(index.FindValue(&count), pairs.count(probe) != 0) << ShowKey(probe);
      EXPECT_EQ(count, pairs.count(probe)) << ShowKey(probe);
    }
    for (size_t i = 0; i + 1 < probes.size(); i += probes.size() / 2) {
      const Key low = std::min(probes[i], probes[i + 1]), high = std::max(probes[i], probes[i + 1]);
      const std::vector<char> left = Field::Form(low), right = Field::Form(high);
      for (u32 shape = 0; shape < 9; ++shape)
        for (bool incl : {true, false})
          ASSERT_NO_FATAL_FAILURE(ExpectRange(index, pairs, shape, low, incl, left.data(), high, incl, right.data()));
    }
  }

  u64 mNextCode = kIndexCode;
};

// count records with keys drawn by draw, in random RecID order.
template <class Key, class Draw>
std::vector<std::pair<u32, Key>> DrawnRecords(u32 count, u32 seed, Draw draw) {
  std::mt19937 random(seed);
  std::vector<std::pair<u32, Key>> records;
  for (u32 r = 1; r <= count; ++r) records.emplace_back(r, draw(random));
  std::shuffle(records.begin(), records.end(), random);
  return records;
}

TEST_P(BulkIndexTest, ByteValuesAnswerAlike) {
  IndexFieldDouble<u8> bytes(kTypeByte, FBL_SortHashOfByte, 256);
  // Every value, two of them hot enough to fill runs of pages.
  const auto records = DrawnRecords<u8>(4000, GetParam() + 1, [next = 0u](std::mt19937& random) mutable -> u8 {
    if (next < 256) return static_cast<u8>(next++);
    const u32 roll = random() % 100;
    return roll < 50 ? 0 : roll < 70 ? 200 : static_cast<u8>(random());
  });
  std::vector<u8> probes;
  for (u32 v = 0; v < 256; v += 7) probes.push_back(static_cast<u8>(v));
  probes.push_back(200);
  probes.push_back(255);
  ExpectBulkAsPairs<FBL_SXOnBYTE, FBL_FieldSorter>(bytes, records, probes, 0);
  bytes.Records().clear();
  ExpectBulkAsPairs<FBL_SXOnBYTE, FBL_FieldSorter>(bytes, records, probes, LongItems(700));
}

TEST_P(BulkIndexTest, RepeatedLongsAnswerAlike) {
  IndexFieldDouble<i32> longs(kTypeLong, FBL_SortHashOfLong, 256);
  // Few keys on both sides of group boundaries, one of them with runs of big pages.
  const std::vector<i32> keys = {0, -1, (1 << 24) - 1, 1 << 24, 7, std::numeric_limits<i32>::max(),
                                 std::numeric_limits<i32>::min()};
  const auto records = DrawnRecords<i32>(4000, GetParam() + 2, [&keys](std::mt19937& random) {
    return random() % 2 ? keys[0] : keys[random() % keys.size()];
  });
  std::vector<i32> probes = keys;
  probes.push_back(1);
  probes.push_back(-2);
  ExpectBulkAsPairs<FBL_SXNotUnique, FBL_FieldSorter>(longs, records, probes, 0);
  longs.Records().clear();
  ExpectBulkAsPairs<FBL_SXNotUnique, FBL_FieldSorter>(longs, records, probes, LongItems(700));
}

TEST_P(BulkIndexTest, StringsUpTo255BytesAnswerAlike) {
  StringFieldDouble strings;
  // Texts of 0 to 255 bytes, bytes of 0x80 and above among them, one drawn often enough
  // for runs of big pages.
  std::mt19937 pick(GetParam() + 3);
  std::vector<std::string> texts = {"", std::string(255, '\xFF'), std::string(255, 'a'), "\x80", "caf\xE9",
                                    "cafe", std::string(254, 'a')};
  for (u32 i = 0; i < 40; ++i) {
    std::string t(pick() % 256, '\0');
    for (char& c : t) c = static_cast<char>(pick() % 4 ? 'a' + pick() % 3 : 0x80 + pick() % 128);
    texts.push_back(t);
  }
  const auto records = DrawnRecords<std::string>(3000, GetParam() + 4, [&texts](std::mt19937& random) {
    return random() % 3 == 0 ? texts[4] : texts[random() % texts.size()];
  });
  std::vector<std::string> probes = texts;
  probes.push_back("caf");
  probes.push_back(std::string(255, '\xFE'));
  ExpectBulkAsPairs<FBL_SXString, FBL_FieldSorterStr>(strings, records, probes, 0);
  strings.Records().clear();
  ExpectBulkAsPairs<FBL_SXString, FBL_FieldSorterStr>(strings, records, probes, 30000);
}

INSTANTIATE_BYTE_ORDERS(BulkIndexTest);

}  // namespace

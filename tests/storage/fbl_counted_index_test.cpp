// Secondary indexes over fixed-size keys that repeat (counted pages, runs of big pages):
// random adds and deletes over few distinct keys against a std::multimap, with counts,
// min/max, first and last n, range loads with every kind of bound and the index's
// invariants after every step, in both byte orders, in the least cache and across
// reopening; the edge cases of big pages as one table; damaged counts; adds and deletes
// with each disk operation failing once, and stopped at every write.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_counted_page.h"
#include "storage/fbl_inventory_page.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "storage/fbl_sx_not_unique.h"
#include "tests/support/index_field_double.h"
#include "tests/support/index_fixture.h"
#include "tests/support/index_multi_model.h"

namespace {

// RecIDs a 1 KB page of one 4-byte key holds.
constexpr u32 kPerBigPage = (1024 - 4 - 8) / 4;

class CountedModelTest : public IndexTest<FBL_SXNotUnique> {
 protected:
  // Few distinct keys, the first drawn far more often, so that its RecIDs fill runs of
  // three pages and more, which the later deletes empty again.
  template <class T>
  void RunModel(u8 type, FBL_SortHashFunc hash, u16 groups, std::vector<T> keys, u32 seed) {
    IndexFieldDouble<T> field(type, hash, groups);
    FieldDoubleSubject<FBL_SXNotUnique, IndexFieldDouble<T>, T> subject(*this, field);
    const auto draw = [keys](std::mt19937& random) {
      return random() % 100 < 60 ? keys.front() : keys[random() % keys.size()];
    };
    MultiIndexModel<T, decltype(subject)> model(subject, draw, 6000, seed);
    model.Run(5000, 600);
    EXPECT_GE(model.LongestList(), 3 * kPerBigPage + 1);
  }
};

TEST_P(CountedModelTest, LongsInTwoHundredFiftySixGroups) {
  // Keys on both sides of group boundaries.
  RunModel<i32>(kTypeLong, FBL_SortHashOfLong, 256,
                {(1 << 24) - 1, 1 << 24, 0, -1, 7, std::numeric_limits<i32>::max()}, GetParam() + 1);
}

TEST_P(CountedModelTest, DoublesInOneGroup) {
  RunModel<double>(kTypeDouble, nullptr, 1, {2.5, -1e9, 0.0, 1e9, 3.0}, GetParam() + 2);
}

TEST_P(CountedModelTest, LongLongsWithoutHashTable) {
  RunModel<i64>(kTypeLLong, nullptr, 0, {i64(1) << 40, 0, -(i64(1) << 50), 5}, GetParam() + 3);
}

INSTANTIATE_BYTE_ORDERS(CountedModelTest);

// ---------------------------------------------------------------------------------
// Cases

using LongField = IndexFieldDouble<i32>;

class CountedCaseTest : public IndexTest<FBL_SXNotUnique> {
 public:
  LongField mLongs{kTypeLong, FBL_SortHashOfLong, 256};
  // A pointer field: its keys are RecIDs of another table.
  IndexFieldDouble<u32> mPointers{kTypeULong, FBL_SortHashOfULong, 256};

  template <class T = i32>
  void Add(u32 recID, T key) {
    if constexpr (std::is_same_v<T, u32>)
      AddPairOf(mPointers, recID, key);
    else
      AddPairOf(mLongs, recID, key);
  }
  void Delete(u32 recID) { DeletePairOf(mLongs, recID); }
  u32 Count(i32 key) {
    bool found = false;
    const u32 count = CountOf(mLongs, key, &found);
    EXPECT_EQ(found, count != 0) << key;
    return count;
  }
  // Bounds: null for an open end.
  std::vector<u32> Range(const i32* low, bool lowIncl, const i32* high, bool highIncl) {
    return SetItems(mIndex->LoadRangeAsArraySet(lowIncl, low, high, highIncl));
  }
  std::vector<u32> All() { return SetItems(mIndex->LoadFirstN(0xFFFFFFFFu, true)); }
  // Per logical page: 'F' the first page of a run, 'B' a later one, '-' an ordinary page.
  std::string Runs() {
    mIndex->Open();
    std::string runs;
    FBL_InventoryPage& inventory = mIndex->GetInventory();
    for (u32 n = 1; n <= mIndex->GetLogicalPageCount(); ++n)
      runs += inventory.IsPageFirstBig(n) ? 'F' : inventory.IsPageBig(n) ? 'B' : '-';
    mIndex->Close();
    return runs;
  }
};

std::vector<u32> Ids(u32 from, u32 to, u32 step = 1) {
  std::vector<u32> ids;
  for (u32 r = from; r <= to; r += step) ids.push_back(r);
  return ids;
}

std::vector<u32> Joined(std::vector<u32> a, const std::vector<u32>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct CountedCase {
  const char* name;
  std::function<void(CountedCaseTest&)> run;
};

const i32 k5 = 5, k6 = 6, k7 = 7, k8 = 8, kOtherGroup = 1 << 24;

const CountedCase kCountedCases[] = {
    {"A page of one 4-byte key holds 253 RecIDs; the 254th makes it the first of a run and starts a second big page",
     [](CountedCaseTest& t) {
       for (u32 r = 1; r <= kPerBigPage; ++r) t.Add(r, 7);
       EXPECT_EQ(t.Runs(), "-");
       t.Add(kPerBigPage + 1, 7);
       EXPECT_EQ(t.Runs(), "FB");
       EXPECT_EQ(t.Count(7), kPerBigPage + 1);
     }},
    {"Later pages join the run in RecID order, whatever order the RecIDs come in",
     [](CountedCaseTest& t) {
       std::vector<u32> ids = Ids(1, 900);
       std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
       for (u32 r : ids) t.Add(r, 7);
       const std::string runs = t.Runs();
       EXPECT_GE(runs.size(), 4u);
       EXPECT_EQ(runs, "F" + std::string(runs.size() - 1, 'B'));
       EXPECT_EQ(t.All(), Ids(1, 900));
       EXPECT_EQ(t.Count(7), 900u);
     }},
    {"A RecID below every RecID of a run lands on its first page, also when that page is in view",
     [](CountedCaseTest& t) {
       for (u32 r = 1; r <= 3; ++r) t.Add(r, 5);
       for (u32 r = 1000; r <= 2400; r += 2) t.Add(r, 7);
       ASSERT_EQ(t.Runs().substr(0, 2), "-F");
       // 1001 belongs to the run's first page, which stays in view; 10 is below the run.
       t.Add(1001, 7);
       t.Add(10, 7);
       EXPECT_EQ(t.Count(7), 703u);
       EXPECT_EQ(t.Count(5), 3u);
       EXPECT_EQ(t.Range(&k7, true, &k7, true), Joined({10, 1000, 1001}, Ids(1002, 2400, 2)));
     }},
    {"A key above a run's key goes to a page after the run, and one between two runs to a page between them",
     [](CountedCaseTest& t) {
       for (u32 r = 1; r <= 600; ++r) t.Add(r, 7);
       const std::string run = t.Runs();
       t.Add(1000, 8);
       EXPECT_EQ(t.Runs(), run + "-");
       for (u32 r = 2000; r <= 2600; ++r) t.Add(r, 9);
       t.Add(1001, 8);
       t.Add(1002, 6);
       const std::string runs = t.Runs();
       EXPECT_EQ(runs.front(), '-');
       EXPECT_EQ(std::count(runs.begin(), runs.end(), 'F'), 2);
       EXPECT_EQ(t.Count(8), 2u);
       EXPECT_EQ(t.Count(6), 1u);
       EXPECT_EQ(t.Count(7), 600u);
       EXPECT_EQ(t.Count(9), 601u);
     }},
    {"Removing a RecID or a key that a counted page does not hold changes nothing, the pair count included",
     [](CountedCaseTest& t) {
       t.Add(1, 5);
       t.Add(3, 5);
       t.Add(4, 7);
       // The pair count included: the index counts only what it changed.
       t.ExpectIndexUnchangedBy([&] {
         t.mLongs.Set(5);
         t.mIndex->DeletePair(2);
         t.mLongs.Set(6);
         t.mIndex->DeletePair(4);
       });
     }},
    {"Adding a pair the index holds already (an add done again) leaves the pair count",
     [](CountedCaseTest& t) {
       t.Add(1, 5);
       t.Add(3, 5);
       t.Add(4, 7);
       t.ExpectIndexUnchangedBy([&] {
         for (const auto& [r, key] : {std::pair<u32, i32>{3, 5}, {4, 7}, {1, 5}}) {
           t.mLongs.Set(key);
           t.mIndex->AddPair(r);
         }
       });
       // In a run of big pages too (a full one may split on the way: the pairs stay).
       for (u32 r = 10; r <= 700; ++r) t.Add(r, 9);
       const std::vector<u32> all = t.All();
       t.mLongs.Set(9);
       for (u32 r : {10u, 263u, 400u, 700u}) t.mIndex->AddPair(r);
       EXPECT_EQ(t.All(), all);
       EXPECT_EQ(t.mIndex->GetPairCount(), 694u);
       t.ExpectSound();
     }},
    {"Removing a RecID that a big page does not hold changes nothing either",
     [](CountedCaseTest& t) {
       for (u32 r = 2; r <= 1200; r += 2) t.Add(r, 7);
       t.ExpectIndexUnchangedBy([&] {
         t.mLongs.Set(7);
         t.mIndex->DeletePair(601);
       });
       EXPECT_EQ(t.Count(7), 600u);
     }},
    {"A big page whose last RecID goes is deleted: counts, min and max stay right down to an empty index",
     [](CountedCaseTest& t) {
       t.Add(1, 5);
       for (u32 r = 10; r <= 900; ++r) t.Add(r, 7);
       for (u32 r = 900; r >= 10; --r) {
         t.Delete(r);
         u32 max = 0;
         ASSERT_TRUE(t.mIndex->FindMaxValue(max));
         ASSERT_EQ(max, r == 10 ? 1u : r - 1) << r;
         if (r % 50 == 0) {
           ASSERT_EQ(t.Count(7), r - 10) << r;
           t.ExpectSound();
         }
       }
       EXPECT_EQ(t.Count(7), 0u);
       EXPECT_EQ(t.Runs(), "-");
       t.Delete(1);
       u32 min = 0;
       EXPECT_FALSE(t.mIndex->FindMinValue(min));
     }},
    {"Right bounds above a run that ends the index take the RecIDs of its last page",
     [](CountedCaseTest& t) {
       t.Add(1, 5);
       for (u32 r = 10; r <= 700; ++r) t.Add(r, 7);
       const std::vector<u32> sevens = Ids(10, 700), all = Joined({1}, sevens);
       EXPECT_EQ(t.Range(nullptr, false, &k8, false), all);
       EXPECT_EQ(t.Range(nullptr, false, &k8, true), all);
       EXPECT_EQ(t.Range(nullptr, false, &k7, true), all);
       EXPECT_EQ(t.Range(&k6, true, &kOtherGroup, false), sevens);
       EXPECT_EQ(t.Range(nullptr, false, &k7, false), std::vector<u32>{1});
       EXPECT_EQ(t.Range(&k5, false, nullptr, false), sevens);
       EXPECT_EQ(t.Range(&k7, false, nullptr, false), std::vector<u32>());
       EXPECT_EQ(t.Range(&k7, true, &k7, true), sevens);
     }},
    {"A full page of a key with one RecID and a key with 250 splits by moving a key, either way round",
     [](CountedCaseTest& t) {
       t.Add(1, 5);
       for (u32 r = 2; r <= 251; ++r) t.Add(r, 7);
       ASSERT_EQ(t.Runs(), "-");
       t.Add(252, 7);
       EXPECT_EQ(t.Runs(), "--");
       EXPECT_EQ(t.Count(5), 1u);
       EXPECT_EQ(t.Count(7), 251u);
       for (u32 r = 1000; r < 1250; ++r) t.Add(r, 3);
       t.Add(1250, 3);
       EXPECT_EQ(t.Count(3), 251u);
       EXPECT_EQ(t.All(), Joined(Ids(1000, 1250), Ids(1, 252)));
     }},
    {"A pointed selection is a merge: every page of a key's run is taken, and keys without a match are passed",
     [](CountedCaseTest& t) {
       t.mIndex->Close();
       t.mIndex->ThrowOut();
       t.OpenIndex(t.mPointers);
       for (u32 r = 1; r <= 3; ++r) t.Add<u32>(r, 10);
       for (u32 r = 100; r < 700; ++r) t.Add<u32>(r, 20);
       t.Add<u32>(5, 30);
       t.Add<u32>(6, 40);
       FBL_ArraySet wanted(4);
       for (u32 r : {40u, 25u, 5u, 20u}) wanted.AppendItems(&r, 1);
       EXPECT_EQ(SetItems(t.mIndex->ConvertPointedSelection(&wanted)), Joined(Ids(100, 699), {6}));
     }},
};

TEST_P(CountedCaseTest, Cases) {
  for (const CountedCase& c : kCountedCases) {
    SCOPED_TRACE(c.name);
    mLongs.Records().clear();
    mPointers.Records().clear();
    OpenIndex(mLongs);
    c.run(*this);
    ExpectSound();
    mIndex->Close();
    mIndex->ThrowOut();
    mIndex.reset();
  }
}

TEST_P(CountedCaseTest, DamagedCountsGive370) {
  OpenIndex(mLongs);
  for (u32 r = 1; r <= 10; ++r) Add(r, i32(r % 3));
  mIndex->Open();
  const u32 physical = mIndex->GetInventory().LogicalToPhysical(1);
  mIndex->Close();
  mIndex->Close();
  mIndex.reset();
  const u64 page = 2048 + u64(physical - 1) * 1024;
  // The value count, the RecID count and the first key's count, each too large.
  const struct {
    u32 at, bytes, value;
  } damages[] = {{0, 2, 200}, {2, 2, 300}, {4 + 4, 4, 11}, {4 + 4, 4, 0xFFFFFFFFu}};
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.at);
    std::string original;
    {
      FBL_EmbededFile raw(mFile.get(), kTestIndexCode);
      raw.Open();
      original.resize(damage.bytes);
      raw.SetPosition(page + damage.at);
      raw.Read(&original[0], damage.bytes);
      char word[4];
      if (damage.bytes == 2)
        FBL_StoreU16(word, static_cast<u16>(damage.value), Swapped());
      else
        FBL_StoreU32(word, damage.value, Swapped());
      WriteAt(raw, page + damage.at, std::string(word, damage.bytes));
      raw.Close();
    }
    OpenIndex(mLongs);
    mLongs.Set(2);
    EXPECT_EQ(ErrorOf([&] { mIndex->FindValue(nullptr); }), ERR_INDEX_CORRUPTED);
    const i32 low = 1;
    EXPECT_EQ(ErrorOf([&] { delete mIndex->LoadRangeAsArraySet(true, &low, nullptr, false); }), ERR_INDEX_CORRUPTED);
    mLongs.Records()[11] = 2;
    mLongs.Set(2);
    EXPECT_EQ(ErrorOf([&] { mIndex->AddPair(11); }), ERR_INDEX_CORRUPTED);
    mLongs.Records().erase(11);
    mIndex->Close();
    mIndex.reset();
    FBL_EmbededFile raw(mFile.get(), kTestIndexCode);
    raw.Open();
    WriteAt(raw, page + damage.at, original);
    raw.Close();
  }
}

INSTANTIATE_BYTE_ORDERS(CountedCaseTest);

// ---------------------------------------------------------------------------------
// Adds and deletes under failed disk operations

// Each disk read, write, size change and sync of a step fails once in turn, in the least
// cache (so that the step itself writes pages out as they leave the cache, and reads
// them back): the pair that failed is added or removed again, then the index must be
// sound and answer like the model, and again after the container is opened anew.
class CountedFaultTest : public IndexTest<FBL_SXNotUnique> {
 public:
  LongField mLongs{kTypeLong, FBL_SortHashOfLong, 256};
  std::multimap<i32, u32> mPairs;

  void Add(u32 recID, i32 key) {
    mLongs.Records()[recID] = key;
    mLongs.Set(key);
    mIndex->AddPair(recID);
    auto [from, to] = mPairs.equal_range(key);
    while (from != to && from->second < recID) ++from;
    mPairs.insert(from, {key, recID});
  }
  void Delete(u32 recID) {
    const i32 key = *mLongs.Records().at(recID);
    mLongs.Set(key);
    mIndex->DeletePair(recID);
    mLongs.Records().erase(recID);
    auto [from, to] = mPairs.equal_range(key);
    while (from->second != recID) ++from;
    mPairs.erase(from);
  }
  void ExpectAnswers() {
    std::vector<u32> all;
    for (const auto& pair : mPairs) all.push_back(pair.second);
    ASSERT_EQ(SetItems(mIndex->LoadFirstN(0xFFFFFFFFu, true)), all);
    for (i32 key : {5, 6, 7, 8, 9}) ASSERT_EQ(CountOf(mLongs, key), mPairs.count(key)) << key;
    mIndex->Open();
    ASSERT_EQ(mIndex->CheckIndex(), "");
    ASSERT_EQ(mIndex->GetPairCount(), mPairs.size());
    mIndex->Close();
  }
};

struct PairStep {
  const char* what;
  // The pairs, one call each: a key to add with its RecID, or (key 0) a RecID to remove.
  std::vector<std::pair<i32, u32>> pairs;
};

std::vector<std::pair<i32, u32>> PairsOf(i32 key, u32 from, u32 to, u32 step) {
  std::vector<std::pair<i32, u32>> pairs;
  for (u32 r = from; r <= to; r += step) pairs.push_back({key, r});
  return pairs;
}

std::vector<std::pair<i32, u32>> Joined(std::vector<std::pair<i32, u32>> a, const std::vector<std::pair<i32, u32>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(CountedFaultTest, EachDiskOperationFailingOnceInAnAddOrADelete) {
  // The base: key 5 (3 RecIDs) and key 6 (100) on a page, key 7 on a run of three pages
  // (the last one short), key 8 (240) on a page of its own, key 9 (3).
  OpenIndex(mLongs);
  for (u32 r = 1; r <= 3; ++r) Add(r, 5);
  for (u32 r = 10; r < 110; ++r) Add(r, 6);
  for (u32 r = 1000; r < 1000 + 2 * 560; r += 2) Add(r, 7);
  for (u32 r = 5000; r < 5240; ++r) Add(r, 8);
  for (u32 r = 6000; r < 6003; ++r) Add(r, 9);
  mIndex->Close();
  mIndex.reset();
  CloseContainer();
  const std::vector<u8> base = ReadWholeFile(mPath);
  const auto basePairs = mPairs;
  const auto baseRecords = mLongs.Records();
  const PairStep steps[] = {
      {"RecIDs inside a run: its pages split", PairsOf(7, 1101, 1161, 2)},
      {"a page of one key becomes the first of a run", PairsOf(8, 5240, 5260, 1)},
      {"a new key between: a page of several keys splits", PairsOf(6, 200, 215, 1)},
      {"RecIDs removed inside a run and from a page of several keys",
       Joined(PairsOf(0, 1100, 1160, 2), PairsOf(0, 10, 60, 1))},
      {"the run's last page emptied and deleted", PairsOf(0, 1000 + 2 * 506, 1000 + 2 * 559, 2)},
      {"a page of several keys emptied into its neighbour", PairsOf(0, 10, 109, 1)},
  };
  for (const PairStep& step : steps) {
    for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                              FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
      SCOPED_TRACE(std::string(step.what) + ", operation " + std::to_string(int(operation)));
      for (int skip = 0;; ++skip) {
        ASSERT_LT(skip, 2000);
        SCOPED_TRACE("fault after " + std::to_string(skip));
        WriteWholeFile(mPath, base);
        Reopen();
        mPairs = basePairs;
        mLongs.Records() = baseRecords;
        OpenIndex(mLongs);
        int failed = 0;
        {
          DiskFault fault(operation, EIO, skip, true);
          for (const auto& [key, recID] : step.pairs) {
            const auto once = [&] { key ? Add(recID, key) : Delete(recID); };
            if (ErrorOf(once) != 0) {
              ASSERT_EQ(ErrorOf(once), 0) << "the pair done again, " << recID;
            }
          }
          if (ErrorOf([&] { mIndex->Flush(); }) != 0) {
            ASSERT_EQ(ErrorOf([&] { mIndex->Flush(); }), 0);
          }
          failed = fault.Failed();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
        ReopenIndex(mLongs);
        ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
        mIndex->Close();
        mIndex.reset();
        CloseContainer();
        const std::vector<std::string> problems = CheckContainerFile(mPath);
        ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
        if (failed == 0) break;
      }
    }
  }
  Make();
}

// A stop at any write of a session of adds and deletes that forms, splits and empties
// runs, then flushes, in the least cache: every state the stop leaves opens, and the
// index, judged at its first open by its pair count against the table (the records as
// of the flush) and built again when the count disagrees, answers like the model (a
// damaged one may fail with 370 or 372, never otherwise).
TEST_P(CountedFaultTest, EveryStateOfAStopOpensAndAnswersOrFailsWith370) {
  OpenIndex(mLongs);
  for (u32 r = 1; r <= 3; ++r) Add(r, 5);
  for (u32 r = 1000; r < 1300; r += 2) Add(r, 7);
  mIndex->Flush();
  mFile->Flush();
  CrashRecorder recorder(mPath);
  recorder.Commit({});
  for (u32 r = 1300; r < 1900; r += 2) Add(r, 7);
  for (u32 r = 1001; r < 1201; r += 2) Add(r, 7);
  for (u32 r = 10; r < 200; ++r) Add(r, 6);
  for (u32 r = 1500; r < 1900; r += 2) Delete(r);
  for (u32 r = 10; r < 150; ++r) Delete(r);
  mIndex->Flush();
  mFile->Flush();
  recorder.Commit({});
  recorder.Stop();
  mIndex->Close();
  mIndex.reset();
  CloseContainer();
  std::vector<u32> all;
  for (const auto& pair : mPairs) all.push_back(pair.second);
  const std::string copy = mFolder.Item("state.qdb");
  const auto& states = recorder.States();
  ASSERT_GT(states.size(), 3u);
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("state " + std::to_string(i) + " of " + std::to_string(states.size()));
    FBL_FileSpec location;
    ASSERT_TRUE(WriteContainerCopy(copy, states[i].bytes, &location));
    auto file = std::make_unique<FBL_DataFile>(&location, nullptr);
    ASSERT_EQ(ErrorOf([&] { file->Open(); }), 0);
    {
      FBL_SXNotUnique index(file.get(), kTestIndexCode, &mLongs);
      bool answers = false;
      const i32 code = ErrorOf([&] {
        index.Open();
        u32 sevens = 0;
        mLongs.Set(7);
        index.FindValue(&sevens);
        answers = index.CheckIndex().empty() && SetItems(index.LoadFirstN(0xFFFFFFFFu, true)) == all &&
                  sevens == mPairs.count(7);
        index.Close();
      });
      ASSERT_TRUE(code == 0 || code == ERR_INDEX_CORRUPTED || code == ERR_INV_PAGE_INDEX) << code;
      EXPECT_TRUE(code != 0 || answers);
    }
    file->Close();
  }
  Make();
}

INSTANTIATE_BYTE_ORDERS(CountedFaultTest);

}  // namespace

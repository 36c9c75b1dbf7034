// Sort maps and map sets: a map's file (zero-filled over reused clusters, entries in the
// file's byte order, its count, forgetting, what its destructor keeps), the reverse of a
// map, the map set's steps and edge cases, random selections sorted by one to three maps
// against std::sort, and the ranks a unique index gives a map.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sort_map.h"
#include "storage/fbl_sx_not_unique.h"
#include "storage/fbl_sx_on_byte.h"
#include "storage/fbl_sx_string.h"
#include "tests/support/container_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/index_field_double.h"
#include "tests/support/sort_reference.h"
#include "tests/support/string_field_double.h"

namespace {

constexpr u64 kMapCode = (u64{7} << 32) | (u64{6} << 16) | 1;

std::vector<u32> Items(const FBL_ArraySet& set) { return {set.GetItems(), set.GetItems() + set.GetCount()}; }

class SortMapTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    Make();
  }
  // A map whose entry r is ranks[r] (entry 0 included), created, filled and open.
  std::unique_ptr<FBL_SM> MapOf(const std::vector<u32>& ranks, u64 code = kMapCode) {
    auto map = std::make_unique<FBL_SM>(mFile.get(), code, static_cast<u32>(ranks.size()), nullptr);
    map->Create();
    map->Open();
    for (u32 r = 0; r < ranks.size(); ++r)
      if (ranks[r]) map->Set(r, ranks[r]);
    return map;
  }
  bool FileExists(u64 code) {
    FBL_EmbededFile probe(mFile.get(), code);
    return probe.ExistsOnDisk();
  }
};

TEST_P(SortMapTest, ANewMapReadsZeroEvenOverReusedClusters) {
  // A file of non-zero bytes goes, and the map takes its clusters.
  {
    FBL_EmbededFile old(mFile.get(), Code(9, 1));
    old.Create();
    old.Open();
    WriteAt(old, 0, std::string(16384, '\xA5'));
    old.Flush();
    old.Close();
    old.ThrowOut();
  }
  mFile->Flush();
  FBL_SM map(mFile.get(), kMapCode, 4096, nullptr);
  map.Create();
  EXPECT_FALSE(map.IsOpen());
  map.Open();
  EXPECT_EQ(map.GetCount(), 4096u);
  EXPECT_EQ(ReadAll(map), std::string(4096 * 4, '\0'));
  // A map made again over a file that a map left: the old ranks are gone.
  map.Set(9, 7);
  map.Flush();
  map.Close();
  FBL_SM again(mFile.get(), kMapCode, 4096, nullptr);
  again.Create();
  again.Open();
  EXPECT_EQ(ReadAll(again), std::string(4096 * 4, '\0'));
}

TEST_P(SortMapTest, EntriesAreInTheFilesByteOrderAndTheCountIsTheFilesLength) {
  IndexFieldDouble<i32> field(kTypeLong, FBL_SortHashOfLong, 256);
  {
    FBL_SM map(mFile.get(), kMapCode, 5, &field);
    map.Create();
    map.Open();
    map.Set(3, 0x01020304u);
    EXPECT_EQ(map.Get(3), 0x01020304u);
    EXPECT_EQ(ErrorOf([&] { map.Set(5, 1); }), ERR_ASSERTION_FAIL);
    EXPECT_EQ(ErrorOf([&] { map.Get(5); }), ERR_ASSERTION_FAIL);
    map.Close();
  }
  // A field's map keeps its file when the object goes.
  ASSERT_TRUE(FileExists(kMapCode));
  FBL_EmbededFile raw(mFile.get(), kMapCode);
  raw.Open();
  Bytes expected(20, !Swapped() == FBL_HostIsBigEndian());
  expected.U32(12, 0x01020304u);
  const std::string bytes = ReadAll(raw);
  EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.end()), expected.Get());
  raw.Close();
  FBL_SM again(mFile.get(), kMapCode, 0, &field);
  again.Open();
  EXPECT_EQ(again.GetCount(), 5u);
  EXPECT_EQ(again.Get(3), 0x01020304u);
  again.ForgetMap();
  EXPECT_FALSE(again.IsOpen());
  EXPECT_FALSE(FileExists(kMapCode));
}

TEST_P(SortMapTest, AMapOfItsOwnTakesItsFileAlong) {
  { MapOf({0, 1, 2}); }
  EXPECT_FALSE(FileExists(kMapCode));
  EXPECT_EQ(FBL_SM(mFile.get(), kMapCode, 3, nullptr).UpdateOnAdding(1, 1), 0u);
}

TEST_P(SortMapTest, TheReverseOfAMapListsTheRecordOfEachRank) {
  struct Case {
    const char* what;
    std::vector<u32> ranks;  // entry r = rank of RecID r
    std::vector<u32> reverse;
  };
  const Case cases[] = {
      {"distinct ranks", {0, 3, 1, 2}, {2, 3, 1}},
      {"a deleted record leaves its rank's item 0", {0, 2, 0, 1}, {3, 1, 0}},
      // A Nullable field's ranks start at 2 and reach count: the last is ignored.
      {"ranks past count - 1 are ignored", {0, 2, 4, 3}, {0, 1, 3}},
      {"an empty map", {0}, {}},
  };
  for (const Case& c : cases) {
    auto map = MapOf(c.ranks);
    std::unique_ptr<FBL_ArraySet> reverse(map->GetReverse());
    EXPECT_EQ(Items(*reverse), c.reverse) << c.what;
  }
}

// ---- map sets ----------------------------------------------------------------------

FBL_BitSet Selection(u32 max, const std::vector<u32>& recIDs) {
  FBL_BitSet set(max);
  for (u32 r : recIDs) set.SetBit(r);
  return set;
}

TEST_P(SortMapTest, MapSetEdgeCases) {
  // RecIDs 1 ... 6; field a has ties, field b breaks some of them.
  auto a = MapOf({0, 2, 1, 2, 3, 2, 1}, Code(7, 6, 1));
  auto b = MapOf({0, 5, 9, 5, 1, 4, 9}, Code(7, 6, 2));
  struct Case {
    const char* what;
    std::vector<u32> selection;
    std::vector<FBL_SM*> maps;
    std::vector<bool> ascending;
    SortOutcome expected;
  };
  const Case cases[] = {
      {"one pair: no ties, its single group bit", {4}, {a.get()}, {true}, {{4}, {1}}},
      {"no ties: every position starts a group", {2, 4, 5}, {b.get()}, {true}, {{4, 5, 2}, {1, 2, 3}}},
      {"equal first values come out in second-field order", {1, 5}, {a.get(), b.get()}, {true, true}, {{5, 1}, {1, 2}}},
      {"equal in both fields: RecID order", {3, 1}, {a.get(), b.get()}, {true, true}, {{1, 3}, {1}}},
      {"a descending refinement renumbers each run from its first pair",
       {1, 2, 3, 5, 6},
       {a.get(), b.get()},
       {true, false},
       {{2, 6, 1, 3, 5}, {1, 3, 5}}},
      {"descending first field, ties by RecID", {1, 2, 3, 4, 5, 6}, {a.get()}, {false}, {{4, 1, 3, 5, 2, 6}, {1, 2, 5}}},
  };
  for (const Case& c : cases) {
    const FBL_BitSet selection = Selection(8, c.selection);
    EXPECT_EQ(SortThroughMaps(selection, c.maps, c.ascending), c.expected) << c.what;
  }
}

TEST_P(SortMapTest, MapSetStepsOnLittleOrNothing) {
  // Analyse of one pair: no ties remain.
  FBL_MapSet one(1);
  EXPECT_TRUE(one.TiesRemain());
  const FBL_BitSet single = Selection(9, {7});
  one.LoadSet(&single);
  one.LoadSM(nullptr);
  one.Analyse();
  EXPECT_FALSE(one.TiesRemain());
  // LoadSet takes at most n records; a set of fewer makes the map set shorter.
  const FBL_BitSet three = Selection(9, {2, 5, 8});
  FBL_MapSet two(2);
  two.LoadSet(&three);
  std::unique_ptr<FBL_ArraySet> taken(two.GetSelection());
  EXPECT_EQ(Items(*taken), (std::vector<u32>{2, 5}));
  FBL_MapSet four(4);
  four.LoadSet(&three);
  EXPECT_EQ(four.GetCount(), 3u);
  // An empty map set: every step does nothing, the sets are empty.
  auto map = MapOf({0, 1});
  FBL_MapSet none(0);
  none.LoadSet(&three);
  none.LoadSM(map.get());
  none.Analyse();
  none.SortSorted(map.get(), false);
  EXPECT_TRUE(none.TiesRemain());
  std::unique_ptr<FBL_BitSet> groups(none.GetGroupMap());
  std::unique_ptr<FBL_ArraySet> selection(none.GetSelection());
  EXPECT_EQ(groups->GetCount(), 0u);
  EXPECT_EQ(selection->GetCount(), 0u);
  EXPECT_FALSE(selection->IsSorted());
}

TEST_P(SortMapTest, RandomSelectionsSortLikeStdSort) {
  std::mt19937 random(GetParam() * 7919u + 17);
  for (int round = 0; round < 60; ++round) {
    const u32 records = 1 + random() % 600;
    const u32 fields = 1 + random() % 3;
    std::vector<std::unique_ptr<FBL_SM>> maps;
    std::vector<std::vector<u32>> ranks(fields, std::vector<u32>(records + 1, 0));
    for (u32 f = 0; f < fields; ++f) {
      // Few distinct ranks make ties, many make few.
      const u32 distinct = 1 + random() % (f == 0 ? 40 : records);
      for (u32 r = 1; r <= records; ++r) ranks[f][r] = 1 + random() % distinct;
      maps.push_back(MapOf(ranks[f], Code(7, 6, static_cast<u16>(f + 1))));
    }
    std::vector<bool> ascending;
    for (u32 f = 0; f < fields; ++f) ascending.push_back(random() % 2 == 0);
    FBL_BitSet selection(records);
    std::vector<SortRow> rows;
    for (u32 r = 1; r <= records; ++r) {
      if (random() % 3 == 0) continue;
      selection.SetBit(r);
      SortRow row{r, {}};
      for (u32 f = 0; f < fields; ++f) row.mKeys.push_back(double(ranks[f][r]));
      rows.push_back(row);
    }
    std::vector<FBL_SM*> used;
    for (auto& m : maps) used.push_back(m.get());
    EXPECT_EQ(SortThroughMaps(selection, used, ascending), ReferenceSort(rows, ascending)) << "round " << round;
  }
}

TEST_P(SortMapTest, HeapSortsOrderEveryRange) {
  std::mt19937 random(5);
  for (u32 n : {2u, 3u, 17u, 1000u}) {
    FBL_MapSet set(n);
    FBL_MapPair* p = set.GetPairs();
    for (u32 i = 0; i < n; ++i) p[i] = {static_cast<u32>(random() % 50), static_cast<u32>(random())};
    set.qsort(p, p + n - 1);
    for (u32 i = 1; i < n; ++i) ASSERT_LE(p[i - 1].mKey, p[i].mKey);
    set.qsort_desc(p, p + n - 1);
    for (u32 i = 1; i < n; ++i) ASSERT_GE(p[i - 1].mKey, p[i].mKey);
    set.qsort_id(p, p + n - 1);
    for (u32 i = 1; i < n; ++i) ASSERT_LE(p[i - 1].mRecID, p[i].mRecID);
  }
}

// ---- ranks from an index -------------------------------------------------------------

TEST_P(SortMapTest, AUniqueIndexRanksItsRecordsInKeyOrder) {
  IndexFieldDouble<i32> field(kTypeLong, FBL_SortHashOfLong, 256);
  // Keys across hash groups, a NULL (no pair, but counted) and a deleted record (3).
  const std::vector<std::optional<i32>> values = {-70000, 5, {}, 1 << 24, {}, -3, 800};
  for (u32 r = 1; r <= values.size(); ++r)
    if (r != 3) field.Records()[r] = values[r - 1];
  FBL_SXUnique index(mFile.get(), Code(7, 5, 1), &field);
  index.Open();
  for (const u32 firstRank : {1u, 2u}) {
    FBL_SM map(mFile.get(), kMapCode, 8, &field);
    map.Create();
    map.Open();
    index.GetSM(&map, firstRank);
    const u32 f = firstRank;
    const std::vector<u32> expected = {0, f, f + 2, 0, f + 4, 0, f + 1, f + 3};
    for (u32 r = 1; r < 8; ++r) EXPECT_EQ(map.Get(r), expected[r]) << "record " << r << " from rank " << f;
    // Six live records: from rank 1 five ranks are given (the NULL has none), so some
    // count as shared; from rank 2 the last rank is 6.
    EXPECT_EQ(map.Get(0), firstRank == 1 ? 1u : 0u);
    map.ForgetMap();
  }
  index.Close();
}

TEST_P(SortMapTest, AByteIndexGivesEveryRecordOfAValueOneRank) {
  IndexFieldDouble<u8> field(kTypeByte, FBL_SortHashOfByte, 256);
  // Value 200 spans several pages; 9 and 0 one each; record 700 has none (deleted).
  std::vector<u8> values(800);
  for (u32 r = 1; r < 800; ++r) values[r] = r % 3 == 0 ? 9 : r % 50 == 1 ? 0 : 200;
  for (u32 r = 1; r < 800; ++r)
    if (r != 700) field.Records()[r] = values[r];
  FBL_SXOnBYTE index(mFile.get(), Code(7, 5, 1), &field);
  index.Open();
  FBL_SM map(mFile.get(), kMapCode, 800, &field);
  map.Create();
  map.Open();
  index.GetSM(&map, 2);
  for (u32 r = 1; r < 800; ++r)
    ASSERT_EQ(map.Get(r), r == 700 ? 0u : values[r] == 0 ? 2u : values[r] == 9 ? 3u : 4u) << "record " << r;
  EXPECT_EQ(map.Get(0), 1u);
  // Byte keys point at no table: converting does nothing.
  FBL_SM out(mFile.get(), Code(7, 6, 2), 800, nullptr);
  out.Create();
  out.Open();
  index.ConvertSM(&map, &out);
  EXPECT_EQ(ReadAll(out), std::string(800 * 4, '\0'));
  map.ForgetMap();
  index.Close();
}

TEST_P(SortMapTest, ACountedIndexGivesEveryKeyOneRankAlsoAcrossItsRun) {
  IndexFieldDouble<i32> field(kTypeLong, FBL_SortHashOfLong, 256);
  // Key 5 has more RecIDs than a page holds (a run of big pages); the others few.
  const std::vector<i32> keys = {-(1 << 20), -8, 5, 5, 5, 5, 5, 77, 1 << 25};
  std::vector<i32> values(1200);
  for (u32 r = 1; r < 1200; ++r) values[r] = keys[(r * 7) % keys.size()];
  for (u32 r = 1; r < 1200; ++r)
    if (r % 100 != 0) field.Records()[r] = values[r];
  FBL_SXNotUnique index(mFile.get(), Code(7, 5, 1), &field);
  index.Open();
  ASSERT_EQ(index.CheckIndex(), "");
  FBL_SM map(mFile.get(), kMapCode, 1200, &field);
  map.Create();
  map.Open();
  index.GetSM(&map, 1);
  const std::vector<i32> distinct = {-(1 << 20), -8, 5, 77, 1 << 25};
  for (u32 r = 1; r < 1200; ++r) {
    const u32 rank = r % 100 == 0 ? 0
                                  : static_cast<u32>(std::find(distinct.begin(), distinct.end(), values[r]) -
                                                     distinct.begin()) + 1;
    ASSERT_EQ(map.Get(r), rank) << "record " << r;
  }
  EXPECT_EQ(map.Get(0), 1u);
  map.ForgetMap();
  index.Close();
}

TEST_P(SortMapTest, AStringIndexRanksItsKeysInKeyOrder) {
  StringFieldDouble field;
  // "pear" over a run of big pages; keys of several lengths, the empty one, 8-bit text.
  const std::vector<std::string> keys = {"pear", "apple", "", "pear", "pear", "pea", "z\xE9bra", "pear"};
  std::vector<std::string> values(900);
  for (u32 r = 1; r < 900; ++r) values[r] = keys[(r * 5) % keys.size()];
  for (u32 r = 1; r < 900; ++r)
    if (r != 450) field.Records()[r] = values[r];
  FBL_SXString index(mFile.get(), Code(7, 5, 1), &field, false);
  index.Open();
  FBL_SM map(mFile.get(), kMapCode, 900, &field);
  map.Create();
  map.Open();
  index.GetSM(&map, 1);
  const std::set<std::string> distinct(keys.begin(), keys.end());
  for (u32 r = 1; r < 900; ++r) {
    const u32 rank = r == 450 ? 0 : static_cast<u32>(std::distance(distinct.begin(), distinct.find(values[r]))) + 1;
    ASSERT_EQ(map.Get(r), rank) << "record " << r;
  }
  map.ForgetMap();
  index.Close();
}

TEST_P(SortMapTest, AnIndexOfPointersConvertsTheMapOfThePointedTable) {
  // Records 1 ... 4 point at records 3, 1, 4 and 2 of another table, whose map ranks
  // them 40, 10, 30, 20.
  IndexFieldDouble<u32> field(kTypeULong, FBL_SortHashOfULong, 256);
  const std::vector<u32> pointers = {0, 3, 1, 4, 2};
  for (u32 r = 1; r <= 4; ++r) field.Records()[r] = pointers[r];
  FBL_SXUnique index(mFile.get(), Code(7, 5, 1), &field);
  auto pointed = MapOf({0, 40, 10, 30, 20}, Code(8, 6, 1));
  FBL_SM out(mFile.get(), Code(7, 6, 2), 5, nullptr);
  out.Create();
  out.Open();
  index.ConvertSM(pointed.get(), &out);
  for (u32 r = 1; r <= 4; ++r) EXPECT_EQ(out.Get(r), pointed->Get(pointers[r])) << "record " << r;
  EXPECT_FALSE(index.IsOpen());
  // Many records pointing at one record: a counted index.
  IndexFieldDouble<u32> many(kTypeULong, FBL_SortHashOfULong, 256);
  for (u32 r = 1; r <= 4; ++r) many.Records()[r] = r % 2 ? 3 : 2;
  FBL_SXNotUnique counted(mFile.get(), Code(7, 5, 2), &many);
  counted.ConvertSM(pointed.get(), &out);
  for (u32 r = 1; r <= 4; ++r) EXPECT_EQ(out.Get(r), r % 2 ? 30u : 10u) << "record " << r;
}

INSTANTIATE_BYTE_ORDERS(SortMapTest);

}  // namespace

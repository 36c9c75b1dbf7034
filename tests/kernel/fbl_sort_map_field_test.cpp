// A field's sort map: handed out by GetSM (only with the table open, the field made
// Indexed for good, reused while it fits the table, dropped when stale) and built by the
// indexed table from the field's index (NULLs lowest); random selections of a real table
// sorted by one to three fields in mixed directions against std::sort of the tuples, in
// both byte orders and across reopening; a failing build after a stale map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_indexed_table.h"
#include "storage/fbl_sort_map.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/sort_reference.h"
#include "tests/support/table_fixture.h"

namespace {

constexpr int kColumns = 3;
using Values = std::array<std::optional<double>, kColumns>;

// An indexed table of three Nullable numeric fields, Long, Double and Byte, whose values
// repeat; the rows as the test wrote them.
class SortFieldTest : public TableWorldTest {
 protected:
  void OpenWorld() override {
    OpenDatabase();
    mTable = std::make_unique<FBL_IndexedTable>(mDb.get(), kTableCode);
    mFields[0] = Connect(new BF_LONG("L", kFBL_Nullable | mIndexFlags[0]));
    mFields[1] = Connect(new BF_DOUBLE("D", kFBL_Nullable | mIndexFlags[1]));
    mFields[2] = Connect(new BF_BYTE("B", kFBL_Nullable | mIndexFlags[2]));
    for (FBL_BaseField* f : mFields) f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    mTable->Init();
  }
  // Every field indexed; a new session makes them so.
  void MakeIndexed() {
    mIndexFlags = {kFBL_Indexed, kFBL_Indexed, kFBL_Indexed};
    for (int c = 0; c < kColumns; ++c) mFields[c]->SetFlags(mIndexFlags[c], true);
  }

  void Put(int column, const std::optional<double>& v) {
    FBL_BaseField* f = mFields[column];
    if (!v) {
      f->SetBlank();
      return;
    }
    switch (column) {
      case 0: static_cast<BF_LONG*>(f)->Put(static_cast<i32>(*v)); break;
      case 1: static_cast<BF_DOUBLE*>(f)->Put(*v); break;
      default: static_cast<BF_BYTE*>(f)->Put(static_cast<u8>(*v)); break;
    }
  }
  u32 Add(const Values& values) {
    for (int c = 0; c < kColumns; ++c) Put(c, values[c]);
    const u32 id = mTable->AddRecord(false);
    mRows[id] = values;
    return id;
  }
  void Delete(u32 recID) {
    if (!mRows.count(recID)) return;
    ASSERT_TRUE(mTable->GoToRecord(recID));
    mTable->DeleteRecord(false);
    mRows.erase(recID);
  }
  // Values that repeat: Longs across hash groups and of both signs, Doubles of both
  // signs and magnitudes, Bytes of a few values and the ends; a NULL now and then.
  Values Draw(std::mt19937& random) {
    Values v;
    for (int c = 0; c < kColumns; ++c) {
      if (random() % 8 == 0) continue;
      const u32 roll = random();
      const double n = double(roll % 300) - 150;
      v[c] = c == 0 ? n * 65537 * (roll % 7 == 0 ? 100 : 1)
             : c == 1 ? (roll % 2 ? n / 4 : n * 1e9)
                      : double(roll % 10 == 0 ? 255 : roll % 10 == 1 ? 0 : 100 + roll % 7);
    }
    return v;
  }

  // Sorts a random selection by fields (through their maps) and by the tuples.
  void ExpectRandomSortsAgree(std::mt19937& random, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<int> columns = {0, 1, 2};
      std::shuffle(columns.begin(), columns.end(), random);
      columns.resize(1 + random() % kColumns);
      std::vector<FBL_SM*> maps;
      std::vector<bool> ascending;
      for (int c : columns) {
        maps.push_back(mFields[c]->GetSM(true));
        ASSERT_NE(maps.back(), nullptr);
        ascending.push_back(random() % 2 == 0);
      }
      FBL_BitSet selection(mTable->GetMaxRecID());
      std::vector<SortRow> rows;
      for (const auto& [id, values] : mRows) {
        if (random() % 5 < 2) continue;
        selection.SetBit(id);
        SortRow row{id, {}};
        for (int c : columns) row.mKeys.push_back(values[c]);
        rows.push_back(row);
      }
      ASSERT_EQ(SortThroughMaps(selection, maps, ascending), ReferenceSort(rows, ascending)) << "round " << round;
    }
  }

  std::array<FBL_BaseField*, kColumns> mFields{};
  std::array<u16, kColumns> mIndexFlags{};
  std::map<u32, Values> mRows;
};

TEST_P(SortFieldTest, RandomSelectionsSortLikeTheTuples) {
  std::mt19937 random(GetParam() + 11);
  for (int i = 0; i < 1500; ++i) Add(Draw(random));
  for (int i = 0; i < 150; ++i) Delete(1 + random() % 1500);
  MakeIndexed();
  ExpectRandomSortsAgree(random, 30);
  // Deletes keep the maps (their entries become 0); adds drop them, and the next sort
  // builds them again from the indexes the record cycle kept in step.
  for (int i = 0; i < 100; ++i) Delete(1 + random() % 1500);
  ExpectRandomSortsAgree(random, 5);
  for (int i = 0; i < 200; ++i) Add(Draw(random));
  for (FBL_BaseField* f : mFields) {
    EXPECT_EQ(f->GetSM(false), nullptr);
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
  }
  ExpectRandomSortsAgree(random, 15);
  // A new session takes the maps from the disk.
  ReopenWorld();
  for (FBL_BaseField* f : mFields) EXPECT_NE(f->GetSM(false), nullptr);
  ExpectRandomSortsAgree(random, 15);
}

TEST_P(SortFieldTest, GetSMHandsOutAMapThatFitsTheTable) {
  BF_LONG* f = static_cast<BF_LONG*>(mFields[0]);
  // No record: nothing to build, but the field has become Indexed for good.
  EXPECT_EQ(f->GetSM(true), nullptr);
  EXPECT_TRUE(f->GetFlags() & kFBL_Indexed);
  EXPECT_EQ(mStore.Value(f->GetDescriptor()->mSysRecID, kOBL_PropIndexed), "1");
  f->SetFlags(kFBL_Unique, true);
  Add({30, 1, 1});
  Add({std::nullopt, 2, 2});
  Add({-4, 3, 3});
  Add({std::nullopt, 4, 4});
  Add({12, 5, 5});
  Delete(4);  // a NULL record gone: its bit may stay, its entry does not
  FBL_SM* map = f->GetSM(true);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetCount(), 6u);
  // NULLs rank 1, the values from 2 in value order, the deleted record 0; four ranks for
  // four records: none counts as shared.
  const std::vector<u32> expected = {0, 4, 1, 2, 0, 3};
  for (u32 r = 0; r < 6; ++r) EXPECT_EQ(map->Get(r), expected[r]) << "entry " << r;
  // Reused while it fits; with the table file closed, none.
  EXPECT_EQ(f->GetSM(false), map);
  EXPECT_EQ(f->GetSM(true), map);
  mTable->Close();
  EXPECT_EQ(f->GetSM(true), nullptr);
  mTable->Open();
  EXPECT_EQ(f->GetSM(false), map);
  // Thrown out with the index: the descriptor lets go and the file is gone.
  const u64 code = map->GetNameCode();
  f->ThrowOutIndex(true);
  EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
  EXPECT_FALSE(FBL_EmbededFile(mFile.get(), code).ExistsOnDisk());
  EXPECT_EQ(f->GetSM(false), nullptr);
}

TEST_P(SortFieldTest, IndexUpkeepDropsOrMendsALoadedMap) {
  BF_LONG* f = static_cast<BF_LONG*>(mFields[0]);
  for (i32 v : {8, 3, 5}) Add({v, 0, 0});
  f->SetFlags(kFBL_Unique, true);
  FBL_SM* map = f->GetSM(true);
  ASSERT_NE(map, nullptr);
  // A deleted record's entry becomes 0; the map stays (the values of the Nullable field
  // rank from 2).
  ASSERT_TRUE(mTable->GoToRecord(2));
  f->DeleteFromIndex(true, 0);
  EXPECT_EQ(f->GetSM(false), map);
  EXPECT_EQ(map->Get(2), 0u);
  EXPECT_EQ(map->Get(3), 3u);
  // An added record has no rank: the map goes with its file.
  const u64 code = map->GetNameCode();
  f->Put(4);
  f->SetRecID(2);
  f->AddToIndex(0, nullptr, nullptr, true);
  EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
  EXPECT_FALSE(FBL_EmbededFile(mFile.get(), code).ExistsOnDisk());
  EXPECT_EQ(f->GetSM(false), nullptr);
}

TEST_P(SortFieldTest, AStaleMapIsLetGoBeforeAFailingBuild) {
  for (i32 v = 0; v < 300; ++v) Add({v, v / 2.0, static_cast<double>(v % 7)});
  MakeIndexed();
  FBL_BaseField* f = mFields[1];
  // Each write of a build fails in turn. The loaded map is made stale by deleting the
  // highest record (which drops no map); it leaves the descriptor before the new build,
  // whatever the build's clean-up does, and no later call reaches it.
  for (int skip = 0;; ++skip) {
    ASSERT_NE(f->GetSM(true), nullptr);
    Delete(mTable->GetMaxRecID());
    DiskFault fault(FBL_DiskOperation::kWrite, EIO, skip, true);
    FBL_SM* map = nullptr;
    const i32 code = ErrorOf([&] { map = f->GetSM(true); });
    if (!fault.Failed()) {
      ASSERT_EQ(code, 0);
      ASSERT_NE(map, nullptr);
      break;
    }
    EXPECT_NE(code, 0) << "write " << skip;
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr) << "write " << skip;
    EXPECT_EQ(f->GetSM(false), nullptr) << "write " << skip;
  }
  std::mt19937 random(GetParam());
  ExpectRandomSortsAgree(random, 5);
}

TEST_P(SortFieldTest, AStopWhileAMapIsBuiltLeavesNoMapOrAWholeOne) {
  for (i32 v = 0; v < 3000; ++v) Add({v * 3, v * 0.5, static_cast<double>(v % 7)});
  MakeIndexed();
  const auto states = RecordFlushedWork([&] { ASSERT_NE(mFields[0]->GetSM(true), nullptr); });
  ASSERT_GT(states.size(), 2u);
  u32 whole = 0;
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    PutState(states[s].bytes);
    Reopen();
    OpenWorld();
    // A map found is whole: the values ascend with the records and rank from 2.
    if (FBL_SM* map = mFields[0]->GetSM(false)) {
      ++whole;
      for (u32 r = 1; r <= 3000; ++r) ASSERT_EQ(map->Get(r), r + 1) << "record " << r;
    }
    CloseWorld();
    CloseContainer();
  }
  EXPECT_GT(whole, 0u);
  Reopen();
  OpenWorld();
}

INSTANTIATE_BYTE_ORDERS(SortFieldTest);

}  // namespace

// The Boolean column with the disk failing under it and stopping in it: a step of
// Boolean writes (updates of existing records and adds that lengthen the column, then a
// flush) run with each write, size change and sync failing once in turn, the step done
// again (or the table closed and opened first) and the column checked against a model;
// and every state the disk passes through during such a step opened and checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "kernel/bf_bool.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_cache.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/table_fixture.h"

namespace {

// The value round k gives record r.
bool ValueOf(u32 r, u32 round) { return ((r * 2654435761u) >> (round % 13 + 3)) & 1; }

const FBL_DiskOperation kOperations[] = {FBL_DiskOperation::kWrite, FBL_DiskOperation::kSetSize,
                                         FBL_DiskOperation::kFlush};

// A table of a Boolean and of a Long holding each record's id, over a data cache of
// the least size (so that a step evicts and reloads blocks).
class BoolColumnFaultTest : public TableWorldTest {
 protected:
  void SetUp() override {
    DestroyDataBaseCache();
    MakeDataBaseCache(kMinCacheSize);
    TableWorldTest::SetUp();
  }
  void TearDown() override {
    TableWorldTest::TearDown();
    DestroyDataBaseCache();
  }
  void OpenWorld() override {
    OpenDatabase();
    mTable = std::make_unique<FBL_Table>(mDb.get(), kTableCode);
    mBool = Connect(new BF_BOOL("B", 0));
    mId = Connect(new BF_LONG("Id", 0));
    mTable->Init();
  }

  // Round k: every fifth record (from k mod 5) takes round k's value, records up to last
  // are added with it, and the table and the container are flushed. Done again after a failure it ends
  // where it would have ended: records the failed attempt added are updated.
  void Step(u32 round, u32 last) {
    const u32 have = mTable->GetMaxRecID();
    for (u32 r = round % 5 + 1; r <= have; r += 5) {
      ASSERT_TRUE(mTable->GoToRecord(r));
      mBool->Put(ValueOf(r, round));
      mTable->UpdateRecord(false);
    }
    for (u32 r = have + 1; r <= last; ++r) {
      mBool->Put(ValueOf(r, round));
      mId->Put(static_cast<i32>(r));
      ASSERT_EQ(mTable->AddRecord(false), r);
    }
    mTable->Flush();
    mFile->Flush();
  }
  // The records round k changes when the table had `have` of them.
  static bool Touched(u32 r, u32 round, u32 have) { return r > have || (r - 1) % 5 == round % 5; }
  void Apply(u32 round, u32 have, u32 last) {
    for (u32 r = 1; r <= last; ++r)
      if (Touched(r, round, have)) mModel[r] = ValueOf(r, round);
  }

  // Every record reads (its id in its Long) and the search for true finds the records
  // that read true; a record of the model reads its value unless it is in `open`, the
  // records the step under way may have changed.
  void ExpectReadable(const std::set<u32>& open) {
    std::vector<u32> trues;
    for (u32 r = 1; r <= mTable->GetMaxRecID(); ++r) {
      bool there = false;
      ASSERT_EQ(ErrorOf([&] { there = mTable->GoToRecord(r); }), 0) << r;
      ASSERT_TRUE(there) << r;
      if (mBool->Get()) trues.push_back(r);
      if (open.count(r)) continue;
      ASSERT_EQ(mId->Get(), static_cast<i32>(r));
      const auto it = mModel.find(r);
      if (it != mModel.end()) ASSERT_EQ(mBool->Get(), it->second) << "record " << r;
    }
    const u32 yes = 1;
    std::unique_ptr<FBL_BitSet> found(mBool->Find(&yes));
    ASSERT_EQ(SetIds(*found), trues);
  }
  // The table is the model: every record, the column's length, its diagnosis.
  void ExpectModel() {
    ASSERT_EQ(mTable->GetMaxRecID(), mModel.size());
    ASSERT_NO_FATAL_FAILURE(ExpectReadable({}));
    const u32 max = mTable->GetMaxRecID();
    EXPECT_EQ(mBool->GetColumn()->GetLength(), max ? (max - 1) / 8 + 1 : 0u);
    FBL_String report;
    if (max) EXPECT_TRUE(mBool->Diagnose_ForNotEmptyTable(report, true)) << report.c_str();
  }

  BF_BOOL* mBool = nullptr;
  BF_LONG* mId = nullptr;
  std::map<u32, bool> mModel;
};

TEST_P(BoolColumnFaultTest, BooleanWritesSurviveEachFailure) {
  u32 round = 0;
  u32 last = 2000;
  ASSERT_NO_FATAL_FAILURE(Step(round, last));
  Apply(round, 0, last);
  for (const FBL_DiskOperation operation : kOperations) {
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(operation)) + ", failure after " +
                   std::to_string(skip));
      ASSERT_LT(skip, 3000);
      ++round;
      const u32 have = mTable->GetMaxRecID();
      // Each round lengthens the columns, the Long's into new clusters.
      const u32 next = have + 1201;
      std::set<u32> open;
      for (u32 r = 1; r <= next; ++r)
        if (Touched(r, round, have)) open.insert(r);
      i32 error = 0;
      int failed = 0;
      {
        DiskFault fault(operation, EIO, skip, true);
        error = ErrorOf([&] { Step(round, next); });
        failed = fault.Failed();
      }
      if (failed && error != 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectReadable(open));
        if (skip % 2) ReopenWorld();
        ASSERT_EQ(ErrorOf([&] { Step(round, next); }), 0) << "the step again";
      }
      Apply(round, have, next);
      ASSERT_NO_FATAL_FAILURE(ExpectModel());
      if (!failed) break;
    }
  }
  ReopenWorld();
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
}

// Every state of the disk during a step opens: the records the step leaves alone read
// as they were, the others read, and the last state is the step done.
TEST_P(BoolColumnFaultTest, EveryStateOfBooleanWritesOpens) {
  ASSERT_NO_FATAL_FAILURE(Step(0, 3000));
  Apply(0, 0, 3000);
  const u32 round = 1;
  const u32 have = mTable->GetMaxRecID();
  const u32 next = have + 700;
  std::set<u32> open;
  for (u32 r = 1; r <= next; ++r)
    if (Touched(r, round, have)) open.insert(r);
  const std::map<u32, bool> before = mModel;
  const auto states = RecordFlushedWork([&] { Step(round, next); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(states.size(), 2u);
  Apply(round, have, next);
  const std::map<u32, bool> after = mModel;
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    PutState(states[s].bytes);
    Reopen();
    OpenWorld();
    if (s + 1 < states.size()) {
      mModel = before;
      ASSERT_NO_FATAL_FAILURE(ExpectReadable(open));
    } else {
      mModel = after;
      ASSERT_NO_FATAL_FAILURE(ExpectModel());
    }
    CloseWorld();
    CloseContainer();
  }
  Reopen();
  OpenWorld();
}

INSTANTIATE_BYTE_ORDERS(BoolColumnFaultTest);

}  // namespace

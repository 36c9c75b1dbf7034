// The kernel table with the disk failing under it: every step of the record cycle (add,
// update, delete, delete of the highest record, delete all, flush, close and open) is
// run with each read, write, size change and sync of the file service failing once in
// turn, in a data cache small enough to evict. After each failure the table must still
// be whole (its header counts its map, every record it marks reads, no lock is left), a
// failed add must have changed nothing, and after the step is done again, or the table
// closed and opened, the table must match the model in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/table_fixture.h"

namespace {

enum class StepKind { kAdd, kUpdate, kDelete, kDeleteHighest, kDeleteAll, kFlush, kReopen };

const char* NameOf(StepKind k) {
  switch (k) {
    case StepKind::kAdd: return "add";
    case StepKind::kUpdate: return "update";
    case StepKind::kDelete: return "delete";
    case StepKind::kDeleteHighest: return "delete of the highest record";
    case StepKind::kDeleteAll: return "delete all";
    case StepKind::kFlush: return "flush";
    default: return "close and open";
  }
}

const FBL_DiskOperation kOperations[] = {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                         FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush};

class TableFaultTest : public LeastCacheTableTest {
 protected:
  void SetUp() override {
    mAllKinds = true;
    LeastCacheTableTest::SetUp();
  }
  void TearDown() override {
    // A failed container step is settled by the next one or the clean close: the closed
    // container is checked strictly.
    mCheckAtEnd = false;
    LeastCacheTableTest::TearDown();
    const std::vector<std::string> problems = CheckContainerFile(mPath, ContainerCheck::kClean);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }

  Row RandomRow() {
    Row r;
    if (mRandom() % 6) r.l = static_cast<i32>(mRandom());
    r.d = static_cast<double>(static_cast<i32>(mRandom())) / 8.0;
    r.s = static_cast<i16>(mRandom());
    r.ll = static_cast<i64>((u64(mRandom()) << 32) | mRandom());
    r.b = static_cast<u8>(mRandom() | 1);
    r.us = static_cast<u16>(mRandom());
    r.md = static_cast<i32>(mRandom() % 16777216) - 8388608;
    r.umd = mRandom() % 16777216;
    r.ul = mRandom();
    r.ull = (u64(mRandom()) << 32) | mRandom();
    r.f = static_cast<float>(static_cast<i16>(mRandom())) / 4.0f;
    return r;
  }

  // The table as a whole: the header counts the map, every record it marks reads (by a
  // walk that fails on any unreadable field), no record is locked, and each record
  // matches the model, where the record `pending` may hold, column by column, what it
  // held before the failed step or what the step gave it (absent: nullopt).
  struct Pending {
    u32 id = 0;
    std::optional<Row> before, after;
    // The table may be empty instead (a delete of all records).
    bool orEmpty = false;
  };
  void ExpectWhole() { ExpectWhole(Pending()); }
  void ExpectWhole(const Pending& pending) {
    FBL_DataBaseFile* file = File();
    u32 set = 0, largest = 0;
    for (u32 i = 0; i < file->GetAreaBytes(); ++i) {
      file->LocByte(i);
      const u8 b = file->GetCachedByte();
      set += static_cast<u32>(__builtin_popcount(b));
      if (b) largest = i * 8 + static_cast<u32>(31 - __builtin_clz(b)) + 1;
    }
    ASSERT_EQ(mTable->GetRecordCount(), set);
    ASSERT_EQ(mTable->GetMaxRecID(), largest);
    std::map<u32, Row> seen;
    const i32 error = ErrorOf([&] {
      for (bool more = mTable->FirstRecord(); more; more = mTable->NextRecord(false)) {
        const u32 id = mTable->GetCurrentRecID();
        seen[id] = Held();
        ASSERT_FALSE(mTable->IsLocked(id)) << "record " << id;
        ASSERT_TRUE(mTable->CanModifyRecord(id)) << "record " << id;
      }
    });
    ASSERT_EQ(error, 0) << "reading record " << mTable->GetCurrentRecID();
    if (pending.orEmpty && seen.empty()) return;
    for (const auto& [id, row] : mModel.mRows) {
      if (id == pending.id) continue;
      const auto it = seen.find(id);
      ASSERT_NE(it, seen.end()) << "record " << id << " is gone";
      ASSERT_EQ(it->second, row) << "record " << id << ": " << Show(it->second);
    }
    for (const auto& [id, row] : seen) {
      if (id == pending.id) {
        ASSERT_TRUE(pending.before || pending.after) << "record " << id << " should be gone";
        for (int c = 0; c < Row::kColumns; ++c)
          ASSERT_TRUE((pending.before && row.Same(*pending.before, c)) || (pending.after && row.Same(*pending.after, c)))
              << "record " << id << " column " << c << ": " << Show(row);
        continue;
      }
      ASSERT_TRUE(mModel.mRows.count(id)) << "record " << id << " was never added";
    }
    if (pending.id && !seen.count(pending.id)) {
      ASSERT_TRUE(!pending.before || !pending.after) << "record " << pending.id << " is gone";
    }
  }

  // The counts as the model has them, and record id as the model has it.
  void ExpectCountsAndRecord(u32 id) {
    ASSERT_EQ(mTable->GetRecordCount(), mModel.mRows.size());
    ASSERT_EQ(mTable->GetMaxRecID(), mModel.Highest());
    const auto it = mModel.mRows.find(id);
    ASSERT_EQ(mTable->GoToRecord(id), it != mModel.mRows.end()) << "record " << id;
    if (it != mModel.mRows.end()) {
      ASSERT_EQ(Held(), it->second) << "record " << id << ": " << Show(Held());
    }
  }

  // The step on the record `target` (0: one the step picks). Returns what the record
  // held before and what the step gives it (nullopt: absent), for the model.
  struct Planned {
    StepKind kind;
    u32 target = 0;
    Row row;
  };
  Planned Plan(StepKind kind) {
    Planned p{kind, 0, RandomRow()};
    if (kind == StepKind::kUpdate || kind == StepKind::kDelete) {
      auto it = mModel.mRows.begin();
      std::advance(it, mRandom() % mModel.mRows.size());
      p.target = it->first;
    } else if (kind == StepKind::kDeleteHighest) {
      p.target = mModel.Highest();
    } else if (kind == StepKind::kAdd) {
      p.target = mModel.NextID();
    }
    return p;
  }
  void Run(const Planned& p) {
    switch (p.kind) {
      case StepKind::kAdd:
        Put(p.row);
        ASSERT_EQ(mTable->AddRecord(true), p.target);
        break;
      case StepKind::kUpdate:
        ASSERT_TRUE(mTable->GoToRecord(p.target));
        Put(p.row);
        mTable->UpdateRecord(true);
        break;
      case StepKind::kDelete:
      case StepKind::kDeleteHighest:
        // Done again after a failure, the delete is of the same record: when the first
        // try got as far as deleting it, there is nothing left to do.
        if (mTable->GoToRecord(p.target)) mTable->DeleteRecord(false);
        break;
      case StepKind::kDeleteAll: mTable->DeleteAllRecords(); break;
      case StepKind::kFlush: mTable->Flush(); break;
      case StepKind::kReopen:
        // A lock taken before the close must not outlive it.
        mTable->LockRecord(mModel.mRows.begin()->first, kFBL_SharedLock, 3);
        ReopenWorld();
        break;
    }
  }
  void Apply(const Planned& p) {
    switch (p.kind) {
      case StepKind::kAdd:
      case StepKind::kUpdate: mModel.mRows[p.target] = p.row; break;
      case StepKind::kDelete:
      case StepKind::kDeleteHighest: mModel.mRows.erase(p.target); break;
      case StepKind::kDeleteAll: mModel.mRows.clear(); break;
      default: break;
    }
  }
  // The pending record after a failed step: a failed add changes nothing; an update may
  // have written some of its columns, a delete may be done.
  Pending PendingOf(const Planned& p) {
    Pending pending;
    if (p.kind == StepKind::kUpdate) {
      pending = {p.target, mModel.mRows[p.target], p.row};
    } else if (p.kind == StepKind::kDelete || p.kind == StepKind::kDeleteHighest) {
      pending = {p.target, mModel.mRows[p.target], std::nullopt};
    }
    pending.orEmpty = p.kind == StepKind::kDeleteAll;
    return pending;
  }

  // What a failed add must have left: the header, the map, the files and the current
  // record as they were.
  struct Snapshot {
    u32 live, highest, current, mapBytes;
    std::vector<u64> lengths;
  };
  Snapshot Take() {
    Snapshot s{mTable->GetRecordCount(), mTable->GetMaxRecID(), mTable->GetCurrentRecID(), File()->GetAreaBytes(), {}};
    for (u16 i = 1; i <= mTable->GetFieldCount(); ++i) {
      FBL_BaseField* f = mTable->GetField(i);
      s.lengths.push_back(f->GetValueFile()->GetLength());
      s.lengths.push_back(f->GetNullFile() ? f->GetNullFile()->GetLength() : 0);
    }
    return s;
  }
  void ExpectUnchanged(const Snapshot& a) {
    const Snapshot b = Take();
    EXPECT_EQ(a.live, b.live);
    EXPECT_EQ(a.highest, b.highest);
    EXPECT_EQ(a.current, b.current);
    EXPECT_EQ(a.mapBytes, b.mapBytes);
    EXPECT_EQ(a.lengths, b.lengths);
  }

  // The step with each failure of `operation` in turn; after a failure, the step again
  // (even turns) or a close and an open (odd turns).
  void Sweep(StepKind kind, FBL_DiskOperation operation, size_t least) {
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE(std::string(NameOf(kind)) + ", failure after " + std::to_string(skip));
      ASSERT_LT(skip, 2000);
      // Put back what a step that shrinks the table took, so that the turn has records
      // to work on.
      while (mModel.mRows.size() < least) {
        const Planned add = Plan(StepKind::kAdd);
        ASSERT_NO_FATAL_FAILURE(Run(add));
        Apply(add);
      }
      // A walk elsewhere in the table, so that the step's blocks must be read again.
      ASSERT_TRUE(mTable->GoToRecord(mModel.mRows.begin()->first));
      for (u32 r = mModel.Highest(); r > mModel.Highest() / 2; r -= 7) mTable->GoToRecord(r);
      const Planned p = Plan(kind);
      const Snapshot before = Take();
      i32 error = 0;
      int failed = 0;
      {
        DiskFault fault(operation, EIO, skip, true);
        error = ErrorOf([&] { Run(p); });
        failed = fault.Failed();
      }
      if (!failed) {
        ASSERT_EQ(error, 0);
        Apply(p);
        ASSERT_NO_FATAL_FAILURE(ExpectWhole());
        return;
      }
      if (error == 0) {
        // The failure was of a write the cache did again later, or of nothing the step
        // needed: the step is done.
        Apply(p);
        ASSERT_NO_FATAL_FAILURE(ExpectWhole());
        continue;
      }
      if (kind == StepKind::kReopen) {
        // The close or the open failed: the world is opened again as it stands.
        ReopenWorld();
        ASSERT_NO_FATAL_FAILURE(ExpectWhole());
        continue;
      }
      if (kind == StepKind::kAdd) {
        ASSERT_NO_FATAL_FAILURE(ExpectUnchanged(before));
      }
      ASSERT_NO_FATAL_FAILURE(ExpectWhole(PendingOf(p)));
      if (skip % 2 == 0) {
        ASSERT_EQ(ErrorOf([&] { Run(p); }), 0) << "the step again";
        Apply(p);
      } else {
        // Closed and opened: an add that failed is not there, an update may have
        // written some of its columns, a delete may be done.
        const Pending pending = PendingOf(p);
        ReopenWorld();
        ASSERT_NO_FATAL_FAILURE(ExpectWhole(pending));
        if (pending.id && mTable->GoToRecord(pending.id)) {
          mModel.mRows[pending.id] = Held();
        } else if (pending.id) {
          mModel.mRows.erase(pending.id);
        }
        if (pending.orEmpty && mTable->GetRecordCount() == 0) mModel.mRows.clear();
      }
      // The whole table every few turns (each failure above was followed by a whole
      // look already), else the counts and the record of the step.
      if (skip % 8 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectWhole());
      } else {
        ASSERT_NO_FATAL_FAILURE(ExpectCountsAndRecord(p.target));
      }
    }
  }

  // The table filled, then the step swept with each kind of failure, and the table
  // checked once more after a close and an open.
  void SweepAll(StepKind kind, size_t least) {
    ASSERT_NO_FATAL_FAILURE(Fill());
    for (const FBL_DiskOperation operation : kOperations) {
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(operation)));
      ASSERT_NO_FATAL_FAILURE(Sweep(kind, operation, least));
    }
    mTable->Flush();
    ReopenWorld();
    ASSERT_NO_FATAL_FAILURE(ExpectWhole());
  }

  void Fill() {
    mRandom.seed(21 + Order());
    for (u32 i = 0; i < kRecords; ++i) {
      const Planned add = Plan(StepKind::kAdd);
      ASSERT_NO_FATAL_FAILURE(Run(add));
      Apply(add);
    }
    // Holes, so that adds go into them too.
    for (u32 i = 0; i < kRecords / 20; ++i) {
      const Planned del = Plan(StepKind::kDelete);
      ASSERT_NO_FATAL_FAILURE(Run(del));
      Apply(del);
    }
    mTable->Flush();
  }

  static constexpr u32 kRecords = 3000;
  std::mt19937 mRandom{21};
  Model mModel;
};

// One step kind per test, so that they run side by side.
TEST_P(TableFaultTest, AnAddSurvivesEachFailure) { SweepAll(StepKind::kAdd, kRecords / 2); }
TEST_P(TableFaultTest, AnUpdateSurvivesEachFailure) { SweepAll(StepKind::kUpdate, kRecords / 2); }
TEST_P(TableFaultTest, ADeleteSurvivesEachFailure) { SweepAll(StepKind::kDelete, kRecords / 2); }
TEST_P(TableFaultTest, ADeleteOfTheHighestSurvivesEachFailure) { SweepAll(StepKind::kDeleteHighest, kRecords / 2); }
TEST_P(TableFaultTest, AFlushSurvivesEachFailure) { SweepAll(StepKind::kFlush, kRecords / 2); }
TEST_P(TableFaultTest, ACloseAndOpenSurviveEachFailure) { SweepAll(StepKind::kReopen, kRecords / 2); }
// Each turn fills the emptied table again: kept small.
TEST_P(TableFaultTest, ADeleteOfAllRecordsSurvivesEachFailure) { SweepAll(StepKind::kDeleteAll, 100); }

INSTANTIATE_BYTE_ORDERS(TableFaultTest);

}  // namespace

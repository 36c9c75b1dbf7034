// The kernel table in containers of each byte order: the record cycle against a model
// in memory (through close and reopen, with a data cache small enough to evict), record
// locks, damaged headers, the end of the record-id range, navigation with method fields
// and unreadable columns, selections, the field list, and a table stopped at every write
// of its flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_table.h"
#include "platform/result_codes.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_container_format.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/table_fixture.h"

namespace {

// A data cache of the least size, so that the walks below evict and reload blocks.
class TableModelTest : public LeastCacheTableTest {
 protected:
  Row RandomRow() {
    Row r;
    if (mRandom() % 8) r.l = static_cast<i32>(mRandom());
    r.d = static_cast<double>(static_cast<i32>(mRandom())) / 64.0;
    r.s = static_cast<i16>(mRandom());
    r.ll = static_cast<i64>((u64(mRandom()) << 32) | mRandom());
    r.b = static_cast<u8>(mRandom());
    return r;
  }

  // Counts, the current record with what the fields hold, and the lengths of the files.
  void CheckState(u32 current) {
    ASSERT_EQ(mTable->GetRecordCount(), mModel.mRows.size());
    const u32 highest = mModel.Highest();
    ASSERT_EQ(mTable->GetMaxRecID(), highest);
    ASSERT_EQ(mTable->GetCurrentRecID(), current);
    if (current) {
      ASSERT_TRUE(mModel.mRows.count(current));
      ASSERT_EQ(Held(), mModel.mRows[current]) << Show(Held()) << " / " << Show(mModel.mRows[current]);
    }
    ASSERT_TRUE(File()->CheckHeader());
    const u32 bytes = (highest + 7) / 8;
    ASSERT_EQ(mL->GetNullFile()->GetLength(), bytes);
    for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(mL), static_cast<FBL_BaseField*>(mD),
                             static_cast<FBL_BaseField*>(mS), static_cast<FBL_BaseField*>(mLL),
                             static_cast<FBL_BaseField*>(mB)})
      ASSERT_EQ(f->GetValueFile()->GetLength(), u64(highest) * f->GetBytes()) << f->GetName().c_str();
  }

  // What the columns store for a record, read past the fields' value buffers.
  Row Stored(u32 r) {
    char slot[8];
    Row row;
    mL->ReadRecord(r, slot);
    if (!mL->GetNullFile()->Get(r)) row.l = BF_LONG::Load(slot);
    mD->ReadRecord(r, slot);
    row.d = BF_DOUBLE::Load(slot);
    mS->ReadRecord(r, slot);
    row.s = BF_SHORT::Load(slot);
    mLL->ReadRecord(r, slot);
    row.ll = BF_LLong::Load(slot);
    mB->ReadRecord(r, slot);
    row.b = BF_BYTE::Load(slot);
    return row;
  }
  // Every record of the model as stored, without moving the table.
  void CheckStored() {
    const u32 current = mTable->GetCurrentRecID();
    for (const auto& [id, row] : mModel.mRows) ASSERT_EQ(Stored(id), row) << "record " << id;
    ASSERT_EQ(mTable->GetCurrentRecID(), current);
  }

  // Every record by walking forward (or backward), the selection of all records, then
  // the current record made current again.
  void CheckAll(bool backward) {
    const u32 current = mTable->GetCurrentRecID();
    std::unique_ptr<FBL_BitSet> all(mTable->SelectAllRecords());
    for (u32 r = 1; r <= all->GetMaxValue(); ++r) ASSERT_EQ(all->Include(r), mModel.mRows.count(r) == 1) << r;
    std::unique_ptr<FBL_BitSet> none(mTable->SelectNone());
    ASSERT_EQ(none->GetMaxValue(), mModel.Highest());
    ASSERT_TRUE(none->IsEmpty());
    auto it = mModel.mRows.begin();
    auto rit = mModel.mRows.rbegin();
    bool more = backward ? mTable->LastRecord() : mTable->FirstRecord();
    for (size_t seen = 0; seen < mModel.mRows.size(); ++seen) {
      ASSERT_TRUE(more);
      const auto& [id, row] = backward ? *rit++ : *it++;
      ASSERT_EQ(mTable->GetCurrentRecID(), id);
      ASSERT_EQ(Held(), row) << "record " << id;
      more = backward ? mTable->PrevRecord() : mTable->NextRecord(false);
    }
    ASSERT_FALSE(more);
    if (current)
      ASSERT_TRUE(mTable->GoToRecord(current));
    else
      mTable->GoToRecord(0);
  }

  void Step() {
    const u32 current = mTable->GetCurrentRecID();
    const u32 op = mRandom() % 100;
    if (op < 40) {
      const Row row = RandomRow();
      const u32 expect = mModel.NextID();
      Put(row);
      ASSERT_EQ(mTable->AddRecord(true), expect);
      mModel.mRows[expect] = row;
      CheckState(expect);
    } else if (op < 55) {
      // Some columns change; the others hold other bytes that are not marked changed.
      Row row = current ? mModel.mRows[current] : Row();
      const Row other = RandomRow();
      Put(other);
      if (mRandom() % 2) row.d = other.d; else mD->SetChanged(false);
      if (mRandom() % 2) row.l = other.l; else mL->SetChanged(false);
      if (mRandom() % 2) row.b = other.b; else mB->SetChanged(false);
      mS->SetChanged(false);
      mLL->SetChanged(false);
      mTable->UpdateRecord(true);
      if (!current) return;
      mModel.mRows[current] = row;
      ASSERT_TRUE(mTable->GoToRecord(current));
      CheckState(current);
    } else if (op < 70) {
      mTable->DeleteRecord(false);
      if (!current) return CheckState(0);
      const u32 highest = mModel.Highest();
      mModel.mRows.erase(current);
      const u32 expect = mModel.mRows.empty() ? 0 : current == highest ? mModel.Highest() : mModel.After(current);
      CheckState(expect);
    } else if (op < 72) {
      mTable->DeleteAllRecords();
      mModel.mRows.clear();
      CheckState(0);
    } else if (op < 74) {
      ReopenWorld();
      CheckState(0);
      CheckAll(false);
    } else {
      const u32 kind = mRandom() % 5;
      u32 expect = current;
      bool moved = false, want = false;
      switch (kind) {
        case 0:
          moved = mTable->FirstRecord();
          expect = mModel.mRows.empty() ? 0 : mModel.mRows.begin()->first;
          want = expect != 0;
          break;
        case 1:
          moved = mTable->LastRecord();
          expect = mModel.Highest();
          want = expect != 0;
          break;
        case 2:
          moved = mTable->NextRecord(mRandom() % 2 != 0);
          want = current && mModel.After(current);
          if (want) expect = mModel.After(current);
          break;
        case 3:
          moved = mTable->PrevRecord();
          want = current && mModel.Before(current);
          if (want) expect = mModel.Before(current);
          break;
        default: {
          const u32 r = mRandom() % (mModel.Highest() + 3);
          moved = mTable->GoToRecord(r);
          want = mModel.mRows.count(r) == 1;
          if (r == 0) expect = 0;
          if (want) expect = r;
          break;
        }
      }
      ASSERT_EQ(moved, want) << "move " << kind;
      CheckState(expect);
    }
  }

  std::mt19937 mRandom{15};
  Model mModel;
};

TEST_P(TableModelTest, RandomRecordCycleMatchesTheModel) {
  mRandom.seed(15 + Order());
  // Enough records that the field files outgrow the cache.
  for (u32 i = 0; i < 3000; ++i) {
    const Row row = RandomRow();
    Put(row);
    mModel.mRows[mTable->AddRecord(true)] = row;
  }
  {
    DiskFault reads(FBL_DiskOperation::kRead, EIO, INT_MAX);  // counts, fails none
    CheckAll(false);
    EXPECT_GT(reads.Calls(), 0) << "the cache held every block: nothing was evicted";
  }
  // Holes spread over the table, then the random cycle.
  for (u32 i = 0; i < 300; ++i) {
    if (!mTable->GoToRecord(1 + mRandom() % mModel.Highest())) continue;
    mModel.mRows.erase(mTable->GetCurrentRecID());
    mTable->DeleteRecord(false);
  }
  CheckAll(true);
  for (u32 step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_NO_FATAL_FAILURE(Step());
    ASSERT_NO_FATAL_FAILURE(CheckStored());
    if (step % 10 == 9) {
      ASSERT_NO_FATAL_FAILURE(CheckAll(step % 20 == 19));
    }
  }
  mTable->Flush();
  ReopenWorld();
  CheckState(0);
  CheckAll(false);
  CheckAll(true);
}

INSTANTIATE_BYTE_ORDERS(TableModelTest);

// ---- single behaviours --------------------------------------------------------------

class TableCaseTest : public TableTest {
 protected:
  // Adds records whose Long column holds the given values.
  void AddLongs(std::initializer_list<i32> values) {
    for (i32 v : values) {
      Put(Row{v});
      mTable->AddRecord(true);
    }
  }
  i32 ErrorOfAdd() {
    return ErrorOf([&] { mTable->AddRecord(true); });
  }
  // A header to put into the table file.
  struct HeaderCase {
    u32 live, highest;
    u64 length;  // the file's new length, 0: as it is
    const char* what;
  };
  // Writes a header (and a length) into the table file as it stands, past the record
  // cycle, and reopens the container with the table not yet initialised; unclean, the
  // container's open mark is left set, as a stop leaves it.
  void PutHeaderAndReopen(u32 live, u32 highest, u64 length, bool unclean = true) {
    mTable->Close();
    File()->Open();
    File()->mHeader[0] = live;
    File()->mHeader[1] = highest;
    File()->WriteHeader();
    if (length) File()->SetLength(length);
    File()->Flush();
    File()->Close();
    CloseWorld();
    if (unclean) LeaveUnclean();
    Reopen();
    OpenWorld(false);
  }
  // The container closed with its open mark set again.
  void LeaveUnclean() {
    CloseContainer();
    PatchU32(kFBL_OpenMarkOffset, 1);
  }
  // The world opened again on the container opened read-only (left unclean first).
  void ReopenReadOnly(bool unclean = false) {
    CloseWorld();
    if (unclean) LeaveUnclean();
    {
      DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES);
      Reopen();
    }
    OpenWorld();
  }
  // Puts a lock word into the lock file as it stands, past the lock operations.
  void PutLockWord(u32 recID, u32 word) {
    File()->mLockFile->SetPosition(u64(recID - 1) * 4);
    File()->mLockFile->Write(reinterpret_cast<const char*>(&word), 4);
  }
};

TEST_P(TableCaseTest, HolesAreReusedAndTheHighestDeleteTruncates) {
  AddLongs({10, 20, 30});
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  // The next record is current and loaded.
  EXPECT_EQ(mTable->GetCurrentRecID(), 3u);
  EXPECT_EQ(mL->Get(), 30);
  AddLongs({22});
  EXPECT_EQ(mTable->GetCurrentRecID(), 2u);
  EXPECT_EQ(mTable->GetMaxRecID(), 3u);
  // Of {1, 3}, deleting 3 cuts everything to 1 record and makes 1 current.
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetCurrentRecID(), 1u);
  EXPECT_EQ(mL->Get(), 10);
  EXPECT_EQ(mTable->GetMaxRecID(), 1u);
  EXPECT_EQ(mD->GetValueFile()->GetLength(), 8u);
  AddLongs({40});
  EXPECT_EQ(mTable->GetCurrentRecID(), 2u);
  // Deleting every record leaves nothing, and the header says so on disk.
  mTable->DeleteRecord(false);
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetCurrentRecID(), 0u);
  EXPECT_EQ(mTable->GetRecordCount(), 0u);
  EXPECT_EQ(mTable->GetMaxRecID(), 0u);
  EXPECT_EQ(mL->GetValueFile()->GetLength(), 0u);
  EXPECT_EQ(mL->GetNullFile()->GetLength(), 0u);
  EXPECT_FALSE(mTable->FirstRecord());
  mTable->Flush();
  ReopenWorld();
  EXPECT_EQ(mTable->GetMaxRecID(), 0u);
  AddLongs({50});
  EXPECT_EQ(mTable->GetCurrentRecID(), 1u);
}

TEST_P(TableCaseTest, TheLowestHoleIsFoundAcrossTheWholeMap) {
  // Ids over three chunks of the free-id search (4,096 ids each).
  for (u32 i = 0; i < 9000; ++i) mTable->AddRecord(false);
  auto remove = [&](u32 r) {
    ASSERT_TRUE(mTable->GoToRecord(r));
    mTable->DeleteRecord(false);
  };
  for (u32 r : {8500u, 4100u, 4096u}) remove(r);
  for (u32 r : {4096u, 4100u, 8500u}) EXPECT_EQ(mTable->AddRecord(false), r);
  // A hole low in the map after a truncation at its end.
  remove(9000);
  remove(10);
  EXPECT_EQ(mTable->AddRecord(false), 10u);
  EXPECT_EQ(mTable->AddRecord(false), 9000u);
  // After reopening, the search knows the map from the file alone.
  remove(8193);
  remove(5000);
  mTable->Flush();
  ReopenWorld();
  EXPECT_EQ(mTable->AddRecord(false), 5000u);
  EXPECT_EQ(mTable->AddRecord(false), 8193u);
  EXPECT_EQ(mTable->AddRecord(false), 9001u);
  EXPECT_TRUE(File()->CheckHeader());
}

TEST_P(TableCaseTest, TruncatingCutsOnlyPastTheLastRecord) {
  AddLongs({1, 2, 3});
  // Called on a live record, not after deleting the highest one: nothing is cut.
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->Truncate();
  EXPECT_EQ(mTable->GetMaxRecID(), 3u);
  EXPECT_EQ(mL->GetValueFile()->GetLength(), 12u);
  EXPECT_TRUE(File()->CheckHeader());
  ASSERT_TRUE(mTable->GoToRecord(3));
  EXPECT_EQ(mL->Get(), 3);
}

TEST_P(TableCaseTest, NavigationAtTheEdges) {
  EXPECT_FALSE(mTable->FirstRecord());
  EXPECT_FALSE(mTable->LastRecord());
  EXPECT_FALSE(mTable->NextRecord(false));
  AddLongs({1, 2, 3});
  ASSERT_TRUE(mTable->LastRecord());
  EXPECT_FALSE(mTable->NextRecord(false));
  EXPECT_EQ(mTable->GetCurrentRecID(), 3u);
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  // A deleted or out-of-range id keeps the current record; 0 clears it.
  EXPECT_FALSE(mTable->GoToRecord(2));
  EXPECT_FALSE(mTable->GoToRecord(99));
  EXPECT_EQ(mTable->GetCurrentRecID(), 3u);
  EXPECT_TRUE(mTable->PrevRecord());
  EXPECT_EQ(mTable->GetCurrentRecID(), 1u);
  EXPECT_FALSE(mTable->PrevRecord());
  EXPECT_FALSE(mTable->GoToRecord(0));
  EXPECT_EQ(mTable->GetCurrentRecID(), 0u);
  EXPECT_FALSE(mTable->PrevRecord());
  // No current record: update and delete do nothing.
  mTable->UpdateRecord(true);
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetRecordCount(), 2u);
}

TEST_P(TableCaseTest, MethodFieldsFollowAndUnreadableFieldsBlankWhenTolerant) {
  AddLongs({1, 2});
  BF_LONG* method = new BF_LONG("M", kFBL_Method);
  method->SetMethod("L * 2", false, false);
  Connect(method);
  // A stored column added without its records: reading it runs past its file.
  BF_LONG* late = Connect(new BF_LONG("Late", 0));
  late->Create();
  late->Open();
  late->Put(5);
  ASSERT_EQ(mTable->GetCurrentRecID(), 2u);
  mTable->GoToRecord(0);
  EXPECT_ANY_THROW(mTable->FirstRecord());
  EXPECT_EQ(late->Get(), 0);  // the read failed after clearing the buffer
  late->Put(5);
  ASSERT_TRUE(mTable->NextRecord(true));
  EXPECT_EQ(mTable->GetCurrentRecID(), 2u);
  EXPECT_EQ(mL->Get(), 2);
  EXPECT_TRUE(late->IsChanged());  // blanked
  EXPECT_EQ(late->Get(), 0);
  EXPECT_EQ(method->GetRecID(), 2u);
  // A field whose files are missing stays closed; the table opens without it.
  BF_LONG* missing = Connect(new BF_LONG("Missing", 0));
  mTable->ReOpen();
  EXPECT_FALSE(missing->GetValueFile()->IsOpen());
  EXPECT_TRUE(mL->GetValueFile()->IsOpen());
  EXPECT_EQ(mTable->GetCurrentRecID(), 0u);
}

TEST_P(TableCaseTest, UpdatesAndDeletesReadOnlyWhatTheyChange) {
  const Row rows[] = {{1, 1.5, 10, 100, 1}, {std::nullopt, 2.5, 20, 200, 2}, {3, 3.5, 30, 300, 3}, {4, 4.5, 40, 400, 4}};
  for (const Row& r : rows) {
    Put(r);
    mTable->AddRecord(true);
  }
  mTable->Flush();
  // Opened again, the fields' blocks come from the disk when they are needed.
  ReopenWorld();
  {
    DiskFault reads(FBL_DiskOperation::kRead, EIO, INT_MAX);  // counts, fails none
    ASSERT_TRUE(mTable->GoToRecord(2));
    mD->Put(-2.5);
    mTable->UpdateRecord(true);
    // The Double column's block: nothing of the four other columns or the NULL bitmap.
    EXPECT_EQ(reads.Calls(), 1);
  }
  Row updated = rows[1];
  updated.d = -2.5;
  EXPECT_EQ(mTable->GetCurrentRecID(), 2u);
  EXPECT_EQ(Held(), updated) << Show(Held());
  ASSERT_TRUE(mTable->NextRecord(false));
  EXPECT_EQ(Held(), rows[2]) << Show(Held());
  ASSERT_TRUE(mTable->PrevRecord());
  EXPECT_EQ(Held(), updated) << Show(Held());
  mTable->Flush();
  ReopenWorld();
  {
    DiskFault reads(FBL_DiskOperation::kRead, EIO, INT_MAX);
    ASSERT_TRUE(mTable->GoToRecord(2));
    mTable->DeleteRecord(false);
    // Nothing: the delete leaves the columns as they are, and the next record, now
    // current, is not read.
    EXPECT_EQ(reads.Calls(), 0);
  }
  EXPECT_EQ(mTable->GetCurrentRecID(), 3u);
  EXPECT_EQ(Held(), rows[2]) << Show(Held());
  // The highest deleted: the new highest is current. The first deleted: the next one.
  ASSERT_TRUE(mTable->GoToRecord(4));
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetCurrentRecID(), 3u);
  EXPECT_EQ(Held(), rows[2]) << Show(Held());
  ASSERT_TRUE(mTable->GoToRecord(1));
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetCurrentRecID(), 3u);
  EXPECT_EQ(Held(), rows[2]) << Show(Held());
  // The last record: none is current and the fields keep its values, though the cut
  // took them from the files.
  mTable->Flush();
  ReopenWorld();
  ASSERT_TRUE(mTable->GoToRecord(3));
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetCurrentRecID(), 0u);
  EXPECT_EQ(mTable->GetMaxRecID(), 0u);
  EXPECT_EQ(Held(), rows[2]) << Show(Held());
}

TEST_P(TableCaseTest, AReadPutOffByAMoveFailsWhereTheValueIsAskedFor) {
  AddLongs({1, 2});
  mTable->Flush();
  ReopenWorld();
  ASSERT_TRUE(mTable->GoToRecord(2));
  {
    DiskFault fail(FBL_DiskOperation::kRead, EIO);
    EXPECT_NE(ErrorOf([&] { mL->Get(); }), 0);
  }
  // A tolerant move blanks what it cannot read, when it is read.
  ASSERT_TRUE(mTable->FirstRecord());
  ASSERT_TRUE(mTable->NextRecord(true));
  {
    DiskFault fail(FBL_DiskOperation::kRead, EIO);
    EXPECT_EQ(mD->Get(), 0.0);
  }
  EXPECT_TRUE(mD->IsChanged());
  // What could be read is there.
  EXPECT_EQ(mL->Get(), 2);
  // A close reads what a move put off: the fields keep the record's values.
  ASSERT_TRUE(mTable->GoToRecord(1));
  mTable->Close();
  EXPECT_EQ(mL->Get(), 1);
}

TEST_P(TableCaseTest, RecordLocks) {
  AddLongs({1, 2, 3});
  const u32 A = 5, B = 6;
  // No lock: nothing made.
  EXPECT_TRUE(mTable->LockRecord(1, kFBL_NoLock, A));
  EXPECT_EQ(File()->mLockFile, nullptr);
  EXPECT_FALSE(mTable->LockRecord(0, kFBL_SharedLock, A));
  EXPECT_FALSE(mTable->LockRecord(4, kFBL_SharedLock, A));
  EXPECT_FALSE(mTable->UnlockRecord(1, A));
  // Shared by A, then by B: a count of 2 that refuses an exclusive request.
  EXPECT_TRUE(mTable->LockRecord(2, kFBL_SharedLock, A));
  ASSERT_NE(File()->mLockFile, nullptr);
  EXPECT_EQ(File()->mLockFile->GetNameCode(), FBL_MakeNameCode(7, -2, 0));
  EXPECT_EQ(File()->mLockFile->GetLength(), 12u);
  EXPECT_TRUE(mTable->LockRecord(2, kFBL_SharedLock, A));
  EXPECT_TRUE(mTable->LockRecord(2, kFBL_ExclusiveLock, A));  // the only holder upgrades
  EXPECT_TRUE(mTable->UnlockRecord(2, A));
  EXPECT_TRUE(mTable->LockRecord(2, kFBL_SharedLock, A));
  EXPECT_TRUE(mTable->LockRecord(2, kFBL_SharedLock, B));
  EXPECT_FALSE(mTable->LockRecord(2, kFBL_ExclusiveLock, A));
  EXPECT_TRUE(mTable->IsLocked(2));
  // A shared lock forbids update and delete.
  ASSERT_TRUE(mTable->GoToRecord(2));
  mL->Put(99);
  mTable->UpdateRecord(true);
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetRecordCount(), 3u);
  ASSERT_TRUE(mTable->GoToRecord(2));
  EXPECT_EQ(mL->Get(), 2);
  EXPECT_TRUE(mTable->UnlockRecord(2, A));
  EXPECT_TRUE(mTable->UnlockRecord(2, B));
  EXPECT_FALSE(mTable->IsLocked(2));
  // Exclusive by A: A may lock again, B may not; an exclusive lock allows changes.
  EXPECT_TRUE(mTable->LockRecord(3, kFBL_ExclusiveLock, A));
  EXPECT_TRUE(mTable->LockRecord(3, kFBL_SharedLock, A));
  EXPECT_TRUE(mTable->LockRecord(3, static_cast<ELockType>(7), A));
  EXPECT_FALSE(mTable->LockRecord(3, kFBL_SharedLock, B));
  EXPECT_FALSE(mTable->LockRecord(3, kFBL_ExclusiveLock, B));
  EXPECT_FALSE(mTable->UnlockRecord(3, B));
  EXPECT_TRUE(mTable->CanModifyRecord(3));
  // An owner id that does not fit beside the marks is refused and changes nothing.
  EXPECT_FALSE(mTable->LockRecord(1, kFBL_ExclusiveLock, 1u << 30));
  EXPECT_FALSE(mTable->LockRecord(1, kFBL_SharedLock, 0xFFFFFFFFu));
  EXPECT_FALSE(mTable->IsLocked(1));
  EXPECT_TRUE(mTable->LockRecord(1, kFBL_ExclusiveLock, (1u << 30) - 1));
  EXPECT_TRUE(mTable->UnlockRecord(1, (1u << 30) - 1));
  // A shared count at its limit is refused, not carried into the marks.
  ASSERT_TRUE(mTable->LockRecord(1, kFBL_SharedLock, A));
  ASSERT_TRUE(mTable->LockRecord(1, kFBL_SharedLock, B));
  PutLockWord(1, FBL_Table::kSharedMark | FBL_Table::kOwnerMask);
  EXPECT_FALSE(mTable->LockRecord(1, kFBL_SharedLock, A));
  EXPECT_FALSE(mTable->LockRecord(1, kFBL_ExclusiveLock, A));
  // A new record gets a clear word; deleting the highest cuts the lock file.
  AddLongs({4});
  EXPECT_EQ(File()->mLockFile->GetLength(), 16u);
  EXPECT_FALSE(mTable->IsLocked(4));
  mTable->DeleteRecord(false);
  mTable->DeleteRecord(false);  // 3, exclusively locked: allowed
  EXPECT_EQ(File()->mLockFile->GetLength(), 8u);
  // Closing throws the lock file out.
  mTable->Close();
  EXPECT_EQ(File()->mLockFile, nullptr);
  FBL_ULongFile probe(mFile.get(), FBL_MakeNameCode(7, -2, 0));
  EXPECT_FALSE(probe.ExistsOnDisk());
  mTable->Open();
  EXPECT_FALSE(mTable->IsLocked(1));
}

TEST_P(TableCaseTest, LocksLiveOnlyWhileTheTableFileIsOpen) {
  AddLongs({1, 2, 3});
  const u32 A = 5, B = 6;
  // A lock file left on disk by an earlier open (a close that failed, a stop): record 2
  // shared by one holder, record 3 exclusive by A.
  mTable->Close();
  {
    FBL_ULongFile left(mFile.get(), FBL_MakeNameCode(7, -2, 0));
    left.Create();
    left.Open();
    const u32 words[3] = {0, FBL_Table::kSharedMark | FBL_Table::kExclusiveMark | A, FBL_Table::kExclusiveMark | A};
    left.SetPosition(0);
    left.Write(reinterpret_cast<const char*>(words), sizeof words);
    left.Close();
  }
  mTable->Open();
  // The first lock starts from no lock: nobody holds 2 or 3.
  ASSERT_TRUE(mTable->LockRecord(3, kFBL_ExclusiveLock, B));
  EXPECT_FALSE(mTable->IsLocked(2));
  EXPECT_TRUE(mTable->CanModifyRecord(2));
  ASSERT_TRUE(mTable->GoToRecord(2));
  mL->Put(22);
  mTable->UpdateRecord(true);
  ASSERT_TRUE(mTable->GoToRecord(2));
  EXPECT_EQ(mL->Get(), 22);
  EXPECT_TRUE(mTable->UnlockRecord(3, B));

  // Two tables on one table file: the locks stay while either is open.
  ASSERT_TRUE(mTable->LockRecord(1, kFBL_ExclusiveLock, A));
  ASSERT_TRUE(mTable->LockRecord(2, kFBL_SharedLock, A));
  {
    FBL_Table other(mDb.get(), kTableCode);
    other.Init();
    EXPECT_TRUE(other.IsLocked(1));
    EXPECT_FALSE(other.LockRecord(1, kFBL_ExclusiveLock, B));
    ASSERT_TRUE(other.LockRecord(3, kFBL_SharedLock, B));
  }
  EXPECT_TRUE(mTable->IsLocked(1));
  EXPECT_FALSE(mTable->LockRecord(1, kFBL_ExclusiveLock, B));
  EXPECT_FALSE(mTable->CanModifyRecord(2));
  EXPECT_TRUE(mTable->IsLocked(3));
  // The last close ends them.
  mTable->Close();
  FBL_ULongFile probe(mFile.get(), FBL_MakeNameCode(7, -2, 0));
  EXPECT_FALSE(probe.ExistsOnDisk());
  mTable->Open();
  EXPECT_TRUE(mTable->LockRecord(1, kFBL_ExclusiveLock, B));
}

TEST_P(TableCaseTest, LockWordsWithoutAMarkAreNotLocks) {
  AddLongs({1});
  ASSERT_TRUE(mTable->LockRecord(1, kFBL_SharedLock, 5));
  // A word with owner bits but neither mark holds no lock: a request is granted and
  // recorded, an unlock clears it and makes no lock of it.
  struct Case {
    u32 word;
    i32 request;  // 0: unlock
    u32 owner;
    bool locked;  // after the call, which is granted in every case
    const char* what;
  } const cases[] = {{5, kFBL_SharedLock, 5, true, "shared request by the owner bits"},
                     {5, kFBL_SharedLock, 9, true, "shared request by another owner"},
                     {5, kFBL_ExclusiveLock, 9, true, "exclusive request"},
                     {5, 0, 9, false, "unlock"},
                     {FBL_Table::kSharedMark, 0, 9, false, "unlock of a shared count of 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutLockWord(1, c.word);
    EXPECT_TRUE(c.request ? mTable->LockRecord(1, static_cast<ELockType>(c.request), c.owner)
                          : mTable->UnlockRecord(1, c.owner));
    EXPECT_EQ(mTable->IsLocked(1), c.locked);
    EXPECT_EQ(mTable->CanModifyRecord(1), c.request != kFBL_SharedLock);
  }
}

TEST_P(TableCaseTest, AddingPastTheLastRecordIdFails) {
  AddLongs({1});
  // A table whose highest id is the last one and that has no hole.
  File()->mHeader[0] = File()->mHeader[1] = 0xFFFFFFFFu;
  Put(Row{9});
  EXPECT_EQ(ErrorOfAdd(), ERR_TABLE);
  EXPECT_EQ(mTable->GetRecordCount(), 0xFFFFFFFFu);
  EXPECT_EQ(mTable->GetMaxRecID(), 0xFFFFFFFFu);
  EXPECT_EQ(mL->GetValueFile()->GetLength(), 4u);
  // Header counts of holes that the map does not have.
  File()->mHeader[0] = 0;
  File()->mHeader[1] = 1;
  EXPECT_EQ(ErrorOfAdd(), ERR_DATAFILE);
  File()->mHeader[0] = File()->mHeader[1] = 1;
}

// A Long column whose writes can be made to fail.
class FailingLong : public BF_LONG {
 public:
  using BF_LONG::BF_LONG;
  void WriteRecord(u32 recID) override {
    if (mFail) throw xFBL_Exception(ERR_FIELD, "write refused");
    BF_LONG::WriteRecord(recID);
  }
  bool mFail = false;
};

TEST_P(TableCaseTest, AFailedAddTakesNoId) {
  FailingLong* failing = Connect(new FailingLong("F", 0));
  failing->Create();
  failing->Open();
  AddLongs({1, 2});
  ASSERT_TRUE(mTable->GoToRecord(1));
  failing->mFail = true;
  EXPECT_EQ(ErrorOfAdd(), ERR_FIELD);
  EXPECT_EQ(mTable->GetRecordCount(), 2u);
  EXPECT_EQ(mTable->GetMaxRecID(), 2u);
  EXPECT_TRUE(File()->CheckHeader());
  // The record that was current stays current: a delete now takes record 1, not the
  // id that was never taken.
  failing->mFail = false;
  EXPECT_EQ(mTable->GetCurrentRecID(), 1u);
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetRecordCount(), 1u);
  EXPECT_FALSE(mTable->GoToRecord(1));
  EXPECT_TRUE(File()->CheckHeader());
  EXPECT_EQ(mTable->AddRecord(true), 1u);
  EXPECT_EQ(mTable->AddRecord(true), 3u);
  EXPECT_TRUE(File()->CheckHeader());
}

TEST_P(TableCaseTest, AFailedAddLeavesTheTableAsItWas) {
  AddLongs({1, 2, 3});
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  ASSERT_TRUE(mTable->LockRecord(1, kFBL_SharedLock, 4));
  std::vector<FBL_File*> files{File(), File()->mLockFile};
  for (u16 i = 1; i <= mTable->GetFieldCount(); ++i) {
    files.push_back(mTable->GetField(i)->GetValueFile());
    files.push_back(mTable->GetField(i)->GetNullFile());
  }
  // Every file of the table read from the disk again (reads fail), or written through
  // to it (writes fail): each step of the add fails in turn, the header's and the map
  // bit's among them. Into the hole at 2 and past the end.
  for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite}) {
    for (const u32 expect : {2u, 4u}) {
      for (int skip = 0;; ++skip) {
        SCOPED_TRACE("add of " + std::to_string(expect) + ", failure after " + std::to_string(skip));
        ASSERT_LT(skip, 100);
        ASSERT_TRUE(mTable->GoToRecord(3));
        for (FBL_File* f : files) {
          if (!f) continue;
          f->Flush();
          f->FBL_File::ThrowOut();
          f->SetWriteChanges(operation == FBL_DiskOperation::kWrite);
        }
        const u32 live = mTable->GetRecordCount(), highest = mTable->GetMaxRecID();
        std::vector<u64> lengths;
        for (FBL_File* f : files) lengths.push_back(f ? f->GetLength() : 0);
        Put(Row{99});
        i32 error;
        {
          DiskFault fault(operation, EIO, skip, true);
          error = ErrorOfAdd();
          if (!fault.Failed()) break;
        }
        ASSERT_EQ(error, kFBL_IOError);
        EXPECT_EQ(mTable->GetRecordCount(), live);
        EXPECT_EQ(mTable->GetMaxRecID(), highest);
        EXPECT_EQ(mTable->GetCurrentRecID(), 3u);
        for (size_t i = 0; i < files.size(); ++i) {
          if (files[i]) {
            EXPECT_EQ(files[i]->GetLength(), lengths[i]) << "file " << i;
          }
        }
        ASSERT_TRUE(File()->CheckHeader());
        EXPECT_FALSE(mTable->GoToRecord(expect));
      }
      EXPECT_EQ(mTable->GetCurrentRecID(), expect);
      EXPECT_EQ(mL->Get(), 99);
    }
    // The table goes on: the added records are deleted again, and the table reopens.
    for (const u32 added : {4u, 2u}) {
      ASSERT_TRUE(mTable->GoToRecord(added));
      mTable->DeleteRecord(false);
    }
    ASSERT_TRUE(File()->CheckHeader());
  }
  for (FBL_File* f : files)
    if (f) f->SetWriteChanges(false);
  mTable->Flush();
  ReopenWorld();
  EXPECT_EQ(mTable->GetRecordCount(), 2u);
  EXPECT_EQ(mTable->GetMaxRecID(), 3u);
  ASSERT_TRUE(mTable->LastRecord());
  EXPECT_EQ(mL->Get(), 3);
}

TEST_P(TableCaseTest, DamagedHeadersAreRefusedAtOpen) {
  AddLongs({1, 2, 3});
  mTable->Flush();
  const HeaderCase cases[] = {{4, 3, 0, "more live records than the highest id"},
                     {0, 3, 0, "no live record under a highest id"},
                     {0xFFFFFFFFu, 0xFFFFFFFEu, 0, "more live records than the highest id, at the end of the range"},
                     {3, 3, 5, "a file shorter than the header"}};
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    PutHeaderAndReopen(c.live, c.highest, c.length);
    EXPECT_EQ(ErrorOf([&] { mTable->Init(); }), ERR_DATAFILE);
    EXPECT_EQ(mTable->GetRecordCount(), 0u);  // nothing of the damaged header was taken
    EXPECT_FALSE(File()->IsOpen());
    // Emptying the table repairs it.
    mTable->RepairEmptyTable();
    EXPECT_EQ(mTable->GetMaxRecID(), 0u);
    AddLongs({1, 2, 3});
    mTable->Flush();
  }
}

TEST_P(TableCaseTest, AHeaderThatDoesNotCountItsMapIsRecountedAtOpen) {
  AddLongs({1, 2, 3, 4});
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  mTable->Flush();
  // Headers a stop during a flush can leave over the map {1, 3, 4}, and ones like them.
  const HeaderCase cases[] = {{3, 9, 0, "highest id past the map (its shorter length written first)"},
                     {5, 5, 0, "an add counted whose bit is not written"},
                     {2, 4, 0, "a delete counted whose bit is not cleared"},
                     {3, 4, 8 + 3, "a map longer than the highest id needs"},
                     {0xFFFFFFFFu, 0xFFFFFFFFu, 0, "the whole id range"}};
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    PutHeaderAndReopen(c.live, c.highest, c.length);
    ASSERT_EQ(ErrorOf([&] { mTable->Init(); }), 0);
    EXPECT_EQ(mTable->GetRecordCount(), 3u);
    EXPECT_EQ(mTable->GetMaxRecID(), 4u);
    EXPECT_TRUE(File()->CheckHeader());
    ASSERT_TRUE(mTable->LastRecord());
    EXPECT_EQ(mL->Get(), 4);
    // The recounted header and the map cut to it were written back.
    mTable->Flush();
    CloseWorld();
    Reopen();
    const Stored stored = ReadStored();
    EXPECT_EQ(stored.live, 3u);
    EXPECT_EQ(stored.highest, 4u);
    EXPECT_EQ(stored.bits, 8u);
    OpenWorld();
  }
  // Read-only, a header is recounted in memory and the file is left as it is.
  PutHeaderAndReopen(5, 5, 0);
  ReopenReadOnly(true);
  ASSERT_TRUE(File()->IsReadOnly());
  EXPECT_EQ(mTable->GetRecordCount(), 3u);
  EXPECT_EQ(mTable->GetMaxRecID(), 4u);
  CloseWorld();
  Reopen();
  EXPECT_EQ(ReadStored().live, 5u);
  OpenWorld();
  EXPECT_EQ(mTable->GetRecordCount(), 3u);
}

TEST_P(TableCaseTest, ACleanOpenTrustsTheHeaderAnUncleanOneRecounts) {
  AddLongs({1, 2, 3, 4});
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  mTable->Flush();
  // Headers over the map {1, 3, 4} (one byte) that no clean close writes.
  const HeaderCase cases[] = {{5, 5, 0, "an add counted whose bit is not written"},
                              {2, 4, 0, "a delete counted whose bit is not cleared"}};
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The open mark was clear: the header is taken as it stands.
    PutHeaderAndReopen(c.live, c.highest, c.length, false);
    ASSERT_EQ(ErrorOf([&] { mTable->Init(); }), 0);
    EXPECT_EQ(mTable->GetRecordCount(), c.live);
    EXPECT_EQ(mTable->GetMaxRecID(), c.highest);
    EXPECT_FALSE(File()->CheckHeader());
    // The same file after an unclean close is recounted.
    CloseWorld();
    LeaveUnclean();
    Reopen();
    OpenWorld();
    EXPECT_EQ(mTable->GetRecordCount(), 3u);
    EXPECT_EQ(mTable->GetMaxRecID(), 4u);
    EXPECT_TRUE(File()->CheckHeader());
  }
  // A map whose length does not fit the highest id is recounted even after a clean close.
  PutHeaderAndReopen(3, 9, 0, false);
  mTable->Init();
  EXPECT_EQ(mTable->GetMaxRecID(), 4u);
  EXPECT_TRUE(File()->CheckHeader());
}

TEST_P(TableCaseTest, AHeaderLeftInDoubtIsRecountedAtTheNextCloseOrOpen) {
  AddLongs({1, 2, 3, 4});
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  mTable->Flush();
  // What a failed step whose undo failed too leaves: a header that counts a record the
  // map lacks, in memory and in the file.
  auto leaveInDoubt = [&] {
    File()->mHeader[0] = 4;
    File()->WriteHeader();
    File()->mHeaderInDoubt = true;
  };
  leaveInDoubt();
  mTable->Close();
  EXPECT_FALSE(File()->mHeaderInDoubt);
  // The close wrote the recounted header.
  File()->Open();
  File()->ReadHeader();
  EXPECT_EQ(File()->mHeader[0], 3u);
  leaveInDoubt();
  File()->Close();
  mTable->Open();
  EXPECT_EQ(mTable->GetRecordCount(), 3u);
  EXPECT_TRUE(File()->CheckHeader());
}

TEST_P(TableCaseTest, ADeleteNeverLowersTheCountPastTheMap) {
  AddLongs({1, 2, 3});
  // Another table on the same table file deletes record 2 while this one is on it.
  ASSERT_TRUE(mTable->GoToRecord(2));
  {
    FBL_Table other(mDb.get(), kTableCode);
    other.Init();
    ASSERT_TRUE(other.GoToRecord(2));
    other.DeleteRecord(false);
  }
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetRecordCount(), 2u);
  EXPECT_TRUE(File()->CheckHeader());
  // A header that counts one live record over a map of three (open recounts one read
  // from the disk; this one is set past it): deleting record 1 would have cut records 2
  // and 3 away with it; it is refused and nothing changes.
  ASSERT_TRUE(mTable->GoToRecord(3));
  AddLongs({2});
  File()->mHeader[0] = 1;
  ASSERT_TRUE(mTable->GoToRecord(1));
  EXPECT_EQ(ErrorOf([&] { mTable->DeleteRecord(false); }), ERR_DATAFILE);
  EXPECT_EQ(mTable->GetRecordCount(), 1u);
  EXPECT_EQ(mTable->GetMaxRecID(), 3u);
  ASSERT_TRUE(mTable->GoToRecord(3));
  EXPECT_EQ(mL->Get(), 3);
  ASSERT_TRUE(mTable->GoToRecord(1));
  EXPECT_EQ(mL->Get(), 1);
}

TEST_P(TableCaseTest, ClosingATableTwiceLeavesAnotherOnItsFileOpen) {
  AddLongs({1, 2, 3});
  {
    // Closed, then closed again by its destructor: the second close gives back nothing,
    // neither this table's open nor the locks it has taken since.
    FBL_Table other(mDb.get(), kTableCode);
    other.Init();
    other.Close();
    ASSERT_TRUE(mTable->LockRecord(1, kFBL_SharedLock, 5));
  }
  EXPECT_TRUE(File()->IsOpen());
  EXPECT_TRUE(mTable->IsLocked(1));
  EXPECT_TRUE(mTable->UnlockRecord(1, 5));
  ASSERT_TRUE(mTable->LastRecord());
  mTable->DeleteRecord(false);
  EXPECT_EQ(mTable->GetMaxRecID(), 2u);
  EXPECT_TRUE(File()->CheckHeader());
  mTable->Flush();
  ReopenWorld();
  EXPECT_EQ(mTable->GetRecordCount(), 2u);
  EXPECT_EQ(mTable->GetMaxRecID(), 2u);
}

TEST_P(TableCaseTest, FieldList) {
  EXPECT_EQ(ErrorOf([&] { mTable->AppendField(nullptr); }), ERR_ASSERTION_NULL);
  EXPECT_EQ(ErrorOf([&] { mTable->FindPlaceForField(nullptr); }), ERR_ASSERTION_NULL);
  // Fields stored in the schema are kept in schema order.
  FBL_Table list;
  BF_LONG a("A", 0), b("B", 0), c("C", 0), loose("Loose", 0);
  a.GetDescriptor()->mSysRecID = 3;
  b.GetDescriptor()->mSysRecID = 8;
  c.GetDescriptor()->mSysRecID = 5;
  EXPECT_EQ(list.AppendField(&a), 1);
  EXPECT_EQ(list.AppendField(&b), 2);
  EXPECT_EQ(list.AppendField(&c), 2);
  EXPECT_EQ(list.GetField(3), &b);
  EXPECT_EQ(list.AppendField(&loose), 4);
  // A field in the list already keeps its one place (the table deletes each field once).
  EXPECT_EQ(list.AppendField(&b), 3);
  EXPECT_EQ(list.AppendField(&loose), 4);
  EXPECT_EQ(list.GetFieldCount(), 4);
  list.RemoveField(&c);
  EXPECT_EQ(list.GetFieldCount(), 3);
  EXPECT_EQ(list.GetField(2), &b);
  list.RemoveField(&c);
  EXPECT_EQ(list.GetFieldCount(), 3);
  // A clone's brother is the field it shares its descriptor with.
  BF_LONG clone;
  clone.InitClonedField(&b, nullptr);
  EXPECT_EQ(list.FindBrother(&clone), &b);
  EXPECT_EQ(list.FindBrotherIndex(&clone), 2);
  // A field of the table is the first that shares its own descriptor; a field of no
  // table here has none.
  EXPECT_EQ(list.FindBrother(&a), &a);
  EXPECT_EQ(list.FindBrotherIndex(&b), 2);
  EXPECT_EQ(list.FindBrother(&c), nullptr);
  for (u16 i = list.GetFieldCount(); i >= 1; --i) list.RemoveField(list.GetField(i));
}

TEST_P(TableCaseTest, ATableWithoutATableFileRefusesWhatNeedsIt) {
  FBL_Table bare;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"add", [&] { bare.AddRecord(true); }},
      {"first", [&] { bare.FirstRecord(); }},
      {"last", [&] { bare.LastRecord(); }},
      {"go to", [&] { bare.GoToRecord(1); }},
      {"select all", [&] { delete bare.SelectAllRecords(); }},
      {"lock file", [&] { bare.MakeLockFile(); }},
      {"open", [&] { bare.Open(); }}};
  for (const auto& [what, call] : calls) EXPECT_EQ(ErrorOf(call), ERR_ASSERTION_NULL) << what;
  // What needs no file answers as for an empty table.
  EXPECT_FALSE(bare.NextRecord(false));
  EXPECT_FALSE(bare.LockRecord(1, kFBL_SharedLock, 1));
  EXPECT_FALSE(bare.IsLocked(1));
  EXPECT_EQ(bare.GetRecordCount(), 0u);
}

TEST_P(TableCaseTest, DeleteAllRecordsAndInitOnce) {
  AddLongs({1, 2, 3});
  mTable->LockRecord(1, kFBL_SharedLock, 1);
  mTable->DeleteAllRecords();
  EXPECT_EQ(mTable->GetRecordCount(), 0u);
  EXPECT_EQ(mTable->GetCurrentRecID(), 0u);
  EXPECT_EQ(File()->mLockFile, nullptr);
  EXPECT_EQ(mL->GetValueFile()->GetLength(), 0u);
  EXPECT_TRUE(File()->IsOpen());
  AddLongs({7});
  EXPECT_EQ(mTable->GetCurrentRecID(), 1u);
  // Init runs once: a second call neither creates nor reopens.
  mTable->Init();
  EXPECT_EQ(mTable->GetCurrentRecID(), 1u);
  EXPECT_EQ(File()->GetOpenCount(), 1u);
}

TEST_P(TableCaseTest, AStopWhileATableIsMadeLeavesNoTableOrAWholeOne) {
  const u64 code = FBL_MakeNameCode(8, 3, 0);
  const auto states = RecordFlushedWork([&] {
    FBL_Table made(mDb.get(), code);
    made.Init();
    made.Flush();
  });
  ASSERT_GT(states.size(), 1u);
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    PutState(states[s].bytes);
    Reopen();
    OpenWorld();
    {
      FBL_Table again(mDb.get(), code);
      ASSERT_EQ(ErrorOf([&] { again.Init(); }), 0);
      EXPECT_EQ(again.GetRecordCount(), 0u);
      EXPECT_EQ(again.AddRecord(true), 1u);
      again.Flush();
    }
    CloseWorld();
    CloseContainer();
  }
  Reopen();
  OpenWorld();
}

TEST_P(TableCaseTest, AReadOnlyTableIsNotChanged) {
  AddLongs({1, 2, 3});
  mTable->Flush();
  ReopenReadOnly();
  ASSERT_TRUE(File()->IsReadOnly());
  ASSERT_TRUE(mTable->GoToRecord(2));
  EXPECT_FALSE(mTable->CanModifyRecord(2));
  mL->Put(99);
  mTable->UpdateRecord(true);
  mTable->DeleteRecord(false);
  mTable->DeleteAllRecords();
  EXPECT_EQ(mTable->GetRecordCount(), 3u);
  EXPECT_EQ(mTable->GetCurrentRecID(), 2u);
  ASSERT_TRUE(mTable->FirstRecord());
  ASSERT_TRUE(mTable->NextRecord(false));
  EXPECT_EQ(mL->Get(), 2);
}

INSTANTIATE_BYTE_ORDERS(TableCaseTest);

// ---- a stop at any write ------------------------------------------------------------

// A table flushed, then changed and flushed again with the container recorded before
// every write: each recorded state must open as a table, show every record that the
// first flush left and the work did not touch, and take adds, deletes, a close and a
// reopen. The map lies in 1 KB clusters; 8,128 ids fill its first one.
class TableCrashTest : public TableTest {
 protected:
  struct Work {
    u32 initial;  // records before the first flush (a few deleted)
    u32 grow;     // adds past the end in the recorded work
    u32 shrink;   // deletes of the highest record in the recorded work
    // Whether every record the map names must read (it must: the map reaches the disk
    // after the values, and before a cut).
    bool allRead;
    const char* what;
  };

  // The values a record holds after its generation-th write.
  static Row Values(u32 id, u32 generation) {
    Row r;
    if (id % 13) r.l = static_cast<i32>(id * 3 + generation);
    r.d = id / 4.0 + generation;
    r.s = static_cast<i16>(id % 30000);
    r.ll = i64(id) * 1000000007 + generation;
    r.b = static_cast<u8>(id + generation);
    return r;
  }
  u32 Add(std::map<u32, Row>& model, u32 generation) {
    const u32 id = model.empty() ? 1 : mTable->GetMaxRecID() + 1;
    Put(Values(id, generation));
    const u32 got = mTable->AddRecord(true);
    model[got] = Values(id, generation);
    return got;
  }
  void Remove(std::map<u32, Row>& model, u32 id) {
    ASSERT_TRUE(mTable->GoToRecord(id)) << id;
    mTable->DeleteRecord(false);
    model.erase(id);
  }

  // The work between the two flushes: updates, deletes and adds into the holes low in
  // the map, adds past its end, then deletes of the highest records.
  void DoWork(const Work& w, std::map<u32, Row>& model, std::set<u32>& touched) {
    for (u32 id : {3u, 700u, 6000u}) {
      ASSERT_TRUE(mTable->GoToRecord(id));
      Put(Values(id, 1));
      mTable->UpdateRecord(true);
      model[id] = Values(id, 1);
      touched.insert(id);
    }
    for (u32 id : {5u, 1500u}) {
      ASSERT_NO_FATAL_FAILURE(Remove(model, id));
      touched.insert(id);
    }
    // Every hole is filled, so that the adds after these go past the end.
    while (mTable->GetRecordCount() < mTable->GetMaxRecID()) {
      Put(Values(0, 2));
      const u32 id = mTable->AddRecord(true);
      model[id] = Values(0, 2);
      touched.insert(id);
    }
    for (u32 i = 0; i < w.grow; ++i) touched.insert(Add(model, 1));
    for (u32 i = 0; i < w.shrink; ++i) {
      ASSERT_TRUE(mTable->LastRecord());
      touched.insert(mTable->GetCurrentRecID());
      ASSERT_NO_FATAL_FAILURE(Remove(model, mTable->GetCurrentRecID()));
    }
  }

  // Every stride-th record of the model, as the table holds it.
  void ExpectSample(const std::map<u32, Row>& model, u32 stride) {
    u32 n = 0;
    for (const auto& [id, row] : model) {
      if (n++ % stride) continue;
      ASSERT_TRUE(mTable->GoToRecord(id)) << "record " << id;
      ASSERT_EQ(Held(), row) << "record " << id << ": " << Show(Held());
    }
  }

  // Walks every record the table names (with allRead, each must read) and finds every
  // record of the model that is not skipped as it is.
  void WalkRecords(const std::map<u32, Row>& model, const std::set<u32>& skip, bool allRead) {
    size_t found = 0;
    const i32 error = ErrorOf([&] {
      for (bool more = mTable->FirstRecord(); more; more = mTable->NextRecord(!allRead)) {
        const u32 id = mTable->GetCurrentRecID();
        const auto it = model.find(id);
        if (it == model.end() || skip.count(id)) continue;
        ASSERT_EQ(Held(), it->second) << "record " << id << ": " << Show(Held());
        ++found;
      }
    });
    ASSERT_EQ(error, 0) << "at record " << mTable->GetCurrentRecID();
    size_t expected = 0;
    for (const auto& item : model) expected += skip.count(item.first) ? 0 : 1;
    ASSERT_EQ(found, expected);
  }

  // Opens the container at mPath as it stands and checks the table on it.
  void CheckState(const std::map<u32, Row>& model, const std::set<u32>& skip, bool exact, bool allRead) {
    Reopen();
    const Stored stored = ReadStored();
    if (stored.live != stored.set || stored.highest != stored.largest) ++mApart;
    OpenWorld(false);
    ASSERT_EQ(ErrorOf([&] { mTable->Init(); }), 0);
    ASSERT_TRUE(File()->CheckHeader()) << mTable->GetRecordCount() << " / " << mTable->GetMaxRecID();
    if (exact) {
      ASSERT_EQ(mTable->GetRecordCount(), model.size());
    }
    ASSERT_NO_FATAL_FAILURE(WalkRecords(model, skip, allRead));
    // Still usable: an add past the end and its delete, a delete and an add low in the
    // map, and the table closed and opened again.
    std::map<u32, Row> kept = model;
    for (u32 id : skip) kept.erase(id);
    const u32 added = Add(kept, 9);
    mTable->DeleteRecord(false);
    kept.erase(added);
    if (!kept.empty()) {
      ASSERT_NO_FATAL_FAILURE(Remove(kept, kept.begin()->first));
    }
    const u32 readded = Add(kept, 9);
    ASSERT_TRUE(File()->CheckHeader());
    mTable->Flush();
    CloseWorld();
    Reopen();
    OpenWorld(false);
    ASSERT_EQ(ErrorOf([&] { mTable->Init(); }), 0);
    ASSERT_TRUE(File()->CheckHeader());
    // The first look above read every record; here a sample and the new one.
    ASSERT_NO_FATAL_FAILURE(ExpectSample(kept, 61));
    ASSERT_TRUE(mTable->GoToRecord(readded));
    ASSERT_EQ(Held(), kept[readded]);
    CloseWorld();
  }

  // States whose header did not count their map.
  size_t mApart = 0;

  void Run(const Work& w) {
    std::map<u32, Row> before;
    for (u32 i = 0; i < w.initial; ++i) Add(before, 0);
    for (u32 id : {11u, 2000u, 4097u, 7000u}) ASSERT_NO_FATAL_FAILURE(Remove(before, id));
    std::map<u32, Row> after = before;
    std::set<u32> touched;
    const auto states = RecordFlushedWork([&] { DoWork(w, after, touched); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(states.size(), 2u);
    for (size_t s = 0; s < states.size(); ++s) {
      SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
      PutState(states[s].bytes);
      // Until the second flush is done (its last write made the last state) only the
      // records the work left alone are known.
      if (s + 1 < states.size()) {
        ASSERT_NO_FATAL_FAILURE(CheckState(before, touched, false, w.allRead));
      } else {
        ASSERT_NO_FATAL_FAILURE(CheckState(after, {}, true, true));
      }
    }
    // The work must have left some state whose header and map disagree.
    EXPECT_GT(mApart, 0u);
    Reopen();
    OpenWorld();
  }
};

TEST_P(TableCrashTest, EveryStateOfAFlushOpensAndStaysUsable) {
  // Growing, the header's block reaches the disk before the map's new cluster; shrinking,
  // the map's shorter length before the header.
  const Work cases[] = {{8126, 4, 0, true, "the map grows into its second cluster"},
                        {8130, 0, 3, true, "the map gives its second cluster up"}};
  for (const Work& w : cases) {
    SCOPED_TRACE(w.what);
    mApart = 0;
    CloseWorld();
    Make();
    OpenWorld();
    ASSERT_NO_FATAL_FAILURE(Run(w));
  }
}

TEST_P(TableCrashTest, DeletingAllRecordsLeavesTheOldTableOrTheEmptyOne) {
  std::map<u32, Row> before;
  for (u32 i = 0; i < 300; ++i) Add(before, 0);
  ASSERT_TRUE(mTable->LockRecord(5, kFBL_SharedLock, 1));
  std::map<u32, Row> after;
  const auto states = RecordFlushedWork([&] {
    mTable->DeleteAllRecords();
    Add(after, 1);
    Add(after, 1);
  });
  ASSERT_GT(states.size(), 2u);
  size_t old = 0, emptied = 0;
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    PutState(states[s].bytes);
    Reopen();
    OpenWorld(false);
    ASSERT_EQ(ErrorOf([&] { mTable->Init(); }), 0);
    // The old table whole, or the emptied one with none, some or all of the adds after.
    const bool isOld = mTable->GetRecordCount() == before.size();
    (isOld ? old : emptied) += 1;
    if (isOld) {
      ASSERT_NO_FATAL_FAILURE(WalkRecords(before, {}, true));
    } else {
      const i32 error = ErrorOf([&] {
        for (bool more = mTable->FirstRecord(); more; more = mTable->NextRecord(false)) {
          const auto it = after.find(mTable->GetCurrentRecID());
          ASSERT_NE(it, after.end()) << mTable->GetCurrentRecID();
          ASSERT_EQ(Held(), it->second) << Show(Held());
        }
      });
      ASSERT_EQ(error, 0);
    }
    EXPECT_FALSE(mTable->IsLocked(5));
    // Usable: an add, a flush, the table opened again.
    std::map<u32, Row> kept;
    const u32 added = Add(kept, 9);
    mTable->Flush();
    CloseWorld();
    Reopen();
    OpenWorld(false);
    ASSERT_EQ(ErrorOf([&] { mTable->Init(); }), 0);
    ASSERT_TRUE(mTable->GoToRecord(added));
    ASSERT_EQ(Held(), kept[added]);
    // Closed before the next state is written over the file.
    CloseWorld();
    CloseContainer();
  }
  EXPECT_GT(old, 0u);
  EXPECT_GT(emptied, 0u);
  Reopen();
  OpenWorld();
}

INSTANTIATE_BYTE_ORDERS(TableCrashTest);

}  // namespace

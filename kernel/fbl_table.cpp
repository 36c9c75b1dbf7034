// Invariants kept by the record cycle: the live count equals the number of set bits of
// the table file; the highest record id is the largest set bit; the field files, the
// bit map and the lock file reach no further than the highest record id after a
// truncation; the lock file, when there is one, holds one word per id up to the highest.
//
// Write order of an add (into the cache): 1. every field's value at the new id; 2. its
// lock word (0); 3. the header (live count + 1, highest id); 4. the record's bit. A
// failure at any step puts back the header and cuts files grown past the old highest id,
// so that a failed add leaves the table as it was (AddRecord).
// Write order of a delete (into the cache): 1. the record's bit cleared; 2. the header
// (live count - 1 and, on a delete of the highest record, the new highest); a failure of
// either puts the bit back. 3. every field's delete of the record; 4. on a delete of the
// highest record, the field files, the bit map and the lock file cut after the new
// highest. A failure in 3 or 4 comes after the delete is done: it is passed on, and the
// next truncation cuts what is left.
// Nothing here flushes except Create (the new header) and Flush. Write order on disk:
// 1. Flush writes every field's files first, so that a record's values are on disk before
//    the map that names it.
// 2. Then the table file, lowest offset first: the block with the header (and the first
//    ids of the map), then the map's later blocks.
// 3. Then the database's data files.
// Between flushes the cache writes blocks in any order, with two exceptions that keep
// every record the map marks readable after a stop:
// a. The table file's bytes go to the container only after the fields' files of every
//    table that has it open have written theirs (FBL_DataBaseFile::Write_disk): a bit
//    never reaches the disk ahead of its record's values.
// b. A cut (a delete of the highest record, CutTo) writes the table file first, so that
//    the map no longer marks what the cut takes away.
// The header is not ordered: a stop can leave one that counts more or fewer records than
// the map holds, or names a highest id past the map's length. None of that is damage:
// 4. An open after an unclean close (the container's open mark was set) recounts the
//    header from the map (CheckAndRepairTable: one pass, popcount) and writes the
//    recounted header and the map cut to it back; a clean open trusts the header unless
//    the map's length says otherwise. Only a header that no write of the record cycle
//    makes (more live records than ids, none under a highest id, a file shorter than the
//    header) is refused with 301.
// Not ordered: a field's NULL bitmap and its value file, and the columns of one record
// among themselves: a record changed since the last flush can read, after a stop, some
// columns old and some new.
#include "kernel/fbl_table.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_database_file.h"
#include "storage/fbl_container_format.h"

namespace {

// The kind of a table's record-lock file (temporary).
constexpr i16 kLockFileKind = -2;
// The kind a table file is made under before it takes its name (temporary).
constexpr i16 kMakingKind = -21;

u32 SchemaRecID(const FBL_BaseField* field) {
  return field->GetDescriptor() ? field->GetDescriptor()->mSysRecID : 0;
}

void CloseFully(FBL_File* file) {
  while (file->IsOpen()) file->Close();
}

}  // namespace

FBL_Table::FBL_Table()
    : mInitialised(0),
      mDataBase(nullptr),
      mTableFile(nullptr),
      mHeader(nullptr),
      mCurrent(0),
      mFields(10, false),
      mFileOpen(false) {}

FBL_Table::FBL_Table(FBL_DataBase* db, u64 nameCode) : FBL_Table() {
  if (!db) throw xFBL_Exception(ERR_ASSERTION_NULL, "table without database");
  mDataBase = db;
  mTableFile = db->GetFile(nameCode);
  mHeader = mTableFile->mHeader;
}

FBL_Table::~FBL_Table() {
  try {
    Close();
  } catch (...) {
    // A destructor passes nothing on; the files close as far as they can.
  }
  if (mTableFile) mTableFile->RemoveWriter(this);
  for (u32 i = 1; i <= mFields.GetCount(); ++i) delete mFields[i];
  mFields.RemoveAll();
  if (mDataBase && mTableFile) mDataBase->DeleteFile(mTableFile);
}

// ---- life cycle ------------------------------------------------------------------

void FBL_Table::Init() {
  if (mInitialised) return;
  InitFields();
  InitTable();
  mInitialised = 1;
}

void FBL_Table::InitTable() {
  RequireUsable();
  if (!mTableFile->ExistsOnDisk()) Create();
  Open();
}

void FBL_Table::Create() {
  RequireUsable();
  // The fields' files before the table file: whenever the table file exists, so do they.
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->Create();
  mCurrent = 0;
  if (mTableFile->ExistsOnDisk()) {
    // Made already: emptied.
    EmptyTableFile();
    return;
  }
  // The table file's existence says the table exists (InitTable): it is made whole,
  // with its header on the disk, under a name of its own (a temporary kind, thrown out
  // after a stop) and then takes its name. No stop leaves a table file without header.
  const u64 code = mTableFile->GetNameCode();
  FBL_DataBaseFile making(mDataBase, mTableFile->GetDataFile(),
                          FBL_MakeNameCode(FBL_NameCodeId(code), kMakingKind, FBL_NameCodeSub(code)));
  making.ThrowOut();  // left by a failure of an earlier try
  making.Create();
  making.Open();
  try {
    making.WriteHeader();
    making.Flush();
    if (!making.ChangeName(code)) throw xFBL_Exception(ERR_DATAFILE, "a new table file cannot take its name");
  } catch (...) {
    making.Close();
    try {
      making.ThrowOut();
    } catch (...) {
      // The failure being thrown is the one to report; a stop's leftover goes too.
    }
    throw;
  }
  making.Close();
  mHeader[0] = mHeader[1] = 0;
  mTableFile->ForgetFree();
}

void FBL_Table::EmptyTableFile() {
  // A table file thrown out already (a delete of all records that failed after that)
  // holds no record.
  if (!mTableFile->ExistsOnDisk()) return;
  // An open of its own, so that it works on a table closed or refused at open.
  mTableFile->Open();
  try {
    // The map goes first: once it is empty, the records are gone whatever the header
    // says (a header counting more than the map is recounted at open). Then the header,
    // and both reach the disk.
    mTableFile->SetItemsCount(0);
    mHeader[0] = mHeader[1] = 0;
    mTableFile->ForgetFree();
    mTableFile->WriteHeader();
    mTableFile->Flush();
  } catch (...) {
    mTableFile->Close();
    throw;
  }
  mTableFile->Close();
}

void FBL_Table::Open() {
  RequireUsable();
  // The table holds one open of its table file, whatever other tables on it hold.
  const bool opening = !mFileOpen;
  if (opening) mTableFile->Open();
  try {
    mTableFile->ReadHeader();
  } catch (...) {
    if (opening) mTableFile->Close();
    throw;
  }
  mFileOpen = true;
  mTableFile->AddWriter(this);
  mCurrent = 0;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* field = mFields[i];
    try {
      field->Open();
    } catch (...) {
      // A field whose files cannot be opened stays closed; the table opens without it.
      continue;
    }
    if (field->GetMethodText()) {
      try {
        field->CompileMethod();
      } catch (...) {
        // A method that does not compile leaves the field reading NULL.
      }
    }
  }
  CheckAndRepairTable();
}

void FBL_Table::Close() {
  // Everything is closed even when one close fails; the first failure is passed on.
  std::exception_ptr failure;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    try {
      mFields[i]->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Only what this table took: a table closed already gives back neither another
  // table's open of the same file nor the lock file made since.
  if (mTableFile && mFileOpen) {
    // A header left in doubt reaches the file recounted before the file closes.
    if (mTableFile->mHeaderInDoubt) {
      try {
        CheckAndRepairTable();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    mFileOpen = false;
    mTableFile->RemoveWriter(this);
    try {
      mTableFile->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // The locks belong to every table on the file: they go with the last one's close.
    if (!mTableFile->IsOpen()) {
      try {
        DropLockFile();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void FBL_Table::ThrowOut() {
  RequireUsable();
  // The table file before the fields' files: whenever the table file exists, so do they.
  CloseFully(mTableFile);
  mFileOpen = false;
  mTableFile->RemoveWriter(this);
  mTableFile->ThrowOut();
  mHeader[0] = mHeader[1] = 0;
  mTableFile->ForgetFree();
  mCurrent = 0;
  DropLockFile();
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->ThrowOut();
}

void FBL_Table::ReOpen() {
  Close();
  Open();
}

void FBL_Table::Flush() {
  if (mTableFile) RequireUsable();
  // The values before the map that names them.
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->Flush();
  if (mTableFile) mTableFile->Flush();
  if (mDataBase) mDataBase->FlushDataFiles();
}

bool FBL_Table::CheckAndRepairTable() {
  RequireUsable();
  // A clean close (the open mark was clear) left the header true to the map and the map
  // as long as the highest id needs: the header is trusted. Only a stop, or damage that a
  // map of another length shows, leaves them apart.
  const bool clean = !mTableFile->GetDataFile()->WasClosedUncleanly();
  if (clean && !mTableFile->mHeaderInDoubt && mTableFile->GetAreaBytes() == (u64(mHeader[1]) + 7) / 8)
    return true;
  // The map is what the records are; the header only counts it.
  if (mTableFile->Recount() && !mTableFile->IsReadOnly()) {
    mTableFile->SetItemsCount(mHeader[1]);
    mTableFile->WriteHeader();
  }
  mTableFile->mHeaderInDoubt = false;
  return true;
}

void FBL_Table::RequireTableFile() const {
  if (!mTableFile) throw xFBL_Exception(ERR_ASSERTION_NULL, "table without table file");
}

void FBL_Table::RequireUsable() const {
  RequireTableFile();
  // The database closed under the table: its files are gone, only Close and the
  // destructor are left to it.
  if (!mTableFile->GetDataFile()) throw xFBL_DatabaseIsNotOpened();
}

bool FBL_Table::HasLockFile() const {
  return mTableFile && mTableFile->mLockFile && mTableFile->GetDataFile();
}

void FBL_Table::DropLockFile() {
  FBL_ULongFile* lock = mTableFile->mLockFile;
  if (!lock) return;
  mTableFile->mLockFile = nullptr;
  try {
    CloseFully(lock);
    lock->ThrowOut();
  } catch (...) {
    delete lock;
    throw;
  }
  delete lock;
}

// ---- the record cycle --------------------------------------------------------------

u32 FBL_Table::AddRecord(bool check) {
  RequireUsable();
  if (check) CheckAddViolation();
  const u32 live = mHeader[0];
  const u32 highest = mHeader[1];
  u32 id;
  if (live == highest) {
    if (highest == 0xFFFFFFFFu)
      throw xFBL_Exception(ERR_TABLE, "the table holds record id 4294967295: no record can be added");
    id = highest + 1;
  } else {
    id = mTableFile->FindFree();
    if (!id) throw xFBL_Exception(ERR_DATAFILE, "table header counts holes that its map does not have");
  }
  const u32 previous = mCurrent;
  bool headerWritten = false;
  try {
    for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->WriteRecord(id);
    // A word left by a record deleted at this id must not lock the new one.
    if (mTableFile->mLockFile) WriteLockWord(id, 0);
    mHeader[0] = live + 1;
    mHeader[1] = std::max(highest, id);
    mTableFile->WriteHeader();
    headerWritten = true;
    mTableFile->SetExists(id, true);
  } catch (...) {
    // The id is not taken: the header, the map and the field files are put back as they
    // were, and the current record stays one that exists. The add's own failure is the
    // one reported.
    mHeader[0] = live;
    mHeader[1] = highest;
    mCurrent = previous;
    UndoAdd(id, headerWritten);
    throw;
  }
  mCurrent = id;
  return mCurrent;
}

void FBL_Table::UndoAdd(u32 id, bool headerWritten) {
  try {
    if (headerWritten) mTableFile->WriteHeader();
    if (id > mHeader[1]) CutTo(mHeader[1]);
  } catch (...) {
    mTableFile->mHeaderInDoubt = true;
    // Put back as far as the disk lets it; what stays is past the highest id, which
    // no read reaches and the next add or truncation overwrites or cuts.
  }
}

void FBL_Table::UpdateRecord(bool check) {
  RequireUsable();
  if (check && (!mCurrent || !CanModifyRecord(mCurrent))) return;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* field = mFields[i];
    if (field->IsChanged()) field->WriteRecord(mCurrent);
  }
}

void FBL_Table::DeleteRecord(bool checked) {
  if (!mCurrent) return;
  RequireUsable();
  if (!checked && !CanModifyRecord(mCurrent)) return;
  const u32 deleted = mCurrent;
  // A record deleted through another table on the same table file is gone already: its
  // bit must not be counted off twice.
  if (!mTableFile->Get(deleted)) return;
  const u32 live = mHeader[0];
  const u32 highest = mHeader[1];
  // The last record the header counts: were another one in the map, the truncation
  // below would cut it away with the fields' values.
  if (live <= 1 && (live == 0 || mTableFile->PrevBefore(deleted) || mTableFile->NextAfter(deleted)))
    throw xFBL_Exception(ERR_DATAFILE, "table header counts fewer records than its map holds");
  // The record that becomes current, and the highest id once this one is gone.
  const bool cut = deleted == highest || live == 1;
  const u32 newHighest = cut ? mTableFile->PrevBefore(deleted) : highest;
  const u32 next = live == 1 ? 0 : cut ? newHighest : mTableFile->NextAfter(deleted);
  // The last record: no record becomes current, and the fields keep this one's values,
  // which the cut below takes from their files. Any other delete leaves them unread.
  if (live == 1)
    for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->Settle();
  // 1. The record leaves the map, 2. the header counts it off. Either failing leaves
  //    the record where it was.
  mTableFile->SetExists(deleted, false);
  mHeader[0] = live - 1;
  mHeader[1] = newHighest;
  try {
    mTableFile->WriteHeader();
  } catch (...) {
    mHeader[0] = live;
    mHeader[1] = highest;
    try {
      mTableFile->SetExists(deleted, true);
    } catch (...) {
      // The map still lacks the record; the header in memory counts it. The next open
      // or close recounts.
      mTableFile->mHeaderInDoubt = true;
    }
    throw;
  }
  // The record is deleted. 3. Its values are let go: the fields' deletes and, for the
  // highest record, the cut of every file after the new highest. A failure here is
  // passed on with the delete done; the next truncation cuts what is left.
  mCurrent = next;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->DeleteRecord(deleted);
  if (cut) CutTo(newHighest);
  LoadCurrentRecord(false);
}

void FBL_Table::Truncate() {
  RequireUsable();
  // The last existing record: after a delete of the highest one, the largest below it.
  // Whatever record is current, no existing record is cut.
  const u32 highest = mHeader[1];
  if (highest != 0 && !mTableFile->Get(highest)) {
    const u32 newHighest = mTableFile->PrevBefore(highest);
    mHeader[1] = newHighest;
    try {
      mTableFile->WriteHeader();
    } catch (...) {
      mHeader[1] = highest;
      throw;
    }
  }
  CutTo(mHeader[1]);
}

void FBL_Table::FlushFields() {
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->Flush();
}

void FBL_Table::CutTo(u32 highest) {
  // A cut reaches the disk at once: the map that no longer marks the records cut away
  // goes first (and, before it, the values of the records it marks).
  mTableFile->Flush();
  const u64 mapLength = FBL_DataBaseFile::kHeaderSize + (u64(highest) + 7) / 8;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->SetRecordsCount(highest);
  if (mTableFile->GetLength() > mapLength) mTableFile->SetItemsCount(highest);
  if (FBL_ULongFile* lock = mTableFile->mLockFile) {
    if (lock->GetLength() > static_cast<u64>(highest) * 4) lock->Truncate(highest);
  }
}

void FBL_Table::DeleteAllRecords() {
  if (mTableFile) RequireUsable();
  if (!mTableFile || mTableFile->IsReadOnly()) return;
  // 1. The table file emptied on the disk: from here a stop or a failure leaves the
  //    emptied table. 2. Its files made anew: the table file goes before the fields'
  //    files and comes back after them, so that a stop leaves either no table file (the
  //    next InitTable makes the table) or one whose fields all have their files.
  EmptyTableFile();
  mCurrent = 0;
  Close();
  ThrowOut();
  Create();
  Open();
}

bool FBL_Table::CanModifyRecord(u32 recID) {
  // A table whose database has closed modifies nothing.
  if (!mTableFile || !mTableFile->GetDataFile() || mTableFile->IsReadOnly()) return false;
  if (HasLockFile() && (ReadLockWord(recID) & kSharedMark)) return false;
  return true;
}

void FBL_Table::SetBlank() {
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->SetBlank();
}

void FBL_Table::CheckAddViolation() {
  for (u32 i = 1; i <= mFields.GetCount(); ++i) CheckFieldAddViolation(mFields[i]);
}

// ---- navigation ---------------------------------------------------------------------

bool FBL_Table::MoveTo(u32 recID, bool tolerant) {
  mCurrent = recID;
  if (!mCurrent) return false;
  LoadCurrentRecord(tolerant);
  return true;
}

bool FBL_Table::FirstRecord() {
  RequireUsable();
  return MoveTo(mHeader[0] ? mTableFile->First() : 0, false);
}

bool FBL_Table::LastRecord() {
  RequireUsable();
  return MoveTo(mHeader[0] ? mTableFile->Last() : 0, false);
}

// A step past either end keeps the current record.
bool FBL_Table::NextRecord(bool tolerant) {
  if (!mCurrent) return false;
  RequireUsable();
  const u32 r = mTableFile->NextAfter(mCurrent);
  return r && MoveTo(r, tolerant);
}

bool FBL_Table::PrevRecord() {
  if (!mCurrent) return false;
  RequireUsable();
  const u32 r = mTableFile->PrevBefore(mCurrent);
  return r && MoveTo(r, false);
}

bool FBL_Table::GoToRecord(u32 recID) {
  if (recID == 0) {
    mCurrent = 0;
    return false;
  }
  RequireUsable();
  return mTableFile->Get(recID) && MoveTo(recID, false);
}

void FBL_Table::LoadCurrentRecord(bool tolerant) {
  if (!mCurrent) return;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* field = mFields[i];
    if (field->IsMethod()) {
      field->SetRecID(mCurrent);
      continue;
    }
    // A value is read when it is first asked for: an update or a delete reads nothing
    // of the fields it does not change.
    if (field->DeferRead(mCurrent, tolerant)) continue;
    try {
      field->ReadRecord(mCurrent, nullptr);
    } catch (...) {
      if (!tolerant) throw;
      field->SetBlank();
    }
  }
}

// ---- selections -----------------------------------------------------------------------

FBL_BitSet* FBL_Table::SelectAllRecords() {
  RequireUsable();
  return mTableFile->GetBitSet();
}

FBL_BitSet* FBL_Table::SelectNone() { return new FBL_BitSet(GetMaxRecID()); }

// ---- record locks -----------------------------------------------------------------------

void FBL_Table::MakeLockFile() {
  RequireUsable();
  if (mTableFile->mLockFile) return;
  FBL_DataFile* dataFile = mDataBase->GetTemporaryDataFile(true);
  if (!dataFile) throw xFBL_Exception(ERR_ASSERTION_NULL, "no temporary data file for the lock file");
  const u64 code = mTableFile->GetNameCode();
  FBL_ULongFile* lock =
      new FBL_ULongFile(dataFile, FBL_MakeNameCode(FBL_NameCodeId(code), kLockFileKind, FBL_NameCodeSub(code)));
  try {
    // Locks live only while the table file is open: a lock file on disk with no object
    // for it was left by an earlier open (a close or a database close that failed, a
    // stop) and holds no lock anybody has.
    lock->ThrowOut();
    lock->Create();
    lock->Open();
    if (mHeader[0]) {
      const u64 length = static_cast<u64>(mHeader[1]) * 4;
      lock->SetLength(length);
      lock->FillByZero(0, length);
    }
  } catch (...) {
    try {
      CloseFully(lock);
    } catch (...) {
    }
    delete lock;
    throw;
  }
  mTableFile->mLockFile = lock;
}

u32 FBL_Table::ReadLockWord(u32 recID) const {
  FBL_ULongFile* lock = mTableFile->mLockFile;
  const u64 offset = static_cast<u64>(recID - 1) * 4;
  if (offset + 4 > lock->GetLength()) return 0;
  // The lock file lives only while the table is open: words are in the machine's order.
  char bytes[4];
  lock->SetPosition(offset);
  lock->Read(bytes, 4);
  u32 word;
  std::memcpy(&word, bytes, 4);
  return word;
}

void FBL_Table::WriteLockWord(u32 recID, u32 word) {
  FBL_ULongFile* lock = mTableFile->mLockFile;
  char bytes[4];
  std::memcpy(bytes, &word, 4);
  lock->SetPosition(static_cast<u64>(recID - 1) * 4);
  lock->Write(bytes, 4);
}

bool FBL_Table::LockRecord(u32 recID, ELockType kind, u32 owner) {
  if (kind == kFBL_NoLock) return true;
  if (recID == 0 || recID > GetMaxRecID()) return false;
  // An owner id must fit beside the marks.
  if (owner > kOwnerMask) return false;
  MakeLockFile();
  const u32 w = ReadLockWord(recID);
  const u32 v = w & kOwnerMask;
  const bool shared = (w & kSharedMark) != 0;
  const bool exclusive = (w & kExclusiveMark) != 0;
  u32 next;
  if (kind == kFBL_SharedLock) {
    // Owner bits under neither mark hold no lock (IsLocked says so too).
    if (!exclusive && (v == 0 || !shared)) {
      next = kSharedMark | kExclusiveMark | owner;
    } else if (shared && !exclusive) {
      // The count must fit beside the marks too.
      if (v == kOwnerMask) return false;
      next = kSharedMark | (v + 1);
    } else if (shared && exclusive) {
      if (v == owner) return true;
      next = kSharedMark | 2;
    } else {
      return v == owner;
    }
  } else {
    if (!shared && !exclusive) {
      next = kExclusiveMark | owner;
    } else if (shared && !exclusive) {
      return false;
    } else if (shared && exclusive) {
      if (v != owner) return false;
      next = kExclusiveMark | owner;
    } else {
      return v == owner;
    }
  }
  WriteLockWord(recID, next);
  return true;
}

bool FBL_Table::UnlockRecord(u32 recID, u32 owner) {
  if (recID == 0 || recID > GetMaxRecID() || !HasLockFile()) return false;
  const u32 w = ReadLockWord(recID);
  const u32 v = w & kOwnerMask;
  if (w & kExclusiveMark) {
    if (v != owner) return false;
    WriteLockWord(recID, 0);
    return true;
  }
  // A word with neither mark is no lock: it is cleared, not made a count of holders.
  const u32 count = (w & kSharedMark) && v ? v - 1 : 0;
  WriteLockWord(recID, count ? (kSharedMark | count) : 0);
  return true;
}

bool FBL_Table::IsLocked(u32 recID) const {
  if (recID == 0 || recID > GetMaxRecID() || !HasLockFile()) return false;
  return (ReadLockWord(recID) & (kSharedMark | kExclusiveMark)) != 0;
}

// ---- the field list ----------------------------------------------------------------------

u16 FBL_Table::AppendField(FBL_BaseField* field) {
  if (!field) throw xFBL_Exception(ERR_ASSERTION_NULL);
  // A field connected again keeps its place: the list never holds it twice, so the
  // table deletes it once.
  if (const u32 at = mFields.FindIndex(field)) return static_cast<u16>(at);
  if (mFields.GetCount() >= kMaxFields) throw xFBL_Exception(ERR_ASSERTION_FAIL, "a table holds at most 65,535 fields");
  if (SchemaRecID(field) == 0) {
    mFields.Append(field);
    return static_cast<u16>(mFields.GetCount());
  }
  const u16 position = FindPlaceForField(field);
  mFields.InsertAt(field, position - 1u);
  return position;
}

u16 FBL_Table::FindPlaceForField(FBL_BaseField* field) {
  if (!field) throw xFBL_Exception(ERR_ASSERTION_NULL);
  const u32 id = SchemaRecID(field);
  for (u16 i = GetFieldCount(); i >= 1; --i)
    if (SchemaRecID(mFields[i]) < id) return static_cast<u16>(i + 1);
  return 1;
}

void FBL_Table::RemoveField(FBL_BaseField* field) {
  if (const u32 i = mFields.FindIndex(field)) mFields.RemoveAt(i, true);
}

FBL_BaseField* FBL_Table::FindBrother(FBL_BaseField* field) {
  return GetField(FindBrotherIndex(field));
}

u16 FBL_Table::FindBrotherIndex(FBL_BaseField* field) {
  if (!field || !field->GetDescriptor()) return 0;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* other = mFields[i];
    if (other->GetDescriptor() == field->GetDescriptor()) return static_cast<u16>(i);
  }
  return 0;
}

void FBL_Table::ForEachFieldDo(void (FBL_Table::*member)(FBL_BaseField*), u32 from) {
  for (u32 i = from ? from : 1; i <= mFields.GetCount(); ++i) (this->*member)(mFields[i]);
}

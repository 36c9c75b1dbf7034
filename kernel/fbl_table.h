// FBL_Table: the record layer of a kernel table. A table keeps the set of its record ids
// in one table file (FBL_DataBaseFile: live count, highest id and a bit per id), an
// ordered list of fields that each keep one column in files of their own, the current
// record that the fields' value buffers hold, and an optional advisory record-lock file.
// Record ids count from 1; a deleted record leaves a hole that a later add reuses, and
// deleting the highest record cuts the table and its field files after the new highest.
// The record cycle flushes nothing; its writes land in the data cache.
//
// Callers guarantee: one thread at a time; the database object outlives the table (once
// the database has closed, every operation but Close fails with 327); the table
// outlives the fields connected to it and deletes those still in its list when it goes.
// AddRecord, UpdateRecord, DeleteRecord and the navigation run on an open table.
#pragma once

#include "foundation/fbl_array.h"
#include "kernel/fbl_database_file.h"
#include "platform/types.h"

class FBL_BaseField;
class FBL_BitSet;
class FBL_DataBase;

// The kind of a record lock; any value other than 1 and 2 asks for an exclusive lock.
enum ELockType : i32 { kFBL_NoLock = 1, kFBL_SharedLock = 2, kFBL_ExclusiveLock = 3 };

class FBL_Table {
 public:
  // Lock-word layout: the marks and the owner id (or the count of shared holders).
  static constexpr u32 kSharedMark = 0x80000000u;
  static constexpr u32 kExclusiveMark = 0x40000000u;
  static constexpr u32 kOwnerMask = 0x3FFFFFFFu;
  // The most fields a table holds (loops over them count in 16 bits).
  static constexpr u32 kMaxFields = 0xFFFF;

  // Only the empty field list: no database, no table file.
  FBL_Table();
  // The table file of nameCode from the database's registry (one holder more).
  FBL_Table(FBL_DataBase* db, u64 nameCode);
  FBL_Table(const FBL_Table&) = delete;
  FBL_Table& operator=(const FBL_Table&) = delete;
  // Closes, deletes the fields still in the list, releases the table file.
  virtual ~FBL_Table();

  // The virtual interface, in slot order.
  // Once: InitFields, then InitTable.
  virtual void Init();
  virtual void InitFields() {}
  // Creates the files when the table file is not on disk, then opens.
  virtual void InitTable();
  // Creates every field's files, then the table file with an empty header (made whole
  // under a name of its own and renamed, so that no stop leaves it without its header);
  // an existing table file is emptied. Left closed.
  virtual void Create();
  // Deletes every file of the table from its data files, the table file first.
  virtual void ThrowOut();
  // Opens the table file (a damaged header fails with 301) and the fields; current
  // record 0; then CheckAndRepairTable.
  // A field whose files fail to open stays closed; a method that fails to compile is
  // left empty.
  virtual void Open();
  // Closes the fields and the table file, and throws the lock file out when no other
  // table on the file has it open; a table closed already only closes its fields again.
  virtual void Close();
  virtual void ReOpen();
  // The fields, the table file, then the database's data files.
  virtual void Flush();
  // Writes the fields' value buffers as a new record at the lowest free id (or the
  // highest plus one) and makes it current. With check, CheckAddViolation first. A
  // table whose highest id is 0xFFFFFFFF and has no hole fails with 302. A failed add
  // (a field's write, the header's, the map bit's) leaves the header, the map, the field
  // files and the current record as they were.
  virtual u32 AddRecord(bool check);
  // Writes the changed fields at the current record. With check, nothing without a
  // current record or when CanModifyRecord refuses.
  virtual void UpdateRecord(bool check);
  // Deletes the current record; the next record becomes current (or the new highest
  // when the highest was deleted). Without checked, nothing when CanModifyRecord refuses.
  // Nothing when the record is gone already (deleted through another table on the same
  // table file); 301 before anything is written when the header counts the record as
  // the last one and the map holds others. A failure before the header is written leaves
  // the record; one after it (the fields' deletes, the cut) is passed on with the record
  // deleted and the next record current.
  virtual void DeleteRecord(bool checked);
  // The table emptied: its table file emptied on the disk first, then Close, ThrowOut,
  // Create and Open; a stop or a failure at any step leaves the old table or the empty
  // one. Nothing when read-only.
  virtual void DeleteAllRecords();
  // Navigation: each move loads the new current record into every field.
  virtual bool FirstRecord();
  virtual bool LastRecord();
  // With tolerant, a field that cannot be read is blanked and the move goes on.
  virtual bool NextRecord(bool tolerant);
  virtual bool PrevRecord();
  // 0 clears the current record and returns false; an id that does not exist returns
  // false and keeps it.
  virtual bool GoToRecord(u32 recID);
  // Inserts the field in schema order (appends one not yet in the schema); its 1-based
  // position. A null field fails with 308, a field past kMaxFields with 307; a field in
  // the list already keeps its position.
  virtual u16 AppendField(FBL_BaseField* field);
  // Takes the field out of the list (not deleted).
  virtual void RemoveField(FBL_BaseField* field);
  virtual void CheckAddViolation();
  virtual void CheckFieldAddViolation(FBL_BaseField* field) { (void)field; }
  virtual void CheckFieldUpdateViolation(FBL_BaseField* field) { (void)field; }

  // The consistency hook of Open: after an unclean close of the table file's container,
  // makes the header what the map holds (a stop during a flush can leave them apart) and
  // writes it back with the map cut to it (a read-only file is recounted in memory only);
  // after a clean close the header is trusted as read, unless the map's length or a
  // failed step of this session (mHeaderInDoubt) says otherwise. True.
  bool CheckAndRepairTable();
  void RepairEmptyTable() { DeleteAllRecords(); }
  // False for a read-only table file or a record with a shared lock.
  bool CanModifyRecord(u32 recID);
  void SetBlank();
  // Makes the highest id the last existing record (the largest below the highest one
  // just deleted) and cuts the field files, the map and the lock file after it where
  // they are longer (also what a failed cut left); no existing record is cut.
  void Truncate();
  // New sets owned by the caller: every live record; none, of highest-id bits.
  FBL_BitSet* SelectAllRecords();
  FBL_BitSet* SelectNone();

  // Advisory record locks in a temporary lock file (one word per record id), shared by
  // the tables on one table file while any of them is open: the first lock after the
  // file's first open starts from no lock (a lock file left on disk is thrown out).
  // Owner ids are below 2^30; a larger one is refused (false).
  void MakeLockFile();
  bool LockRecord(u32 recID, ELockType kind, u32 owner);
  bool UnlockRecord(u32 recID, u32 owner);
  bool IsLocked(u32 recID) const;

  // The field list.
  u16 FindPlaceForField(FBL_BaseField* field);
  // The first field of this table sharing field's descriptor (field itself when it is
  // the first; for a clone, its sibling here), and its position (null, 0 when none).
  FBL_BaseField* FindBrother(FBL_BaseField* field);
  u16 FindBrotherIndex(FBL_BaseField* field);
  void ForEachFieldDo(void (FBL_Table::*member)(FBL_BaseField*), u32 from);

  // Writes the fields' files to their containers (what the table file's writes wait for).
  void FlushFields();

  // Loads the current record into every field (a method field only follows the id). A
  // field of fixed slots reads its value when it is first asked for (DeferRead); a
  // value that cannot be read now fails here.
  void LoadCurrentRecord(bool tolerant);

  FBL_DataBase* GetDataBase() const { return mDataBase; }
  // The table file; its name code gives the id and kind of the fields' files.
  FBL_DataBaseFile* GetTableFile() const { return mTableFile; }
  // Live records, and the highest record id (0 when empty).
  u32 GetRecordCount() const { return mHeader ? mHeader[0] : 0; }
  u32 GetMaxRecID() const { return mHeader ? mHeader[1] : 0; }
  // The record the fields hold; 0 none.
  u32 GetCurrentRecID() const { return mCurrent; }
  u16 GetFieldCount() const { return static_cast<u16>(mFields.GetCount()); }
  // The field at a 1-based position; null outside 1 to the count.
  FBL_BaseField* GetField(u16 position) const { return mFields.GetItem(position); }

 protected:
  // 308 for a table made without a database (no table file).
  void RequireTableFile() const;
  // RequireTableFile, and 327 once the database has closed under the table.
  void RequireUsable() const;
  // Cuts the field files, the map and the lock file to highest records where they are
  // longer.
  void CutTo(u32 highest);
  // Puts back what a failed add of id changed (the header when it was written, the
  // files grown past the highest id); its own failures are dropped.
  void UndoAdd(u32 id, bool headerWritten);
  // Makes recID current and loads it; false, with no current record, for 0.
  bool MoveTo(u32 recID, bool tolerant);
  // Whether the table file has a lock file in an open database.
  bool HasLockFile() const;
  // Empties the table file's map and header and writes them to the disk.
  void EmptyTableFile();
  // Drops the lock file: closed, thrown out of its data file, deleted.
  void DropLockFile();
  // A record's lock word (0 past the end of the lock file) and its writing.
  u32 ReadLockWord(u32 recID) const;
  void WriteLockWord(u32 recID, u32 word);

  u32 mInitialised;
  FBL_DataBase* mDataBase;
  FBL_DataBaseFile* mTableFile;
  u32* mHeader;
  u32 mCurrent;
  FBL_Array<FBL_BaseField*> mFields;
  // Whether this table holds an open of its table file (taken by Open, given back once
  // by Close), so that closing twice leaves other tables on the same file open.
  bool mFileOpen;
};

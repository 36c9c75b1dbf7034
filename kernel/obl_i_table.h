// OBL_I_Table: the row-shaped result of a SQL cursor as the kernel reads it (the text
// exporter walks the rows; a condition with a sub-select reads the first column), and
// OBL_I_Cursor, the SQL cursor that holds such a result. The SQL layer's cursor and
// cursor tables derive from them; the kernel never makes one.
//
// Rows and columns count from 1. GetField(i) gives the field that holds column i's value
// for the current row, null outside 1 to GetFieldCount(); the field belongs to the
// result. A reader of OBL_I_Table neither owns nor deletes it; a cursor is deleted
// through its virtual destructor by whoever holds it (a WHERE node holds its sub-select).
//
// Callers guarantee one thread at a time per result.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_BaseField;
class FBL_FileMacOS;
class OBL_DataBase;

class OBL_I_Table {
 public:
  virtual ~OBL_I_Table() = default;

  virtual u16 GetFieldCount() = 0;
  virtual FBL_BaseField* GetField(u16 column) = 0;
  virtual u32 GetRecordCount() = 0;
  // Moves load the row into the column fields; false when there is no such row.
  virtual bool FirstRecord() = 0;
  virtual bool LastRecord() = 0;
  virtual bool NextRecord() = 0;
  virtual bool PrevRecord() = 0;
  virtual bool GoToRecord(u32 row) = 0;
  // The current row, 0 for none.
  virtual u32 GetPosition() = 0;
  virtual void SetBlank() = 0;
  virtual bool Add() = 0;
  virtual bool Delete() = 0;
  virtual bool DeleteAll() = 0;
  virtual bool Update() = 0;
  virtual bool LockRecord(bool flag) = 0;
  virtual bool UnlockRecord() = 0;
  virtual void ImportASCII(FBL_FileMacOS* file, bool ownsFile, char fieldDelimiter, char lineDelimiter,
                           const char* encoding) = 0;
  virtual void ExportASCII(FBL_FileMacOS* file, bool ownsFile, char fieldDelimiter, char lineDelimiter,
                           const char* encoding) = 0;
};

class OBL_I_Cursor : public OBL_I_Table {
 public:
  // Both give the cursor's error code (0: none); a failed parse or build is kept there,
  // not thrown.
  virtual u32 Prepare(const char* text) = 0;
  virtual u32 Execute() = 0;
  virtual OBL_DataBase* GetDataBase() = 0;
  virtual FBL_String GetSQLString() const = 0;
  virtual u32 GetErrorCode() = 0;
  virtual bool IsReadOnly() = 0;
  // The current row leaves the result; the database is not touched.
  virtual bool DropRecord() = 0;
  virtual void ReduceSelection(u32 n) = 0;
  virtual bool UpdateAll() = 0;
  virtual bool SetWriteLock(u32 row) = 0;
};

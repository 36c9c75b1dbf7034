// A stand-in for the SQL layer's cursor, for the kernel's tests: a result of one column
// whose field is given, rows counted, every edit refused. It counts the live cursors, so
// that a test sees who deleted one and whether twice. A loader, when given, puts each
// row's value into the column as the cursor moves there.
#pragma once

#include <functional>

#include "kernel/obl_i_table.h"

class TestCursor : public OBL_I_Cursor {
 public:
  explicit TestCursor(FBL_BaseField* column = nullptr, u32 rows = 0) : mColumn(column), mRows(rows) { ++sLive; }
  ~TestCursor() override { --sLive; }

  u16 GetFieldCount() override { return mColumn ? 1 : 0; }
  FBL_BaseField* GetField(u16 column) override { return column == 1 ? mColumn : nullptr; }
  u32 GetRecordCount() override { return mRows; }
  bool FirstRecord() override { return GoToRecord(1); }
  bool LastRecord() override { return GoToRecord(mRows); }
  bool NextRecord() override { return GoToRecord(mPosition + 1); }
  bool PrevRecord() override { return mPosition > 1 && GoToRecord(mPosition - 1); }
  bool GoToRecord(u32 row) override {
    mPosition = (row >= 1 && row <= mRows) ? row : 0;
    if (mPosition && mLoad) mLoad(mPosition);
    return mPosition != 0;
  }
  u32 GetPosition() override { return mPosition; }
  void SetBlank() override {}
  bool Add() override { return false; }
  bool Delete() override { return false; }
  bool DeleteAll() override { return false; }
  bool Update() override { return false; }
  bool LockRecord(bool) override { return false; }
  bool UnlockRecord() override { return false; }
  void ImportASCII(FBL_FileMacOS*, bool, char, char, const char*) override {}
  void ExportASCII(FBL_FileMacOS*, bool, char, char, const char*) override {}

  u32 Prepare(const char* text) override {
    mText = text ? text : "";
    return 0;
  }
  u32 Execute() override {
    ++mExecutions;
    return 0;
  }
  OBL_DataBase* GetDataBase() override { return nullptr; }
  FBL_String GetSQLString() const override { return mText; }
  u32 GetErrorCode() override { return 0; }
  bool IsReadOnly() override { return true; }
  bool DropRecord() override { return false; }
  void ReduceSelection(u32) override {}
  bool UpdateAll() override { return false; }
  bool SetWriteLock(u32) override { return false; }

  FBL_BaseField* mColumn;
  u32 mRows;
  u32 mPosition = 0;
  u32 mExecutions = 0;
  FBL_String mText;
  std::function<void(u32 row)> mLoad;
  static inline u32 sLive = 0;
};

// One table ("t", id 7) with one field F in a container of its own, for the benchmarks
// that measure a column against a peer: filled once, and closed and opened again so that
// a run reads the column from the file instead of the caches. Needs the test doubles of
// tests/support/schema_doubles.cpp compiled into the benchmark.
#pragma once

#include <memory>
#include <string>

#include "platform/file_spec.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"
#include "tests/support/one_file_database.h"
#include "tests/support/schema_doubles.h"

template <class F>
class OneColumn {
 public:
  // A new container (32 KB clusters, of the byte order given) with the field's files made.
  OneColumn(const std::string& path, u8 byteOrder, u16 flags) : mFlags(flags) {
    FBL_PathToFileSpec(path.c_str(), &mSpec);
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, byteOrder);
    Open(true);
  }
  ~OneColumn() { Close(); }
  OneColumn(const OneColumn&) = delete;
  OneColumn& operator=(const OneColumn&) = delete;

  // Records 1..n of value(r), counted live and flushed.
  template <class Value>
  void Fill(u32 n, Value value) {
    for (u32 r = 1; r <= n; ++r) {
      mField->Put(value(r));
      mField->WriteRecord(r);
    }
    mTable->MarkRecords(n);
    mTable->Flush();
  }
  void Reopen() {
    Close();
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    Open(false);
  }
  F& Field() { return *mField; }
  TestTable& Table() { return *mTable; }

 private:
  void Open(bool create) {
    mFile->Open();
    mDb = std::make_unique<TestDataBase>(mFile.get());
    mObject = std::make_unique<TestBaseObject>("t", 7, 0);
    mTable = std::make_unique<TestTable>(mDb.get());
    mField = std::make_unique<F>("v", mFlags);
    mObject->Adopt(mField.get());
    mField->ConnectToTable(mTable.get(), true, true);
    if (create)
      mTable->CreateAll();
    else
      mTable->OpenAll();
  }
  void Close() {
    mTable->CloseAll();
    mField.reset();
    mTable.reset();
    mObject.reset();
    mDb.reset();
    mFile->Close();
    mFile.reset();
  }

  u16 mFlags;
  FBL_FileSpec mSpec;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<TestBaseObject> mObject;
  std::unique_ptr<TestTable> mTable;
  std::unique_ptr<F> mField;
};

// A kernel database whose every data-file role is one container unless a test names
// another for it, for tests and benchmarks of fields and tables; the schema operations
// do nothing. The containers and the schema item table (when given) outlive the
// database.
#pragma once

#include "kernel/fbl_database.h"

class TestDataBase : public FBL_DataBase {
 public:
  explicit TestDataBase(FBL_DataFile* file, FBL_SysItemServices* items = nullptr)
      : mFile(file), mDescription(file), mBlob(file), mTemporary(file) {
    SetSysItem(items);
  }

  FBL_DataFile* GetDescription_DataFile() override { return mDescription; }
  FBL_DataFile* GetMain_DataFile() override { return mFile; }
  FBL_DataFile* GetBLOB_DataFile() override { return mBlob; }
  FBL_DataFile* GetTemporaryDataFile(bool) override { return mTemporary; }

  void MakeSystemTables(bool) override {}
  void ReadSysItem() override {}
  void WriteSysItem() override {}
  void DestroyApplicationDomain() override {}
  void GetFrom(FBL_FileStream&) override {}
  void PutTo(FBL_FileStream&) override {}
  bool ConvertDataBase10_12(bool) override { return false; }
  bool ConvertDataBase12_121(bool) override { return false; }
  bool ConvertDataBase121_124(bool) override { return false; }
  bool ConvertDataBase124_18(bool) override { return false; }
  bool ConvertDataBase18_186(bool) override { return false; }
  bool ConvertDataBase186_189(bool) override { return false; }
  bool ConvertDataBase189_19(bool, bool) override { return false; }

  FBL_DataFile* mFile;
  FBL_DataFile* mDescription;
  FBL_DataFile* mBlob;
  FBL_DataFile* mTemporary;
};

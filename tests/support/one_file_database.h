// A kernel database whose every data-file role is one container unless a test names
// another for it, for tests and benchmarks of fields and tables; the schema operations
// do nothing. The containers and the schema item table (when given) outlive the
// database. OneFileContainer makes the container of such a database at a path.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "kernel/fbl_database.h"
#include "platform/file_spec.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"

// A new container at path (32 KB clusters, the machine's byte order), open for the
// object's life and closed when it goes.
class OneFileContainer {
 public:
  explicit OneFileContainer(const std::string& path) {
    if (FBL_PathToFileSpec(path.c_str(), &mSpec) != 0) throw std::runtime_error("no spec for " + path);
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, 0);
    mFile->Open();
  }
  ~OneFileContainer() {
    try {
      mFile->Close();
    } catch (...) {
      // A destructor passes nothing on; a benchmark that needs the close checked closes.
    }
  }
  OneFileContainer(const OneFileContainer&) = delete;
  OneFileContainer& operator=(const OneFileContainer&) = delete;

  FBL_DataFile& File() { return *mFile; }

 private:
  FBL_FileSpec mSpec;
  std::unique_ptr<FBL_DataFile> mFile;
};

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

// VarChar values in a container of their own for the benchmarks that measure the VarChar
// file against a peer: a new container (32 KB clusters, the machine's byte order) in the
// scratch folder with one VarChar file and its reference file, made over a data cache of
// the size given; values written and read by record id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_varchar_file.h"
#include "tests/support/scratch_folder.h"

class VarCharValues {
 public:
  VarCharValues(const ScratchFolder& folder, u32 cacheBytes, u32 maxLength) : mField(maxLength), mBuffer(maxLength) {
    MakeDataBaseCache(cacheBytes);
    FBL_PathToFileSpec(folder.Item("bench.dat").c_str(), &mLocation);
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, 0);
    mFile->Open();
    mRef = std::make_unique<FBL_EmbededFile>(mFile.get(), FBL_MakeNameCode(1, 12, 1));
    mValues = std::make_unique<FBL_VarCharFile>(mFile.get(), FBL_MakeNameCode(1, 3, 1), &mField);
    mValues->SetRefFile(mRef.get());
    mRef->Create();
    mValues->Create();
    mRef->Open();
    mValues->Open();
  }
  ~VarCharValues() {
    mValues->Close();
    mRef->Close();
    mValues.reset();
    mRef.reset();
    mFile->Close();
  }
  VarCharValues(const VarCharValues&) = delete;
  VarCharValues& operator=(const VarCharValues&) = delete;

  void Write(u32 r, const std::string& v) {
    if (r > mField.mMaxRecID) mField.mMaxRecID = r;
    mValues->WriteRecord(r, v.data(), u32(v.size()));
  }
  u32 Read(u32 r) { return mValues->ReadRecord(r, mBuffer.data(), u32(mBuffer.size())); }
  std::string ReadText(u32 r) { return std::string(mBuffer.data(), Read(r)); }
  void Flush() {
    mValues->Flush();
    mRef->Flush();
  }
  FBL_VarCharFile& File() { return *mValues; }
  FBL_DataFile& Container() { return *mFile; }

 private:
  class Field : public FBL_VarCharField {
   public:
    explicit Field(u32 maxLength) : mMaxLength(maxLength) {}
    u32 GetMaxTextLength() const override { return mMaxLength; }
    u32 GetMaxRecID() const override { return mMaxRecID; }
    bool RecordExists(u32 recID) const override { return recID <= mMaxRecID; }
    u32 mMaxLength;
    u32 mMaxRecID = 0;
  };

  Field mField;
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<FBL_EmbededFile> mRef;
  std::unique_ptr<FBL_VarCharFile> mValues;
  std::vector<char> mBuffer;
};

#include "kernel/fbl_database.h"

#include "foundation/fbl_errors.h"
#include "kernel/fbl_database_file.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"

u32 FBL_DataBase::sReadDomainAs = kFBL_FormatVersion;

namespace {

// Kinds of table files (the kind field of a name code).
constexpr i16 kPersistentTableKind = 3;
constexpr i16 kSystemTableKind = 13;
constexpr i16 kTemporaryTableKind = -3;

}  // namespace

FBL_DataBase::FBL_DataBase() : mTableFiles(10, false) {}

FBL_DataBase::~FBL_DataBase() { DeleteTableFiles(); }

FBL_DataBaseFile* FBL_DataBase::GetFile(u64 nameCode) {
  for (u32 i = 1; i <= mTableFiles.GetCount(); ++i) {
    FBL_DataBaseFile* file = mTableFiles[i];
    if (file->GetNameCode() == nameCode) {
      file->AddReference();
      return file;
    }
  }
  FBL_DataFile* dataFile = nullptr;
  switch (FBL_NameCodeKind(nameCode)) {
    case kPersistentTableKind: dataFile = GetMain_DataFile(); break;
    case kSystemTableKind: dataFile = GetDescription_DataFile(); break;
    case kTemporaryTableKind: dataFile = GetTemporaryDataFile(true); break;
    default: break;
  }
  if (!dataFile) throw xFBL_Exception(ERR_ASSERTION_NULL);
  FBL_DataBaseFile* file = new FBL_DataBaseFile(this, dataFile, nameCode);
  try {
    mTableFiles.Append(file);
  } catch (...) {
    delete file;
    throw;
  }
  return file;
}

void FBL_DataBase::FlushDataFiles() {
  // The BLOB file is made on demand: only the two files every database has are known here.
  FBL_DataFile* description = GetDescription_DataFile();
  FBL_DataFile* main = GetMain_DataFile();
  if (description) description->Flush();
  if (main && main != description) main->Flush();
}

void FBL_DataBase::DeleteFile(FBL_DataBaseFile* file) {
  if (!file || file->RemoveReference() != 0) return;
  if (const u32 i = mTableFiles.FindIndex(file)) mTableFiles.RemoveAt(i);
  delete file;
}

void FBL_DataBase::DeleteTableFiles() {
  for (u32 i = mTableFiles.GetCount(); i >= 1; --i) {
    delete mTableFiles[i];
    mTableFiles.RemoveAt(i);
  }
}

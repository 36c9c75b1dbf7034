#include "kernel/fbl_database_file.h"

FBL_DataBaseFile::FBL_DataBaseFile(FBL_DataBase* db, FBL_DataFile* dataFile, u64 nameCode)
    : FBL_BitSetFile(dataFile, nameCode, kHeaderSize), mHeader{0, 0}, mLockFile(nullptr), mReferenceCount(1), mDataBase(db) {}

FBL_DataBaseFile::~FBL_DataBaseFile() {
  delete mLockFile;
  mLockFile = nullptr;
}

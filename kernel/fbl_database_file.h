// FBL_DataBaseFile: the table file of a kernel table, a bit map of existing records
// after an 8-byte header (live record count, highest record id), with the table's
// record-lock file. The kernel database hands the object out by name code and counts
// the tables that hold it; only the database deletes it (when the count falls to 0).
#pragma once

#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_number_files.h"

class FBL_DataBase;

class FBL_DataBaseFile : public FBL_BitSetFile {
 public:
  // Bytes before the bit map.
  static constexpr u16 kHeaderSize = 8;

  // The bit-set file on dataFile named nameCode; header zero, one holder, no lock file.
  FBL_DataBaseFile(FBL_DataBase* db, FBL_DataFile* dataFile, u64 nameCode);
  // Deletes the lock-file object (its file is not thrown out), then the embedded file.
  ~FBL_DataBaseFile() override;

  FBL_DataBase* GetDataBase() const { return mDataBase; }

  // The tables holding the object.
  u32 GetReferenceCount() const { return mReferenceCount; }
  void AddReference() { ++mReferenceCount; }
  // Returns the holders left.
  u32 RemoveReference() { return mReferenceCount ? --mReferenceCount : 0; }

  // The header in native order: [0] live record count, [1] highest record id.
  u32 mHeader[2];
  // The record-lock file; null until the table makes it.
  FBL_ULongFile* mLockFile;

 private:
  u32 mReferenceCount;
  FBL_DataBase* mDataBase;
};

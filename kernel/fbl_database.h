// FBL_DataBase: the kernel database, as far as fields and tables use it so far: its data
// files by role, the registry of table files and the schema item table. It is abstract: the object layer's database
// derives from it and supplies the schema operations (making the system tables, reading
// and writing the schema, destroying the schema objects, converting older formats).
// The data files stay owned by the database; callers never delete them.
#pragma once

#include "foundation/fbl_array.h"
#include "foundation/fbl_encryption_key.h"
#include "foundation/fbl_sharable.h"
#include "kernel/fbl_object_services.h"
#include "platform/types.h"

class FBL_DataBaseFile;
class FBL_DataFile;
class FBL_FileStream;

class FBL_DataBase {
 public:
  FBL_DataBase();
  FBL_DataBase(const FBL_DataBase&) = delete;
  FBL_DataBase& operator=(const FBL_DataBase&) = delete;
  // Deletes the table-file objects still registered (tables release theirs first).
  virtual ~FBL_DataBase();

  // The table-file object of a name code: the registered one, with one holder more, or
  // a new one (one holder) in the data file the kind selects: 3 the main data file, 13
  // the description file, -3 the temporary data file. Any other kind, or no such data
  // file, fails with 308.
  FBL_DataBaseFile* GetFile(u64 nameCode);
  // One holder less; the last one removes the object from the registry and deletes it.
  void DeleteFile(FBL_DataBaseFile* file);
  // The registered table-file objects.
  const FBL_Array<FBL_DataBaseFile*>& GetTableFiles() const { return mTableFiles; }

  // The data files by role; roles may share one file.
  virtual FBL_DataFile* GetDescription_DataFile() = 0;
  virtual FBL_DataFile* GetMain_DataFile() = 0;
  // The BLOB file, made usable on first call.
  virtual FBL_DataFile* GetBLOB_DataFile() = 0;
  // The index and temporary data file; with makeIfReadOnly and that file read-only, a
  // file of its own in the temporary-items folder.
  virtual FBL_DataFile* GetTemporaryDataFile(bool makeIfReadOnly) = 0;

  // Flushes the description and main data files and the BLOB data file when there is
  // one (not the index file, not the caches).
  virtual void FlushDataFiles();

  // The schema operations that the object layer's database supplies.
  virtual void MakeSystemTables(bool create) = 0;
  virtual void ReadSysItem() = 0;
  virtual void WriteSysItem() = 0;
  virtual void DestroyApplicationDomain() = 0;
  virtual void GetFrom(FBL_FileStream& stream) = 0;
  virtual void PutTo(FBL_FileStream& stream) = 0;
  virtual bool ConvertDataBase10_12(bool readOnly) = 0;
  virtual bool ConvertDataBase12_121(bool readOnly) = 0;
  virtual bool ConvertDataBase121_124(bool readOnly) = 0;
  virtual bool ConvertDataBase124_18(bool readOnly) = 0;
  virtual bool ConvertDataBase18_186(bool readOnly) = 0;
  virtual bool ConvertDataBase186_189(bool readOnly) = 0;
  virtual bool ConvertDataBase189_19(bool readOnly, bool readSchema) = 0;
  // Re-encrypts the data of every base object; the kernel itself has nothing to do.
  virtual void ChangeEncryption(FBL_TSharablePtr<FBL_EncryptionKey> oldKey,
                                FBL_TSharablePtr<FBL_EncryptionKey> newKey) {
    (void)oldKey;
    (void)newKey;
  }

  // The format version being read while a schema is read; the current one otherwise.
  static u32 sReadDomainAs;

  // The schema item table, set by MakeSystemTables; null before.
  FBL_SysItemServices* GetSysItem() const { return mSysItem; }
  void SetSysItem(FBL_SysItemServices* items) { mSysItem = items; }

 protected:
  // Deletes every registered table-file object whatever its holders, and empties the
  // registry (the schema's destruction, once the tables are gone).
  void DeleteTableFiles();

 private:
  FBL_Array<FBL_DataBaseFile*> mTableFiles;
  FBL_SysItemServices* mSysItem = nullptr;
};

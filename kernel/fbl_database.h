// FBL_DataBase: the kernel database. It owns the data files of one database, named
// after its description file: the description file (the schema's system tables and the
// header that counts: mode, versions, password hash, structure flag), the main data
// file (".dat"), the BLOB file (".blb", made when first needed) and the index and
// temporary data file (".ind"); the database mode decides which roles share a file. It
// creates, opens, flushes, compacts and closes them, hands out the table files that
// tables share, keeps the format and schema versions, the ciphers, the password hash
// and the read-only state, and owns the kernel's process-wide start-up settings.
//
// It is abstract: the object layer's database derives from it and supplies making the
// system tables and reading and writing the schema; its converters of older formats
// and its schema destruction replace the kernel's defaults. Callers guarantee one
// thread at a time, create or open only a closed database, and close it before the
// derived object goes (the base destructor can no longer reach the derived schema
// operations). The data files stay owned by the database; callers never delete them.
#pragma once

#include <exception>
#include <vector>

#include "foundation/fbl_array.h"
#include "foundation/fbl_date_format.h"
#include "foundation/fbl_encryption.h"
#include "foundation/fbl_encryption_key.h"
#include "foundation/fbl_sharable.h"
#include "foundation/fbl_string.h"
#include "kernel/fbl_object_services.h"
#include "platform/file_spec.h"
#include "platform/types.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"

class FBL_DataBaseFile;
class FBL_FileStream;

// File types of the four files, the description suffix and the sibling suffixes
// (length-prefixed, 32-byte buffers). gFBL_Signature, the creator, is storage's.
extern u32 gFBL_Description;
extern u32 gFBL_MainDataFile;
extern u32 gFBL_BlobsDataFile;
extern u32 gFBL_TmpDataFile;
extern char gFBL_DescriptionExt[32];
extern unsigned char gFBL_DescriptionExtStr[32];
extern unsigned char gFBL_MainDataFileExtStr[32];
extern unsigned char gFBL_BlobsDataFileExtStr[32];
extern unsigned char gFBL_TmpDataFileExtStr[32];
// 1e0 ... 1e31, filled at start-up.
extern double FBL_Log10[32];

// Segment size of every file made after creation.
constexpr u32 kFBL_LateFileSegment = 0x8000;

class FBL_DataBase {
 public:
  FBL_DataBase();
  FBL_DataBase(const FBL_DataBase&) = delete;
  FBL_DataBase& operator=(const FBL_DataBase&) = delete;
  // Closes what is still open (errors are lost) and deletes the table-file objects
  // still registered (tables release theirs first).
  virtual ~FBL_DataBase();

  // Process-wide start-up and shut-down of the kernel (threads, languages, dates,
  // powers of ten, the temporary-data-file hook of the containers).
  static void InitStaticMembers();
  static void DestroyStaticMembers();

  // The description file's name and full path; empty when closed.
  virtual FBL_String GetName() const;
  virtual const FBL_String& GetFullPath() const;

  // Schema version: the high half of the description file's version word; 0 when
  // closed. Setting it writes the version word into every file of the database; a
  // read-only or closed database refuses (-61, 327).
  virtual u16 GetSchemaVersion() const;
  virtual void SetSchemaVersion(u16 version);

  // Creates the files of a new database (deleting existing files of those names) in
  // the given mode (outside 1 to 8: 4), builds the system tables and writes the
  // schema. 306 without the data cache. On failure nothing stays open, and the files
  // it made are deleted.
  virtual void CreateDataBase(const FBL_FileSpec* spec, u32 segment, FBL_DbMode mode, u8 byteOrder);
  // Opens an existing database: its files by the stored mode (a missing main or index
  // file is made anew), the system tables, the read-only state, the password (325,
  // checked before anything is written), the format and the schema. On failure
  // everything opened is closed again and the first error passes on.
  virtual void OpenDataBase(const FBL_FileSpec* spec, const char* password);
  // Flushes, destroys the schema objects, flushes again, closes the files and deletes
  // the temporary-items file. Every file is released also when a step fails; the first
  // failure passes on. Nothing when closed.
  virtual void CloseDataBase();

  // Deletes the table-file objects that no table holds; one still held stays with its
  // holders until the last lets it go (its data file closes under it). The object layer
  // destroys its schema objects first.
  virtual void DestroyApplicationDomain();
  // Reads the schema: from the old description stream when the format being read is
  // 0x186 or older, else from the system tables.
  virtual void ReadDomain();
  // Writes the schema unless the database is read-only.
  virtual void WriteDomain();

  // The data files by role; roles may share one file. Null when closed.
  virtual FBL_DataFile* GetDescription_DataFile() { return mDescription; }
  virtual FBL_DataFile* GetMain_DataFile() { return mMain; }
  // The BLOB file, made (32 KB segments, the password hash and schema version of the
  // description) and opened on the first call.
  virtual FBL_DataFile* GetBLOB_DataFile();
  // The index and temporary data file; with makeIfReadOnly and that file read-only, a
  // file of its own under a unique name in the private temporary-items folder.
  virtual FBL_DataFile* GetTemporaryDataFile(bool makeIfReadOnly);

  // The old schema stream (object layer).
  virtual void PutTo(FBL_FileStream& stream) { (void)stream; }
  virtual void GetFrom(FBL_FileStream& stream) { (void)stream; }

  // Compacts each distinct open file once; then, for the second, defragments them. A
  // read-only index file of a writable database is passed over; a read-only database
  // refuses (-61).
  virtual void Compact();
  virtual void DefragmentSegments();

  // The schema operations that the object layer's database supplies.
  virtual void MakeSystemTables(bool create) = 0;
  virtual void ReadSysItem() = 0;
  virtual void WriteSysItem() = 0;

  // Encryption. A key of length 0 is no key.
  virtual bool IsEncrypted();
  virtual bool IsStructureEncrypted();
  virtual void SetEncryption(FBL_TSharablePtr<FBL_EncryptionKey> key);
  // Re-encrypts the data of every base object; the kernel itself has nothing to do.
  virtual void ChangeEncryption(FBL_TSharablePtr<FBL_EncryptionKey> oldKey,
                                FBL_TSharablePtr<FBL_EncryptionKey> newKey) {
    (void)oldKey;
    (void)newKey;
  }
  virtual void SetStructureEncryption(FBL_TSharablePtr<FBL_EncryptionKey> key);
  // 328 when the structure is encrypted and oldKey is not its key; a read-only
  // database refuses (-61). When the schema table cannot be enciphered anew, the
  // database keeps its old structure ciphers.
  virtual void ChangeStructureEncryption(FBL_TSharablePtr<FBL_EncryptionKey> oldKey,
                                         FBL_TSharablePtr<FBL_EncryptionKey> newKey);

  // Converters of older formats (object layer); each returns whether it succeeded.
  virtual bool ConvertDataBase10_12(bool readOnly);
  virtual bool ConvertDataBase12_121(bool readOnly);
  virtual bool ConvertDataBase121_124(bool readOnly);
  virtual bool ConvertDataBase124_18(bool readOnly);
  virtual bool ConvertDataBase18_186(bool readOnly);
  virtual bool ConvertDataBase186_189(bool readOnly);
  virtual bool ConvertDataBase189_19(bool readOnly, bool readSchema);

  bool IsOpen() const;
  // The stored mode; 0 when closed.
  FBL_DbMode GetMode() const;
  // The main data file's segment size (the description file's without one); 0 closed.
  u32 GetSegmentSize() const;
  bool IsReadOnly() const { return mReadOnly; }
  // Set by the object layer's converter of old formats while it converts the VarChar
  // and BLOB files of the database.
  bool IsConvertingFormat() const { return mConvertingFormat; }
  void SetConvertingFormat(bool converting) { mConvertingFormat = converting; }

  // The table-file object of a name code: the registered one, with one holder more, or
  // a new one (one holder) in the data file the kind selects: 3 the main data file, 13
  // the description file, -3 the temporary data file. Any other kind, or no such data
  // file, fails with 308. An object left from an earlier open of this object (its
  // holders outlived the schema's destruction) is never handed out.
  FBL_DataBaseFile* GetFile(u64 nameCode);
  // One holder less; the last one removes the object from the registry and deletes it.
  void DeleteFile(FBL_DataBaseFile* file);
  // The registered table-file objects.
  const FBL_Array<FBL_DataBaseFile*>& GetTableFiles() const { return mTableFiles; }

  // Nothing without the data cache or when read-only; else the dirty blocks of both
  // caches, then the description, main, BLOB and index files.
  void FlushAll();
  // Flushes the description and main data files and the BLOB data file when it is
  // open (not the index file, not the caches).
  virtual void FlushDataFiles();

  // The date format of the database; setting a part also stores it as a property of
  // the database when the system table exists.
  const FBL_DTFormat& GetDateFormat() const { return mDateFormat; }
  void SetDateFormat(u8 order);
  void SetDateSep(char separator);
  void SetTimeSep(char separator);

  // The old schema stream on the description file (id 1, kind 2), write-through.
  void MakeDescriptionStream();
  FBL_FileStream* GetDescriptionStream() const { return mDescriptionStream; }

  // Reads the schema by the stored format: 400 directly, older ones through the
  // converters; 321 for any other format or when the deciding converter fails.
  void CheckFileFormat();
  // Writes the version word (the schema version kept, the current format) into every
  // file of the database that exists.
  void UpdateCurrentVersion();
  // Whether the password's hash is the one the description, main and (when it exists on
  // disk) BLOB files hold. Blanks and tabs do not count: a null password, an empty one
  // and one of blanks only are no password (hash 0, or the hash of blanks as stored).
  bool CheckPassword(const char* password);
  // false, changing nothing, for a wrong old password; a read-only or closed database
  // refuses (-61, 327).
  bool SetPassword(const char* oldPassword, const char* newPassword);

  // The format version being read while a schema is read; the current one otherwise.
  static u32 sReadDomainAs;

  // The schema item table, set by MakeSystemTables; null before.
  FBL_SysItemServices* GetSysItem() const { return mSysItem; }
  void SetSysItem(FBL_SysItemServices* items) { mSysItem = items; }
  // The number of schema system tables that head the object layer's list of tables.
  u16 GetSystemTableCount() const { return mSystemTableCount; }
  // The database's own element in the schema table.
  u32 GetDataBaseRecID() const { return mDataBaseRecID; }
  void SetDataBaseRecID(u32 recID) { mDataBaseRecID = recID; }

  const FBL_TSharablePtr<FBL_Encryption>& GetDataEncryptor() const { return mDataEncryptor; }
  const FBL_TSharablePtr<FBL_Encryption>& GetDataDecryptor() const { return mDataDecryptor; }
  const FBL_TSharablePtr<FBL_Encryption>& GetStructureEncryptor() const { return mStructureEncryptor; }
  const FBL_TSharablePtr<FBL_Encryption>& GetStructureDecryptor() const { return mStructureDecryptor; }
  // Drops the four ciphers (the object layer's schema destruction).
  void ReleaseCiphers();

  bool GetIndexesAllowed() const { return mIndexesAllowed; }
  void SetIndexesAllowed(bool allowed) { mIndexesAllowed = allowed; }
  bool GetConversionFlag() const { return mConversion; }
  void SetConversionFlag(bool on) { mConversion = on; }

 protected:
  // The mode-dependent halves of create and open.
  void Create_aux(FBL_DbMode mode, u32 segment, const FBL_FileSpec* dat, const FBL_FileSpec* blb,
                  const FBL_FileSpec* ind, u8 byteOrder);
  void Open_aux(const FBL_FileSpec* dat, const FBL_FileSpec* blb, const FBL_FileSpec* ind, const char* password);
  // read-only := the description, main or (open) BLOB file is read-only.
  void SetUpReadOnly();
  // Deletes every registered table-file object whatever its holders, and empties the
  // registry (the destructor: tables do not outlive the database object).
  void DeleteTableFiles();

 private:
  // The distinct data files that are open, in the order description, main, BLOB,
  // index; returns how many (at most 4).
  u32 OpenFiles(FBL_DataFile* files[4]) const;
  // The open files that compaction changes: all of them on a read-only database (which
  // then refuses), else those that are writable.
  u32 FilesToReorganise(FBL_DataFile* files[4]) const;
  // Closes and deletes every file object (the temporary-items file also from disk)
  // and clears the roles; the first failure is kept in `first` when it holds none.
  void ReleaseFiles(std::exception_ptr& first);
  // Open_aux wrapped: on failure everything is released and the first error rethrown.
  void CleanUpAfterFailure();
  // A file made after creation: made with 32 KB segments, carrying the description's
  // schema version and password hash and the current format, completed and flushed
  // under a name of its own in the same folder, renamed into place and opened as `file`.
  // On failure nothing of it stays on disk and `file` stays a closed object.
  void MakeLateFile(FBL_DataFile*& file, u32 type, u8 byteOrder);
  // A sibling the container has just converted to wide file records takes the
  // current format in its version word at once.
  void StampConvertedRecords(FBL_DataFile* file);
  // Refuses a change of the files' headers on a read-only or closed database.
  void CheckHeadersWritable() const;

  FBL_Array<FBL_DataBaseFile*> mTableFiles;
  FBL_SysItemServices* mSysItem = nullptr;
  u16 mSystemTableCount = 2;
  u32 mDataBaseRecID = 0;
  FBL_DataFile* mDescription = nullptr;
  FBL_DataFile* mMain = nullptr;
  FBL_DataFile* mBlob = nullptr;
  FBL_DataFile* mIndex = nullptr;
  FBL_DataFile* mTemporary = nullptr;
  bool mBlobReady = false;
  bool mReadOnly = false;
  bool mConvertingFormat = false;
  FBL_DTFormat mDateFormat;
  FBL_FileStream* mDescriptionStream = nullptr;
  FBL_TSharablePtr<FBL_Encryption> mDataEncryptor;
  FBL_TSharablePtr<FBL_Encryption> mDataDecryptor;
  FBL_TSharablePtr<FBL_Encryption> mStructureEncryptor;
  FBL_TSharablePtr<FBL_Encryption> mStructureDecryptor;
  bool mIndexesAllowed = true;
  bool mConversion = false;
  // The files the create under way has made, deleted again when it fails.
  std::vector<FBL_FileSpec> mCreatedFiles;
};

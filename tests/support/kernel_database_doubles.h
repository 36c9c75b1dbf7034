// A stand-in for the object layer's database over the kernel database, for the tests of
// the kernel database itself: the schema is the in-memory property store, saved as one
// stream in the description file by WriteSysItem and loaded by ReadSysItem; the
// converters of older formats only record their calls and answer as told. Every schema
// operation is logged in order; a test can make one of them fail. The data key's
// example string is kept with the schema and compared when it is read (326 for a wrong
// key), as the object layer does. Close the database before the object goes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/fbl_database.h"
#include "tests/support/schema_doubles.h"

// The property store with the structure ciphers of a schema table.
class KernelTestStore : public MemoryPropertyStore {
 public:
  FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const override { return mStructureEncryptor; }
  FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const override { return mStructureDecryptor; }
  void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor, FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                        FBL_TSharablePtr<FBL_Encryption> newDecryptor) override;

  FBL_TSharablePtr<FBL_Encryption> mStructureEncryptor;
  FBL_TSharablePtr<FBL_Encryption> mStructureDecryptor;
  u32 mReEncryptions = 0;
  // Re-enciphering fails with this code (0: it succeeds), changing nothing.
  i32 mReEncryptionFailure = 0;
};

class KernelTestDataBase : public FBL_DataBase {
 public:
  ~KernelTestDataBase() override;

  void MakeSystemTables(bool create) override;
  void ReadSysItem() override;
  void WriteSysItem() override;
  void DestroyApplicationDomain() override;
  void GetFrom(FBL_FileStream& stream) override;

  bool ConvertDataBase10_12(bool readOnly) override { return Convert("10_12", readOnly); }
  bool ConvertDataBase12_121(bool readOnly) override { return Convert("12_121", readOnly); }
  bool ConvertDataBase121_124(bool readOnly) override { return Convert("121_124", readOnly); }
  bool ConvertDataBase124_18(bool readOnly) override { return Convert("124_18", readOnly); }
  bool ConvertDataBase18_186(bool readOnly) override { return Convert("18_186", readOnly); }
  bool ConvertDataBase186_189(bool readOnly) override { return Convert("186_189", readOnly); }
  bool ConvertDataBase189_19(bool readOnly, bool readSchema) override {
    return Convert(readSchema ? "189_19+schema" : "189_19", readOnly);
  }

  // The operation (a log entry such as "ReadSysItem") fails with code from now on.
  void FailAt(const std::string& operation, i32 code) { mFailures[operation] = code; }
  // Every operation succeeds again.
  void FailNowhere() { mFailures.clear(); }
  // The calls made, in order; converters appear as "convert 12_121".
  std::vector<std::string> mLog;
  // What each converter answers (true when absent).
  std::map<std::string, bool> mConverterResults;
  KernelTestStore mStore;
  // What GetFrom read from the old description stream.
  std::string mReadFromStream;

 private:
  bool Convert(const std::string& step, bool readOnly);
  void Log(const std::string& operation);

  std::map<std::string, i32> mFailures;
};

// The name code of the stream that holds the test schema in the description file.
u64 KernelTestSchemaStreamCode();

// Writes a container of an old format (20-byte file records, only the files table)
// with the given version word, byte order, password hash and mode.
void WriteOldFormatContainer(const std::string& path, u32 versionWord, u8 byteOrder, const u32 hash[2],
                             FBL_DbMode mode = 1);

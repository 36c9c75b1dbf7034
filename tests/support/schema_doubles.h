// Small stand-ins for what a kernel field needs around it, for the kernel's tests:
// an in-memory schema item table (which can also be saved to and loaded from a stream
// in the description file), a base object with a field list, a kernel database whose
// every data-file role is one container, a table over one embedded table file, an
// index object that refuses duplicate values for a unique field, and a Long field that
// makes such index objects. The doubles count the calls that tests check and can be told to
// fail. Objects must be destroyed in the reverse order of their making: fields, table,
// database, container.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_array.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_object_services.h"
#include "storage/fbl_secondary_index.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_embedded_file.h"
#include "tests/support/one_file_database.h"

class FBL_DataFile;
class FBL_FileStream;

class MemoryPropertyStore : public FBL_SysItemServices {
 public:
  struct Element {
    u32 parent = 0;
    i32 kind = 0;
    std::map<i32, std::string> values;
    std::map<i32, std::string> texts;
  };

  u32 CreateElement(u32 parentRecID, i32 kind) override;
  bool DeleteElement(u32 recID) override;
  void SetProperty(u32 recID, i32 propertyId, i32 value) override;
  void SetProperty(u32 recID, i32 propertyId, const char* text) override;
  void SetPropertyText(u32 recID, i32 propertyId, const char* text) override;
  // Property record ids are (element << 16) | (property id & 0xFFFF).
  u32 FindProperty(u32 recID, i32 propertyId) override;
  FBL_String GetProperty(u32 propertyRecID) override;
  FBL_String* GetPropertyValue(u32 recID, i32 propertyId) override;
  FBL_String* GetPropertyTextValue(u32 recID, i32 propertyId) override;
  void Flush() override {
    ++mFlushes;
    if (mOnFlush) mOnFlush();
  }
  FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const override { return nullptr; }
  FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const override { return nullptr; }
  void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption>, FBL_TSharablePtr<FBL_Encryption>,
                        FBL_TSharablePtr<FBL_Encryption>) override {}

  // The whole store as one stream record, and back (replacing what is held).
  void Save(FBL_FileStream& stream) const;
  void Load(FBL_FileStream& stream);

  // The value text of a property, "" when absent; whether it is there.
  std::string Value(u32 recID, i32 propertyId) const;
  bool Has(u32 recID, i32 propertyId) const;
  // After `after` more successful SetProperty calls, the next one fails with code.
  void FailSetProperty(i32 code, u32 after = 0) {
    mFailCode = code;
    mFailAfter = after;
  }

  std::map<u32, Element> mElements;
  u32 mNextRecID = 1;
  u32 mFlushes = 0;
  // Called after each flush (a test records what the schema held when).
  std::function<void()> mOnFlush;
  u32 mSetCalls = 0;

 private:
  Element& At(u32 recID);
  void CountSet();
  i32 mFailCode = 0;
  u32 mFailAfter = 0;
};

class TestBaseObject : public FBL_BaseObjectServices {
 public:
  TestBaseObject(const char* name, i32 id, u32 schemaRecID) : mName(name), mID(id), mSchemaRecID(schemaRecID) {}

  const char* GetName() const override { return mName.c_str(); }
  i32 GetID() const override { return mID; }
  u32 GetSchemaRecID() const override { return mSchemaRecID; }
  FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const override { return mEncryptor; }
  FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const override { return mDecryptor; }
  bool IsEncrypted() const override { return mEncryptor != nullptr; }
  u16 GetFieldCount(FBL_FieldKind) const override { return static_cast<u16>(mFields.GetCount()); }
  FBL_BaseField* GetField(u16 position) const override { return mFields.GetItem(position); }
  // mRecID first, then the list, names compared ignoring case.
  FBL_BaseField* GetField(const char* name) const override;
  void Flush() override { ++mFlushes; }
  void OnSetMethod(FBL_BaseField* field) override { mMethodChanges.push_back(field); }
  void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption>, FBL_TSharablePtr<FBL_Encryption>,
                        FBL_TSharablePtr<FBL_Encryption>) override {}

  // Adds a field to the list and gives it this owner.
  void Adopt(FBL_BaseField* field);

  std::string mName;
  i32 mID;
  u32 mSchemaRecID;
  FBL_TSharablePtr<FBL_Encryption> mEncryptor;
  FBL_TSharablePtr<FBL_Encryption> mDecryptor;
  FBL_Array<FBL_BaseField*> mFields;
  // The record-id field, outside the list (not owned; none unless a test sets one).
  FBL_BaseField* mRecID = nullptr;
  u32 mFlushes = 0;
  std::vector<FBL_BaseField*> mMethodChanges;
};

// A database on one container at a path and its base object ("t", id 7), for
// benchmarks that close and open it again between phases. Create makes the container
// new and opens; Open opens the container as it is, the database and the base object;
// Close drops those and closes the container. The caller's tables and fields go before
// Close.
class ReopenableDataBase {
 public:
  explicit ReopenableDataBase(const std::string& path) { FBL_PathToFileSpec(path.c_str(), &mSpec); }
  ~ReopenableDataBase() {
    if (mFile) Close();
  }
  void Create(u8 byteOrder) {
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, byteOrder);
    Open();
  }
  void Open() {
    if (!mFile) mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    mFile->Open();
    mDb = std::make_unique<TestDataBase>(mFile.get());
    mObject = std::make_unique<TestBaseObject>("t", 7, 0);
  }
  void Close() {
    mObject.reset();
    mDb.reset();
    mFile->Close();
    mFile.reset();
  }
  TestDataBase* DataBase() const { return mDb.get(); }
  TestBaseObject* Object() const { return mObject.get(); }

 private:
  FBL_FileSpec mSpec;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<TestBaseObject> mObject;
};

// The kernel table over the table file (id, kind, 0), for tests that own their fields:
// it deletes no field and, going, closes none (the fields may be gone already).
class TestTable : public FBL_Table {
 public:
  explicit TestTable(FBL_DataBase* db, u32 id = 7, i16 kind = 3);
  ~TestTable() override { mFields.RemoveAll(); }

  // Creates and opens the table file and every field's files.
  void CreateAll() {
    Create();
    Open();
  }
  void OpenAll() { Open(); }
  void CloseAll() { Close(); }
  // Counts records 1..n as live (header and bits) without writing any field.
  void MarkRecords(u32 n);
};

// An index file of kind 5 that holds nothing but proves it was built; a unique index
// refuses a build over equal values with 344 and then leaves no file.
class TestIndex : public FBL_SecondaryIndex {
 public:
  TestIndex(FBL_DataFile* file, u64 nameCode, bool unique) : mFile(file, nameCode), mUnique(unique) { ++sLive; }
  ~TestIndex() override { --sLive; }

  void SetField(FBL_IndexField* field) override { mField = dynamic_cast<FBL_BaseField*>(field); }
  bool IsUnique() const override { return mUnique; }
  u64 GetNameCode() const override { return mFile.GetNameCode(); }
  bool ExistsOnDisk() override { return mFile.ExistsOnDisk(); }
  void Create() override { mFile.Create(); }
  void Open() override;
  void Close() override;
  void Flush() override { mFile.Flush(); }
  void ThrowOut() override { mFile.ThrowOut(); }
  bool ChangeName(u64 newCode) override { return mFile.ChangeName(newCode); }
  void BuildIndex() override;
  void ReBuild() override;
  void SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) override {
    mFile.SetEncryptor(cipher, direction);
  }
  // Keys are only counted; searches find nothing.
  void AddPair(u32) override { ++mKeys; }
  void DeletePair(u32) override { --mKeys; }
  void AddNull() override { ++mKeys; }
  void DeleteNull() override { --mKeys; }
  bool FindValue(u32* count) override;
  FBL_ArraySet* LoadRangeAsArraySet(bool, const void*, const void*, bool) override;
  FBL_BitSet* LoadRangeAsBitSet(bool, const void*, const void*, bool, u32 bits) override;

  FBL_EmbededFile mFile;
  bool mUnique;
  FBL_BaseField* mField = nullptr;
  u32 mBuilds = 0;
  i32 mKeys = 0;
  static u32 sLive;  // index objects alive, to catch leaks and double deletes
};

// A Long field whose Indexed state makes a TestIndex in the database's temporary data
// file, so that the kernel's index steps run against a real file.
class TestLongField : public BF_LONG {
 public:
  TestLongField() = default;
  TestLongField(const char* name, u16 flags) : BF_LONG(name, flags) {}

  FBL_SecondaryIndex* NewSXObject(bool unique) override;
};

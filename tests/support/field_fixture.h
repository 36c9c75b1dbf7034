// A kernel field's surroundings for one test, over a container in the byte order the
// test runs with: a schema item table in memory, a database whose every role is that
// container, a table (id 7, kind 3) and a base object ("Things", id 7). Fields that
// the test adopts are owned by the fixture, given to the base object and connected.
// Also a hand-built expression item of fixed value for calculated fields, and numeric
// fields (the calendar types among them), String, VarChar, VarBinary, BLOB, Text and
// Picture fields made by type code and a field factory that makes them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "kernel/bf_blob.h"
#include "kernel/bf_text.h"
#include "kernel/bf_bool.h"
#include "kernel/bf_date_time.h"
#include "kernel/bf_fixed_binary.h"
#include "kernel/bf_numeric.h"
#include "kernel/bf_picture.h"
#include "kernel/bf_string.h"
#include "kernel/bf_table_ptr.h"
#include "kernel/bf_varchar.h"
#include "kernel/obl_item.h"
#include "tests/support/container_fixture.h"
#include "tests/support/schema_doubles.h"

// Gives one number for every record, or NULL.
class FixedItem : public OBL_Item {
 public:
  FixedItem(double value, bool isNull = false) : mValue(value), mNull(isNull) {}
  i32 long_val(u32) override {
    mIsNull = mNull;
    return static_cast<i32>(static_cast<i64>(mValue));
  }
  i64 llong_val(u32) override {
    mIsNull = mNull;
    return static_cast<i64>(mValue);
  }
  double double_val(u32) override {
    mIsNull = mNull;
    return mValue;
  }
  double mValue;
  bool mNull;
};

// A new table pointer (no pointed table), Boolean, numeric, Date, Time, DateTime, String,
// VarChar, VarBinary, FixedBinary, BLOB, Text or Picture field of a type code, not
// connected (a text or binary field of maximum length 0 takes its length from its schema
// items); null for other codes.
inline FBL_BaseField* NewNumericField(u8 type, const char* name, u16 flags) {
  switch (type) {
    case kTypeRecPtr: return new BF_TablePTR(name, nullptr, flags);
    case kTypeBoolean: return new BF_BOOL(name, flags);
    case kTypeByte: return new BF_BYTE(name, flags);
    case kTypeShort: return new BF_SHORT(name, flags);
    case kTypeUShort: return new BF_USHORT(name, flags);
    case kTypeMedium: return new BF_Medium(name, flags);
    case kTypeUMedium: return new BF_UMedium(name, flags);
    case kTypeLong: return new BF_LONG(name, flags);
    case kTypeULong: return new BF_ULONG(name, flags);
    case kTypeLLong: return new BF_LLong(name, flags);
    case kTypeULLong: return new BF_ULLong(name, flags);
    case kTypeFloat: return new BF_FLOAT(name, flags);
    case kTypeDouble: return new BF_DOUBLE(name, flags);
    case kTypeDate: return new BF_DATE(name, flags);
    case kTypeTime: return new BF_TIME(name, flags);
    case kTypeDateTime: return new BF_DateTime(name, flags);
    case kTypeString: return new BF_STRING(name, 0, flags);
    case kTypeBLOB: return new BF_BLOB(name, flags);
    case kTypeVarChar: return new BF_VarChar(name, 0, flags);
    case kTypeVarBinary: return new BF_VarBinary(name, 0, flags);
    case kTypeText: return new BF_TEXT(name, flags);
    case kTypePicture: return new BF_Picture(name, flags);
    case kTypeFixedBinary: return new BF_FixedBinary(name, 0, flags);
    default: return nullptr;
  }
}

// The object layer's field factory for those types, registered while it lives.
class NumericFieldFactory : public FBL_FieldFactory {
 public:
  NumericFieldFactory() { FBL_SetFieldFactory(this); }
  ~NumericFieldFactory() override { FBL_SetFieldFactory(nullptr); }
  NumericFieldFactory(const NumericFieldFactory&) = delete;
  NumericFieldFactory& operator=(const NumericFieldFactory&) = delete;
  FBL_BaseField* NewField(char* name, unsigned char type) override { return NewNumericField(type, name, 0); }
};

class FieldFixture : public ContainerWorldTest {
 protected:
  // Database, table and base object over the current container (no fields).
  void OpenWorld() override {
    mDb = std::make_unique<TestDataBase>(mFile.get(), &mStore);
    mTable = std::make_unique<TestTable>(mDb.get());
    mObject = std::make_unique<TestBaseObject>("Things", 7, mStore.CreateElement(0, -2));
  }
  void CloseWorld() override {
    mFields.clear();
    mTable.reset();
    mDb.reset();
    mObject.reset();
    EXPECT_EQ(TestIndex::sLive, 0u);
  }
  // Closes the table and everything, and opens the container again (no fields).
  void ReopenWorld() {
    mTable->CloseAll();
    CloseWorld();
    Reopen();
    OpenWorld();
  }

  // Writes records 1..values.size() of a field whose Put takes its Value (NULL where a
  // value is missing) and marks them live when the table had fewer.
  template <class F>
  void Fill(F* f, const std::vector<std::optional<typename F::Value>>& values) {
    for (u32 r = 1; r <= values.size(); ++r) {
      if (values[r - 1])
        f->Put(*values[r - 1]);
      else
        f->SetBlank();
      f->WriteRecord(r);
    }
    if (values.size() > mTable->GetRecordCount()) mTable->MarkRecords(static_cast<u32>(values.size()));
  }

  // Takes the field, gives it to the base object and, when asked, connects it.
  template <class F>
  F* Adopt(F* field, bool connect = true) {
    mFields.emplace_back(field);
    mObject->Adopt(field);
    if (connect) field->ConnectToTable(mTable.get(), true, false);
    return field;
  }

  MemoryPropertyStore mStore;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<TestTable> mTable;
  std::unique_ptr<TestBaseObject> mObject;
  std::vector<std::unique_ptr<FBL_BaseField>> mFields;
};

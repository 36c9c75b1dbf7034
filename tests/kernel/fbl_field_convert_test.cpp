// A field's column rewritten whole, over a kernel database on disk in each byte order:
// the field's own key given, changed and taken away (read back after each step and
// after reopening), a column converted to another numeric type, a conversion that a
// disk fault stops, and the diagnosis texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/kernel_database_fixture.h"

namespace {

using Key = FBL_TSharablePtr<FBL_EncryptionKey>;
using Column = std::vector<std::optional<double>>;

Key MakeKey(const char* text) { return Key(new FBL_EncryptionKey(text, static_cast<u32>(std::strlen(text)))); }

// The value of a field of any numeric type, as a double; nullopt for NULL.
std::optional<double> ValueOf(FBL_BaseField& f) {
  if (f.IsNull()) return std::nullopt;
  std::unique_ptr<FBL_String> text(f.GetString(64));
  return std::stod(text->c_str());
}

// A database ("Base.qdb", every role in one file) with a table (id 7) whose fields the
// test adds; the world can be closed and opened again, fields made anew from the schema
// elements they wrote.
class FieldConvertTest : public KernelDataBaseFixture {
 protected:
  void SetUp() override {
    KernelDataBaseFixture::SetUp();
    Create(mDb, 1);
    mObjectRec = mDb.mStore.CreateElement(mDb.GetDataBaseRecID(), -2);
    OpenTable();
  }
  void TearDown() override {
    CloseTable();
    if (mDb.IsOpen()) mDb.CloseDataBase();
    ExpectSoundFiles();
  }

  void OpenTable() {
    mTable = std::make_unique<TestTable>(&mDb);
    mObject = std::make_unique<TestBaseObject>("Things", 7, mObjectRec);
  }
  void CloseTable() {
    if (mTable) mTable->CloseAll();
    mFields.clear();
    mTable.reset();
    mObject.reset();
  }
  // Everything closed, the database too, and opened again with the same fields, each
  // given its schema element back.
  void Reopen() {
    std::vector<std::pair<u8, u32>> kept;
    for (auto& f : mFields) kept.emplace_back(f->GetType(), f->GetDescriptor()->mSysRecID);
    const u16 flags = mFields.empty() ? 0 : mFields[0]->GetFlags();
    CloseTable();
    mDb.WriteSysItem();
    mDb.CloseDataBase();
    mDb.OpenDataBase(&mSpec, nullptr);
    OpenTable();
    for (auto& [type, rec] : kept) {
      FBL_BaseField* f = Add(type, flags, false);
      f->GetDescriptor()->mSysRecID = rec;
      f->ConnectToTable(mTable.get(), true, false);
    }
    mTable->OpenAll();
  }

  FBL_BaseField* Add(u8 type, u16 flags = kFBL_Nullable, bool connect = true) {
    const std::string name = "F" + std::to_string(mFields.size() + 1);
    FBL_BaseField* f = NewNumericField(type, name.c_str(), flags);
    mFields.emplace_back(f);
    mObject->Adopt(f);
    if (connect) f->ConnectToTable(mTable.get(), true, false);
    return f;
  }
  // Creates the table with records 1..column.size() of field f.
  void Fill(FBL_BaseField* f, const Column& column) {
    mTable->CreateAll();
    f->WriteSysItem();
    Write(f, column);
    mTable->MarkRecords(static_cast<u32>(column.size()));
  }
  static void Write(FBL_BaseField* f, const Column& column) {
    for (u32 r = 1; r <= column.size(); ++r) {
      if (column[r - 1])
        f->SetString(std::to_string(static_cast<long long>(*column[r - 1])).c_str());
      else
        f->SetBlank();
      f->WriteRecord(r);
    }
    f->Flush();
  }
  static Column Read(FBL_BaseField* f, u32 n) {
    Column out;
    for (u32 r = 1; r <= n; ++r) {
      f->ReadRecord(r, nullptr);
      out.push_back(ValueOf(*f));
    }
    return out;
  }
  // The slots of a converted column, read straight from its file in the container's
  // order.
  std::vector<double> Slots(FBL_BaseField& f, u32 n) {
    std::vector<double> out;
    FBL_EmbededFile* values = f.GetValueFile();
    const bool swapped = values->GetDataFile()->IsSwapped();
    const u32 width = f.GetBytes();
    for (u32 r = 1; r <= n; ++r) {
      char slot[8] = {};
      values->SetPosition(static_cast<u64>(r - 1) * width);
      values->Read(slot, width);
      if (swapped) f.ConvertToNative(slot, width);
      f.SetValue(slot);
      out.push_back(*ValueOf(f));
    }
    return out;
  }
  // Throws out a converted column, whose file stays open with its field.
  static void DropColumn(FBL_BaseField& f) {
    FBL_EmbededFile* values = f.GetValueFile();
    while (values->IsOpen()) values->Close();
    values->ThrowOut();
  }
  bool TemporaryColumnExists(u16 handle) {
    FBL_EmbededFile probe(mDb.GetMain_DataFile(), FBL_MakeNameCode(7, -1, handle));
    return probe.ExistsOnDisk();
  }

  KernelTestDataBase mDb;
  u32 mObjectRec = 0;
  std::unique_ptr<TestTable> mTable;
  std::unique_ptr<TestBaseObject> mObject;
  std::vector<std::unique_ptr<FBL_BaseField>> mFields;
};

const Column kValues = {10, std::nullopt, -7, 12345, 5};

// ---- encryption -----------------------------------------------------------------

// Plain -> key A -> key B -> plain: every step reads back, also after reopening (where
// only the right key opens the column); wrong keys change nothing.
TEST_P(FieldConvertTest, KeysChangeAndTheColumnReadsBackAfterEachStep) {
  FBL_BaseField* f = Add(kTypeLong);
  Fill(f, kValues);
  const u32 rec = f->GetDescriptor()->mSysRecID;
  ASSERT_NE(rec, 0u);
  const Key a = MakeKey("alpha key"), b = MakeKey("bravo key");

  // Not encrypted: SetEncryption refuses any key.
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(a); }), ERR_WRONG_ENCRYPTION_KEY);

  f->ChangeEncryption(Key(), a);
  EXPECT_TRUE(f->IsEncrypted());
  EXPECT_EQ(mDb.mStore.Value(rec, kOBL_PropEncrypted), "1");
  EXPECT_EQ(Read(f, 5), kValues);
  // Whole 1 KB units, which the diagnosis accepts.
  EXPECT_EQ(f->GetValueFile()->GetLength(), 1024u);
  FBL_String report;
  EXPECT_TRUE(f->Diagnose(report, true)) << report.c_str();

  Reopen();
  f = mFields[0].get();
  EXPECT_TRUE(f->IsEncrypted());
  EXPECT_NE(Read(f, 5), kValues);  // no key yet: noise
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(b); }), ERR_WRONG_ENCRYPTION_KEY);
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(Key()); }), ERR_WRONG_ENCRYPTION_KEY);
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(MakeKey("")); }), ERR_WRONG_ENCRYPTION_KEY);
  f->SetEncryption(a);
  EXPECT_EQ(Read(f, 5), kValues);

  // A wrong old key: 326, nothing changed.
  EXPECT_EQ(ErrorOf([&] { f->ChangeEncryption(b, Key()); }), ERR_WRONG_ENCRYPTION_KEY);
  EXPECT_EQ(Read(f, 5), kValues);

  f->ChangeEncryption(a, b);
  EXPECT_EQ(Read(f, 5), kValues);
  Reopen();
  f = mFields[0].get();
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(a); }), ERR_WRONG_ENCRYPTION_KEY);
  f->SetEncryption(b);
  EXPECT_EQ(Read(f, 5), kValues);

  // Plain again: the column's own length, "Encrypted" 0, and no key needed.
  f->ChangeEncryption(b, MakeKey(""));
  EXPECT_FALSE(f->IsEncrypted());
  EXPECT_EQ(mDb.mStore.Value(rec, kOBL_PropEncrypted), "0");
  EXPECT_EQ(f->GetValueFile()->GetLength(), 5u * 4);
  EXPECT_EQ(Read(f, 5), kValues);
  Reopen();
  f = mFields[0].get();
  EXPECT_EQ(Read(f, 5), kValues);
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(b); }), ERR_WRONG_ENCRYPTION_KEY);
  // Values written while enciphered and after stay apart.
  Write(f, {1, 2, 3, 4, 5});
  EXPECT_EQ(Read(f, 5), (Column{1, 2, 3, 4, 5}));

  // A closed database: 327.
  mTable->CloseAll();
  mDb.CloseDataBase();
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(b); }), ERR_DATABASE_NOT_OPENED);
}

// Without the example text a key can only be the one the field reads with already:
// after reopening (no cipher yet) even the right key is refused, as it cannot be
// checked; before, the key the files hold passes.
TEST_P(FieldConvertTest, AKeyThatCannotBeCheckedIsRefused) {
  FBL_BaseField* f = Add(kTypeLong);
  Fill(f, kValues);
  const u32 rec = f->GetDescriptor()->mSysRecID;
  const Key a = MakeKey("alpha key");
  f->ChangeEncryption(Key(), a);
  auto& element = mDb.mStore.mElements.at(rec);
  element.values.erase(kOBL_PropEncryptedExample);
  element.texts.erase(kOBL_PropEncryptedExample);
  ASSERT_FALSE(mDb.mStore.Has(rec, kOBL_PropEncryptedExample));
  f->SetEncryption(a);
  EXPECT_EQ(Read(f, 5), kValues);
  Reopen();
  f = mFields[0].get();
  EXPECT_EQ(ErrorOf([&] { f->SetEncryption(a); }), ERR_WRONG_ENCRYPTION_KEY);
}

// The index is built from the records: a change of key throws it out and gives it the
// new pair, so that its next open builds it again under that pair.
TEST_P(FieldConvertTest, AChangeOfKeyRebuildsTheIndexUnderTheNewPair) {
  auto* f = new TestLongField("Indexed", kFBL_Indexed);
  mFields.emplace_back(f);
  mObject->Adopt(f);
  f->ConnectToTable(mTable.get(), true, false);
  Fill(f, {1, 2, 3});
  auto* index = dynamic_cast<TestIndex*>(f->GetIndex());
  ASSERT_NE(index, nullptr);
  index->SetField(f);
  index->Open();
  index->Close();
  ASSERT_TRUE(index->ExistsOnDisk());
  const u32 builds = index->mBuilds;
  f->ChangeEncryption(Key(), MakeKey("alpha key"));
  EXPECT_FALSE(index->ExistsOnDisk());
  ASSERT_TRUE(index->mFile.GetDecryptor());
  EXPECT_TRUE(index->mFile.GetDecryptor()->IsEqual(f->GetDecryptor()));
  index->Open();
  index->Close();
  EXPECT_EQ(index->mBuilds, builds + 1);
  EXPECT_EQ(Read(f, 3), (Column{1, 2, 3}));
}

// ---- conversion -----------------------------------------------------------------

struct ConvertCase {
  u8 from;
  u8 to;
};

// Every slot up to the highest record id is converted, NULL and deleted records too;
// the source's column goes, the new one is named as the column, no temporary file is
// left.
TEST_P(FieldConvertTest, ColumnsConvertBetweenLongDoubleAndShort) {
  const ConvertCase cases[] = {{kTypeLong, kTypeDouble}, {kTypeDouble, kTypeShort}, {kTypeShort, kTypeLong},
                               {kTypeDouble, kTypeLong}, {kTypeLong, kTypeShort}};
  const Column values = {10, std::nullopt, -7, 300, 5, -32000};
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    CloseTable();
    OpenTable();
    FBL_BaseField* source = Add(c.from);
    Fill(source, values);
    ASSERT_TRUE(mTable->GoToRecord(4));
    mTable->DeleteRecord(false);
    const u16 handle = source->GetHandle();
    std::unique_ptr<FBL_BaseField> target(NewNumericField(c.to, "New", kFBL_Nullable));
    target->ConvertFile(source, true);
    EXPECT_EQ(source->GetValueFile(), nullptr);
    ASSERT_NE(target->GetValueFile(), nullptr);
    EXPECT_EQ(target->GetValueFile()->GetNameCode(), FBL_MakeNameCode(7, 3, handle));
    EXPECT_EQ(target->GetValueFile()->GetLength(), 6u * target->GetBytes());
    EXPECT_EQ(Slots(*target, 6), (std::vector<double>{10, 0, -7, 300, 5, -32000}));
    EXPECT_FALSE(TemporaryColumnExists(handle));
    DropColumn(*target);
  }
}

// A column converted to an object pointer gets only its length.
TEST_P(FieldConvertTest, AnObjectPointerColumnGetsOnlyItsLength) {
  FBL_BaseField* source = Add(kTypeLong);
  Fill(source, kValues);
  std::unique_ptr<FBL_BaseField> target(NewNumericField(kTypeULong, "Ptr", 0));
  // An object pointer is a four-byte column of its own type code.
  target->GetDescriptor()->mType = kTypeObjectPtr;
  target->ConvertFile(source, true);
  EXPECT_EQ(target->GetValueFile()->GetLength(), 5u * 4);
  EXPECT_EQ(Slots(*target, 5), (std::vector<double>{0, 0, 0, 0, 0}));
}

// A disk fault at any point of the conversion (each read, write, size change and sync
// failing once in turn) leaves the source whole and no temporary file; the conversion
// done again succeeds. A leftover temporary file is thrown out first, so the retry
// never appends to it.
TEST_P(FieldConvertTest, AFaultMidwayLeavesTheSourceAndARetrySucceeds) {
  Column values;
  std::vector<double> expected;
  for (int i = 0; i < 3000; ++i) {
    values.push_back(i % 7 ? std::optional<double>(i * 3 - 4000) : std::nullopt);
    expected.push_back(values.back() ? *values.back() : 0);
  }
  u32 failures = 0, replacedLeft = 0;
  for (FBL_DiskOperation op : {FBL_DiskOperation::kWrite, FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush,
                               FBL_DiskOperation::kRead}) {
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + ", skip " + std::to_string(skip));
      ASSERT_LT(skip, 400);
      CloseTable();
      OpenTable();
      FBL_BaseField* source = Add(kTypeLong);
      Fill(source, values);
      const u16 handle = source->GetHandle();
      {
        // What an earlier attempt left under the temporary name.
        FBL_EmbededFile leftover(mDb.GetMain_DataFile(), FBL_MakeNameCode(7, -1, handle));
        leftover.Create();
        leftover.Open();
        leftover.SetPosition(0);
        leftover.Write("stale bytes", 11);
        leftover.Close();
        // And a replaced column that was not thrown out.
        FBL_EmbededFile replaced(mDb.GetMain_DataFile(), FBL_MakeNameCode(7, -2, handle));
        replaced.Create();
      }
      mDb.FlushAll();
      std::unique_ptr<FBL_BaseField> target(NewNumericField(kTypeDouble, "New", kFBL_Nullable));
      auto convert = [&] { target->ConvertFile(source, false); };
      int failed = 0;
      {
        DiskFault fault(op, EIO, skip, true);
        if (ErrorOf(convert) != 0) {
          ++failures;
          EXPECT_FALSE(TemporaryColumnExists(handle));
          if (!target->GetValueFile()) {
            // Failed before the switch: the source is whole, and converts again.
            ASSERT_NE(source->GetValueFile(), nullptr);
            Column back;
            ASSERT_EQ(ErrorOf([&] { back = Read(source, 3000); }), 0);
            EXPECT_EQ(back, values);
            ASSERT_EQ(ErrorOf(convert), 0) << "the conversion done again";
          } else {
            // Failed while throwing out the replaced column: the conversion is done.
            ++replacedLeft;
          }
        }
        auto flush = [&] { mDb.FlushAll(); };
        if (ErrorOf(flush) != 0) {
          ASSERT_EQ(ErrorOf(flush), 0) << "the flush done again";
        }
        failed = fault.Failed();
      }
      ASSERT_NE(target->GetValueFile(), nullptr);
      EXPECT_EQ(source->GetValueFile(), nullptr);
      EXPECT_EQ(target->GetValueFile()->GetLength(), 3000u * 8);
      EXPECT_EQ(Slots(*target, 3000), expected);
      EXPECT_FALSE(TemporaryColumnExists(handle));
      DropColumn(*target);
      if (!failed) break;
    }
  }
  EXPECT_GT(failures, replacedLeft);
}

// ---- diagnosis -------------------------------------------------------------------

TEST_P(FieldConvertTest, DiagnosisTexts) {
  FBL_BaseField* f = Add(kTypeLong, 0);
  mTable->CreateAll();
  const std::string head = "-----> Field: \"F1' of type " + std::string(FBL_GetTypeName(kTypeLong).c_str()) + "\n";
  auto diagnose = [&](bool verbose, bool expectOk) {
    FBL_String report;
    EXPECT_EQ(f->Diagnose(report, verbose), expectOk);
    return std::string(report.c_str());
  };
  EXPECT_EQ(diagnose(true, true), head + "All right.\n\n");
  // An empty table with bytes in the column.
  f->GetValueFile()->SetLength(8);
  EXPECT_EQ(diagnose(true, false), head + "Problems found!\n\nTable is empty but size of field file is 8\n\n\n");
  EXPECT_EQ(diagnose(false, false), "");
  // Ten records, nine slots.
  mTable->MarkRecords(10);
  f->GetValueFile()->SetLength(36);
  EXPECT_EQ(diagnose(true, false),
            head + "Problems found!\n\n(!) Table has 10 physical records but field has 9\n\n\n");
  f->GetValueFile()->SetLength(40);
  EXPECT_EQ(diagnose(true, true), head + "All right.\n\n");
  // A plain file of a whole 1 KB unit is not the column.
  f->GetValueFile()->SetLength(1024);
  EXPECT_FALSE(f->Diagnose(*std::make_unique<FBL_String>(), false));
  // Defragmenting a field without index does nothing.
  f->DefragmentLogical();
  EXPECT_EQ(f->GetIndex(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldConvertTest, ::testing::Values(0, 1));

}  // namespace

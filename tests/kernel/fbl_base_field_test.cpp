// The kernel field over a real container in each byte order: its files' life cycle,
// clones, flags with their stored properties and index objects, the NULL bitmap, sizing
// and renaming.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/fbl_errors.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_method_parser.h"
#include "kernel/obl_item.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_byte_order.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/test_cipher.h"

namespace {

class FieldTest : public FieldFixture {
 protected:
  TestLongField* AddField(const char* name, u16 flags, bool connect = true) {
    return Adopt(new TestLongField(name, flags), connect);
  }
  // Closes everything and opens the container again with one new field in the table.
  TestLongField* ReopenWithField(const char* name, u16 flags) {
    ReopenWorld();
    TestLongField* f = AddField(name, flags);
    mTable->OpenAll();
    return f;
  }

  // Writes records 1..values.size(); a value of kNull makes a NULL record.
  static constexpr i32 kNull = INT32_MIN;
  void Fill(TestLongField* f, const std::vector<i32>& values) {
    for (u32 r = 1; r <= values.size(); ++r) {
      if (values[r - 1] == kNull)
        f->SetBlank();
      else
        f->Put(values[r - 1]);
      f->WriteRecord(r);
    }
    mTable->MarkRecords(static_cast<u32>(values.size()));
  }
  std::vector<i32> ReadBack(TestLongField* f, u32 n) {
    std::vector<i32> out;
    for (u32 r = 1; r <= n; ++r) {
      f->ReadRecord(r, nullptr);
      out.push_back(f->IsNull() ? kNull : f->Get());
    }
    return out;
  }
};

TEST_P(FieldTest, FilesAndNullBitmapSurviveReopening) {
  TestLongField* f = AddField("Count", kFBL_Nullable);
  ASSERT_NE(f->GetValueFile(), nullptr);
  ASSERT_NE(f->GetNullFile(), nullptr);
  EXPECT_EQ(f->GetValueFile()->GetNameCode(), FBL_MakeNameCode(7, 3, 1));
  EXPECT_EQ(f->GetNullFile()->GetNameCode(), FBL_MakeNameCode(7, 10, 1));
  mTable->CreateAll();
  Fill(f, {1, kNull, -5, 0x01020304});
  f->Flush();
  f = ReopenWithField("Count", kFBL_Nullable);
  EXPECT_EQ(ReadBack(f, 4), (std::vector<i32>{1, kNull, -5, 0x01020304}));
  // Slots are stored in the container's byte order.
  char raw[4];
  f->GetValueFile()->SetPosition(12);
  f->GetValueFile()->Read(raw, 4);
  EXPECT_EQ(FBL_LoadU32(raw, Swapped()), 0x01020304u);
  // A record beyond the bitmap reads as not NULL; a caller's buffer leaves the flags.
  f->SetBlank();
  char buffer[4];
  EXPECT_EQ(f->ReadRecord(1, buffer), 4u);
  EXPECT_TRUE(f->IsNull());
  EXPECT_TRUE(f->IsChanged());
  mTable->CloseAll();
}

// A column whose files are missing on disk opens as not open; writing it is refused
// instead of being kept in the cache and lost.
TEST_P(FieldTest, WritingAFieldWhoseFilesAreNotOpenIsRefused) {
  TestLongField* kept = AddField("Kept", 0);
  mTable->CreateAll();
  Fill(kept, {5});
  ReopenWorld();
  AddField("Kept", 0);
  TestLongField* missing = AddField("Missing", kFBL_Nullable);
  mTable->OpenAll();
  ASSERT_FALSE(missing->GetValueFile()->IsOpen());
  missing->Put(3);
  try {
    missing->WriteRecord(1);
    FAIL() << "a write into a file that is not open was accepted";
  } catch (const xFBL_Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), ERR_FIELD);
  }
  EXPECT_THROW(missing->DeleteRecord(1), xFBL_Exception);
  EXPECT_THROW(missing->ReadRecord(1, nullptr), xFBL_Exception);
  mTable->CloseAll();
  // The same for a field used after its table was closed.
  EXPECT_THROW(static_cast<TestLongField*>(mTable->GetField(1))->WriteRecord(1), xFBL_Exception);
}

TEST_P(FieldTest, DeleteRecordLeavesTheSlotAndTheNullBit) {
  TestLongField* f = AddField("Count", kFBL_Nullable);
  mTable->CreateAll();
  Fill(f, {kNull, 9});
  f->DeleteRecord(1);
  f->DeleteRecord(0);
  EXPECT_EQ(ReadBack(f, 2), (std::vector<i32>{kNull, 9}));
  // Without bitmap nothing is NULL, whatever the flag says.
  TestLongField* plain = AddField("Plain", 0);
  plain->SetBlank();
  EXPECT_FALSE(plain->IsNull());
  mTable->CloseAll();
}

TEST_P(FieldTest, ClonesShareOneDescriptor) {
  TestLongField* f = AddField("Count", 0);
  mTable->CreateAll();
  Fill(f, {11, 22});
  {
    TestLongField clone;
    EXPECT_EQ(clone.GetDescriptor(), nullptr);
    clone.SetFlags(kFBL_Nullable, false);  // no descriptor: nothing
    TestTable cursorTable(mDb.get(), 8);
    clone.InitClonedField(f, &cursorTable);
    EXPECT_EQ(clone.GetDescriptor(), f->GetDescriptor());
    EXPECT_EQ(f->GetDescriptor()->mRefCount, 2);
    EXPECT_EQ(clone.GetOrigin(), f);
    EXPECT_EQ(clone.GetBaseObject(), mObject.get());
    EXPECT_EQ(clone.GetValueFile(), f->GetValueFile());
    clone.SetFlags(kFBL_ByWords, false);
    EXPECT_TRUE(f->GetFlags() & kFBL_ByWords);
    EXPECT_EQ(clone.ReadRecord(2, nullptr), 4u);
    EXPECT_EQ(clone.Get(), 22);
  }
  // The clone is gone: the source's files are still open and usable.
  EXPECT_EQ(f->GetDescriptor()->mRefCount, 1);
  EXPECT_TRUE(f->GetValueFile()->IsOpen());
  EXPECT_EQ(ReadBack(f, 2), (std::vector<i32>{11, 22}));
  mTable->CloseAll();
}

TEST_P(FieldTest, FlagsAndStoredProperties) {
  // Unconnected: Unique brings Indexed and its companion, and no index object.
  TestLongField* loose = AddField("Loose", 0, false);
  loose->SetFlags(kFBL_Unique, false);
  EXPECT_EQ(loose->GetFlags(), kFBL_Stored | 0x0007);
  EXPECT_EQ(loose->GetIndex(), nullptr);
  EXPECT_EQ(loose->GetValueFile(), nullptr);

  TestLongField* f = AddField("Count", 0);
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  const u32 rec = f->GetDescriptor()->mSysRecID;
  mTable->CreateAll();
  const u32 flushes = mStore.mFlushes;
  f->SetFlags(kFBL_Nullable | kFBL_Indexed, true);
  EXPECT_EQ(mStore.Value(rec, kOBL_PropNullable), "1");
  EXPECT_EQ(mStore.Value(rec, kOBL_PropIndexed), "1");
  EXPECT_EQ(mStore.mFlushes, flushes + 1);
  ASSERT_NE(f->GetIndex(), nullptr);
  EXPECT_FALSE(f->GetIndex()->IsUnique());
  EXPECT_TRUE(f->GetIndex()->ExistsOnDisk());
  ASSERT_NE(f->GetNullFile(), nullptr);
  EXPECT_TRUE(f->GetNullFile()->IsOpen());

  // Already set: nothing stored, nothing flushed.
  const u32 sets = mStore.mSetCalls;
  f->SetFlags(kFBL_Nullable, true);
  EXPECT_EQ(mStore.mSetCalls, sets);
  EXPECT_EQ(mStore.mFlushes, flushes + 1);

  // Unique rebuilds as a unique index; clearing it leaves a new non-unique one.
  f->SetFlags(kFBL_Unique, true);
  ASSERT_NE(f->GetIndex(), nullptr);
  EXPECT_TRUE(f->GetIndex()->IsUnique());
  f->ClearFlags(kFBL_Unique, true);
  EXPECT_EQ(f->GetFlags() & 0x0007, kFBL_Indexed | kFBL_UniqueCompanion);
  ASSERT_NE(f->GetIndex(), nullptr);
  EXPECT_FALSE(f->GetIndex()->IsUnique());
  EXPECT_TRUE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(mStore.Value(rec, kOBL_PropUnique), "0");

  // Clearing Nullable throws the bitmap out; clearing Indexed drops the index.
  const u64 nullCode = f->GetNullFile()->GetNameCode();
  f->ClearFlags(kFBL_Nullable | kFBL_Indexed, true);
  EXPECT_EQ(f->GetNullFile(), nullptr);
  EXPECT_EQ(f->GetIndex(), nullptr);
  FBL_EmbededFile probe(mFile.get(), nullCode);
  EXPECT_FALSE(probe.ExistsOnDisk());
  EXPECT_EQ(mStore.Value(rec, kOBL_PropNullable), "0");
  mTable->CloseAll();
}

// A field without schema element stores nothing when its flags are cleared.
TEST_P(FieldTest, ClearFlagsStoresOnlyForAFieldWithSchemaRecord) {
  TestLongField* f = AddField("Count", kFBL_ByWords);
  const u32 sets = mStore.mSetCalls;
  const size_t elements = mStore.mElements.size();
  f->ClearFlags(kFBL_ByWords, true);
  f->SetName("Renamed", true);
  EXPECT_EQ(mStore.mSetCalls, sets);
  EXPECT_EQ(mStore.mElements.size(), elements);
  EXPECT_EQ(f->GetFlags(), kFBL_Stored);
  EXPECT_STREQ(f->GetName().c_str(), "Renamed");
}

// A failing index build leaves flags, properties and index object as they were.
TEST_P(FieldTest, FailedUniqueBuildChangesNothing) {
  TestLongField* f = AddField("Count", 0);
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  const u32 rec = f->GetDescriptor()->mSysRecID;
  mTable->CreateAll();
  Fill(f, {3, 4, 3});
  const u16 flags = f->GetFlags();
  const std::string before = mStore.Value(rec, kOBL_PropUnique);

  try {
    f->SetFlags(kFBL_Unique, true);
    FAIL() << "duplicates accepted";
  } catch (const xFBL_Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), ERR_FIELD_IS_UNIQUE);
  }
  EXPECT_EQ(f->GetFlags(), flags);
  EXPECT_EQ(mStore.Value(rec, kOBL_PropUnique), before);
  EXPECT_EQ(mStore.Value(rec, kOBL_PropIndexed), "0");
  EXPECT_EQ(f->GetIndex(), nullptr);
  EXPECT_EQ(TestIndex::sLive, 0u);

  // With a non-unique index already there, the same object stays in place.
  f->SetFlags(kFBL_Indexed, true);
  FBL_SecondaryIndex* index = f->GetIndex();
  ASSERT_NE(index, nullptr);
  EXPECT_THROW(f->SetFlags(kFBL_Unique, true), xFBL_FieldIsUnique);
  EXPECT_EQ(f->GetIndex(), index);
  EXPECT_EQ(f->GetFlags(), flags | kFBL_Indexed);
  EXPECT_EQ(mStore.Value(rec, kOBL_PropUnique), before);

  // A failing property store also takes back the index and the bitmap.
  mStore.FailSetProperty(-34, 1);
  EXPECT_THROW(f->SetFlags(kFBL_Nullable | kFBL_ByWords, true), xFBL_Exception);
  mStore.FailSetProperty(0);
  EXPECT_EQ(f->GetFlags(), flags | kFBL_Indexed);
  EXPECT_EQ(f->GetNullFile(), nullptr);
  EXPECT_EQ(mStore.Value(rec, kOBL_PropNullable), "0");
  mTable->CloseAll();
}

// A failing ClearFlags keeps the NULL bitmap with its bits, and the stored properties.
TEST_P(FieldTest, FailedClearKeepsTheNullBitmap) {
  TestLongField* f = AddField("Count", kFBL_Nullable | kFBL_ByWords);
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  const u32 rec = f->GetDescriptor()->mSysRecID;
  mTable->CreateAll();
  Fill(f, {kNull, 4});
  const u16 flags = f->GetFlags();
  mStore.FailSetProperty(-34, 1);
  try {
    f->ClearFlags(kFBL_Nullable | kFBL_ByWords, true);
    FAIL() << "the failing store was not reported";
  } catch (const xFBL_Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), -34);
  }
  EXPECT_EQ(f->GetFlags(), flags);
  ASSERT_NE(f->GetNullFile(), nullptr);
  EXPECT_TRUE(f->GetNullFile()->IsOpen());
  EXPECT_EQ(ReadBack(f, 2), (std::vector<i32>{kNull, 4}));
  EXPECT_EQ(mStore.Value(rec, kOBL_PropNullable), "1");
  EXPECT_EQ(mStore.Value(rec, kOBL_PropByWords), "1");
  f = ReopenWithField("Count", kFBL_Nullable | kFBL_ByWords);
  EXPECT_EQ(ReadBack(f, 2), (std::vector<i32>{kNull, 4}));
  mTable->CloseAll();
}

// A failing ClearFlags of Unique keeps the unique index object.
TEST_P(FieldTest, FailedClearKeepsTheUniqueIndex) {
  TestLongField* f = AddField("Count", kFBL_Unique);
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  mTable->CreateAll();
  Fill(f, {1, 2});
  f->CheckIndexFile();
  ASSERT_NE(f->GetIndex(), nullptr);
  FBL_SecondaryIndex* index = f->GetIndex();
  mStore.FailSetProperty(-34);
  EXPECT_THROW(f->ClearFlags(kFBL_Unique, true), xFBL_Exception);
  EXPECT_TRUE(f->GetFlags() & kFBL_Unique);
  EXPECT_EQ(f->GetIndex(), index);
  EXPECT_TRUE(f->GetIndex()->IsUnique());
  EXPECT_TRUE(f->GetIndex()->ExistsOnDisk());
  mTable->CloseAll();
}

// Connecting a clone before it has its base object keeps the shared compiled method.
TEST_P(FieldTest, CloneKeepsTheSharedCompiledMethod) {
  TestLongField* f = AddField("Calc", 0, false);
  f->SetMethod("Count * 2", false, false);
  EXPECT_TRUE(f->IsMethod());
  EXPECT_FALSE(f->GetFlags() & kFBL_Stored);
  auto* item = new FixedItem(42);
  f->GetDescriptor()->mMethod = item;
  f->ConnectToTable(mTable.get(), true, true);
  EXPECT_EQ(f->GetValueFile(), nullptr);

  TestLongField clone;
  clone.InitClonedField(f, nullptr);
  clone.AddToBaseObject(nullptr);
  clone.ConnectToTable(mTable.get(), true, false);
  EXPECT_EQ(f->GetMethod(), item);
  clone.CompileMethod();
  EXPECT_EQ(f->GetMethod(), item);
  clone.DoMethod(1, clone.GetValue());
  EXPECT_EQ(clone.Get(), 42);

  // A clone made with a table shares the method without compiling.
  TestLongField second;
  second.InitClonedField(f, mTable.get());
  EXPECT_EQ(f->GetMethod(), item);

  // With its base object the field compiles; text that does not compile leaves the
  // empty item, which is NULL, and the error goes to the caller.
  EXPECT_THROW(f->CompileMethod(), xOBL_ParserError);
  ASSERT_NE(f->GetMethod(), nullptr);
  EXPECT_NE(f->GetMethod(), item);
  f->GetMethod()->long_val(1);
  EXPECT_TRUE(f->GetMethod()->mIsNull);
  // Same text in other letter case: nothing changes; another text tells the owner.
  OBL_Item* empty = f->GetMethod();
  f->SetMethod("COUNT * 2", false, true);
  EXPECT_EQ(f->GetMethod(), empty);
  EXPECT_TRUE(mObject->mMethodChanges.empty());
  f->SetMethod("Count * 3", false, false);
  EXPECT_EQ(mObject->mMethodChanges.size(), 1u);
  EXPECT_EQ(f->GetMethod(), nullptr);
}

// The kernel compiles through the parser registered at start-up, in the field's scope.
TEST_P(FieldTest, MethodsCompileThroughTheRegisteredParser) {
  struct Parser : FBL_MethodParser {
    OBL_Item* Parse(FBL_BaseObjectServices* scope, char* text) override {
      mScope = scope;
      mText = text;
      return new FixedItem(9);
    }
    FBL_BaseObjectServices* mScope = nullptr;
    std::string mText;
  } parser;
  TestLongField* f = AddField("Calc", 0, false);
  f->SetMethod("Count + 2", false, false);
  FBL_SetMethodParser(&parser);
  f->ConnectToTable(mTable.get(), true, false);
  FBL_SetMethodParser(nullptr);
  EXPECT_EQ(parser.mScope, mObject.get());
  EXPECT_EQ(parser.mText, "Count + 2");
  f->DoMethod(1, f->GetValue());
  EXPECT_EQ(f->Get(), 9);
  // Without a parser every text is refused and the field keeps the empty item.
  EXPECT_EQ(ErrorOf([&] { f->CompileMethod(); }), ERR_PARSER);
  f->DoMethod(1, f->GetValue());
  EXPECT_TRUE(f->GetNullFlag());
}

TEST_P(FieldTest, ManyRecordsGrowShrinkAndReopen) {
  TestLongField* f = AddField("Count", kFBL_Nullable);
  mTable->CreateAll();
  f->SetRecordsCount(100000);
  EXPECT_EQ(f->GetValueFile()->GetLength(), 400000u);
  EXPECT_EQ(f->GetNullFile()->GetLength(), 12500u);
  f->Put(-7);
  f->WriteRecord(100000);
  f->SetBlank();
  f->WriteRecord(99999);
  mTable->MarkRecords(100000);
  EXPECT_EQ(ReadBack(f, 3), (std::vector<i32>{0, 0, 0}));
  f->SetRecordsCount(100001);
  f = ReopenWithField("Count", kFBL_Nullable);
  EXPECT_EQ(f->GetValueFile()->GetLength(), 400004u);
  f->ReadRecord(100000, nullptr);
  EXPECT_EQ(f->Get(), -7);
  f->ReadRecord(99999, nullptr);
  EXPECT_TRUE(f->IsNull());
  f->ReadRecord(100001, nullptr);
  EXPECT_EQ(f->Get(), 0);
  f->SetRecordsCount(50);
  EXPECT_EQ(f->GetValueFile()->GetLength(), 200u);
  EXPECT_EQ(f->GetNullFile()->GetLength(), 7u);
  // The same length leaves the bitmap alone.
  f->GetNullFile()->SetItemsCount(80);
  f->SetRecordsCount(50);
  EXPECT_EQ(f->GetNullFile()->GetLength(), 10u);
  f = ReopenWithField("Count", kFBL_Nullable);
  EXPECT_EQ(f->GetValueFile()->GetLength(), 200u);
  mTable->CloseAll();
}

// An enciphered column keeps whole units on disk: slots cut off and grown again read 0.
TEST_P(FieldTest, EncipheredColumnGrowsWithZerosAfterShrinking) {
  mObject->mEncryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kEncrypt));
  mObject->mDecryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kDecrypt));
  TestLongField* f = AddField("Count", kFBL_Nullable);
  ASSERT_NE(f->GetEncryptor(), nullptr);
  mTable->CreateAll();
  std::vector<i32> values(100);
  for (u32 r = 1; r <= 100; ++r) values[r - 1] = static_cast<i32>(r);
  Fill(f, values);
  f->SetRecordsCount(10);
  f->SetRecordsCount(100);
  std::vector<i32> expect(100, 0);
  std::copy(values.begin(), values.begin() + 10, expect.begin());
  EXPECT_EQ(ReadBack(f, 100), expect);
  // Shrunk within its last unit and grown to that unit's end.
  f->SetRecordsCount(5);
  f->SetRecordsCount(static_cast<u32>(f->GetValueFile()->GetLength() / 4));
  expect.assign(100, 0);
  std::copy(values.begin(), values.begin() + 5, expect.begin());
  EXPECT_EQ(ReadBack(f, 100), expect);
  mTable->CloseAll();
}

TEST_P(FieldTest, AddedToATableWithRecords) {
  TestLongField* first = AddField("First", 0);
  mTable->CreateAll();
  Fill(first, {1, 2, 3});
  TestLongField* added = AddField("Added", kFBL_Nullable | kFBL_Indexed);
  added->OnCreation();
  EXPECT_EQ(added->GetValueFile()->GetLength(), 12u);
  ASSERT_NE(added->GetIndex(), nullptr);
  EXPECT_TRUE(added->GetIndex()->ExistsOnDisk());
  const u32 rec = added->GetDescriptor()->mSysRecID;
  ASSERT_NE(rec, 0u);
  EXPECT_EQ(mStore.mElements[rec].parent, mObject->mSchemaRecID);
  EXPECT_EQ(mStore.Value(rec, kOBL_PropName), "Added");
  EXPECT_EQ(mStore.Value(rec, kOBL_PropType), "6");
  EXPECT_EQ(ReadBack(added, 3), (std::vector<i32>{0, 0, 0}));

  // Removing the first field moves the added one to position 1: its files follow.
  first->ThrowOutIndex(true);
  first->ThrowOut();
  EXPECT_FALSE(first->OnDeletion());  // it had no schema element
  mTable->RemoveField(first);
  added->Put(77);
  added->WriteRecord(2);
  added->ChangeIndexOfName(1);
  EXPECT_EQ(added->GetValueFile()->GetNameCode(), FBL_MakeNameCode(7, 3, 1));
  EXPECT_EQ(added->GetNullFile()->GetNameCode(), FBL_MakeNameCode(7, 10, 1));
  EXPECT_EQ(added->GetIndex()->GetNameCode(), FBL_MakeNameCode(7, 5, 1));
  added->ReadRecord(2, nullptr);
  EXPECT_EQ(added->Get(), 77);
  EXPECT_TRUE(added->OnDeletion());
  EXPECT_EQ(mStore.mElements.count(rec), 0u);
  mTable->CloseAll();
}

// The data file of a field's files follows its table's kind and its owner's id.
TEST_P(FieldTest, FilesGoToTheDataFileOfTheirRole) {
  FBL_DataFile description(&mLocation, nullptr), blob(&mLocation, nullptr), temporary(&mLocation, nullptr);
  mDb->mDescription = &description;
  mDb->mBlob = &blob;
  mDb->mTemporary = &temporary;
  TestTable system(mDb.get(), 9, kFBL_KindSystemTable);
  TestLongField* f = AddField("F", 0, false);
  f->ConnectToTable(&system, false, true);
  EXPECT_EQ(f->ChooseDataFile(false), &description);
  EXPECT_EQ(f->ChooseDataFile(true), &description);
  f->ConnectToTable(mTable.get(), false, true);
  EXPECT_EQ(f->ChooseDataFile(false), mFile.get());
  EXPECT_EQ(f->ChooseDataFile(true), &blob);
  EXPECT_FALSE(f->IsTemporary());
  TestBaseObject scratch("Scratch", -4, 0);
  f->AddToBaseObject(&scratch);
  EXPECT_TRUE(f->IsTemporary());
  EXPECT_EQ(f->ChooseDataFile(true), &temporary);
  f->AddToBaseObject(mObject.get());

  // A temporary table's files take its negative kind; its NULL bitmap kind -10.
  TestTable temp(mDb.get(), 10, kFBL_KindTemporaryTable);
  TestLongField* t = AddField("T", kFBL_Nullable, false);
  t->ConnectToTable(&temp, true, false);
  EXPECT_EQ(t->GetValueFile()->GetNameCode(), FBL_MakeNameCode(10, -3, 1));
  EXPECT_EQ(t->GetNullFile()->GetNameCode(), FBL_MakeNameCode(10, -10, 1));
  // Objects whose files were never made take the new handle too (before the list moves).
  t->ChangeIndexOfName(4);
  EXPECT_EQ(t->GetValueFile()->GetNameCode(), FBL_MakeNameCode(10, -3, 4));
  EXPECT_EQ(t->GetNullFile()->GetNameCode(), FBL_MakeNameCode(10, -10, 4));
}

INSTANTIATE_BYTE_ORDERS(FieldTest);

}  // namespace

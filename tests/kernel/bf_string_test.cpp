// The String field in containers of each byte order: values cut at the maximum length
// and their slots, the other character set of a swapped file, slots past the file's
// end; its index of length-prefixed keys against a std::multimap of the same rows
// (exact, range and prefix searches, values longer than a key sharing it, bytes of
// 0x80 and above, the last-sorting byte after a prefix), kept by single adds, deletes
// and the bulk builder; a change of language; assignment from every type; the schema
// items and the old stream's; raw data; the old value; pattern searches; an add whose
// index open builds the index; clones, an installed compare function and tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_string.h"
#include "platform/charset_tables.h"
#include "kernel/fbl_database.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_file_stream.h"
#include "storage/fbl_index_file.h"
#include "foundation/fbl_regex.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/text_records.h"

namespace {

using std::string;

class StringFieldTest : public FieldFixture {
 protected:
  void SetUp() override {
    FBL_LanguageManager::InitStaticMembers();
    FieldFixture::SetUp();
  }
  BF_STRING* Add(const char* name, u16 maxLength, u16 flags = kFBL_Nullable) {
    BF_STRING* f = Adopt(new BF_STRING(name, maxLength, flags));
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    return f;
  }
  std::vector<u8> Slot(BF_STRING* f, u32 recID) {
    std::vector<u8> raw(f->GetBytes());
    f->GetValueFile()->SetPosition(u64(recID - 1) * f->GetBytes());
    f->GetValueFile()->Read(reinterpret_cast<char*>(raw.data()), f->GetBytes());
    return raw;
  }
  // A record added with its key, as the indexed table keeps it.
  u32 AddRecord(BF_STRING* f, const std::optional<string>& v) {
    if (v)
      *f = v->c_str();
    else
      f->SetBlank();
    const u32 r = mTable->AddRecord(false);
    f->AddToIndex(0, nullptr, nullptr, true);
    return r;
  }
};

TEST_P(StringFieldTest, ValuesAreCutAtTheMaximumLengthAndStoredInTheFilesCharacterSet) {
  BF_STRING* f = Add("S", 5);
  mTable->CreateAll();
  *f = "abcdefgh";
  EXPECT_STREQ(f->GetText(), "abcde");
  f->WriteRecord(1);
  EXPECT_EQ(Slot(f, 1), (std::vector<u8>{'a', 'b', 'c', 'd', 'e', 0}));
  // A shorter value leaves no byte of the longer one behind.
  *f = "xy";
  f->WriteRecord(1);
  EXPECT_EQ(Slot(f, 1), (std::vector<u8>{'x', 'y', 0, 0, 0, 0}));

  // é is 0xE9 in memory; a file of the other byte order keeps Mac OS Roman 0x8E.
  *f = "\xE9t\xE9";
  f->WriteRecord(2);
  const u8 stored = Swapped() ? 0x8E : 0xE9;
  EXPECT_EQ(Slot(f, 2), (std::vector<u8>{stored, 't', stored, 0, 0, 0}));
  // Every byte of 0x80 and above goes there and back.
  string high;
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  BF_STRING* wide = Add("Wide", 200, 0);
  wide->Create();
  wide->Open();
  *wide = high.c_str();
  wide->WriteRecord(3);
  if (Swapped()) {
    std::vector<u8> raw = Slot(wide, 3);
    for (int c = 0x80; c <= 0xFF; ++c) EXPECT_EQ(raw[c - 0x80], FBL_WIN_MAC[c - 0x80]);
  }
  mTable->MarkRecords(3);
  mTable->CloseAll();
  mTable->OpenAll();
  EXPECT_EQ(wide->ReadRecord(3, nullptr), 129u);
  EXPECT_EQ(string(wide->GetText()), high);
  f->ReadRecord(2, nullptr);
  EXPECT_STREQ(f->GetText(), "\xE9t\xE9");
  // A slot past the end of the value file reads as the empty text.
  *f = "stale";
  EXPECT_EQ(f->ReadRecord(40, nullptr), 0u);
  EXPECT_STREQ(f->GetText(), "");
  EXPECT_FALSE(f->GetNullFlag());
  // A NULL record reads as the empty text.
  f->SetBlank();
  f->WriteRecord(1);
  *f = "stale";
  f->ReadRecord(1, nullptr);
  EXPECT_STREQ(f->GetText(), "");
  EXPECT_TRUE(f->IsNull());
  mTable->CloseAll();
}

TEST_P(StringFieldTest, TranslationTablesAreInverses) {
  for (int c = 0; c < 256; ++c) {
    const char in = static_cast<char>(c);
    char there, back;
    BF_STRING::TranslateFromNative(&in, &there, 1);
    BF_STRING::TranslateToNative(&there, &back, 1);
    EXPECT_EQ(back, in) << c;
    if (c < 0x80) {
      EXPECT_EQ(there, in) << c;
    }
  }
}

// Searches over the index against the same rows in a multimap of their keys (the first
// 255 bytes), by bytes: "ASCII".
TEST_P(StringFieldTest, SearchesSelectWhatAMultimapOfTheKeysSelects) {
  gCache->SetMaxBytes(kMinCacheSize);
  BF_STRING* f = Add("S", 300);
  mTable->CreateAll();
  f->SetFlags(kFBL_Indexed, true);

  std::mt19937 random(GetParam() + 30);
  const string alphabet = string("ab\xE9\x8E") + '\xFF';
  const string longBase(255, 'q');
  std::vector<std::optional<string>> rows(1);  // by record id
  auto draw = [&]() -> std::optional<string> {
    const u32 kind = random() % 12;
    if (kind == 0) return std::nullopt;
    // Values longer than a key, sharing their first 255 bytes.
    if (kind == 1) return longBase + string(1 + random() % 45, alphabet[random() % alphabet.size()]);
    string v;
    for (u32 n = random() % 5; n > 0; --n) v += alphabet[random() % alphabet.size()];
    return v;
  };
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(draw());
    ASSERT_EQ(AddRecord(f, rows.back()), rows.size() - 1);
  }
  // Some records go again.
  for (u32 r = 5; r < rows.size(); r += 7) {
    ASSERT_TRUE(mTable->GoToRecord(r));
    f->DeleteFromIndex(true, 0);
    mTable->DeleteRecord(false);
    rows[r].reset();
    rows[r] = string("\x01gone");
  }
  auto key = [](const string& v) { return v.substr(0, 255); };
  auto expect = [&](auto pick) {
    std::vector<u32> ids;
    for (u32 r = 1; r < rows.size(); ++r)
      if (rows[r] && *rows[r] != "\x01gone" && pick(key(*rows[r]))) ids.push_back(r);
    return ids;
  };
  const std::vector<string> probes = {"", "a", "ab", "b\xFF", "\xE9", "\x8E" "a", "\xFF", "\xFF\xFF",
                                      longBase, longBase + "a", "q"};
  for (int round = 0; round < 2; ++round) {
    for (const string& p : probes) {
      SCOPED_TRACE("probe '" + p + "' round " + std::to_string(round));
      const string k = key(p);
      EXPECT_EQ(TakeIds(f->Find(p.c_str())), expect([&](const string& v) { return v == k; }));
      // The same pointer, left included and right not: every value that starts with it.
      EXPECT_EQ(TakeIds(f->Find(p.c_str(), true, p.c_str(), false)),
                expect([&](const string& v) { return v.compare(0, k.size(), k) == 0; }));
      // Two pointers to equal texts: the half-open range, empty.
      const string copy = p;
      EXPECT_EQ(TakeIds(f->Find(p.c_str(), true, copy.c_str(), false)), std::vector<u32>{});
      EXPECT_EQ(TakeIds(f->Find(p.c_str(), false, nullptr, false)),
                expect([&](const string& v) { return v > k; }));
      EXPECT_EQ(TakeIds(f->Find(nullptr, false, p.c_str(), true)),
                expect([&](const string& v) { return v <= k; }));
      FBL_String left(p.c_str()), right("b");
      EXPECT_EQ(TakeIds(f->Find(&left, true, &right, false)),
                expect([&](const string& v) { return v >= k && v < "b"; }));
      std::unique_ptr<FBL_ArraySet> array(f->FindAsArraySet(p.c_str(), true, p.c_str(), false));
      EXPECT_EQ(array->GetCount(), TakeIds(f->Find(p.c_str(), true, p.c_str(), false)).size());
    }
    // The same index built by the bulk builder, from the value file.
    f->ThrowOutIndex(true);
  }
  // A current value found by FindValue with its count.
  *f = "a";
  u32 count = 0;
  f->FindValue(&count);
  EXPECT_EQ(count, expect([](const string& v) { return v == "a"; }).size());
  mTable->CloseAll();
}

TEST_P(StringFieldTest, AnotherLanguageThrowsTheIndexOutAlsoWithTheSameCompareFunction) {
  BF_STRING* f = Add("S", 20);
  mTable->CreateAll();
  f->SetFlags(kFBL_Indexed, true);
  for (const char* v : {"b", "A", "a", "B"}) AddRecord(f, string(v));
  auto* index = dynamic_cast<FBL_IndexFile*>(f->GetIndex());
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(TakeIds(f->Find("A", true, "Z", true)), (std::vector<u32>{2, 4}));
  FBL_Language* german = FBL_LanguageManager::GetLanguage("German");
  FBL_Language* french = FBL_LanguageManager::GetLanguage("French");
  ASSERT_NE(german->GetSortTable(), nullptr);
  ASSERT_EQ(german->GetCompareFunction(), french->GetCompareFunction());
  f->SetLanguage(german, true);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(f->GetCompareFunction(), german->GetCompareFunction());
  // Rebuilt in the new order when searched.
  std::vector<u32> all = TakeIds(f->Find("", true, nullptr, false));
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(f->GetIndex()->ExistsOnDisk());
  f->SetLanguage(french, false);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(f->GetLanguage(), french);
  mTable->CloseAll();
}

// A word index: every word once per record, the pair count counting records, a value
// without words under its whole text; the same keys from the bulk builder.
TEST_P(StringFieldTest, AByWordsValueIsIndexedUnderEachWordOnce) {
  BF_STRING* f = Add("S", 40);
  mTable->CreateAll();
  f->SetFlags(kFBL_Unique, true);
  f->SetFlags(kFBL_ByWords | kFBL_Indexed, true);
  EXPECT_EQ(f->GetFlags() & kFBL_Unique, 0);
  auto* index = dynamic_cast<FBL_IndexFile*>(f->GetIndex());
  ASSERT_NE(index, nullptr);
  const std::vector<std::optional<string>> rows = {string("red green red"), string("--"), std::nullopt,
                                                    string("green, blue"), string("")};
  u32 pairs = index->GetPairCount();
  for (const auto& v : rows) {
    AddRecord(f, v);
    EXPECT_EQ(index->GetPairCount(), ++pairs);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(TakeIds(f->Find("red")), (std::vector<u32>{1}));
    EXPECT_EQ(TakeIds(f->Find("green")), (std::vector<u32>{1, 4}));
    EXPECT_EQ(TakeIds(f->Find("--")), (std::vector<u32>{2}));
    EXPECT_EQ(TakeIds(f->Find("red green red")), std::vector<u32>{});
    EXPECT_EQ(TakeIds(f->Find("")), (std::vector<u32>{5}));
    // Built again from the records by the bulk builder.
    f->ThrowOutIndex(true);
  }
  *f = "red";
  u32 count = 7;
  EXPECT_FALSE(f->FindValue(&count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f->GetSM(true), nullptr);
  // Deleted: no word of the record is left, the value without words neither.
  index = dynamic_cast<FBL_IndexFile*>(f->GetIndex());
  index->Open();
  pairs = index->GetPairCount();
  for (u32 r : {1u, 2u}) {
    ASSERT_TRUE(mTable->GoToRecord(r));
    f->DeleteFromIndex(true, 0);
    mTable->DeleteRecord(false);
    EXPECT_EQ(index->GetPairCount(), --pairs);
  }
  EXPECT_EQ(TakeIds(f->Find("red")), std::vector<u32>{});
  EXPECT_EQ(TakeIds(f->Find("green")), (std::vector<u32>{4}));
  EXPECT_EQ(TakeIds(f->Find("--")), std::vector<u32>{});
  index->Close();
  // Off again: an index of whole values.
  f->ClearFlags(kFBL_ByWords, true);
  EXPECT_EQ(TakeIds(f->Find("green, blue")), (std::vector<u32>{4}));
  mTable->CloseAll();
}

// A new maximum length rewrites the column: values kept growing, cut shrinking (and
// found by their cut keys), the other character set kept in a swapped file.
TEST_P(StringFieldTest, ANewMaximumLengthRewritesTheColumn) {
  BF_STRING* f = Add("S", 10);
  mTable->CreateAll();
  f->SetFlags(kFBL_Indexed, true);
  const std::vector<std::optional<string>> rows = {string("\xE9l\xE9phant"), std::nullopt, string("abcdefghij"),
                                                    string("ab")};
  for (const auto& v : rows) AddRecord(f, v);
  *f = "current";
  auto expectRows = [&](u16 n) {
    for (u32 r = 1; r <= rows.size(); ++r) {
      f->ReadRecord(r, nullptr);
      const string want = rows[r - 1] ? rows[r - 1]->substr(0, n) : string();
      EXPECT_EQ(string(f->GetText()), want) << r << " at " << n;
      EXPECT_EQ(f->IsNull(), !rows[r - 1]) << r;
    }
  };
  f->SetMaxLength(20, true);
  EXPECT_STREQ(f->GetText(), "current");
  EXPECT_EQ(f->GetBytes(), 21u);
  EXPECT_EQ(f->GetValueFile()->GetLength(), 4u * 21);
  expectRows(20);
  *f = "current";
  f->SetMaxLength(3, true);
  EXPECT_STREQ(f->GetText(), "cur");
  EXPECT_EQ(f->GetValueFile()->GetLength(), 4u * 4);
  if (Swapped()) {
    EXPECT_EQ(Slot(f, 1), (std::vector<u8>{0x8E, 'l', 0x8E, 0}));
  }
  expectRows(3);
  EXPECT_EQ(TakeIds(f->Find("abc")), (std::vector<u32>{3}));
  EXPECT_EQ(TakeIds(f->Find("ab", true, "ab", false)), (std::vector<u32>{3, 4}));
  std::unique_ptr<FBL_String> item(mStore.GetPropertyValue(f->GetDescriptor()->mSysRecID, kOBL_PropMaxLength));
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->c_str(), "3");
  mTable->CloseAll();
  mTable->OpenAll();
  expectRows(3);
  mTable->CloseAll();
}

TEST_P(StringFieldTest, AssignTakesTheTextOfEveryType) {
  BF_STRING* s = Add("S", 6);
  BF_STRING* other = Add("Other", 20);
  mTable->CreateAll();
  struct Case {
    u8 type;
    const char* value;
    const char* text;
  };
  const Case cases[] = {{kTypeByte, "200", "200"},        {kTypeShort, "-123", "-123"},
                        {kTypeUShort, "65535", "65535"},  {kTypeMedium, "-8000000", "-80000"},
                        {kTypeUMedium, "99", "99"},       {kTypeLong, "-2147483648", "-21474"},
                        {kTypeULong, "4000000000", "400000"}, {kTypeLLong, "12", "12"},
                        {kTypeULLong, "7", "7"},          {kTypeFloat, "1.5", "1.5"},
                        {kTypeDouble, "-0.25", "-0.25"}};
  for (const Case& c : cases) {
    std::unique_ptr<FBL_BaseField> src(NewNumericField(c.type, "N", kFBL_Nullable));
    src->SetString(c.value);
    *s = "old";
    s->Assign(*src);
    EXPECT_STREQ(s->GetText(), c.text) << int(c.type);
    EXPECT_FALSE(s->IsNull());
    EXPECT_TRUE(s->IsChanged());
    src->SetBlank();
    s->Assign(*src);
    EXPECT_STREQ(s->GetText(), "") << int(c.type);
    EXPECT_TRUE(s->IsNull());
  }
  *other = "longer than six";
  s->Assign(*other);
  EXPECT_STREQ(s->GetText(), "longer");
  s->Assign(*s);
  EXPECT_STREQ(s->GetText(), "longer");
  *s = "ab";
  other->Assign(*s);
  EXPECT_STREQ(other->GetText(), "ab");
  mTable->CloseAll();
}

TEST_P(StringFieldTest, MaximumLengthAndLanguageGoThroughTheSchemaAndTheOldStream) {
  NumericFieldFactory factory;
  BF_STRING* f = Add("Title", 40);
  FBL_Language* german = FBL_LanguageManager::GetLanguage("German");
  f->SetLanguage(german, false);
  const u32 rec = f->WriteSysItem();
  {
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromSysTable(&mStore, rec));
    auto* s = dynamic_cast<BF_STRING*>(back.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetMaxLength(), 40u);
    EXPECT_EQ(s->GetBytes(), 41u);
    EXPECT_EQ(s->GetLanguage(), german);
    EXPECT_EQ(s->GetCompareFunction(), german->GetCompareFunction());
  }
  // A "Language" item that starts with a digit is a sort-table id.
  const i32 id = FBL_LanguageManager::DoGetLanguageID(german->GetName());
  ASSERT_GE(id, 0);
  mStore.SetProperty(rec, kOBL_PropLanguage, std::to_string(id).c_str());
  {
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromSysTable(&mStore, rec));
    EXPECT_EQ(dynamic_cast<BF_STRING*>(back.get())->GetLanguage(), FBL_LanguageManager::GetLanguage(i16(id)));
  }

  // The old stream: both items as u16 in the file's order after the field base's part.
  const bool swapped = Swapped();
  FBL_FileStream stream(mFile.get(), FBL_MakeNameCode(1, 2, 9));
  stream.Create();
  stream.Open();
  f->PutTo(stream);
  const u64 end = stream.GetLength();
  u8 tail[4];
  stream.SetPosition(end - 4);
  stream.Read(reinterpret_cast<char*>(tail), 4);
  EXPECT_EQ(FBL_LoadU16(tail, swapped), 40u);
  EXPECT_EQ(FBL_LoadU16(tail + 2, swapped), u16(id));
  stream.SetPosition(0);
  {
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromStream(stream));
    auto* s = dynamic_cast<BF_STRING*>(back.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetMaxLength(), 40u);
    EXPECT_EQ(s->GetLanguage(), FBL_LanguageManager::GetLanguage(i16(id)));
    EXPECT_EQ(stream.GetPosition(), end);
  }
  // Formats below 0x124 kept the length in one byte; format 1 kept no language.
  const u32 saved = FBL_DataBase::sReadDomainAs;
  struct Old {
    u32 format;
    std::vector<u8> items;
    u16 length;
    bool ascii;
  };
  const std::vector<Old> olds = {{0x123, {7, 0, 0}, 7, false}, {1, {9}, 9, true}};
  for (const Old& old : olds) {
    FBL_DataBase::sReadDomainAs = old.format;
    std::string bytes(2, '\0');
    FBL_StoreU16(&bytes[0], 0x0100, swapped);
    bytes.append(old.items.begin(), old.items.end());
    if (old.items.size() == 3) FBL_StoreU16(&bytes[3], u16(id), swapped);
    stream.SetPosition(0);
    stream.Write(bytes.data(), static_cast<u32>(bytes.size()));
    stream.SetPosition(0);
    BF_STRING back("Back", 3, 0);
    back.GetFrom(stream);
    EXPECT_EQ(back.GetMaxLength(), old.length) << old.format;
    EXPECT_EQ(stream.GetPosition(), bytes.size()) << old.format;
    EXPECT_EQ(back.GetLanguage(), old.ascii ? FBL_LanguageManager::GetLanguage("ASCII")
                                            : FBL_LanguageManager::GetLanguage(i16(id)));
  }
  FBL_DataBase::sReadDomainAs = saved;
  stream.Close();
}

TEST_P(StringFieldTest, RawDataKeepsItsCountWithinTheBuffer) {
  const std::string bytes = "0123456789abcdefghij";
  char out[32];
  BF_STRING ten("Ten", 10, 0);
  ten.WriteRawData(bytes.data(), 20);
  EXPECT_EQ(ten.ReadRawData(out, 32), 8u);
  EXPECT_EQ(std::string(out, 8), "01234567");
  EXPECT_EQ(ten.ReadRawData(out, 3), 3u);
  // Below 2 bytes nothing is stored, and nothing is read.
  BF_STRING one("One", 1, 0);
  one.WriteRawData(bytes.data(), 20);
  EXPECT_EQ(one.ReadRawData(out, 32), 0u);
  EXPECT_STREQ(one.GetText(), "");
  // A count larger than the buffer (a text read as raw data) gives what the buffer holds.
  ten = "\xFF\xFFxyz";
  EXPECT_EQ(ten.ReadRawData(out, 32), 8u);
  EXPECT_EQ(std::string(out, 3), "xyz");
}

TEST_P(StringFieldTest, TheOldValueDiffersByTextAndByNull) {
  BF_STRING* f = Add("S", 8);
  f->AllocateOldValue();
  *f = "same";
  f->CopyValueToOld();
  EXPECT_FALSE(f->NewValueDiffer());
  *f = "samf";
  EXPECT_TRUE(f->NewValueDiffer());
  f->CopyValueToOld();
  f->SetBlank();
  EXPECT_TRUE(f->NewValueDiffer());
  f->CopyValueToOld();
  EXPECT_FALSE(f->NewValueDiffer());
  // Raw data of one count: the same text (the count's first byte, then its zero byte),
  // other bytes after it.
  f->WriteRawData("ab", 2);
  f->CopyValueToOld();
  f->WriteRawData("cd", 2);
  EXPECT_STREQ(f->GetText(), "\x02");
  EXPECT_TRUE(f->NewValueDiffer());
}

// A read with a length takes the slot's bytes as stored (translated in a swapped file),
// past a zero byte too: raw data reads back whole, where the text read stops at the
// count's zero byte.
TEST_P(StringFieldTest, AReadWithALengthTakesTheSlotAsItIs) {
  BF_STRING* f = Add("S", 300);
  mTable->CreateAll();
  // Every byte once, the zero first; a count of 256 is 00 01 in memory.
  std::string raw;
  for (int i = 0; i < 256; ++i) raw += static_cast<char>(i * 7);
  f->WriteRawData(raw.data(), 256);
  f->WriteRecord(1);
  *f = "\xE9t\xE9";
  f->WriteRecord(2);
  f->SetBlank();
  f->WriteRecord(3);
  mTable->MarkRecords(3);
  char out[300];
  EXPECT_EQ(f->ReadRecord(1, nullptr), 1u);
  EXPECT_EQ(f->ReadRawData(out, 300), 0u);
  EXPECT_EQ(f->ReadRecord(1, nullptr, 0), 301u);
  ASSERT_EQ(f->ReadRawData(out, 300), 256u);
  EXPECT_EQ(std::string(out, 256), raw);
  EXPECT_FALSE(f->IsNull());
  // Into the caller's buffer: exactly the bytes asked for, no more than the slot.
  std::vector<char> buffer(400, '#');
  EXPECT_EQ(f->ReadRecord(2, buffer.data(), 2), 2u);
  EXPECT_EQ(std::string(buffer.data(), 4), "\xE9t##");
  EXPECT_EQ(f->ReadRecord(2, buffer.data(), 400), 301u);
  EXPECT_EQ(std::string(buffer.data(), 4), std::string("\xE9t\xE9\0", 4));
  EXPECT_EQ(buffer[301], '#');
  // A slot past the end of the file reads as zeros; a NULL record into the field is NULL.
  EXPECT_EQ(f->ReadRecord(9, buffer.data(), 3), 0u);
  EXPECT_EQ(std::string(buffer.data(), 3), std::string(3, '\0'));
  EXPECT_EQ(f->ReadRecord(3, nullptr, 0), 0u);
  EXPECT_TRUE(f->IsNull());
  EXPECT_STREQ(f->GetText(), "");
  // A type that does not offer the read refuses it.
  BF_LONG number("N", 0);
  FBL_BaseField& field = number;
  EXPECT_EQ(ErrorOf([&] { field.ReadRecord(1, buffer.data(), 4); }), ERR_FIELD);
  mTable->CloseAll();
}

// Both pattern searches read every live record: a match anywhere in the text, in the
// native character set also in a swapped file, case folded when asked; NULLs and
// deleted records never match; a pattern that does not compile is an error, not "none".
TEST_P(StringFieldTest, PatternSearchesMatchTheTextsAndRefuseABadPattern) {
  BF_STRING* f = Add("S", 12);
  mTable->CreateAll();
  f->SetFlags(kFBL_Indexed, true);
  const std::vector<std::optional<string>> rows = {string("Smith"), string("smart"), string("Sm"),  std::nullopt,
                                                    string("Jones"), string("\xE9t\xE9"), string(""),
                                                    string("SMITH"), string("Smith"), string("a.b")};
  for (const auto& v : rows) AddRecord(f, v);
  ASSERT_TRUE(mTable->GoToRecord(9));
  f->DeleteFromIndex(true, 0);
  mTable->DeleteRecord(false);
  const struct {
    const char* pattern;
    bool caseSensitive;
    std::vector<u32> ids;
  } cases[] = {
      {"Sm", true, {1, 3}},
      {"sm", false, {1, 2, 3, 8}},
      {"^S.*h$", true, {1}},
      {"^s.*h$", false, {1, 8}},
      {"m(ar|it)", true, {1, 2}},
      {"", true, {1, 2, 3, 5, 6, 7, 8, 10}},
      {"^$", true, {7}},
      {"\\.", true, {10}},
      {"[^a-zA-Z]", true, {6, 10}},
      {"\xC9", false, {6}},
      {"\xC9", true, {}},
      {"^\xE9t", true, {6}},
      {"x", true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TakeIds(f->SearchLike(c.pattern, c.caseSensitive)), c.ids) << c.pattern << " " << c.caseSensitive;
    EXPECT_EQ(TakeIds(f->SearchRegEx(c.pattern, c.caseSensitive)), c.ids) << c.pattern << " " << c.caseSensitive;
  }
  for (const char* bad : {"(", "[a", "*", "a)"}) {
    FBL_Regex regex(bad, static_cast<u32>(std::strlen(bad)), true);
    ASSERT_FALSE(regex.IsCompiled()) << bad;
    for (bool regEx : {false, true}) {
      try {
        delete (regEx ? f->SearchRegEx(bad, true) : f->SearchLike(bad, true));
        ADD_FAILURE() << bad << " gave a set";
      } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), ERR_PARSER) << bad;
        ASSERT_NE(e.GetMessage(), nullptr) << bad;
        EXPECT_NE(string(e.GetMessage()).find(regex.GetError()), string::npos) << e.GetMessage();
      }
    }
  }
  mTable->CloseAll();
}

// An add whose index open finds the index thrown out builds it from the records, the
// new one among them: the add itself then adds nothing, so that every record is counted
// once, a NULL and a value of several words alike, and a delete leaves no key behind.
TEST_P(StringFieldTest, AnAddWhoseOpenBuildsTheIndexCountsItsRecordOnce) {
  BF_STRING* f = Add("S", 40);
  mTable->CreateAll();
  f->SetFlags(kFBL_Indexed, true);
  const std::vector<std::optional<string>> rows = {string("red green red"), std::nullopt, string("--"),
                                                    string("blue")};
  for (const u16 words : {u16(0), u16(kFBL_ByWords)}) {
    SCOPED_TRACE(words ? "words" : "whole values");
    if (words) f->SetFlags(kFBL_ByWords, true);
    for (const auto& v : rows) {
      f->ThrowOutIndex(true);
      const u32 r = AddRecord(f, v);
      EXPECT_EQ(PairCount(f), mTable->GetRecordCount()) << "record " << r;
      if (!v) continue;
      const char* key = words && *v == "red green red" ? "red" : v->c_str();
      EXPECT_EQ(TakeIds(f->Find(key)).back(), r);
    }
    // Removed again, the records leave neither keys nor counts.
    for (u32 r = mTable->GetMaxRecID(); r > 0; --r) {
      if (!mTable->GoToRecord(r)) continue;
      f->DeleteFromIndex(true, 0);
      mTable->DeleteRecord(false);
    }
    EXPECT_EQ(PairCount(f), 0u);
    for (const char* key : {"red", "--", "blue", "red green red"}) EXPECT_EQ(TakeIds(f->Find(key)), std::vector<u32>{});
  }
  mTable->CloseAll();
}

// A clone takes the field's maximum length (a buffer of its own), language and compare
// function, and reads the records as the field does; a compare function installed on an
// Indexed field throws the index out, and the index built again follows it; a token is
// the run up to the next quote, read past a closing quote.
TEST_P(StringFieldTest, ClonesCompareFunctionsAndTokens) {
  BF_STRING* f = Add("S", 12);
  mTable->CreateAll();
  f->SetLanguage("German", false);
  for (const char* v : {"a", "b", "c\xE9 long enough"}) AddRecord(f, string(v));
  {
    BF_STRING clone;
    clone.InitClonedField(f, nullptr);
    EXPECT_EQ(clone.GetMaxLength(), 12);
    EXPECT_EQ(clone.GetLanguage(), f->GetLanguage());
    EXPECT_EQ(clone.GetCompareFunction(), f->GetCompareFunction());
    f->ReadRecord(1, nullptr);
    clone.ReadRecord(3, nullptr);
    std::unique_ptr<FBL_String> text(clone.GetString(100)), own(f->GetString(100));
    EXPECT_STREQ(text->c_str(), "c\xE9 long enou");
    EXPECT_STREQ(own->c_str(), "a");
  }
  f->SetFlags(kFBL_Indexed, true);
  EXPECT_EQ(TakeIds(f->Find("b", false, nullptr, false)), (std::vector<u32>{3}));
  f->SetCompareFunction(ReversedBytes);
  EXPECT_EQ(f->GetCompareFunction(), &ReversedBytes);
  EXPECT_EQ(TakeIds(f->Find("b", false, nullptr, false)), (std::vector<u32>{1}));
  EXPECT_EQ(TakeIds(f->Find("b")), (std::vector<u32>{2}));
  struct Token {
    const char* text;
    const char* token;
    const char* rest;
  } tokens[] = {{"'New York' rest", "New York", " rest"}, {"\"a'b", "a", "b"}, {"plain", "plain", ""}, {"''", "", ""}};
  for (const Token& t : tokens) {
    string text = t.text;
    char* p = &text[0];
    std::unique_ptr<FBL_String> token(f->GetTokenValue(p));
    EXPECT_STREQ(token->c_str(), t.token) << t.text;
    EXPECT_STREQ(p, t.rest) << t.text;
  }
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(StringFieldTest);

}  // namespace

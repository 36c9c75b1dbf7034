// The String field in containers of each byte order: values cut at the maximum length
// and their slots, the other character set of a swapped file, slots past the file's
// end; its index of length-prefixed keys against a std::multimap of the same rows
// (exact, range and prefix searches, values longer than a key sharing it, bytes of
// 0x80 and above, the last-sorting byte after a prefix), kept by single adds, deletes
// and the bulk builder; a change of language; assignment from every type.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "storage/fbl_index_file.h"
#include "tests/support/field_fixture.h"

namespace {

using std::string;

std::vector<u32> Ids(const FBL_BitSet& set) {
  std::vector<u32> ids;
  for (u32 r = 1; r <= set.GetMaxValue(); ++r)
    if (set.Include(r)) ids.push_back(r);
  return ids;
}

std::vector<u32> Owned(FBL_BitSet* set) {
  std::unique_ptr<FBL_BitSet> owned(set);
  return Ids(*owned);
}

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
    if (c < 0x80) EXPECT_EQ(there, in) << c;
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
      EXPECT_EQ(Owned(f->Find(p.c_str())), expect([&](const string& v) { return v == k; }));
      // The same pointer, left included and right not: every value that starts with it.
      EXPECT_EQ(Owned(f->Find(p.c_str(), true, p.c_str(), false)),
                expect([&](const string& v) { return v.compare(0, k.size(), k) == 0; }));
      // Two pointers to equal texts: the half-open range, empty.
      const string copy = p;
      EXPECT_EQ(Owned(f->Find(p.c_str(), true, copy.c_str(), false)), std::vector<u32>{});
      EXPECT_EQ(Owned(f->Find(p.c_str(), false, nullptr, false)),
                expect([&](const string& v) { return v > k; }));
      EXPECT_EQ(Owned(f->Find(nullptr, false, p.c_str(), true)),
                expect([&](const string& v) { return v <= k; }));
      FBL_String left(p.c_str()), right("b");
      EXPECT_EQ(Owned(f->Find(&left, true, &right, false)),
                expect([&](const string& v) { return v >= k && v < "b"; }));
      std::unique_ptr<FBL_ArraySet> array(f->FindAsArraySet(p.c_str(), true, p.c_str(), false));
      EXPECT_EQ(array->GetCount(), Owned(f->Find(p.c_str(), true, p.c_str(), false)).size());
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
  EXPECT_EQ(Owned(f->Find("A", true, "Z", true)), (std::vector<u32>{2, 4}));
  FBL_Language* german = FBL_LanguageManager::GetLanguage("German");
  FBL_Language* french = FBL_LanguageManager::GetLanguage("French");
  ASSERT_NE(german->GetSortTable(), nullptr);
  ASSERT_EQ(german->GetCompareFunction(), french->GetCompareFunction());
  f->SetLanguage(german, true);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(f->GetCompareFunction(), german->GetCompareFunction());
  // Rebuilt in the new order when searched.
  std::vector<u32> all = Owned(f->Find("", true, nullptr, false));
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(f->GetIndex()->ExistsOnDisk());
  f->SetLanguage(french, false);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(f->GetLanguage(), french);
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

INSTANTIATE_BYTE_ORDERS(StringFieldTest);

}  // namespace

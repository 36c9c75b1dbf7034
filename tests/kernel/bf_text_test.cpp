// The Text field in containers of each byte order. Through an indexed table: texts of 0
// bytes to tens of KB (NULL and empty among them, bytes of 0x80 and above, texts longer
// than a key sharing their first 255 bytes) in a whole-value index (compressed texts)
// and a word index, mirrored in SQLite as BLOBs over seeded adds, updates and deletes,
// indexes thrown out on the way and the database reopened: the values, the pair counts,
// exact, prefix and range searches and word searches against SQLite ("ASCII": by
// bytes), and the whole-value index's sort map; changes in part moving the keys. Then
// the stored character set of a swapped file, calculated texts, flags, language,
// tokens, the schema items and the old stream, and pattern searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_string.h"
#include "kernel/bf_text.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_indexed_table.h"
#include "kernel/fbl_method_parser.h"
#include "kernel/obl_item.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_file_stream.h"
#include "storage/fbl_index_file.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/sort_reference.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/table_fixture.h"
#include "tests/support/text_records.h"

namespace {

using std::string;

class TextTableTest : public TextTableWorldTest {
 protected:
  void SetUp() override {
    TextTableWorldTest::SetUp();
    mSql.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
    mSql.Exec("CREATE TABLE words(id INTEGER, word BLOB)");
  }

  Text DrawText(std::mt19937& random) {
    static const string kAlphabet = string("ab \xE9\x8E") + '\xFF';
    const u32 kind = random() % 16;
    if (kind == 0) return std::nullopt;
    if (kind == 1) return string();
    // Longer than a key, the same first 255 bytes.
    if (kind == 2) return string(255, 'q') + string(1 + random() % 60, kAlphabet[random() % kAlphabet.size()]);
    string v;
    const u32 n = kind == 3 ? 2000 + random() % 30000 : random() % 6;
    for (u32 i = 0; i < n; ++i) v += kAlphabet[random() % kAlphabet.size()];
    return v;
  }
  Text DrawWords(std::mt19937& random) {
    static const char* const kWords[] = {"red", "green", "blue", "a", "B2", "b2", "zz9"};
    static const char* const kGaps[] = {" ", ", ", "--", "\t"};
    const u32 kind = random() % 10;
    if (kind == 0) return std::nullopt;
    if (kind == 1) return string();
    if (kind == 2) return string("--");
    string v;
    for (u32 n = 1 + random() % (kind == 3 ? 200 : 5); n; --n) {
      v += kWords[random() % 7];
      v += kGaps[random() % 4];
    }
    return v;
  }

  void Mirror(u32 id, const Text& t, const Text& w) {
    mSql.Exec("INSERT OR REPLACE INTO t VALUES(" + std::to_string(id) + ", " + (t ? SqlBlob(*t) : "NULL") + ")");
    mSql.Exec("DELETE FROM words WHERE id = " + std::to_string(id));
    if (w)
      for (const string& word : WordsOf(*w))
        mSql.Exec("INSERT INTO words VALUES(" + std::to_string(id) + ", " + SqlBlob(word) + ")");
    mRows[id] = {t, w};
  }

  void Step(std::mt19937& random) {
    const u32 roll = random() % 10;
    if (mRows.empty() || roll < 4) {
      const Text t = DrawText(random), w = DrawWords(random);
      Put(mT, t);
      Put(mW, w);
      Mirror(mTable->AddRecord(true), t, w);
      return;
    }
    auto it = mRows.begin();
    std::advance(it, random() % mRows.size());
    const u32 id = it->first;
    ASSERT_TRUE(mTable->GoToRecord(id));
    auto [t, w] = it->second;
    if (roll < 8) {
      const u32 which = 1 + random() % 3;
      if (which & 1) Put(mT, t = DrawText(random));
      if (which & 2) Put(mW, w = DrawWords(random));
      mTable->UpdateRecord(true);
      Mirror(id, t, w);
      return;
    }
    // At times after edits that are never written.
    if (roll == 9) Put(mT, DrawText(random));
    mTable->DeleteRecord(false);
    mRows.erase(id);
    mSql.Exec("DELETE FROM t WHERE id = " + std::to_string(id));
    mSql.Exec("DELETE FROM words WHERE id = " + std::to_string(id));
  }

  std::vector<u32> SqliteIds(const string& from, const string& condition) {
    std::vector<u32> ids;
    for (i64 id : mSql.Integers("SELECT DISTINCT id FROM " + from + " WHERE " + condition + " ORDER BY id"))
      ids.push_back(static_cast<u32>(id));
    return ids;
  }
  void ExpectAgreement(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(mTable->GetRecordCount(), mRows.size());
    for (const auto& [id, row] : mRows) {
      ASSERT_TRUE(mTable->GoToRecord(id));
      EXPECT_EQ(Held(mT), row.first) << id;
      EXPECT_EQ(Held(mW), row.second) << id;
    }
    EXPECT_EQ(PairCount(mT), mRows.size());
    EXPECT_EQ(PairCount(mW), mRows.size());
    const string longBase(255, 'q');
    const std::vector<string> probes = {"a", "ab", "b\xFF", "\xE9", "\x8E" "a", "\xFF", " ", longBase,
                                        longBase + "a", "q"};
    // The key: the first 255 bytes (SQLite's substr of an empty BLOB is NULL).
    const string key = "(CASE WHEN length(v) > 255 THEN substr(v, 1, 255) ELSE v END)";
    for (const string& p : probes) {
      SCOPED_TRACE("probe '" + p + "'");
      const string k = SqlBlob(p.substr(0, 255));
      EXPECT_EQ(Owned(mT->Find(p.c_str())), SqliteIds("t", key + " = " + k));
      // The same pointer, left included and right not: every text that starts with it.
      EXPECT_EQ(Owned(mT->Find(p.c_str(), true, p.c_str(), false)),
                SqliteIds("t", "substr(v, 1, length(" + k + ")) = " + k));
      EXPECT_EQ(Owned(mT->Find(p.c_str(), false, nullptr, false)), SqliteIds("t", key + " > " + k));
      EXPECT_EQ(Owned(mT->Find(nullptr, false, p.c_str(), true)), SqliteIds("t", key + " <= " + k));
      FBL_String left(p.c_str()), right("b");
      EXPECT_EQ(Owned(mT->Find(&left, true, &right, false)),
                SqliteIds("t", key + " >= " + k + " AND " + key + " < x'62'"));
      std::unique_ptr<FBL_ArraySet> array(mT->FindAsArraySet(p.c_str(), true, p.c_str(), false));
      EXPECT_EQ(array->GetCount(), Owned(mT->Find(p.c_str(), true, p.c_str(), false)).size());
    }
    // The empty text as both bounds: the records without text.
    EXPECT_EQ(Owned(mT->Find("")), SqliteIds("t", "v IS NULL OR v = x''"));
    EXPECT_EQ(Owned(mT->Find(static_cast<const char*>(nullptr), false, nullptr, false)), SqliteIds("t", "v IS NOT NULL"));
    for (const char* word : {"red", "green", "B2", "b2", "zz9", "a", "--", "blue,"}) {
      SCOPED_TRACE(word);
      EXPECT_EQ(Owned(mW->Find(word)), SqliteIds("words", "word = " + SqlBlob(word)));
    }
  }

  std::map<u32, std::pair<Text, Text>> mRows;
  SqliteReference mSql;
};

TEST_P(TextTableTest, ValuesKeysAndSearchesAgreeWithSqlite) {
  // T keeps its texts compressed.
  ASSERT_NE(mT->GetCompressor(), nullptr);
  std::mt19937 random(GetParam() * 17 + 3);
  for (int batch = 0; batch < 6; ++batch) {
    for (int i = 0; i < 50; ++i) {
      Step(random);
      if (HasFatalFailure()) return;
    }
    ExpectAgreement("batch");
    // Indexes thrown out: built again by the next step's open, which counts its record
    // once.
    if (batch % 2 == 0) {
      mT->ThrowOutIndex(true);
      mW->ThrowOutIndex(true);
      Step(random);
      ExpectAgreement("thrown out");
    }
    if (batch % 3 == 2) {
      mTable->Flush();
      ReopenWorld();
      ExpectAgreement("reopened");
    }
  }
}

// The sort map of the whole-value index: a selection sorted through it in either
// direction comes out as the texts' keys (the first 255 bytes, by bytes for "ASCII";
// NULL lowest, an empty text next) order it; deletes keep the map, an add drops it and
// the next sort builds it again. The word index has none.
TEST_P(TextTableTest, TheSortMapOrdersTheTextsByTheirKeys) {
  std::mt19937 random(GetParam() * 5 + 1);
  for (int i = 0; i < 120; ++i) {
    Step(random);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(mW->GetSM(true), nullptr);
  auto expectSorted = [&](const char* when) {
    SCOPED_TRACE(when);
    // Each text's rank among the distinct keys, as a number the reference sort takes.
    std::map<string, double> ranks;
    for (const auto& [id, row] : mRows)
      if (row.first) ranks[row.first->substr(0, 255)] = 0;
    double next = 0;
    for (auto& [key, rank] : ranks) rank = next++;
    FBL_SM* map = mT->GetSM(true);
    ASSERT_NE(map, nullptr);
    for (const bool ascending : {true, false}) {
      FBL_BitSet selection(mTable->GetMaxRecID());
      std::vector<SortRow> rows;
      for (const auto& [id, row] : mRows) {
        if (random() % 4 == 0) continue;
        selection.SetBit(id);
        rows.push_back({id, {row.first ? std::optional<double>(ranks[row.first->substr(0, 255)]) : std::nullopt}});
      }
      EXPECT_EQ(SortThroughMaps(selection, {map}, {ascending}), ReferenceSort(rows, {ascending}))
          << (ascending ? "ascending" : "descending");
    }
  };
  expectSorted("built");
  // Deletes below the highest record id (the map's size follows that id).
  for (int i = 0; i < 10; ++i) {
    auto it = mRows.begin();
    std::advance(it, random() % (mRows.size() - 1));
    ASSERT_TRUE(mTable->GoToRecord(it->first));
    mTable->DeleteRecord(false);
    mRows.erase(it);
  }
  EXPECT_NE(mT->GetSM(false), nullptr);
  expectSorted("after deletes");
  Put(mT, Text("a new text"));
  Put(mW, Text());
  mRows[mTable->AddRecord(true)] = {Text("a new text"), Text()};
  EXPECT_EQ(mT->GetSM(false), nullptr);
  expectSorted("after an add");
}

// Changes in part (a write at an offset, a new length) move a record's keys in both
// indexes at its update, also when they change the first bytes, and the old text is
// what the update takes away; a record deleted with such a change not yet written loses
// the keys of its stored text.
TEST_P(TextTableTest, ChangesInPartMoveTheKeys) {
  const struct {
    const char* text;
    u32 at;
    const char* data;  // null: the length becomes `at`
    string after;
  } cases[] = {
      {"red green", 4, "blue", "red bluen"},
      {"red green", 9, " zz9", "red green zz9"},
      {"red green", 3, nullptr, "red"},
      {"red", 5, nullptr, string("red\0\0", 5)},
      {"a", 1, "b2 blue", "ab2 blue"},
  };
  std::map<u32, Text> texts;
  auto change = [](BF_TEXT* f, u32 at, const char* data) {
    if (data)
      f->WriteBLOBData(data, static_cast<u32>(std::strlen(data)), at);
    else
      f->SetBLOBLength(at);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + string(" -> ") + c.after);
    Put(mT, string(c.text));
    Put(mW, string(c.text));
    const u32 id = mTable->AddRecord(true);
    ASSERT_TRUE(mTable->GoToRecord(id));
    change(mT, c.at, c.data);
    change(mW, c.at, c.data);
    mTable->UpdateRecord(true);
    texts[id] = c.after;
    ASSERT_TRUE(mTable->GoToRecord(id));
    EXPECT_EQ(Held(mT), texts[id]);
    EXPECT_EQ(Held(mW), texts[id]);
    ExpectTextIndexOf(mT, texts);
    ExpectTextIndexOf(mW, texts);
  }
  for (const auto& [id, text] : texts) {
    ASSERT_TRUE(mTable->GoToRecord(id));
    change(mT, 1, "zz9 ");
    change(mW, 0, nullptr);
    mTable->DeleteRecord(false);
  }
  EXPECT_EQ(PairCount(mT), 0u);
  EXPECT_EQ(PairCount(mW), 0u);
}

INSTANTIATE_BYTE_ORDERS(TextTableTest);

}  // namespace

namespace {

// Record r's text by a rule of its own: NULL for every third record, empty for r = 4,
// otherwise "rec r" followed by r x 30 bytes of 'x' and é, so that some pass a key.
class RecordTextItem : public OBL_Item {
 public:
  RecordTextItem() : OBL_Item(kFunction) { mResultType = kResultString; }
  static Text For(u32 recID) {
    if (recID % 3 == 0) return std::nullopt;
    if (recID == 4) return string();
    return "rec " + std::to_string(recID) + string(recID * 30, 'x') + "\xE9";
  }
  void setup_length_type() override { mLengthType = kLengthUnbounded; }
  u32 define_length(u32 recID) override {
    const Text t = For(recID);
    return t ? static_cast<u32>(t->size()) : 0;
  }
  char* str_val(u32 recID, char* buffer, u32 size) override {
    const Text t = For(recID);
    mIsNull = t ? 0 : 1;
    if (!buffer || !size) return buffer;
    const u32 n = t ? std::min<u32>(static_cast<u32>(t->size()), size - 1) : 0;
    if (n) std::memcpy(buffer, t->data(), n);
    buffer[n] = '\0';
    return buffer + n;
  }
  using OBL_Item::str_val;
};

class RecordTextParser : public FBL_MethodParser {
 public:
  RecordTextParser() { FBL_SetMethodParser(this); }
  ~RecordTextParser() override { FBL_SetMethodParser(nullptr); }
  OBL_Item* Parse(FBL_BaseObjectServices*, char*) override { return new RecordTextItem; }
};

class TextFieldTest : public FieldFixture {
 protected:
  void SetUp() override {
    FBL_LanguageManager::InitStaticMembers();
    FieldFixture::SetUp();
  }
  BF_TEXT* Add(const char* name, u16 flags = 0) {
    BF_TEXT* f = Adopt(new BF_TEXT(name, flags));
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    return f;
  }
  // A record added with its keys, as the indexed table keeps it.
  u32 AddRecord(BF_TEXT* f, const Text& v) {
    Put(f, v);
    const u32 r = mTable->AddRecord(false);
    f->AddToIndex(0, nullptr, nullptr, true);
    return r;
  }
  // The bytes the BLOB file holds for the current value.
  static string Stored(BF_TEXT* f) {
    string s(f->GetDataSize(), '\0');
    if (!s.empty()) f->BF_BLOB::LoadBLOBData(&s[0], static_cast<u32>(s.size()), 0);
    return s;
  }
};

// A swapped file keeps Mac OS Roman: what is written reads back as written, through
// ReadBLOBData and GetString alike (translated once), and also after reopening; an empty
// text stays an empty text, not NULL; the index keys are the native texts.
TEST_P(TextFieldTest, TheOtherByteOrderKeepsTheOtherCharacterSet) {
  BF_TEXT* f = Add("T", kFBL_Indexed);
  BF_STRING* s = Adopt(new BF_STRING("S", 10, kFBL_Nullable));
  BF_BLOB* b = Adopt(new BF_BLOB("B", 0));
  BF_TEXT* t = Add("Other");
  mTable->CreateAll();
  string high;
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  const std::vector<Text> rows = {string("\xE9t\xE9"), high, string(), std::nullopt, string("plain")};
  for (const Text& v : rows) AddRecord(f, v);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (u32 r = 1; r <= rows.size(); ++r) {
      f->ReadRecord(r, nullptr);
      EXPECT_EQ(Held(f), rows[r - 1]) << r;
      std::unique_ptr<FBL_String> text(f->GetString(0xFFFFFFFFu));
      EXPECT_EQ(text ? Text(string(text->c_str(), text->GetLength())) : Text(), rows[r - 1]) << r;
      if (!rows[r - 1]) continue;
      string stored = *rows[r - 1];
      if (Swapped()) BF_STRING::TranslateFromNative(stored.data(), stored.data(), static_cast<u32>(stored.size()));
      EXPECT_EQ(Stored(f), stored) << r;
    }
    f->ReadRecord(1, nullptr);
    std::unique_ptr<FBL_String> cut(f->GetString(2));
    EXPECT_STREQ(cut->c_str(), "\xE9t");
    char small[3];
    f->GetString(small, 3);
    EXPECT_STREQ(small, "\xE9t");
    // Other fields take the native text: a String, a BLOB (stored as it stands) and
    // another Text field.
    s->Assign(*f);
    EXPECT_STREQ(s->GetText(), "\xE9t\xE9");
    b->Assign(*f);
    EXPECT_EQ(Held(b), rows[0]);
    t->Assign(*f);
    EXPECT_EQ(Held(t), rows[0]);
    EXPECT_EQ(Stored(t), Stored(f));
    EXPECT_EQ(Owned(f->Find("\xE9t\xE9")), (std::vector<u32>{1}));
    EXPECT_EQ(Owned(f->Find("\xE9", true, "\xE9", false)), (std::vector<u32>{1}));
    EXPECT_EQ(Owned(f->Find(high.c_str())), (std::vector<u32>{2}));
    EXPECT_EQ(Owned(f->Find("")), (std::vector<u32>{3, 4}));
    mTable->CloseAll();
    mTable->OpenAll();
  }
  mTable->CloseAll();
}

// A calculated text: its method's text for the field's record, no byte written past the
// length asked for, NULL following the method; its index made from the method's texts.
TEST_P(TextFieldTest, ACalculatedTextIsItsMethodsText) {
  RecordTextParser parser;
  auto* f = new BF_TEXT("C", kFBL_Indexed);
  f->SetMethod("rule", false, false);
  Adopt(f);
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  mTable->CreateAll();
  mTable->MarkRecords(9);
  for (u32 r = 1; r <= 9; ++r) {
    SCOPED_TRACE(r);
    const Text want = RecordTextItem::For(r);
    f->SetRecID(r);
    std::unique_ptr<FBL_String> text(f->GetString(0xFFFFFFFFu));
    EXPECT_EQ(text ? Text(string(text->c_str(), text->GetLength())) : Text(), want);
    EXPECT_EQ(f->IsNull(), !want);
    const string full = want.value_or("");
    EXPECT_EQ(f->GetDataSize(), full.size());
    // Parts at offsets, in a buffer of guard bytes.
    for (u32 offset : {0u, 2u, static_cast<u32>(full.size()), static_cast<u32>(full.size()) + 5}) {
      string buffer(12, '#');
      const u32 n = f->ReadBLOBData(&buffer[0], 10, offset);
      const string part = offset <= full.size() ? full.substr(offset, 10) : string();
      EXPECT_EQ(n, part.size()) << offset;
      EXPECT_EQ(buffer, part + string(12 - part.size(), '#')) << offset;
    }
  }
  // The keys are the first 255 bytes of each text, built by the bulk builder.
  std::unique_ptr<FBL_String> five(new FBL_String(RecordTextItem::For(5)->c_str()));
  EXPECT_EQ(Owned(f->Find(five->c_str())), (std::vector<u32>{5}));
  EXPECT_EQ(Owned(f->Find("rec ", true, "rec ", false)), (std::vector<u32>{1, 2, 5, 7, 8}));
  EXPECT_EQ(Owned(f->Find("")), (std::vector<u32>{3, 4, 6, 9}));
  // A Text source gives a String field its text, cut at its length.
  BF_STRING* s = Adopt(new BF_STRING("S", 6, kFBL_Nullable));
  for (u32 r : {1u, 3u, 4u}) {
    f->SetRecID(r);
    *s = "stale";
    s->Assign(*f);
    EXPECT_EQ(s->IsNull(), !RecordTextItem::For(r)) << r;
    EXPECT_EQ(string(s->GetText()), RecordTextItem::For(r).value_or("").substr(0, 6)) << r;
  }
  mTable->CloseAll();
}

// Flags: Unique never, Indexed kept, ByWords throwing the index out; the language; the
// key form; tokens.
TEST_P(TextFieldTest, FlagsLanguageKeysAndTokens) {
  BF_TEXT* f = Add("T", kFBL_Indexed | kFBL_Unique | kFBL_Nullable);
  EXPECT_EQ(f->GetType(), kTypeText);
  EXPECT_EQ(f->GetFlags() & (kFBL_Indexed | kFBL_Unique), kFBL_Indexed);
  mTable->CreateAll();
  for (const char* v : {"b", "A", "a b", "B"}) AddRecord(f, string(v));
  EXPECT_EQ(Owned(f->Find("A", true, "Z", true)), (std::vector<u32>{2, 4}));
  ASSERT_TRUE(f->GetIndex()->ExistsOnDisk());
  f->SetFlags(kFBL_Unique, true);
  EXPECT_EQ(f->GetFlags() & kFBL_Unique, 0);
  f->SetFlags(kFBL_ByWords, true);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(f->GetSM(true), nullptr);
  EXPECT_EQ(Owned(f->Find("b")), (std::vector<u32>{1, 3}));
  f->ClearFlags(kFBL_ByWords, true);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(Owned(f->Find("b")), (std::vector<u32>{1}));
  // Another language throws the index out also with the same compare function.
  FBL_Language* german = FBL_LanguageManager::GetLanguage("German");
  ASSERT_EQ(german->GetCompareFunction(), FBL_LanguageManager::GetLanguage("French")->GetCompareFunction());
  f->SetLanguage(german, true);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(Owned(f->Find("a b")), (std::vector<u32>{3}));
  f->SetLanguage("French", false);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(f->GetCompareFunction(), german->GetCompareFunction());
  {
    BF_TEXT clone;
    clone.InitClonedField(f, nullptr);
    EXPECT_EQ(clone.GetLanguage(), f->GetLanguage());
    EXPECT_EQ(clone.GetCompareFunction(), f->GetCompareFunction());
  }
  // A compare function of the application's throws the index out; the one built again
  // follows it.
  f->SetCompareFunction(ReversedBytes);
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  EXPECT_EQ(Owned(f->Find("a", false, nullptr, false)), (std::vector<u32>{2, 4}));
  f->SetCompareFunction(german->GetCompareFunction());
  EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());

  // Keys are length-prefixed, at most 255 bytes; the key buffer takes one whole.
  EXPECT_EQ(f->GetKeyBytes(), 255u);
  const char key[] = "\x03" "abc";
  f->SetValue(key);
  EXPECT_EQ(string(f->GetKey(), 4), string(key, 4));
  EXPECT_EQ(f->GetValueBytes(nullptr), 4u);
  EXPECT_EQ(f->CompareValueWith("\x03" "abd"), -1);
  EXPECT_EQ(f->Compare("\x02" "ab", "\x01" "b"), -1);

  const struct {
    const char* text;
    const char* token;
    const char* rest;
  } tokens[] = {{"abc\"def", "abc", "\"def"}, {"'x'", "", "'x'"}, {"New York", "New York", ""}, {"", "", ""}};
  for (const auto& t : tokens) {
    char* p = const_cast<char*>(t.text);
    std::unique_ptr<FBL_String> token(f->GetTokenValue(p));
    EXPECT_STREQ(token->c_str(), t.token) << t.text;
    EXPECT_STREQ(p, t.rest) << t.text;
  }
  mTable->CloseAll();
}

// "Language" and the flags through the schema element and the old stream: the language
// id as a u16 in the file's order after the BLOB field's part; Indexed and ByWords kept.
TEST_P(TextFieldTest, LanguageAndFlagsGoThroughTheSchemaAndTheOldStream) {
  NumericFieldFactory factory;
  BF_TEXT* f = Add("Notes", kFBL_Indexed | kFBL_ByWords);
  FBL_Language* german = FBL_LanguageManager::GetLanguage("German");
  f->SetLanguage(german, false);
  const u32 rec = f->WriteSysItem();
  const i32 id = FBL_LanguageManager::DoGetLanguageID(german->GetName());
  ASSERT_GE(id, 0);
  auto expectBack = [&](FBL_BaseField* back) {
    auto* t = dynamic_cast<BF_TEXT*>(back);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetLanguage(), FBL_LanguageManager::GetLanguage(i16(id)));
    EXPECT_EQ(t->GetFlags() & (kFBL_Indexed | kFBL_ByWords | kFBL_Unique), kFBL_Indexed | kFBL_ByWords);
  };
  {
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromSysTable(&mStore, rec));
    expectBack(back.get());
  }
  FBL_FileStream stream(mFile.get(), FBL_MakeNameCode(1, 2, 9));
  stream.Create();
  stream.Open();
  f->PutTo(stream);
  const u64 end = stream.GetLength();
  u8 tail[2];
  stream.SetPosition(end - 2);
  stream.Read(reinterpret_cast<char*>(tail), 2);
  EXPECT_EQ(FBL_LoadU16(tail, Swapped()), u16(id));
  stream.SetPosition(0);
  {
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromStream(stream));
    expectBack(back.get());
    EXPECT_EQ(stream.GetPosition(), end);
  }
  stream.Close();
}

// Both pattern searches read every live record's whole text (past its first 255 bytes),
// in the native character set also in a swapped file; NULLs never match.
TEST_P(TextFieldTest, PatternSearchesReadTheWholeText) {
  BF_TEXT* f = Add("T", kFBL_Indexed);
  mTable->CreateAll();
  const std::vector<Text> rows = {string(300, 'a') + "Smith", string("smith"), std::nullopt, string("\xE9t\xE9"),
                                  string("Jones")};
  for (const Text& v : rows) AddRecord(f, v);
  const struct {
    const char* pattern;
    bool caseSensitive;
    std::vector<u32> ids;
  } cases[] = {{"Smith$", true, {1}}, {"smith", false, {1, 2}}, {"^\xE9", true, {4}}, {"\xC9", false, {4}},
               {"o", true, {5}}};
  for (const auto& c : cases) {
    EXPECT_EQ(Owned(f->SearchLike(c.pattern, c.caseSensitive)), c.ids) << c.pattern;
    EXPECT_EQ(Owned(f->SearchRegEx(c.pattern, c.caseSensitive)), c.ids) << c.pattern;
  }
  EXPECT_EQ(ErrorOf([&] { delete f->SearchLike("(", true); }), ERR_PARSER);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(TextFieldTest);

}  // namespace

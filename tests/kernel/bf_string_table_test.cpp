// String fields in the indexed table's record cycle, in containers of each byte order: a
// Unique code, an Indexed name with repeated values (bytes of 0x80 and above among them)
// and an Indexed ByWords list of tags, through seeded adds, updates (some writing the
// stored value again, some refused) and deletes (some after edits never written), checked
// against a model after every batch and after reopening: the values read back, the
// records of every value, prefix and word, the pair counts; a duplicate code refused with
// 344 with nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_string.h"
#include "kernel/fbl_indexed_table.h"
#include "storage/fbl_index_file.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/error_of.h"
#include "tests/support/table_fixture.h"

namespace {

using std::string;
using Text = std::optional<string>;

const char* const kWords[] = {"red", "green", "blue", "x1", "2b"};

struct Entry {
  Text code, name;
  string tags;
  std::set<string> words;  // the words of tags, each once
};

class StringTableTest : public TableWorldTest {
 protected:
  void SetUp() override {
    FBL_LanguageManager::InitStaticMembers();
    TableWorldTest::SetUp();
  }
  void OpenWorld() override {
    OpenDatabase();
    mTable.reset(new FBL_IndexedTable(mDb.get(), kTableCode));
    mCode = Connect(new BF_STRING("Code", 8, kFBL_Nullable | kFBL_Indexed | kFBL_Unique));
    mName = Connect(new BF_STRING("Name", 20, kFBL_Nullable | kFBL_Indexed));
    mTags = Connect(new BF_STRING("Tags", 40, kFBL_Indexed | kFBL_ByWords));
    mTable->Init();
  }

  static void Set(BF_STRING* f, const Text& v) {
    if (v)
      *f = v->c_str();
    else
      f->SetBlank();
  }
  void Put(const Entry& e) {
    Set(mCode, e.code);
    Set(mName, e.name);
    Set(mTags, e.tags);
  }
  bool CodeTaken(const Text& code, u32 except = 0) const {
    if (!code) return false;
    for (const auto& [id, e] : mRows)
      if (id != except && e.code == code) return true;
    return false;
  }

  Text DrawCode(std::mt19937& random) {
    if (random() % 8 == 0) return std::nullopt;
    // Some codes share their first bytes; some hold bytes of the other character set.
    const string stem = random() % 3 ? "c" : "\xE9\x8E";
    return stem + std::to_string(random() % 150);
  }
  Entry Draw(std::mt19937& random) {
    static const char* const kNames[] = {"Smith", "smith", "Sm\xE9th", "Jones", "", "Sm", "\xFF\xFF"};
    Entry e;
    e.code = DrawCode(random);
    if (random() % 6) e.name = kNames[random() % 7];
    // Repeated words, and now and then a value without words.
    if (random() % 7 == 0) {
      e.tags = random() % 2 ? "--" : "";
      return e;
    }
    for (u32 n = random() % 5; n; --n) {
      const string w = kWords[random() % 5];
      e.tags += (e.tags.empty() ? "" : random() % 2 ? ", " : " ") + w;
      e.words.insert(w);
    }
    return e;
  }
  u32 AnyLive(std::mt19937& random) const {
    auto it = mRows.begin();
    std::advance(it, random() % mRows.size());
    return it->first;
  }

  void Step(std::mt19937& random) {
    const u32 roll = random() % 10;
    if (mRows.empty() || roll < 4) {
      Entry e = Draw(random);
      if (random() % 4 == 0 && !mRows.empty()) e.code = mRows.at(AnyLive(random)).code;
      Put(e);
      if (CodeTaken(e.code)) {
        EXPECT_EQ(ErrorOf([&] { mTable->AddRecord(true); }), ERR_FIELD_IS_UNIQUE);
        return;
      }
      mRows[mTable->AddRecord(true)] = e;
      return;
    }
    const u32 id = AnyLive(random);
    ASSERT_TRUE(mTable->GoToRecord(id));
    Entry e = mRows.at(id);
    const Entry drawn = Draw(random);
    const u32 which = random() % 8;
    // Every field is written again; those whose value stays keep their keys.
    if (which & 1) e.code = random() % 3 ? drawn.code : mRows.at(AnyLive(random)).code;
    if (which & 2) e.name = drawn.name;
    if (which & 4) {
      e.tags = drawn.tags;
      e.words = drawn.words;
    }
    if (roll < 8) {
      Put(e);
      if (CodeTaken(e.code, id)) {
        EXPECT_EQ(ErrorOf([&] { mTable->UpdateRecord(true); }), ERR_FIELD_IS_UNIQUE);
        return;
      }
      mTable->UpdateRecord(true);
      for (BF_STRING* f : {mCode, mName, mTags}) EXPECT_FALSE(f->IsChanged()) << f->GetName().c_str();
      mRows[id] = e;
      return;
    }
    // A delete, at times after edits never written: the stored keys go.
    if (roll == 9) Put(e);
    mTable->DeleteRecord(false);
    mRows.erase(id);
  }

  template <class Pick>
  std::vector<u32> Expected(Pick pick) const {
    std::vector<u32> ids;
    for (const auto& [id, e] : mRows)
      if (pick(e)) ids.push_back(id);
    return ids;
  }

  void ExpectAgreement(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(mTable->GetRecordCount(), mRows.size());
    std::set<string> codes = {"c", "c1", "\xE9"}, names = {"Sm", "S", "\xFF"};
    for (const auto& [id, e] : mRows) {
      ASSERT_TRUE(mTable->GoToRecord(id));
      EXPECT_EQ(mCode->IsNull() ? Text() : Text(mCode->GetText()), e.code) << id;
      EXPECT_EQ(mName->IsNull() ? Text() : Text(mName->GetText()), e.name) << id;
      EXPECT_EQ(string(mTags->GetText()), e.tags) << id;
      if (e.code) codes.insert(*e.code);
      if (e.name) names.insert(*e.name);
    }
    for (const string& c : codes) {
      EXPECT_EQ(TakeIds(mCode->Find(c.c_str())), Expected([&](const Entry& e) { return e.code == c; })) << c;
      EXPECT_EQ(TakeIds(mCode->Find(c.c_str(), true, c.c_str(), false)),
                Expected([&](const Entry& e) { return e.code && e.code->compare(0, c.size(), c) == 0; }))
          << c;
    }
    for (const string& n : names) {
      EXPECT_EQ(TakeIds(mName->Find(n.c_str())), Expected([&](const Entry& e) { return e.name == n; })) << n;
      EXPECT_EQ(TakeIds(mName->Find(n.c_str(), true, n.c_str(), false)),
                Expected([&](const Entry& e) { return e.name && e.name->compare(0, n.size(), n) == 0; }))
          << n;
    }
    for (const char* w : kWords)
      EXPECT_EQ(TakeIds(mTags->Find(w)), Expected([&](const Entry& e) { return e.words.count(w) != 0; })) << w;
    // A value without words is found under its whole text.
    for (const char* whole : {"--", ""})
      EXPECT_EQ(TakeIds(mTags->Find(whole)), Expected([&](const Entry& e) { return e.tags == whole; })) << whole;
    EXPECT_EQ(TakeIds(mCode->FindNulls()), Expected([](const Entry& e) { return !e.code; }));
    // Every index counts records, NULLs and word lists alike.
    for (BF_STRING* f : {mCode, mName, mTags}) {
      auto* index = dynamic_cast<FBL_IndexFile*>(f->GetIndex());
      ASSERT_NE(index, nullptr) << f->GetName().c_str();
      EXPECT_EQ(index->GetPairCount(), mRows.size()) << f->GetName().c_str();
    }
  }

  BF_STRING* mCode = nullptr;
  BF_STRING* mName = nullptr;
  BF_STRING* mTags = nullptr;
  std::map<u32, Entry> mRows;
};

TEST_P(StringTableTest, SeededRecordCycleAgreesWithTheModel) {
  std::mt19937 random(GetParam() * 17 + 5);
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 60; ++i) {
      Step(random);
      if (HasFatalFailure()) return;
    }
    ExpectAgreement("batch");
    if (batch % 3 == 2) {
      ReopenWorld();
      ExpectAgreement("reopened");
    }
  }
}

// The unique check looks the value up in the index (FindValue): a code another record
// holds is refused before anything is written; the record's own code, written again, is
// no change and no duplicate.
TEST_P(StringTableTest, ADuplicateCodeIsRefusedAndTheOwnCodeIsNoChange) {
  const Entry rows[] = {{string("c1"), string("Smith"), "red", {"red"}},
                        {string("c2"), string("Jones"), "blue", {"blue"}},
                        {std::nullopt, std::nullopt, "", {}}};
  for (const Entry& e : rows) {
    Put(e);
    mRows[mTable->AddRecord(true)] = e;
  }
  u32 count = 0;
  *mCode = "c2";
  EXPECT_TRUE(mCode->FindValue(&count));
  EXPECT_EQ(count, 1u);
  Put({string("c2"), string("x"), "green", {"green"}});
  EXPECT_EQ(ErrorOf([&] { mTable->AddRecord(true); }), ERR_FIELD_IS_UNIQUE);
  ASSERT_TRUE(mTable->GoToRecord(1));
  *mCode = "c2";
  *mTags = "green";
  EXPECT_EQ(ErrorOf([&] { mTable->UpdateRecord(true); }), ERR_FIELD_IS_UNIQUE);
  ExpectAgreement("after the refusals");

  // The stored values written again: none differs, nothing is written or moved.
  ASSERT_TRUE(mTable->GoToRecord(1));
  for (BF_STRING* f : {mCode, mName, mTags}) f->SetString(std::string(f->GetText()).c_str());
  mTable->UpdateRecord(true);
  for (BF_STRING* f : {mCode, mName, mTags}) EXPECT_FALSE(f->IsChanged()) << f->GetName().c_str();
  // NULLs never conflict.
  Put({std::nullopt, string("Sm"), "red red", {"red"}});
  mRows[mTable->AddRecord(true)] = {std::nullopt, string("Sm"), "red red", {"red"}};
  ReopenWorld();
  ExpectAgreement("reopened");
}

}  // namespace

INSTANTIATE_BYTE_ORDERS(StringTableTest);

// The String field's searches against SQLite on the same 10,000 rows, in containers of
// each byte order: language "ASCII" and BLOBs in SQLite, so that both order bytes. An
// indexed String(40) with NULLs, values cut at the maximum length, bytes of 0x80 and
// above among them, and deleted records; its index built by the bulk builder, then kept
// by single deletes. Equality, ranges with every kind of bound, prefixes, NULL, NOT,
// patterns (the part both regular-expression dialects share, against SQLite's REGEXP
// over std::regex) and condition texts with their SQL forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_string.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/condition_texts.h"
#include "tests/support/field_fixture.h"
#include "tests/support/sqlite_reference.h"

namespace {

using std::string;

constexpr u16 kMaxLength = 40;
constexpr u32 kRows = 10000;

class StringSqliteTest : public FieldFixture {
 protected:
  void SetUp() override {
    FBL_LanguageManager::InitStaticMembers();
    FieldFixture::SetUp();
    mField = Adopt(new BF_STRING("Name", kMaxLength, kFBL_Nullable));
    mField->GetDescriptor()->mSysRecID = mField->WriteSysItem();
    mTable->CreateAll();
    ASSERT_STREQ(mField->GetLanguage()->GetName().c_str(), "ASCII");

    // Few letters and short values, so that equal values and shared prefixes are many.
    const string alphabet = string("abAB 0") + "\xE9\xC9\x8E\xFF";
    std::mt19937 random(GetParam() + 7);
    auto draw = [&]() -> std::optional<string> {
      const u32 kind = random() % 20;
      if (kind == 0) return std::nullopt;
      string v;
      for (u32 n = kind == 1 ? kMaxLength + random() % 20 : random() % 6; n > 0; --n)
        v += alphabet[random() % alphabet.size()];
      return v;
    };
    mSql.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
    string insert;
    for (u32 r = 1; r <= kRows; ++r) {
      const std::optional<string> v = draw();
      if (v)
        *mField = v->c_str();
      else
        mField->SetBlank();
      mField->WriteRecord(r);
      // The field keeps the first 40 bytes.
      const std::optional<string> kept = v ? std::optional<string>(v->substr(0, kMaxLength)) : std::nullopt;
      mRows.push_back(kept);
      insert += "INSERT INTO t VALUES(" + std::to_string(r) + ", " + (kept ? SqlBlob(*kept) : string("NULL")) + ");";
    }
    mTable->MarkRecords(kRows);
    mSql.Exec("BEGIN;" + insert + "COMMIT;");
    // Deleted before the index exists: the bulk builder leaves them out.
    for (u32 r = 13; r <= kRows; r += 97) Delete(r);
    mField->SetFlags(kFBL_Indexed, true);
  }
  void TearDown() override {
    mTable->CloseAll();
    FieldFixture::TearDown();
  }

  void Delete(u32 r) {
    ASSERT_TRUE(mTable->GoToRecord(r));
    if (mField->GetIndex()) mField->DeleteFromIndex(true, 0);
    mTable->DeleteRecord(false);
    mSql.Exec("DELETE FROM t WHERE id = " + std::to_string(r));
    mRows[r - 1].reset();
  }
  std::vector<u32> Ids(const string& condition) { return mSql.IdsWhere("t", condition); }

  // Values of the rows (every 500th, with repeats) and values no row holds.
  std::vector<string> Probes() const {
    std::vector<string> probes = {"", "a", "ab", "A", " ", "\xE9", "\xFF", "\xFF\xFF", "b\xFF", "zz", string(kMaxLength, 'a')};
    for (u32 r = 1; r <= kRows; r += 500)
      if (mRows[r - 1]) probes.push_back(*mRows[r - 1]);
    return probes;
  }

  BF_STRING* mField = nullptr;
  std::vector<std::optional<string>> mRows;
  SqliteReference mSql;
};

TEST_P(StringSqliteTest, EqualityPrefixesAndNotSelectWhatSqliteSelects) {
  const std::vector<string> probes = Probes();
  for (int round = 0; round < 2; ++round) {
    for (const string& p : probes) {
      SCOPED_TRACE("probe " + SqlBlob(p) + " round " + std::to_string(round));
      const string x = SqlBlob(p);
      EXPECT_EQ(TakeIds(mField->Find(p.c_str())), Ids("v = " + x));
      for (size_t n = 0; n <= p.size(); ++n) {
        const string prefix = p.substr(0, n);
        // SQLite's substr of an empty BLOB is NULL: the empty prefix is every value.
        EXPECT_EQ(TakeIds(mField->Find(prefix.c_str(), true, prefix.c_str(), false)),
                  Ids(n ? "substr(v, 1, " + std::to_string(n) + ") = " + SqlBlob(prefix) : "v IS NOT NULL"));
      }
      FBL_String text(p.c_str());
      EXPECT_EQ(TakeIds(mField->FindNotEqual(&text)), Ids("v IS NULL OR v <> " + x));
    }
    EXPECT_EQ(TakeIds(mField->FindNulls()), Ids("v IS NULL"));
    EXPECT_EQ(TakeIds(mField->FindNotNulls()), Ids("v IS NOT NULL"));
    // The same searches after single deletes kept the index.
    if (round == 0) {
      for (u32 r = 2; r <= kRows; r += 250) Delete(r);
    }
  }
}

TEST_P(StringSqliteTest, RangesSelectWhatSqliteSelects) {
  std::vector<string> probes = Probes();
  std::sort(probes.begin(), probes.end());
  for (size_t i = 0; i + 1 < probes.size(); i += 2) {
    const string& low = probes[i];
    const string& high = probes[probes.size() - 1 - i];
    SCOPED_TRACE(SqlBlob(low) + " .. " + SqlBlob(high));
    for (int k = 0; k < 4; ++k) {
      const bool li = k & 1, hi = k & 2;
      const string lowSql = string("v ") + (li ? ">= " : "> ") + SqlBlob(low);
      const string highSql = string("v ") + (hi ? "<= " : "< ") + SqlBlob(high);
      EXPECT_EQ(TakeIds(mField->Find(low.c_str(), li, high.c_str(), hi)), Ids(lowSql + " AND " + highSql));
      EXPECT_EQ(TakeIds(mField->Find(low.c_str(), li, nullptr, false)), Ids(lowSql));
      EXPECT_EQ(TakeIds(mField->Find(nullptr, false, high.c_str(), hi)), Ids(highSql));
      // Bounds the wrong way round find nothing.
      if (low < high) {
        EXPECT_EQ(TakeIds(mField->Find(high.c_str(), li, low.c_str(), hi)), std::vector<u32>{});
      }
    }
  }
  EXPECT_EQ(TakeIds(mField->Find(static_cast<const void*>(nullptr), false, nullptr, false)), Ids("v IS NOT NULL"));
}

// The shared dialect: literals, ".", classes, ranges, anchors, quantifiers, groups and
// alternation; case folded only for ASCII patterns (the rows hold no letter whose
// folding the two libraries see apart).
TEST_P(StringSqliteTest, PatternsMatchWhatSqlitesRegexpMatches) {
  const char* patterns[] = {"a",      "^ab",      "b$",      "a.b",      "^[ab]+$",   "(ab|ba)", "a{2}",
                            "^.{3}$", "^$",       "",        "\xE9",     "\xFF$",     "[^ab]",   "^[A-B 0]*$",
                            "0+a?b",  "a b",      "(a|\xE9)\xFF", "[\xC9-\xFF]{2}", "^(aa|bb)*$", "B.*A"};
  for (const char* p : patterns) {
    SCOPED_TRACE(SqlBlob(p));
    EXPECT_EQ(TakeIds(mField->SearchRegEx(p, true)), Ids("v REGEXP " + SqlBlob(p)));
  }
  // SearchLike is the same search.
  for (const char* p : {"a", "^Ab", "b.A", "[a]{3}", "^(A|b) "}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(TakeIds(mField->SearchLike(p, false)), Ids("regexp(" + SqlBlob(p) + ", v, 1)"));
  }
}

// Condition texts on the String field with their SQL forms (quoted literals there are
// BLOBs): the examples of what a text may say, edge cases of the reading, and the errors.
TEST_P(StringSqliteTest, ConditionTextsSelectWhatSqliteSelects) {
  const std::vector<ConditionText> cases = {
      // A lone value is a prefix; "=" the whole value; "==" a pattern.
      {"'ab'", "substr(v, 1, 2) = 'ab'"},
      {"ab", "substr(v, 1, 2) = 'ab'"},
      {"'a b'", "substr(v, 1, 3) = 'a b'"},
      {"= 'ab'", "v = 'ab'"},
      {"= ab", "v = 'ab'"},
      {"= ''", "v = ''"},
      {"''", "v IS NOT NULL"},
      {"'\xE9\xFF'", "substr(v, 1, 2) = '\xE9\xFF'"},
      {"== 'a.b'", "v REGEXP 'a.b'"},
      {"== '^B'", "v REGEXP '^B'"},
      {"== '^(ab|ba)$' OR = b", "v REGEXP '^(ab|ba)$' OR v = 'b'"},
      // Bounds.
      {"> 'a' AND <= 'b'", "v > 'a' AND v <= 'b'"},
      {"> a <= b", "v > 'a' AND v <= 'b'"},
      {">= 'B'", "v >= 'B'"},
      {"< 'A'", "v < 'A'"},
      {"<= ' '", "v <= ' '"},
      {">= '\xE9' AND < '\xFF'", "v >= '\xE9' AND v < '\xFF'"},
      {"> '\xFF'", "v > '\xFF'"},
      // NULL and NOT.
      {"NULL", "v IS NULL"},
      {"= NULL", "v IS NULL"},
      {"nUlL", "v IS NULL"},
      {"NOT NULL", "v IS NOT NULL"},
      {"NOT 'ab'", "v IS NULL OR v <> 'ab'"},
      {"NOT ab AND NOT NULL", "v <> 'ab'"},
      {"'NULL'", "substr(v, 1, 4) = 'NULL'"},
      // AND and OR left to right.
      {"= a OR = b", "v = 'a' OR v = 'b'"},
      {"= a OR = b AND = b", "(v = 'a' OR v = 'b') AND v = 'b'"},
      {"= a Or = b and = a", "(v = 'a' OR v = 'b') AND v = 'a'"},
      {"NULL OR = ''", "v IS NULL OR v = ''"},
      {"OR ab", "v IS NOT NULL OR substr(v, 1, 2) = 'ab'"},
      {"= a OR", "v IS NOT NULL"},
      // What the reading drops.
      {"> 'a' = 'b'", "v > 'a'"},
      {"< 'b' > 'a'", "v < 'b'"},
      {"= a junk OR = b", "v = 'a' OR v = 'b'"},
      {"\t=\na\r OR\f= b ", "v = 'a' OR v = 'b'"},
      {"(a)", "v IS NOT NULL"},
      // Errors.
      {"=", nullptr, ERR_NEED_VALUE},
      {"<> 'a'", nullptr, ERR_NEED_VALUE},
      {"NOT > a", nullptr, ERR_NEED_VALUE},
      {"==", nullptr, ERR_NEED_VALUE},
      {"AND 'a'", nullptr, ERR_NEED_LEFT_BOUND},
      {"> 'a' AND = 'b'", nullptr, ERR_NEED_RIGHT_BOUND},
      {"== '(a'", nullptr, ERR_PARSER},
  };
  ExpectConditionTexts(mField, mSql, "t", cases, SqlLiterals::kAsBlobs);
}

}  // namespace

INSTANTIATE_BYTE_ORDERS(StringSqliteTest);

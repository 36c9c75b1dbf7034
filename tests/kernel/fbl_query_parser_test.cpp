// A field's search by condition text: a table of texts, each run on a Nullable Long and
// on a Long without NULLs of one table (a deleted record and NULLs among the rows) and
// checked against the same condition in SQL run by SQLite over the same rows; the texts
// that give no set; the errors 380-382 with the condition left set after them; the
// string forms (prefix, whole value, bounds, patterns) on a String, a Text and a VarChar
// field of one table.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_string.h"
#include "kernel/bf_text.h"
#include "kernel/bf_varchar.h"
#include "kernel/fbl_query_parser.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/condition_texts.h"
#include "tests/support/field_fixture.h"
#include "tests/support/sqlite_reference.h"

namespace {

using Rows = std::vector<std::optional<i32>>;

class QueryParserTest : public FieldFixture {
 protected:
  // Record 3 is deleted; t0 and t1 of SQLite hold the live rows of each column.
  void SetUp() override {
    FieldFixture::SetUp();
    const Rows rows[2] = {{5, 1, 2, std::nullopt, 9, 7, 5, -3, 0, std::nullopt, 12, 6, 2, 4},
                          {3, 5, 5, 8, 0, 1, 9, -2, 6, 2, 5, 7, 10, 11}};
    mFields2[0] = Adopt(new BF_LONG("Amount", kFBL_Nullable));
    mFields2[1] = Adopt(new BF_LONG("Count", 0));
    for (BF_LONG* f : mFields2) f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    mTable->CreateAll();
    for (int i = 0; i < 2; ++i) {
      Fill(mFields2[i], rows[i]);
      const std::string table = "t" + std::to_string(i);
      mSql.Exec("CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, v INTEGER)");
      for (u32 r = 1; r <= rows[i].size(); ++r) {
        if (r == 3) continue;
        const auto& v = rows[i][r - 1];
        mSql.Exec("INSERT INTO " + table + " VALUES(" + std::to_string(r) + ", " +
                  (v ? std::to_string(*v) : std::string("NULL")) + ")");
      }
    }
    ASSERT_TRUE(mTable->GoToRecord(3));
    mTable->DeleteRecord(false);
  }
  void TearDown() override {
    mTable->CloseAll();
    FieldFixture::TearDown();
  }

  std::unique_ptr<FBL_BitSet> Search(FBL_BaseField* f, const char* text) {
    f->SetCondition(new FBL_String(text));
    std::unique_ptr<FBL_BitSet> found(f->MakeSearch());
    EXPECT_EQ(f->GetCondition(), nullptr) << text;
    return found;
  }
  std::vector<u32> SqliteIds(int column, const std::string& condition) {
    return mSql.IdsWhere("t" + std::to_string(column), condition);
  }

  BF_LONG* mFields2[2] = {};
  SqliteReference mSql;
};

TEST_P(QueryParserTest, ConditionTextsSelectWhatSqliteSelects) {
  const std::vector<ConditionText> cases = {
      {"5", "v = 5"},
      {"= 5", "v = 5"},
      {"=5", "v = 5"},
      {"'5'", "v = 5"},
      {"-3", "v = -3"},
      {"> 5 AND <= 9", "v > 5 AND v <= 9"},
      {"> 5 <= 9", "v > 5 AND v <= 9"},
      {">5 and <9", "v > 5 AND v < 9"},
      {">= -3 AND < 4", "v >= -3 AND v < 4"},
      {">= 5", "v >= 5"},
      {"< 5", "v < 5"},
      {"<= 5", "v <= 5"},
      {"NULL", "v IS NULL"},
      {"= NULL", "v IS NULL"},
      {"null", "v IS NULL"},
      {"NOT NULL", "v IS NOT NULL"},
      {"not Null", "v IS NOT NULL"},
      {"NOT 5", "v <> 5 OR v IS NULL"},
      {"= 1 OR = 2 AND = 2", "(v = 1 OR v = 2) AND v = 2"},
      // Left to right: with AND first this would be 1 alone.
      {"= 1 OR = 2 AND = 3", "(v = 1 OR v = 2) AND v = 3"},
      {"= 5 Or = 7", "v = 5 OR v = 7"},
      {"< 0 OR > 6", "v < 0 OR v > 6"},
      {"NULL OR = 5", "v IS NULL OR v = 5"},
      {"NOT 5 AND NOT NULL", "v <> 5"},
      {"> 5 = 3", "v > 5"},
      {"> 5 3", "v > 5"},
      {"< 9 > 5", "v < 9"},
      {"5 7", "v = 5"},
      {"= 5 junk OR = 7", "v = 5 OR v = 7"},
      {"OR 5", "v IS NOT NULL OR v = 5"},
      {"= 3 OR", "v IS NOT NULL"},
      {"> 2 AND <= 6 OR NULL", "(v > 2 AND v <= 6) OR v IS NULL"},
      // Any white space ends a word: a keyword before a tab or a line break stays one.
      {"\t>\n5\r\v AND\f<= 9 ", "v > 5 AND v <= 9"},
      {"= 5\tOR\n= 7", "v = 5 OR v = 7"},
      {"< 5 AND > 2", "v < 5 AND v > 2"},
      // A parenthesis ends a word without being read: an empty value, the number 0.
      {"(5)", "v = 0"},
      {"= 5 (OR = 7)", "v = 5"},
  };
  for (int i = 0; i < 2; ++i) ExpectConditionTexts(mFields2[i], mSql, "t" + std::to_string(i), cases);
}

TEST_P(QueryParserTest, TextsWithoutSetGiveNone) {
  for (const char* text : {"", "   ", "== 5", "== 'x'"}) EXPECT_EQ(Search(mFields2[0], text), nullptr) << text;
  EXPECT_EQ(mFields2[0]->MakeSearch(), nullptr);  // no condition
  // An "==" on a number gives no set; the other side of AND and OR stands, as in a WHERE tree.
  for (const char* text : {"== 5 OR = 7", "= 7 AND == 5", "== 1 AND == 2 OR = 7"}) {
    std::unique_ptr<FBL_BitSet> found(Search(mFields2[0], text));
    ASSERT_NE(found, nullptr) << text;
    EXPECT_EQ(SetIds(*found), SqliteIds(0, "v = 7")) << text;
  }
}

TEST_P(QueryParserTest, MalformedTextsFailAndKeepTheCondition) {
  const std::vector<ConditionText> cases = {
      {"=", nullptr, ERR_NEED_VALUE},
      {"==", nullptr, ERR_NEED_VALUE},
      {"= =", nullptr, ERR_NEED_VALUE},
      {"> AND", nullptr, ERR_NEED_VALUE},
      {"<", nullptr, ERR_NEED_VALUE},
      {">= NULL", nullptr, ERR_NEED_VALUE},
      {"<> 5", nullptr, ERR_NEED_VALUE},
      {"NOT", nullptr, ERR_NEED_VALUE},
      {"NOT > 5", nullptr, ERR_NEED_VALUE},
      {"= 5 OR >", nullptr, ERR_NEED_VALUE},
      {"AND", nullptr, ERR_NEED_LEFT_BOUND},
      {"AND 5", nullptr, ERR_NEED_LEFT_BOUND},
      {"> 5 AND", nullptr, ERR_NEED_RIGHT_BOUND},
      {"> 5 AND = 3", nullptr, ERR_NEED_RIGHT_BOUND},
      {"> 5 AND > 7", nullptr, ERR_NEED_RIGHT_BOUND},
  };
  ExpectConditionTexts(mFields2[0], mSql, "t0", cases);
}

TEST_P(QueryParserTest, TokensAreReadOneAhead) {
  // The parser's reading on its own: kinds, values and the end.
  mFields2[0]->SetCondition(new FBL_String(" >=  'it\\'s' ,x"));
  FBL_QueryParser parser(mFields2[0]);
  EXPECT_EQ(parser.GetToken(), FBL_QueryParser::kGreaterEqual);
  EXPECT_EQ(parser.GetToken(), FBL_QueryParser::kValue);
  EXPECT_STREQ(parser.GetTokenValue()->c_str(), "it's");
  // The comma is no token: an empty value, read again and again.
  EXPECT_EQ(parser.GetToken(), FBL_QueryParser::kValue);
  EXPECT_STREQ(parser.GetTokenValue()->c_str(), "");
  EXPECT_EQ(parser.GetToken(), FBL_QueryParser::kValue);
  EXPECT_STREQ(parser.GetTokenValue()->c_str(), "");
  mFields2[0]->SetCondition(nullptr);
}


// The string forms: a lone value is a prefix, "=" the whole value, "==" a pattern
// matched anywhere, bounds in the field's order; checked against SQLite over the same
// rows, on each text kind: a String, a Text (whose NULL is a record without text) and a
// VarChar field (which keys and searches as the String field) of one table, each record
// holding the same text in all three. A pattern that does not compile fails the search
// with 305.
class StringConditionTest : public FieldFixture {
 protected:
  void SetUp() override {
    FBL_LanguageManager::InitStaticMembers();
    FieldFixture::SetUp();
  }
  template <class F>
  F* Add(F* f) {
    Adopt(f);
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    return f;
  }
};

TEST_P(StringConditionTest, PrefixEqualAndBoundsSelectWhatSqliteSelectsOnEachTextKind) {
  BF_STRING* name = Add(new BF_STRING("Name", 20, kFBL_Nullable));
  BF_TEXT* notes = Add(new BF_TEXT("Notes", 0));
  BF_VarChar* line = Add(new BF_VarChar("Line", 20, kFBL_Nullable));
  mTable->CreateAll();
  SqliteReference sql;
  sql.Exec("CREATE TABLE t0(id INTEGER PRIMARY KEY, v TEXT)");
  const std::optional<std::string> rows[] = {"Smith", "Smart", "Sm", std::nullopt, "Jones", "Baker", "Smith", "NULLS"};
  for (const auto& v : rows) {
    if (v) {
      *name = v->c_str();
      notes->SetString(v->c_str());
      *line = v->c_str();
    } else {
      name->SetBlank();
      notes->DeleteBLOBData();
      line->SetBlank();
    }
    const u32 r = mTable->AddRecord(false);
    sql.Exec("INSERT INTO t0 VALUES(" + std::to_string(r) + ", " + (v ? SqlText(*v) : std::string("NULL")) + ")");
  }
  const std::vector<ConditionText> cases = {
      {"'Sm'", "v LIKE 'Sm%'"},
      {"Sm", "v LIKE 'Sm%'"},
      {"Smith", "v LIKE 'Smith%'"},
      {"= 'Sm'", "v = 'Sm'"},
      {"= Smith", "v = 'Smith'"},
      {"'NULL'", "v LIKE 'NULL%'"},
      {"NULL", "v IS NULL"},
      {"NOT 'Smith'", "v <> 'Smith' OR v IS NULL"},
      {"> 'B' AND < 'K'", "v > 'B' AND v < 'K'"},
      {"= 'Sm' OR Ba", "v = 'Sm' OR v LIKE 'Ba%'"},
      {"== 'S.*h'", "v REGEXP 'S.*h'"},
      {"== m", "v REGEXP 'm'"},
      {"== '^S[mn]a'", "v REGEXP '^S[mn]a'"},
      {"== 'smith'", "v REGEXP 'smith'"},
      {"== ''", "v IS NOT NULL"},
      {"== 'th$' OR = Jones", "v REGEXP 'th$' OR v = 'Jones'"},
      {"== 'a' AND > 'C'", "v REGEXP 'a' AND v > 'C'"},
      {"< 'K' AND == 'r'", "v < 'K' AND v REGEXP 'r'"},
      {"== '(ith|nes)$'", "v REGEXP '(ith|nes)$'"},
      {"== '('", nullptr, ERR_PARSER},
      {"= 'Sm' OR == '[a'", nullptr, ERR_PARSER},
  };
  for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(name), static_cast<FBL_BaseField*>(notes),
                           static_cast<FBL_BaseField*>(line)}) {
    SCOPED_TRACE(f->GetName().c_str());
    ExpectConditionTexts(f, sql, "t0", cases);
  }
  mTable->CloseAll();
}

}  // namespace

INSTANTIATE_BYTE_ORDERS(QueryParserTest);
INSTANTIATE_BYTE_ORDERS(StringConditionTest);

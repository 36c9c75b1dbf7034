// Parsed trees evaluated on a small table: every request kind of each method text, for
// each record, against SQLite running an SQL expression of the same meaning over the
// same rows (arithmetic, comparisons, logic, conditionals, the mathematical functions
// and the ASCII string subset); the other string functions against the std::string
// reference of tests/support, ENCODE and DECODE by their round trip, the date functions
// against Python's calendar.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expressions/obl_calculation_parser.h"
#include "foundation/fbl_field_types.h"
#include "tests/support/date_format_scope.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/string_reference.h"
#include "tests/support/table_fixture.h"
#include "tests/support/text_field_double.h"

namespace {

using std::string;

// Rows of L (nullable Long), D, S (Short), LL, B (Byte) and the String T (nullable).
struct EvalRow {
  Row numbers;
  std::optional<string> t;
};

// The tests count records from 1, so record r is kRows[r - 1]. Some checks depend on positions:
// record 1 holds the text 'abc' and record 4 the NULL text. Record 2 has the NULL L, and record 5
// the empty text that must stay distinct from NULL. The numbers reach the ends of Long, Short and
// Byte (2147483647, -32768, 255), and LL goes past 32 bits.
const EvalRow kRows[] = {
    {{5, 2.5, -3, 10000000000LL, 7}, "abc"},
    {{std::nullopt, -1.25, 0, -42, 0}, "Hello World"},
    {{-7, 0.0, 100, 3, 255}, "  pad me  "},
    {{2147483647, 1e10, -32768, -9000000000000LL, 1}, std::nullopt},
    {{0, 0.5, 1, 0, 2}, ""},
};
constexpr u32 kRowCount = sizeof kRows / sizeof kRows[0];

// Keeps the same rows in three places: the fixture's table for the numbers, mT for the texts and
// the SQLite table t for both. They line up by position alone, so record r of the engine,
// mT->mRecords[r - 1] and rowid r must describe the same row.
class EvalTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    mT = std::make_unique<TextFieldDouble>("T", kTypeString, 30);
    // Adopt gets a plain pointer while mT keeps the ownership, which is why TearDown has to mind
    // the order.
    mObject->Adopt(mT.get());
    // A trivial query first, so that an unusable SQLite stops the test here instead of showing up
    // as many wrong values later.
    ASSERT_EQ(mRef.Eval("1").integer, 1);
    Exec("CREATE TABLE t(L INTEGER, D REAL, S INTEGER, LL INTEGER, B INTEGER, T TEXT)");
    // One pass fills all three copies. SQLite numbers the rows of a new table from 1 in insertion
    // order, which gives the rowid that Expected looks up.
    for (const EvalRow& r : kRows) {
      Put(r.numbers);
      mTable->AddRecord(true);
      mT->mRecords.push_back(r.t);
      Exec("INSERT INTO t VALUES(" + (r.numbers.l ? std::to_string(*r.numbers.l) : string("NULL")) + ", " +
           SqlReal(r.numbers.d) + ", " + std::to_string(r.numbers.s) + ", " + std::to_string(r.numbers.ll) + ", " +
           std::to_string(r.numbers.b) + ", " + (r.t ? SqlText(*r.t) : string("NULL")) + ")");
    }
  }
  void TearDown() override {
    // The base is torn down while the field lent to mObject is still alive; only then is the field
    // freed.
    TableTest::TearDown();
    mT.reset();
  }
  void Exec(const string& sql) { mRef.Exec(sql); }
  // Parse takes a writable buffer, hence the copy. Both the copy and the parser are gone when the
  // tree is used, so the tree must not depend on either. A syntax error leaves Parse as an
  // exception; a null tree means that the text gave nothing to build, and callers skip it after
  // the failure recorded here.
  std::unique_ptr<OBL_Item> Compile(const string& text) {
    string copy = text;
    OBL_CaclculationParser parser(mObject.get());
    std::unique_ptr<OBL_Item> tree(parser.Parse(copy.data()));
    EXPECT_NE(tree, nullptr) << text;
    return tree;
  }
  // The scalar subquery lets the expression name the columns and still yield one value. A record
  // number without a row would give NULL, not an error.
  SqlValue Expected(const string& sql, u32 recID) {
    return mRef.Eval("(SELECT " + sql + " FROM t WHERE rowid = " + std::to_string(recID) + ")");
  }
  // The length comes from the end pointer that str_val returns, not from a search for a
  // terminator.
  static string Text(OBL_Item& tree, u32 recID) {
    char buffer[256];
    char* end = tree.str_val(recID, buffer, sizeof buffer);
    return string(buffer, static_cast<size_t>(end - buffer));
  }

  SqliteReference mRef;
  std::unique_ptr<TextFieldDouble> mT;
};

// What a case asks and compares: integers (ring: only + - * over operands that read
// their low 32 bits, so that the 32-bit request wraps as SQLite's result does; wide:
// the 64-bit request alone, since the 32-bit one reads the low 32 bits of a Long Long
// before it divides or shifts), reals, truth values and texts.
enum class Kind { kRing, kInteger, kWide, kReal, kTruth, kText };

// The pair need not be spelled alike: sql states in SQLite's terms what text must mean to the
// engine, and kind selects the requests that are compared.
struct EvalCase {
  const char* text;
  const char* sql;
  Kind kind;
};

TEST_P(EvalTest, TreesAgreeWithSqliteOnEveryRecordAndRequest) {
  // Where the two texts differ, the SQL spells out a rule of the engine. A real request divides
  // without truncation, hence "L / 4.0": record 1 gives 2.5 * 2 + 1.25 = 6.25, not 6. AND and OR
  // take a NULL operand as false, hence coalesce: in record 2 "L > 0 OR S > 0 OR B = 255" is 0,
  // where plain SQL gives NULL. A NULL condition makes IF itself NULL instead of choosing the last
  // argument. NOT binds tighter than a comparison, LOG is the natural logarithm, and texts that
  // are no numbers add as 0.
  const EvalCase cases[] = {
      {"L + LL * 2 - S", "L + LL * 2 - S", Kind::kRing},
      {"B * B + 1", "B * B + 1", Kind::kRing},
      {"-S + B", "-S + B", Kind::kRing},
      {"(L - 3) * (S + 2)", "(L - 3) * (S + 2)", Kind::kRing},
      {"1e5 + 1", "100001", Kind::kRing},
      {"L * 2 + IF(S > 0, S, -S)", "L * 2 + CASE WHEN S > 0 THEN S ELSE -S END", Kind::kRing},
      {"IF(L > 0, LL, S)", "CASE WHEN L IS NULL THEN NULL WHEN L > 0 THEN LL ELSE S END", Kind::kRing},
      {"IFNULL(L, 99) + 1", "ifnull(L, 99) + 1", Kind::kRing},
      {"ABS(S) + ABS(L)", "abs(S) + abs(L)", Kind::kRing},
      {"LL << 3", "LL << 3", Kind::kWide},
      {"LL >> 2", "LL >> 2", Kind::kWide},
      {"L % 4", "L % 4", Kind::kInteger},
      {"LL / 7", "LL / 7", Kind::kWide},
      {"LL % 1000 - S / 3", "LL % 1000 - S / 3", Kind::kWide},
      {"D * 2 + L / 4", "D * 2 + L / 4.0", Kind::kReal},
      {"D / 0.5 - S", "D / 0.5 - S", Kind::kReal},
      {"(D + .5) * 1.5e1", "(D + 0.5) * 15.0", Kind::kReal},
      {"SQRT(D)", "sqrt(D)", Kind::kReal},
      {"LOG(D) + LOG10(B)", "ln(D) + log10(B)", Kind::kReal},
      {"EXP(D / 1e10) * SIN(D) - COS(S)", "exp(D / 1e10) * sin(D) - cos(S)", Kind::kReal},
      {"TAN(D / 3) + ATAN(L)", "tan(D / 3.0) + atan(L)", Kind::kReal},
      {"ASIN(D / 1e10) + ACOS(D / 1e11)", "asin(D / 1e10) + acos(D / 1e11)", Kind::kReal},
      {"SINH(D / 1e9) - COSH(S / 1e4) + TANH(D)", "sinh(D / 1e9) - cosh(S / 1e4) + tanh(D)", Kind::kReal},
      {"CEILING(D) + FLOOR(-D) + RADIANS(S)", "ceil(D) + floor(-D) + radians(S)", Kind::kReal},
      {"SQUARE(D) + POW(2, B / 10)", "D * D + pow(2, B / 10.0)", Kind::kReal},
      {"L < D", "L < D", Kind::kTruth},
      {"L = S", "L = S", Kind::kTruth},
      {"D >= 0.5", "D >= 0.5", Kind::kTruth},
      {"LL <> L", "LL <> L", Kind::kTruth},
      {"L != 5", "L != 5", Kind::kTruth},
      {"L <= -7", "L <= -7", Kind::kTruth},
      {"NOT L > 0", "(NOT L) > 0", Kind::kTruth},
      {"L IS NULL", "L IS NULL", Kind::kTruth},
      {"T IS NOT NULL", "T IS NOT NULL", Kind::kTruth},
      {"L > 0 AND S < 0", "coalesce(L > 0, 0) AND coalesce(S < 0, 0)", Kind::kTruth},
      {"L > 0 OR S > 0 OR B = 255", "coalesce(L > 0, 0) OR coalesce(S > 0, 0) OR B = 255", Kind::kTruth},
      {"NOT (L > 0 AND D > 0)", "NOT (coalesce(L > 0, 0) AND D > 0)", Kind::kTruth},
      {"T = 'abc'", "T = 'abc'", Kind::kTruth},
      {"T < 'b'", "T < 'b'", Kind::kTruth},
      {"T >= 'Hello'", "T >= 'Hello'", Kind::kTruth},
      {"UPPER(T) = 'ABC' OR LENGTH(T) > 10", "coalesce(upper(T) = 'ABC', 0) OR coalesce(length(T) > 10, 0)",
       Kind::kTruth},
      {"LENGTH(T)", "length(T)", Kind::kInteger},
      {"LOCATE('l', T)", "instr(T, 'l')", Kind::kInteger},
      {"LOCATE('', T) + LENGTH(TRIM(T))", "instr(T, '') + length(trim(T, ' '))", Kind::kInteger},
      {"UPPER(T)", "upper(T)", Kind::kText},
      {"LOWER(T)", "lower(T)", Kind::kText},
      {"SUBSTR(T, 2, 3)", "substr(T, 2, 3)", Kind::kText},
      {"SUBSTR(T, 3)", "substr(T, 3)", Kind::kText},
      {"TRIM(T)", "trim(T, ' ')", Kind::kText},
      {"LTRIM(T)", "ltrim(T, ' ')", Kind::kText},
      {"RTRIM(T)", "rtrim(T, ' ')", Kind::kText},
      {"REPLACE(T, 'l', 'LL')", "replace(T, 'l', 'LL')", Kind::kText},
      {"CONCAT(T, '-', B, 'x')", "T || '-' || B || 'x'", Kind::kText},
      {"LEFT(T, 3)", "substr(T, 1, 3)", Kind::kText},
      {"RIGHT(T, 4)", "substr(T, -4)", Kind::kText},
      {"UPPER(SUBSTR(CONCAT(T, T), 2, 5))", "upper(substr(T || T, 2, 5))", Kind::kText},
      {"'it\\'s ' + 'x'", "0.0", Kind::kReal},
  };
  for (const EvalCase& c : cases) {
    std::unique_ptr<OBL_Item> tree = Compile(c.text);
    if (!tree) continue;
    // One tree serves all the records in turn, so a value or NULL flag left over from the record
    // before would show as a mismatch.
    for (u32 r = 1; r <= kRowCount; ++r) {
      const SqlValue e = Expected(c.sql, r);
      const bool null = e.kind == SqlValue::kNull;
      SCOPED_TRACE(string(c.text) + " record " + std::to_string(r));
      switch (c.kind) {
        case Kind::kRing:
        case Kind::kInteger:
        case Kind::kWide:
        case Kind::kTruth: {
          // Makes sure the reference answered with an integer before e.integer is read. A failure
          // ends the whole test, not just this case.
          ASSERT_TRUE(null || e.kind == SqlValue::kInteger);
          EXPECT_EQ(tree->llong_val(r), null ? 0 : e.integer);
          // mIsNull belongs to the latest request, so it is checked after each one and before the
          // next overwrites it. A NULL result also has to read as 0.
          EXPECT_EQ(tree->mIsNull != 0, null);
          if (c.kind == Kind::kWide) break;
          // The expected value is the low 32 bits of SQLite's result, read as signed. For "L + LL
          // * 2 - S" record 1 gives 20000000008, whose low half is 2820130824, so long_val must
          // return -1474836472. A kInteger case promises no wrapping and is compared only when the
          // result fits.
          if (c.kind != Kind::kInteger || (e.integer >= INT32_MIN && e.integer <= INT32_MAX)) EXPECT_EQ(tree->long_val(r), null ? 0 : static_cast<i32>(static_cast<u32>(e.integer)));
          EXPECT_EQ(tree->mIsNull != 0, null);
          // Integer cases stop here because a real request may rightly differ: 5 / 4 is 1 as an
          // integer and 1.25 as a real.
          if (c.kind == Kind::kInteger) break;
          EXPECT_EQ(tree->double_val(r), null ? 0.0 : static_cast<double>(e.integer));
          EXPECT_EQ(tree->mIsNull != 0, null);
          if (!null) EXPECT_EQ(Text(*tree, r), std::to_string(e.integer));
          break;
        }
        case Kind::kReal: {
          ASSERT_TRUE(null || e.kind == SqlValue::kReal || e.kind == SqlValue::kInteger);
          const double expect = e.kind == SqlValue::kInteger ? static_cast<double>(e.integer) : e.real;
          const double got = tree->double_val(r);
          // Arguments outside a function's domain count as NULL, as in SQLite: SQRT(D) for -1.25
          // in record 2, LOG(D) for 0 in record 3.
          EXPECT_EQ(tree->mIsNull != 0, null);
          // Allows a few units in the last place, since the two sides may round the functions
          // differently.
          if (!null) EXPECT_DOUBLE_EQ(got, expect);
          break;
        }
        case Kind::kText: {
          ASSERT_TRUE(null || e.kind == SqlValue::kText);
          EXPECT_EQ(Text(*tree, r), null ? "" : e.text);
          EXPECT_EQ(tree->mIsNull != 0, null);
          // The second form of str_val hands over a string that the caller must delete. Here NULL
          // is a null pointer, while the empty text of record 5 is a string of length 0; the
          // buffer form gives "" for both and needs mIsNull to tell them apart.
          std::unique_ptr<FBL_String> s(tree->str_val(r, 1000));
          EXPECT_EQ(s == nullptr, null);
          if (s) EXPECT_EQ(string(s->c_str(), s->GetLength()), e.text);
          break;
        }
      }
    }
  }
}

// The string functions SQLite does not share, against the reference written from their
// rules; ENCODE and DECODE give the text back.
TEST_P(EvalTest, OtherStringFunctionsAgreeWithTheReference) {
  struct Case {
    const char* text;
    const char* function;
    std::vector<const char*> args;  // "T" the field, any other text a constant
  };
  const Case cases[] = {
      {"HEAD(T, 'Hab ')", "HEAD", {"T", "Hab "}},
      {"HEAD(T, NOT 'lo')", "HEAD NOT", {"T", "lo"}},
      {"TAIL(T, ' ')", "TAIL", {"T", " "}},
      {"TAIL(T, NOT 'e')", "TAIL NOT", {"T", "e"}},
      {"LPAD(T, 12, '*-')", "LPAD", {"T", "12", "*-"}},
      {"RPAD(T, 5, '.')", "RPAD", {"T", "5", "."}},
      {"REPEAT(T, 3)", "REPEAT", {"T", "3"}},
      {"REVERSE(T)", "REVERSE", {"T"}},
      {"INSERT(T, 2, 3, 'XYZW')", "INSERT", {"T", "2", "3", "XYZW"}},
      {"SPACE(LENGTH(T))", "SPACE", {"#"}},
      {"STRSPN(T, 'abcH')", "STRSPN", {"T", "abcH"}},
      {"STRCSPN(T, 'o')", "STRCSPN", {"T", "o"}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<OBL_Item> tree = Compile(c.text);
    if (!tree) continue;
    for (u32 r = 1; r <= kRowCount; ++r) {
      SCOPED_TRACE(string(c.text) + " record " + std::to_string(r));
      RefArgs args;
      // Builds the reference's arguments from the row. "#" stands for the length as decimal text:
      // record 1 gives "3", so SPACE must return three blanks, and the NULL text of record 4 gives
      // a NULL argument.
      for (const char* a : c.args) {
        if (std::strcmp(a, "T") == 0)
          args.push_back(kRows[r - 1].t);
        else if (std::strcmp(a, "#") == 0)  // LENGTH(T)
          args.push_back(kRows[r - 1].t ? RefText(std::to_string(kRows[r - 1].t->size())) : RefText());
        else
          args.push_back(string(a));
      }
      const string fn = c.function;
      // These two return a count instead of a text, so they go to RefMeasure, where an empty
      // optional means NULL.
      if (fn == "STRSPN" || fn == "STRCSPN") {
        const std::optional<i64> expect = RefMeasure(fn, args);
        EXPECT_EQ(tree->llong_val(r), expect.value_or(0));
        EXPECT_EQ(tree->mIsNull != 0, !expect);
        continue;
      }
      const RefText expect = RefString(fn, args, RefForm::kString, kNoCut);
      std::unique_ptr<FBL_String> s(tree->str_val(r, 1000));
      // Has to stop on a mismatch, because the next line dereferences expect whenever s is set.
      ASSERT_EQ(s == nullptr, !expect);
      if (s) EXPECT_EQ(string(s->c_str(), s->GetLength()), *expect);
    }
  }
  std::unique_ptr<OBL_Item> tree = Compile("DECODE(ENCODE(T, 'key'), 'key') = T");
  // Guards the round trip: if ENCODE and DECODE both did nothing, the first expression would still
  // be true. Records 2 and 3, with 11 and 10 bytes, must change.
  std::unique_ptr<OBL_Item> changed = Compile("ENCODE(T, 'key') = T");
  for (u32 r = 1; r <= kRowCount; ++r) {
    const bool null = !kRows[r - 1].t;
    EXPECT_EQ(tree->long_val(r), null ? 0 : 1) << r;
    EXPECT_EQ(tree->mIsNull != 0, null) << r;
    // A text of 8 bytes or more changes; a shorter one is kept as it is.
    if (!null) EXPECT_EQ(changed->long_val(r), kRows[r - 1].t->size() < 8 ? 1 : 0) << r;
  }
}

// The date functions over texts in the month-day-year order, against values worked out
// with Python's datetime (day numbers are toordinal() + 365).
TEST_P(EvalTest, DateFunctionsAgreeWithPythonsCalendar) {
  // Has to be in force before the trees are evaluated: '07/04/1776' gives month 7 and day 4 only
  // in this order.
  DateFormatScope format(0);
  // Results are compared as text, so numbers, dates and times share one table. 01/01/2000 is a
  // Saturday: WEEKDAY counts from Monday as 0 and gives 5, DAYOFWEEK counts from Sunday as 1 and
  // gives 7. WEEK is 0 until the first Sunday, 01/02, or with a second argument of 1 until the
  // first Monday, 01/03. Hours do not wrap at 24, as 100:00:01 shows.
  const struct {
    const char* text;
    const char* expect;
  } cases[] = {
      {"TO_DAYS('01/01/2000')", "730485"},
      {"to_days('7/4/1776')", "648856"},
      {"YEAR('07/04/1776') * 10000 + MONTH('07/04/1776') * 100 + DAYOFMONTH('07/04/1776')", "17760704"},
      {"DAYOFYEAR('12/31/2000')", "366"},
      {"WEEKDAY('01/01/2000')", "5"},
      {"DAYOFWEEK('01/01/2000')", "7"},
      {"QUARTER('05/01/2000')", "2"},
      {"WEEK('01/01/2000')", "0"},
      {"WEEK('01/02/2000')", "1"},
      {"WEEK('01/02/2000', 1)", "0"},
      {"WEEK('01/03/2000', 1)", "1"},
      {"FROM_DAYS(TO_DAYS('02/29/2000') + 1)", "03/01/2000"},
      {"HOUR('13:45:10') + MINUTE('13:45:10') + SECOND('13:45:10')", "68"},
      {"TIME_TO_SEC('01:00:05')", "3605"},
      {"SEC_TO_TIME(3661)", "01:01:01"},
      {"SEC_TO_TIME(TIME_TO_SEC('100:00:00') + 1)", "100:00:01"},
      {"PERIOD_ADD(199912, 2)", "200002"},
      {"PERIOD_DIFF(200002, 199912)", "2"},
      {"YEAR('abc')", "0"},
  };
  for (const auto& c : cases) {
    // The texts name no field, so any record would do; record 1 is used.
    std::unique_ptr<OBL_Item> tree = Compile(c.text);
    if (tree) EXPECT_EQ(Text(*tree, 1), c.expect) << c.text;
  }
  // A NULL text (record 4) makes the date NULL.
  std::unique_ptr<OBL_Item> tree = Compile("YEAR(T)");
  EXPECT_EQ(tree->long_val(4), 0);
  EXPECT_TRUE(tree->mIsNull);
  // 'abc' is no date, which gives 0 but not NULL. Asking after record 4 also shows that the NULL
  // flag is cleared again.
  EXPECT_EQ(tree->long_val(1), 0);
  EXPECT_FALSE(tree->mIsNull);
}

// The TEST_P bodies above run only through an instantiation, here once for each byte order.
INSTANTIATE_BYTE_ORDERS(EvalTest);

}  // namespace

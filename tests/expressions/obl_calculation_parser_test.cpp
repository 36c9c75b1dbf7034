// The expression parser: a table of method texts, each giving a tree (written as text)
// or an error code with its byte offset; every function name in both cases with each of
// its argument-count errors; the limits on nesting, tree height, operands and
// arguments; names through the scope (case, brackets, the record-id field first).
#include "expressions/obl_calculation_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expressions/obl_item_func_measure.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_numeric.h"
#include "tests/support/schema_doubles.h"
#include "tests/support/text_field_double.h"
#include "tests/support/tree_text.h"

namespace {

using std::string;

// A scope of Long fields a and b, a Double d, a Long "unit price", a String s, a Text t,
// a list field "RECID" and the record-id field "RecID" outside the list.
class ParserTest : public ::testing::Test {
 protected:
  ParserTest() : mScope("Things", 7, 1) {
    Add(new BF_LONG("a", kFBL_Nullable));
    Add(new BF_LONG("b", kFBL_Nullable));
    Add(new BF_DOUBLE("d", 0));
    Add(new BF_LONG("unit price", 0));
    Add(new TextFieldDouble("s", kTypeString, 20));
    Add(new TextFieldDouble("t", kTypeText, 0));
    Add(new BF_LONG("RECID", 0));
    mRecID.reset(new BF_ULONG("RecID", 0));
    mScope.mRecID = mRecID.get();
  }
  void Add(FBL_BaseField* field) {
    mFields.emplace_back(field);
    mScope.Adopt(field);
  }

  // The tree as text, or "error <code> at <offset>".
  string Parse(const string& text) {
    string copy = text;
    OBL_CaclculationParser parser(&mScope);
    try {
      std::unique_ptr<OBL_Item> tree(parser.Parse(copy.data()));
      return TreeText(tree.get());
    } catch (const xOBL_ParserError& e) {
      return "error " + std::to_string(e.GetErrorCode()) + " at " + std::to_string(e.GetOffset());
    }
  }
  static string Error(i32 code, size_t offset) {
    return "error " + std::to_string(code) + " at " + std::to_string(offset);
  }

  TestBaseObject mScope;
  std::vector<std::unique_ptr<FBL_BaseField>> mFields;
  std::unique_ptr<FBL_BaseField> mRecID;
};

struct Case {
  const char* text;
  string expect;
};

TEST_F(ParserTest, TextsGiveTreesOrErrorsAtTheirOffsets) {
  const Case cases[] = {
      // Nothing to build.
      {"", "none"},
      {" \t\r\n ", "none"},
      {"unknown", "none"},
      {"unknown + 1", "Plus(_, 1)"},
      {"unknown = 1", Error(604, 11)},
      // The parse ends at the first token no rule uses.
      {"a b", "a"},
      {"1 2", "1"},
      {"a & b", "a"},
      {"(a + b", Error(608, 6)},
      {"(a + b)", "Plus(a, b)"},
      {"((a))", "a"},
      {"(a", Error(608, 2)},
      {"()", "none"},
      // Numbers, in the C locale, with their exponent.
      {"1.2.3", "1.2"},
      {".5", "0.5"},
      {".", "0"},
      {"5.", "5"},
      {"1e5 + 1", "Plus(100000, 1)"},
      {"2E-3", "0.002"},
      {"1e+2", "100"},
      {"1e", "1"},
      {"1e+", "1"},
      {"0x10", "0"},
      {"007", "7"},
      // Names: brackets, keywords in any case and in brackets, case of field names.
      {"[unit price] * 2", "Mult(unit price, 2)"},
      {"a [and] b", "Cmp_And(a, b)"},
      {"A + B", "Plus(a, b)"},
      {"a aNd b", "Cmp_And(a, b)"},
      {"RecID", "RecID"},
      {"recid", "RecID"},
      {"[RECID]", "RecID"},
      {"_x", "none"},
      // Comparisons: one at most, both sides needed; "!=" and "<>".
      {"a != b", "NotEqual_Int(a, b)"},
      {"a <> b", "NotEqual_Int(a, b)"},
      {"a!=b", Error(604, 4)},
      {"a = b = 1", "Equal_Int(a, b)"},
      {"a < b", "Less_Int(a, b)"},
      {"a <= d", "LessEqual_Double(a, d)"},
      {"a > 0", "Greater_Double(a, 0)"},
      {"a >= b", "GreaterEqual_Int(a, b)"},
      {"s = 'x'", "Equal_Str(s, 'x')"},
      {"t < 'x'", "Less_Text(t, 'x')"},
      {"= 5", Error(604, 3)},
      {"a =", Error(604, 3)},
      {"a = NULL", Error(604, 8)},
      // NOT binds tighter than comparisons; NOT after an operand is an error.
      {"NOT a = b", "Equal_Int(Cmp_Not(a), b)"},
      {"NOT a", "Cmp_Not(a)"},
      {"a NOT b", Error(604, 5)},
      {"a * NOT b", Error(604, 7)},
      {"a AND NOT b", "Cmp_And(a, Cmp_Not(b))"},
      {"NOT", "Cmp_Not(_)"},
      // AND and OR collect their operands.
      {"a OR b OR d", "Cmp_Or(a, b, d)"},
      {"a AND b OR d", "Cmp_Or(Cmp_And(a, b), d)"},
      {"a OR b AND d", "Cmp_Or(a, Cmp_And(b, d))"},
      {"a OR", "Cmp_Or(a, _)"},
      // IS [NOT] NULL.
      {"a IS NULL", "Cmp_IsNull(a)"},
      {"a IS NOT NULL", "Cmp_IsNotNull(a)"},
      {"a is not null AND b", "Cmp_And(Cmp_IsNotNull(a), b)"},
      {"a IS 5", Error(606, 6)},
      {"a IS NOT 5", Error(606, 10)},
      {"a IS", Error(606, 4)},
      {"a = b IS NULL", "Cmp_IsNull(Equal_Int(a, b))"},
      // Arithmetic and shifts, left-associative, unary minus on a primary.
      {"a + b * 2 % 3 - 1", "Minus(Plus(a, Mod(Mult(b, 2), 3)), 1)"},
      {"a - b - 1", "Minus(Minus(a, b), 1)"},
      {"a / b / 2", "Div(Div(a, b), 2)"},
      {"-a * b", "Mult(Neg(a), b)"},
      {"- - a", "Neg(Neg(a))"},
      {"a - -1", "Minus(a, Neg(1))"},
      {"-(a + b)", "Neg(Plus(a, b))"},
      {"a << 2 >> 1", "ShiftRight(ShiftLeft(a, 2), 1)"},
      {"a << b + 1", "ShiftLeft(a, Plus(b, 1))"},
      {"a < < b", Error(604, 5)},
      {"a + NULL", "Plus(a, _)"},
      {"a +", "Plus(a, _)"},
      // Text literals.
      {"'it\\'s'", "'it's'"},
      {"'abc", "'abc'"},
      {"''", "''"},
      {"'a' + 1", "Plus('a', 1)"},
      // Characters that start no token where a primary is expected.
      {"!a", Error(604, 1)},
      {"a + !", Error(604, 5)},
      {"&", Error(604, 1)},
      {"a + #b", Error(604, 5)},
      {"\"a\"", Error(604, 1)},
      // Calls.
      {"abs(a)", "Abs(a)"},
      {"ABS(a)", "Abs(a)"},
      {"ABS (a)", "Abs(a)"},
      {"ABS()", "Abs(_)"},
      {"ABS(a, b)", Error(608, 6)},
      {"ABS(NULL)", Error(608, 8)},
      {"ABS(a", Error(608, 5)},
      {"HEX(a)", Error(608, 4)},
      {"BIN(a)", Error(608, 4)},
      {"DEGREES(a)", Error(608, 8)},
      {"CONVERT(a)", Error(608, 8)},
      {"LEFT()", Error(619, 6)},
      {"LEFT(s)", Error(619, 7)},
      {"LEFT(s, a, b)", Error(608, 10)},
      {"LEFT(s a)", Error(618, 8)},
      {"LEFT(s, 2)", "Left(s, 2)"},
      {"IFNULL(a, NULL)", Error(618, 14)},
      {"IF(a > 0, a, -a)", "If(Greater_Double(a, 0), a, Neg(a))"},
      {"IF(a, b)", Error(619, 8)},
      {"IF(a, b, d, 1)", Error(608, 11)},
      {"IF(a, , b)", "If(a, _, b)"},
      {"CONCAT()", "Concat(_)"},
      {"CONCAT(s, 'x', a)", "Concat(s, 'x', a)"},
      {"CONCAT(s 'x')", Error(618, 12)},
      {"CONCAT(s", Error(608, 8)},
      {"CONCAT(s x", Error(608, 10)},
      {"CONCAT(", Error(608, 7)},
      {"ROUND(d)", "Round(d)"},
      {"ROUND(d, 2)", "Round(d, 2)"},
      {"TRUNCATE(d, 1)", "Round[1](d, 1)"},
      {"ROUND()", "Round(_)"},
      {"HEAD(s, NOT 3)", "Head[1](s, 3)"},
      {"TAIL(s, NOT 'ab')", "Tail[1](s, 'ab')"},
      {"HEAD(s, 'ab')", "Head(s, 'ab')"},
      {"HEAD(s, NOT 'a' = 'b')", "Head(s, Equal_Double(Cmp_Not('a'), 'b'))"},
      {"SUBSTR(s, 2)", "SubStr(s, 2)"},
      {"SUBSTR(s, 2, 3)", "SubStr(s, 2, 3)"},
      {"LOCATE('x', s)", "Locate('x', s)"},
      {"LOCATE('x', s, 3)", "Locate('x', s, 3)"},
      {"INSERT(s, 1, 2, 'x')", "Insert(s, 1, 2, 'x')"},
      {"UPPER(LOWER(s)) = 'X'", "Equal_Str(Upper(Lower(s)), 'X')"},
      {"a(1)", Error(608, 2)},
      {"a ()", Error(608, 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expect) << c.text;
}

// Every function of the table in upper and lower case with its least number of
// arguments, and each argument-count error.
TEST_F(ParserTest, EveryFunctionByNameAndItsArgumentCounts) {
  struct Function {
    const char* name;
    const char* item;
    int min, max;  // max 0: one argument read with no separator; -1: any number
  };
  const Function functions[] = {
      {"IF", "If", 3, 3},           {"IFNULL", "IfNull", 2, 2},    {"ABS", "Abs", 1, 0},
      {"SIGN", "Sign", 1, 0},       {"SQRT", "Sqrt", 1, 0},        {"SQUARE", "Square", 1, 0},
      {"POW", "Pow", 2, 2},         {"CEILING", "Ceil", 1, 0},     {"FLOOR", "Floor", 1, 0},
      {"ROUND", "Round", 1, 2},     {"TRUNCATE", "Round[1]", 1, 2}, {"LOG10", "Log", 1, 0},
      {"LOG", "Ln", 1, 0},          {"EXP", "Exp", 1, 0},          {"RADIANS", "Radians", 1, 0},
      {"SIN", "Sin", 1, 0},         {"COS", "Cos", 1, 0},          {"TAN", "Tan", 1, 0},
      {"ASIN", "ASin", 1, 0},       {"ACOS", "ACos", 1, 0},        {"ATAN", "ATan", 1, 0},
      {"SINH", "Sinh", 1, 0},       {"COSH", "Cosh", 1, 0},        {"TANH", "Tanh", 1, 0},
      {"UPPER", "Upper", 1, 0},     {"LOWER", "Lower", 1, 0},      {"LTRIM", "LTrim", 1, 0},
      {"RTRIM", "RTrim", 1, 0},     {"TRIM", "Trim", 1, 0},        {"SPACE", "Space", 1, 0},
      {"REVERSE", "Reverse", 1, 0}, {"LEFT", "Left", 2, 2},        {"RIGHT", "Right", 2, 2},
      {"REPEAT", "Repeat", 2, 2},   {"HEAD", "Head", 2, 2},        {"TAIL", "Tail", 2, 2},
      {"SUBSTR", "SubStr", 2, 3},   {"LPAD", "LPad", 3, 3},        {"RPAD", "RPad", 3, 3},
      {"REPLACE", "Replace", 3, 3}, {"INSERT", "Insert", 4, 4},    {"CONCAT", "Concat", 1, -1},
      {"LENGTH", "Length", 1, 0},   {"LOCATE", "Locate", 2, 3},    {"STRSPN", "StrSpn", 2, 2},
      {"STRCSPN", "StrcSpn", 2, 2}, {"ENCODE", "Encode", 2, 2},    {"DECODE", "Decode", 2, 2},
      {"YEAR", "Year", 1, 0},       {"MONTH", "Month", 1, 0},      {"DAYOFMONTH", "DayOfMonth", 1, 0},
      {"DAYOFYEAR", "DayOfYear", 1, 0}, {"HOUR", "Hour", 1, 0},    {"MINUTE", "Minute", 1, 0},
      {"SECOND", "Second", 1, 0},   {"QUARTER", "Quarter", 1, 0},  {"TO_DAYS", "To_Days", 1, 0},
      {"TIME_TO_SEC", "Time_To_Sek", 1, 0}, {"WEEKDAY", "WeekDay", 1, 0}, {"DAYOFWEEK", "WeekDay[1]", 1, 0},
      {"WEEK", "Week", 1, 2},       {"PERIOD_ADD", "Period_Add", 2, 2}, {"PERIOD_DIFF", "Period_Diff", 2, 2},
      {"FROM_DAYS", "From_Days", 1, 0}, {"SEC_TO_TIME", "Sec_To_Time", 1, 0},
  };
  const auto call = [](const string& name, int n) {
    string text = name + "(";
    for (int i = 0; i < n; ++i) text += (i ? ", a" : "a");
    return text + ")";
  };
  for (const Function& f : functions) {
    string lower = f.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int most = f.max > 0 ? f.max : f.min;
    for (int n = f.min; n <= most; ++n) {
      string expect = string(f.item) + "(";
      for (int i = 0; i < n; ++i) expect += (i ? ", a" : "a");
      expect += ")";
      EXPECT_EQ(Parse(call(f.name, n)), expect) << f.name << " " << n;
      EXPECT_EQ(Parse(call(lower, n)), expect) << lower << " " << n;
    }
    const string name = f.name;
    if (f.max == 0) {
      // One argument: the "," is where the call had to end.
      EXPECT_EQ(Parse(call(name, 2)), Error(608, name.size() + 3)) << name;
    } else if (f.max > 0) {
      if (f.min > 1) {
        EXPECT_EQ(Parse(call(name, f.min - 1)), Error(619, call(name, f.min - 1).size())) << name;
      }
      // The separator after the last argument the function takes.
      EXPECT_EQ(Parse(call(name, f.max + 1)), Error(608, name.size() + 3 * f.max)) << name;
    }
  }
}

TEST_F(ParserTest, ItemsHaveTheSettingsOfTheTable) {
  struct Setting {
    const char* text;
    OBL_Item::ResultType result;
    u32 lengthType, maxLength;
  };
  const Setting settings[] = {
      {"a + 1", OBL_Item::kResultNone, 1, 30},        {"a * 1", OBL_Item::kResultNone, 1, 30},
      {"-a", OBL_Item::kResultDouble, 1, 30},         {"a << 1", OBL_Item::kResultInteger, 1, 21},
      {"a OR b", OBL_Item::kResultInteger, 1, 21},    {"NOT a", OBL_Item::kResultInteger, 1, 21},
      {"a IS NULL", OBL_Item::kResultInteger, 1, 21}, {"LOCATE('x', s)", OBL_Item::kResultInteger, 1, 21},
      {"LOCATE('x', s, 3)", OBL_Item::kResultInteger, 1, 21}, {"LENGTH(s)", OBL_Item::kResultInteger, 1, 21},
      {"SIGN(a)", OBL_Item::kResultInteger, 1, 21},   {"POW(a, 2)", OBL_Item::kResultDouble, 1, 30},
      {"IF(a, b, d)", OBL_Item::kResultNone, 0, 0},   {"UPPER(s)", OBL_Item::kResultString, 0, 0},
      {"'abc'", OBL_Item::kResultString, 1, 3},       {"12.5", OBL_Item::kResultDouble, 1, 4},
      {"YEAR(s)", OBL_Item::kResultNone, 1, 32},      {"WEEK(s, 1)", OBL_Item::kResultNone, 1, 32},
      {"PERIOD_ADD(a, 1)", OBL_Item::kResultInteger, 1, 21}, {"FROM_DAYS(a)", OBL_Item::kResultString, 0, 0},
  };
  for (const Setting& s : settings) {
    string text = s.text;
    OBL_CaclculationParser parser(&mScope);
    std::unique_ptr<OBL_Item> tree(parser.Parse(text.data()));
    ASSERT_NE(tree, nullptr) << s.text;
    EXPECT_EQ(tree->mResultType, s.result) << s.text;
    EXPECT_EQ(tree->mLengthType, s.lengthType) << s.text;
    EXPECT_EQ(tree->mMaxLength, s.maxLength) << s.text;
  }
  OBL_CaclculationParser parser(&mScope);
  EXPECT_EQ(parser.Parse(nullptr), nullptr);
  EXPECT_EQ(parser.GetScope(), &mScope);
}

string Repeat(const string& s, u32 n) {
  string out;
  for (u32 i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting of each kind up to 256 levels parses, one more fails with 604 where it began;
// so does a tree taller than 4,096 items, a 65,536th AND or OR operand, and a 65,536th
// argument (608).
TEST_F(ParserTest, LimitsKeepTheStackBounded) {
  const u32 most = OBL_CaclculationParser::kMaxNesting;
  EXPECT_EQ(Parse(Repeat("(", most) + "a" + Repeat(")", most)), "a");
  EXPECT_EQ(Parse(Repeat("(", most + 1) + "a" + Repeat(")", most + 1)), Error(604, most + 1));
  EXPECT_EQ(Parse(Repeat("-", most) + "1").substr(0, 4), "Neg(");
  EXPECT_EQ(Parse(Repeat("-", most + 1) + "1"), Error(604, most + 1));
  EXPECT_EQ(Parse(Repeat("ABS(", most) + "a" + Repeat(")", most)).substr(0, 4), "Abs(");
  EXPECT_EQ(Parse(Repeat("ABS(", most + 1) + "a" + Repeat(")", most + 1)), Error(604, 4 * (most + 1)));
  EXPECT_EQ(Parse(Repeat("NOT (", most / 2) + "a" + Repeat(")", most / 2)).substr(0, 8), "Cmp_Not(");
  EXPECT_EQ(Parse(Repeat("NOT (", most / 2) + "NOT a" + Repeat(")", most / 2)), Error(604, 5 * (most / 2) + 3));
  // An unclosed text of a million parentheses stops at the limit.
  EXPECT_EQ(Parse(Repeat("(", 1000000)), Error(604, most + 1));

  const u32 tallest = OBL_CaclculationParser::kMaxHeight;
  EXPECT_EQ(Parse("a" + Repeat(" + a", tallest - 1)).substr(0, 5), "Plus(");
  EXPECT_EQ(Parse("a" + Repeat(" + a", tallest)), Error(604, 1 + 4 * tallest));
  EXPECT_EQ(Parse("a" + Repeat(" * a", tallest)), Error(604, 1 + 4 * tallest));
  EXPECT_EQ(Parse("a" + Repeat(" << a", tallest)), Error(604, 1 + 5 * tallest));
  EXPECT_EQ(Parse(Repeat("(a + ", 200) + "a" + Repeat(")", 200) + Repeat(" - a", tallest - 200)),
            Error(604, 5 * 200 + 1 + 200 + 4 * (tallest - 200)));

  const u32 operands = OBL_CaclculationParser::kMaxOperands;
  string text = "a" + Repeat(" OR a", operands - 1);
  {
    OBL_CaclculationParser parser(&mScope);
    std::unique_ptr<OBL_Item> tree(parser.Parse(text.data()));
    auto* orItem = dynamic_cast<OBL_Item_Func*>(tree.get());
    ASSERT_NE(orItem, nullptr);
    EXPECT_EQ(orItem->GetArgCount(), operands);
  }
  EXPECT_EQ(Parse(text + " OR a"), Error(604, text.size() + 3));
  EXPECT_EQ(Parse("a" + Repeat(" AND a", operands)), Error(604, 1 + 6 * (operands - 1) + 4));
  text = "CONCAT(a" + Repeat(", a", operands - 1);
  {
    string call = text + ")";
    OBL_CaclculationParser parser(&mScope);
    std::unique_ptr<OBL_Item> tree(parser.Parse(call.data()));
    auto* concat = dynamic_cast<OBL_Item_Func*>(tree.get());
    ASSERT_NE(concat, nullptr);
    EXPECT_EQ(concat->GetArgCount(), operands);
  }
  EXPECT_EQ(Parse(text + ", a)"), Error(608, text.size() + 1));
}

// The tallest tree is evaluated and deleted within the stack.
TEST_F(ParserTest, TheTallestTreeEvaluates) {
  string text = "1" + Repeat(" + 1", OBL_CaclculationParser::kMaxHeight - 1);
  OBL_CaclculationParser parser(&mScope);
  std::unique_ptr<OBL_Item> tree(parser.Parse(text.data()));
  EXPECT_EQ(tree->long_val(0), static_cast<i32>(OBL_CaclculationParser::kMaxHeight));
  char buffer[40];
  tree->str_val(0, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "4096");
}

// The character classes and numbers do not follow the process's locale.
TEST_F(ParserTest, TheLocaleChangesNothing) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  const string saved = before ? before : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  EXPECT_EQ(Parse("1.5 + a"), "Plus(1.5, a)");
  EXPECT_EQ(Parse("1,5"), "1");
  std::setlocale(LC_ALL, saved.c_str());
  // Windows-1252 letters start and continue names; a non-breaking space is no blank.
  EXPECT_EQ(Parse("\xE9t\xE9 + 1"), "Plus(_, 1)");
  EXPECT_EQ(Parse("a\xA0"), "none");
}

}  // namespace

// Comparison and logical items: the variant New_Func_Cmp picks, every relation of each
// variant at the limits and NULL with the expected column computed by SQLite where its
// rules agree (integers, doubles, byte-order texts; AND, OR, NOT, IS NULL over 0, 1 and
// NULL), and by hand where they do not (NaN, numbers against text, _Text against _Str,
// the Text field's IS NULL).
#include "expressions/obl_item_func_cmp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/error_of.h"
#include "tests/support/item_trees.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/text_field_double.h"

namespace {

struct Op {
  OBL_SQLtoken token;
  const char* sql;
};
const Op kOps[] = {{kSQL_Equal, "="},      {kSQL_NotEqual, "<>"}, {kSQL_Less, "<"},
                   {kSQL_LessEqual, "<="}, {kSQL_Greater, ">"},   {kSQL_GreaterEqual, ">="}};

// Evaluates a comparison against SQLite's value of the same text: long_val, mIsNull,
// and the other requests and the text following from it.
void ExpectAsSqlite(SqliteReference& sqlite, OBL_Item* made, const std::string& sql) {
  std::unique_ptr<OBL_Item> item(made);
  bool isNull = false;
  const i64 expect = sqlite.Integer(sql, isNull);
  SCOPED_TRACE(sql);
  EXPECT_EQ(item->long_val(1), expect);
  EXPECT_EQ(item->mIsNull != 0, isNull);
  EXPECT_EQ(item->llong_val(1), expect);
  EXPECT_EQ(item->double_val(1), static_cast<double>(expect));
  char text[4];
  EXPECT_EQ(item->str_val(1, text, sizeof text), text + 1);
  EXPECT_EQ(std::string(text), expect ? "1" : "0");
  EXPECT_EQ(item->mIsNull != 0, isNull);
}

constexpr i64 kI64Min = std::numeric_limits<i64>::min();
constexpr i64 kI64Max = std::numeric_limits<i64>::max();

std::string SqlInteger(std::optional<i64> v) {
  if (!v) return "NULL";
  if (*v == kI64Min) return "(-9223372036854775807 - 1)";
  return std::to_string(*v);
}

TEST(Comparisons, IntegersAtTheirLimitsAsSqlite) {
  SqliteReference sqlite;
  const std::optional<i64> values[] = {kI64Min,      -(i64(1) << 32), -2147483648LL, -1,      0,           1,
                                       2147483648LL, i64(1) << 32,    4294967295LL,  kI64Max, std::nullopt};
  for (const Op& op : kOps)
    for (auto a : values)
      for (auto b : values) {
        auto item = [](std::optional<i64> v) -> OBL_Item* { return v ? ProbeItem::Integer(*v) : ProbeItem::Null(); };
        ExpectAsSqlite(sqlite, Cmp(item(a), op.token, item(b)), SqlInteger(a) + " " + op.sql + " " + SqlInteger(b));
      }
}

TEST(Comparisons, DoublesAsSqliteAndNaNByHand) {
  SqliteReference sqlite;
  const double inf = HUGE_VAL;
  const std::optional<double> values[] = {-inf,  -1e300, -1.5,        -0.0, 0.0, 5e-324, 9007199254740992.0,
                                          1e300, inf,    std::nullopt};
  auto item = [](std::optional<double> v) -> OBL_Item* {
    return v ? ProbeItem::Real(*v) : ProbeItem::Null(OBL_Item::kResultDouble);
  };
  for (const Op& op : kOps)
    for (auto a : values)
      for (auto b : values)
        ExpectAsSqlite(sqlite, Cmp(item(a), op.token, item(b)),
                       (a ? SqlReal(*a) : "NULL") + " " + op.sql + " " + (b ? SqlReal(*b) : "NULL"));
  // A NaN satisfies only <>, on either side.
  for (const Op& op : kOps)
    for (double other : {0.0, std::nan(""), inf}) {
      std::unique_ptr<OBL_Item> left(Cmp(ProbeItem::Real(std::nan("")), op.token, ProbeItem::Real(other)));
      std::unique_ptr<OBL_Item> right(Cmp(ProbeItem::Real(other), op.token, ProbeItem::Real(std::nan(""))));
      const i32 expect = op.token == kSQL_NotEqual ? 1 : 0;
      EXPECT_EQ(left->long_val(1), expect) << op.sql;
      EXPECT_EQ(right->long_val(1), expect) << op.sql;
      EXPECT_FALSE(left->mIsNull);
    }
}

// Bounded texts compare their bytes (strcmp), as SQLite's BINARY does with blobs.
TEST(Comparisons, BoundedTextsInByteOrderAsSqlite) {
  SqliteReference sqlite;
  const char* texts[] = {"", "B", "a", "ab", "abc", "Z", "\xE9t\xE9", "\x7F", "\xFF"};
  auto blob = [](const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string b = "X'";
    for (unsigned char c : s) b += {hex[c >> 4], hex[c & 15]};
    return b + "'";
  };
  for (const Op& op : kOps)
    for (const char* a : texts)
      for (const char* b : texts) {
        OBL_Item* made = Cmp(Txt(a), op.token, Txt(b));
        ASSERT_NE(dynamic_cast<OBL_Item_Func_Cmp_Str*>(made), nullptr);
        ExpectAsSqlite(sqlite, made, blob(a) + " " + op.sql + " " + blob(b));
      }
}

TEST(Comparisons, LogicOverZeroOneAndNullAsSqlite) {
  SqliteReference sqlite;
  const std::optional<i64> values[] = {0, 1, 2, std::nullopt};
  auto item = [](std::optional<i64> v) -> OBL_Item* { return v ? ProbeItem::Integer(*v) : ProbeItem::Null(); };
  for (auto a : values) {
    const std::string x = SqlInteger(a);
    ExpectAsSqlite(sqlite, Not(item(a)), "NOT " + x);
    ExpectAsSqlite(sqlite, IsNull(item(a)), x + " IS NULL");
    ExpectAsSqlite(sqlite, IsNotNull(item(a)), x + " IS NOT NULL");
    for (auto b : values) {
      const std::string y = SqlInteger(b);
      // A NULL argument counts as 0: never NULL, where SQLite has three values.
      ExpectAsSqlite(sqlite, And({item(a), item(b)}), "coalesce(" + x + " AND " + y + ", 0)");
      ExpectAsSqlite(sqlite, Or({item(a), item(b)}), "coalesce(" + x + " OR " + y + ", 0)");
      for (auto c : values) {
        const std::string z = SqlInteger(c);
        ExpectAsSqlite(sqlite, And({item(a), item(b), item(c)}), "coalesce(" + x + " AND " + y + " AND " + z + ", 0)");
        ExpectAsSqlite(sqlite, Or({item(a), item(b), item(c)}), "coalesce(" + x + " OR " + y + " OR " + z + ", 0)");
      }
    }
  }
  // NOT reads a double: 0.5 is not 0.
  std::unique_ptr<OBL_Item> half(Not(ProbeItem::Real(0.5)));
  EXPECT_EQ(half->long_val(1), 0);
}

TEST(Comparisons, AndAndOrStopAtTheirAnswer) {
  auto* a = ProbeItem::Integer(0);
  auto* b = ProbeItem::Integer(1);
  auto* c = ProbeItem::Integer(1);
  std::unique_ptr<OBL_Item> both(And({a, b, c}));
  EXPECT_EQ(both->long_val(1), 0);
  EXPECT_EQ(a->mAsked, 1u);
  EXPECT_EQ(b->mAsked + c->mAsked, 0u);
  auto* d = ProbeItem::Integer(5);
  auto* e = ProbeItem::Null();
  std::unique_ptr<OBL_Item> either(Or({d, e}));
  EXPECT_EQ(either->long_val(1), 1);
  EXPECT_EQ(e->mAsked, 0u);
  // A comparison stops at a NULL left operand.
  auto* right = ProbeItem::Integer(1);
  std::unique_ptr<OBL_Item> cmp(Cmp(ProbeItem::Null(), kSQL_Less, right));
  EXPECT_EQ(cmp->long_val(1), 0);
  EXPECT_TRUE(cmp->mIsNull);
  EXPECT_EQ(right->mAsked, 0u);
}

// By hand: the variant follows the operands' result types and length types.
TEST(Comparisons, TheVariantFollowsTheOperands) {
  TextFieldDouble text("T", kTypeText, 0);
  text.mRecords = {std::string("abc"), std::nullopt};
  text.ReadRecord(1, nullptr);
  struct Case {
    OBL_Item* left;
    OBL_Item* right;
    const char* variant;
  };
  const Case cases[] = {
      {ProbeItem::Integer(12), Txt("12"), "double"},  // n = '12': atof of the text
      {ProbeItem::Integer(1), ProbeItem::Integer(1), "int"},
      {ProbeItem::Integer(1), new OBL_Item_Func(ProbeItem::Integer(1)), "double"},  // no result type
      {Txt("a"), Txt("b"), "str"},
      {FieldItem(&text), Txt("abc"), "text"},
      {FieldItem(&text), Num(1), "double"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<OBL_Item> item(Cmp(c.left, kSQL_Equal, c.right));
    const std::string v = dynamic_cast<OBL_Item_Func_Equal_Int*>(item.get())      ? "int"
                          : dynamic_cast<OBL_Item_Func_Equal_Double*>(item.get()) ? "double"
                          : dynamic_cast<OBL_Item_Func_Equal_Str*>(item.get())    ? "str"
                          : dynamic_cast<OBL_Item_Func_Equal_Text*>(item.get())   ? "text"
                                                                                  : "?";
    EXPECT_EQ(v, c.variant);
    EXPECT_EQ(item->mResultType, OBL_Item::kResultInteger);
    EXPECT_EQ(item->mLengthType, OBL_Item::kLengthBounded);
    EXPECT_EQ(item->mMaxLength, 21u);
  }
  std::unique_ptr<OBL_Item> twelve(Cmp(ProbeItem::Integer(12), kSQL_Equal, Txt("12.0x")));
  EXPECT_EQ(twelve->long_val(1), 1);
  // Text against a number: the Text item has no number, so NULL for every record.
  std::unique_ptr<OBL_Item> number(Cmp(FieldItem(&text), kSQL_Equal, Num(0)));
  EXPECT_EQ(number->long_val(1), 0);
  EXPECT_TRUE(number->mIsNull);
  // The _Str buffers: each operand's maximum length + 1.
  std::unique_ptr<OBL_Item> str(Cmp(Txt("abcd"), kSQL_Less, Txt("")));
  EXPECT_EQ(static_cast<OBL_Item_Func_Cmp_Str*>(str.get())->GetLeftSize(), 5u);
  EXPECT_EQ(static_cast<OBL_Item_Func_Cmp_Str*>(str.get())->GetRightSize(), 1u);
  // Any other token: an empty item; a missing operand: 604.
  std::unique_ptr<OBL_Item> like(Cmp(Txt("a"), kSQL_Like, Txt("b")));
  EXPECT_EQ(like->GetType(), OBL_Item::kEmpty);
  EXPECT_EQ(ErrorOf([] { Cmp(nullptr, kSQL_Equal, Txt("b")); }), 604);
  EXPECT_EQ(ErrorOf([] { Cmp(Txt("a"), kSQL_Equal, nullptr); }), 604);
}

// By hand: _Text compares as FBL_String::Compare (case-blind when the switch is off),
// _Str always by bytes; a NULL Text value makes the comparison NULL.
TEST(Comparisons, TextAgainstStrAndTheCaseSwitch) {
  TextFieldDouble text("T", kTypeText, 0);
  text.mRecords = {std::string("abc"), std::nullopt, std::string("B")};
  std::unique_ptr<OBL_Item> textEq(Cmp(FieldItem(&text), kSQL_Equal, Txt("ABC")));
  std::unique_ptr<OBL_Item> textLess(Cmp(FieldItem(&text), kSQL_Less, Txt("a")));
  std::unique_ptr<OBL_Item> strEq(Cmp(Txt("abc"), kSQL_Equal, Txt("ABC")));
  EXPECT_EQ(textEq->long_val(1), 0);
  EXPECT_EQ(textLess->long_val(3), 1);  // "B" < "a" in bytes
  EXPECT_EQ(textEq->long_val(2), 0);
  EXPECT_TRUE(textEq->mIsNull);
  FBL_String::sCaseSensetive = false;
  EXPECT_EQ(textEq->long_val(1), 1);
  EXPECT_EQ(textLess->long_val(3), 0);  // "B" > "A"
  EXPECT_EQ(strEq->long_val(1), 0);
  FBL_String::sCaseSensetive = true;
  // A function item's string form is never null: compared as an empty text.
  std::unique_ptr<OBL_Item> empty(Cmp(FieldItem(&text), kSQL_Equal, new OBL_Item_Func(ProbeItem::Null())));
  EXPECT_EQ(empty->long_val(1), 0);
}

// IS NULL asks a text argument in the string form: a Text field's item has no number,
// which IS NULL would otherwise take for NULL on every record.
TEST(Comparisons, IsNullOfATextFieldAsksForItsText) {
  TextFieldDouble text("T", kTypeText, 0);
  text.mRecords = {std::string("abc"), std::nullopt, std::string("")};
  TextFieldDouble string("S", kTypeString, 5);
  string.mRecords = {std::string("x"), std::nullopt};
  std::unique_ptr<OBL_Item> isNull(IsNull(FieldItem(&text)));
  std::unique_ptr<OBL_Item> isNotNull(IsNotNull(FieldItem(&text)));
  std::unique_ptr<OBL_Item> stringNull(IsNull(FieldItem(&string)));
  EXPECT_EQ(isNull->long_val(1), 0);
  EXPECT_EQ(isNull->long_val(2), 1);
  EXPECT_EQ(isNull->long_val(3), 0);
  EXPECT_EQ(isNotNull->long_val(1), 1);
  EXPECT_EQ(isNotNull->long_val(2), 0);
  EXPECT_FALSE(isNotNull->mIsNull);
  EXPECT_EQ(stringNull->long_val(1), 0);
  EXPECT_EQ(stringNull->long_val(2), 1);
}

}  // namespace

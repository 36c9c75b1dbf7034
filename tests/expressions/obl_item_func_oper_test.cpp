// The arithmetic operators and IF and IFNULL: every request kind, with the expected
// column from SQLite for in-range integer and double arithmetic, from exact 128-bit
// integers masked to 32 and 64 bits for wrapping, and by hand from the rules for zero
// divisors, the most negative values by -1, NULL and the length protocol.
#include "expressions/obl_item_func_oper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/item_trees.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/text_field_double.h"

namespace {

enum Kind { kPlus, kMinus, kMult, kDiv, kMod };
// The sql text serves twice: as the operator in the SQLite expression and as the label in the
// failure trace.
struct Operator {
  Kind kind;
  const char* sql;
};
const Operator kOperators[] = {{kPlus, "+"}, {kMinus, "-"}, {kMult, "*"}, {kDiv, "/"}, {kMod, "%"}};

// Gives a new item over a and b for the caller to own; the tests put it in a unique_ptr. The
// default branch stands for kMod, so an enumerator added to Kind needs its own case or it would
// silently test the remainder.
OBL_Item* Make(Kind kind, OBL_Item* a, OBL_Item* b) {
  switch (kind) {
    case kPlus:
      return new OBL_Item_Func_Plus(a, b);
    case kMinus:
      return new OBL_Item_Func_Minus(a, b);
    case kMult:
      return new OBL_Item_Func_Mult(a, b);
    case kDiv:
      return new OBL_Item_Func_Div(a, b);
    default:
      return new OBL_Item_Func_Mod(a, b);
  }
}

std::string Text(OBL_Item& item) {
  char text[64];
  item.str_val(1, text, sizeof text);
  return text;
}

TEST(Operators, InRangeArithmeticAsSqlite) {
  SqliteReference sqlite;
  // Signs are mixed because division and remainder depend on them: both SQLite and the items
  // truncate toward zero, so -7 / 2 is -3 and -7 % 2 is -1.
  const i64 values[] = {7, -7, 2, -2, 1, -1, 3, 1000000, -123456};
  for (const Operator& op : kOperators)
    for (i64 a : values)
      for (i64 b : values) {
        const std::string sql = std::to_string(a) + " " + op.sql + " " + std::to_string(b);
        SCOPED_TRACE(sql);
        bool isNull;
        const i64 expect = sqlite.Integer(sql, isNull);
        std::unique_ptr<OBL_Item> item(Make(op.kind, ProbeItem::Integer(a), ProbeItem::Integer(b)));
        // A product such as 1000000 * 1000000 does not fit 32 bits, and its long_val wraps. That
        // is left to the wrapping test; here long_val is compared just where the exact value fits.
        if (expect == static_cast<i32>(expect)) {
          EXPECT_EQ(item->long_val(1), expect);
        }
        EXPECT_EQ(item->llong_val(1), expect);
        EXPECT_FALSE(item->mIsNull);
        // Doubles: SQLite's "%" takes integers, fmod does not; the others agree.
        if (op.kind == kMod) continue;
        // Both operands are written as reals, since SQLite would otherwise divide integers: 7 / 2
        // is 3 there, while double_val has to give 3.5.
        const std::string real = SqlReal(double(a)) + " " + op.sql + " " + SqlReal(double(b));
        const SqlValue v = sqlite.Eval(real);
        EXPECT_EQ(item->double_val(1), v.real) << real;
      }
}

// Wrapping: the exact result masked to the width, compared as a signed word.
TEST(Operators, IntegersWrapAndDivideWithoutTraps) {
  using I128 = __int128;
  // Chosen around the edges: 65536 squared is 2^32 and leaves a zero low word, 3037000500 squared
  // is just above 2^63 - 1, and 4294967296 is a zero divisor for the 32-bit request but not for
  // the 64-bit one.
  const i64 values[] = {std::numeric_limits<i64>::min(),
                        std::numeric_limits<i64>::max(),
                        -2147483648LL,
                        2147483647,
                        4294967296LL,
                        -1,
                        0,
                        1,
                        65536,
                        -65537,
                        3037000500LL};
  for (const Operator& op : kOperators)
    for (i64 a : values)
      for (i64 b : values) {
        SCOPED_TRACE(std::to_string(a) + " " + op.sql + " " + std::to_string(b));
        std::unique_ptr<OBL_Item> item(Make(op.kind, ProbeItem::Integer(a), ProbeItem::Integer(b)));
        // No operation can overflow here, as the largest product is 2^126. A zero divisor gives 0
        // by rule, and the most negative value by -1 gives 2^63, which the masking turns back into
        // the most negative value.
        auto exact = [&](I128 x, I128 y) -> I128 {
          switch (op.kind) {
            case kPlus:
              return x + y;
            case kMinus:
              return x - y;
            case kMult:
              return x * y;
            case kDiv:
              return y == 0 ? 0 : x / y;
            default:
              return y == 0 ? 0 : x % y;
          }
        };
        // The operands are cut to their low words before the operation, not the result after it.
        // For a division this matters: 4294967296 / 65536 is 65536 in 64 bits, but the low word of
        // the dividend is 0 and so is its quotient.
        const i32 a32 = static_cast<i32>(static_cast<u32>(a));
        const i32 b32 = static_cast<i32>(static_cast<u32>(b));
        EXPECT_EQ(item->long_val(1), static_cast<i32>(static_cast<u32>(exact(a32, b32))));
        EXPECT_EQ(item->llong_val(1), static_cast<i64>(static_cast<u64>(exact(a, b))));
        EXPECT_FALSE(item->mIsNull);
      }
  // Zero divisors give 0, not NULL, in doubles too.
  for (Kind kind : {kDiv, kMod}) {
    // The divisor -0.0 compares equal to 0, so the zero rule has to catch it before the division
    // could give minus infinity.
    std::unique_ptr<OBL_Item> item(Make(kind, ProbeItem::Real(5.0), ProbeItem::Real(-0.0)));
    EXPECT_EQ(item->double_val(1), 0.0);
    EXPECT_FALSE(item->mIsNull);
  }
  // The double remainder keeps the sign of the dividend: -7.5 is -3 * 2 - 1.5.
  std::unique_ptr<OBL_Item> mod(Make(kMod, ProbeItem::Real(-7.5), ProbeItem::Real(2.0)));
  EXPECT_EQ(mod->double_val(1), -1.5);
  // A NaN operand is a value and not a NULL, so it passes through with the flag clear.
  std::unique_ptr<OBL_Item> nan(Make(kDiv, ProbeItem::Real(std::nan("")), ProbeItem::Real(1)));
  EXPECT_TRUE(std::isnan(nan->double_val(1)));
  EXPECT_FALSE(nan->mIsNull);
}

TEST(Operators, NullStopsAtTheFirstOperandAndTheTextIsTheDouble) {
  for (const Operator& op : kOperators) {
    // The pointer is kept to read the counter. After two requests of different kinds it is still
    // 0: a NULL left operand ends the evaluation before the right one.
    auto* right = ProbeItem::Integer(2);
    std::unique_ptr<OBL_Item> left(Make(op.kind, ProbeItem::Null(), right));
    EXPECT_EQ(left->long_val(1), 0);
    EXPECT_TRUE(left->mIsNull);
    EXPECT_EQ(left->double_val(1), 0.0);
    EXPECT_EQ(right->mAsked, 0u);
    std::unique_ptr<OBL_Item> both(Make(op.kind, ProbeItem::Integer(2), ProbeItem::Null()));
    EXPECT_EQ(both->llong_val(1), 0);
    EXPECT_TRUE(both->mIsNull);
    // The text of a NULL result is "0", the same as for a true zero, so a caller has to look at
    // mIsNull to tell them apart.
    EXPECT_EQ(Text(*both), "0");
    EXPECT_TRUE(both->mIsNull);
  }
  std::unique_ptr<OBL_Item> three(Make(kPlus, Num(1), Num(2)));
  EXPECT_EQ(Text(*three), "3");
  EXPECT_EQ(three->mResultType, OBL_Item::kResultNone);
  EXPECT_EQ(three->mMaxLength, 30u);
  std::unique_ptr<OBL_Item> third(Make(kDiv, Num(1), Num(3)));
  EXPECT_EQ(Text(*third), "0.3333333333333333");
  // The string form returns a new string that the caller frees, hence the unique_ptr. The limit
  // 0xFFFFFFFF means that nothing is cut.
  EXPECT_EQ(std::string(std::unique_ptr<FBL_String>(third->str_val(1, 0xFFFFFFFFu))->c_str()), "0.3333333333333333");
  std::unique_ptr<OBL_Item> seven(Make(kDiv, Num(7), Num(2)));
  // One item answers each request in its own kind: 7 / 2 is 3 when asked as an integer and 3.5
  // when asked as a double.
  EXPECT_EQ(seven->long_val(1), 3);
  EXPECT_EQ(seven->double_val(1), 3.5);
  // An operator in a comparison makes it a double comparison.
  std::unique_ptr<OBL_Item> cmp(Cmp(Make(kPlus, ProbeItem::Integer(1), ProbeItem::Integer(2)), kSQL_Equal, Num(3)));
  EXPECT_NE(dynamic_cast<OBL_Item_Func_Equal_Double*>(cmp.get()), nullptr);
  EXPECT_EQ(cmp->long_val(1), 1);
}

// ---- IF and IFNULL --------------------------------------------------------------------

TEST(Conditionals, IfAnswersEveryRequestFromItsBranch) {
  // long_val tests the condition's 32 bits, the others its 64: 2^32 is false in one.
  const i64 big = i64(1) << 32;
  // All combinations of a NULL or present branch with the four conditions 0, 1, 2^32 and NULL, so
  // 16 items in all.
  for (int thenNull = 0; thenNull < 2; ++thenNull)
    for (int elseNull = 0; elseNull < 2; ++elseNull)
      for (int c = 0; c < 4; ++c) {
        const bool condNull = c == 3;
        const i64 value = c == 0 ? 0 : (c == 1 ? 1 : big);
        SCOPED_TRACE("condition " + std::to_string(c) + " then " + std::to_string(thenNull) + " else " +
                     std::to_string(elseNull));
        std::unique_ptr<OBL_Item> item(new OBL_Item_Func_If(condNull ? ProbeItem::Null() : ProbeItem::Integer(value),
                                                            thenNull ? ProbeItem::Null() : ProbeItem::Integer(10),
                                                            elseNull ? ProbeItem::Null() : ProbeItem::Integer(20)));
        // The low word of 2^32 is 0, so long_val takes the else branch (20) while the 64-bit,
        // double and text requests take the then branch (10).
        const bool pick32 = value != 0 && static_cast<i32>(value) != 0;
        const bool pick64 = value != 0;
        // The expected value and its NULL flag: a NULL condition gives NULL whatever the branches
        // hold, otherwise the chosen branch decides. A NULL goes with the value 0.
        auto expect = [&](bool then, i64& v) {
          const bool isNull = condNull || (then ? thenNull : elseNull);
          v = isNull ? 0 : (then ? 10 : 20);
          return isNull;
        };
        i64 v;
        bool isNull = expect(pick32, v);
        EXPECT_EQ(item->long_val(1), v);
        EXPECT_EQ(item->mIsNull != 0, isNull);
        isNull = expect(pick64, v);
        EXPECT_EQ(item->llong_val(1), v);
        EXPECT_EQ(item->mIsNull != 0, isNull);
        EXPECT_EQ(item->double_val(1), double(v));
        EXPECT_EQ(item->mIsNull != 0, isNull);
        // The text: an empty text for a NULL condition (the buffer held an old one).
        char text[8] = "before";
        item->str_val(1, text, sizeof text);
        EXPECT_EQ(std::string(text), condNull || (pick64 ? thenNull : elseNull) ? "" : "P");
        EXPECT_EQ(item->mIsNull != 0, isNull);
        std::unique_ptr<FBL_String> s(item->str_val(1, 10));
        // A null pointer comes back for a NULL condition; when just the chosen branch is NULL
        // there is still a string object.
        EXPECT_EQ(s == nullptr, condNull);
      }
}

TEST(Conditionals, IfNullFallsBackForEveryRequest) {
  auto make = [](bool valueNull) {
    return std::unique_ptr<OBL_Item>(
        new OBL_Item_Func_IfNull(valueNull ? ProbeItem::Null() : ProbeItem::Integer(7), Num(0)));
  };
  for (bool valueNull : {false, true}) {
    auto item = make(valueNull);
    const i64 expect = valueNull ? 0 : 7;
    EXPECT_EQ(item->long_val(1), expect);
    // Falling back has to clear the flag that the NULL first argument raised, or the caller would
    // drop the value 0 of the fallback.
    EXPECT_FALSE(item->mIsNull);
    EXPECT_EQ(item->llong_val(1), expect);
    EXPECT_EQ(item->double_val(1), double(expect));
    EXPECT_EQ(Text(*item), valueNull ? "0" : "P");
    EXPECT_FALSE(item->mIsNull);
  }
  // The string form falls back only on a null string: a NULL field gives one, a
  // function item never does.
  TextFieldDouble s("S", kTypeString, 10);
  // Record 1 is NULL and record 2 holds "set", so one item must fall back for the first and not
  // for the second.
  s.mRecords = {std::nullopt, std::string("set")};
  OBL_Item_Func_IfNull field(FieldItem(&s), Txt("none"));
  EXPECT_EQ(std::string(std::unique_ptr<FBL_String>(field.str_val(1, 100))->c_str()), "none");
  EXPECT_EQ(std::string(std::unique_ptr<FBL_String>(field.str_val(2, 100))->c_str()), "set");
  // The same item answers differently in the two forms. Its string form gets an empty string
  // object from the function item and keeps it; the buffer form below sees the NULL and writes
  // "none".
  OBL_Item_Func_IfNull function(new OBL_Item_Func(ProbeItem::Null()), Txt("none"));
  std::unique_ptr<FBL_String> kept(function.str_val(1, 100));
  EXPECT_EQ(std::string(kept->c_str()), "");
  EXPECT_FALSE(function.mIsNull);
  char text[8];
  function.str_val(1, text, sizeof text);
  EXPECT_EQ(std::string(text), "none");
  // Both NULL: NULL.
  OBL_Item_Func_IfNull both(ProbeItem::Null(), ProbeItem::Null());
  EXPECT_EQ(both.long_val(1), 0);
  EXPECT_TRUE(both.mIsNull);
}

// The settled length type is unbounded when an argument is; the length is the largest
// of the arguments' lengths for the record (IF counts its condition).
TEST(Conditionals, LengthsFollowTheArgumentsForRandomTrees) {
  // The fixed seed repeats the same trees in each run, so a failing one can be found again. Odd
  // rounds build an IF with three arguments, even ones an IFNULL with two.
  std::mt19937 random(36);
  for (int n = 0; n < 300; ++n) {
    const int count = n % 2 ? 3 : 2;
    std::vector<SizedItem*> args;
    bool unbounded = false;
    for (int i = 0; i < count; ++i) {
      const u32 type = 1 + random() % 2;
      std::vector<u32> lengths;
      for (int k = 0; k < 4; ++k) lengths.push_back(random() % 50);
      unbounded = unbounded || type == OBL_Item::kLengthUnbounded;
      args.push_back(new SizedItem(type, lengths));
    }
    std::vector<std::vector<u32>> lengthsOf;
    // The arguments' lengths are taken down before the item is built over them, so the expectation
    // does not come from anything the item settles.
    for (SizedItem* a : args) {
      std::vector<u32> l;
      for (u32 r = 0; r < 4; ++r) l.push_back(a->define_length(r));
      lengthsOf.push_back(l);
    }
    // The cast gives both branches of the conditional a common pointer type; pointers to the two
    // sibling classes do not convert to each other.
    std::unique_ptr<OBL_Item> item(count == 3 ? static_cast<OBL_Item*>(new OBL_Item_Func_If(args[0], args[1], args[2]))
                                              : new OBL_Item_Func_IfNull(args[0], args[1]));
    for (u32 r = 1; r <= 3; ++r) {
      const u32 got = item->LengthFor(r);
      // Each argument's length by the rule: a bounded one keeps its length for record 0.
      u32 expect = 0;
      for (size_t i = 0; i < lengthsOf.size(); ++i) {
        // A bounded argument uses entry 0 for all records, an unbounded one the entry of record r.
        // With a bounded {9, 40, ..} and an unbounded {3, 12, ..}, record 1 expects max(9, 12) =
        // 12.
        const bool bounded = args[i]->mLengthType == OBL_Item::kLengthBounded;
        expect = std::max(expect, lengthsOf[i][bounded ? 0 : r]);
      }
      EXPECT_EQ(item->mLengthType, unbounded ? OBL_Item::kLengthUnbounded : OBL_Item::kLengthBounded);
      // Bounded: every argument is, and the item keeps the largest length of record 0.
      EXPECT_EQ(got, expect);
    }
  }
  // Known cases.
  TextFieldDouble text("T", kTypeText, 0);
  text.mRecords = {std::string("twelve chars")};
  std::unique_ptr<OBL_Item> yesNo(new OBL_Item_Func_If(ProbeItem::Integer(1), Txt("yes"), Txt("no")));
  // A lower bound and not an exact number, because the condition's own length counts as well and
  // may exceed the 3 of "yes".
  EXPECT_GE(yesNo->LengthFor(1), 3u);
  EXPECT_EQ(yesNo->mLengthType, OBL_Item::kLengthBounded);
  std::unique_ptr<OBL_Item> withText(new OBL_Item_Func_If(ProbeItem::Integer(1), FieldItem(&text), Txt("x")));
  // "twelve chars" has 12 characters. The unbounded text field makes the whole item unbounded, so
  // its length has to be asked for each record.
  EXPECT_EQ(withText->LengthFor(1), 12u);
  EXPECT_EQ(withText->mLengthType, OBL_Item::kLengthUnbounded);
}

}  // namespace

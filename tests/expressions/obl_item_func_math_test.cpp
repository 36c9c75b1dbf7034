// The mathematical, shift and bit items: known values by hand, NULL in each
// argument (POW(0, f) never reads f), domains, -0, NaN and infinities, ROUND and
// TRUNCATE for d from -40 to 40 against values worked out by hand, shifts against the
// exact value masked to 32 and 64 bits for counts 0, 31, 32, 63, 64 and negative ones.
#include "expressions/obl_item_func_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "kernel/fbl_database.h"
#include "tests/support/item_trees.h"

namespace {

// EXPECT_EQ compares doubles exactly, so this literal has to round to the very double that the
// functions return; 16 significant digits are enough for that.
constexpr double kPi = 3.141592653589793;

// The buffer form of str_val for record 1. The return statement reads up to the first NUL, so the
// item has to end its text within the 64 bytes.
std::string Text(OBL_Item& item) {
  char text[64];
  item.str_val(1, text, sizeof text);
  return text;
}

template <class F>
double Value(double x) {
  F f(ProbeItem::Real(x));
  return f.double_val(1);
}

// The argument is evaluated first because mIsNull describes the latest request; read before
// double_val it would say nothing about x.
template <class F>
bool IsNullOf(double x) {
  F f(ProbeItem::Real(x));
  f.double_val(1);
  return f.mIsNull != 0;
}

TEST(MathItems, TheDoubleFunctionsAndTheirDomains) {
  EXPECT_EQ(Value<OBL_Item_Func_Neg>(2.5), -2.5);
  // Negating -0.0 gives +0.0. Since -0.0 == 0.0 holds, a plain comparison could not tell the two
  // apart, so the text and the sign bit are checked instead.
  OBL_Item_Func_Neg zero(ProbeItem::Real(-0.0));
  EXPECT_EQ(Text(zero), "0");
  EXPECT_FALSE(std::signbit(zero.double_val(1)));
  EXPECT_EQ(Value<OBL_Item_Func_Abs>(-3.5), 3.5);
  EXPECT_EQ(Value<OBL_Item_Func_Square>(-1.5), 2.25);
  EXPECT_EQ(Value<OBL_Item_Func_Sqrt>(0), 0.0);
  EXPECT_TRUE(IsNullOf<OBL_Item_Func_Sqrt>(-1));
  // NaN is not below zero, so it passes the domain check and comes back as NaN without NULL, while
  // -1 gives NULL.
  EXPECT_TRUE(std::isnan(Value<OBL_Item_Func_Sqrt>(std::nan(""))));
  EXPECT_FALSE(IsNullOf<OBL_Item_Func_Sqrt>(std::nan("")));
  EXPECT_EQ(Value<OBL_Item_Func_Ceil>(-1.5), -1.0);
  EXPECT_EQ(Value<OBL_Item_Func_Floor>(-1.5), -2.0);
  EXPECT_EQ(Value<OBL_Item_Func_Exp>(0), 1.0);
  EXPECT_EQ(Value<OBL_Item_Func_Exp>(HUGE_VAL), HUGE_VAL);
  // OBL_Item_Func_Log is the base 10 logarithm (100 gives 2) and OBL_Item_Func_Ln the natural one;
  // both give NULL at 0 instead of minus infinity.
  EXPECT_EQ(Value<OBL_Item_Func_Log>(100), 2.0);
  EXPECT_TRUE(IsNullOf<OBL_Item_Func_Log>(-5));
  EXPECT_TRUE(IsNullOf<OBL_Item_Func_Log>(0));
  EXPECT_TRUE(IsNullOf<OBL_Item_Func_Ln>(0));
  EXPECT_EQ(Value<OBL_Item_Func_Ln>(1), 0.0);
  EXPECT_EQ(Value<OBL_Item_Func_Radians>(180), kPi);
  EXPECT_EQ(Value<OBL_Item_Func_Sin>(0), 0.0);
  EXPECT_EQ(Value<OBL_Item_Func_Cos>(0), 1.0);
  EXPECT_EQ(Value<OBL_Item_Func_Tan>(0), 0.0);
  EXPECT_EQ(Value<OBL_Item_Func_ASin>(1), kPi / 2);
  EXPECT_EQ(Value<OBL_Item_Func_ACos>(1), 0.0);
  EXPECT_EQ(Value<OBL_Item_Func_ATan>(1), kPi / 4);
  EXPECT_EQ(Value<OBL_Item_Func_Sinh>(0), 0.0);
  EXPECT_EQ(Value<OBL_Item_Func_Cosh>(0), 1.0);
  EXPECT_EQ(Value<OBL_Item_Func_Tanh>(HUGE_VAL), 1.0);
  // An argument outside the arcsine's domain gives NaN, unlike the square root and the logarithms,
  // which answer NULL outside theirs.
  EXPECT_TRUE(std::isnan(Value<OBL_Item_Func_ASin>(2)));
  // A NULL argument: NULL, 0.0, for each class.
  OBL_Item_Func_Cosh null(ProbeItem::Null());
  EXPECT_EQ(null.double_val(1), 0.0);
  EXPECT_TRUE(null.mIsNull);
  // Reading a NULL item as text writes the "0" of its value 0.0, and the request must leave
  // mIsNull set; the text alone does not show the NULL.
  EXPECT_EQ(Text(null), "0");
  EXPECT_TRUE(null.mIsNull);
  // The integers of a double item: truncated, saturated, NaN 0; its text "%.16G".
  OBL_Item_Func_Sqrt ten(ProbeItem::Real(10));
  EXPECT_EQ(ten.long_val(1), 3);
  OBL_Item_Func_Sqrt two(ProbeItem::Real(2));
  // The root is 1.41421356237309505 when written further; 16 significant digits round it to
  // 1.414213562373095.
  EXPECT_EQ(Text(two), "1.414213562373095");
  OBL_Item_Func_Exp big(ProbeItem::Real(1000));
  // exp(1000) is past the double range and becomes infinity. Converting that to an integer is
  // undefined in C++, so the item has to clamp it to the largest value of the width asked for.
  EXPECT_EQ(big.long_val(1), std::numeric_limits<i32>::max());
  EXPECT_EQ(big.llong_val(1), std::numeric_limits<i64>::max());
  OBL_Item_Func_Neg nan(ProbeItem::Real(std::nan("")));
  EXPECT_EQ(nan.long_val(1), 0);
  EXPECT_EQ(nan.mResultType, OBL_Item::kResultDouble);
  EXPECT_EQ(nan.mMaxLength, 30u);
}

TEST(MathItems, AbsAndSquareKeepToIntegers) {
  // Held in 64 bits so that -i32min below is 2147483648 and does not overflow.
  const i64 i32min = std::numeric_limits<i32>::min();
  OBL_Item_Func_Abs abs32(ProbeItem::Integer(i32min));
  // In 32 bits the most negative value has no positive counterpart, so the result wraps back to
  // itself; the 64-bit request on the same item has room for 2147483648.
  EXPECT_EQ(abs32.long_val(1), std::numeric_limits<i32>::min());
  EXPECT_EQ(abs32.llong_val(1), -i32min);
  OBL_Item_Func_Abs abs64(ProbeItem::Integer(std::numeric_limits<i64>::min()));
  EXPECT_EQ(abs64.llong_val(1), std::numeric_limits<i64>::min());
  OBL_Item_Func_Abs five(ProbeItem::Integer(-5));
  EXPECT_EQ(five.long_val(1), 5);
  EXPECT_EQ(five.llong_val(1), 5);
  OBL_Item_Func_Square square(ProbeItem::Integer(65536));
  EXPECT_EQ(square.long_val(1), 0);  // 2^32, low 32 bits
  EXPECT_EQ(square.llong_val(1), i64(1) << 32);
  OBL_Item_Func_Square wrap(ProbeItem::Integer(i64(1) << 32));
  // 2^32 squared is 2^64, whose low 64 bits are all zero.
  EXPECT_EQ(wrap.llong_val(1), 0);
  OBL_Item_Func_Square null(ProbeItem::Null());
  EXPECT_EQ(null.long_val(1), 0);
  EXPECT_TRUE(null.mIsNull);
}

TEST(MathItems, PowIsNullForAZeroBaseWithoutReadingTheExponent) {
  OBL_Item_Func_Pow pow(ProbeItem::Real(2), ProbeItem::Real(10));
  EXPECT_EQ(pow.double_val(1), 1024.0);
  // Kept as a pointer so that mAsked can be read afterwards. It is NULL too, so the counter and
  // not the NULL result proves that the exponent was left alone.
  auto* f = ProbeItem::Null();
  OBL_Item_Func_Pow zero(ProbeItem::Real(0), f);
  EXPECT_EQ(zero.double_val(1), 0.0);
  EXPECT_TRUE(zero.mIsNull);
  EXPECT_EQ(f->mAsked, 0u);
  // -0.0 compares equal to 0, so it counts as a zero base and gives NULL although the exponent is
  // an ordinary 2.
  OBL_Item_Func_Pow zeroSquared(ProbeItem::Real(-0.0), ProbeItem::Real(2));
  zeroSquared.double_val(1);
  EXPECT_TRUE(zeroSquared.mIsNull);
  OBL_Item_Func_Pow nullExponent(ProbeItem::Real(2), ProbeItem::Null());
  nullExponent.double_val(1);
  EXPECT_TRUE(nullExponent.mIsNull);
  // NaN is not equal to 0, so the zero-base rule does not apply and the library's pow decides.
  OBL_Item_Func_Pow nanBase(ProbeItem::Real(std::nan("")), ProbeItem::Real(0));
  EXPECT_EQ(nanBase.double_val(1), 1.0);  // pow(NaN, 0) is 1
  EXPECT_FALSE(nanBase.mIsNull);
}

// The static members of FBL_DataBase are set up once before the first test of this suite and
// destroyed after the last, so the rounding items run between the two calls.
class RoundTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FBL_DataBase::InitStaticMembers(); }
  static void TearDownTestSuite() { FBL_DataBase::DestroyStaticMembers(); }

  // Taking d as a double lets a case pass counts beyond 32 bits, such as 4294967297, which reach
  // the item as a 64-bit integer. mTruncate is set after construction and so has to be in place
  // before the first request.
  static double Round(double x, double d, bool truncate) {
    OBL_Item_Func_Round r(ProbeItem::Real(x), ProbeItem::Integer(static_cast<i64>(d)));
    r.mTruncate = truncate;
    return r.double_val(1);
  }
};

TEST_F(RoundTest, HalvesGoUpAndTruncationGoesDown) {
  struct Case {
    double x;
    double d;
    bool truncate;
    double expect;
  };
  // Rounding follows floor(x * 10^d + 0.5) and truncation floor(x * 10^d). So -2.5 rounds to
  // floor(-2.0) = -2, 1250 at d = -2 to floor(13.0) * 100 = 1300, and -1250 truncates to
  // floor(-12.5) * 100 = -1300.
  const Case cases[] = {
      {2.5, 0, false, 3},       {-2.5, 0, false, -2}, {1.2345, 2, false, 1.23}, {1250, -2, false, 1300},
      {1249, -2, false, 1200},  {1.99, 0, true, 1},   {-1.5, 0, true, -2},      {1.2399, 2, true, 1.23},
      {-1250, -2, true, -1300}, {0.5, 0, false, 1},   {-0.5, 0, false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Round(c.x, c.d, c.truncate), c.expect) << c.x << " " << c.d;
  // Without a second argument the item rounds to whole numbers, as with d = 0.
  OBL_Item_Func_Round one(ProbeItem::Real(2.5));
  EXPECT_EQ(one.double_val(1), 3.0);
  OBL_Item_Func_Round null(ProbeItem::Real(2.5), ProbeItem::Null());
  null.double_val(1);
  EXPECT_TRUE(null.mIsNull);
  // d is the low 32 bits of the second argument: 2^32 + 1 is 1; -2^31 is no overflow.
  EXPECT_EQ(Round(1.25, 4294967297.0, false), 1.3);
  // Negating -2^31 would overflow 32 bits. The place is so far above 1234 that the rounded value
  // is 0.
  EXPECT_EQ(Round(1234.0, -2147483648.0, false), 0.0);
  // Powers of ten past the double range, and x * p past it: no NaN, no infinity.
  EXPECT_EQ(Round(1.5, 400, false), 1.5);
  // 1e300 * 1e40 does not fit a double; x has no digits that far after the point, so x itself is
  // the answer.
  EXPECT_EQ(Round(1e300, 40, false), 1e300);
  EXPECT_EQ(Round(-1e300, 40, true), -1e300);
  EXPECT_EQ(Round(1234, -400, false), 0.0);
  EXPECT_EQ(Round(1234, -400, true), 0.0);
  // Going toward minus infinity at 10^400 leads to -10^400, which no finite double holds, so this
  // one case answers with minus infinity.
  EXPECT_EQ(Round(-1234, -400, true), -HUGE_VAL);
}

// From -40 to 40 for x = 1234.5678 and -1234.5678: worked out by hand, digit by digit.
TEST_F(RoundTest, EveryDecimalPlaceFromMinusFortyToForty) {
  const double x = 1234.5678;
  // ROUND and TRUNCATE for d = -3 .. 3 (beyond: 0 below, x itself above).
  const double roundUp[] = {1000, 1200, 1230, 1235, 1234.6, 1234.57, 1234.568};
  const double truncUp[] = {1000, 1200, 1230, 1234, 1234.5, 1234.56, 1234.567};
  const double roundDown[] = {-1000, -1200, -1230, -1235, -1234.6, -1234.57, -1234.568};
  const double truncDown[] = {-2000, -1300, -1240, -1235, -1234.6, -1234.57, -1234.568};
  for (int d = -40; d <= 40; ++d) {
    SCOPED_TRACE(d);
    const bool inTable = d >= -3 && d <= 3;
    // Scaling by a power of ten and back may miss the last bits, so a relative error of 1e-12 is
    // allowed, about 1.2e-9 for 1234. The equality test comes first and settles an exact hit such
    // as 0.
    auto near = [](double got, double expect) {
      return got == expect || std::fabs(got - expect) <= 1e-12 * std::fabs(expect);
    };
    const double r = Round(x, d, false), t = Round(x, d, true);
    const double nr = Round(-x, d, false), nt = Round(-x, d, true);
    if (inTable) {
      EXPECT_TRUE(near(r, roundUp[d + 3])) << r;
      EXPECT_TRUE(near(t, truncUp[d + 3])) << t;
      EXPECT_TRUE(near(nr, roundDown[d + 3])) << nr;
      EXPECT_TRUE(near(nt, truncDown[d + 3])) << nt;
    } else if (d < 0) {
      // From d = -4 down the unit is 10000 or more: 0.12345678 + 0.5 and -0.12345678 + 0.5 both
      // have floor 0, while truncating the negative value gives floor(-0.12345678) = -1 unit.
      EXPECT_EQ(r, 0.0);
      EXPECT_EQ(t, 0.0);
      EXPECT_EQ(nr, 0.0);
      // Toward minus infinity: -1234.5678 truncated to 10^|d| is -10^|d|.
      EXPECT_TRUE(near(nt, -std::pow(10.0, -d))) << nt;
    } else {
      // 4 decimals and more keep x (1234.5678 has four).
      EXPECT_TRUE(near(r, x)) << r;
      EXPECT_TRUE(near(nr, -x)) << nr;
      if (d >= 5) {
        EXPECT_TRUE(near(t, x)) << t;
      }
    }
  }
  EXPECT_EQ(Round(-0.0, 2, false), 0.0);
  EXPECT_TRUE(std::isnan(Round(std::nan(""), 2, false)));
  EXPECT_EQ(Round(HUGE_VAL, 2, true), HUGE_VAL);
}

TEST(MathItems, SignOfTheIntegerRequest) {
  // Zero counts as positive here. The 32-bit request looks at the low word, so -(2^32), whose low
  // word is 0, gives 1, and -0.5 asked as an integer is 0 and gives 1 as well.
  struct Case {
    ProbeItem* x;
    i32 expect;
  };
  const Case cases[] = {
      {ProbeItem::Integer(5), 1}, {ProbeItem::Integer(-5), -1},          {ProbeItem::Integer(0), 1},
      {ProbeItem::Real(-0.5), 1}, {ProbeItem::Integer(i64(1) << 32), 1}, {ProbeItem::Integer(-(i64(1) << 32)), 1}};
  for (const Case& c : cases) {
    OBL_Item_Func_Sign sign(c.x);
    EXPECT_EQ(sign.long_val(1), c.expect);
  }
  OBL_Item_Func_Sign wide(ProbeItem::Integer(-(i64(1) << 32)));
  EXPECT_EQ(wide.llong_val(1), -1);  // the 64-bit request sees the sign
  EXPECT_EQ(Text(wide), "-1");
  OBL_Item_Func_Sign null(ProbeItem::Null());
  EXPECT_EQ(null.long_val(1), 0);
  EXPECT_TRUE(null.mIsNull);
  EXPECT_EQ(null.mMaxLength, 21u);
}

TEST(MathItems, ShiftsAgainstTheExactValueMasked) {
  const i64 values[] = {1, -1, -8, 0x12345678, std::numeric_limits<i64>::min(), std::numeric_limits<i64>::max()};
  // Only the low six bits of a count matter: 64 acts as 0, 65 as 1, -1 as 63, -32 as 32, and 2^32
  // as 0.
  const i64 counts[] = {0, 1, 3, 31, 32, 33, 40, 63, 64, 65, -1, -32, i64(1) << 32};
  for (i64 a : values)
    for (i64 b : counts) {
      SCOPED_TRACE(std::to_string(a) + " by " + std::to_string(b));
      OBL_Item_Func_ShiftLeft left(ProbeItem::Integer(a), ProbeItem::Integer(b));
      OBL_Item_Func_ShiftRight right(ProbeItem::Integer(a), ProbeItem::Integer(b));
      // 32 bits: the count is the low word's six low bits; from 32 up all bits go.
      const i32 a32 = static_cast<i32>(static_cast<u32>(a));
      const u32 c32 = static_cast<u32>(b) & 63;
      // A multiplication by 2^c in 128 bits stands for the left shift: the largest magnitude is
      // 2^31 * 2^63 = 2^94, so nothing overflows before the masking.
      const __int128 wide32 = static_cast<__int128>(a32) * (static_cast<__int128>(1) << c32);
      EXPECT_EQ(left.long_val(1), c32 >= 32 ? 0 : static_cast<i32>(static_cast<u32>(wide32)));
      // Dividing by a power of two is exact here, and floor copies the sign fill of an arithmetic
      // shift: -8 by 40 is a tiny negative number with floor -1, and a positive value ends at 0.
      const double down32 = std::floor(static_cast<double>(a32) / std::ldexp(1.0, static_cast<int>(c32)));
      EXPECT_EQ(right.long_val(1), static_cast<i32>(down32));
      // 64 bits: the count modulo 64.
      const u32 c64 = static_cast<u32>(b) & 63;
      const __int128 wide64 = static_cast<__int128>(a) * (static_cast<__int128>(1) << c64);
      EXPECT_EQ(left.llong_val(1), static_cast<i64>(static_cast<u64>(wide64)));
      const __int128 q = static_cast<__int128>(a) >> c64;  // exact floor division by 2^c
      EXPECT_EQ(right.llong_val(1), static_cast<i64>(q));
      // The double request gives the 64-bit result converted, not the 32-bit one.
      EXPECT_EQ(left.double_val(1), static_cast<double>(left.llong_val(1)));
    }
  // Known cases.
  EXPECT_EQ(OBL_Item_Func_ShiftLeft(Num(1), Num(3)).long_val(1), 8);
  EXPECT_EQ(OBL_Item_Func_ShiftRight(Num(-8), Num(1)).long_val(1), -4);
  EXPECT_EQ(OBL_Item_Func_ShiftLeft(Num(1), Num(32)).long_val(1), 0);
  // A right shift past 32 bits leaves just copies of the sign, so -1 stays -1, whereas the left
  // shift by 32 above gives 0.
  EXPECT_EQ(OBL_Item_Func_ShiftRight(Num(-1), Num(40)).long_val(1), -1);
  EXPECT_EQ(OBL_Item_Func_ShiftLeft(Num(1), Num(64)).long_val(1), 1);
  auto* count = ProbeItem::Integer(1);
  OBL_Item_Func_ShiftLeft null(ProbeItem::Null(), count);
  EXPECT_EQ(null.llong_val(1), 0);
  EXPECT_TRUE(null.mIsNull);
  // A NULL left operand settles the result, so the count is not evaluated.
  EXPECT_EQ(count->mAsked, 0u);
}

TEST(MathItems, BitItems) {
  const i64 a = 0x0F0F0000FFFF0001LL;
  const i64 b = 0x00FF00FF0000F00FLL;
  EXPECT_EQ(OBL_Item_Func_BitOr(ProbeItem::Integer(a), ProbeItem::Integer(b)).llong_val(1), a | b);
  EXPECT_EQ(OBL_Item_Func_BitOr(ProbeItem::Integer(a), ProbeItem::Integer(b)).long_val(1),
            static_cast<i32>(static_cast<u32>(a | b)));
  EXPECT_EQ(OBL_Item_Func_BitAnd(ProbeItem::Integer(a), ProbeItem::Integer(b)).llong_val(1), a & b);
  EXPECT_EQ(OBL_Item_Func_BitNot(ProbeItem::Integer(a)).llong_val(1), ~a);
  EXPECT_EQ(OBL_Item_Func_BitNot(ProbeItem::Integer(a)).long_val(1), static_cast<i32>(~static_cast<u32>(a)));
  // The two 0F bytes have 4 bits set each, FFFF has 16 and the final 1 has one: 25 in 64 bits. The
  // low word FFFF0001 alone has 17, which is what long_val counts.
  EXPECT_EQ(OBL_Item_Func_BitCount(ProbeItem::Integer(a)).llong_val(1), 4 + 4 + 16 + 1);
  EXPECT_EQ(OBL_Item_Func_BitCount(ProbeItem::Integer(a)).long_val(1), 16 + 1);
  EXPECT_EQ(OBL_Item_Func_BitCount(ProbeItem::Integer(-1)).llong_val(1), 64);
  OBL_Item_Func_BitCount null(ProbeItem::Null());
  EXPECT_EQ(null.long_val(1), 0);
  EXPECT_TRUE(null.mIsNull);
  auto* second = ProbeItem::Integer(1);
  OBL_Item_Func_BitAnd stops(ProbeItem::Null(), second);
  EXPECT_EQ(stops.long_val(1), 0);
  EXPECT_EQ(second->mAsked, 0u);
}

}  // namespace

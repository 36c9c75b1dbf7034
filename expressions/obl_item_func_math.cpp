// Invariants kept here: no integer operation is undefined (negation, squares and shifts
// on unsigned words; shift counts below the width); every item stops at its first NULL
// argument.
#include "expressions/obl_item_func_math.h"

#include <bitset>
#include <cmath>

#include "kernel/fbl_database.h"

namespace {

// The settings the parser gives: doubles bounded to 30 characters, integers to 21.
void AsDouble(OBL_Item& item) {
  // Runs in the constructor bodies, after the base class constructors, so these settings replace
  // whatever those left.
  item.mResultType = OBL_Item::kResultDouble;
  item.mLengthType = OBL_Item::kLengthBounded;
  item.mMaxLength = 30;
}

void AsInteger(OBL_Item& item) {
  item.mResultType = OBL_Item::kResultInteger;
  item.mLengthType = OBL_Item::kLengthBounded;
  item.mMaxLength = 21;
}

// 10 to the power a: the kernel's table up to 31 (filled at start-up), pow beyond.
double PowerOfTen(u64 a) {
  // Entry 0 is 10 to the power 0, so any value but 1.0 there means the table is not filled yet;
  // pow then answers instead of an empty entry.
  if (a <= 31 && FBL_Log10[0] == 1.0) return FBL_Log10[a];
  return std::pow(10.0, static_cast<double>(a));
}

// Written with enough digits to read back as the double nearest to pi.
constexpr double kPi = 3.141592653589793;

}  // namespace

// ---- double functions ----------------------------------------------------------------

OBL_Item_Func_Double1::OBL_Item_Func_Double1(OBL_Item* x) : OBL_Item_Func_Double(x) { AsDouble(*this); }

// The common path of the one-argument functions: ask the argument, stop on NULL, then leave the
// arithmetic to Of. A subclass never touches mIsNull in Of; it reports a value outside its domain
// through the flag.
double OBL_Item_Func_Double1::double_val(u32 recID) {
  const double x = mArgs[0]->double_val(recID);
  // Copies the argument's flag and tests it in one step. It must come after the request, which
  // settles the flag for this record, and it also clears a NULL left by the previous record.
  if ((mIsNull = mArgs[0]->mIsNull)) return 0.0;
  // Starts false because the functions defined for every x ignore the parameter.
  bool outside = false;
  const double r = Of(x, outside);
  if (outside) {
    mIsNull = 1;
    return 0.0;
  }
  return r;
}

// The comparison holds for both zeros, so neither gives -0; a NaN fails it and passes through the
// negation as NaN.
double OBL_Item_Func_Neg::Of(double x, bool&) { return x == 0.0 ? 0.0 : -x; }
double OBL_Item_Func_Sqrt::Of(double x, bool& outside) {
  // A NaN compares false here and stays a value. For a negative x the root is still taken, but
  // double_val drops that NaN and returns 0 with mIsNull set.
  outside = x < 0.0;
  return std::sqrt(x);
}
double OBL_Item_Func_Ceil::Of(double x, bool&) { return std::ceil(x); }
double OBL_Item_Func_Floor::Of(double x, bool&) { return std::floor(x); }
double OBL_Item_Func_Exp::Of(double x, bool&) { return std::exp(x); }
double OBL_Item_Func_Log::Of(double x, bool& outside) {
  // Zero counts as outside because its logarithm would be minus infinity. A NaN fails the
  // comparison and goes on to log10, which returns NaN.
  outside = x <= 0.0;
  return outside ? 0.0 : std::log10(x);
}
double OBL_Item_Func_Ln::Of(double x, bool& outside) {
  outside = x <= 0.0;
  return outside ? 0.0 : std::log(x);
}
// For example 90 gives 0.5 x pi; 180 gives exactly kPi.
double OBL_Item_Func_Radians::Of(double x, bool&) { return x / 180.0 * kPi; }
double OBL_Item_Func_Sin::Of(double x, bool&) { return std::sin(x); }
double OBL_Item_Func_Cos::Of(double x, bool&) { return std::cos(x); }
double OBL_Item_Func_Tan::Of(double x, bool&) { return std::tan(x); }
// An x outside -1 to 1 gives NaN as a value, not NULL, since outside stays unset; ACOS behaves the
// same.
double OBL_Item_Func_ASin::Of(double x, bool&) { return std::asin(x); }
double OBL_Item_Func_ACos::Of(double x, bool&) { return std::acos(x); }
double OBL_Item_Func_ATan::Of(double x, bool&) { return std::atan(x); }
double OBL_Item_Func_Sinh::Of(double x, bool&) { return std::sinh(x); }
double OBL_Item_Func_Cosh::Of(double x, bool&) { return std::cosh(x); }
double OBL_Item_Func_Tanh::Of(double x, bool&) { return std::tanh(x); }

double OBL_Item_Func_Abs::Of(double x, bool&) { return std::fabs(x); }

i32 OBL_Item_Func_Abs::long_val(u32 recID) {
  const i32 v = mArgs[0]->long_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  // Negating the unsigned word avoids signed overflow: -5 gives 5, and -2147483648 gives its own
  // bit pattern back.
  return v < 0 ? static_cast<i32>(0u - static_cast<u32>(v)) : v;
}

i64 OBL_Item_Func_Abs::llong_val(u32 recID) {
  const i64 v = mArgs[0]->llong_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  // The 0u widens to 64 bits before the subtraction, so the whole word is negated; 0 takes this
  // path too and stays 0.
  return v <= 0 ? static_cast<i64>(0u - static_cast<u64>(v)) : v;
}

double OBL_Item_Func_Square::Of(double x, bool&) { return x * x; }

i32 OBL_Item_Func_Square::long_val(u32 recID) {
  const i32 v = mArgs[0]->long_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  // Keeps the low 32 bits of the product: 65536 squared gives 0 here but 4294967296 from
  // llong_val.
  return static_cast<i32>(static_cast<u32>(v) * static_cast<u32>(v));
}

i64 OBL_Item_Func_Square::llong_val(u32 recID) {
  const i64 v = mArgs[0]->llong_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  return static_cast<i64>(static_cast<u64>(v) * static_cast<u64>(v));
}

OBL_Item_Func_Pow::OBL_Item_Func_Pow(OBL_Item* x, OBL_Item* y) : OBL_Item_Func_Double(x, y) { AsDouble(*this); }

double OBL_Item_Func_Pow::double_val(u32 recID) {
  const double x = mArgs[0]->double_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0.0;
  // Tested before y is asked, so 0 to any power is NULL, 0 to the power 0 included. A negative x
  // with a fractional y gives pow's NaN as a value.
  if (x == 0.0) {
    mIsNull = 1;
    return 0.0;
  }
  const double y = mArgs[1]->double_val(recID);
  if ((mIsNull = mArgs[1]->mIsNull)) return 0.0;
  return std::pow(x, y);
}

OBL_Item_Func_Round::OBL_Item_Func_Round(OBL_Item* x) : OBL_Item_Func_Double(x), mTruncate(0) { AsDouble(*this); }

OBL_Item_Func_Round::OBL_Item_Func_Round(OBL_Item* x, OBL_Item* d) : OBL_Item_Func_Double(x, d), mTruncate(0) {
  AsDouble(*this);
}

double OBL_Item_Func_Round::double_val(u32 recID) {
  const double x = mArgs[0]->double_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0.0;
  i32 d = 0;
  if (mArgCount > 1) {
    // Only the low 32 bits count, read as signed: 4294967298 (2^32 + 2) rounds to 2 decimals.
    d = static_cast<i32>(static_cast<u32>(mArgs[1]->llong_val(recID)));
    if ((mIsNull = mArgs[1]->mIsNull)) return 0.0;
  }
  // |d| in 64 bits: -2^31 is no overflow.
  const u64 a = d < 0 ? static_cast<u64>(-static_cast<i64>(d)) : static_cast<u64>(d);
  // p is a power of at least 1 for either sign of d; the sign decides below whether x is
  // multiplied or divided by it. That avoids factors such as 0.01, which a double cannot hold
  // exactly.
  const double p = PowerOfTen(a);
  // Both functions end in floor; the added half is all that tells them apart. With d 0, ROUND
  // takes 2.5 to 3 and -2.5 to -2, while TRUNCATE takes -2.5 to -3.
  const double half = mTruncate ? 0.0 : 0.5;
  // Has to precede the test for an infinite p, which would otherwise turn NaN or plus infinity
  // into 0.
  if (!std::isfinite(x)) return x;
  if (d >= 0) {
    // A place past every digit that x holds keeps x (x * p would overflow to infinity,
    // and infinity / p is no value).
    const double scaled = x * p;
    // With d 1, ROUND takes 2.25 to 22.5, then floor(23.0) / 10 = 2.3. The finite test also covers
    // x 0 with an infinite p, whose product is NaN, and returns the 0.
    return std::isfinite(scaled) ? std::floor(scaled + half) / p : x;
  }
  // A power of ten past the double range: no multiple of it lies between 0 and x, so
  // ROUND gives 0 and TRUNCATE (toward minus infinity) 0 or minus infinity (0 x
  // infinity would be NaN).
  if (std::isinf(p)) return (mTruncate && x < 0) ? -HUGE_VAL : 0.0;
  // With d -2, ROUND takes 1250 to 12.5, then floor(13.0) x 100 = 1300; TRUNCATE gives 1200.
  return std::floor(x / p + half) * p;
}

// ---- integer functions -----------------------------------------------------------------

OBL_Item_Func_Sign::OBL_Item_Func_Sign(OBL_Item* x) : OBL_Item_Func_Int(x) { AsInteger(*this); }

i32 OBL_Item_Func_Sign::long_val(u32 recID) {
  const i32 v = mArgs[0]->long_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  return v < 0 ? -1 : 1;
}

i64 OBL_Item_Func_Sign::llong_val(u32 recID) {
  const i64 v = mArgs[0]->llong_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  return v < 0 ? -1 : 1;
}

namespace {

// a shifted right by count (below the width), filling with the sign bit.
template <class S>
S ArithmeticRight(S a, u32 count) {
  using U = typename std::make_unsigned<S>::type;
  // The unsigned shift brings in zeros; the mask below then sets the top count bits of a negative
  // a. In 32 bits, -8 by 1 gives 0x7FFFFFFC, the mask is 0x80000000, and together they are
  // 0xFFFFFFFC, which is -4.
  const U bits = static_cast<U>(a) >> count;
  if (a >= 0 || count == 0) return static_cast<S>(bits);
  return static_cast<S>(bits | ~(~U(0) >> count));
}

}  // namespace

OBL_Item_Func_ShiftLeft::OBL_Item_Func_ShiftLeft(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Int(a, b) {
  AsInteger(*this);
}

i32 OBL_Item_Func_ShiftLeft::long_val(u32 recID) {
  i32 a, b;
  if (!TwoArgs<i32>(recID, &OBL_Item::long_val, a, b)) return 0;
  // The mask keeps the low six bits: 65 shifts by 1, 64 by nothing, and -1 by 63.
  const u32 count = static_cast<u32>(b) & 63;
  // Counts of 32 to 63 survive the mask but are undefined for a shift of a 32-bit word, so they
  // are answered without shifting.
  return count >= 32 ? 0 : static_cast<i32>(static_cast<u32>(a) << count);
}

i64 OBL_Item_Func_ShiftLeft::llong_val(u32 recID) {
  i64 a, b;
  if (!TwoArgs<i64>(recID, &OBL_Item::llong_val, a, b)) return 0;
  const u32 count = static_cast<u32>(b) & 63;
  // Every masked count is below 64, so no extra case is needed: 1 << 40 is 1099511627776 here, but
  // 0 from long_val.
  return static_cast<i64>(static_cast<u64>(a) << count);
}

OBL_Item_Func_ShiftRight::OBL_Item_Func_ShiftRight(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Int(a, b) {
  AsInteger(*this);
}

i32 OBL_Item_Func_ShiftRight::long_val(u32 recID) {
  i32 a, b;
  if (!TwoArgs<i32>(recID, &OBL_Item::long_val, a, b)) return 0;
  const u32 count = static_cast<u32>(b) & 63;
  // ArithmeticRight needs a count below the width; from 32 on only copies of the sign bit would
  // remain, hence -1 or 0.
  return count >= 32 ? (a < 0 ? -1 : 0) : ArithmeticRight<i32>(a, count);
}

i64 OBL_Item_Func_ShiftRight::llong_val(u32 recID) {
  i64 a, b;
  if (!TwoArgs<i64>(recID, &OBL_Item::llong_val, a, b)) return 0;
  // Narrowing b to 32 bits loses nothing, as the mask keeps only its low six bits.
  return ArithmeticRight<i64>(a, static_cast<u32>(b) & 63);
}

// ---- bits ------------------------------------------------------------------------------

#define OBL_DEFINE_BIT_OPERATOR(Name, Op)                                              \
  Name::Name(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Int(a, b) { AsInteger(*this); } \
  i32 Name::long_val(u32 recID) {                                                      \
    i32 a, b;                                                                          \
    return TwoArgs<i32>(recID, &OBL_Item::long_val, a, b) ? (a Op b) : 0;              \
  }                                                                                    \
  i64 Name::llong_val(u32 recID) {                                                     \
    i64 a, b;                                                                          \
    return TwoArgs<i64>(recID, &OBL_Item::llong_val, a, b) ? (a Op b) : 0;             \
  }
// Each use writes the constructor and both integer requests; the operands are read only when
// TwoArgs returns true.
OBL_DEFINE_BIT_OPERATOR(OBL_Item_Func_BitOr, |)
OBL_DEFINE_BIT_OPERATOR(OBL_Item_Func_BitAnd, &)
#undef OBL_DEFINE_BIT_OPERATOR

OBL_Item_Func_BitNot::OBL_Item_Func_BitNot(OBL_Item* a) : OBL_Item_Func_Int(a) { AsInteger(*this); }

i32 OBL_Item_Func_BitNot::long_val(u32 recID) {
  const i32 v = mArgs[0]->long_val(recID);
  // The complement equals -v - 1, so 5 gives -6.
  return (mIsNull = mArgs[0]->mIsNull) ? 0 : ~v;
}

i64 OBL_Item_Func_BitNot::llong_val(u32 recID) {
  const i64 v = mArgs[0]->llong_val(recID);
  return (mIsNull = mArgs[0]->mIsNull) ? 0 : ~v;
}

OBL_Item_Func_BitCount::OBL_Item_Func_BitCount(OBL_Item* a) : OBL_Item_Func_Int(a) { AsInteger(*this); }

i32 OBL_Item_Func_BitCount::long_val(u32 recID) {
  const i32 v = mArgs[0]->long_val(recID);
  // The width of the request matters for negative values: -1 counts 32 bits here and 64 in
  // llong_val.
  return (mIsNull = mArgs[0]->mIsNull) ? 0 : static_cast<i32>(std::bitset<32>(static_cast<u32>(v)).count());
}

i64 OBL_Item_Func_BitCount::llong_val(u32 recID) {
  const i64 v = mArgs[0]->llong_val(recID);
  return (mIsNull = mArgs[0]->mIsNull) ? 0 : static_cast<i64>(std::bitset<64>(static_cast<u64>(v)).count());
}

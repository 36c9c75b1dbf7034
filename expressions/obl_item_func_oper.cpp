// Invariants kept here: no integer operation is undefined (sums, differences and
// products are taken on unsigned words; division checks 0 and the most negative value
// by -1); IF and IFNULL answer a request with the one argument they chose.
#include "expressions/obl_item_func_oper.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"

namespace {

// The unsigned type of the same width, where arithmetic wraps modulo 2^32 or 2^64 instead of being
// undefined on overflow.
template <class S>
using Unsigned = typename std::make_unsigned<S>::type;

// Reads the bits back as a signed value: 0x80000000 becomes -2147483648. S cannot be deduced
// through Unsigned<S>, so callers must name it, as in Wrap<i32>.
template <class S>
S Wrap(Unsigned<S> bits) {
  return static_cast<S>(bits);
}

// a / b truncated toward zero; 0 for b 0, the most negative value for it by -1.
template <class S>
S Quotient(S a, S b) {
  // Both special divisors must be handled before the plain division, which is undefined for 0 and
  // for the most negative value by -1.
  if (b == 0) return 0;
  // Takes every a, not just the extreme one: -7 gives 7, and the most negative value wraps to
  // itself.
  if (b == -1) return Wrap<S>(Unsigned<S>(0) - static_cast<Unsigned<S>>(a));
  return a / b;
}

// a - (a / b) * b, the sign of a; 0 for b 0 and for b -1.
template <class S>
S Remainder(S a, S b) {
  // Dividing by -1 leaves no remainder, yet % is undefined for the most negative value by -1.
  // Otherwise -7 and 2 give -1, and 7 and -2 give 1.
  if (b == 0 || b == -1) return 0;
  return a % b;
}

}  // namespace

OBL_Item_Func_Oper::OBL_Item_Func_Oper(OBL_Item* left, OBL_Item* right) : OBL_Item_Func(left, right) {
  mLengthType = kLengthBounded;
  mMaxLength = 30;
}

char* OBL_Item_Func_Oper::str_val(u32 recID, char* buffer, u32 size) {
  // The text comes from the double result whatever the operands are, so 7 / 2 reads as 3.5
  // although long_val gives 3. double_val finishes before TextOf starts, so mIsNull is already
  // settled by then.
  return TextOf(double_val(recID), kTypeDouble, buffer, size);
}

// Writes the three numeric requests of an operator. Each asks both operands in its own type and
// computes in that type; the expressions passed in must use the names a and b declared here. They
// are evaluated only when TwoArgs succeeds, so unset operands are never read.
#define OBL_DEFINE_OPERATOR(Name, Int32, Int64, Real)                          \
  i32 Name::long_val(u32 recID) {                                              \
    i32 a, b;                                                                  \
    return TwoArgs<i32>(recID, &OBL_Item::long_val, a, b) ? (Int32) : 0;       \
  }                                                                            \
  i64 Name::llong_val(u32 recID) {                                             \
    i64 a, b;                                                                  \
    return TwoArgs<i64>(recID, &OBL_Item::llong_val, a, b) ? (Int64) : 0;      \
  }                                                                            \
  double Name::double_val(u32 recID) {                                         \
    double a, b;                                                               \
    return TwoArgs<double>(recID, &OBL_Item::double_val, a, b) ? (Real) : 0.0; \
  }

// For example 2000000000 + 2000000000 gives -294967296 from long_val and 4000000000 from
// llong_val. In the division and remainder below, a divisor of 0 gives 0 without touching mIsNull,
// and fmod keeps the sign of a: -7.5 and 2 give -1.5.
OBL_DEFINE_OPERATOR(OBL_Item_Func_Plus, Wrap<i32>(u32(a) + u32(b)), Wrap<i64>(u64(a) + u64(b)), a + b)
OBL_DEFINE_OPERATOR(OBL_Item_Func_Minus, Wrap<i32>(u32(a) - u32(b)), Wrap<i64>(u64(a) - u64(b)), a - b)
OBL_DEFINE_OPERATOR(OBL_Item_Func_Mult, Wrap<i32>(u32(a) * u32(b)), Wrap<i64>(u64(a) * u64(b)), a* b)
OBL_DEFINE_OPERATOR(OBL_Item_Func_Div, Quotient<i32>(a, b), Quotient<i64>(a, b), b == 0.0 ? 0.0 : a / b)
OBL_DEFINE_OPERATOR(OBL_Item_Func_Mod, Remainder<i32>(a, b), Remainder<i64>(a, b), b == 0.0 ? 0.0 : std::fmod(a, b))
#undef OBL_DEFINE_OPERATOR

namespace {

// IF and IFNULL answer with one of their arguments: unbounded when any of them is.
OBL_Item::LengthType LengthTypeOfAll(OBL_Item** args, u16 count) {
  OBL_Item::LengthType type = OBL_Item::kLengthBounded;
  for (u16 i = 0; i < count; ++i) {
    // Must come before mLengthType is read, as it settles the argument's own kind first. The loop
    // does not stop at an unbounded argument, so all of them get settled.
    args[i]->SettleLengthType();
    if (args[i]->mLengthType == OBL_Item::kLengthUnbounded) type = OBL_Item::kLengthUnbounded;
  }
  return type;
}

u32 LongestOf(OBL_Item** args, u16 count, u32 recID) {
  u32 length = 0;
  // An upper limit over all arguments, not the length of the one that will answer; lengths of 1, 5
  // and 12 give 12.
  for (u16 i = 0; i < count; ++i) length = std::max(length, args[i]->LengthFor(recID));
  return length;
}

}  // namespace

// ---- IF ------------------------------------------------------------------------------

OBL_Item_Func_If::OBL_Item_Func_If(OBL_Item* condition, OBL_Item* then, OBL_Item* otherwise)
    : OBL_Item_Func(condition, then, otherwise) {}

// Chooses the argument that answers, by the condition's 64-bit value. Null means the condition is
// NULL, with mIsNull already set, so callers can return at once.
OBL_Item* OBL_Item_Func_If::Branch(u32 recID) {
  const i64 c = mArgs[0]->llong_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return nullptr;
  return c != 0 ? mArgs[1] : mArgs[2];
}

i32 OBL_Item_Func_If::long_val(u32 recID) {
  // The 32-bit request tests the condition's 32-bit value.
  const i32 c = mArgs[0]->long_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  // Repeats the choice made in Branch, which cannot serve here because it asks the condition in 64
  // bits.
  OBL_Item* branch = c != 0 ? mArgs[1] : mArgs[2];
  const i32 v = branch->long_val(recID);
  // The flag now comes from the chosen argument, replacing the condition's; the other argument is
  // never asked.
  return (mIsNull = branch->mIsNull) ? 0 : v;
}

i64 OBL_Item_Func_If::llong_val(u32 recID) {
  OBL_Item* branch = Branch(recID);
  if (!branch) return 0;
  const i64 v = branch->llong_val(recID);
  return (mIsNull = branch->mIsNull) ? 0 : v;
}

double OBL_Item_Func_If::double_val(u32 recID) {
  // The condition is still tested as an integer here; only the chosen argument is asked for a
  // double.
  OBL_Item* branch = Branch(recID);
  if (!branch) return 0.0;
  const double v = branch->double_val(recID);
  return (mIsNull = branch->mIsNull) ? 0.0 : v;
}

// A NULL condition empties the buffer: a String calculated field that is not Nullable
// keeps the buffer as its value, which would still hold the previous record's text.
char* OBL_Item_Func_If::str_val(u32 recID, char* buffer, u32 size) {
  OBL_Item* branch = Branch(recID);
  if (!branch) {
    if (buffer && size) buffer[0] = '\0';
    return buffer;
  }
  char* end = branch->str_val(recID, buffer, size);
  // Taken after the text is made, since that request settles the branch's flag.
  mIsNull = branch->mIsNull;
  return end;
}

FBL_String* OBL_Item_Func_If::str_val(u32 recID, u32 maxLength) {
  OBL_Item* branch = Branch(recID);
  if (!branch) return nullptr;
  FBL_String* text = branch->str_val(recID, maxLength);
  // A null pointer stands for NULL in this form, so the flag follows the pointer and the two
  // cannot disagree.
  mIsNull = text ? 0 : 1;
  return text;
}

// Passes every argument, so an unbounded condition makes the result unbounded even though its text
// is never returned.
void OBL_Item_Func_If::setup_length_type() { mLengthType = LengthTypeOfAll(mArgs, mArgCount); }

u32 OBL_Item_Func_If::define_length(u32 recID) { return LongestOf(mArgs, mArgCount, recID); }

// ---- IFNULL --------------------------------------------------------------------------

OBL_Item_Func_IfNull::OBL_Item_Func_IfNull(OBL_Item* value, OBL_Item* fallback) : OBL_Item_Func(value, fallback) {}

// Asks both arguments through the same member pointer, which still dispatches to each item's own
// override. The fallback is asked only when the first argument is NULL.
template <class V>
V OBL_Item_Func_IfNull::Either(u32 recID, V (OBL_Item::*get)(u32)) {
  const V v = (mArgs[0]->*get)(recID);
  if (!(mIsNull = mArgs[0]->mIsNull)) return v;
  const V w = (mArgs[1]->*get)(recID);
  // The result is NULL only when both arguments are; w is then whatever the fallback returned for
  // its NULL.
  mIsNull = mArgs[1]->mIsNull;
  return w;
}

// One getter serves both arguments, so the fallback is always read in the type that was requested.
i32 OBL_Item_Func_IfNull::long_val(u32 recID) { return Either<i32>(recID, &OBL_Item::long_val); }
i64 OBL_Item_Func_IfNull::llong_val(u32 recID) { return Either<i64>(recID, &OBL_Item::llong_val); }
double OBL_Item_Func_IfNull::double_val(u32 recID) { return Either<double>(recID, &OBL_Item::double_val); }

char* OBL_Item_Func_IfNull::str_val(u32 recID, char* buffer, u32 size) {
  char* end = mArgs[0]->str_val(recID, buffer, size);
  if (!(mIsNull = mArgs[0]->mIsNull)) return end;
  // The fallback writes into the same buffer from its start, over anything the first request left
  // there.
  end = mArgs[1]->str_val(recID, buffer, size);
  mIsNull = mArgs[1]->mIsNull;
  return end;
}

FBL_String* OBL_Item_Func_IfNull::str_val(u32 recID, u32 maxLength) {
  FBL_String* text = mArgs[0]->str_val(recID, maxLength);
  // A null pointer means NULL, so there is no string to release before the fallback is asked.
  if (!(mIsNull = text ? 0 : 1)) return text;
  text = mArgs[1]->str_val(recID, maxLength);
  mIsNull = text ? 0 : 1;
  return text;
}

void OBL_Item_Func_IfNull::setup_length_type() { mLengthType = LengthTypeOfAll(mArgs, mArgCount); }

// Which argument answers depends on the record's value, so the length allows for the longer of the
// two.
u32 OBL_Item_Func_IfNull::define_length(u32 recID) { return LongestOf(mArgs, mArgCount, recID); }

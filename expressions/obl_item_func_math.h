// The mathematical items: the double functions (unary minus, ABS, POW, SQUARE, SQRT,
// CEILING, FLOOR, ROUND, TRUNCATE, EXP, LOG10, LOG, RADIANS and the trigonometric and
// hyperbolic functions), SIGN, the shifts "<<" and ">>", and the bit items that the
// language does not build (BitOr, BitAnd, BitNot, BitCount). Each asks its arguments in
// order and is NULL (0) at the first NULL one; the double items are also NULL outside
// their domain where the class says so. A NaN argument is a value, not NULL.
#pragma once

#include "expressions/obl_item_func.h"

// A double function of one argument: its value, or NULL when outside its domain.
class OBL_Item_Func_Double1 : public OBL_Item_Func_Double {
 public:
  // Result type double, bounded to 30 characters, as the parser makes them.
  explicit OBL_Item_Func_Double1(OBL_Item* x);
  double double_val(u32 recID) override;

 protected:
  // The result for x; outside set when it is NULL.
  virtual double Of(double x, bool& outside) = 0;
};

#define OBL_DECLARE_DOUBLE_FUNCTION(Name)                    \
  class Name final : public OBL_Item_Func_Double1 {          \
   public:                                                   \
    explicit Name(OBL_Item* x) : OBL_Item_Func_Double1(x) {} \
                                                             \
   protected:                                                \
    double Of(double x, bool& outside) override;             \
  };
// -x, with -0 giving +0.
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Neg)
// NULL below 0.
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Sqrt)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Ceil)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Floor)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Exp)
// LOG10 and LOG: NULL at 0 and below.
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Log)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Ln)
// x / 180 x pi, divided first.
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Radians)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Sin)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Cos)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Tan)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_ASin)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_ACos)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_ATan)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Sinh)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Cosh)
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Tanh)
#undef OBL_DECLARE_DOUBLE_FUNCTION

#define OBL_DECLARE_INTEGER_DOUBLE_FUNCTION(Name)            \
  class Name final : public OBL_Item_Func_Double1 {          \
   public:                                                   \
    explicit Name(OBL_Item* x) : OBL_Item_Func_Double1(x) {} \
    i32 long_val(u32 recID) override;                        \
    i64 llong_val(u32 recID) override;                       \
                                                             \
   protected:                                                \
    double Of(double x, bool& outside) override;             \
  };
// ABS: also answers the integer requests from the argument's, without a detour through
// double (the 32-bit most negative value stays as it is).
OBL_DECLARE_INTEGER_DOUBLE_FUNCTION(OBL_Item_Func_Abs)
// SQUARE: x * x; the integer requests square the argument's integer, wrapping.
OBL_DECLARE_INTEGER_DOUBLE_FUNCTION(OBL_Item_Func_Square)
#undef OBL_DECLARE_INTEGER_DOUBLE_FUNCTION

// POW(x, y): NULL when x is 0, without asking y.
class OBL_Item_Func_Pow final : public OBL_Item_Func_Double {
 public:
  OBL_Item_Func_Pow(OBL_Item* x, OBL_Item* y);
  double double_val(u32 recID) override;
};

// ROUND(x [, d]) and, with mTruncate 1, TRUNCATE(x [, d]): to d decimals (d < 0: to
// tens, hundreds ...); ROUND takes halves up (toward plus infinity), TRUNCATE rounds
// toward minus infinity. The parser sets mTruncate (0 at construction).
class OBL_Item_Func_Round final : public OBL_Item_Func_Double {
 public:
  explicit OBL_Item_Func_Round(OBL_Item* x);
  OBL_Item_Func_Round(OBL_Item* x, OBL_Item* d);
  double double_val(u32 recID) override;

  u32 mTruncate;
};

#define OBL_DECLARE_INTEGER_ITEM(Name, ...)     \
  class Name final : public OBL_Item_Func_Int { \
   public:                                      \
    explicit Name(__VA_ARGS__);                 \
    i32 long_val(u32 recID) override;           \
    i64 llong_val(u32 recID) override;          \
  };
// SIGN: -1 below 0, else 1 (SIGN(0) is 1), by the argument's integer request.
OBL_DECLARE_INTEGER_ITEM(OBL_Item_Func_Sign, OBL_Item* x)
// The shifts a << b and a >> b: the count modulo 64; in 32 bits a count of 32 to 63
// gives 0 (and -1 for a negative a shifted right); ">>" keeps the sign.
OBL_DECLARE_INTEGER_ITEM(OBL_Item_Func_ShiftLeft, OBL_Item* a, OBL_Item* b)
OBL_DECLARE_INTEGER_ITEM(OBL_Item_Func_ShiftRight, OBL_Item* a, OBL_Item* b)
// Bit by bit, in 32 bits for long_val and 64 for llong_val.
OBL_DECLARE_INTEGER_ITEM(OBL_Item_Func_BitOr, OBL_Item* a, OBL_Item* b)
OBL_DECLARE_INTEGER_ITEM(OBL_Item_Func_BitAnd, OBL_Item* a, OBL_Item* b)
OBL_DECLARE_INTEGER_ITEM(OBL_Item_Func_BitNot, OBL_Item* a)
// The number of set bits of the operand.
OBL_DECLARE_INTEGER_ITEM(OBL_Item_Func_BitCount, OBL_Item* a)
#undef OBL_DECLARE_INTEGER_ITEM

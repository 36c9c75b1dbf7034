// The comparison and logical items: "=", "<", ">", "<=", ">=", "<>", AND, OR, NOT, IS
// NULL and IS NOT NULL, each with the integer result 1 (true) or 0 (false), bounded to
// 21 characters. New_Func_Cmp picks the variant of a comparison by the operands'
// common result type: integers (_Int), doubles (_Double), bounded texts compared as
// bytes in two buffers of fixed size (_Str), and unbounded texts compared as strings
// made for the occasion (_Text, FBL_String::Compare).
//
// A comparison with a NULL operand is 0 with mIsNull set; AND and OR count a NULL
// argument as 0 and are never NULL; NOT of NULL is NULL; IS [NOT] NULL are never NULL.
#pragma once

#include <memory>

#include "expressions/obl_item_func.h"
#include "kernel/obl_sql_token.h"

class OBL_Item_Func_Cmp : public OBL_Item_Func_Int {
 public:
  // A new comparison owning both operands, for the tokens 5 to 10; a new empty item
  // (the operands deleted) for any other token. A missing operand throws 604 (the other
  // one is deleted).
  static OBL_Item* New_Func_Cmp(OBL_Item* left, OBL_Item* right, OBL_SQLtoken op);

  explicit OBL_Item_Func_Cmp(FBL_Array<OBL_Item*>* args);
  explicit OBL_Item_Func_Cmp(OBL_Item* a);
  OBL_Item_Func_Cmp(OBL_Item* a, OBL_Item* b);

  i64 llong_val(u32 recID) override { return long_val(recID); }
  double double_val(u32 recID) override { return long_val(recID); }
  // "1" or "0".
  char* str_val(u32 recID, char* buffer, u32 size) override;
  using OBL_Item_Func_Int::str_val;

 private:
  void Settle();
};

// Which relation a comparison class tests.
enum class OBL_Relation { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

template <OBL_Relation R, class V>
constexpr bool OBL_Holds(V a, V b) {
  switch (R) {
    case OBL_Relation::kEqual:
      return a == b;
    case OBL_Relation::kNotEqual:
      return a != b;
    case OBL_Relation::kLess:
      return a < b;
    case OBL_Relation::kLessEqual:
      return a <= b;
    case OBL_Relation::kGreater:
      return a > b;
    case OBL_Relation::kGreaterEqual:
      return a >= b;
  }
  return false;
}

// Integers, compared as signed 64-bit values.
template <OBL_Relation R>
class OBL_Item_Func_CmpInt : public OBL_Item_Func_Cmp {
 public:
  OBL_Item_Func_CmpInt(OBL_Item* left, OBL_Item* right) : OBL_Item_Func_Cmp(left, right) {}
  i32 long_val(u32 recID) override;
};

// Doubles; a NaN satisfies only "<>".
template <OBL_Relation R>
class OBL_Item_Func_CmpDouble : public OBL_Item_Func_Cmp {
 public:
  OBL_Item_Func_CmpDouble(OBL_Item* left, OBL_Item* right) : OBL_Item_Func_Cmp(left, right) {}
  i32 long_val(u32 recID) override;
};

// Unbounded texts as new strings; NULL only from a null string.
template <OBL_Relation R>
class OBL_Item_Func_CmpText : public OBL_Item_Func_Cmp {
 public:
  OBL_Item_Func_CmpText(OBL_Item* left, OBL_Item* right) : OBL_Item_Func_Cmp(left, right) {}
  i32 long_val(u32 recID) override;
};

// Bounded texts: each operand's text goes into a buffer of its maximum length + 1,
// fixed when the item is made, and the two are compared byte by byte (strcmp).
class OBL_Item_Func_Cmp_Str : public OBL_Item_Func_Cmp {
 public:
  OBL_Item_Func_Cmp_Str(OBL_Item* left, OBL_Item* right);

  u32 GetLeftSize() const { return mLeftSize; }
  u32 GetRightSize() const { return mRightSize; }

 protected:
  // Both texts into the buffers; false (mIsNull set) when one is NULL, else c is the
  // sign of the byte comparison.
  bool CompareTexts(u32 recID, int& c);

 private:
  u32 mLeftSize;
  u32 mRightSize;
  std::unique_ptr<char[]> mLeft;
  std::unique_ptr<char[]> mRight;
};

template <OBL_Relation R>
class OBL_Item_Func_CmpStr : public OBL_Item_Func_Cmp_Str {
 public:
  OBL_Item_Func_CmpStr(OBL_Item* left, OBL_Item* right) : OBL_Item_Func_Cmp_Str(left, right) {}
  i32 long_val(u32 recID) override {
    int c;
    return CompareTexts(recID, c) && OBL_Holds<R>(c, 0) ? 1 : 0;
  }
};

#define OBL_DECLARE_COMPARISON(Name, Variant, Relation)                                     \
  class Name final : public Variant<OBL_Relation::Relation> {                               \
   public:                                                                                  \
    Name(OBL_Item* left, OBL_Item* right) : Variant<OBL_Relation::Relation>(left, right) {} \
  };
#define OBL_DECLARE_COMPARISONS(Relation, Int, Double, Text, Str)   \
  OBL_DECLARE_COMPARISON(Int, OBL_Item_Func_CmpInt, Relation)       \
  OBL_DECLARE_COMPARISON(Double, OBL_Item_Func_CmpDouble, Relation) \
  OBL_DECLARE_COMPARISON(Text, OBL_Item_Func_CmpText, Relation)     \
  OBL_DECLARE_COMPARISON(Str, OBL_Item_Func_CmpStr, Relation)

OBL_DECLARE_COMPARISONS(kEqual, OBL_Item_Func_Equal_Int, OBL_Item_Func_Equal_Double, OBL_Item_Func_Equal_Text,
                        OBL_Item_Func_Equal_Str)
OBL_DECLARE_COMPARISONS(kNotEqual, OBL_Item_Func_NotEqual_Int, OBL_Item_Func_NotEqual_Double,
                        OBL_Item_Func_NotEqual_Text, OBL_Item_Func_NotEqual_Str)
OBL_DECLARE_COMPARISONS(kLess, OBL_Item_Func_Less_Int, OBL_Item_Func_Less_Double, OBL_Item_Func_Less_Text,
                        OBL_Item_Func_Less_Str)
OBL_DECLARE_COMPARISONS(kLessEqual, OBL_Item_Func_LessEqual_Int, OBL_Item_Func_LessEqual_Double,
                        OBL_Item_Func_LessEqual_Text, OBL_Item_Func_LessEqual_Str)
OBL_DECLARE_COMPARISONS(kGreater, OBL_Item_Func_Greater_Int, OBL_Item_Func_Greater_Double, OBL_Item_Func_Greater_Text,
                        OBL_Item_Func_Greater_Str)
OBL_DECLARE_COMPARISONS(kGreaterEqual, OBL_Item_Func_GreaterEqual_Int, OBL_Item_Func_GreaterEqual_Double,
                        OBL_Item_Func_GreaterEqual_Text, OBL_Item_Func_GreaterEqual_Str)

#undef OBL_DECLARE_COMPARISONS
#undef OBL_DECLARE_COMPARISON

// AND of two or more arguments in order, stopping at the first 0.
class OBL_Item_Func_Cmp_And final : public OBL_Item_Func_Cmp {
 public:
  using OBL_Item_Func_Cmp::OBL_Item_Func_Cmp;
  i32 long_val(u32 recID) override;
};

// OR of two or more arguments in order, stopping at the first that is not 0.
class OBL_Item_Func_Cmp_Or final : public OBL_Item_Func_Cmp {
 public:
  using OBL_Item_Func_Cmp::OBL_Item_Func_Cmp;
  i32 long_val(u32 recID) override;
};

// 1 when the argument's double is 0.0; NULL for NULL.
class OBL_Item_Func_Cmp_Not final : public OBL_Item_Func_Cmp {
 public:
  explicit OBL_Item_Func_Cmp_Not(OBL_Item* arg) : OBL_Item_Func_Cmp(arg) {}
  i32 long_val(u32 recID) override;
};

// Whether the argument is NULL for the record (IsNotNull: is not). A text argument
// (result type 3) is asked in the string form, for it may have no number (a Text field).
class OBL_Item_Func_Cmp_IsNull final : public OBL_Item_Func_Cmp {
 public:
  explicit OBL_Item_Func_Cmp_IsNull(OBL_Item* arg) : OBL_Item_Func_Cmp(arg) {}
  i32 long_val(u32 recID) override;
};

class OBL_Item_Func_Cmp_IsNotNull final : public OBL_Item_Func_Cmp {
 public:
  explicit OBL_Item_Func_Cmp_IsNotNull(OBL_Item* arg) : OBL_Item_Func_Cmp(arg) {}
  i32 long_val(u32 recID) override;
};

// The arithmetic operators "+", "-", "*", "/" and "%" and the conditional functions IF
// and IFNULL. An operator asks both operands for the kind of value it is asked for, so
// it computes in 32 bits, 64 bits or doubles; integers wrap, a zero divisor gives 0
// (not NULL), and the most negative value divided by -1 is that value (remainder 0).
// Its text is that of its double value ("%.16G"). IF and IFNULL pass every request to
// the argument they choose and size their text from all their arguments.
#pragma once

#include "expressions/obl_item_func.h"

class OBL_Item_Func_Oper : public OBL_Item_Func {
 public:
  // Result type none, bounded to 30 characters, as the parser makes operators.
  OBL_Item_Func_Oper(OBL_Item* left, OBL_Item* right);
  char* str_val(u32 recID, char* buffer, u32 size) override;
  using OBL_Item_Func::str_val;
};

#define OBL_DECLARE_OPERATOR(Name)                                             \
  class Name final : public OBL_Item_Func_Oper {                               \
   public:                                                                     \
    Name(OBL_Item* left, OBL_Item* right) : OBL_Item_Func_Oper(left, right) {} \
    i32 long_val(u32 recID) override;                                          \
    i64 llong_val(u32 recID) override;                                         \
    double double_val(u32 recID) override;                                     \
  };
OBL_DECLARE_OPERATOR(OBL_Item_Func_Plus)
OBL_DECLARE_OPERATOR(OBL_Item_Func_Minus)
OBL_DECLARE_OPERATOR(OBL_Item_Func_Mult)
OBL_DECLARE_OPERATOR(OBL_Item_Func_Div)
OBL_DECLARE_OPERATOR(OBL_Item_Func_Mod)
#undef OBL_DECLARE_OPERATOR

// IF(condition, then, else): NULL when the condition is; else the branch's answer.
class OBL_Item_Func_If final : public OBL_Item_Func {
 public:
  OBL_Item_Func_If(OBL_Item* condition, OBL_Item* then, OBL_Item* otherwise);

  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override;
  // An empty text when the condition is NULL.
  char* str_val(u32 recID, char* buffer, u32 size) override;
  // Null when the condition is NULL or the branch gives none.
  FBL_String* str_val(u32 recID, u32 maxLength) override;
  void setup_length_type() override;
  u32 define_length(u32 recID) override;

 private:
  // The branch for the record; null (mIsNull set) when the condition is NULL.
  OBL_Item* Branch(u32 recID);
};

// IFNULL(value, fallback): the value, or the fallback's answer when the value is NULL.
class OBL_Item_Func_IfNull final : public OBL_Item_Func {
 public:
  OBL_Item_Func_IfNull(OBL_Item* value, OBL_Item* fallback);

  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override;
  char* str_val(u32 recID, char* buffer, u32 size) override;
  FBL_String* str_val(u32 recID, u32 maxLength) override;
  void setup_length_type() override;
  u32 define_length(u32 recID) override;

 private:
  template <class V>
  V Either(u32 recID, V (OBL_Item::*get)(u32));
};

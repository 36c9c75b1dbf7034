// The constants of an expression: a number (OBL_Item_Double, written with "%g") and a
// text (OBL_Item_Str, also the parser's name item). Never NULL; bounded by the length of
// their text.
#pragma once

#include "foundation/fbl_string.h"
#include "kernel/obl_item.h"

// What both constants share: the text and its requests.
class OBL_Item_Constant : public OBL_Item {
 public:
  // The first min(length, size - 1) characters of the text, then a NUL.
  char* str_val(u32 recID, char* buffer, u32 size) override;
  // A new string of the first maxLength characters of the text.
  FBL_String* str_val(u32 recID, u32 maxLength) override;
  bool IsConstant() const override { return true; }

  const FBL_String& GetText() const { return mText; }

 protected:
  OBL_Item_Constant(Type type, ResultType result, const FBL_String& text);

  FBL_String mText;
};

class OBL_Item_Double : public OBL_Item_Constant {
 public:
  explicit OBL_Item_Double(double value);

  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override;
  using OBL_Item_Constant::str_val;

  double GetValue() const { return mValue; }

 private:
  double mValue;
};

class OBL_Item_Str : public OBL_Item_Constant {
 public:
  explicit OBL_Item_Str(const char* text);
  OBL_Item_Str(const char* text, u32 length);

  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override;
  using OBL_Item_Constant::str_val;
};

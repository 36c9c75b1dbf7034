/*
 * Answers value requests for the number and text constants of an expression tree. The shared base
 * keeps the text fixed at construction and serves both text forms from it; a number converts its
 * stored double, while a text is parsed again at each numeric request. The record id plays no
 * part, and each request clears mIsNull.
 */
#include "expressions/obl_item_const.h"

#include <algorithm>
#include <cstring>

#include "expressions/obl_conversions.h"

OBL_Item_Constant::OBL_Item_Constant(Type type, ResultType result, const FBL_String& text)
    : OBL_Item(type), mText(text) {
  mResultType = result;
  mLengthType = kLengthBounded;
  mMaxLength = mText.GetLength();
}

char* OBL_Item_Constant::str_val(u32 recID, char* buffer, u32 size) {
  (void)recID;
  mIsNull = 0;
  if (!buffer || size == 0) return buffer;
  // One byte is kept for the NUL: "12345" with size 4 gives "123", and the result points at the
  // NUL, where a caller can append.
  const u32 n = std::min(mText.GetLength(), size - 1);
  if (n) std::memcpy(buffer, mText.c_str(), n);
  buffer[n] = '\0';
  return buffer + n;
}

FBL_String* OBL_Item_Constant::str_val(u32 recID, u32 maxLength) {
  (void)recID;
  mIsNull = 0;
  return new FBL_String(mText.c_str(), std::min(mText.GetLength(), maxLength));
}

namespace {
// "%g" in the C locale.
FBL_String NumberText(double value) {
  char text[64];
  const u32 n = FBL_FormatDouble(value, 6, text, sizeof text, false);
  return FBL_String(text, n);
}
}  // namespace

// The text has six significant digits but mValue keeps the full double: 1234567 reads as
// "1.23457e+06".
OBL_Item_Double::OBL_Item_Double(double value)
    : OBL_Item_Constant(kNumber, kResultDouble, NumberText(value)), mValue(value) {}

i32 OBL_Item_Double::long_val(u32 recID) {
  (void)recID;
  mIsNull = 0;
  return OBL_DoubleToLong(mValue);
}

i64 OBL_Item_Double::llong_val(u32 recID) {
  (void)recID;
  mIsNull = 0;
  return OBL_DoubleToLLong(mValue);
}

double OBL_Item_Double::double_val(u32 recID) {
  (void)recID;
  mIsNull = 0;
  return mValue;
}

OBL_Item_Str::OBL_Item_Str(const char* text) : OBL_Item_Str(text, text ? static_cast<u32>(std::strlen(text)) : 0) {}

OBL_Item_Str::OBL_Item_Str(const char* text, u32 length)
    : OBL_Item_Constant(kText, kResultString, FBL_String(text, length)) {}

i32 OBL_Item_Str::long_val(u32 recID) {
  (void)recID;
  mIsNull = 0;
  return OBL_TextToLong(mText.c_str());
}

// Unlike long_val, this reading honours C prefixes: "010" gives 8 here and 10 there.
i64 OBL_Item_Str::llong_val(u32 recID) {
  (void)recID;
  mIsNull = 0;
  return OBL_TextToLLong(mText.c_str());
}

double OBL_Item_Str::double_val(u32 recID) {
  (void)recID;
  mIsNull = 0;
  return OBL_TextToDouble(mText.c_str());
}

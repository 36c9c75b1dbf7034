// Invariants kept here: the buffer form never writes past size bytes and always ends at
// a NUL when size > 0; the string form never returns null.
#include "kernel/obl_item.h"

#include <algorithm>
#include <memory>

i32 OBL_Item::long_val(u32 recID) {
  (void)recID;
  mIsNull = 1;
  return 0;
}

i64 OBL_Item::llong_val(u32 recID) {
  (void)recID;
  mIsNull = 1;
  return 0;
}

double OBL_Item::double_val(u32 recID) {
  (void)recID;
  mIsNull = 1;
  return 0.0;
}

// An empty text, not nothing: a String calculated field keeps the buffer as its value,
// which would otherwise still hold the previous record's text.
char* OBL_Item::str_val(u32 recID, char* buffer, u32 size) {
  (void)recID;
  mIsNull = 1;
  if (buffer && size) buffer[0] = '\0';
  return buffer;
}

FBL_String* OBL_Item::str_val(u32 recID, u32 maxLength) {
  const u32 length = OBL_CapLength(std::min(LengthFor(recID), maxLength));
  std::unique_ptr<FBL_String> text(new FBL_String(length));
  char* start = text->GetBuffer();
  const char* end = str_val(recID, start, length + 1);
  // The bytes written (a binary value may hold NULs inside), never past the room.
  const u32 written = end && end >= start ? static_cast<u32>(std::min<size_t>(end - start, length)) : 0;
  text->AssignCopy(start, written);
  return text.release();
}

OBL_Item::ResultType OBL_Item::CmpType(ResultType a, ResultType b) {
  if (a == kResultString && b == kResultString) return kResultString;
  if (a == kResultInteger && b == kResultInteger) return kResultInteger;
  return kResultDouble;
}

void OBL_Item::SettleLengthType() {
  if (mLengthType != kLengthNotSettled) return;
  setup_length_type();
  if (mLengthType == kLengthBounded) mMaxLength = OBL_CapLength(define_length(0));
}

u32 OBL_Item::LengthFor(u32 recID) {
  SettleLengthType();
  return OBL_CapLength(mLengthType == kLengthBounded ? mMaxLength : define_length(recID));
}

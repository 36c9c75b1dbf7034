// BF_TextValue: what the expression engine reads of a Text field's current value, its
// length in bytes and its bytes from an offset. The Text field class implements it
// beside FBL_BaseField; a field of type Text that does not reads as an empty text.
#pragma once

#include "platform/types.h"

class BF_TextValue {
 public:
  virtual ~BF_TextValue() = default;
  // The length of the current value.
  virtual u32 GetDataSize() const = 0;
  // count bytes of the current value from offset into buffer; returns the number of
  // bytes the buffer received.
  virtual u32 ReadBLOBData(char* buffer, u32 count, u32 offset) const = 0;
};

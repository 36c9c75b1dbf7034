// BF_TextValue: what the expression engine reads of a Text field's current value, its
// length in bytes and its bytes from an offset. The Text field class implements it
// beside FBL_BaseField; a field of type Text that does not reads as an empty text.
#pragma once

#include "platform/types.h"

class BF_TextValue {
 public:
  virtual ~BF_TextValue() = default;
  // The length of the current value.
  virtual u32 GetDataSize() = 0;
  // count bytes of the current value from offset into buffer.
  virtual void ReadBLOBData(char* buffer, u32 count, u32 offset) = 0;
};

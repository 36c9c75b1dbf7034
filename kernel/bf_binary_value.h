// BF_BinaryValue: what an assignment reads of a binary field's (FixedBinary, VarBinary)
// current value: the number of bytes it holds at the value pointer and the most its
// buffer holds there. The binary field classes implement it beside FBL_BaseField.
//
// BF_BinarySourceLength is the one rule by which every field takes bytes from a binary
// source: a stored source gives its data length; a calculated one the length its
// expression gives for the source's record (the length rule of OBL_Item, cut to 16
// bits), which may be longer than what the source's buffer holds: the count never
// passes that buffer.
#pragma once

#include "platform/types.h"

class FBL_BaseField;

class BF_BinaryValue {
 public:
  virtual ~BF_BinaryValue() = default;
  // The bytes of the current value.
  virtual u16 GetDataLength() const = 0;
  // The most bytes the value buffer holds from the value pointer on.
  virtual u32 GetDataRoom() const = 0;
};

// The number of bytes an assignment takes from source's value pointer (a calculated
// source has computed its value already); 0 for a field that is not a BF_BinaryValue.
u32 BF_BinarySourceLength(FBL_BaseField& source);

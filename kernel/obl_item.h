// OBL_Item: a node of a compiled expression tree, the class through which the kernel
// evaluates a calculated field. The kernel's field descriptor owns the root; the
// expression engine (expressions/) derives every item from this class. The base item is
// the empty item, NULL for every request; it stands wherever an operand is missing.
//
// Value protocol: every value request names a record id (0: the values the fields hold
// now) and sets mIsNull, which the caller reads right after the call; a NULL value is
// returned as 0, 0.0 or an empty text. Items throw nothing of their own; errors of the
// kernel while loading a record pass through. Items are deleted through the virtual
// destructor; a function item owns its arguments, a field item does not own its field.
//
// Text protocol: str_val(recID, buffer, size) writes at most size - 1 characters and a
// NUL (nothing when size is 0) and returns the address of that NUL; str_val(recID,
// maxLength) returns a new string the caller deletes, of at most maxLength characters.
//
// Length protocol (LengthFor): a length type of 0 is settled once by setup_length_type;
// a bounded item (1) then keeps define_length(0) as its maximum length; an unbounded
// one (2) is asked define_length(recID) for each record. Lengths are at most
// kOBL_MaxLength, so that a room of length + 1 never wraps.
//
// Callers guarantee one thread at a time per tree: field items move their fields.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_BaseField;

// The largest text length an item reports.
constexpr u32 kOBL_MaxLength = 0xFFFFFFFEu;

// A length summed or taken from elsewhere, capped at kOBL_MaxLength.
inline u32 OBL_CapLength(u64 length) { return length > kOBL_MaxLength ? kOBL_MaxLength : static_cast<u32>(length); }

class OBL_Item {
 public:
  enum Type : u32 { kEmpty = 0, kNumber = 2, kText = 3, kFunction = 4, kField = 5 };
  enum ResultType : u32 { kResultNone = 0, kResultInteger = 1, kResultDouble = 2, kResultString = 3 };
  enum LengthType : u32 { kLengthNotSettled = 0, kLengthBounded = 1, kLengthUnbounded = 2 };

  explicit OBL_Item(Type type = kEmpty)
      : mIsNull(0), mLengthType(kLengthNotSettled), mMaxLength(0), mResultType(kResultNone), mType(type) {}
  OBL_Item(const OBL_Item&) = delete;
  OBL_Item& operator=(const OBL_Item&) = delete;
  virtual ~OBL_Item() = default;

  // The value for a record; each sets mIsNull. The base gives NULL.
  virtual i32 long_val(u32 recID);
  virtual i64 llong_val(u32 recID);
  virtual double double_val(u32 recID);
  // The base writes an empty text (when there is room) and returns buffer.
  virtual char* str_val(u32 recID, char* buffer, u32 size);
  // By the length rule, through the buffer form; never null, also for a NULL value.
  virtual FBL_String* str_val(u32 recID, u32 maxLength);
  // The base settles the length type as unbounded.
  virtual void setup_length_type() { mLengthType = kLengthUnbounded; }
  // The length of the text value for a record; the base gives the maximum length.
  virtual u32 define_length(u32 recID) {
    (void)recID;
    return mMaxLength;
  }
  // Whether the value depends on that stored field.
  virtual bool DependOn(FBL_BaseField* field) {
    (void)field;
    return false;
  }
  // Whether the value may have changed since the record was loaded.
  virtual bool IsDirty() { return false; }
  virtual bool IsConstant() const { return false; }

  // The common type of two operands: string when both are, integer when both are,
  // double otherwise.
  static ResultType CmpType(ResultType a, ResultType b);

  // The length rule: the length of the text for a record (settling the type first).
  u32 LengthFor(u32 recID);
  // Step 1 of the length rule alone.
  void SettleLengthType();

  Type GetType() const { return mType; }

  u32 mIsNull;
  u32 mLengthType;
  u32 mMaxLength;
  ResultType mResultType;

 private:
  Type mType;
};

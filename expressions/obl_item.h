// OBL_Item: a node of a compiled expression tree, as far as calculated fields use it:
// the value operations for a record, which set the NULL flag, the length type and
// maximum length of the result, and the dependency and dirty questions. The base item
// is the empty item, NULL for every record. Items are deleted through the virtual
// destructor; the parent owns its arguments. Nothing here includes the kernel: fields
// are only named.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_BaseField;

class OBL_Item {
 public:
  enum Type : u32 { kEmpty = 0 };
  enum LengthType : u32 { kLengthNotSettled = 0, kLengthBounded = 1, kLengthUnbounded = 2 };

  explicit OBL_Item(Type type = kEmpty) : mIsNull(1), mLengthType(kLengthNotSettled), mMaxLength(0), mType(type) {}
  OBL_Item(const OBL_Item&) = delete;
  OBL_Item& operator=(const OBL_Item&) = delete;
  virtual ~OBL_Item() = default;

  // The value for a record (0: the current one); each sets mIsNull.
  virtual i32 long_val(u32 recID) {
    (void)recID;
    mIsNull = 1;
    return 0;
  }
  virtual i64 llong_val(u32 recID) {
    (void)recID;
    mIsNull = 1;
    return 0;
  }
  virtual double double_val(u32 recID) {
    (void)recID;
    mIsNull = 1;
    return 0.0;
  }
  // Writes the text of the value into buffer, at most length bytes with the NUL, and
  // returns the position just after the bytes written.
  virtual char* str_val(u32 recID, char* buffer, u32 length) {
    (void)recID;
    mIsNull = 1;
    if (buffer && length) buffer[0] = '\0';
    return buffer;
  }
  // A new string the caller deletes, at most maxLength bytes (0xFFFFFFFF: unbounded);
  // null when the item gives nothing.
  virtual FBL_String* str_val(u32 recID, u32 maxLength) {
    (void)recID;
    (void)maxLength;
    mIsNull = 1;
    return nullptr;
  }
  virtual void setup_length_type() { mLengthType = kLengthUnbounded; }
  virtual u32 define_length(u32 recID) {
    (void)recID;
    return mMaxLength;
  }
  // Whether the expression reads the field.
  virtual bool DependOn(FBL_BaseField* field) {
    (void)field;
    return false;
  }
  // Whether an input changed since the record was loaded.
  virtual bool IsDirty() { return false; }

  Type GetType() const { return mType; }

  u32 mIsNull;
  u32 mLengthType;
  u32 mMaxLength;

 private:
  Type mType;
};

// The items that read a field of the record: plain field items per value type, and
// method items, which compute another calculated field for the record. Factory picks
// the class from the field's type code and its Method flag. A field item does not own
// its field; asking it moves the field to the requested record (record id 0: the value
// the field holds now).
//
// A calculated field that reaches itself through field items ("x + 1" in x; a = "b + 1"
// and b = "a + 1") would recurse without end: an item asked again while its own request
// is under way answers NULL (DependOn and IsDirty: false).
#pragma once

#include "kernel/obl_item.h"

class BF_TextValue;

class OBL_Item_Field : public OBL_Item {
 public:
  // The item for a field; null for a type that has none (Picture, BLOB, the record
  // pointer between levels) and for a null field.
  static OBL_Item* Factory(FBL_BaseField* field);

  explicit OBL_Item_Field(FBL_BaseField* field);

  // The field's text (GetString with the room clamped to 65,535); an empty text for NULL.
  char* str_val(u32 recID, char* buffer, u32 size) override;
  // The field's new string; null for NULL.
  FBL_String* str_val(u32 recID, u32 maxLength) override;
  // The field's changed flag.
  bool IsDirty() override;
  // A calculated field asks its own tree; a stored one whether it is that field.
  bool DependOn(FBL_BaseField* field) override;

  // The result type by the field's type code.
  void SetResultType();
  FBL_BaseField* GetField() const { return mField; }

  // The field's value buffer for the record, for the items that read a field's value
  // themselves (the date items): a calculated field is computed for the record, a
  // stored one positioned on it, and then mIsNull is the field's NULL state. False for
  // NULL and for a request made again while one is under way; value may be null.
  bool ValueFor(u32 recID, const void*& value);

 protected:
  // Marks the item's request as under way for its scope.
  class Request {
   public:
    explicit Request(OBL_Item_Field& item) : mItem(item) { mItem.mBusy = true; }
    ~Request() { mItem.mBusy = false; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

   private:
    OBL_Item_Field& mItem;
  };

  // Loads record recID into the field unless it is 0 or the field stands on it.
  void Position(u32 recID);
  // Computes the calculated field for the record (0: its current one) into its buffer.
  void Compute(u32 recID);
  // Computes or positions under a request, then the NULL state; false for NULL or when
  // asked again, else the field's value buffer.
  bool LoadValue(u32 recID, bool compute, const void*& value);
  // NULL answers for a request made again while one is under way.
  i32 Again() {
    mIsNull = 1;
    return 0;
  }

  FBL_BaseField* mField;
  bool mBusy = false;
};

// The base of the items that compute another calculated field: asked whether it is
// dirty, it sets the field's changed flag from the field's tree first.
class OBL_Item_Method : public OBL_Item_Field {
 public:
  using OBL_Item_Field::OBL_Item_Field;
  bool IsDirty() override;
};

// A field of a fixed-size number type T, read from its value buffer; over
// OBL_Item_Method, a calculated field of that type, computed for the record first.
template <class T, class Base>
class OBL_Item_NumberField : public Base {
 public:
  using Base::Base;
  // Integers narrow to their low 32 bits; reals are truncated, saturating.
  i32 long_val(u32 recID) override;
  // Signed types sign-extend, unsigned ones zero-extend; reals are truncated, saturating.
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override;
  using Base::str_val;

 private:
  // Positions or computes and sets mIsNull; false for NULL, else the value.
  bool Load(u32 recID, T& value);
};

template <class T>
using OBL_Item_TypeField = OBL_Item_NumberField<T, OBL_Item_Field>;
template <class T>
using OBL_Item_TypeMethod = OBL_Item_NumberField<T, OBL_Item_Method>;
using OBL_Item_ULLongField = OBL_Item_TypeField<u64>;
using OBL_Item_ULLongMethod = OBL_Item_TypeMethod<u64>;

// The 3-byte types, least significant byte first; Medium sign-extends from bit 23.
template <bool Signed, bool Method>
class OBL_Item_ThreeByteField : public OBL_Item_Field {
 public:
  using OBL_Item_Field::OBL_Item_Field;
  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override { return static_cast<double>(llong_val(recID)); }
  using OBL_Item_Field::str_val;

 private:
  bool Load(u32 recID, i64& value);
};

using OBL_Item_MediumField = OBL_Item_ThreeByteField<true, false>;
using OBL_Item_UMediumField = OBL_Item_ThreeByteField<false, false>;
using OBL_Item_MediumMethod = OBL_Item_ThreeByteField<true, true>;
using OBL_Item_UMediumMethod = OBL_Item_ThreeByteField<false, true>;

// String, Date, Time, DateTime, FixedBinary, VarBinary and VarChar fields, stored or
// calculated. The numbers are read from the field's text (GetString), never from its
// value buffer, which for dates and binary values is not text.
class OBL_Item_StringField : public OBL_Item_Field {
 public:
  using OBL_Item_Field::OBL_Item_Field;
  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override;
  using OBL_Item_Field::str_val;

 private:
  // The number parse reads from the value's text; 0 (mIsNull set) for NULL. Long texts
  // come in a new string.
  template <class N>
  N Number(u32 recID, N (*parse)(const char*));
};

// A Text field: unbounded, its length per record is the stored text's length; no
// numbers (NULL). The buffer form never reports NULL; the string form does.
class OBL_Item_TextField : public OBL_Item_Field {
 public:
  explicit OBL_Item_TextField(FBL_BaseField* field);
  u32 define_length(u32 recID) override;
  char* str_val(u32 recID, char* buffer, u32 size) override;
  using OBL_Item_Field::str_val;
  void setup_length_type() override { mLengthType = kLengthUnbounded; }

 private:
  BF_TextValue* mTextField;
};

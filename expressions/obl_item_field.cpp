// Invariants kept here:
// - mBusy is set exactly while one of the item's own requests runs (Request), so a
//   request that reaches the item again is answered at once and recursion ends.
// - A field is loaded only for a record id that is not 0 and not its current one.
// - The buffer form never writes past its room: GetString takes at most 65,535 bytes.
#include "expressions/obl_item_field.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "expressions/obl_conversions.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_numeric.h"
#include "kernel/bf_text_value.h"
#include "kernel/fbl_base_field.h"

// ---- the factory -------------------------------------------------------------------

OBL_Item* OBL_Item_Field::Factory(FBL_BaseField* field) {
  if (!field) return nullptr;
  const bool method = (field->GetFlags() & kFBL_Method) != 0;
  switch (field->GetType()) {
    case kTypeEnum:
    case kTypeBoolean:
    case kTypeByte:
      // The cast gives both branches of ?: a common type, as neither class derives from the other.
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<u8>(field)) : new OBL_Item_TypeField<u8>(field);
    case kTypeShort:
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<i16>(field)) : new OBL_Item_TypeField<i16>(field);
    case kTypeUShort:
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<u16>(field)) : new OBL_Item_TypeField<u16>(field);
    case kTypeLong:
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<i32>(field)) : new OBL_Item_TypeField<i32>(field);
    case kTypeULong:
    case kTypeObjectPtr:
    case kTypeID:
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<u32>(field)) : new OBL_Item_TypeField<u32>(field);
    case kTypeFloat:
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<float>(field))
                    : new OBL_Item_TypeField<float>(field);
    case kTypeDouble:
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<double>(field))
                    : new OBL_Item_TypeField<double>(field);
    // One class serves stored and calculated fields of these types, because GetString computes a
    // calculated field itself.
    case kTypeString:
    case kTypeDate:
    case kTypeTime:
    case kTypeDateTime:
    case kTypeFixedBinary:
    case kTypeVarBinary:
    case kTypeVarChar:
      return new OBL_Item_StringField(field);
    case kTypeText:
      return new OBL_Item_TextField(field);
    case kTypeMedium:
      return method ? static_cast<OBL_Item*>(new OBL_Item_MediumMethod(field)) : new OBL_Item_MediumField(field);
    case kTypeUMedium:
      return method ? static_cast<OBL_Item*>(new OBL_Item_UMediumMethod(field)) : new OBL_Item_UMediumField(field);
    case kTypeLLong:
      return method ? static_cast<OBL_Item*>(new OBL_Item_TypeMethod<i64>(field)) : new OBL_Item_TypeField<i64>(field);
    case kTypeULLong:
      return method ? static_cast<OBL_Item*>(new OBL_Item_ULLongMethod(field)) : new OBL_Item_ULLongField(field);
    default:
      return nullptr;
  }
}

// ---- the shared part -----------------------------------------------------------------

OBL_Item_Field::OBL_Item_Field(FBL_BaseField* field) : OBL_Item(kField), mField(field) {
  SetResultType();
  mLengthType = kLengthBounded;
  mMaxLength = OBL_CapLength(field ? field->GetMaxTextLength() : 0);
}

void OBL_Item_Field::SetResultType() {
  // A null field is treated as kTypeRecPtr and so falls to the default, kResultNone. FixedBinary
  // and VarBinary end there too, although Factory gives them a string item.
  switch (mField ? mField->GetType() : static_cast<u8>(kTypeRecPtr)) {
    case kTypeEnum:
    case kTypeBoolean:
    case kTypeByte:
    case kTypeShort:
    case kTypeUShort:
    case kTypeLong:
    case kTypeULong:
    case kTypeObjectPtr:
    case kTypeMedium:
    case kTypeUMedium:
    case kTypeLLong:
    case kTypeULLong:
    case kTypeID:
      mResultType = kResultInteger;
      break;
    case kTypeFloat:
    case kTypeDouble:
      mResultType = kResultDouble;
      break;
    case kTypeString:
    case kTypeDate:
    case kTypeTime:
    case kTypeDateTime:
    case kTypeText:
    case kTypeVarChar:
      mResultType = kResultString;
      break;
    default:
      mResultType = kResultNone;
  }
}

void OBL_Item_Field::Position(u32 recID) {
  if (recID && mField->GetRecID() != recID) mField->ReadRecord(recID, nullptr);
}

// DoMethod is given a real record id, so 0 is replaced by the id the field stands on. The result
// lands in the field's own value buffer, where GetValue finds it afterwards.
void OBL_Item_Field::Compute(u32 recID) { mField->DoMethod(recID ? recID : mField->GetRecID(), mField->GetValue()); }

bool OBL_Item_Field::LoadValue(u32 recID, bool compute, const void*& value) {
  // This test must come before the Request is made: the destructor of Request clears mBusy
  // unconditionally, so a nested one would drop the mark of the outer request and let a cycle go
  // on. With a = "b + 1" and b = "a + 1", the item for b, reached a second time, stops here with
  // NULL.
  if (mBusy) {
    Again();
    return false;
  }
  Request request(*this);
  if (compute)
    Compute(recID);
  else
    Position(recID);
  // The NULL state belongs to the record just loaded or computed, so it is read only after that
  // step. On a false return value is left untouched, and callers must not use it.
  mIsNull = mField->IsNull();
  if (mIsNull) return false;
  value = mField->GetValue();
  return true;
}

// Asks the field's flag rather than relying on the item's class, since a string item may stand
// over either a stored or a calculated field.
bool OBL_Item_Field::ValueFor(u32 recID, const void*& value) { return LoadValue(recID, mField->IsMethod(), value); }

// The room is clamped before it is narrowed to 16 bits; without that, a size of 65,536 would
// become 0. For NULL the result is the start of the buffer, so a caller that appends at the
// returned position adds nothing. With no room, a calculated field is still computed, because the
// caller may want only mIsNull.
char* OBL_Item_Field::str_val(u32 recID, char* buffer, u32 size) {
  if (mBusy) {
    Again();
    if (buffer && size) buffer[0] = '\0';
    return buffer;
  }
  Request request(*this);
  Position(recID);
  if (!buffer || size == 0) {
    // No room for a text: only the NULL state.
    if (mField->IsMethod()) Compute(recID);
    mIsNull = mField->IsNull();
    return buffer;
  }
  // A calculated field computes its value inside GetString: its NULL state is known
  // after it. GetString writes an empty text for NULL.
  char* end = mField->GetString(buffer, static_cast<u16>(std::min<u32>(size, 0xFFFF)));
  mIsNull = mField->IsNull();
  if (mIsNull) {
    buffer[0] = '\0';
    return buffer;
  }
  return end;
}

FBL_String* OBL_Item_Field::str_val(u32 recID, u32 maxLength) {
  if (mBusy) {
    Again();
    return nullptr;
  }
  Request request(*this);
  Position(recID);
  // The smart pointer frees a string that GetString returned although the field is NULL. A missing
  // string counts as NULL as well, so a null result and a set mIsNull go together.
  std::unique_ptr<FBL_String> text(mField->GetString(maxLength));
  mIsNull = mField->IsNull() || !text;
  return mIsNull ? nullptr : text.release();
}

bool OBL_Item_Field::IsDirty() { return mField->IsChanged(); }

bool OBL_Item_Field::DependOn(FBL_BaseField* field) {
  // Only a stored field is compared by identity; a calculated one is looked through to the fields
  // its tree reads. If x is computed from price, an item over x answers true for price.
  if (!mField->IsMethod()) return field == mField;
  OBL_Item* tree = mField->GetMethod();
  // A busy item is already being searched further up, so false ends the cycle without losing a
  // match found there.
  if (!tree || mBusy) return false;
  Request request(*this);
  return tree->DependOn(field);
}

bool OBL_Item_Method::IsDirty() {
  OBL_Item* tree = mField->GetMethod();
  if (mBusy) return false;
  if (tree) {
    Request request(*this);
    // The tree's answer is stored in the field, replacing the earlier changed flag, so others that
    // ask the field see the same state. Without a tree the flag stays as it was; while busy,
    // neither the flag nor the tree is touched.
    mField->SetChanged(tree->IsDirty());
  }
  return mField->IsChanged();
}

// ---- numbers ---------------------------------------------------------------------

template <class T, class Base>
bool OBL_Item_NumberField<T, Base>::Load(u32 recID, T& value) {
  const void* p = nullptr;
  // The base class settles at compile time whether to compute, matching the choice Factory made
  // from the Method flag. The prefix this-> is required because LoadValue is a member of a
  // dependent base.
  if (!this->LoadValue(recID, std::is_base_of<OBL_Item_Method, Base>::value, p)) return false;
  // Copying bytes puts no alignment demand on the value buffer. A field that is not NULL but has
  // no buffer reads as zero.
  if (p)
    std::memcpy(&value, p, sizeof value);
  else
    value = T();
  return true;
}

template <class T, class Base>
i32 OBL_Item_NumberField<T, Base>::long_val(u32 recID) {
  T v;
  if (!Load(recID, v)) return 0;
  // Casting an out-of-range real to an integer is undefined, so reals take the saturating path:
  // 3e9 gives 2147483647. An integer keeps its low 32 bits instead, so a u32 of 3000000000 gives
  // -1294967296.
  if constexpr (std::is_floating_point<T>::value)
    return OBL_DoubleToLong(v);
  else
    return static_cast<i32>(static_cast<u32>(v));
}

template <class T, class Base>
i64 OBL_Item_NumberField<T, Base>::llong_val(u32 recID) {
  T v;
  if (!Load(recID, v)) return 0;
  if constexpr (std::is_floating_point<T>::value)
    return OBL_DoubleToLLong(v);
  else
    return static_cast<i64>(v);
}

// Converts straight from T rather than through llong_val, so a u64 above the signed range stays
// positive: 2^64 - 1 gives about 1.8e19 here but -1 there.
template <class T, class Base>
double OBL_Item_NumberField<T, Base>::double_val(u32 recID) {
  T v;
  if (!Load(recID, v)) return 0.0;
  return static_cast<double>(v);
}

template <bool Signed, bool Method>
bool OBL_Item_ThreeByteField<Signed, Method>::Load(u32 recID, i64& value) {
  const void* p = nullptr;
  // A calculated field is computed first: the kernel's 3-byte Get does not compute it.
  if (!LoadValue(recID, Method || mField->IsMethod(), p)) return false;
  // Both widths of result start from one i64, widened according to Signed: the bytes FF FF FF give
  // -1 for Medium and 16777215 for UMedium. Either range fits in 32 bits, so long_val loses
  // nothing by its cast.
  if (!p)
    value = 0;
  else if (Signed)
    value = BF_Medium::Load(p);
  else
    value = BF_UMedium::Load(p);
  return true;
}

template <bool Signed, bool Method>
i32 OBL_Item_ThreeByteField<Signed, Method>::long_val(u32 recID) {
  i64 v;
  return Load(recID, v) ? static_cast<i32>(v) : 0;
}

template <bool Signed, bool Method>
i64 OBL_Item_ThreeByteField<Signed, Method>::llong_val(u32 recID) {
  i64 v;
  return Load(recID, v) ? v : 0;
}

// ---- text ------------------------------------------------------------------------

template <class N>
N OBL_Item_StringField::Number(u32 recID, N (*parse)(const char*)) {
  // Texts of up to 254 characters are parsed from the stack without a heap string. At 255 the room
  // is full and the text may have been cut, so it is fetched again whole.
  char text[256];
  OBL_Item_Field::str_val(recID, text, sizeof text);
  if (mIsNull) return 0;
  // A text that fills the room may hold its number further on (leading blanks).
  if (std::strlen(text) + 1 < sizeof text) return parse(text);
  // The first request has ended by now and mBusy is clear, so this second one is not mistaken for
  // recursion. Its outcome replaces mIsNull.
  std::unique_ptr<FBL_String> whole(OBL_Item_Field::str_val(recID, 0xFFFFFFFFu));
  mIsNull = whole ? 0 : 1;
  return whole ? parse(whole->c_str()) : 0;
}

i32 OBL_Item_StringField::long_val(u32 recID) { return Number<i32>(recID, OBL_TextToLong); }
i64 OBL_Item_StringField::llong_val(u32 recID) { return Number<i64>(recID, OBL_TextToLLong); }
double OBL_Item_StringField::double_val(u32 recID) { return Number<double>(recID, OBL_TextToDouble); }

// The cast gives null for a field without the BF_TextValue interface; such an item then reports
// length 0 and an empty text. The length type replaces the bounded one set by the base
// constructor.
OBL_Item_TextField::OBL_Item_TextField(FBL_BaseField* field)
    : OBL_Item_Field(field), mTextField(dynamic_cast<BF_TextValue*>(field)) {
  mLengthType = kLengthUnbounded;
}

u32 OBL_Item_TextField::define_length(u32 recID) {
  if (mBusy || !mTextField) return 0;
  Request request(*this);
  if (recID) mField->ReadRecord(recID, nullptr);
  // The size is that of the record the field stands on, so it is asked for only after the read.
  return OBL_CapLength(mTextField->GetDataSize());
}

char* OBL_Item_TextField::str_val(u32 recID, char* buffer, u32 size) {
  mIsNull = 0;
  if (!buffer || size == 0) return buffer;
  u32 n = 0;
  if (!mBusy && mTextField) {
    Request request(*this);
    Position(recID);
    // The record must be in place before its size is taken. With size 10 and 25 stored bytes, 9
    // are read and the last place is left for the NUL. When busy or without a text interface, n
    // stays 0 and the text is empty.
    n = std::min(mTextField->GetDataSize(), size - 1);
    if (n) mTextField->ReadBLOBData(buffer, n, 0);
  }
  buffer[n] = '\0';
  return buffer + n;
}

// ---- the instances the factory makes ---------------------------------------------

template class OBL_Item_NumberField<u8, OBL_Item_Field>;
// The member bodies are defined in this .cpp, so other units can link only to the instances listed
// here. A new value type needs an entry over each base that is used with it.
template class OBL_Item_NumberField<i16, OBL_Item_Field>;
template class OBL_Item_NumberField<u16, OBL_Item_Field>;
template class OBL_Item_NumberField<i32, OBL_Item_Field>;
template class OBL_Item_NumberField<u32, OBL_Item_Field>;
template class OBL_Item_NumberField<i64, OBL_Item_Field>;
template class OBL_Item_NumberField<u64, OBL_Item_Field>;
template class OBL_Item_NumberField<float, OBL_Item_Field>;
template class OBL_Item_NumberField<double, OBL_Item_Field>;
template class OBL_Item_NumberField<u8, OBL_Item_Method>;
template class OBL_Item_NumberField<i16, OBL_Item_Method>;
template class OBL_Item_NumberField<u16, OBL_Item_Method>;
template class OBL_Item_NumberField<i32, OBL_Item_Method>;
template class OBL_Item_NumberField<u32, OBL_Item_Method>;
template class OBL_Item_NumberField<i64, OBL_Item_Method>;
template class OBL_Item_NumberField<u64, OBL_Item_Method>;
template class OBL_Item_NumberField<float, OBL_Item_Method>;
template class OBL_Item_NumberField<double, OBL_Item_Method>;
template class OBL_Item_ThreeByteField<true, false>;
template class OBL_Item_ThreeByteField<false, false>;
template class OBL_Item_ThreeByteField<true, true>;
template class OBL_Item_ThreeByteField<false, true>;

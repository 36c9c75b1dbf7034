// Invariants kept here:
// - Every conversion between text and a value runs inside a BF_DateFormatScope of the
//   field, so it reads and writes in the field's own database's format whatever ran
//   before, and gDTFormat names afterwards what it named before (never the record of a
//   database that may be gone).
// - The value buffer holds the value in its first GetBytes() bytes, as the numeric base
//   keeps it; a NULL value is held as 0.
#include "kernel/bf_date_time.h"

#include <cstring>

#include "foundation/fbl_string.h"
#include "foundation/fbl_value_text.h"
#include "kernel/fbl_database.h"
#include "kernel/obl_item.h"

BF_DateFormatScope::BF_DateFormatScope(const FBL_BaseField& field) : mSaved(gDTFormat) {
  FBL_DataBase* db = field.GetDataBase();
  // Conversions only read the record; gDTFormat is a plain pointer for the foundation.
  gDTFormat = db ? const_cast<FBL_DTFormat*>(&db->GetDateFormat()) : nullptr;
}

namespace {

u32 LoadWord(const void* p) {
  u32 w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

i64 LoadDateTime(const void* p) {
  i64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

template <class Base, u8 Code>
typename BF_Calendar<Base, Code>::Value BF_Calendar<Base, Code>::Parse(const char* text) const {
  BF_DateFormatScope format(*this);
  Value v = 0;
  FBL_SetString(&v, Code, sizeof v, text);
  return v;
}

template <class Base, u8 Code>
void BF_Calendar<Base, Code>::Take(Value value, bool isNull) {
  this->mPending = 0;
  std::memcpy(this->mValue, &value, sizeof value);
  this->mIsNull = isNull;
  this->mChanged = 1;
}

template <class Base, u8 Code>
void BF_Calendar<Base, Code>::Assign(FBL_BaseField& source) {
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  const bool isNull = source.IsNull();
  // Made aside from the value as it is (the cells that keep it or one of its words);
  // the source may be this field itself.
  Value v = this->Get();
  const void* p = source.GetValue();
  if (isNull) {
    v = 0;
  } else if (p) {
    const u8 type = source.GetType();
    if (type == kTypeString || type == kTypeVarChar) {
      v = Parse(static_cast<const char*>(p));
    } else if constexpr (Code == kTypeDate) {
      if (type == kTypeDate) v = static_cast<i32>(LoadWord(p));
      if (type == kTypeDateTime) v = static_cast<i32>(FBL_DateTimeDate(LoadDateTime(p)));
    } else if constexpr (Code == kTypeTime) {
      if (type == kTypeTime) v = LoadWord(p);
      if (type == kTypeDateTime) v = FBL_DateTimeTime(LoadDateTime(p));
    } else {
      if (type == kTypeDate) v = FBL_PackDateTime(LoadWord(p), FBL_DateTimeTime(v));
      if (type == kTypeTime) v = FBL_PackDateTime(FBL_DateTimeDate(v), LoadWord(p));
      if (type == kTypeDateTime) v = LoadDateTime(p);
    }
  }
  Take(v, isNull);
}

template <class Base, u8 Code>
void BF_Calendar<Base, Code>::DoMethod(u32 recID, void* buffer) {
  OBL_Item* method = this->GetMethod();
  if (!method || !buffer) {
    FBL_BaseField::DoMethod(recID, buffer);
    return;
  }
  this->mRecID = recID;
  // The method writes its text in the format it is parsed in (a day number's date text,
  // another date field's text).
  BF_DateFormatScope format(*this);
  char text[64];
  text[0] = '\0';
  method->str_val(recID, text, sizeof text);
  this->mIsNull = method->mIsNull != 0;
  const Value v = this->mIsNull ? 0 : Parse(text);
  std::memcpy(buffer, &v, sizeof v);
}

template <class Base, u8 Code>
FBL_String* BF_Calendar<Base, Code>::GetString(u32 max) {
  BF_DateFormatScope format(*this);
  return FBL_BaseField::GetString(max);
}

template <class Base, u8 Code>
char* BF_Calendar<Base, Code>::GetString(char* buffer, u16 size) {
  BF_DateFormatScope format(*this);
  return FBL_BaseField::GetString(buffer, size);
}

template <class Base, u8 Code>
void BF_Calendar<Base, Code>::SetString(const char* text) {
  Take(Parse(text), false);
}

template <class Base, u8 Code>
FBL_BitSet* BF_Calendar<Base, Code>::Find(FBL_String* left, bool leftIncluded, FBL_String* right,
                                          bool rightIncluded) {
  const Value low = left ? Parse(left->c_str()) : 0;
  const Value high = right ? Parse(right->c_str()) : 0;
  return FBL_BaseField::Find(left ? &low : nullptr, leftIncluded, right ? &high : nullptr, rightIncluded);
}

template <class Base, u8 Code>
FBL_String* BF_Calendar<Base, Code>::GetTokenValue(char*& text) {
  const Value v = Parse(text);
  FBL_String* token = new FBL_String;
  if constexpr (Code == kTypeTime)
    token->SetUInt(v);
  else if constexpr (Code == kTypeDate)
    token->SetInt(v);
  else
    token->SetInt(static_cast<i32>(FBL_DateTimeDate(v)));
  return token;
}

template class BF_Calendar<BF_LONG, kTypeDate>;
template class BF_Calendar<BF_ULONG, kTypeTime>;
template class BF_Calendar<BF_LLong, kTypeDateTime>;

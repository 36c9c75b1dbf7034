// The schema, text, method and old-value operations of FBL_BaseField: how a field is
// stored in and rebuilt from the schema item table and the old schema stream, the default
// text forms of a value, calculated fields, and the old value the indexed table keeps
// while it changes a record's index keys.
//
// Invariants kept here:
// - Reading the schema (ReadSysItem, GetFrom) only sets the flag word and the method
//   text: no index, file or store action, and no compilation.
// - A method text is replaced only on a field without value file; a text equal but for
//   letter case changes nothing.
// - The old value is GetBytes() bytes or absent; swapping exchanges the bytes of the
//   value buffer and the old value, so the value buffer never moves.
#include "kernel/fbl_base_field.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_number_text.h"
#include "foundation/fbl_value_text.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_method_parser.h"
#include "kernel/obl_item.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_file_stream.h"

namespace {

bool PropertyIsSet(FBL_SysItemServices* items, u32 recID, i32 property) {
  std::unique_ptr<FBL_String> text(items->GetPropertyValue(recID, property));
  return text && (FBL_ParseLong(text->c_str()) & 0xFF) != 0;
}

}  // namespace

// ---- schema items and the old schema stream --------------------------------------------

FBL_BaseField* FBL_BaseField::CreateFromSysTable(FBL_SysItemServices* items, u32 recID) {
  if (!items) throw xFBL_Exception(ERR_ASSERTION_NULL, "no schema item table");
  std::unique_ptr<FBL_String> name(items->GetPropertyValue(recID, kOBL_PropName));
  std::unique_ptr<FBL_String> type(items->GetPropertyValue(recID, kOBL_PropType));
  FBL_String nameText(name ? name->c_str() : "");
  FBL_BaseField* field = NewField(nameText.GetBuffer() ? nameText.GetBuffer() : const_cast<char*>(""),
                                  static_cast<u8>(FBL_ParseLong(type ? type->c_str() : "")));
  if (!field) return nullptr;
  try {
    if (!field->mTag) throw xFBL_Exception(ERR_ASSERTION_NULL, "the factory made a field without descriptor");
    field->mTag->mSysRecID = recID;
    field->ReadSysItem(items);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

void FBL_BaseField::ReadSysItem(FBL_SysItemServices* items) {
  if (!items || !mTag) return;
  const u32 rec = mTag->mSysRecID;
  for (const FBL_FlagProperty& p : kFBL_StoredFlags)
    if (PropertyIsSet(items, rec, p.property)) mTag->mFlags = static_cast<u16>(mTag->mFlags | p.flag);
  if (PropertyIsSet(items, rec, kOBL_PropMethod)) {
    std::unique_ptr<FBL_String> text(items->GetPropertyTextValue(rec, kOBL_PropMethodText));
    SetMethod(text ? text->c_str() : "", false, false);
  }
}

u32 FBL_BaseField::WriteSysItem() {
  FBL_SysItemServices* items = GetSysItem();
  if (!items || !mTag) throw xFBL_Exception(ERR_ASSERTION_NULL, "no schema item table");
  if (!mTag->mSysRecID)
    mTag->mSysRecID = items->CreateElement(mBaseObject ? mBaseObject->GetSchemaRecID() : 0, kOBL_ElementField);
  const u32 rec = mTag->mSysRecID;
  const u16 flags = mTag->mFlags;
  items->SetProperty(rec, kOBL_PropName, mName.c_str());
  items->SetProperty(rec, kOBL_PropType, static_cast<i32>(mTag->mType));
  const FBL_TSharablePtr<FBL_Encryption> cipher = GetEncryptor();
  items->SetProperty(rec, kOBL_PropEncrypted, cipher ? 1 : 0);
  if (cipher && !(mBaseObject && mBaseObject->GetEncryptor() == cipher) && cipher->GetExampleString())
    items->SetProperty(rec, kOBL_PropEncryptedExample, cipher->GetExampleString());
  for (const FBL_FlagProperty& p : kFBL_StoredFlags) items->SetProperty(rec, p.property, (flags & p.flag) ? 1 : 0);
  items->SetProperty(rec, kOBL_PropMethod, (flags & kFBL_Method) ? 1 : 0);
  if (mTag->mMethodText) items->SetPropertyText(rec, kOBL_PropMethodText, mTag->mMethodText->c_str());
  return rec;
}

namespace {

bool StreamSwapped(FBL_FileStream& stream) {
  return stream.GetDataFile() && stream.GetDataFile()->IsSwapped();
}

// 321, "Can not read domain", with what was being read.
[[noreturn]] void ThrowCantReadDomain(const char* what) {
  FBL_String message(FBL_ErrorMessage(ERR_CANT_READ_DOMAIN));
  message += ": ";
  message += what;
  throw xFBL_CantReadDomain(ERR_CANT_READ_DOMAIN, message.c_str());
}

// The longest field name the old schema stream holds (its reader's buffer is 256 bytes).
constexpr u32 kStreamNameLimit = 255;

// A text of the old schema stream as FBL_FileStream::WriteCString stores it (u32 length,
// then the bytes), zero-terminated. A length past limit or past the bytes left is damage
// of the schema.
std::vector<char> ReadStreamText(FBL_FileStream& stream, u32 limit, const char* what) {
  u8 word[4];
  stream.Read(reinterpret_cast<char*>(word), 4);
  const u32 length = FBL_LoadU32(word, StreamSwapped(stream));
  if (length > limit || length > stream.GetLength() - stream.GetPosition())
    ThrowCantReadDomain(what);
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  if (length) stream.Read(text.data(), length);
  return text;
}

}  // namespace

FBL_BaseField* FBL_BaseField::CreateFromStream(FBL_FileStream& stream) {
  std::vector<char> name =
      ReadStreamText(stream, kStreamNameLimit, "a field name of the schema stream is longer than 255 bytes");
  char type = 0;
  stream.Read(&type, 1);
  FBL_BaseField* field = NewField(name.data(), static_cast<u8>(type));
  if (!field) ThrowCantReadDomain("a field of the schema stream has a type without field class");
  try {
    field->GetFrom(stream);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

void FBL_BaseField::PutTo(FBL_FileStream& stream) {
  stream.WriteCString(mName.c_str());
  const char type = static_cast<char>(GetType());
  stream.Write(&type, 1);
  u8 word[2];
  FBL_StoreU16(word, GetFlags(), StreamSwapped(stream));
  stream.Write(reinterpret_cast<const char*>(word), 2);
  if (IsMethod()) stream.WriteCString(mTag->mMethodText ? mTag->mMethodText->c_str() : "");
}

void FBL_BaseField::GetFrom(FBL_FileStream& stream) {
  if (!mTag) throw xFBL_Exception(ERR_ASSERTION_NULL, "field without descriptor");
  u8 word[2];
  stream.Read(reinterpret_cast<char*>(word), 2);
  mTag->mFlags = FBL_LoadU16(word, StreamSwapped(stream));
  // Formats up to 0x17F stored no method text.
  if (FBL_DataBase::sReadDomainAs > 0x17F && (mTag->mFlags & kFBL_Method)) {
    std::vector<char> text =
        ReadStreamText(stream, 0xFFFFFFFFu, "a method text runs past the end of the schema stream");
    SetMethod(text.data(), false, false);
  }
}

// ---- text -------------------------------------------------------------------------

char* FBL_BaseField::GetString(char* buffer, u16 size) {
  if (!buffer || size == 0) return buffer;
  Settle();
  if (IsMethod()) DoMethod(mRecID, mValue);
  if (IsNull() || !mValue) {
    buffer[0] = '\0';
    return buffer;
  }
  // Cut to the caller's size for every type: a short buffer never overflows.
  return FBL_GetString(mValue, GetType(), buffer, size);
}

FBL_String* FBL_BaseField::GetString(u32 max) {
  Settle();
  if (IsMethod()) DoMethod(mRecID, mValue);
  if (IsNull()) return nullptr;
  const u32 capacity = std::min(GetMaxTextLength(), max);
  std::vector<char> buffer(static_cast<size_t>(capacity) + 1, '\0');
  if (mValue) FBL_GetString(mValue, GetType(), buffer.data(), capacity + 1);
  return new FBL_String(buffer.data(), static_cast<u32>(std::strlen(buffer.data())));
}

FBL_String* FBL_BaseField::GetXMLString(u32 max) {
  (void)max;
  FBL_String* text = GetString(0xFFFFFFFFu);
  if (text) text->AddXmlEncoding();
  return text;
}

void FBL_BaseField::SetString(const char* text) {
  mPending = 0;
  FBL_SetString(mValue, GetType(), GetBytes(), text);
  mIsNull = 0;
  mChanged = 1;
}

void FBL_BaseField::SetXMLString(FBL_String& text) {
  text.UTF8_Latin1(nullptr, 0);
  SetString(text.c_str());
}

// ---- methods --------------------------------------------------------------------

void FBL_BaseField::SetMethod(const char* text, bool store, bool compile) {
  if (!mTag || GetValueFile()) return;
  if (!text) text = "";
  if (mTag->mMethodText) {
    const u32 n = static_cast<u32>(std::strlen(text));
    if (mTag->mMethodText->GetLength() == n && FBL_String::CompareNoCase(mTag->mMethodText->c_str(), text, n) == 0)
      return;
    if (mBaseObject) mBaseObject->OnSetMethod(this);
    delete mTag->mMethod;
    mTag->mMethod = nullptr;
    delete mTag->mMethodText;
    mTag->mMethodText = nullptr;
  }
  mTag->mMethodText = new FBL_String(text);
  SetFlags(kFBL_Method, store);
  ClearFlags(kFBL_Stored, store);
  if (compile) {
    try {
      CompileMethod();
    } catch (const xFBL_Exception&) {
      // The field keeps the empty item and reads as NULL.
    }
  }
  if (store) {
    if (FBL_SysItemServices* items = StoringItems()) {
      items->SetProperty(mTag->mSysRecID, kOBL_PropMethod, (mTag->mFlags & kFBL_Method) ? 1 : 0);
      items->SetPropertyText(mTag->mSysRecID, kOBL_PropMethodText, mTag->mMethodText->c_str());
      items->Flush();
    }
  }
}

void FBL_BaseField::CompileMethod() {
  // Without scope or text nothing could be compiled: a shared compiled method stays.
  if (!mTag || !mBaseObject || !mTag->mMethodText) return;
  delete mTag->mMethod;
  mTag->mMethod = nullptr;
  try {
    mTag->mMethod = FBL_ParseMethod(mBaseObject, mTag->mMethodText->GetBuffer() ? mTag->mMethodText->GetBuffer()
                                                                                 : const_cast<char*>(""));
  } catch (const xFBL_Exception&) {
    mTag->mMethod = new OBL_Item(OBL_Item::kEmpty);
    throw;
  }
}

// ---- old values -----------------------------------------------------------------

void FBL_BaseField::AllocateOldValue() {
  delete[] mOldValue;
  mOldValue = nullptr;
  mOldValue = new char[GetBytes()]();
}

void FBL_BaseField::ClearOldValue() {
  delete[] mOldValue;
  mOldValue = nullptr;
}

void FBL_BaseField::CopyValueToOld() {
  if (GetMethod() || !mOldValue) return;
  Settle();
  mOldIsNull = mIsNull;
  if (!mIsNull && mValue) std::memcpy(mOldValue, mValue, GetBytes());
}

void FBL_BaseField::LoadOldValue() {
  if (GetMethod()) return;
  Settle();
  mSavedIsNull = mIsNull;
  mOldIsNull = (mRecID && GetNullFile()) ? GetNullFile()->Get(mRecID) : 0;
  if (mOldIsNull) return;
  // A second call reuses the buffer of the first, cleared as a new one would be.
  if (!mOldValue) mOldValue = new char[GetBytes()];
  std::memset(mOldValue, 0, GetBytes());
  if (mRecID) ReadSlot(mRecID, mOldValue, GetBytes());
}

bool FBL_BaseField::NewValueDiffer() {
  const bool isNull = IsNull();
  if (isNull != (mOldIsNull != 0)) return true;
  if (isNull) return false;
  if (!mOldValue || !mValue) return true;
  return std::memcmp(mValue, mOldValue, GetBytes()) != 0;
}

// The value buffer belongs to the derived type and stays where it is: the two values
// exchange their bytes.
void FBL_BaseField::ExchangeWithOld() {
  if (!mOldValue || !mValue) return;
  char* value = static_cast<char*>(mValue);
  std::swap_ranges(value, value + GetBytes(), mOldValue);
}

void FBL_BaseField::SwapToOldValue() {
  Settle();
  if (!mChanged) return;
  mSavedIsNull = mIsNull;
  mIsNull = mOldIsNull;
  ExchangeWithOld();
}

void FBL_BaseField::SwapFromOldValue() {
  Settle();
  if (!mChanged) return;
  mIsNull = mSavedIsNull;
  ExchangeWithOld();
}

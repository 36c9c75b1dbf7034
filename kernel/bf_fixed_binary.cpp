// BF_FixedBinary. Invariants kept:
// - mBuffer holds mMaxLength + 2 bytes (none while no length was given); the data
//   length is at most mMaxLength and every byte after the data is 0, so the last two
//   bytes are always 0 and a slot written twice with the same value is the same.
// - Every write of a value (assignment, text, the expression, a read) puts at most
//   mMaxLength bytes into the buffer; the expression evaluates into mSlot, never into
//   the value buffer, whose bytes an old-value swap may have exchanged.
// - The old value is GetBytes() bytes: the old data length (u16, native order), then
//   the old bytes. Swapping exchanges the bytes and the counts, so the value buffer
//   never moves (as for every field).
#include "kernel/bf_fixed_binary.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_hex.h"
#include "kernel/bf_blob.h"
#include "kernel/bf_text_value.h"
#include "kernel/obl_item.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_embedded_file.h"

namespace {

constexpr u16 kNotIndexedAlone = kFBL_Indexed | kFBL_ByWords;

u32 BytesBeforeZero(const char* text, u32 max) {
  const void* end = std::memchr(text, 0, max);
  return end ? static_cast<u32>(static_cast<const char*>(end) - text) : max;
}

}  // namespace

BF_FixedBinary::BF_FixedBinary() {}

BF_FixedBinary::BF_FixedBinary(const char* name, u16 length, u16 flags)
    : BF_STRING(name, 0, static_cast<u16>(flags & ~kNotIndexedAlone)) {
  if (mTag) mTag->mType = kTypeFixedBinary;
  Resize(length);
}

void BF_FixedBinary::Resize(u16 maxLength) {
  mBuffer.reset(new char[maxLength + 2u]());
  mMaxLength = maxLength;
  SetKeyLimit(maxLength);
  mValue = mBuffer.get();
  mPending = 0;
  mDataLength = 0;
  mSlot.assign(maxLength + 2u, '\0');
  // An old value is a copy of the buffer: it follows the new size.
  if (mOldValue) AllocateOldValue();
}

BF_STRING* BF_FixedBinary::NewOfLength(u16 n) const { return new BF_FixedBinary(mName.c_str(), n, 0); }

void BF_FixedBinary::SetData(const void* bytes, u32 n) {
  mPending = 0;
  if (mBuffer) {
    const u32 kept = bytes ? std::min<u32>(n, mMaxLength) : 0;
    // The bytes may be the buffer's own (a self-assignment).
    if (kept) std::memmove(mBuffer.get(), bytes, kept);
    std::memset(mBuffer.get() + kept, 0, GetBytes() - kept);
    mDataLength = static_cast<u16>(kept);
  }
  mIsNull = 0;
  mChanged = 1;
}

BF_FixedBinary& BF_FixedBinary::operator=(const char* text) {
  SetString(text);
  return *this;
}

void BF_FixedBinary::SetString(const char* text) {
  if (!text) text = "";
  SetData(text, BytesBeforeZero(text, mMaxLength));
}

void BF_FixedBinary::SetXMLString(FBL_String& text) {
  u32 length = text.GetLength();
  std::unique_ptr<unsigned char[]> bytes(FBL_DataFromHexString(text.c_str(), length));
  if (bytes && length) SetData(bytes.get(), length);
}

void BF_FixedBinary::SetBlank() {
  mPending = 0;
  if (mBuffer) std::memset(mBuffer.get(), 0, GetBytes());
  mDataLength = 0;
  mIsNull = 1;
  mChanged = 1;
}

void BF_FixedBinary::SetValue(const void* key) {
  const unsigned char* k = static_cast<const unsigned char*>(key);
  SetData(k ? k + 1 : nullptr, k ? k[0] : 0);
}

void BF_FixedBinary::Assign(FBL_BaseField& source) {
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  if (source.IsNull()) {
    SetBlank();
    return;
  }
  const char* bytes = nullptr;
  u32 n = 0;
  std::unique_ptr<char[]> blob;
  switch (source.GetType()) {
    case kTypeString:
    case kTypeVarChar:
      bytes = static_cast<const char*>(source.GetValue());
      n = bytes ? BytesBeforeZero(bytes, source.GetBytes()) : 0;
      break;
    case kTypeText:
    case kTypeBLOB: {
      // Only what fits is read (an empty value gives data length 0).
      auto* field = dynamic_cast<BF_BLOB*>(&source);
      auto* text = field ? nullptr : dynamic_cast<BF_TextValue*>(&source);
      n = std::min<u32>(field ? field->GetDataSize() : text ? text->GetDataSize() : 0, mMaxLength);
      if (n) {
        blob.reset(new char[n]);
        if (field)
          field->ReadBLOBData(blob.get(), n, 0);
        else
          text->ReadBLOBData(blob.get(), n, 0);
        bytes = blob.get();
      }
      break;
    }
    case kTypeFixedBinary:
    case kTypeVarBinary:
      bytes = static_cast<const char*>(source.GetValue());
      n = bytes ? BF_BinarySourceLength(source) : 0;
      break;
    default:
      // The value buffer's bytes as they are (a number in native order).
      bytes = static_cast<const char*>(source.GetValue());
      n = bytes ? source.GetBytes() : 0;
  }
  SetData(bytes, n);
}

void BF_FixedBinary::DoMethod(u32 recID, void* buffer) {
  OBL_Item* method = GetMethod();
  if (!method || !mBuffer) {
    FBL_BaseField::DoMethod(recID, buffer);
    mDataLength = 0;
    return;
  }
  mRecID = recID;
  // The expression may write GetBytes() bytes, one more than M and its zero: it
  // writes into the slot buffer, and at most M of them become the value.
  char* start = mSlot.data();
  const char* end = method->str_val(recID, start, GetBytes());
  mIsNull = method->mIsNull != 0;
  u32 n = 0;
  if (!mIsNull && end >= start && end <= start + GetBytes()) n = static_cast<u32>(end - start);
  n = std::min<u32>(n, mMaxLength);
  char* into = buffer ? static_cast<char*>(buffer) : mBuffer.get();
  std::memcpy(into, start, n);
  std::memset(into + n, 0, mMaxLength - n);
  mDataLength = static_cast<u16>(n);
}

// ---- text -------------------------------------------------------------------------

FBL_String* BF_FixedBinary::GetString(u32 max) {
  Settle();
  if (IsMethod()) DoMethod(mRecID, mValue);
  if (IsNull() || !mBuffer) return new FBL_String;
  const u32 n = std::min<u32>(mDataLength, max);
  return FBL_DataToHexString(reinterpret_cast<const unsigned char*>(mBuffer.get()), n, false, 0);
}

FBL_String* BF_FixedBinary::GetXMLString(u32 indent) {
  Settle();
  if (IsMethod()) DoMethod(mRecID, mValue);
  if (IsNull() || !mBuffer || mDataLength == 0) return new FBL_String;
  std::unique_ptr<FBL_String> hex(
      FBL_DataToHexString(reinterpret_cast<const unsigned char*>(mBuffer.get()), mDataLength, false, indent));
  auto* text = new FBL_String("\n");
  *text += *hex;
  *text += "\n";
  for (u32 i = 0; i < indent; ++i) *text += "\t";
  return text;
}

char* BF_FixedBinary::GetString(char* buffer, u16 size) {
  if (!buffer || size == 0) return buffer;
  Settle();
  if (IsMethod()) DoMethod(mRecID, mValue);
  if (IsNull() || !mBuffer) {
    buffer[0] = '\0';
    return buffer;
  }
  const u32 n = std::min<u32>(mDataLength, size);
  std::memcpy(buffer, mBuffer.get(), n);
  return buffer + n;
}

void BF_FixedBinary::SetFlags(u16 flags, bool store) {
  FBL_BaseField::SetFlags(static_cast<u16>(flags & ~kNotIndexedAlone), store);
}

// ---- records ----------------------------------------------------------------------

u32 BF_FixedBinary::ReadRecord(u32 recID, char* buffer) {
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to read");
  mRecID = recID;
  mDataLength = 0;
  char* into = buffer;
  if (!buffer) {
    mPending = 0;
    mChanged = 0;
    if (!mBuffer) return 0;
    into = mBuffer.get();
    std::memset(into, 0, GetBytes());
    mIsNull = GetNullFile() ? GetNullFile()->Get(recID) : 0;
    if (mIsNull) return 0;
  }
  FBL_EmbededFile* f = GetValueFile();
  if (!f) return 0;
  // A slot past the file's end (or the part of it that is not there) reads as zeros.
  const u32 width = GetBytes();
  const u64 at = static_cast<u64>(recID - 1) * width;
  const u64 length = f->GetLength();
  const u32 n = at >= length ? 0 : static_cast<u32>(std::min<u64>(width, length - at));
  if (n) {
    f->SetPosition(at);
    f->Read(mSlot.data(), n);
  }
  std::memset(mSlot.data() + n, 0, width - n);
  // A count above M (damage) gives the M bytes the slot has.
  const u16 count = std::min<u16>(FBL_LoadU16(mSlot.data(), IsSwapped()), mMaxLength);
  std::memcpy(into, mSlot.data() + 2, count);
  mDataLength = count;
  return count;
}

void BF_FixedBinary::WriteRecord(u32 recID) {
  recID = StartWrite(recID);
  if (!mBuffer) throw xFBL_Exception(ERR_ASSERTION_NULL, "a binary field without its value buffer");
  PutSlot(mSlot.data());
  if (IsSwapped()) ConvertFromNative(mSlot.data(), GetBytes());
  WriteSlot(recID, mSlot.data(), GetBytes());
}

void BF_FixedBinary::PutSlot(char* slot) {
  Settle();
  FBL_StoreU16(slot, mBuffer ? mDataLength : 0, false);
  if (mBuffer)
    std::memcpy(slot + 2, mBuffer.get(), mMaxLength);
  else
    std::memset(slot + 2, 0, mMaxLength);
}

void BF_FixedBinary::TakeSlot(const char* slot) {
  const u32 isChanged = mChanged;
  SetData(slot + 2, FBL_LoadU16(slot, false));
  mChanged = isChanged;
}

void BF_FixedBinary::ConvertToNative(void* value, u32 length) {
  if (length < 2) return;
  u8* b = static_cast<u8*>(value);
  std::swap(b[0], b[1]);
}

void BF_FixedBinary::ConvertFromNative(void* value, u32 length) { ConvertToNative(value, length); }

// ---- old value --------------------------------------------------------------------

u16 BF_FixedBinary::OldLength() const {
  return mOldValue ? std::min<u16>(FBL_LoadU16(mOldValue, false), mMaxLength) : 0;
}

void BF_FixedBinary::CopyValueToOld() {
  if (IsMethod() || !mOldValue) return;
  Settle();
  mOldIsNull = mIsNull;
  if (mIsNull || !mBuffer) return;
  FBL_StoreU16(mOldValue, mDataLength, false);
  std::memcpy(mOldValue + 2, mBuffer.get(), mMaxLength);
}

bool BF_FixedBinary::NewValueDiffer() {
  Settle();
  if (IsNull() != (mOldIsNull != 0)) return true;
  if (IsNull()) return false;
  if (!mOldValue || !mBuffer) return true;
  return OldLength() != mDataLength || std::memcmp(mOldValue + 2, mBuffer.get(), mDataLength) != 0;
}

void BF_FixedBinary::SwapToOldValue() {
  Settle();
  if (!mChanged) return;
  mSavedIsNull = mIsNull;
  mIsNull = mOldIsNull;
  if (!mOldValue || !mBuffer) return;
  mSavedDataLength = mDataLength;
  const u16 old = OldLength();
  std::swap_ranges(mBuffer.get(), mBuffer.get() + mMaxLength, mOldValue + 2);
  FBL_StoreU16(mOldValue, mSavedDataLength, false);
  mDataLength = old;
}

void BF_FixedBinary::SwapFromOldValue() {
  Settle();
  if (!mChanged) return;
  mIsNull = mSavedIsNull;
  if (!mOldValue || !mBuffer) return;
  const u16 old = mDataLength;
  std::swap_ranges(mBuffer.get(), mBuffer.get() + mMaxLength, mOldValue + 2);
  FBL_StoreU16(mOldValue, old, false);
  mDataLength = mSavedDataLength;
}

// BF_TEXT. Invariants kept:
// - mOwnValue is the value buffer that holds the reference; mValue names it except while
//   an index operation points it at a key. The BLOB operations read the reference from
//   the buffer itself, never through mValue, so a key pointed at does not disturb them.
// - mKey is a length-prefixed key (a length byte, at most 255 bytes): zeroed at
//   construction, replaced whole by SetValue.
// - Stored text is in the data file's character set: every byte that passes the BLOB
//   field's write or read passes TranslateFromNative or TranslateToNative exactly once
//   in a file of the other byte order (GetString reads through ReadBLOBData).
// - A record's keys are made from the text as the record holds it: NULL (no reference,
//   or a calculated NULL) has no key, any other text the keys BF_StringKeys gives it.
// - In an Indexed field the chain a record's slot names is never changed in place: a
//   write in part or a new length makes a new chain, so that until the record's write
//   the stored chain holds the text of the stored keys and the reference differs.
#include "kernel/bf_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_number_text.h"
#include "kernel/bf_string.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "platform/result_codes.h"
#include "storage/fbl_blob_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_file_stream.h"

BF_TEXT::BF_TEXT() : mOwnValue(mValue), mKeys(*this, 255) {}

BF_TEXT::BF_TEXT(const char* name, u16 flags)
    : BF_BLOB(name, kTypeText, static_cast<u16>(flags & ~kFBL_Unique)), mOwnValue(mValue), mKeys(*this, 255) {
  // The BLOB field drops Indexed; a text field keeps it (with ByWords, a word index).
  if (mTag && (flags & kFBL_Indexed)) mTag->mFlags = static_cast<u16>(mTag->mFlags | kFBL_Indexed);
}

BF_TEXT::~BF_TEXT() = default;

// ---- language -------------------------------------------------------------------

void BF_TEXT::SetLanguage(const char* name, bool store) {
  SetLanguage(FBL_LanguageManager::GetLanguage(name), store);
}

void BF_TEXT::SetLanguage(FBL_Language* language, bool store) {
  mKeys.SetLanguage(language, store ? StoringItems() : nullptr, mTag ? mTag->mSysRecID : 0);
}

void BF_TEXT::SetCompareFunction(FBL_CompareFunction compare) { mKeys.SetCompareFunction(compare); }

void BF_TEXT::CopyParameters(FBL_BaseField* source) {
  BF_BLOB::CopyParameters(source);
  auto* other = dynamic_cast<BF_TEXT*>(source);
  if (other && other != this) mKeys.Adopt(other->GetLanguage(), other->GetCompareFunction());
}


// ---- the value --------------------------------------------------------------------

bool BF_TEXT::HoldsStoredKeyedText() const {
  const u32 reference = GetReference();
  return (GetFlags() & kFBL_Indexed) && !GetMethod() && reference && mRecID &&
         reference == StoredReference(mRecID);
}

void BF_TEXT::WriteBLOBData(const char* data, u32 length, u32 offset) {
  if (data && offset && HoldsStoredKeyedText()) {
    // The whole text with the part in it, as a new chain.
    const u32 size = LoadDataSize();
    if (offset > size) throw xFBL_Exception(kFBL_EndOfFile);
    const u64 end = u64(offset) + length;
    if (end > 0xFFFFFFFFu) throw xFBL_Exception(ERR_FIELD, "a BLOB value cannot pass 4 GB");
    std::vector<char> whole(std::max<u64>(size, end));
    if (size) LoadBLOBData(whole.data(), size, 0);
    if (length) std::memcpy(whole.data() + offset, data, length);
    WriteBLOBData(whole.data(), static_cast<u32>(whole.size()), 0);
    return;
  }
  if (!data || !IsSwapped()) {
    BF_BLOB::WriteBLOBData(data, length, offset);
    return;
  }
  // A translated copy; an empty text stays an empty text (a chain of 0 bytes).
  std::vector<char> stored(data, data + length);
  BF_STRING::TranslateFromNative(stored.data(), stored.data(), length);
  BF_BLOB::WriteBLOBData(length ? stored.data() : data, length, offset);
}

void BF_TEXT::SetBLOBLength(u32 length) {
  if (!HoldsStoredKeyedText()) {
    BF_BLOB::SetBLOBLength(length);
    return;
  }
  // Failures are tolerated, as the BLOB field's.
  try {
    const u32 size = LoadDataSize();
    if (size == length) return;
    std::vector<char> whole(length, '\0');
    if (length && size) LoadBLOBData(whole.data(), std::min(size, length), 0);
    WriteBLOBData(length ? whole.data() : "", length, 0);
  } catch (...) {
  }
}

u32 BF_TEXT::ReadBLOBData(char* buffer, u32 length, u32 offset) const {
  if (OBL_Item* method = GetMethod()) {
    const u64 end = u64(offset) + length;
    std::unique_ptr<FBL_String> text(method->str_val(mRecID, end > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(end)));
    const u32 size = text && !method->mIsNull ? text->GetLength() : 0;
    if (!buffer || offset > size) return 0;
    const u32 n = std::min(length, size - offset);
    if (n) std::memcpy(buffer, text->c_str() + offset, n);
    return n;
  }
  // The BLOB field's read goes through LoadBLOBData, which translates.
  return BF_BLOB::ReadBLOBData(buffer, length, offset);
}

void BF_TEXT::LoadBLOBData(char* buffer, u32 length, u32 offset) const {
  if (GetMethod()) {
    if (ReadBLOBData(buffer, length, offset) != length) throw xFBL_Exception(kFBL_EndOfFile);
    return;
  }
  BF_BLOB::LoadBLOBData(buffer, length, offset);
  if (length && buffer && IsSwapped()) BF_STRING::TranslateToNative(buffer, buffer, length);
}

FBL_String* BF_TEXT::GetString(u32 max) {
  if (OBL_Item* method = GetMethod()) {
    std::unique_ptr<FBL_String> text(method->str_val(mRecID, max));
    // The reference follows the method, so that IsNull does.
    const bool isNull = method->mIsNull != 0;
    FollowMethodNull(isNull);
    return isNull ? nullptr : text.release();
  }
  if (IsNull()) return nullptr;
  const u32 n = std::min(GetDataSize(), max);
  auto text = std::make_unique<FBL_String>(n, '\0');
  if (n) ReadBLOBData(text->GetBuffer(), n, 0);
  return text.release();
}

char* BF_TEXT::GetString(char* buffer, u16 size) {
  if (!buffer || size == 0) return buffer;
  std::unique_ptr<FBL_String> text(GetString(static_cast<u32>(size - 1)));
  const u32 n = text ? std::min<u32>(text->GetLength(), size - 1u) : 0;
  if (n) std::memcpy(buffer, text->c_str(), n);
  buffer[n] = '\0';
  return buffer + n;
}

void BF_TEXT::SetString(const char* text) {
  if (!text) text = "";
  WriteBLOBData(text, static_cast<u32>(std::strlen(text)), 0);
}

void BF_TEXT::DoMethod(u32 recID, void* buffer) {
  (void)buffer;
  OBL_Item* method = GetMethod();
  if (!method) return;
  // The text itself is computed when it is read; the NULL flag now, so that a caller's
  // IsNull after DoMethod follows the method.
  mRecID = recID;
  char none;
  method->str_val(recID, &none, 1);
  FollowMethodNull(method->mIsNull != 0);
}

void BF_TEXT::FollowMethodNull(bool isNull) {
  // The reference of a calculated field only says whether there is a text.
  const u32 reference = isNull ? 0 : 1;
  std::memcpy(mOwnValue, &reference, 4);
  mIsNull = isNull ? 1 : 0;
}

FBL_BitSet* BF_TEXT::FindNulls() {
  if (!GetMethod()) return BF_BLOB::FindNulls();
  // A calculated field has no column: the records without a key.
  std::unique_ptr<FBL_BitSet> found(mTable ? mTable->SelectAllRecords() : new FBL_BitSet(0));
  std::unique_ptr<FBL_BitSet> keyed(mKeys.Find(static_cast<const char*>(nullptr), false, nullptr, false));
  if (keyed) found->Difference(*keyed);
  return found.release();
}

// ---- keys -----------------------------------------------------------------------------

const char* BF_TEXT::CurrentKey() const {
  return mValue == mOwnValue ? mKey : static_cast<const char*>(mValue);
}

void BF_TEXT::SetValue(const void* key) {
  if (key) {
    const unsigned char* k = static_cast<const unsigned char*>(key);
    std::memcpy(mKey, k, k[0] + 1u);
  }
  // The value (the reference) is not touched: its NULL flag stays the reference's.
  mChanged = 0;
}

u32 BF_TEXT::PutValueToIndex(void* place) { return BF_StringKeys::PutKey(CurrentKey(), place); }

u32 BF_TEXT::GetValueBytes(char* key) const { return BF_StringKeys::KeyBytes(key ? key : CurrentKey()); }

const FBL_HashDS* BF_TEXT::GetHashDS() const { return BF_StringKeys::HashDS(); }

int BF_TEXT::Compare(const void* a, const void* b) { return mKeys.Compare(a, b); }

int BF_TEXT::CompareValueWith(const void* key) { return mKeys.Compare(CurrentKey(), key); }

void* BF_TEXT::ExchangeValuePointer(void* value) {
  void* old = mValue;
  // Null gives the field its own buffer back.
  mValue = value ? value : mOwnValue;
  return old;
}

void BF_TEXT::IndexRecords(FBL_IndexFile& index) {
  const bool was = mBuilding;
  mBuilding = true;
  try {
    BF_BLOB::IndexRecords(index);
  } catch (...) {
    mBuilding = was;
    throw;
  }
  mBuilding = was;
}

u32 BF_TEXT::ReadRecord(u32 recID, char* buffer) {
  if (!mBuilding || buffer) return BF_BLOB::ReadRecord(recID, buffer);
  // The reference alone: the chain the field made, or is to release, stays its own.
  const u32 n = BF_ULONG::ReadRecord(recID, nullptr);
  mIsNull = GetReference() == 0;
  return n;
}

void BF_TEXT::LoadKeyText(u32 recID, KeyText& text) {
  const bool byWords = (GetFlags() & kFBL_ByWords) != 0;
  const u32 limit = byWords ? 0xFFFFFFFFu : sizeof text.small;
  if (OBL_Item* method = GetMethod()) {
    std::unique_ptr<FBL_String> value(method->str_val(recID, limit));
    text.isNull = method->mIsNull != 0;
    if (text.isNull) return;
    text.n = value ? std::min(value->GetLength(), limit) : 0;
    const char* bytes = value ? value->c_str() : "";
    if (text.n > sizeof text.small)
      text.large.assign(bytes, bytes + text.n);
    else if (text.n)
      std::memcpy(text.small, bytes, text.n);
    return;
  }
  text.isNull = IsNull();
  if (text.isNull) return;
  // Reads that report: a text that could not be read must fail the index step (the
  // table then throws the index out), not give the keys of an empty text.
  text.n = std::min(SizeOf(GetReference(), GetCompressor()), limit);
  if (text.n > sizeof text.small) text.large.resize(text.n);
  if (text.n) LoadBLOBData(const_cast<char*>(text.Data()), text.n, 0);
}

void BF_TEXT::AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) {
  if (!GetIndex()) return;
  if (recID) mRecID = recID;
  recID = mRecID;
  if (value) {
    // The record's reference as the column holds it.
    FBL_BaseField::SetValue(value);
    mIsNull = GetReference() == 0;
  }
  KeyText text;
  LoadKeyText(recID, text);
  mKeys.AddToIndex(recID, sorter, text.isNull, text.Data(), text.n, updateSortMap);
}

void BF_TEXT::DeleteFromIndex(bool updateSortMap, u32 recID) {
  if (!GetIndex()) return;
  if (!recID) recID = mRecID;
  KeyText text;
  LoadKeyText(recID, text);
  mKeys.DeleteFromIndex(recID, text.isNull, text.Data(), text.n, updateSortMap);
}

FBL_SecondaryIndex* BF_TEXT::NewSXObject(bool unique) {
  // A text index is never unique.
  (void)unique;
  return NewStringIndex(false);
}

FBL_FieldSorter* BF_TEXT::GetFieldSorter(u32 count, FBL_Task* task) { return mKeys.NewSorter(count, task); }

FBL_SM* BF_TEXT::GetSM(bool build) { return mKeys.GetSM(build); }

// ---- flags --------------------------------------------------------------------------

void BF_TEXT::SetFlags(u16 flags, bool store) {
  flags = static_cast<u16>(mKeys.BeforeSetFlags(flags) & ~kFBL_Unique);
  // ByWords and Compressed first, through the BLOB field (which drops Indexed), so that
  // an index made by Indexed below is made with its keys' kind.
  if (flags & ~kFBL_Indexed) BF_BLOB::SetFlags(flags, store);
  if (flags & kFBL_Indexed) FBL_BaseField::SetFlags(kFBL_Indexed, store);
}

void BF_TEXT::ClearFlags(u16 flags, bool store) {
  mKeys.BeforeClearFlags(flags);
  BF_BLOB::ClearFlags(flags, store);
}

// ---- searches -----------------------------------------------------------------------

bool BF_TEXT::FindValue(u32* count) {
  if (count) *count = 0;
  KeyText text;
  LoadKeyText(mRecID, text);
  if (text.isNull) return false;
  return mKeys.FindValue(text.Data(), text.n, count);
}

namespace {

// The text of a key, zero-terminated.
std::string TextOfKey(const char* key) { return std::string(key + 1, static_cast<unsigned char>(key[0])); }

}  // namespace

FBL_BitSet* BF_TEXT::Find(const void* text) {
  const std::string own = text ? std::string() : TextOfKey(mKey);
  const char* t = text ? static_cast<const char*>(text) : own.c_str();
  return Find(t, true, t, true);
}

FBL_ArraySet* BF_TEXT::FindAsArraySet(const void* text) {
  const std::string own = text ? std::string() : TextOfKey(mKey);
  const char* t = text ? static_cast<const char*>(text) : own.c_str();
  return FindAsArraySet(t, true, t, true);
}

FBL_BitSet* BF_TEXT::Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) {
  const char* l = static_cast<const char*>(left);
  const char* r = static_cast<const char*>(right);
  if (l && r && !*l && !*r) {
    // The records without text: NULL, or the empty text.
    std::unique_ptr<FBL_BitSet> found(FindNulls());
    std::unique_ptr<FBL_BitSet> empty(mKeys.Find(l, true, l, true));
    if (empty) found->Union(*empty);
    return found.release();
  }
  return mKeys.Find(l, leftIncluded, r, rightIncluded);
}

FBL_ArraySet* BF_TEXT::FindAsArraySet(const void* left, bool leftIncluded, const void* right, bool rightIncluded) {
  const char* l = static_cast<const char*>(left);
  const char* r = static_cast<const char*>(right);
  if (l && r && !*l && !*r) {
    std::unique_ptr<FBL_BitSet> found(Find(left, leftIncluded, right, rightIncluded));
    return new FBL_ArraySet(*found);
  }
  return mKeys.FindAsArraySet(l, leftIncluded, r, rightIncluded);
}

FBL_BitSet* BF_TEXT::Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) {
  return mKeys.Find(left, leftIncluded, right, rightIncluded);
}

FBL_BitSet* BF_TEXT::SearchLike(const char* pattern, bool caseSensitive) {
  return mKeys.SearchRegEx(pattern, caseSensitive);
}

FBL_BitSet* BF_TEXT::SearchRegEx(const char* pattern, bool caseSensitive) {
  return mKeys.SearchRegEx(pattern, caseSensitive);
}

FBL_String* BF_TEXT::GetTokenValue(char*& text) {
  char* end = text;
  while (*end && *end != '\'' && *end != '"') ++end;
  auto* token = new FBL_String(text, static_cast<u32>(end - text));
  text = end;
  return token;
}

// ---- schema ---------------------------------------------------------------------------

void BF_TEXT::ReadSysItem(FBL_SysItemServices* items) {
  BF_BLOB::ReadSysItem(items);
  if (!items || !mTag) return;
  // The BLOB field drops Indexed; a text field keeps the stored one.
  std::unique_ptr<FBL_String> indexed(items->GetPropertyValue(mTag->mSysRecID, kOBL_PropIndexed));
  if (indexed && (FBL_ParseLong(indexed->c_str()) & 0xFF))
    mTag->mFlags = static_cast<u16>(mTag->mFlags | kFBL_Indexed);
  mKeys.ReadLanguageItem(items, mTag->mSysRecID);
}

u32 BF_TEXT::WriteSysItem() {
  const u32 rec = BF_BLOB::WriteSysItem();
  mKeys.WriteLanguageItem(GetSysItem(), rec);
  return rec;
}

void BF_TEXT::PutTo(FBL_FileStream& stream) {
  BF_BLOB::PutTo(stream);
  u8 word[2];
  FBL_StoreU16(word, mKeys.GetLanguageID(), stream.GetDataFile() && stream.GetDataFile()->IsSwapped());
  stream.Write(reinterpret_cast<const char*>(word), 2);
}

void BF_TEXT::GetFrom(FBL_FileStream& stream) {
  // The field's part opens with its flag word; the BLOB field drops Indexed from it.
  const bool swapped = stream.GetDataFile() && stream.GetDataFile()->IsSwapped();
  const u64 at = stream.GetPosition();
  u8 word[2];
  stream.Read(reinterpret_cast<char*>(word), 2);
  const u16 flags = FBL_LoadU16(word, swapped);
  stream.SetPosition(at);
  BF_BLOB::GetFrom(stream);
  if (mTag) mTag->mFlags = static_cast<u16>(mTag->mFlags | (flags & kFBL_Indexed));
  stream.Read(reinterpret_cast<char*>(word), 2);
  mKeys.SetLanguageID(FBL_LoadU16(word, swapped));
}

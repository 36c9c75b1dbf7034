// BF_STRING. Invariants kept:
// - mBuffer holds mMaxLength + 1 bytes (none while the length is 0 and no buffer was
//   made); byte mMaxLength is always 0 and every byte after the text's zero is 0, but
//   for raw data (written, or read with a length) whose bytes may follow a zero.
// - mValue names mBuffer except while an index operation points it at a key; reads of
//   records and the text forms work on mBuffer, the index's callbacks on mValue.
#include "kernel/bf_string.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_number_text.h"
#include "kernel/bf_text_value.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "platform/charset_tables.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_file_stream.h"

namespace {

// The length of text up to its zero, or max when the first max bytes hold none, so slots and
// foreign buffers without a zero can be measured. "abc" with max 2 gives 2.
u32 TextLength(const char* text, u32 max) {
  const void* end = std::memchr(text, 0, max);
  return end ? static_cast<u32>(static_cast<const char*>(end) - text) : max;
}

}  // namespace

BF_STRING::BF_STRING() : mKeys(*this, 0) { mFixedSlots = true; }

// The sum maxLength + 1u is unsigned int, so the largest length, 65535, makes 65536 bytes and does
// not wrap. The empty parentheses zero them, which gives the invariant its start.
BF_STRING::BF_STRING(const char* name, u16 maxLength, u16 flags)
    : FBL_BaseField(name, kTypeString, flags | kFBL_Stored),
      mMaxLength(maxLength),
      mBuffer(new char[maxLength + 1u]()),
      mKeys(*this, maxLength) {
  mValue = mBuffer.get();
  mFixedSlots = true;
}

BF_STRING::~BF_STRING() = default;

// Cuts to the maximum length and clears all the rest, the final byte included: with mMaxLength 5,
// "abcdefg" keeps "abcde" and one zero, "ab" gets four zeros. It leaves mPending, mIsNull and
// mChanged alone, so each caller sets those it needs.
void BF_STRING::Take(const char* text, u32 length) {
  if (!mBuffer) return;
  const u32 n = std::min<u32>(length, mMaxLength);
  // The source may overlap the buffer (a self-assignment).
  std::memmove(mBuffer.get(), text, n);
  std::memset(mBuffer.get() + n, 0, mMaxLength + 1u - n);
}

BF_STRING& BF_STRING::operator=(const char* text) {
  mPending = 0;
  if (!text) text = "";
  Take(text, static_cast<u32>(std::strlen(text)));
  mIsNull = 0;
  mChanged = 1;
  return *this;
}

void BF_STRING::SetString(const char* text) { *this = text; }

void BF_STRING::SetXMLString(FBL_String& text) { SetString(text.c_str()); }

void BF_STRING::SetValue(const void* key) {
  // A key's text, not its length byte, becomes the value.
  mPending = 0;
  // A null key leaves the text as it is, yet the value still becomes not NULL and changed. The
  // length is one byte, so a key brings in at most 255 bytes of text.
  if (key) {
    const unsigned char* k = static_cast<const unsigned char*>(key);
    Take(reinterpret_cast<const char*>(k + 1), k[0]);
  }
  mIsNull = 0;
  mChanged = 1;
}

void BF_STRING::SetBlank() {
  mPending = 0;
  // The bytes are cleared along with the flag, because WriteRecord writes the buffer for a NULL
  // whose slot is not in the file yet, or when there is no NULL bitmap.
  if (mBuffer) std::memset(mBuffer.get(), 0, GetBytes());
  mIsNull = 1;
  mChanged = 1;
}

// ---- language -------------------------------------------------------------------

void BF_STRING::SetLanguage(const char* name, bool store) {
  SetLanguage(FBL_LanguageManager::GetLanguage(name), store);
}

void BF_STRING::SetLanguage(FBL_Language* language, bool store) {
  mKeys.SetLanguage(language, store ? StoringItems() : nullptr, mTag ? mTag->mSysRecID : 0);
}

void BF_STRING::SetCompareFunction(FBL_CompareFunction compare) { mKeys.SetCompareFunction(compare); }

void BF_STRING::TranslateToNative(const char* src, char* dst, u32 n) { FBL_MacToWin(src, dst, n); }

void BF_STRING::TranslateFromNative(const char* src, char* dst, u32 n) { FBL_WinToMac(src, dst, n); }

void BF_STRING::ConvertToNative(void* value, u32 length) {
  TranslateToNative(static_cast<const char*>(value), static_cast<char*>(value), length);
}

void BF_STRING::ConvertFromNative(void* value, u32 length) {
  TranslateFromNative(static_cast<const char*>(value), static_cast<char*>(value), length);
}

BF_STRING* BF_STRING::NewOfLength(u16 n) const { return new BF_STRING(mName.c_str(), n, 0); }

void BF_STRING::SetMaxLength(u16 n, bool store) {
  // The same length is a no-op only if a buffer exists: a default-constructed field has length 0
  // and none, and must still go on to Resize.
  if (n == mMaxLength && mBuffer) return;
  Settle();
  // The conversion reads the column through this field's buffer: the value is kept in
  // a field of the current length and assigned back, cut to n, afterwards.
  std::unique_ptr<BF_STRING> kept;
  if (mBuffer && !IsMethod()) {
    kept.reset(NewOfLength(mMaxLength));
    kept->Assign(*this);
  }
  // Saved apart from the text, because Assign marks the field changed and sets its NULL flag
  // itself. Putting both back last makes a change of length invisible to whoever asks whether the
  // value was edited.
  const u32 isNull = mIsNull;
  const u32 changed = mChanged;
  auto restore = [&] {
    if (kept) Assign(*kept);
    mIsNull = isNull;
    mChanged = changed;
  };
  if (mTable && !IsMethod() && GetValueFile()) {
    // A temporary field of the new length writes the new column from this one's.
    std::unique_ptr<BF_STRING> temp(NewOfLength(n));
    temp->mKeys.Adopt(GetLanguage(), GetCompareFunction());
    try {
      // The flag is true only when the column shrinks, as from 20 to 10. This field still has its
      // old length, buffer and file here, so a throw needs only the value and its flags restored.
      temp->ConvertFile(this, n < mMaxLength);
    } catch (...) {
      restore();
      throw;
    }
    mTag->mValueFile = temp->mTag->mValueFile;
    // The new file now belongs to this field's tag. Clearing the temporary's pointer leaves one
    // holder before temp is destroyed on leaving the block.
    temp->mTag->mValueFile = nullptr;
  }
  Resize(n);
  restore();
  if (store) {
    if (FBL_SysItemServices* items = StoringItems()) {
      items->SetProperty(mTag->mSysRecID, kOBL_PropMaxLength, static_cast<i32>(n));
      items->Flush();
    }
  }
}

// ---- values -----------------------------------------------------------------------

void BF_STRING::CopyParameters(FBL_BaseField* source) {
  // A source that is not a string field, or is this field, changes nothing. Otherwise a different
  // length goes through Resize, which drops the current text, so parameters have to be copied
  // before the value.
  auto* other = dynamic_cast<BF_STRING*>(source);
  if (!other || other == this) return;
  mKeys.Adopt(other->GetLanguage(), other->GetCompareFunction());
  if (other->mMaxLength != mMaxLength || !mBuffer) Resize(other->mMaxLength);
}

void BF_STRING::Resize(u16 maxLength) {
  // The new buffer is made before the old one is released, so a failed allocation leaves length
  // and buffer as they were. After it the text is gone, and mValue, the key limit and any old
  // value must all follow the new size.
  mBuffer.reset(new char[maxLength + 1u]());
  mMaxLength = maxLength;
  mKeys.SetKeyLimit(maxLength);
  mValue = mBuffer.get();
  mPending = 0;
  // An old value is a copy of the buffer: it follows the new size.
  if (mOldValue) AllocateOldValue();
}

void BF_STRING::WriteRawData(const void* src, u16 n) {
  mPending = 0;
  if (!mBuffer) return;
  // Below 2 bytes there is no room for the count's bytes after it.
  const u16 room = mMaxLength >= 2 ? static_cast<u16>(mMaxLength - 2) : 0;
  // Raw data is a two-byte count in native order followed by the bytes, cut silently to fit. With
  // mMaxLength 10 and n 12, 8 bytes are kept at offsets 2 to 9, and byte 10 stays the closing
  // zero.
  const u16 kept = std::min(n, room);
  std::memset(mBuffer.get(), 0, GetBytes());
  if (mMaxLength >= 2) {
    std::memcpy(mBuffer.get(), &kept, 2);
    if (kept) std::memcpy(mBuffer.get() + 2, src, kept);
  }
  mIsNull = 0;
  mChanged = 1;
}

u16 BF_STRING::ReadRawData(void* dst, u16 n) const {
  Settle();
  if (!mBuffer || mMaxLength < 2) return 0;
  u16 count = 0;
  std::memcpy(&count, mBuffer.get(), 2);
  // A count past the buffer (a text, or damage) gives only what the buffer holds.
  const u16 room = static_cast<u16>(mMaxLength - 2);
  // The smallest of three limits wins. A buffer holding the text "AB" would read as count 16961 on
  // a little-endian machine, and room stops the copy at the buffer's end.
  const u16 n2 = std::min({n, count, room});
  if (n2) std::memcpy(dst, mBuffer.get() + 2, n2);
  return n2;
}

void BF_STRING::CopyValueToOld() {
  if (IsMethod() || !mOldValue) return;
  Settle();
  mOldIsNull = mIsNull;
  // For a NULL the old bytes stay stale. That does no harm, since NewValueDiffer compares the NULL
  // flags first and looks at bytes only when neither side is NULL.
  if (!mIsNull && mBuffer) std::memcpy(mOldValue, mBuffer.get(), GetBytes());
}

bool BF_STRING::NewValueDiffer() {
  Settle();
  // Both flags are reduced to 0 or 1 first, so two different nonzero values still count as the
  // same NULL state.
  if ((IsNull() ? 1u : 0u) != (mOldIsNull ? 1u : 0u)) return true;
  if (IsNull()) return false;
  if (!mOldValue || !mBuffer) return true;
  // The whole buffers: raw data may hold bytes after a zero (a count whose first byte is 0).
  return std::memcmp(mOldValue, mBuffer.get(), GetBytes()) != 0;
}

// ---- schema -----------------------------------------------------------------------

void BF_STRING::ReadSysItem(FBL_SysItemServices* items) {
  FBL_BaseField::ReadSysItem(items);
  if (!items || !mTag) return;
  const u32 rec = mTag->mSysRecID;
  std::unique_ptr<FBL_String> length(items->GetPropertyValue(rec, kOBL_PropMaxLength));
  if (length) {
    const i32 n = FBL_ParseLong(length->c_str());
    // Checked while still 32 bits wide: cast first, 65536 would become a length of 0. A property
    // that is absent keeps the current length.
    if (n < 0 || n > 0xFFFF) throw xFBL_Exception(ERR_CANT_READ_DOMAIN, "a string field's maximum length is out of range");
    if (static_cast<u16>(n) != mMaxLength || !mBuffer) Resize(static_cast<u16>(n));
  }
  mKeys.ReadLanguageItem(items, rec);
}

u32 BF_STRING::WriteSysItem() {
  const u32 rec = FBL_BaseField::WriteSysItem();
  FBL_SysItemServices* items = GetSysItem();
  items->SetProperty(rec, kOBL_PropMaxLength, static_cast<i32>(mMaxLength));
  mKeys.WriteLanguageItem(items, rec);
  return rec;
}

void BF_STRING::PutTo(FBL_FileStream& stream) {
  FBL_BaseField::PutTo(stream);
  const bool swapped = stream.GetDataFile() && stream.GetDataFile()->IsSwapped();
  u8 word[2];
  // The length goes first and the language id second, two bytes each, after the base class's part.
  // GetFrom reads them back in this order, so a change here needs the same change there.
  FBL_StoreU16(word, mMaxLength, swapped);
  stream.Write(reinterpret_cast<const char*>(word), 2);
  FBL_StoreU16(word, mKeys.GetLanguageID(), swapped);
  stream.Write(reinterpret_cast<const char*>(word), 2);
}

void BF_STRING::GetFrom(FBL_FileStream& stream) {
  FBL_BaseField::GetFrom(stream);
  const bool swapped = stream.GetDataFile() && stream.GetDataFile()->IsSwapped();
  u8 word[2] = {0, 0};
  u16 length = 0;
  // The width of the length depends on the format being read: at 0x123 it is one byte followed by
  // a two-byte id, at 0x124 both take two bytes. At 1 or below there is no id, and 0xFFFF stands
  // in. Reading a wrong width would shift everything after it in the stream.
  if (FBL_DataBase::sReadDomainAs < 0x124) {
    stream.Read(reinterpret_cast<char*>(word), 1);
    length = word[0];
  } else {
    stream.Read(reinterpret_cast<char*>(word), 2);
    length = FBL_LoadU16(word, swapped);
  }
  u16 id = 0xFFFF;
  if (FBL_DataBase::sReadDomainAs > 1) {
    stream.Read(reinterpret_cast<char*>(word), 2);
    id = FBL_LoadU16(word, swapped);
  }
  Resize(length);
  mKeys.SetLanguageID(id);
}

void BF_STRING::Assign(FBL_BaseField& source) {
  // A calculated source is evaluated first, because that is what brings its NULL flag and value up
  // to date for the tests below.
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  const bool isNull = source.IsNull();
  if (!mBuffer) return;
  if (isNull) {
    SetBlank();
    mIsNull = 1;
    return;
  }
  const u8 type = source.GetType();
  if (type == kTypeText) {
    auto* text = dynamic_cast<BF_TextValue*>(&source);
    const u32 size = text ? text->GetDataSize() : 0;
    // Only what fits is read.
    std::vector<char> data(std::min<u32>(size, mMaxLength) + 1u, '\0');
    if (text && size) text->ReadBLOBData(data.data(), static_cast<u32>(data.size() - 1), 0);
    *this = data.data();
  } else if (type == kTypeString || type == kTypeVarChar) {
    const char* text = static_cast<const char*>(source.GetValue());
    if (!text) text = "";
    Settle();
    mPending = 0;
    // The source's own size bounds the search for the zero, and Take then cuts to this field's
    // length, so a longer source string is shortened without an error.
    Take(text, TextLength(text, source.GetBytes()));
    mIsNull = 0;
    mChanged = 1;
  } else {
    // The source's own text form (a date field's in its database's format). A binary
    // source gives raw bytes without a zero: the last byte stays one.
    std::vector<char> text(mMaxLength + 2u, '\0');
    // The size parameter is a u16: for mMaxLength 65535 the sum is 65536, which would wrap to 0
    // without the cap.
    source.GetString(text.data(), static_cast<u16>(std::min<u32>(mMaxLength + 1u, 0xFFFF)));
    *this = text.data();
  }
}

void BF_STRING::DoMethod(u32 recID, void* buffer) {
  OBL_Item* method = GetMethod();
  if (!method || !mBuffer) {
    FBL_BaseField::DoMethod(recID, buffer);
    return;
  }
  mRecID = recID;
  std::vector<char> text(mMaxLength + 1u, '\0');
  // The text lands in a separate vector and reaches mBuffer only through Take, which clears the
  // bytes behind it. The NULL flag is read after the evaluation, since that sets it, and a NULL
  // result leaves an empty text.
  method->str_val(recID, text.data(), static_cast<u32>(text.size()));
  mIsNull = method->mIsNull != 0;
  Take(text.data(), mIsNull ? 0 : TextLength(text.data(), mMaxLength));
}

const FBL_HashDS* BF_STRING::GetHashDS() const { return BF_StringKeys::HashDS(); }

// Takes one token, quoted or not, and moves text past it: from 'abc',x the token is abc and text
// is left at the comma. Without a closing quote the token runs to the final zero and text stops on
// it. The token is made with new, so the caller owns it.
FBL_String* BF_STRING::GetTokenValue(char*& text) {
  const char* p = text;
  if (*p == '\'' || *p == '"') ++p;
  const char* end = p;
  while (*end && *end != '\'' && *end != '"') ++end;
  auto* token = new FBL_String(p, static_cast<u32>(end - p));
  text = const_cast<char*>(*end ? end + 1 : end);
  return token;
}

// ---- records ----------------------------------------------------------------------

char* BF_STRING::StartRead(u32 recID, char* buffer) {
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to read");
  mRecID = recID;
  if (buffer) return buffer;
  mPending = 0;
  mChanged = 0;
  if (!mBuffer) return nullptr;
  std::memset(mBuffer.get(), 0, GetBytes());
  mIsNull = GetNullFile() ? GetNullFile()->Get(recID) : 0;
  return mIsNull ? nullptr : mBuffer.get();
}

u32 BF_STRING::ReadSlotBytes(char* buffer, u32 n) {
  FBL_EmbededFile* f = GetValueFile();
  // A slot past the file's end (or the part of it that is not there) reads as zeros.
  const u64 at = static_cast<u64>(mRecID - 1) * GetBytes();
  const u64 length = f ? f->GetLength() : 0;
  const u32 there = at >= length ? 0 : static_cast<u32>(std::min<u64>(n, length - at));
  if (there) {
    f->SetPosition(at);
    f->Read(buffer, there);
  }
  std::memset(buffer + there, 0, n - there);
  return there;
}

u32 BF_STRING::ReadRecord(u32 recID, char* buffer) {
  buffer = StartRead(recID, buffer);
  if (!buffer || !GetValueFile()) return 0;
  const u32 width = GetBytes();
  const u32 n = ReadSlotBytes(buffer, width);
  // The text stops at its zero byte; the last byte of the slot is always one.
  buffer[width - 1] = '\0';
  const u32 text = TextLength(buffer, width);
  // Only the text is translated, and whatever followed its zero in the slot is then cleared.
  // NewValueDiffer compares whole buffers, so leftovers there would make equal texts look
  // different.
  if (IsSwapped()) TranslateToNative(buffer, buffer, text);
  std::memset(buffer + text, 0, width - text);
  // Counts the closing zero, but no more than the file really held: a slot wholly past the end
  // returns 0.
  return std::min(n, text + 1);
}

u32 BF_STRING::ReadRecord(u32 recID, char* buffer, u32 length) {
  const bool own = !buffer;
  buffer = StartRead(recID, buffer);
  if (!buffer || !GetValueFile()) return 0;
  const u32 width = GetBytes();
  // A length of 0, or one not below the width, means the whole slot. Unlike the text read, bytes
  // after a zero are kept, so raw data survives.
  const u32 n = ReadSlotBytes(buffer, length && length < width ? length : width);
  if (IsSwapped()) TranslateToNative(buffer, buffer, n);
  // Only the field's own buffer is known to have the full width; a caller's may be no longer than
  // the length asked for.
  if (own) buffer[width - 1] = '\0';
  return n;
}

void BF_STRING::WriteRecord(u32 recID) {
  Settle();
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to write");
  FBL_EmbededFile* f = GetValueFile();
  FBL_BitSetFile* nulls = GetNullFile();
  // Both files are checked before either is touched, so a closed one cannot leave a slot written
  // without its NULL mark, or the reverse.
  if (f && !f->IsOpen()) throw xFBL_Exception(ERR_FIELD, "the field's value file is not open");
  if (nulls && !nulls->IsOpen()) throw xFBL_Exception(ERR_FIELD, "the field's NULL bitmap is not open");
  if (!mBuffer) throw xFBL_Exception(ERR_ASSERTION_NULL, "a string field without its value buffer");
  mRecID = recID;
  const u32 width = GetBytes();
  // Evaluated before the mark is set, because the result decides mIsNull and with it which of the
  // two write orders is taken.
  if (nulls && GetMethod()) DoMethod(recID, mBuffer.get());
  // The write order of the fixed-size fields: a NULL gets its mark first and keeps its
  // slot (one past the file's end is written), a value is written before its mark is
  // cleared.
  if (nulls && mIsNull) nulls->Set(recID, true);
  const u64 at = static_cast<u64>(recID - 1) * width;
  // With a width of 11, a NULL in record 3 ends at 33: a file of 33 bytes or more keeps its slot,
  // a shorter one gets the buffer written so that the file covers the record.
  const bool keepSlot = nulls && mIsNull && f && at + width <= f->GetLength();
  if (f && !keepSlot) {
    f->SetPosition(at);
    if (IsSwapped()) {
      // Translated in a copy, so the field still holds native text after the write.
      std::vector<char> stored(mBuffer.get(), mBuffer.get() + width);
      TranslateFromNative(stored.data(), stored.data(), width);
      f->Write(stored.data(), width);
    } else {
      f->Write(mBuffer.get(), width);
    }
  }
  if (nulls && !mIsNull) nulls->Set(recID, false);
  mChanged = 0;
}

// ---- index --------------------------------------------------------------------------

u32 BF_STRING::TextBytes() const { return TextLength(GetText(), mMaxLength); }

void BF_STRING::MakeKey(const char* text, char* key) const {
  BF_StringKeys::MakeKey(text, text ? TextLength(text, mMaxLength) : 0, key);
}

void BF_STRING::LoadWords(FBL_FieldSorter* sorter, FBL_WordArray* words, u32 recID) {
  mKeys.LoadWords(sorter, words, recID, GetText(), TextBytes());
}

// The keys see the flags before the base class does, and what BeforeSetFlags returns is what gets
// set. ClearFlags keeps the same order but passes its flags on unchanged.
void BF_STRING::SetFlags(u16 flags, bool store) { FBL_BaseField::SetFlags(mKeys.BeforeSetFlags(flags), store); }

void BF_STRING::ClearFlags(u16 flags, bool store) {
  mKeys.BeforeClearFlags(flags);
  FBL_BaseField::ClearFlags(flags, store);
}

void* BF_STRING::ExchangeValuePointer(void* value) {
  // Settled before the switch, while mValue still names the field's own value. The caller has to
  // put the returned pointer back once its index operation is over.
  Settle();
  void* old = mValue;
  mValue = value;
  return old;
}

u32 BF_STRING::PutValueToIndex(void* place) { return BF_StringKeys::PutKey(mValue, place); }

u32 BF_STRING::GetValueBytes(char* key) const { return BF_StringKeys::KeyBytes(key ? key : mValue); }

int BF_STRING::Compare(const void* a, const void* b) { return mKeys.Compare(a, b); }

int BF_STRING::CompareValueWith(const void* key) { return mKeys.Compare(mValue, key); }

FBL_SecondaryIndex* BF_STRING::NewSXObject(bool unique) { return NewStringIndex(unique); }

FBL_FieldSorter* BF_STRING::GetFieldSorter(u32 count, FBL_Task* task) { return mKeys.NewSorter(count, task); }

FBL_SM* BF_STRING::GetSM(bool build) { return mKeys.GetSM(build); }

void BF_STRING::AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) {
  if (!GetIndex()) return;
  if (!recID) recID = mRecID;
  if (IsMethod()) DoMethod(recID, mBuffer.get());
  // Read after DoMethod, which sets the flag of a calculated field. Without a NULL bitmap the
  // entry is treated as a value, whatever the flag says.
  const bool isNull = GetNullFile() && GetNullFlag();
  // The text where the caller holds it (a slot in a cache block), or the field's.
  const char* text = value ? value : GetText();
  mKeys.AddToIndex(recID, sorter, isNull, text, TextLength(text, mMaxLength), updateSortMap);
}

void BF_STRING::DeleteFromIndex(bool updateSortMap, u32 recID) {
  if (!GetIndex()) return;
  if (!recID) recID = mRecID;
  if (IsMethod()) DoMethod(recID, mBuffer.get());
  const bool isNull = GetNullFile() && GetNullFlag();
  // The entry to remove is found from the field's present text and NULL flag, so both must still
  // be those that were indexed: delete the old entry before assigning a new value.
  mKeys.DeleteFromIndex(recID, isNull, GetText(), TextBytes(), updateSortMap);
}

bool BF_STRING::FindValue(u32* count) {
  if (count) *count = 0;
  // A NULL is never looked up, and count has already been set to 0 for this answer.
  if (GetNullFile() && GetNullFlag()) return false;
  return mKeys.FindValue(GetText(), TextBytes(), count);
}

FBL_BitSet* BF_STRING::Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) {
  return mKeys.Find(static_cast<const char*>(left), leftIncluded, static_cast<const char*>(right), rightIncluded);
}

FBL_ArraySet* BF_STRING::FindAsArraySet(const void* left, bool leftIncluded, const void* right,
                                        bool rightIncluded) {
  return mKeys.FindAsArraySet(static_cast<const char*>(left), leftIncluded, static_cast<const char*>(right),
                              rightIncluded);
}

FBL_BitSet* BF_STRING::Find(const void* value) {
  // An exact search: both ends the same text, included.
  const char* text = value ? static_cast<const char*>(value) : GetText();
  // A const char* converts to const void* but not to FBL_String*, so this calls the range form on
  // plain text. That form hands null ends on as they are; the field's own text replaces a null
  // only here and in FindAsArraySet.
  return Find(text, true, text, true);
}

FBL_ArraySet* BF_STRING::FindAsArraySet(const void* value) {
  const char* text = value ? static_cast<const char*>(value) : GetText();
  return FindAsArraySet(text, true, text, true);
}

FBL_BitSet* BF_STRING::Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) {
  return mKeys.Find(left, leftIncluded, right, rightIncluded);
}

// ---- pattern searches ---------------------------------------------------------------

FBL_BitSet* BF_STRING::SearchLike(const char* pattern, bool caseSensitive) {
  return mKeys.SearchRegEx(pattern, caseSensitive);
}

FBL_BitSet* BF_STRING::SearchRegEx(const char* pattern, bool caseSensitive) {
  return mKeys.SearchRegEx(pattern, caseSensitive);
}

// BF_STRING. Invariants kept:
// - mBuffer holds mMaxLength + 1 bytes (none while the length is 0 and no buffer was
//   made); byte mMaxLength is always 0 and every byte after the text's zero is 0.
// - mValue names mBuffer except while an index operation points it at a key; reads of
//   records and the text forms work on mBuffer, the index's callbacks on mValue.
// - The index is opened before the value pointer moves (a build it runs reads records
//   into the field) and closed after it is back.
#include "kernel/bf_string.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_number_text.h"
#include "kernel/bf_text_value.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_formula.h"
#include "kernel/fbl_formula_task.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "platform/charset_tables.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_field_sorter.h"
#include "storage/fbl_file_stream.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_string.h"

namespace {

constexpr FBL_HashDS kStringHashDS = {nullptr, 0};

u32 TextLength(const char* text, u32 max) {
  const void* end = std::memchr(text, 0, max);
  return end ? static_cast<u32>(static_cast<const char*>(end) - text) : max;
}

// Runs op on an opened index and closes it again on every exit (a failure of the
// close after a failure of op does not replace it).
template <class Op>
auto WithIndex(FBL_SecondaryIndex* index, Op op) {
  try {
    auto result = op();
    index->Close();
    return result;
  } catch (...) {
    try {
      index->Close();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

BF_STRING::BF_STRING() {
  mFixedSlots = true;
  mLanguage = FBL_LanguageManager::GetLanguage("ASCII");
  if (mLanguage) mCompare = mLanguage->GetCompareFunction();
}

BF_STRING::BF_STRING(const char* name, u16 maxLength, u16 flags)
    : FBL_BaseField(name, kTypeString, flags | kFBL_Stored), mMaxLength(maxLength), mBuffer(new char[maxLength + 1u]()) {
  mValue = mBuffer.get();
  mFixedSlots = true;
  mLanguage = FBL_LanguageManager::GetLanguage("ASCII");
  if (mLanguage) mCompare = mLanguage->GetCompareFunction();
}

BF_STRING::~BF_STRING() = default;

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
  if (key) {
    const unsigned char* k = static_cast<const unsigned char*>(key);
    Take(reinterpret_cast<const char*>(k + 1), k[0]);
  }
  mIsNull = 0;
  mChanged = 1;
}

void BF_STRING::SetBlank() {
  mPending = 0;
  if (mBuffer) std::memset(mBuffer.get(), 0, GetBytes());
  mIsNull = 1;
  mChanged = 1;
}

// ---- language -------------------------------------------------------------------

void BF_STRING::SetLanguage(const char* name, bool store) {
  SetLanguage(FBL_LanguageManager::GetLanguage(name), store);
}

void BF_STRING::SetLanguage(FBL_Language* language, bool store) {
  if (!language || language == mLanguage) return;
  mLanguage = language;
  if (store) {
    if (FBL_SysItemServices* items = StoringItems()) {
      items->SetProperty(mTag->mSysRecID, kOBL_PropLanguage, language->GetName().c_str());
      items->Flush();
    }
  }
  const FBL_CompareFunction compare = language->GetCompareFunction();
  if (compare == mCompare) {
    // Most languages share one function but not their order: the keys were sorted by
    // the old one.
    if (GetFlags() & kFBL_Indexed) ThrowOutIndex(true);
    return;
  }
  SetCompareFunction(compare);
}

void BF_STRING::SetCompareFunction(FBL_CompareFunction compare) {
  if (!compare || compare == mCompare) return;
  if (GetFlags() & kFBL_Indexed) ThrowOutIndex(true);
  mCompare = compare;
}

void BF_STRING::TranslateToNative(const char* src, char* dst, u32 n) { FBL_MacToWin(src, dst, n); }

void BF_STRING::TranslateFromNative(const char* src, char* dst, u32 n) { FBL_WinToMac(src, dst, n); }

void BF_STRING::ConvertToNative(void* value, u32 length) {
  TranslateToNative(static_cast<const char*>(value), static_cast<char*>(value), length);
}

void BF_STRING::ConvertFromNative(void* value, u32 length) {
  TranslateFromNative(static_cast<const char*>(value), static_cast<char*>(value), length);
}

void BF_STRING::SetMaxLength(u16 n, bool store) {
  if (n == mMaxLength && mBuffer) return;
  Settle();
  // The conversion reads the column through this field's buffer: the value is kept.
  const std::vector<char> text(GetText(), GetText() + TextLength(GetText(), mMaxLength));
  const u32 isNull = mIsNull;
  const u32 changed = mChanged;
  if (mTable && !IsMethod() && GetValueFile()) {
    // A temporary field of the new length writes the new column from this one's.
    BF_STRING temp(mName.c_str(), n, 0);
    temp.mLanguage = mLanguage;
    temp.mCompare = mCompare;
    try {
      temp.ConvertFile(this, n < mMaxLength);
    } catch (...) {
      Take(text.data(), static_cast<u32>(text.size()));
      mIsNull = isNull;
      mChanged = changed;
      throw;
    }
    mTag->mValueFile = temp.mTag->mValueFile;
    temp.mTag->mValueFile = nullptr;
  }
  Resize(n);
  Take(text.data(), static_cast<u32>(text.size()));
  mIsNull = isNull;
  mChanged = changed;
  if (store) {
    if (FBL_SysItemServices* items = StoringItems()) {
      items->SetProperty(mTag->mSysRecID, kOBL_PropMaxLength, static_cast<i32>(n));
      items->Flush();
    }
  }
}

// ---- values -----------------------------------------------------------------------

void BF_STRING::CopyParameters(FBL_BaseField* source) {
  auto* other = dynamic_cast<BF_STRING*>(source);
  if (!other || other == this) return;
  mLanguage = other->mLanguage;
  mCompare = other->mCompare;
  if (other->mMaxLength != mMaxLength || !mBuffer) Resize(other->mMaxLength);
}

void BF_STRING::Resize(u16 maxLength) {
  mBuffer.reset(new char[maxLength + 1u]());
  mMaxLength = maxLength;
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
  const u16 n2 = std::min({n, count, room});
  if (n2) std::memcpy(dst, mBuffer.get() + 2, n2);
  return n2;
}

void BF_STRING::CopyValueToOld() {
  if (IsMethod() || !mOldValue) return;
  Settle();
  mOldIsNull = mIsNull;
  if (!mIsNull && mBuffer) std::memcpy(mOldValue, mBuffer.get(), GetBytes());
}

bool BF_STRING::NewValueDiffer() {
  Settle();
  if ((IsNull() ? 1u : 0u) != (mOldIsNull ? 1u : 0u)) return true;
  if (IsNull()) return false;
  if (!mOldValue || !mBuffer) return true;
  return std::strcmp(mOldValue, mBuffer.get()) != 0;
}

// ---- schema -----------------------------------------------------------------------

void BF_STRING::ReadSysItem(FBL_SysItemServices* items) {
  FBL_BaseField::ReadSysItem(items);
  if (!items || !mTag) return;
  const u32 rec = mTag->mSysRecID;
  std::unique_ptr<FBL_String> length(items->GetPropertyValue(rec, kOBL_PropMaxLength));
  if (length) {
    const i32 n = FBL_ParseLong(length->c_str());
    if (n < 0 || n > 0xFFFF) throw xFBL_Exception(ERR_CANT_READ_DOMAIN, "a string field's maximum length is out of range");
    if (static_cast<u16>(n) != mMaxLength || !mBuffer) Resize(static_cast<u16>(n));
  }
  std::unique_ptr<FBL_String> language(items->GetPropertyValue(rec, kOBL_PropLanguage));
  if (language && language->c_str() && language->c_str()[0]) {
    const char* name = language->c_str();
    FBL_Language* lang = (name[0] >= '0' && name[0] <= '9')
                             ? FBL_LanguageManager::GetLanguage(static_cast<i16>(FBL_ParseLong(name)))
                             : FBL_LanguageManager::GetLanguage(name);
    if (lang) {
      mLanguage = lang;
      mCompare = lang->GetCompareFunction();
    }
  }
}

u32 BF_STRING::WriteSysItem() {
  const u32 rec = FBL_BaseField::WriteSysItem();
  FBL_SysItemServices* items = GetSysItem();
  items->SetProperty(rec, kOBL_PropMaxLength, static_cast<i32>(mMaxLength));
  items->SetProperty(rec, kOBL_PropLanguage, mLanguage ? mLanguage->GetName().c_str() : "ASCII");
  return rec;
}

void BF_STRING::PutTo(FBL_FileStream& stream) {
  FBL_BaseField::PutTo(stream);
  const bool swapped = stream.GetDataFile() && stream.GetDataFile()->IsSwapped();
  u8 word[2];
  FBL_StoreU16(word, mMaxLength, swapped);
  stream.Write(reinterpret_cast<const char*>(word), 2);
  const i32 id = mLanguage ? FBL_LanguageManager::DoGetLanguageID(mLanguage->GetName()) : -1;
  FBL_StoreU16(word, static_cast<u16>(id), swapped);
  stream.Write(reinterpret_cast<const char*>(word), 2);
}

void BF_STRING::GetFrom(FBL_FileStream& stream) {
  FBL_BaseField::GetFrom(stream);
  const bool swapped = stream.GetDataFile() && stream.GetDataFile()->IsSwapped();
  u8 word[2] = {0, 0};
  u16 length = 0;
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
  if (FBL_Language* lang = FBL_LanguageManager::GetLanguage(static_cast<i16>(id))) {
    mLanguage = lang;
    mCompare = lang->GetCompareFunction();
  }
}

void BF_STRING::Assign(FBL_BaseField& source) {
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
    Take(text, TextLength(text, source.GetBytes()));
    mIsNull = 0;
    mChanged = 1;
  } else {
    // The source's own text form (a date field's in its database's format).
    std::vector<char> text(mMaxLength + 1u, '\0');
    source.GetString(text.data(), static_cast<u16>(std::min<u32>(text.size(), 0xFFFF)));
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
  method->str_val(recID, text.data(), static_cast<u32>(text.size()));
  mIsNull = method->mIsNull != 0;
  Take(text.data(), mIsNull ? 0 : TextLength(text.data(), mMaxLength));
}

u32 BF_STRING::GetValueBytes(char* key) const {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key ? key : static_cast<char*>(mValue));
  return k ? k[0] + 1u : 1u;
}

const FBL_HashDS* BF_STRING::GetHashDS() const { return &kStringHashDS; }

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

u32 BF_STRING::ReadRecord(u32 recID, char* buffer) {
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to read");
  mRecID = recID;
  const u32 width = GetBytes();
  if (!buffer) {
    mPending = 0;
    mChanged = 0;
    buffer = mBuffer.get();
    if (!buffer) return 0;
    std::memset(buffer, 0, width);
    mIsNull = GetNullFile() ? GetNullFile()->Get(recID) : 0;
    if (mIsNull) return 0;
  }
  FBL_EmbededFile* f = GetValueFile();
  if (!f) return 0;
  // A slot past the file's end (or the part of it that is not there) reads as zeros.
  const u64 at = static_cast<u64>(recID - 1) * width;
  const u64 length = f->GetLength();
  const u32 n = at >= length ? 0 : static_cast<u32>(std::min<u64>(width, length - at));
  if (n) {
    f->SetPosition(at);
    f->Read(buffer, n);
  }
  std::memset(buffer + n, 0, width - n);
  // The text stops at its zero byte; the last byte of the slot is always one.
  buffer[width - 1] = '\0';
  const u32 text = TextLength(buffer, width);
  if (IsSwapped()) TranslateToNative(buffer, buffer, text);
  std::memset(buffer + text, 0, width - text);
  return std::min(n, text + 1);
}

void BF_STRING::WriteRecord(u32 recID) {
  Settle();
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to write");
  FBL_EmbededFile* f = GetValueFile();
  FBL_BitSetFile* nulls = GetNullFile();
  if (f && !f->IsOpen()) throw xFBL_Exception(ERR_FIELD, "the field's value file is not open");
  if (nulls && !nulls->IsOpen()) throw xFBL_Exception(ERR_FIELD, "the field's NULL bitmap is not open");
  if (!mBuffer) throw xFBL_Exception(ERR_ASSERTION_NULL, "a string field without its value buffer");
  mRecID = recID;
  const u32 width = GetBytes();
  if (nulls && GetMethod()) DoMethod(recID, mBuffer.get());
  // The write order of the fixed-size fields: a NULL gets its mark first and keeps its
  // slot (one past the file's end is written), a value is written before its mark is
  // cleared.
  if (nulls && mIsNull) nulls->Set(recID, true);
  const u64 at = static_cast<u64>(recID - 1) * width;
  const bool keepSlot = nulls && mIsNull && f && at + width <= f->GetLength();
  if (f && !keepSlot) {
    f->SetPosition(at);
    if (IsSwapped()) {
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

void BF_STRING::MakeKeyOf(const char* text, u32 n, char* key) {
  n = std::min<u32>(n, 255);
  key[0] = static_cast<char>(n);
  if (n) std::memcpy(key + 1, text, n);
}

void BF_STRING::MakeKey(const char* text, char* key) const {
  MakeKeyOf(text, text ? TextLength(text, mMaxLength) : 0, key);
}

namespace {

// A zero-terminated copy of n bytes of a text (a slot in a cache block may end without
// its zero when damaged), on the stack unless it is long; word entries point into it.
class TerminatedText {
 public:
  TerminatedText(const char* text, u32 n) {
    char* p = mSmall;
    if (n + 1 > sizeof mSmall) {
      mLarge.resize(n + 1);
      p = mLarge.data();
    }
    std::memcpy(p, text, n);
    p[n] = '\0';
    mText = p;
  }
  const char* Get() const { return mText; }

 private:
  char mSmall[512];
  std::vector<char> mLarge;
  const char* mText;
};

// The words of a text as the word index keeps them: sorted, each once.
struct KeptWords {
  KeptWords(const char* text, FBL_CompareFunction compare, FBL_Language* language) : words(text, 0) {
    words.SortWords(compare, language);
    words.RemoveRepeatitions(language);
  }
  u32 Kept() const {
    u32 n = 0;
    for (u32 i = 0; i < words.GetCount(); ++i) n += words.GetEntry(i).start ? 1 : 0;
    return n;
  }
  FBL_WordArray words;
};

}  // namespace

bool BF_STRING::WordPairs(FBL_SecondaryIndex* index, const char* text, u32 recID, bool add) {
  TerminatedText own(text, TextLength(text, mMaxLength));
  KeptWords kept(own.Get(), mCompare, mLanguage);
  if (kept.Kept() == 0) return false;
  auto* file = dynamic_cast<FBL_IndexFile*>(index);
  const u32 before = file ? file->GetPairCount() : 0;
  char key[256];
  for (u32 i = 0; i < kept.words.GetCount(); ++i) {
    const FBL_WordEntry& w = kept.words.GetEntry(i);
    if (!w.start) continue;
    MakeKeyOf(w.start, w.length, key);
    FBL_StPointedValue pointed(*this, key);
    if (add)
      index->AddPair(recID);
    else
      index->DeletePair(recID);
  }
  // The pair count counts records.
  if (file) file->SetPairCount(add ? before + 1 : (before ? before - 1 : 0));
  return true;
}

void BF_STRING::LoadWords(FBL_FieldSorter* sorter, FBL_WordArray* words, u32 recID) {
  u32 kept = 0;
  for (u32 i = 0; words && i < words->GetCount(); ++i) {
    const FBL_WordEntry& w = words->GetEntry(i);
    if (!w.start) continue;
    MakeKeyOf(w.start, w.length, sorter->GetWritePosition());
    sorter->Add(recID);
    ++kept;
  }
  if (kept) return;
  MakeKey(GetText(), sorter->GetWritePosition());
  sorter->Add(recID);
}

void BF_STRING::SetFlags(u16 flags, bool store) {
  if ((flags & kFBL_ByWords) && !(GetFlags() & kFBL_ByWords)) {
    ThrowOutIndex(true);
    flags = static_cast<u16>(flags & ~kFBL_Unique);
    if (GetFlags() & kFBL_Unique) FBL_BaseField::ClearFlags(kFBL_Unique, true);
  }
  FBL_BaseField::SetFlags(flags, store);
}

void BF_STRING::ClearFlags(u16 flags, bool store) {
  if ((flags & kFBL_ByWords) && (GetFlags() & kFBL_ByWords)) ThrowOutIndex(true);
  FBL_BaseField::ClearFlags(flags, store);
}

void* BF_STRING::ExchangeValuePointer(void* value) {
  Settle();
  void* old = mValue;
  mValue = value;
  return old;
}

u32 BF_STRING::PutValueToIndex(void* place) {
  const unsigned char* k = static_cast<const unsigned char*>(mValue);
  std::memcpy(place, k, k[0] + 1u);
  return k[0];
}

int BF_STRING::Compare(const void* a, const void* b) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  const int c = mCompare(x + 1, x[0], y + 1, y[0], mLanguage);
  return (c > 0) - (c < 0);
}

int BF_STRING::CompareValueWith(const void* key) { return Compare(mValue, key); }

FBL_SecondaryIndex* BF_STRING::NewSXObject(bool unique) {
  FBL_DataBase* db = GetDataBase();
  FBL_DataFile* file = db ? db->GetTemporaryDataFile(false) : nullptr;
  if (!file) return nullptr;
  std::unique_ptr<FBL_IndexFile> index(new FBL_SXString(file, FileNameCode(kFBL_KindIndex, GetHandle()), this, unique));
  TakeBaseObjectCiphers(*index);
  return index.release();
}

FBL_FieldSorter* BF_STRING::GetFieldSorter(u32 count, FBL_Task* task) {
  std::unique_ptr<FBL_FieldSorter> sorter(new FBL_FieldSorterStr(*this, count, task));
  sorter->InitBuffers();
  return sorter.release();
}

FBL_SM* BF_STRING::GetSM(bool build) {
  // Words have no rank order of records.
  if (GetFlags() & kFBL_ByWords) return nullptr;
  return FBL_BaseField::GetSM(build);
}

FBL_SecondaryIndex* BF_STRING::OpenIndex(bool search) {
  if (search && !(GetFlags() & kFBL_Indexed)) SetFlags(kFBL_Indexed, true);
  if (search) MakeIndexes();
  FBL_SecondaryIndex* index = GetIndex();
  if (!index) return nullptr;
  index->SetField(this);
  // A build the open runs reads records into the field: the value pointer is still
  // the field's own here.
  index->Open();
  return index;
}

void BF_STRING::AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) {
  if (!GetIndex()) return;
  if (!recID) recID = mRecID;
  // A new record has no rank in a loaded sort map: the map goes.
  if (updateSortMap && mTag->mSortMap) DropSortMap(true);
  if (IsMethod()) DoMethod(recID, mBuffer.get());
  const bool isNull = GetNullFile() && GetNullFlag();
  const char* text = value ? value : GetText();
  if (sorter) {
    // The bulk builder counts NULLs by the table's live count when it is done.
    if (isNull) return;
    if (GetFlags() & kFBL_ByWords) {
      TerminatedText own(text, TextLength(text, mMaxLength));
      KeptWords kept(own.Get(), mCompare, mLanguage);
      if (kept.Kept()) {
        LoadWords(sorter, &kept.words, recID);
        return;
      }
    }
    MakeKey(text, sorter->GetWritePosition());
    sorter->Add(recID);
    return;
  }
  FBL_SecondaryIndex* index = OpenIndex(false);
  WithIndex(index, [&] {
    if (isNull) {
      index->AddNull();
    } else if ((GetFlags() & kFBL_ByWords) && WordPairs(index, text, recID, true)) {
    } else {
      char key[256];
      MakeKey(text, key);
      FBL_StPointedValue pointed(*this, key);
      index->AddPair(recID);
    }
    return 0;
  });
}

void BF_STRING::DeleteFromIndex(bool updateSortMap, u32 recID) {
  if (!GetIndex()) return;
  if (!recID) recID = mRecID;
  // A deleted record has no rank: its entry in a loaded sort map becomes 0.
  if (updateSortMap && mTag->mSortMap) mTag->mSortMap->Set(recID, 0);
  if (IsMethod()) DoMethod(recID, mBuffer.get());
  const bool isNull = GetNullFile() && GetNullFlag();
  FBL_SecondaryIndex* index = OpenIndex(false);
  WithIndex(index, [&] {
    if (isNull) {
      index->DeleteNull();
    } else if ((GetFlags() & kFBL_ByWords) && WordPairs(index, GetText(), recID, false)) {
    } else {
      char key[256];
      MakeKey(GetText(), key);
      FBL_StPointedValue pointed(*this, key);
      index->DeletePair(recID);
    }
    return 0;
  });
}

bool BF_STRING::FindValue(u32* count) {
  if (count) *count = 0;
  if (GetNullFile() && GetNullFlag()) return false;
  if (!(GetFlags() & kFBL_Indexed)) SetFlags(kFBL_Indexed, true);
  if (GetFlags() & kFBL_ByWords) return false;
  FBL_SecondaryIndex* index = OpenIndex(true);
  if (!index) return false;
  return WithIndex(index, [&] {
    char key[256];
    MakeKey(GetText(), key);
    FBL_StPointedValue pointed(*this, key);
    return index->FindValue(count);
  });
}

template <class Set, class Run>
Set* BF_STRING::Range(const void* left, bool leftIncluded, const void* right, bool rightIncluded, Run run) {
  char leftKey[256];
  char rightKey[256];
  if (left) MakeKey(static_cast<const char*>(left), leftKey);
  if (right) MakeKey(static_cast<const char*>(right), rightKey);
  if (left && left == right) {
    if (leftIncluded && !rightIncluded) {
      // Every key that starts with the prefix sorts at or below the prefix followed by
      // the last-sorting byte up to the key's full width (once is not enough: the next
      // byte of a value may be that byte itself).
      const u8 last = mLanguage ? mLanguage->GetLastByte() : 0xFF;
      const u8 n = static_cast<u8>(rightKey[0]);
      std::memset(rightKey + 1 + n, static_cast<char>(last), 255u - n);
      rightKey[0] = static_cast<char>(255);
    }
    leftIncluded = rightIncluded = true;
  }
  FBL_SecondaryIndex* index = OpenIndex(true);
  if (!index) return run(left ? leftKey : nullptr, leftIncluded, right ? rightKey : nullptr, rightIncluded);
  return WithIndex(index, [&] {
    return run(left ? leftKey : nullptr, leftIncluded, right ? rightKey : nullptr, rightIncluded);
  });
}

FBL_BitSet* BF_STRING::Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) {
  return Range<FBL_BitSet>(left, leftIncluded, right, rightIncluded,
                           [this](const void* l, bool li, const void* r, bool ri) {
                             return FBL_BaseField::Find(l, li, r, ri);
                           });
}

FBL_ArraySet* BF_STRING::FindAsArraySet(const void* left, bool leftIncluded, const void* right,
                                        bool rightIncluded) {
  return Range<FBL_ArraySet>(left, leftIncluded, right, rightIncluded,
                             [this](const void* l, bool li, const void* r, bool ri) {
                               return FBL_BaseField::FindAsArraySet(l, li, r, ri);
                             });
}

FBL_BitSet* BF_STRING::Find(const void* value) {
  // An exact search: both ends the same text, included.
  const char* text = value ? static_cast<const char*>(value) : GetText();
  return Find(text, true, text, true);
}

FBL_ArraySet* BF_STRING::FindAsArraySet(const void* value) {
  const char* text = value ? static_cast<const char*>(value) : GetText();
  return FindAsArraySet(text, true, text, true);
}

FBL_BitSet* BF_STRING::Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) {
  auto textOf = [](FBL_String* s) -> const char* {
    if (!s) return nullptr;
    return s->c_str() ? s->c_str() : "";
  };
  const char* l = textOf(left);
  // The same string for both ends is the same text pointer.
  const char* r = right == left ? l : textOf(right);
  return Find(l, leftIncluded, r, rightIncluded);
}

// ---- pattern searches ---------------------------------------------------------------

FBL_BitSet* BF_STRING::SearchLike(const char* pattern, bool caseSensitive) {
  if (!mTable) return new FBL_BitSet(0);
  std::unique_ptr<FBL_BitSet> found(new FBL_BitSet(mTable->GetMaxRecID()));
  std::unique_ptr<FBL_RegExprFormula> formula(
      new FBL_RegExprFormula(found.get(), pattern, caseSensitive, mLanguage));
  // A pattern that does not compile would match nothing: an empty set would pass for
  // "no record matches".
  if (const char* error = formula->GetError()) {
    const char* name = mName.c_str();
    const std::string message = std::string(error) + " (pattern /" + (pattern ? pattern : "") + "/ of field " +
                                (name ? name : "") + ")";
    throw xFBL_ParserError(ERR_PARSER, message.c_str());
  }
  std::unique_ptr<FBL_BitSet> all(mTable->SelectAllRecords());
  FBL_UseFormula task(this, formula.release(), all.get(), false, nullptr, true);
  task.Run();
  return found.release();
}

FBL_BitSet* BF_STRING::SearchRegEx(const char* pattern, bool caseSensitive) {
  return SearchLike(pattern, caseSensitive);
}

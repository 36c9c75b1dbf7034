// Invariants kept here:
// - A field has a descriptor unless it was made without a name and is not yet a clone;
//   the descriptor's count equals the number of fields that hold it.
// - File objects (value file, NULL bitmap) exist only while the field is connected;
//   making them touches nothing on disk.
// - SetFlags and ClearFlags leave the flag word, the stored properties, the index
//   object and the NULL bitmap as they were when they fail: SetFlags makes and builds the
//   index before it stores anything, ClearFlags stores before it drops an index object or
//   a NULL bitmap, and a failure takes back each step already done.
// - A compiled method shared by clones is replaced only when the field can compile
//   again (it has its base object and method text).
#include "kernel/fbl_base_field.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_compressor.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_number_text.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_file_scopes.h"
#include "kernel/fbl_indexed_table.h"
#include "kernel/fbl_indexer_task.h"
#include "kernel/fbl_null_bitmap_file.h"
#include "kernel/fbl_query_parser.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_field_constraints.h"
#include "kernel/obl_item.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_field_sorter.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_not_unique.h"
#include "storage/fbl_sx_string.h"

void FBL_ThrowNotBuilt(const char* what) {
  FBL_String message(what);
  message += " is not built yet";
  throw xFBL_Exception(ERR_ASSERTION_FAIL, message.c_str());
}

namespace {

// The same file's name code under another field handle.
u64 WithHandle(u64 code, u16 handle) { return FBL_MakeNameCode(FBL_NameCodeId(code), FBL_NameCodeKind(code), handle); }

}  // namespace

// ---- construction ----------------------------------------------------------------

FBL_BaseField::FBL_BaseField()
    : mTag(nullptr),
      mTable(nullptr),
      mBaseObject(nullptr),
      mRecID(0),
      mValue(nullptr),
      mIsNull(1),
      mChanged(0),
      mOldValue(nullptr),
      mOldIsNull(1),
      mSavedIsNull(1),
      mCondition(nullptr),
      mTupleColumn(0),
      mOrigin(this) {}

FBL_BaseField::FBL_BaseField(const char* name, unsigned char type, u16 flags) : FBL_BaseField() {
  if (!name) return;
  mTag = new FBL_tagField;
  mTag->mRefCount = 1;
  mTag->mType = type;
  try {
    mName = name;
    SetFlags(flags, false);
  } catch (...) {
    ReleaseDescriptor();
    throw;
  }
  // An unconnected field makes neither files nor index (SetFlags made none).
}

FBL_BaseField::~FBL_BaseField() {
  delete mCondition;
  ReleaseDescriptor();
  delete[] mOldValue;
}

void FBL_BaseField::ReleaseDescriptor() {
  FBL_tagField* tag = mTag;
  if (!tag) return;
  if (tag->mRefCount == 1) {
    // The last sharer: the loaded sort map goes (its file stays for a later session).
    try {
      DropSortMap(false);
    } catch (...) {
    }
  }
  mTag = nullptr;
  if (--tag->mRefCount != 0) return;
  // The last sharer: files first, then the objects.
  FBL_File* files[] = {tag->mValueFile, tag->mSecondFile, tag->mNullFile};
  for (FBL_File* file : files) {
    if (!file) continue;
    try {
      CloseFully(file);
    } catch (...) {
    }
  }
  if (tag->mIndex) CloseQuietly(tag->mIndex);
  delete tag->mIndex;
  delete tag->mValueFile;
  delete tag->mSecondFile;
  delete tag->mNullFile;
  delete tag->mMethod;
  delete tag->mMethodText;
  delete tag->mCompressor;
  delete tag;
}

// ---- plain operations ------------------------------------------------------------

u16 FBL_BaseField::GetHandle() const {
  if (!mTable) return 0;
  const u16 count = mTable->GetFieldCount();
  for (u16 i = 1; i <= count && i != 0; ++i)
    if (mTable->GetField(i) == this) return i;
  return 0;
}

FBL_DataBase* FBL_BaseField::GetDataBase() const { return mTable ? mTable->GetDataBase() : nullptr; }

bool FBL_BaseField::IsTemporary() const { return mBaseObject && mBaseObject->GetID() < 0; }

FBL_SysItemServices* FBL_BaseField::GetSysItem() const {
  FBL_DataBase* db = GetDataBase();
  return db ? db->GetSysItem() : nullptr;
}

FBL_SysItemServices* FBL_BaseField::StoringItems() const {
  return (mTag && mTag->mSysRecID) ? GetSysItem() : nullptr;
}

u64 FBL_BaseField::TableFileNameCode() const {
  if (!mTable || !mTable->GetTableFile()) throw xFBL_Exception(ERR_ASSERTION_NULL, "field without table file");
  return mTable->GetTableFile()->GetNameCode();
}

i16 FBL_BaseField::TableFileKind() const { return FBL_NameCodeKind(TableFileNameCode()); }

u64 FBL_BaseField::FileNameCode(i16 kind, u16 handle) const {
  return FBL_MakeNameCode(FBL_NameCodeId(TableFileNameCode()), kind, handle);
}

FBL_DataFile* FBL_BaseField::ChooseDataFile(bool blob) const {
  FBL_DataBase* db = GetDataBase();
  if (!db) throw xFBL_Exception(ERR_ASSERTION_NULL, "field without database");
  FBL_DataFile* file;
  if (TableFileKind() == kFBL_KindSystemTable)
    file = db->GetDescription_DataFile();
  else if (IsTemporary())
    file = db->GetTemporaryDataFile(true);
  else
    file = blob ? db->GetBLOB_DataFile() : db->GetMain_DataFile();
  if (!file) throw xFBL_Exception(ERR_ASSERTION_NULL, "no data file for the field");
  return file;
}

bool FBL_BaseField::IsSwapped() const {
  FBL_EmbededFile* file = GetValueFile();
  return file && file->GetDataFile() && file->GetDataFile()->IsSwapped();
}

void FBL_BaseField::SetRange(void* min, void* max) {
  (void)min;
  (void)max;
  SetFlags(kFBL_Ranged, true);
}

void FBL_BaseField::SetCondition(FBL_String* condition) {
  if (condition == mCondition) return;
  delete mCondition;
  mCondition = condition;
}

FBL_BitSet* FBL_BaseField::FindNotNulls() {
  if (!mTable) return new FBL_BitSet(0);
  // The table's records less the NULL ones: a record past the end of the bitmap is not
  // NULL, so the table's set is the one that keeps its size.
  std::unique_ptr<FBL_BitSet> all(mTable->SelectAllRecords());
  std::unique_ptr<FBL_BitSet> nulls(FindNulls());
  all->Difference(*nulls);
  return all.release();
}

void FBL_BaseField::FlushIndexFile() {
  if (GetIndex()) GetIndex()->Flush();
}

// ---- connecting and cloning --------------------------------------------------------

void FBL_BaseField::ConnectToTable(FBL_Table* table, bool append, bool noCompile) {
  if (!table) return;
  mTable = table;
  if (append) {
    table->AppendField(this);
    if (!noCompile && mTag && mTag->mMethodText) {
      try {
        CompileMethod();
      } catch (const xFBL_Exception&) {
        // A text that does not compile leaves the empty item: the field reads as NULL.
      }
    }
    MakeFile(GetHandle());
    MakeIndexes();
  }
  mRecID = table->GetCurrentRecID();
}

void FBL_BaseField::InitClonedField(FBL_BaseField* source, FBL_Table* table) {
  if (!source || !source->mTag) throw xFBL_Exception(ERR_ASSERTION_NULL, "clone of a field without descriptor");
  if (mTag) throw xFBL_Exception(ERR_ASSERTION_FAIL, "a clone must be made without descriptor");
  if (source->mTag->mRefCount == 0xFFFF) throw xFBL_Exception(ERR_ASSERTION_FAIL, "too many clones of a field");
  CopyParameters(source);
  mTag = source->mTag;
  ++mTag->mRefCount;
  mName = source->mName;
  mOrigin = source;
  // The base object first, so that a connected clone could compile; a clone whose
  // descriptor already holds the compiled method shares it instead of compiling again.
  mBaseObject = source->mBaseObject;
  if (table) ConnectToTable(table, true, mTag->mMethod != nullptr);
}

void FBL_BaseField::CopyParameters(FBL_BaseField* source) { (void)source; }

// ---- values ---------------------------------------------------------------------

void FBL_BaseField::SetBlank() {
  mPending = 0;
  if (mValue) std::memset(mValue, 0, GetBytes());
  mIsNull = 1;
  mChanged = 1;
}

bool FBL_BaseField::IsNull() const {
  Settle();
  return (GetFlags() & kFBL_Nullable) ? mIsNull != 0 : false;
}

void FBL_BaseField::SetValue(const void* value) {
  mPending = 0;
  if (mValue && value) std::memcpy(mValue, value, GetBytes());
  mIsNull = 0;
  mChanged = 1;
}

u32 FBL_BaseField::PutValueToIndex(void* place) {
  Settle();
  const u32 n = GetBytes();
  if (mValue) std::memcpy(place, mValue, n);
  return n;
}

FBL_BitSet* FBL_BaseField::FindNulls() {
  if (!GetNullFile()) return new FBL_BitSet(mTable ? mTable->GetMaxRecID() : 0);
  std::unique_ptr<FBL_BitSet> nulls(GetNullFile()->GetBitSet());
  // A deleted record keeps its NULL bit (the next record at its id writes its own): only
  // the table's records count.
  if (mTable) {
    std::unique_ptr<FBL_BitSet> all(mTable->SelectAllRecords());
    nulls->Intersection(*all);
  }
  return nulls.release();
}

void FBL_BaseField::DoMethod(u32 recID, void* buffer) {
  (void)buffer;
  mRecID = recID;
  mIsNull = 1;
}

void FBL_BaseField::SetName(const char* name, bool store) {
  if (!name) return;
  mName = name;
  if (!store) return;
  if (FBL_SysItemServices* items = StoringItems()) {
    items->SetProperty(mTag->mSysRecID, kOBL_PropName, name);
    items->Flush();
  }
}

u32 FBL_BaseField::GetValueBytes(char* value) const {
  (void)value;
  return GetBytes();
}

u32 FBL_BaseField::GetKeyBytes() const { return GetBytes(); }

void FBL_BaseField::AddToBaseObject(FBL_BaseObjectServices* owner) { mBaseObject = owner; }

// ---- flags ------------------------------------------------------------------------

u16 FBL_BaseField::GetFlags() const { return mTag ? mTag->mFlags : 0; }

void FBL_BaseField::StoreFlagProperties(u16 flags, i32 value) {
  FBL_SysItemServices* items = StoringItems();
  if (!items) return;
  for (const FBL_FlagProperty& p : kFBL_StoredFlags)
    if (flags & p.flag) items->SetProperty(mTag->mSysRecID, p.property, value);
  items->Flush();
}

FBL_SecondaryIndex* FBL_BaseField::RemakeIndex(bool throwOutOld) {
  FBL_SecondaryIndex* previous = mTag->mIndex;
  if (previous && throwOutOld) ThrowOutIndex(true);
  mTag->mIndex = nullptr;
  try {
    MakeIndexes();
    if (mTable && mTag->mIndex) {
      mTag->mIndex->SetField(this);
      mTag->mIndex->BuildIndex();
    }
  } catch (...) {
    DiscardIndex(previous);
    throw;
  }
  return previous;
}

void FBL_BaseField::DiscardIndex(FBL_SecondaryIndex* previous) {
  FBL_SecondaryIndex* made = mTag->mIndex;
  mTag->mIndex = previous;
  if (!made || made == previous) return;
  try {
    if (made->ExistsOnDisk()) made->ThrowOut();
  } catch (...) {
  }
  delete made;
}

void FBL_BaseField::SetFlags(u16 flags, bool store) {
  if (!mTag) return;
  const u16 old = mTag->mFlags;
  if ((old & flags) == flags) return;
  if (flags & kFBL_Unique) flags |= kFBL_Indexed | kFBL_UniqueCompanion;
  mTag->mFlags = old | flags;
  const bool uniqueChanged = ((old ^ mTag->mFlags) & kFBL_Unique) != 0;
  const bool nullableChanged = ((old ^ mTag->mFlags) & kFBL_Nullable) != 0;

  FBL_SecondaryIndex* previous = mTag->mIndex;
  bool indexRemade = false;
  bool nullFileMade = false;
  bool nullFileCreated = false;
  try {
    // 1. The index, made and built before anything is stored.
    if (!mTag->mIndex || uniqueChanged) {
      RemakeIndex(mTag->mIndex != nullptr);
      indexRemade = true;
    }
    // 2. The NULL bitmap.
    if (nullableChanged && !mTag->mNullFile) {
      MakeNullFile();
      nullFileMade = mTag->mNullFile != nullptr;
      if (mTag->mNullFile && mTable && mTable->GetTableFile()) {
        FBL_EmbededFile* tableFile = mTable->GetTableFile();
        if (tableFile->ExistsOnDisk() && !mTag->mNullFile->ExistsOnDisk()) {
          mTag->mNullFile->Create();
          nullFileCreated = true;
        }
        if (tableFile->IsOpen()) {
          mTag->mNullFile->Open();
          if (u32 count = mTable->GetRecordCount()) mTag->mNullFile->SetItemsCount(count);
        }
      }
    }
    // 3. The properties, last.
    if (store) StoreFlagProperties(flags, 1);
  } catch (...) {
    // Take back what was done, newest first; errors of the clean-up are not the news.
    if (store) {
      try {
        StoreFlagProperties(static_cast<u16>(flags & ~old), 0);
      } catch (...) {
      }
    }
    if (nullFileMade) {
      try {
        DropNullFile(nullFileCreated);
      } catch (...) {
      }
    }
    if (indexRemade) DiscardIndex(previous);
    mTag->mFlags = old;
    throw;
  }
  if (indexRemade && previous != mTag->mIndex) delete previous;
}

void FBL_BaseField::DropNullFile(bool throwOut) {
  FBL_BitSetFile* file = mTag->mNullFile;
  if (!file) return;
  // Thrown out while still open: a failure leaves the bitmap as it was.
  if (throwOut) file->ThrowOut();
  CloseFully(file);
  mTag->mNullFile = nullptr;
  delete file;
}

void FBL_BaseField::ClearFlags(u16 flags, bool store) {
  if (!mTag) return;
  const u16 old = mTag->mFlags;
  if ((old & flags) == 0) return;
  mTag->mFlags = static_cast<u16>(old & ~flags);
  const bool uniqueChanged = ((old ^ mTag->mFlags) & kFBL_Unique) != 0;
  const bool indexedChanged = ((old ^ mTag->mFlags) & kFBL_Indexed) != 0;
  const bool nullableChanged = ((old ^ mTag->mFlags) & kFBL_Nullable) != 0;
  bool stored = false;
  try {
    // 1. The properties (only for a field that has its element in the schema), which a
    //    failure takes back; before the index and the bitmap, which it could not.
    if (store) {
      stored = true;  // a store that fails half way is taken back too
      StoreFlagProperties(flags, 0);
    }
    // 2. The index: thrown out, or rebuilt (the old object stays when the build fails).
    if (mTag->mIndex) {
      if (uniqueChanged) {
        delete RemakeIndex(true);
      } else if (indexedChanged) {
        ThrowOutIndex(true);
        delete mTag->mIndex;
        mTag->mIndex = nullptr;
      }
    }
    // 3. The NULL bitmap last: its bits cannot be brought back once it is thrown out.
    if (nullableChanged && mTag->mNullFile) {
      ThrowOutIndex(true);
      DropNullFile(true);
    }
  } catch (...) {
    // Errors of the clean-up are not the news.
    if (stored) {
      try {
        StoreFlagProperties(static_cast<u16>(flags & old), 1);
      } catch (...) {
      }
    }
    mTag->mFlags = old;
    try {
      MakeIndexes();
    } catch (...) {
    }
    throw;
  }
}

// ---- index and searches -------------------------------------------------------------

FBL_SecondaryIndex* FBL_BaseField::SearchIndex() {
  // A search makes the field Indexed for good; the flag's step builds the index.
  if (!(GetFlags() & kFBL_Indexed)) SetFlags(kFBL_Indexed, true);
  FBL_SecondaryIndex* index = GetIndex();
  if (index) index->SetField(this);
  return index;
}

bool FBL_BaseField::FindValue(u32* count) {
  // A NULL has no pair: nothing to look up, and no index is made for it.
  if (GetNullFile() && GetNullFlag()) {
    if (count) *count = 0;
    return false;
  }
  FBL_SecondaryIndex* index = SearchIndex();
  if (!index) {
    if (count) *count = 0;
    return false;
  }
  return index->FindValue(count);
}

FBL_BitSet* FBL_BaseField::Find(const void* value) {
  if (!value) value = GetValue();
  return Find(value, true, value, true);
}

FBL_ArraySet* FBL_BaseField::FindAsArraySet(const void* value) {
  if (!value) value = GetValue();
  return FindAsArraySet(value, true, value, true);
}

FBL_BitSet* FBL_BaseField::Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) {
  FBL_SecondaryIndex* index = SearchIndex();
  if (!index) return new FBL_BitSet(mTable ? mTable->GetMaxRecID() : 0);
  return index->LoadRangeAsBitSet(leftIncluded, left, right, rightIncluded, 0);
}

FBL_ArraySet* FBL_BaseField::FindAsArraySet(const void* left, bool leftIncluded, const void* right,
                                            bool rightIncluded) {
  FBL_SecondaryIndex* index = SearchIndex();
  if (!index) return new FBL_ArraySet(0);
  return index->LoadRangeAsArraySet(leftIncluded, left, right, rightIncluded);
}

FBL_BitSet* FBL_BaseField::MakeSearch() {
  if (!mCondition) return nullptr;
  std::unique_ptr<FBL_BitSet> found;
  {
    FBL_QueryParser parser(this);
    found.reset(parser.MakeSearch());
  }
  // Consumed only by a search that succeeded: after an error the text stays set.
  SetCondition(nullptr);
  return found.release();
}

FBL_BitSet* FBL_BaseField::MakeSearch(OBL_FieldConstraints* node) {
  if (!node) return nullptr;
  FBL_String* v = &node->GetValue();
  switch (node->GetOperator()) {
    case kSQL_Equal: return Find(v, true, v, true);
    case kSQL_Less: return Find(nullptr, false, v, false);
    case kSQL_Greater: return Find(v, false, nullptr, false);
    case kSQL_LessEqual: return Find(nullptr, false, v, true);
    case kSQL_GreaterEqual: return Find(v, true, nullptr, false);
    case kSQL_NotEqual: return FindNotEqual(v);
    case kSQL_Like: return SearchLike(v->c_str(), node->IsCaseSensitive());
    case kSQL_RegEx: return SearchRegEx(v->c_str(), node->IsCaseSensitive());
    case kSQL_Null: return FindNulls();
    case kSQL_IsNotNull: return FindNotNulls();
    case kSQL_Left: {
      // The text types turn an upper bound left open into a search for the prefix.
      const u8 type = GetType();
      if (type != kTypeString && type != kTypeVarChar && type != kTypeText) return nullptr;
      return Find(v, true, v, false);
    }
    default: return nullptr;
  }
}

FBL_BitSet* FBL_BaseField::FindNotEqual(FBL_String* value) {
  std::unique_ptr<FBL_BitSet> equal(Find(value, true, value, true));
  // The records without a pair of the value, the NULLs among them.
  if (equal->GetCount() >= (mTable ? mTable->GetRecordCount() : 0))
    return new FBL_BitSet(mTable ? mTable->GetMaxRecID() : 0);
  std::unique_ptr<FBL_BitSet> all(mTable->SelectAllRecords());
  all->Difference(*equal);
  return all.release();
}

FBL_BitSet* FBL_BaseField::SearchLike(const char* pattern, bool caseSensitive) {
  (void)pattern;
  (void)caseSensitive;
  return nullptr;
}

FBL_BitSet* FBL_BaseField::SearchRegEx(const char* pattern, bool caseSensitive) {
  (void)pattern;
  (void)caseSensitive;
  return nullptr;
}

void FBL_BaseField::MakeIndexes() {
  if (!mTag || !(mTag->mFlags & kFBL_Indexed) || !mTable || mTag->mIndex) return;
  mTag->mIndex = NewSXObject((mTag->mFlags & kFBL_Unique) != 0);
  if (!mTag->mSortMap) GetSM(false);
}

FBL_SecondaryIndex* FBL_BaseField::NewSXObject(bool unique) {
  // The kinds of non-unique keys are the field types' own: such a field has no index here.
  return unique ? NewFixedKeyIndex(true) : nullptr;
}

FBL_SecondaryIndex* FBL_BaseField::NewFixedKeyIndex(bool unique) {
  FBL_DataBase* db = GetDataBase();
  FBL_DataFile* file = db ? db->GetTemporaryDataFile(false) : nullptr;
  if (!file) return nullptr;
  const u64 code = FileNameCode(kFBL_KindIndex, GetHandle());
  std::unique_ptr<FBL_IndexFile> index(unique ? static_cast<FBL_IndexFile*>(new FBL_SXUnique(file, code, this))
                                              : new FBL_SXNotUnique(file, code, this));
  TakeBaseObjectCiphers(*index);
  return index.release();
}

FBL_SecondaryIndex* FBL_BaseField::NewStringIndex(bool unique) {
  FBL_DataBase* db = GetDataBase();
  FBL_DataFile* file = db ? db->GetTemporaryDataFile(false) : nullptr;
  if (!file) return nullptr;
  std::unique_ptr<FBL_IndexFile> index(new FBL_SXString(file, FileNameCode(kFBL_KindIndex, GetHandle()), this, unique));
  TakeBaseObjectCiphers(*index);
  return index.release();
}

void FBL_BaseField::TakeBaseObjectCiphers(FBL_SecondaryIndex& index) const {
  if (!mBaseObject || !mBaseObject->IsEncrypted()) return;
  index.SetEncryptor(mBaseObject->GetEncryptor(), FBL_Encryption::kEncrypt);
  index.SetEncryptor(mBaseObject->GetDecryptor(), FBL_Encryption::kDecrypt);
}

void FBL_BaseField::CreateIndex() {
  MakeIndexes();
  if (FBL_SecondaryIndex* index = GetIndex()) {
    index->SetField(this);
    index->Create();
  }
}

void FBL_BaseField::ThrowOutIndex(bool forgetSortMap) {
  if (!mTable || !mTag) return;
  FBL_SecondaryIndex* index = mTag->mIndex;
  MakeIndexes();
  if (!index || !index->ExistsOnDisk()) return;
  index->Close();
  index->ThrowOut();
  if (forgetSortMap) DropSortMap(true);
}

void FBL_BaseField::Reindex() {
  if (!(GetFlags() & kFBL_Indexed)) return;
  MakeIndexes();
  if (FBL_SecondaryIndex* index = GetIndex()) {
    index->SetField(this);
    index->ReBuild();
  }
}

bool FBL_BaseField::CheckIndexFile() {
  MakeIndexes();
  FBL_SecondaryIndex* index = GetIndex();
  if (!index) return false;
  if (!index->ExistsOnDisk()) {
    index->SetField(this);
    index->BuildIndex();
  }
  return true;
}

void FBL_BaseField::AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) {
  FBL_SecondaryIndex* index = GetIndex();
  if (!index) return;
  if (!recID) recID = mRecID;
  // A new record has no rank in a loaded sort map: the map goes.
  if (updateSortMap && mTag->mSortMap) DropSortMap(true);
  if (IsMethod()) DoMethod(recID, mValue);
  const bool isNull = GetNullFile() && GetNullFlag();
  if (sorter) {
    // The bulk builder counts NULLs by the table's live count when it is done.
    if (isNull) return;
    if (value) {
      // The key where the caller holds it (a slot in a cache block), for this one item.
      FBL_StPointedValue pointed(*this, value);
      PutValueToIndex(sorter->GetWritePosition());
    } else {
      PutValueToIndex(sorter->GetWritePosition());
    }
    sorter->Add(recID);
    return;
  }
  index->SetField(this);
  if (isNull)
    index->AddNull();
  else
    index->AddPair(recID);
}

void FBL_BaseField::DeleteFromIndex(bool updateSortMap, u32 recID) {
  FBL_SecondaryIndex* index = GetIndex();
  if (!index) return;
  if (!recID) recID = mRecID;
  // A deleted record has no rank: its entry in a loaded sort map becomes 0.
  if (updateSortMap && mTag->mSortMap) mTag->mSortMap->Set(recID, 0);
  if (IsMethod()) DoMethod(recID, mValue);
  index->SetField(this);
  if (GetNullFile() && GetNullFlag())
    index->DeleteNull();
  else
    index->DeletePair(recID);
}

void* FBL_BaseField::ExchangeValuePointer(void* value) {
  // Typed fields read their own buffer, so the bound is copied in and the value kept
  // aside (a read put off is made first, so that it cannot land over the bound).
  Settle();
  const u32 n = GetBytes();
  if (!mValue) return nullptr;
  // The token of the innermost exchange brings back what it kept aside.
  if (mBoundDepth > 0 && value == mBoundSaves[mBoundDepth - 1].data()) {
    --mBoundDepth;
    std::memcpy(mValue, value, n);
    return nullptr;
  }
  if (!value) return nullptr;
  // A kept value's bytes never move: the list holds each in a buffer of its own.
  if (mBoundDepth == mBoundSaves.size()) mBoundSaves.emplace_back();
  std::vector<char>& save = mBoundSaves[mBoundDepth];
  save.assign(static_cast<char*>(mValue), static_cast<char*>(mValue) + n);
  ++mBoundDepth;
  // A bound may be the value itself (a search for the current value).
  if (value != mValue) std::memcpy(mValue, value, n);
  return save.data();
}

u32 FBL_BaseField::GetIndexedRecordCount() { return mTable ? mTable->GetRecordCount() : 0; }

u32 FBL_BaseField::GetIndexedMaxRecID() { return mTable ? mTable->GetMaxRecID() : 0; }

void FBL_BaseField::IndexRecords(FBL_IndexFile& index) {
  if (!mTable) return;
  FBL_String name("Indexing: ");
  if (mBaseObject) name += mBaseObject->GetName();
  name += ":";
  name += mName;
  const u32 code = FBL_Task::DoIndexing(new FBL_IndexerTask(name.c_str(), &index, this));
  if (code != 0) throw xFBL_Exception(static_cast<i32>(code));
}

FBL_IndexFile* FBL_BaseField::GetIndexFile() {
  MakeIndexes();
  return dynamic_cast<FBL_IndexFile*>(GetIndex());
}

u8 FBL_BaseField::GetHashValue(char* key) {
  const FBL_HashDS* ds = GetHashDS();
  if (!ds || !ds->mHashFunc) return 0;
  const void* k = key ? static_cast<const void*>(key) : GetValue();
  return k ? ds->mHashFunc(k) : 0;
}

FBL_SM* FBL_BaseField::MakeSortMap(u32 count, i16 kind) {
  FBL_DataBase* db = GetDataBase();
  FBL_DataFile* file = db ? db->GetTemporaryDataFile(false) : nullptr;
  const u16 handle = GetHandle();
  if (!file || !mBaseObject || !handle) return nullptr;
  const u64 code = FBL_MakeNameCode(static_cast<u32>(mBaseObject->GetID()), kind, handle);
  return new FBL_SM(file, code, count, this);
}

void FBL_BaseField::DropSortMap(bool forgetFile) {
  if (!mTag) return;
  // Nothing can reach a map that is going, also when its clean-up fails.
  std::unique_ptr<FBL_SM> map(mTag->mSortMap);
  mTag->mSortMap = nullptr;
  if (!forgetFile) {
    if (map) map->Close();
    return;
  }
  if (!map) map.reset(MakeSortMap(0));
  if (map) map->ForgetMap();
}

void FBL_BaseField::OnIndexThrownOut() {
  if (mTag && mTag->mSortMap) DropSortMap(true);
}

FBL_SM* FBL_BaseField::GetSM(bool build) {
  // Steps: 1. only with the table file open; 2. the field becomes Indexed for good;
  // 3-4. a loaded map, or the one a file on disk holds, serves while it has an entry
  // for every record id of the table; 5. otherwise it is dropped and, when asked, the
  // indexed table builds a new one.
  if (!mTag || !mTable || !mTable->GetTableFile() || !mTable->GetTableFile()->IsOpen()) return nullptr;
  if (!(mTag->mFlags & kFBL_Indexed)) SetFlags(kFBL_Indexed, true);
  if (!mTag->mSortMap) mTag->mSortMap = MakeSortMap(0);
  if (FBL_SM* map = mTag->mSortMap) {
    if (!map->ExistsOnDisk()) {
      DropSortMap(false);
    } else {
      if (!map->IsOpen()) map->Open();
      if (u64(map->GetCount()) == u64(mTable->GetMaxRecID()) + 1) return map;
      DropSortMap(true);
    }
  }
  if (!build) return nullptr;
  // A plain table keeps no index in step with its records, so it builds no sort map.
  auto* table = dynamic_cast<FBL_IndexedTable*>(mTable);
  if (!table) return nullptr;
  FBL_SM* built = table->BuildSM(this);
  mTag->mSortMap = built;
  return built;
}

FBL_FieldSorter* FBL_BaseField::GetFieldSorter(u32 count, FBL_Task* task) {
  std::unique_ptr<FBL_FieldSorter> sorter(new FBL_FieldSorter(*this, count, task));
  sorter->InitBuffers();
  return sorter.release();
}

// ---- files ------------------------------------------------------------------------

void FBL_BaseField::MakeFile(u16 handle) {
  if (mTable && mTag && (mTag->mFlags & kFBL_Stored) && !mTag->mValueFile)
    mTag->mValueFile = new FBL_EmbededFile(ChooseDataFile(false), FileNameCode(TableFileKind(), handle));
  if (mTable) MakeNullFile();
  AskForEncryptors();
}

u64 FBL_NullBitmapCode(u64 tableCode, u16 handle) {
  const i16 kind =
      FBL_NameCodeKind(tableCode) == kFBL_KindTemporaryTable ? kFBL_KindTemporaryNullBitmap : kFBL_KindNullBitmap;
  return FBL_MakeNameCode(FBL_NameCodeId(tableCode), kind, handle);
}

void FBL_BaseField::MakeNullFile() {
  if (!mTable || !mTag || mTag->mNullFile || !(mTag->mFlags & kFBL_Nullable)) return;
  mTag->mNullFile =
      new FBL_NullBitmapFile(ChooseDataFile(false), FBL_NullBitmapCode(TableFileNameCode(), GetHandle()), &mTag->mValueFile);
}

void FBL_BaseField::FilesDo(void (*op)(FBL_EmbededFile& file)) {
  FBL_EmbededFile* files[] = {GetValueFile(), GetSecondFile(), GetNullFile()};
  for (FBL_EmbededFile* f : files)
    if (f) op(*f);
}

void FBL_BaseField::Create() {
  FilesDo([](FBL_EmbededFile& f) { f.Create(); });
}

u64 FBL_ReplacedColumnCode(u64 columnCode) {
  const i16 kind = FBL_NameCodeKind(columnCode) < 0 ? i16(-2) : i16(kFBL_KindReplacedColumn);
  return FBL_MakeNameCode(FBL_NameCodeId(columnCode), kind, FBL_NameCodeSub(columnCode));
}

void FBL_BaseField::Open() {
  // A conversion stopped between its switch's two renames left the old column under its
  // replaced name, and none under the column's: it takes the name back. One stopped
  // before the replaced column was thrown out left it beside the column: it goes.
  FBL_EmbededFile* column = mTag ? mTag->mValueFile : nullptr;
  if (column && !column->IsOpen() && column->GetDataFile() && !column->IsReadOnly()) {
    FBL_EmbededFile replaced(column->GetDataFile(), FBL_ReplacedColumnCode(column->GetNameCode()));
    if (replaced.ExistsOnDisk()) {
      if (column->ExistsOnDisk())
        replaced.ThrowOut();
      else if (!replaced.ChangeName(column->GetNameCode()))
        throw xFBL_Exception(ERR_DATAFILE, "a column's replaced copy cannot take the column's name back");
    }
  }
  FilesDo([](FBL_EmbededFile& f) { f.Open(); });
  MakeIndexes();
}

void FBL_BaseField::Close() {
  // A read put off is made while the files are open; its failure passes on after they
  // are closed.
  std::exception_ptr failure;
  try {
    Settle();
  } catch (...) {
    failure = std::current_exception();
  }
  FilesDo([](FBL_EmbededFile& f) { f.Close(); });
  if (failure) std::rethrow_exception(failure);
}

void FBL_BaseField::Flush() {
  FilesDo([](FBL_EmbededFile& f) { f.Flush(); });
}

void FBL_BaseField::ThrowOut() {
  Settle();
  FilesDo([](FBL_EmbededFile& f) {
    CloseFully(&f);
    f.ThrowOut();
  });
}

void FBL_BaseField::SetRecordsCount(u32 n) {
  if (mPending > n) Settle();
  if (FBL_EmbededFile* f = GetValueFile()) {
    const u64 length = static_cast<u64>(n) * GetBytes();
    OpenedFile open(f);
    const u64 old = f->GetLength();
    if (old == length) {
      open.Done();
      return;
    }
    f->SetLength(length);
    if (length > old) f->FillByZero(old, length - old);
    // An enciphered file keeps whole units: what it keeps past the last slot is cleared,
    // so that slots grown again later read 0.
    const u64 kept = f->GetLength();
    if (kept > length) f->FillByZero(length, kept - length);
    open.Done();
  }
  if (FBL_BitSetFile* f = GetNullFile()) {
    OpenedFile open(f);
    f->SetItemsCount(n);
    open.Done();
  }
}

void FBL_BaseField::OnCreation() {
  Create();
  SetRecordsCount(mTable ? mTable->GetMaxRecID() : 0);
  Open();
  MakeIndexes();
  if (FBL_SecondaryIndex* index = GetIndex()) {
    index->SetField(this);
    index->Open();
    index->Close();
  }
  if (!IsTemporary()) WriteSysItem();
}

bool FBL_BaseField::OnDeletion() {
  FBL_SysItemServices* items = StoringItems();
  return items ? items->DeleteElement(mTag->mSysRecID) : false;
}

void FBL_BaseField::ChangeIndexOfName(u16 handle) {
  if (!mTag) return;
  FBL_SecondaryIndex* index = mTag->mIndex;
  // The handle the files are stored under until now, from the first object that has one.
  u16 oldHandle = 0;
  bool remake = false;
  u64 remadeNullCode = 0;
  auto rename = [&](auto*& slot) {
    auto* f = slot;
    if (!f) return;
    const u64 code = f->GetNameCode();
    if (!oldHandle) oldHandle = FBL_NameCodeSub(code);
    const u64 renamed = WithHandle(code, handle);
    if (renamed == code || f->ChangeName(renamed)) return;
    if (f->ExistsOnDisk()) throw xFBL_Exception(ERR_DATAFILE, "a field's file cannot take its new name");
    // A file object whose file was never made cannot be renamed: it is made anew.
    if (f->IsOpen()) throw xFBL_Exception(ERR_ASSERTION_FAIL, "renaming an open file that does not exist");
    if (static_cast<const void*>(&slot) == static_cast<const void*>(&mTag->mNullFile)) remadeNullCode = renamed;
    slot = nullptr;
    delete f;
    remake = true;
  };
  rename(mTag->mValueFile);
  rename(mTag->mSecondFile);
  rename(mTag->mNullFile);
  // The bitmap under the new handle first: MakeFile would name it after the current
  // position, which a caller may not have moved yet.
  if (remadeNullCode) mTag->mNullFile = new FBL_NullBitmapFile(ChooseDataFile(false), remadeNullCode, &mTag->mValueFile);
  if (remake) MakeFile(handle);
  MakeIndexes();
  if (index) {
    const u64 code = index->GetNameCode();
    if (!oldHandle) oldHandle = FBL_NameCodeSub(code);
    index->ChangeName(WithHandle(code, handle));
  }
  if (mTag->mFlags & kFBL_Indexed) {
    if (FBL_SM* map = mTag->mSortMap) {
      const u64 code = map->GetNameCode();
      map->ChangeName(WithHandle(code, handle));
    } else if (oldHandle && mBaseObject) {
      FBL_DataBase* db = GetDataBase();
      FBL_DataFile* dataFile = db ? db->GetTemporaryDataFile(false) : nullptr;
      const u32 id = static_cast<u32>(mBaseObject->GetID());
      if (dataFile)
        dataFile->ChangeNameCode(FBL_MakeNameCode(id, kFBL_KindSortMap, oldHandle),
                                 FBL_MakeNameCode(id, kFBL_KindSortMap, handle), false);
    }
  }
}

u32 FBL_BaseField::ReadRecord(u32, char*, u32) {
  // Only the text kinds keep a slot whose stored length a caller can take apart.
  FBL_String message(mName);
  message += ": the field's type has no read of part of a record";
  throw xFBL_Exception(ERR_FIELD, message.c_str());
}

u32 FBL_BaseField::ReadFixedRecord(u32 recID, char* buffer) {
  const u32 width = GetBytes();
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to read");
  mRecID = recID;
  if (!buffer) {
    buffer = static_cast<char*>(mValue);
    mPending = 0;
    mChanged = 0;
    mIsNull = GetNullFile() ? GetNullFile()->Get(recID) : 0;
    if (mIsNull) {
      if (buffer) std::memset(buffer, 0, width);
      return width;
    }
  }
  if (buffer) ReadSlot(recID, buffer, width);
  return width;
}

void FBL_BaseField::ReadSlot(u32 recID, char* buffer, u32 width) {
  FBL_EmbededFile* f = GetValueFile();
  if (!f) return;
  f->SetPosition(static_cast<u64>(recID - 1) * width);
  f->Read(buffer, width);
  if (IsSwapped()) ConvertToNative(buffer, width);
}

void FBL_BaseField::WriteFixedRecord(u32 recID) {
  recID = StartWrite(recID);
  const u32 width = GetBytes();
  char slot[16];
  if (width > sizeof slot) throw xFBL_Exception(ERR_ASSERTION_FAIL, "slot too wide for a fixed-size field");
  if (!mValue) {
    WriteSlot(recID, nullptr, width);
    return;
  }
  std::memcpy(slot, mValue, width);
  if (IsSwapped()) ConvertToNative(slot, width);
  WriteSlot(recID, slot, width);
}

u32 FBL_BaseField::StartWrite(u32 recID) {
  Settle();
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to write");
  RequireOpen(GetValueFile(), "the field's value file is not open");
  RequireOpen(GetNullFile(), "the field's NULL bitmap is not open");
  mRecID = recID;
  if (GetNullFile() && GetMethod()) DoMethod(recID, mValue);
  return recID;
}

void FBL_BaseField::WriteSlot(u32 recID, const char* slot, u32 width) {
  FBL_BitSetFile* nulls = GetNullFile();
  // A value is written before its NULL mark is cleared; a value made NULL only gets its
  // mark, its slot left as it was (one past the file's end is written, so that the file
  // holds every record): whichever write fails, or whichever reaches the disk first (the
  // bitmap's blocks follow the value file's), the record reads its old value or its new
  // one, never a slot under a mark it was not written with.
  if (nulls && mIsNull) nulls->Set(recID, true);
  FBL_EmbededFile* f = GetValueFile();
  const bool keepSlot = nulls && mIsNull && f && static_cast<u64>(recID) * width <= f->GetLength();
  if (f && slot && !keepSlot) {
    f->SetPosition(static_cast<u64>(recID - 1) * width);
    f->Write(slot, width);
  }
  if (nulls && !mIsNull) nulls->Set(recID, false);
  mChanged = 0;
}

bool FBL_BaseField::DeferRead(u32 recID, bool tolerant) {
  if (!mFixedSlots || !recID) return false;
  // What the read would find wanting now is found now: it reads at once and fails.
  FBL_EmbededFile* values = GetValueFile();
  FBL_BitSetFile* nulls = GetNullFile();
  if (!values || !values->IsOpen() || (nulls && !nulls->IsOpen())) return false;
  if (static_cast<u64>(recID) * GetBytes() > values->GetLength()) return false;
  mRecID = recID;
  mChanged = 0;
  mPending = recID;
  mPendingTolerant = tolerant;
  return true;
}

void FBL_BaseField::ReadPending() {
  const u32 recID = mPending;
  mPending = 0;
  try {
    ReadRecord(recID, nullptr);
  } catch (...) {
    if (!mPendingTolerant) throw;
    SetBlank();
  }
}

void FBL_BaseField::DeleteRecord(u32 recID) {
  if (!recID || !GetNullFile()) return;
  RequireOpen(GetNullFile(), "the field's NULL bitmap is not open");
  // The NULL bit stays: the cache may write the bitmap before the table's map, and a
  // stop between the two would leave a record the map still marks reading its slot
  // under a cleared mark, a value no operation gave it. The next record at this id
  // writes its own bit.
}

void FBL_BaseField::ConvertToNative(void* value, u32 length) {
  (void)value;
  (void)length;
}

// ---- encryption -----------------------------------------------------------------

void FBL_BaseField::AskForEncryptors() {
  if (!mBaseObject || GetEncryptor()) return;
  SetEncryptor(mBaseObject->GetEncryptor(), FBL_Encryption::kEncrypt);
  SetEncryptor(mBaseObject->GetDecryptor(), FBL_Encryption::kDecrypt);
}

bool FBL_BaseField::IsEncrypted() {
  if (GetEncryptor()) return true;
  FBL_SysItemServices* items = StoringItems();
  if (!items) return false;
  std::unique_ptr<FBL_String> text(items->GetPropertyValue(mTag->mSysRecID, kOBL_PropEncrypted));
  return text && FBL_ParseLong(text->c_str()) != 0;
}

void FBL_BaseField::SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) {
  if (FBL_EmbededFile* f = GetValueFile()) f->SetEncryptor(cipher, direction);
  if (FBL_EmbededFile* f = GetSecondFile()) f->SetEncryptor(cipher, direction);
  if (FBL_SecondaryIndex* index = GetIndex()) index->SetEncryptor(cipher, direction);
}

FBL_TSharablePtr<FBL_Encryption> FBL_BaseField::GetEncryptor() const {
  FBL_EmbededFile* f = GetValueFile();
  return f ? f->GetEncryptor() : FBL_TSharablePtr<FBL_Encryption>();
}

FBL_TSharablePtr<FBL_Encryption> FBL_BaseField::GetDecryptor() const {
  FBL_EmbededFile* f = GetValueFile();
  return f ? f->GetDecryptor() : FBL_TSharablePtr<FBL_Encryption>();
}

// The Boolean field. Invariants:
// - The value word is 0 or 1; the NULL flag is clear except after SetBlank.
// - The column holds bit r for record r; bytes past the table's highest record id are
//   never read into a search's set (a column longer than the table is cut to the set).
// - A search result holds live records only: it is intersected with the table's set.
// - A loaded sort map has highest record id + 1 entries, or it is dropped.
#include "kernel/bf_bool.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_string.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_sort_map.h"

namespace {

constexpr u32 kFalse = 0;
constexpr u32 kTrue = 1;

bool WordOf(const void* value) { return value && *static_cast<const u32*>(value) != 0; }

// "1", or "true" in any case, at the start of the text.
bool TextIsTrue(const char* text) {
  if (!text) return false;
  if (text[0] == '1') return true;
  static const char kWord[] = "true";
  for (u32 i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

// The column's length for a table whose highest record id is max.
u64 ColumnBytes(u32 max) { return max ? (u64(max) - 1) / 8 + 1 : 0; }

}  // namespace

BF_BOOL::BF_BOOL() { mValue = &mData; }

BF_BOOL::BF_BOOL(const char* name, u16 flags)
    : FBL_BaseField(name, kTypeBoolean, static_cast<u16>((flags | kAlwaysFlags) & ~kNeverFlags)) {
  mValue = &mData;
}

FBL_BitSetFile* BF_BOOL::GetColumn() const { return static_cast<FBL_BitSetFile*>(GetValueFile()); }

void BF_BOOL::Put(bool value) {
  mData = value ? 1 : 0;
  mIsNull = 0;
  mChanged = 1;
}

void BF_BOOL::Assign(FBL_BaseField& source) {
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  const bool isNull = source.IsNull();
  bool result = false;
  const void* p = source.GetValue();
  if (!isNull && p) {
    u8 low = 0;
    switch (source.GetType()) {
      case kTypeEnum:
      case kTypeByte:
      case kTypeMedium:  // the three bytes are least significant first
      case kTypeUMedium:
        low = *static_cast<const u8*>(p);
        break;
      case kTypeBoolean:
        low = WordOf(p) ? 1 : 0;
        break;
      case kTypeShort:
      case kTypeUShort:
        low = static_cast<u8>(BF_USHORT::Load(p));
        break;
      case kTypeLong:
      case kTypeULong:
      case kTypeObjectPtr:
      case kTypeID:
        low = static_cast<u8>(BF_ULONG::Load(p));
        break;
      case kTypeLLong:
      case kTypeULLong:
        low = static_cast<u8>(BF_ULLong::Load(p));
        break;
      case kTypeFloat:
        low = static_cast<u8>(BF_SaturateReal<u32>(BF_FLOAT::Load(p)));
        break;
      case kTypeDouble:
        low = static_cast<u8>(BF_SaturateReal<u32>(BF_DOUBLE::Load(p)));
        break;
      case kTypeString:
      case kTypeVarChar:
        low = static_cast<u8>(BF_ParseSigned(static_cast<const char*>(p), INT_MIN, INT_MAX, false, nullptr));
        break;
      default:  // binary, BLOB, text, picture and the calendar types carry no truth
        break;
    }
    result = low != 0;
  }
  mData = result ? 1 : 0;
  mIsNull = isNull;
  mChanged = 1;
}

void BF_BOOL::DoMethod(u32 recID, void* buffer) {
  OBL_Item* method = GetMethod();
  if (!method || !buffer) {
    FBL_BaseField::DoMethod(recID, buffer);
    return;
  }
  mRecID = recID;
  const u32 v = method->long_val(recID) != 0 ? 1 : 0;
  mIsNull = method->mIsNull != 0;
  std::memcpy(buffer, &v, 4);
}

void BF_BOOL::SetString(const char* text) {
  Put(TextIsTrue(text));
}

void BF_BOOL::ClearFlags(u16 flags, bool store) {
  FBL_BaseField::ClearFlags(static_cast<u16>(flags & ~kFBL_Indexed), store);
}

void BF_BOOL::SetFlags(u16 flags, bool store) {
  FBL_BaseField::SetFlags(static_cast<u16>(flags & ~kNeverFlags), store);
}

// ---- searches ---------------------------------------------------------------------

FBL_BitSet* BF_BOOL::Find(const void* value) {
  if (!value) value = GetValue();
  const u32 max = mTable ? mTable->GetMaxRecID() : 0;
  std::unique_ptr<FBL_BitSet> found(new FBL_BitSet(max));
  FBL_BitSetFile* column = GetColumn();
  if (column && max) {
    // At most the set's own bytes: a column longer than the table is not read past it.
    const u32 n = static_cast<u32>(std::min<u64>(column->GetAreaBytes(), ColumnBytes(max)));
    if (n) {
      std::vector<u8> bytes(n);
      column->SetRange(0, column->GetLength());
      try {
        column->SetPosition(0);
        column->Read(reinterpret_cast<char*>(bytes.data()), n);
      } catch (...) {
        column->SetRange(0, 0);
        throw;
      }
      column->SetRange(0, 0);
      found->AssignBytes(bytes.data(), n);
    }
  }
  if (!WordOf(value)) found->Invert();
  if (mTable) {
    std::unique_ptr<FBL_BitSet> live(mTable->SelectAllRecords());
    if (live) found->Intersection(*live);
  }
  return found.release();
}

FBL_ArraySet* BF_BOOL::FindAsArraySet(const void* value) {
  std::unique_ptr<FBL_BitSet> found(Find(value));
  return new FBL_ArraySet(*found);
}

FBL_BitSet* BF_BOOL::Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) {
  auto none = [this]() { return mTable ? mTable->SelectNone() : new FBL_BitSet(0); };
  auto all = [this]() { return mTable ? mTable->SelectAllRecords() : new FBL_BitSet(0); };
  if (IsMethod()) return none();
  if (!left && !right) return all();
  const bool l = WordOf(left);
  const bool r = WordOf(right);
  if (!right) {
    if (l) return leftIncluded ? Find(&kTrue) : none();
    return leftIncluded ? all() : Find(&kTrue);
  }
  if (!left) {
    if (r) return rightIncluded ? all() : Find(&kFalse);
    return rightIncluded ? Find(&kFalse) : none();
  }
  // Both bounds: a range whose low end lies above its high end holds nothing, and so
  // does one value with a bound that excludes it.
  if (l && !r) return none();
  if (l == r) return leftIncluded && rightIncluded ? Find(right) : none();
  if (leftIncluded && rightIncluded) return all();
  if (leftIncluded) return Find(left);
  if (rightIncluded) return Find(right);
  return none();
}

FBL_ArraySet* BF_BOOL::FindAsArraySet(const void* left, bool leftIncluded, const void* right, bool rightIncluded) {
  std::unique_ptr<FBL_BitSet> found(Find(left, leftIncluded, right, rightIncluded));
  return new FBL_ArraySet(*found);
}

FBL_BitSet* BF_BOOL::Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) {
  const u32 low = left && TextIsTrue(left->c_str()) ? 1 : 0;
  const u32 high = right && TextIsTrue(right->c_str()) ? 1 : 0;
  return Find(left ? &low : nullptr, leftIncluded, right ? &high : nullptr, rightIncluded);
}

FBL_String* BF_BOOL::GetTokenValue(char*& text) {
  const char* end = text;
  const i64 v = BF_ParseSigned(text, INT_MIN, INT_MAX, false, &end);
  FBL_String* token = new FBL_String;
  token->SetInt(static_cast<i32>(v));
  text = const_cast<char*>(end);
  return token;
}

// ---- index and sort map -------------------------------------------------------------

FBL_SecondaryIndex* BF_BOOL::NewSXObject(bool unique) {
  (void)unique;
  return nullptr;
}

void BF_BOOL::AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) {
  (void)sorter;
  (void)value;
  if (!recID) recID = mRecID;
  if (!updateSortMap || !mTag || !mTag->mSortMap) return;
  bool kept = false;
  try {
    kept = mTag->mSortMap->UpdateOnAdding(recID, Get() ? 2 : 1) != 0;
  } catch (...) {
    DropSortMap(true);
    throw;
  }
  if (!kept) DropSortMap(true);
}

void BF_BOOL::DeleteFromIndex(bool updateSortMap, u32 recID) {
  if (!recID) recID = mRecID;
  if (updateSortMap && mTag && mTag->mSortMap) mTag->mSortMap->Set(recID, 0);
}

int BF_BOOL::CompareValueWith(const void* key) {
  const u32 a = *static_cast<const u32*>(GetValue());
  const u32 b = *static_cast<const u32*>(key);
  return a > b ? 1 : (a < b ? -1 : 0);
}

int BF_BOOL::Compare(const void* a, const void* b) { return int(WordOf(a)) - int(WordOf(b)); }

FBL_SM* BF_BOOL::GetSM(bool build) {
  // The field base's keeps a loaded map, or the one on disk, while it fits the table and
  // drops it otherwise; a new one comes from the bits, not from an index.
  if (FBL_SM* map = FBL_BaseField::GetSM(false)) return map;
  if (!build || !mTag || !mTable || !mTable->GetTableFile() || !mTable->GetTableFile()->IsOpen()) return nullptr;
  FBL_SM* built = BuildSM();
  mTag->mSortMap = built;
  return built;
}

FBL_SM* BF_BOOL::BuildSM() {
  if (!mTable) return nullptr;
  const u32 max = mTable->GetMaxRecID();
  std::unique_ptr<FBL_SM> map(MakeSortMap(max + 1));
  if (!map) return nullptr;
  try {
    std::unique_ptr<FBL_BitSet> trues(Find(&kTrue));
    map->Create();
    map->Open();
    map->Set(0, mTable->GetRecordCount() > 2 ? 1 : 0);
    for (u32 r = 1; r <= max; ++r) map->Set(r, trues->Include(r) ? 2 : 1);
  } catch (...) {
    // A half-built map is not left for a later session; the build's error is the news.
    try {
      map->ForgetMap();
    } catch (...) {
    }
    throw;
  }
  return map.release();
}

// ---- diagnosis ---------------------------------------------------------------------

bool BF_BOOL::Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose) {
  const u32 max = mTable ? mTable->GetMaxRecID() : 0;
  const u64 expected = ColumnBytes(max);
  FBL_BitSetFile* column = GetColumn();
  const u64 actual = column ? column->GetLength() : 0;
  if (actual == expected) return true;
  if (verbose) {
    report += "(!) Table has ";
    report += std::to_string(max).c_str();
    report += " physical records";
    report += " so Bool field must have length = ";
    report += std::to_string(expected).c_str();
    report += " but it is = ";
    report += std::to_string(actual).c_str();
    report += "\n";
  }
  return false;
}

// ---- files and records ------------------------------------------------------------

void BF_BOOL::MakeFile(u16 handle) {
  if (mTable && mTag && (mTag->mFlags & kFBL_Stored) && !mTag->mValueFile)
    mTag->mValueFile = new FBL_BitSetFile(ChooseDataFile(false), FileNameCode(TableFileKind(), handle), 0);
  AskForEncryptors();
}

void BF_BOOL::SetRecordsCount(u32 n) {
  FBL_BitSetFile* column = GetColumn();
  if (!column) return;
  column->Open();
  try {
    column->SetItemsCount(n);
  } catch (...) {
    try {
      column->Close();
    } catch (...) {
    }
    throw;
  }
  column->Close();
}

u32 BF_BOOL::ReadRecord(u32 recID, char* buffer) {
  mRecID = recID;
  mPending = 0;
  FBL_BitSetFile* column = GetColumn();
  if (!buffer) {
    mChanged = 0;
    mIsNull = 0;
  }
  if (!column) return 1;
  const u32 v = column->Get(recID) ? 1 : 0;
  std::memcpy(buffer ? static_cast<void*>(buffer) : static_cast<void*>(&mData), &v, 4);
  return 1;
}

u64 BF_BOOL::GetColumnLength(u32 maxRecID) const { return ColumnBytes(maxRecID); }

void BF_BOOL::WriteRecord(u32 recID) {
  mRecID = recID;
  if (FBL_BitSetFile* column = GetColumn()) {
    // A write into a closed file would stay in the cache and be lost.
    if (!column->IsOpen()) throw xFBL_Exception(ERR_FIELD, "the Boolean column is not open");
    column->Set(recID, mData != 0);
  }
  mChanged = 0;
}

void BF_BOOL::LoadOldValue() {
  if (GetMethod()) return;
  mSavedIsNull = mIsNull;
  mOldIsNull = 0;
  if (!mOldValue) mOldValue = new char[4];
  FBL_BitSetFile* column = GetColumn();
  const u32 v = mRecID && column && column->Get(mRecID) ? 1 : 0;
  std::memcpy(mOldValue, &v, 4);
}

void BF_BOOL::SetColumn(const u8* bits, u32 n) {
  FBL_BitSetFile* column = GetColumn();
  if (!column) return;
  const u32 kept = static_cast<u32>(std::min<u64>(n, column->GetAreaBytes()));
  column->WriteArea(bits, kept);
  column->Flush();
}

// BF_TablePTR. Invariants kept: the value pointer names mData for the field's life;
// every assignment reads at most the source's GetBytes() bytes of its value buffer.
#include "kernel/bf_table_ptr.h"

#include <algorithm>
#include <cstring>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "foundation/fbl_string.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_indexed_table.h"
#include "storage/fbl_byte_order.h"

namespace {

u32 Load(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// The signed Long's hash (every record id below 2^24 in group 128) for the ids below
// 2^31; the ids above, which it would put below them although they compare above,
// all go into the last group, so that groups follow the unsigned order.
unsigned char HashOfRecordID(const void* key) {
  const u32 v = Load(key);
  return v & 0x80000000u ? 255 : FBL_SortHashOfLong(key);
}

constexpr FBL_HashDS kTablePtrHashDS = {HashOfRecordID, 256};

}  // namespace

BF_TablePTR::BF_TablePTR() {
  mValue = &mData;
  mFixedSlots = true;
}

BF_TablePTR::BF_TablePTR(const char* name, FBL_IndexedTable* table, u16 flags)
    : FBL_BaseField(name, kTypeRecPtr, static_cast<u16>((flags | kFBL_Indexed | kFBL_Stored) & ~kFBL_Nullable)),
      mPointedTable(table) {
  mValue = &mData;
  mFixedSlots = true;
}

BF_TablePTR& BF_TablePTR::operator=(const FBL_IndexedTable* table) {
  Put(table ? table->GetCurrentRecID() : 0);
  return *this;
}

void BF_TablePTR::CopyParameters(FBL_BaseField* source) {
  if (auto* other = dynamic_cast<BF_TablePTR*>(source)) mPointedTable = other->mPointedTable;
}

void BF_TablePTR::Assign(FBL_BaseField& source) {
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  const bool isNull = source.IsNull();
  u32 v = 0;
  const void* p = source.GetValue();
  if (!isNull && p) {
    // A narrower source's bytes are its value's low-order bytes in native order.
    const u32 n = std::min<u32>(source.GetBytes(), 4);
    u8 word[4] = {0, 0, 0, 0};
    std::memcpy(FBL_HostIsBigEndian() ? word + 4 - n : word, p, n);
    v = Load(word);
  }
  mPending = 0;
  mData = v;
  mIsNull = isNull;
  mChanged = 1;
}

const FBL_HashDS* BF_TablePTR::GetHashDS() const { return &kTablePtrHashDS; }

void BF_TablePTR::SetFlags(u16 flags, bool store) {
  FBL_BaseField::SetFlags(static_cast<u16>(flags & ~kFBL_Nullable), store);
}

FBL_BitSet* BF_TablePTR::Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) {
  u32 low = 0;
  u32 high = 0;
  if (left) low = BF_ULONG::Parse(left->c_str(), false, nullptr);
  if (right) high = BF_ULONG::Parse(right->c_str(), false, nullptr);
  return FBL_BaseField::Find(left ? &low : nullptr, leftIncluded, right ? &high : nullptr, rightIncluded);
}

FBL_String* BF_TablePTR::GetTokenValue(char*& text) {
  const char* end = text;
  auto* token = new FBL_String;
  token->SetUInt(BF_ULONG::Parse(text, false, &end));
  text = const_cast<char*>(end);
  return token;
}

int BF_TablePTR::Compare(const void* a, const void* b) {
  const u32 x = Load(a);
  const u32 y = Load(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

int BF_TablePTR::CompareValueWith(const void* key) {
  Settle();
  return Compare(&mData, key);
}

FBL_SecondaryIndex* BF_TablePTR::NewSXObject(bool unique) { return NewFixedKeyIndex(unique); }

u32 BF_TablePTR::ReadRecord(u32 recID, char* buffer) {
  if (!buffer) mData = 0;
  return ReadFixedRecord(recID, buffer);
}

void BF_TablePTR::ConvertToNative(void* value, u32 length) {
  (void)length;
  u8* b = static_cast<u8*>(value);
  std::reverse(b, b + 4);
}

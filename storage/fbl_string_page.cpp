#include "storage/fbl_string_page.h"

#include <cstring>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_index_field.h"
#include "storage/fbl_index_file.h"

// Invariants (ReadContents checks them whenever a page comes into view, beside those of
// FBL_CountedPage): the v entries, each L + 5 bytes, fill exactly the used bytes of the
// value array (header word 6); word 4 is the offset of the last entry (0 without one).
// Every change of the value array sets both words in the same step.

FBL_StringPage::FBL_StringPage(FBL_IndexFile& index) : FBL_CountedPage(index, kHeader), mNewKey(256 + 8) {}

void FBL_StringPage::ReadContents() {
  if (GetCurrentPage() == 0) return;
  const u32 v = GetValueCount(), bytes = GetBytesInValueArray(), last = LoadU16(4);
  bool sound = u64(kHeader) + bytes + 4 * u64(GetRecIDCount()) <= mIndex.GetPageSize() &&
               !(v == 0 && GetRecIDCount() != 0);
  // Walk the entries: each must end inside the used bytes, and the last one at them.
  const char* va = ValueArray();
  u32 at = 0, lastAt = 0, n = 0;
  while (sound && at < bytes && n < v) {
    lastAt = at;
    at += static_cast<unsigned char>(va[at]) + 5;
    ++n;
  }
  if (!sound || n != v || at != bytes || lastAt != last) {
    // Out of view, so that no later call takes the words unchecked.
    Clear();
    mIndex.ThrowCorrupted("a string page's entries do not fit its counts");
  }
}

u32 FBL_StringPage::CurrentKeyBytes() const {
  mIndex.GetField().PutValueToIndex(mNewKey.data());
  return static_cast<unsigned char>(mNewKey[0]) + 1u;
}

u32 FBL_StringPage::GetNeedPlace() const { return (mFound || IsPageBig()) ? 4 : CurrentKeyBytes() + 8; }

u32 FBL_StringPage::GetValueBytes(const char* entry) { return static_cast<unsigned char>(entry[0]) + 1u; }

char* FBL_StringPage::GetLastValuePtr() { return ValueArray() + LoadU16(4); }

char* FBL_StringPage::GetListInfoPtr(char* entry) { return entry + GetValueBytes(entry); }

bool FBL_StringPage::GetNextValuePtr(char*& entry) {
  if (entry >= ValueArray() + GetBytesInValueArray()) return false;
  entry += GetValueBytes(entry) + 4;
  return true;
}

char* FBL_StringPage::GetPrevValuePtr(char* entry) {
  char* e = ValueArray();
  if (entry <= e) return nullptr;
  for (;;) {
    char* next = e;
    if (!GetNextValuePtr(next) || next >= entry) return e;
    e = next;
  }
}

u32 FBL_StringPage::GetBytesInValueArray() { return LoadU16(6); }

void FBL_StringPage::SetValueArray(u16 bytes, u16 lastOffset, char* header) {
  if (header) {
    const bool swap = mIndex.IsSwapped();
    FBL_StoreU16(header + 4, lastOffset, swap);
    FBL_StoreU16(header + 6, bytes, swap);
    return;
  }
  StoreU16(4, lastOffset);
  StoreU16(6, bytes);
}

void FBL_StringPage::PrepareSpaceForNewValue() {
  const u32 size = CurrentKeyBytes() + 4;
  const u32 bytes = GetBytesInValueArray();
  const u32 last = LoadU16(4);
  char* va = ValueArray();
  std::memmove(va + mPlace + size, va + mPlace, bytes - mPlace);
  Write(va + mPlace, bytes - mPlace + size, 0);
  // The new entry is the last when it goes at the end; else the last one moves up.
  const u32 newLast = mPlace >= bytes ? mPlace : last + size;
  SetValueArray(static_cast<u16>(bytes + size), static_cast<u16>(newLast), nullptr);
}

void FBL_StringPage::DeleteCurrentValue() {
  char* va = ValueArray();
  const u32 size = GetValueBytes(va + mPlace) + 4;
  const u32 bytes = GetBytesInValueArray();
  const u32 last = LoadU16(4);
  u32 newLast = last - size;
  if (mPlace == last) {
    char* previous = GetPrevValuePtr(va + mPlace);
    newLast = previous ? static_cast<u32>(previous - va) : 0;
  }
  va = ValueArray();
  std::memmove(va + mPlace, va + mPlace + size, bytes - mPlace - size);
  std::memset(va + bytes - size, 0, size);
  Write(va + mPlace, bytes - mPlace, 0);
  SetValueArray(static_cast<u16>(bytes - size), static_cast<u16>(newLast), nullptr);
}

bool FBL_StringPage::SearchPlaceOfValueInArray() {
  if (IsPageBig()) {
    mPlace = 0;
    mFound = true;
    return true;
  }
  char* va = ValueArray();
  const u32 bytes = GetBytesInValueArray();
  // A scan from the first entry: a place left from another page, or from before a
  // change of this one, could lie inside an entry.
  char* from = va;
  char* to = va + bytes;
  char* e = from;
  while (e < to) {
    const i32 c = CompareKeyOf(e);
    if (c <= 0) {
      mPlace = static_cast<u32>(e - va);
      mFound = c == 0;
      return mFound;
    }
    if (!GetNextValuePtr(e)) break;
  }
  mPlace = static_cast<u32>(to - va);
  mFound = false;
  return false;
}

#include "storage/fbl_counted_page.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_hash_table.h"
#include "storage/fbl_index_field.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sort_map.h"
#include "storage/fbl_inventory_page.h"

// Invariants (CheckPages checks them; test builds check the pages around every change):
// - header + value array + 4r fits the page; the counts of the entries are at least 1
//   and add up to r; keys ascend strictly on a page;
// - a key lies on one page or on one run of big pages, never on two: keys ascend
//   strictly from page to page, except from one page of a run to the next, which hold
//   the same key; a big page holds exactly one entry; RecIDs ascend within a key's list
//   and through the pages of its run;
// - no page is left without RecIDs: a big page whose last RecID goes is emptied (v := 0)
//   so that TryToJoin deletes it.
//
// Order of a split (the file is left as far as it got when a step fails; the index's
// pair count is then unchanged):
//   1. the page is copied aside;
//   2. a new logical page c + 1 is inserted (physical page, hash table, inventory) and,
//      for a page of one key, marked big (page c becomes the first of a run);
//   3. the upper part (larger RecIDs, or the later keys) goes to the new page;
//   4. the lower part is written back over page c.
// A join copies page c aside, appends its entries (or, within a run, only its RecIDs)
// to page c - 1 and deletes page c.

namespace {

u32 Max(u32 a, u32 b) { return a > b ? a : b; }

}  // namespace

FBL_CountedPage::FBL_CountedPage(FBL_IndexFile& index, u16 pageHeaderLength)
    : FBL_LogicalPage(index, pageHeaderLength),
      mEntrySize(static_cast<u16>(mValueSize + 4)),
      mFound(false),
      mPlace(0),
      mKey(Max(mValueSize, 256) + 8) {}

// ---------------------------------------------------------------------------------
// The value array

void FBL_CountedPage::PrepareSpaceForNewValue() {
  char* va = ValueArray();
  const u32 bytes = GetBytesInValueArray();
  std::memmove(va + mPlace + mEntrySize, va + mPlace, bytes - mPlace);
  Write(va + mPlace, bytes - mPlace + mEntrySize, 0);
}

void FBL_CountedPage::DeleteCurrentValue() {
  char* va = ValueArray();
  const u32 bytes = GetBytesInValueArray();
  std::memmove(va + mPlace, va + mPlace + mEntrySize, bytes - mPlace - mEntrySize);
  std::memset(va + bytes - mEntrySize, 0, mEntrySize);
  Write(va + mPlace, bytes - mPlace, 0);
}

u32 FBL_CountedPage::GetValueBytes(const char* entry) {
  (void)entry;
  return mValueSize;
}

char* FBL_CountedPage::GetLastValuePtr() {
  const u32 v = GetValueCount();
  return ValueArray() + (v == 0 ? 0 : (v - 1) * mEntrySize);
}

char* FBL_CountedPage::GetListInfoPtr(char* entry) { return entry + mValueSize; }

bool FBL_CountedPage::GetNextValuePtr(char*& entry) {
  if (entry >= ValueArray() + GetBytesInValueArray()) return false;
  entry += mEntrySize;
  return true;
}

char* FBL_CountedPage::GetPrevValuePtr(char* entry) {
  char* va = ValueArray();
  return entry <= va ? nullptr : entry - mEntrySize;
}

u32 FBL_CountedPage::GetBytesInValueArray() { return GetValueCount() * mEntrySize; }

void FBL_CountedPage::SetValueArray(u16 bytes, u16 lastOffset, char* header) {
  (void)bytes;
  (void)lastOffset;
  (void)header;
}

u32 FBL_CountedPage::GetOffsetOfList() {
  char* va = ValueArray();
  char* end = va + GetBytesInValueArray();
  char* place = va + mPlace;
  const u32 r = GetRecIDCount();
  if (place >= end) return 4 * r;
  u32 sum = 0;
  for (char* e = va; e < place;) {
    sum += CountOf(e);
    if (sum > r) mIndex.ThrowCorrupted("a page's counts exceed its RecIDs");
    if (!GetNextValuePtr(e)) break;
  }
  return 4 * sum;
}

// ---------------------------------------------------------------------------------
// Keys, counts and RecID entries

const char* FBL_CountedPage::KeyOf(const char* entry) {
  const u32 n = GetValueBytes(entry);
  if (n > mKey.size()) mIndex.ThrowCorrupted("a key is longer than a key can be");
  std::memcpy(mKey.data(), entry, n);
  if (mIndex.IsSwapped()) FBL_IndexKeyToNative(mIndex.GetField().GetIndexKeyType(), mKey.data());
  return mKey.data();
}

i32 FBL_CountedPage::CompareKeyOf(const char* entry) { return mIndex.GetField().CompareValueWith(KeyOf(entry)); }

u32 FBL_CountedPage::CountOf(char* entry) { return FBL_LoadU32(GetListInfoPtr(entry), mIndex.IsSwapped()); }

void FBL_CountedPage::SetCountOf(char* entry, u32 count) {
  char* p = GetListInfoPtr(entry);
  FBL_StoreU32(p, count, mIndex.IsSwapped());
  Write(p, 4, 0);
}

void FBL_CountedPage::ListOf(u32 offset, u32& start, u32& count) {
  const u32 saved = mPlace;
  mPlace = offset;
  start = GetOffsetOfList() / 4;
  mPlace = saved;
  count = CountOf(ValueArray() + offset);
  if (u64(start) + count > GetRecIDCount()) mIndex.ThrowCorrupted("a key's RecIDs lie past the page's");
}

u32 FBL_CountedPage::RecIDAt(u32 i) { return LoadU32(mIndex.GetPageSize() - 4 - 4 * i); }

bool FBL_CountedPage::FindPlaceForAdress(u32 offset, u32 count, u32& position) {
  // Entries ascend with their number (and descend with their address).
  u32 lo = offset / 4, hi = offset / 4 + count;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (RecIDAt(mid) < mRecID)
      lo = mid + 1;
    else
      hi = mid;
  }
  position = lo;
  return lo < offset / 4 + count && RecIDAt(lo) == mRecID;
}

void FBL_CountedPage::InsertRecIDEntry(u32 pos, u32 recID) {
  const u32 r = GetRecIDCount();
  const u32 size = mIndex.GetPageSize();
  char* d = Data();
  std::memmove(d + size - 4 * r - 4, d + size - 4 * r, 4 * size_t(r - pos));
  FBL_StoreU32(d + size - 4 * pos - 4, recID, mIndex.IsSwapped());
  Write(d, 4 * (r - pos + 1), size - 4 * r - 4);
  StoreU16(2, static_cast<u16>(r + 1));
}

void FBL_CountedPage::RemoveRecIDEntry(u32 pos) {
  const u32 r = GetRecIDCount();
  const u32 size = mIndex.GetPageSize();
  char* d = Data();
  std::memmove(d + size - 4 * r + 4, d + size - 4 * r, 4 * size_t(r - pos - 1));
  std::memset(d + size - 4 * r, 0, 4);
  Write(d, 4 * (r - pos), size - 4 * r);
  StoreU16(2, static_cast<u16>(r - 1));
}

void FBL_CountedPage::StoreNewValue(char* entry) {
  mPlace = static_cast<u32>(entry - ValueArray());
  PrepareSpaceForNewValue();
  char* e = PlacePtr();
  mIndex.GetField().PutValueToIndex(e);
  if (mIndex.IsSwapped()) FBL_IndexKeyToStored(mIndex.GetField().GetIndexKeyType(), e);
  Write(e, GetValueBytes(e), 0);
  SetCountOf(e, 1);
  StoreU16(0, static_cast<u16>(GetValueCount() + 1));
}

bool FBL_CountedPage::GoToNextValue() {
  char* e = PlacePtr();
  if (!GetNextValuePtr(e)) return false;
  mPlace = static_cast<u32>(e - ValueArray());
  return e < ValueArray() + GetBytesInValueArray();
}

// ---------------------------------------------------------------------------------
// Big pages

bool FBL_CountedPage::IsPageBig() const {
  return mLogicalPage != 0 && mIndex.GetInventory().IsPageBig(mLogicalPage);
}

bool FBL_CountedPage::IsFirstBigPage() const {
  return mLogicalPage != 0 && mIndex.GetInventory().IsPageFirstBig(mLogicalPage);
}

u32 FBL_CountedPage::GetFirstBigPage() const { return mIndex.GetInventory().GetFirstBigPage(mLogicalPage); }

u32 FBL_CountedPage::GetLastBigPage() const {
  const u32 last = mIndex.GetInventory().GetLastBigPage(mLogicalPage);
  const u32 count = mIndex.GetLogicalPageCount();
  return last > count ? count : last;
}

u32 FBL_CountedPage::CountOnBigPages() {
  const u32 first = GetFirstBigPage(), last = GetLastBigPage();
  u32 sum = 0;
  for (u32 n = first; n <= last; ++n) {
    GoToPage(n);
    sum += GetRecIDCount();
  }
  return sum;
}

void FBL_CountedPage::LocateBigPage() {
  // The last page of the run whose smallest RecID is not above the pair's (the first
  // page when there is none), found by halving the run; the page in view narrows it
  // first, so pairs added in RecID order cost no page change.
  u32 lo = GetFirstBigPage(), hi = GetLastBigPage();
  const u32 here = mLogicalPage;
  if (GetRecIDCount() == 0 || RecIDAt(0) <= mRecID)
    lo = here;
  else if (here > lo)
    hi = here - 1;
  else
    hi = lo;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo + 1) / 2;
    GoToPage(mid);
    if (GetRecIDCount() == 0 || RecIDAt(0) <= mRecID)
      lo = mid;
    else
      hi = mid - 1;
  }
  GoToPage(lo);
}

void FBL_CountedPage::MakeEmptyPage(u32 n) {
  MakeNewLogicalPage(n);
  StoreU16(0, 0);
  StoreU16(2, 0);
  SetValueArray(0, 0, nullptr);
  mFound = false;
  mPlace = 0;
}

void FBL_CountedPage::CorrectFoundPage() {
  const i32 c = GetValueCount() == 0 ? 0 : CompareKeyOf(ValueArray());
  if (c == 0) return;
  if (c < 0) {
    // Below the run's key: a page of its own before the run.
    MakeEmptyPage(GetFirstBigPage());
    return;
  }
  const u32 end = GetLastBigPage();
  if (end == Group().GetLastPage()) {
    MakeEmptyPage(end + 1);
    return;
  }
  GoToPage(end + 1);
  // Between two runs of other keys: a page of its own.
  if (IsPageBig() && GetValueCount() != 0 && CompareKeyOf(ValueArray()) < 0) MakeEmptyPage(end + 1);
}

// ---------------------------------------------------------------------------------
// Page location

i32 FBL_CountedPage::CompareWithValue() {
  // An empty page (left by a failed change) tells nothing: searches pass it to the left.
  if (GetValueCount() == 0) return -1;
  char* va = ValueArray();
  if (IsPageBig()) return CompareKeyOf(va) < 0 ? -1 : 1;
  const i32 c = CompareKeyOf(va);
  if (c < 0) return -1;
  if (c == 0) return 0;
  return CompareKeyOf(GetLastValuePtr()) > 0 ? 1 : 0;
}

i32 FBL_CountedPage::CompareWithPair() {
  const u32 v = GetValueCount();
  if (v == 0) return -10;
  char* va = ValueArray();
  const i32 c = CompareKeyOf(va);
  if (c < 0) return -10;
  if (v == 1) {
    if (c > 0) return 10;
    const u32 r = GetRecIDCount();
    if (r == 0) return 0;
    if (mRecID > RecIDAt(r - 1)) return 1;
    if (mRecID < RecIDAt(0)) return -1;
    return 0;
  }
  return CompareKeyOf(GetLastValuePtr()) > 0 ? 10 : 0;
}

u32 FBL_CountedPage::NarrowSearch(i32 c, u32& first, u32& last) {
  const bool big = IsPageBig();
  if (c < 0) {
    const u32 start = big ? GetFirstBigPage() : mLogicalPage;
    last = start - 1 > first ? start - 1 : first;
    return 0;
  }
  const u32 end = big ? GetLastBigPage() : mLogicalPage;
  if (end == Group().GetLastPage()) return end;
  first = end;
  return 0;
}

void FBL_CountedPage::LocatePage() {
  FBL_HashGroup& group = Group();
  u32 first = group.GetFirstPage();
  u32 last = group.GetLastPage();
  if (first < last && mLogicalPage >= first && mLogicalPage <= last && GetValueCount() != 0) {
    const i32 c = CompareWithValue();
    if (c == 0) return;
    if (const u32 end = NarrowSearch(c, first, last)) {
      GoToPage(end);
      return;
    }
  }
  BinSearch(first, last);
}

void FBL_CountedPage::FindPageForAdding_aux() {
  FBL_HashGroup& group = Group();
  u32 first = group.GetFirstPage();
  u32 last = group.GetLastPage();
  if (first < last && mLogicalPage >= first && mLogicalPage <= last) {
    const i32 c = CompareWithPair();
    // Between the page's keys, or its one key: the pair belongs here (on a big page,
    // somewhere in its run). A RecID below the first page of a run stays in the run.
    if (c > -10 && c < 10) return;
    if (const u32 end = NarrowSearch(c, first, last)) {
      // A larger key than a run's at the group's end gets a page after the run.
      if (IsPageBig()) MakeEmptyPage(end + 1);
      return;
    }
  }
  BinSearch(first, last);
  if (IsPageBig()) CorrectFoundPage();
}

void FBL_CountedPage::FindMakePageOnAdding() {
  FindPageForAdding_aux();
  if (IsPageBig()) {
    LocateBigPage();
    mPlace = 0;
    mFound = true;
  }
}

void FBL_CountedPage::FindPageOnDeleting() {
  LocatePage();
  if (IsPageBig()) {
    mFound = GetValueCount() != 0 && CompareKeyOf(ValueArray()) == 0;
    if (mFound) LocateBigPage();
    mPlace = 0;
  }
}

void FBL_CountedPage::FindPageWithValue() {
  // A run whose key is not the value stays in view; callers read its key.
  LocatePage();
  if (IsPageBig()) {
    mFound = GetValueCount() != 0 && CompareKeyOf(ValueArray()) == 0;
    mPlace = 0;
  }
}

bool FBL_CountedPage::SearchPlaceOfValueInArray() {
  if (IsPageBig()) {
    mPlace = 0;
    mFound = true;
    return true;
  }
  const u32 v = GetValueCount();
  char* va = ValueArray();
  u32 lo = 0, hi = v;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (CompareKeyOf(va + mid * mEntrySize) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  mPlace = hi * mEntrySize;
  mFound = hi < v && CompareKeyOf(va + mPlace) == 0;
  return mFound;
}

bool FBL_CountedPage::FindValue(u32* count) {
  FindPageWithValue();
  bool found;
  u32 n = 0;
  if (IsPageBig()) {
    found = mFound;
    if (found) n = CountOnBigPages();
  } else {
    found = SearchPlaceOfValueInArray();
    u32 start;
    if (found) ListOf(mPlace, start, n);
  }
  if (count) *count = n;
  return found;
}

void FBL_CountedPage::ReadContents() {
  if (GetCurrentPage() == 0) return;
  const u32 v = LoadU16(0), r = GetRecIDCount();
  const u64 used = u64(GetPageHeaderLength()) + GetBytesInValueArray() + 4 * u64(r);
  const char* problem = used > mIndex.GetPageSize() ? "a page's counts do not fit it"
                        : v == 0 && r != 0          ? "a page holds RecIDs without a key"
                                                    : nullptr;
  if (!problem) return;
  // A damaged page leaves the view, so that the next look at it is checked again.
  Clear();
  mIndex.ThrowCorrupted(problem);
}

// ---------------------------------------------------------------------------------
// Adding and removing

u32 FBL_CountedPage::GetEmptyBytes() {
  const u32 size = mIndex.GetPageSize();
  const u32 r = GetRecIDCount();
  // A big page without RecIDs holds nothing: its entry waits to be written again.
  if (r == 0 && IsPageBig()) return size - GetPageHeaderLength();
  const u64 used = u64(GetPageHeaderLength()) + GetBytesInValueArray() + 4 * u64(r);
  return used < size ? static_cast<u32>(size - used) : 0;
}

u32 FBL_CountedPage::GetNeedPlace() const { return (mFound || IsPageBig()) ? 4 : u32(mEntrySize) + 4; }

void FBL_CountedPage::AddToEmptyPage() {
  mPlace = 0;
  StoreNewValue(ValueArray());
  InsertRecIDEntry(0, mRecID);
}

bool FBL_CountedPage::AddToCurrentPage() {
  char* va = ValueArray();
  if (IsPageBig()) {
    if (GetValueCount() == 0) {
      AddToEmptyPage();
      return true;
    }
    u32 pos;
    if (FindPlaceForAdress(0, GetRecIDCount(), pos)) return false;
    SetCountOf(va, CountOf(va) + 1);
    InsertRecIDEntry(pos, mRecID);
    return true;
  }
  if (!mFound) {
    const u32 start = GetOffsetOfList() / 4;
    StoreNewValue(PlacePtr());
    InsertRecIDEntry(start, mRecID);
    return true;
  }
  if (mIndex.IsUnique()) throw xFBL_FieldIsUnique(ERR_FIELD_IS_UNIQUE);
  u32 start, count, pos;
  ListOf(mPlace, start, count);
  if (FindPlaceForAdress(4 * start, count, pos)) return false;
  SetCountOf(PlacePtr(), count + 1);
  InsertRecIDEntry(pos, mRecID);
  return true;
}

bool FBL_CountedPage::DeleteFromCurrentPage() {
  char* va = ValueArray();
  if (IsPageBig()) {
    if (GetValueCount() == 0 || CompareKeyOf(va) != 0) return false;
    const u32 r = GetRecIDCount();
    u32 pos;
    // An absent RecID changes nothing, as on other pages: a removal done again after one
    // that failed once its RecID had gone must not fail.
    if (!FindPlaceForAdress(0, r, pos)) return false;
    if (r == 1) {
      // The page is empty now and goes at the join.
      mPlace = 0;
      DeleteCurrentValue();
      StoreU16(0, 0);
      SetValueArray(0, 0, nullptr);
    } else {
      SetCountOf(ValueArray(), CountOf(ValueArray()) - 1);
    }
    RemoveRecIDEntry(pos);
    return true;
  }
  if (!SearchPlaceOfValueInArray()) return false;
  u32 start, count, pos;
  ListOf(mPlace, start, count);
  if (!FindPlaceForAdress(4 * start, count, pos)) return false;
  if (count == 1) {
    DeleteCurrentValue();
    StoreU16(0, static_cast<u16>(GetValueCount() - 1));
  } else {
    SetCountOf(PlacePtr(), count - 1);
  }
  RemoveRecIDEntry(pos);
  if (GetRecIDCount() == 0) SetValueArray(0, 0, nullptr);
  return true;
}

// ---------------------------------------------------------------------------------
// Splitting and joining

bool FBL_CountedPage::DontSplitContents() {
  if (CompareWithPair() <= 0) return false;
  if (mLogicalPage == Group().GetLastPage()) return true;
  if (IsPageBig() && GetLastBigPage() == mLogicalPage) return true;
  return GetValueCount() == 1;
}

void FBL_CountedPage::SetPagesIfNotSplit() {
  const u32 c = mLogicalPage;
  if (GetValueCount() != 1) {
    MakeEmptyPage(c + 1);
    return;
  }
  // One key: the pair goes to a new big page of the run after this one, which gets the
  // key with its first RecID (an add that fails before leaves an empty page, which
  // searches pass and the next join deletes).
  const bool wasBig = IsPageBig();
  MakeEmptyPage(c + 1);
  FBL_InventoryPage& inventory = mIndex.GetInventory();
  inventory.SetPageIsBig(c + 1);
  if (!wasBig) inventory.SetPageIsFirstBig(c);
  mFound = true;
  mPlace = 0;
}

void FBL_CountedPage::Split() {
  const u32 c = mLogicalPage;
  const u32 v = GetValueCount();
  const bool big = IsPageBig();
  if (!big && v == 1) {
    const i32 k = CompareKeyOf(ValueArray());
    if (k != 0) {
      // Another key than the page's only one: a page of its own beside it.
      MakeEmptyPage(k < 0 ? c : c + 1);
      return;
    }
  }
  if (DontSplitContents()) {
    SetPagesIfNotSplit();
    return;
  }
  SplitContents();
}

u32 FBL_CountedPage::MoveHalfOfContents(char* copy) {
  // The page in view is the new page c + 1, zeroed; the copy is page c.
  const bool swap = mIndex.IsSwapped();
  const u32 size = mIndex.GetPageSize();
  const u32 header = GetPageHeaderLength();
  const u32 c = mLogicalPage - 1;
  // The copy read through the page's own operations: the view shows it for a moment.
  char* d = Data();
  std::memcpy(d, copy, size);
  const u32 v = GetValueCount(), r = GetRecIDCount(), bytes = GetBytesInValueArray();
  const u32 lastOffset = static_cast<u32>(GetLastValuePtr() - ValueArray());
  FBL_InventoryPage& inventory = mIndex.GetInventory();
  const bool big = inventory.IsPageBig(c);
  u32 keepKeys, keepBytes, keepLast, keepRecIDs;
  if (v == 1 || big) {
    keepKeys = 1;
    keepBytes = bytes;
    keepLast = 0;
    keepRecIDs = r - r / 2;
  } else {
    // Keys from the first until half the page is reached stay, but one key at least
    // moves and one stays.
    keepKeys = 0;
    keepRecIDs = 0;
    u32 sum = 0;
    char* va = ValueArray();
    char* e = va;
    char* previous = va;
    while (keepKeys < v - 1 && (keepKeys == 0 || sum < size / 2)) {
      const u32 n = CountOf(e);
      previous = e;
      char* next = e;
      if (!GetNextValuePtr(next)) break;
      sum += static_cast<u32>(next - e) + 4 * n;
      keepRecIDs += n;
      ++keepKeys;
      e = next;
    }
    keepBytes = static_cast<u32>(e - va);
    keepLast = static_cast<u32>(previous - va);
    if (keepRecIDs > r) mIndex.ThrowCorrupted("a page's counts exceed its RecIDs");
  }
  const u32 moveRecIDs = r - keepRecIDs;
  if (moveRecIDs == 0 && keepKeys == v) mIndex.ThrowCorrupted("a split that frees no room");
  std::memset(d, 0, size);
  Write(d, size, 0);
  char* va = ValueArray();
  if (keepKeys == v) {
    // One key: the larger RecIDs go on to the new page of the run.
    std::memcpy(va, copy + header, bytes);
    StoreU16(0, 1);
    SetValueArray(static_cast<u16>(bytes), 0, nullptr);
    SetCountOf(va, moveRecIDs);
    const u32 infoOffset = static_cast<u32>(GetListInfoPtr(va) - va);
    FBL_StoreU32(copy + header + infoOffset, keepRecIDs, swap);
    if (!big) inventory.SetPageIsFirstBig(c);
    inventory.SetPageIsBig(c + 1);
  } else {
    std::memcpy(va, copy + header + keepBytes, bytes - keepBytes);
    StoreU16(0, static_cast<u16>(v - keepKeys));
    SetValueArray(static_cast<u16>(bytes - keepBytes), static_cast<u16>(lastOffset - keepBytes), nullptr);
    std::memset(copy + header + keepBytes, 0, bytes - keepBytes);
    FBL_StoreU16(copy, static_cast<u16>(keepKeys), swap);
    SetValueArray(static_cast<u16>(keepBytes), static_cast<u16>(keepLast), copy);
  }
  std::memcpy(d + size - 4 * moveRecIDs, copy + size - 4 * r, 4 * size_t(moveRecIDs));
  std::memset(copy + size - 4 * r, 0, 4 * size_t(moveRecIDs));
  StoreU16(2, static_cast<u16>(moveRecIDs));
  FBL_StoreU16(copy + 2, static_cast<u16>(keepRecIDs), swap);
  if (keepKeys == v) return moveRecIDs != 0 && RecIDAt(0) <= mRecID ? 2 : 1;
  return CompareKeyOf(va) >= 0 ? 2 : 1;
}

bool FBL_CountedPage::NeedToJoin() {
  if (!FBL_LogicalPage::NeedToJoin()) return false;
  if (IsFirstBigPage()) return false;
  return IsPageBig() || mLogicalPage <= 1 || !mIndex.GetInventory().IsPageBig(mLogicalPage - 1);
}

void FBL_CountedPage::MoveContentsTo(char* copy, u32 physicalPage) {
  // The page in view (c) is in the copy; its figures are taken before the view moves.
  const bool big = IsPageBig();
  const u32 cV = GetValueCount(), cR = GetRecIDCount(), cBytes = GetBytesInValueArray();
  const u32 cLast = static_cast<u32>(GetLastValuePtr() - ValueArray());
  const u32 size = mIndex.GetPageSize();
  const u32 header = GetPageHeaderLength();
  FBL_PhysicalPage::SetPage(physicalPage);
  ReadContents();
  const u32 v = GetValueCount(), r = GetRecIDCount(), bytes = GetBytesInValueArray();
  // Within a run only the RecIDs move (the key is the same).
  const bool keysToo = !big || v == 0;
  if (u64(header) + bytes + (keysToo ? cBytes : 0) + 4 * (u64(r) + cR) > size)
    mIndex.ThrowCorrupted("a join does not fit its page");
  char* d = Data();
  char* va = d + header;
  if (keysToo) {
    std::memcpy(va + bytes, copy + header, cBytes);
    Write(va + bytes, cBytes, 0);
    StoreU16(0, static_cast<u16>(v + cV));
    SetValueArray(static_cast<u16>(bytes + cBytes), static_cast<u16>(bytes + cLast), nullptr);
  } else {
    SetCountOf(va, CountOf(va) + cR);
  }
  d = Data();
  std::memcpy(d + size - 4 * (r + cR), copy + size - 4 * cR, 4 * size_t(cR));
  Write(d, 4 * cR, size - 4 * (r + cR));
  StoreU16(2, static_cast<u16>(r + cR));
}

// ---------------------------------------------------------------------------------
// Min, max, bookmarks and loads

// An emptied big page goes at once (TryToJoin), so the end pages always hold RecIDs.
void FBL_CountedPage::FindMinValue(u32& recID) { FindEndValue(recID, false); }

void FBL_CountedPage::FindMaxValue(u32& recID) { FindEndValue(recID, true); }

FBL_BookMark* FBL_CountedPage::SetLeftBookMark(bool inclusive) {
  const u32 count = mIndex.GetLogicalPageCount();
  u32 page, item = 0;
  bool found = false;
  if (Group().IsEmpty()) {
    page = PageAfterEmptyGroup();
  } else {
    LocatePage();
    if (IsPageBig()) {
      // The run's key against the bound: the whole run, or none of it.
      const i32 c = GetValueCount() == 0 ? 1 : CompareKeyOf(ValueArray());
      found = c == 0;
      page = (c < 0 || (c == 0 && inclusive)) ? GetFirstBigPage() : GetLastBigPage() + 1;
    } else {
      found = SearchPlaceOfValueInArray();
      page = mLogicalPage;
      item = mPlace;
      if (found && !inclusive) {
        GoToNextValue();
        item = mPlace;
      }
      if (item >= GetBytesInValueArray()) {
        ++page;
        item = 0;
      }
    }
  }
  if (page > count) return new FBL_BookMark(FBL_BookMark::kAfterLast);
  if (page == 1 && item == 0 && !found) return new FBL_BookMark(FBL_BookMark::kBeforeFirst);
  return new FBL_BookMark(page, static_cast<u16>(item));
}

FBL_BookMark* FBL_CountedPage::SetRightBookMark(bool inclusive) {
  const u32 end = mIndex.GetPageSize() - GetPageHeaderLength();
  u32 page, item = end;
  if (Group().IsEmpty()) {
    page = PageBeforeEmptyGroup();
  } else {
    LocatePage();
    if (IsPageBig()) {
      // Above the run (or on its key, inclusive): the end of its last page; else the
      // end of the page before it.
      const i32 c = GetValueCount() == 0 ? 1 : CompareKeyOf(ValueArray());
      page = (c > 0 || (c == 0 && inclusive)) ? GetLastBigPage() : GetFirstBigPage() - 1;
    } else {
      const bool found = SearchPlaceOfValueInArray();
      page = mLogicalPage;
      char* va = ValueArray();
      char* chosen = nullptr;
      if (found && inclusive)
        chosen = PlacePtr();
      else if (mPlace >= GetBytesInValueArray())
        chosen = GetValueCount() == 0 ? nullptr : GetLastValuePtr();
      else
        chosen = GetPrevValuePtr(PlacePtr());
      if (chosen)
        item = static_cast<u32>(chosen - va);
      else
        --page;
    }
  }
  if (page == 0) return new FBL_BookMark(FBL_BookMark::kBeforeFirst);
  return new FBL_BookMark(page, static_cast<u16>(item));
}

template <class Take>
void FBL_CountedPage::ForEachListInRange(const FBL_BookMark& left, const FBL_BookMark& right, Take take) {
  u32 first, last;
  if (!RangePages(left, right, first, last)) return;
  for (u32 page = first; page <= last; ++page) {
    GoToPage(page);
    if (GetValueCount() == 0) continue;
    const u32 bytes = GetBytesInValueArray();
    const u32 r = GetRecIDCount();
    u32 from = 0, to = bytes;
    if (!IsPageBig()) {
      if (page == first && left.mType == FBL_BookMark::kOnPair) from = left.mItem;
      if (page == last && right.mType == FBL_BookMark::kOnPair && right.mItem < bytes) {
        char* e = ValueArray() + right.mItem;
        GetNextValuePtr(e);
        to = static_cast<u32>(e - ValueArray());
      }
    }
    if (from >= to) continue;
    mPlace = from;
    u32 start = GetOffsetOfList() / 4;
    for (u32 offset = from; offset < to;) {
      char* e = ValueArray() + offset;
      const u32 n = CountOf(e);
      if (u64(start) + n > r) mIndex.ThrowCorrupted("a key's RecIDs lie past the page's");
      take(offset, start, start + n);
      start += n;
      if (!GetNextValuePtr(e)) break;
      offset = static_cast<u32>(e - ValueArray());
    }
  }
}

namespace {

// RecID entries from ... to - 1 of a page, in entry order (ascending).
void AppendEntries(FBL_ArraySet& set, FBL_CountedPage& page, u32 from, u32 to, bool swapped) {
  if (from >= to) return;
  if (!swapped) {
    // Entry i is the u32 that ends 4i bytes before the page end.
    const char* p = page.Data() + page.GetIndex().GetPageSize() - 4 - 4 * from;
    set.AppendItemsReverse(reinterpret_cast<const u32*>(p), to - from);
    return;
  }
  for (u32 i = from; i < to; ++i) {
    const u32 r = page.RecIDAt(i);
    set.AppendItems(&r, 1);
  }
}

}  // namespace

FBL_ArraySet* FBL_CountedPage::LoadRangeAsArraySet(const FBL_BookMark& left, const FBL_BookMark& right) {
  std::unique_ptr<FBL_ArraySet> set(
      new FBL_ArraySet(RangeCapacity(left, right, (mIndex.GetPageSize() - GetPageHeaderLength()) / 4)));
  const bool swapped = mIndex.IsSwapped();
  ForEachListInRange(left, right, [&](u32, u32 from, u32 to) { AppendEntries(*set, *this, from, to, swapped); });
  return set.release();
}

FBL_BitSet* FBL_CountedPage::LoadRangeAsBitSet(const FBL_BookMark& left, const FBL_BookMark& right, u32 bits) {
  std::unique_ptr<FBL_BitSet> set(new FBL_BitSet(bits));
  ForEachListInRange(left, right, [&](u32, u32 from, u32 to) {
    for (u32 i = from; i < to; ++i) {
      const u32 r = RecIDAt(i);
      if (r >= 1 && r <= bits) set->SetBit(r);
    }
  });
  return set.release();
}

FBL_ArraySet* FBL_CountedPage::LoadFirstN(u32 n) { return LoadEnd(n, true); }

FBL_ArraySet* FBL_CountedPage::LoadLastN(u32 n) { return LoadEnd(n, false); }

FBL_ArraySet* FBL_CountedPage::ConvertPointedSelection(FBL_ArraySet* set, const FBL_BookMark& left,
                                                       const FBL_BookMark& right) {
  std::unique_ptr<FBL_ArraySet> result(new FBL_ArraySet(set->GetCount()));
  const u32* wanted = set->GetItems();
  const u32 count = set->GetCount();
  const bool swapped = mIndex.IsSwapped();
  u32 j = 0;
  // A merge of two ascending runs: the keys of the range (the pages of a run one key)
  // and the set's RecIDs; j passes a RecID once no later key can equal it.
  ForEachListInRange(left, right, [&](u32 offset, u32 from, u32 to) {
    u32 key;
    std::memcpy(&key, KeyOf(ValueArray() + offset), 4);
    while (j < count && wanted[j] < key) ++j;
    if (j < count && wanted[j] == key) AppendEntries(*result, *this, from, to, swapped);
  });
  return result.release();
}

u32 FBL_CountedPage::GetSM(FBL_SM* sm, u32 rank) {
  u32 r = rank - 1;
  u32 previousBig = 0;
  ForEachListInRange(FBL_BookMark(FBL_BookMark::kBeforeFirst), FBL_BookMark(FBL_BookMark::kAfterLast),
                     [&](u32, u32 from, u32 to) {
                       // A later page of a big run holds the run's key again: its rank stays.
                       const bool big = IsPageBig();
                       if (!(big && !IsFirstBigPage() && previousBig + 1 == mLogicalPage)) ++r;
                       previousBig = big ? mLogicalPage : 0;
                       for (u32 i = from; i < to; ++i) sm->Set(RecIDAt(i), r);
                     });
  return r;
}

void FBL_CountedPage::ConvertSM(FBL_SM* in, FBL_SM* out) {
  if (mValueSize != 4) mIndex.ThrowCorrupted("a sort map is converted only through keys that are record ids");
  ForEachListInRange(FBL_BookMark(FBL_BookMark::kBeforeFirst), FBL_BookMark(FBL_BookMark::kAfterLast),
                     [&](u32 offset, u32 from, u32 to) {
                       u32 key;
                       std::memcpy(&key, KeyOf(ValueArray() + offset), 4);
                       const u32 rank = in->Get(key);
                       for (u32 i = from; i < to; ++i) out->Set(RecIDAt(i), rank);
                     });
}

// ---------------------------------------------------------------------------------
// Checks

std::string FBL_CountedPage::CheckPages() { return CheckRange(1, mIndex.GetLogicalPageCount(), true); }

std::string FBL_CountedPage::CheckPagesNear(u32 n) { return CheckRange(n > 1 ? n - 1 : 1, n + 1, false); }

std::string FBL_CountedPage::CheckRange(u32 first, u32 last, bool whole) {
  const u32 count = mIndex.GetLogicalPageCount();
  if (last > count) last = count;
  const u32 saved = mLogicalPage;
  const u32 savedPlace = mPlace;
  const bool savedFound = mFound;
  FBL_IndexField& field = mIndex.GetField();
  const FBL_HashTable& table = mIndex.GetHashTable();
  FBL_InventoryPage& inventory = mIndex.GetInventory();
  std::vector<char> previous(mKey.size()), key(mKey.size());
  bool havePrevious = false;
  u32 previousRecID = 0;
  // The bounds of the last hash looked up: keys come in hash order, so the table is
  // asked once per group met rather than once per key.
  i32 boundsHash = -1;
  u32 groupFirst = 0, groupLast = 0;
  std::string problem;
  auto fail = [&](u32 n, const std::string& what) {
    if (problem.empty()) problem = "page " + std::to_string(n) + ": " + what;
  };
  // Compares key (in the field's value) with previous.
  auto compareWithPrevious = [&]() {
    const void* old = field.ExchangeValuePointer(key.data());
    const int c = field.CompareValueWith(previous.data());
    field.ExchangeValuePointer(const_cast<void*>(old));
    return c;
  };
  for (u32 n = first > 1 ? first - 1 : first; n <= last && problem.empty(); ++n) {
    GoToPage(n);
    const u32 v = GetValueCount(), r = GetRecIDCount();
    const bool big = inventory.IsPageBig(n), firstBig = inventory.IsPageFirstBig(n);
    if (v == 0 || r == 0) {
      if (whole) fail(n, "holds no RecID");
      havePrevious = false;
      continue;
    }
    if (big && v != 1) fail(n, "a big page holds " + std::to_string(v) + " keys");
    char* e = ValueArray();
    u32 sum = 0;
    for (u32 i = 0; i < v && problem.empty(); ++i) {
      const u32 c = CountOf(e);
      if (c == 0) fail(n, "key " + std::to_string(i) + " has no RecID");
      if (u64(sum) + c > r) fail(n, "the counts exceed the RecIDs");
      if (!problem.empty()) break;
      std::memcpy(key.data(), KeyOf(e), key.size());
      if (table.GetGroupCount() > 1) {
        const u8 hash = field.GetHashValue(key.data());
        if (hash != boundsHash) {
          boundsHash = hash;
          groupFirst = table.GetFirstPageOfGroup(hash);
          groupLast = table.GetLastPageOfGroup(hash);
        }
        if (groupFirst > n || groupLast < n) fail(n, "key " + std::to_string(i) + " lies outside its hash group");
        if (i == 0 && table.IsFirstPageOfGroup(n) && groupFirst != n)
          fail(n, "starts a group of another hash");
      }
      // A page continuing a run holds the run's key; any other key is above the one
      // before it.
      const bool continuesRun = i == 0 && big && !firstBig;
      if (havePrevious) {
        const int k = compareWithPrevious();
        if (continuesRun && k != 0) fail(n, "continues a run with another key");
        if (!continuesRun && k <= 0) fail(n, "key " + std::to_string(i) + " is not above the key before");
      } else if (continuesRun && n > first) {
        fail(n, "continues a run after an empty page");
      }
      for (u32 j = sum; j < sum + c; ++j) {
        const u32 id = RecIDAt(j);
        const bool firstOfKey = j == sum;
        if ((!firstOfKey || (continuesRun && havePrevious)) && id <= previousRecID)
          fail(n, "RecID entry " + std::to_string(j) + " is not above the one before");
        previousRecID = id;
      }
      sum += c;
      // The buffers trade places: the next key is copied over the old previous one.
      previous.swap(key);
      havePrevious = true;
      GetNextValuePtr(e);
    }
    if (problem.empty() && sum != r) fail(n, "the counts do not add up to the RecIDs");
  }
  GoToPage(saved);
  mPlace = savedPlace;
  mFound = savedFound;
  return problem;
}

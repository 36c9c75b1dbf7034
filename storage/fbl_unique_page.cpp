/*
 * Searches, edits, splits, joins and range-reads pages of sorted items. SearchPlaceOfValueInArray
 * leaves its answer in mFound and mPlace, and AddToCurrentPage works from them, so a search for
 * the same value must come before it. The range loaders share one walk over the pages between two
 * bookmarks and differ in what they do with an item. Whole items move between pages as raw bytes,
 * since both sides are in the file's byte order.
 */
#include "storage/fbl_unique_page.h"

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

namespace {

void Append(FBL_ArraySet& set, u32 recID) { set.AppendItems(&recID, 1); }

}  // namespace

// Invariants: the count at byte 0 is at most Capacity(); items 0 ... count - 1 ascend
// strictly by key. Every change is marked written before the next call into the cache.

FBL_UniquePage::FBL_UniquePage(FBL_IndexFile& index)
    : FBL_LogicalPage(index, 4),
      mItemSize(static_cast<u16>(mValueSize + 4)),
      mFound(false),
      mPlace(0),
      mKey(mValueSize) {}

// Rounds down after the 4-byte count: with 4-byte keys an item takes 8 bytes, so a 4,096-byte page
// holds 4,092 / 8 = 511.
u32 FBL_UniquePage::Capacity() const { return (mIndex.GetPageSize() - 4) / mItemSize; }

void FBL_UniquePage::ReadContents() {
  // A larger count would send item offsets past the end of the page.
  if (GetCurrentPage() != 0 && LoadU32(0) > Capacity()) mIndex.ThrowCorrupted("a page holds more items than fit");
}

// The result lasts until the next KeyAt or CompareKeyAt, which refill the same buffer.
const char* FBL_UniquePage::KeyAt(u32 i) {
  std::memcpy(mKey.data(), Data() + ItemOffset(i), mValueSize);
  if (mIndex.IsSwapped()) FBL_SwapIndexKey(mIndex.GetField().GetIndexKeyType(), mKey.data());
  return mKey.data();
}

i32 FBL_UniquePage::CompareKeyAt(u32 i) { return mIndex.GetField().CompareValueWith(KeyAt(i)); }

i32 FBL_UniquePage::CompareWithValue() {
  const u32 n = GetCount();
  // Also keeps n - 1 below from wrapping on an empty page.
  if (n == 0) return 0;
  if (CompareKeyAt(0) < 0) return -1;
  if (CompareKeyAt(n - 1) >= 0) return 1;
  return 0;
}

bool FBL_UniquePage::SearchPlaceOfValueInArray() {
  const u32 n = GetCount();
  u32 lo = 0, hi = n;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (CompareKeyAt(mid) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // With keys 10, 20, 30: value 20 gives place 1 and found, 25 gives place 2, and 35 gives 3, the
  // count, where there is no key to compare.
  mPlace = hi;
  mFound = hi < n && CompareKeyAt(hi) == 0;
  return mFound;
}

u32 FBL_UniquePage::GetEmptyBytes() {
  const u32 used = 4 + GetCount() * mItemSize;
  const u32 size = mIndex.GetPageSize();
  return used < size ? size - used : 0;
}

void FBL_UniquePage::PutItem(u32 i) {
  char* item = Data() + ItemOffset(i);
  mIndex.GetField().PutValueToIndex(item);
  if (mIndex.IsSwapped()) FBL_SwapIndexKey(mIndex.GetField().GetIndexKeyType(), item);
  Write(item, mValueSize, 0);
  StoreU32(ItemOffset(i) + mValueSize, mRecID);
}

bool FBL_UniquePage::FindValue(u32* count) {
  FindMakePageOnAdding();
  const bool found = SearchPlaceOfValueInArray();
  if (count) *count = found ? 1 : 0;
  return found;
}

void FBL_UniquePage::AddToEmptyPage() {
  PutItem(0);
  StoreU32(0, 1);
}

bool FBL_UniquePage::AddToCurrentPage() {
  if (mFound) throw xFBL_FieldIsUnique(ERR_FIELD_IS_UNIQUE);
  const u32 n = GetCount();
  char* data = Data();
  // The page must have room for one more item. With 5 items and place 2, items 2 to 4 move to 3 to
  // 5; the ranges overlap, hence memmove.
  std::memmove(data + ItemOffset(mPlace + 1), data + ItemOffset(mPlace), size_t(n - mPlace) * mItemSize);
  Write(data, (n - mPlace) * mItemSize, ItemOffset(mPlace + 1));
  PutItem(mPlace);
  StoreU32(0, n + 1);
  return true;
}

bool FBL_UniquePage::DeleteFromCurrentPage() {
  // Searches afresh, so no earlier search is needed; the key alone picks the item and mRecID is
  // not compared.
  if (!SearchPlaceOfValueInArray()) mIndex.ThrowCorrupted("a pair to remove is not in the index");
  const u32 n = GetCount();
  char* data = Data();
  std::memmove(data + ItemOffset(mPlace), data + ItemOffset(mPlace + 1), size_t(n - mPlace - 1) * mItemSize);
  Write(data, (n - mPlace - 1) * mItemSize, ItemOffset(mPlace));
  StoreU32(0, n - 1);
  return true;
}

void FBL_UniquePage::SetPagesIfNotSplit() {
  MakeNewLogicalPage(mLogicalPage + 1);
  StoreU32(0, 0);
  // The place still belongs to the page searched before; on the empty page an insertion has to
  // land at item 0.
  mFound = false;
  mPlace = 0;
}

u32 FBL_UniquePage::MoveHalfOfContents(char* copy) {
  const bool swap = mIndex.IsSwapped();
  const u32 n = FBL_LoadU32(copy, swap);
  // With 7 items, 3 stay in the copy and 4 go to the page in view. Only the copy's count shrinks;
  // its upper items remain as bytes past the count.
  const u32 keep = n / 2;
  FBL_StoreU32(copy, keep, swap);
  char* data = Data();
  std::memcpy(data + 4, copy + ItemOffset(keep), size_t(n - keep) * mItemSize);
  Write(data, (n - keep) * mItemSize, 4);
  StoreU32(0, n - keep);
  // Names the half the current value belongs to: 2 for the page in view, 1 for the copy.
  return CompareKeyAt(0) >= 0 ? 2 : 1;
}

void FBL_UniquePage::MoveContentsTo(char* copy, u32 physicalPage) {
  // The source page is emptied while still in view; SetPage then turns to the target.
  StoreU32(0, 0);
  FBL_PhysicalPage::SetPage(physicalPage);
  ReadContents();
  const u32 n = GetCount();
  const u32 add = FBL_LoadU32(copy, mIndex.IsSwapped());
  if (n + add > Capacity()) mIndex.ThrowCorrupted("a join does not fit its page");
  char* data = Data();
  // The order holds only if the copy's keys are all above those already here.
  std::memcpy(data + ItemOffset(n), copy + 4, size_t(add) * mItemSize);
  Write(data, add * mItemSize, ItemOffset(n));
  StoreU32(0, n + add);
}

FBL_BookMark* FBL_UniquePage::SetLeftBookMark(bool inclusive) {
  const u32 count = mIndex.GetLogicalPageCount();
  const FBL_HashGroup& group = Group();
  u32 page, item;
  bool found = false;
  if (group.IsEmpty()) {
    page = PageAfterEmptyGroup();
    item = 0;
  } else {
    FindMakePageOnAdding();
    found = SearchPlaceOfValueInArray();
    page = mLogicalPage;
    // The first item of the range: with keys 10, 20, 30 and value 20, item 1 when inclusive, 2
    // when not. Value 30 exclusive gives 3, the count, and so moves on to the next page.
    item = mPlace + (found && !inclusive ? 1 : 0);
    if (item >= GetCount()) {
      ++page;
      item = 0;
    }
  }
  if (page > count) return new FBL_BookMark(FBL_BookMark::kAfterLast);
  if (page == 1 && item == 0 && inclusive && !found) return new FBL_BookMark(FBL_BookMark::kBeforeFirst);
  return new FBL_BookMark(page, static_cast<u16>(item));
}

FBL_BookMark* FBL_UniquePage::SetRightBookMark(bool inclusive) {
  const FBL_HashGroup& group = Group();
  // Lies past the last possible item, so ForEachInRange cuts it to the page's real last item.
  const u32 end = Capacity() + 1;
  u32 page;
  i64 item;
  if (group.IsEmpty()) {
    page = PageBeforeEmptyGroup();
    item = end;
  } else {
    FindMakePageOnAdding();
    const bool found = SearchPlaceOfValueInArray();
    page = mLogicalPage;
    // The last item of the range: value 25 among 10, 20, 30 has place 2 and gives item 1. Signed,
    // because place 0 can give -1, which means the end of the page before.
    item = (inclusive && found) ? i64(mPlace) : i64(mPlace) - 1;
    if (item < 0) {
      --page;
      item = end;
    }
  }
  if (page == 0) return new FBL_BookMark(FBL_BookMark::kBeforeFirst);
  return new FBL_BookMark(page, static_cast<u16>(item));
}

// The callback reads item i of the page in view, so it must not turn to another page.
template <class Take>
void FBL_UniquePage::ForEachInRange(const FBL_BookMark& left, const FBL_BookMark& right, Take take) {
  u32 first, last;
  if (!RangePages(left, right, first, last)) return;
  const u32 leftItem = left.mType == FBL_BookMark::kBeforeFirst ? 0 : left.mItem;
  for (u32 page = first; page <= last; ++page) {
    GoToPage(page);
    const u32 n = GetCount();
    const u32 from = page == first ? leftItem : 0;
    u32 to = n == 0 ? 0 : n - 1;
    if (page == last && right.mType != FBL_BookMark::kAfterLast && right.mItem < to) to = right.mItem;
    if (n == 0 || from > to) continue;
    for (u32 i = from; i <= to; ++i) take(i);
  }
}

FBL_ArraySet* FBL_UniquePage::LoadRangeAsArraySet(const FBL_BookMark& left, const FBL_BookMark& right) {
  std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(RangeCapacity(left, right, Capacity())));
  // RecIDs arrive in key order, so the set is not necessarily ascending.
  ForEachInRange(left, right, [&](u32 i) { Append(*set, RecIDAt(i)); });
  return set.release();
}

FBL_BitSet* FBL_UniquePage::LoadRangeAsBitSet(const FBL_BookMark& left, const FBL_BookMark& right, u32 bits) {
  std::unique_ptr<FBL_BitSet> set(new FBL_BitSet(bits));
  ForEachInRange(left, right, [&](u32 i) {
    const u32 r = RecIDAt(i);
    // A RecID outside 1 to bits has no place in the set and is skipped.
    if (r >= 1 && r <= bits) set->SetBit(r);
  });
  return set.release();
}

FBL_ArraySet* FBL_UniquePage::ConvertPointedSelection(FBL_ArraySet* set, const FBL_BookMark& left,
                                                      const FBL_BookMark& right) {
  std::unique_ptr<FBL_ArraySet> result(new FBL_ArraySet(set->GetCount()));
  const u32* wanted = set->GetItems();
  const u32 count = set->GetCount();
  // Kept across pages, so the merge reads the set once; the set must be ascending.
  u32 j = 0;
  // A merge of two ascending runs: the keys of the range and the set's RecIDs.
  ForEachInRange(left, right, [&](u32 i) {
    u32 key;
    std::memcpy(&key, KeyAt(i), 4);
    while (j < count && wanted[j] < key) ++j;
    if (j < count && wanted[j] == key) {
      Append(*result, RecIDAt(i));
      ++j;
    }
  });
  return result.release();
}

u32 FBL_UniquePage::GetSM(FBL_SM* sm, u32 rank) {
  const u32 count = mIndex.GetLogicalPageCount();
  for (u32 page = 1; page <= count; ++page) {
    GoToPage(page);
    const u32 items = GetCount();
    for (u32 i = 0; i < items; ++i) sm->Set(RecIDAt(i), rank++);
  }
  // The last rank given: 5 items from rank 1 return 5, and an empty index returns rank - 1.
  return rank - 1;
}

void FBL_UniquePage::ConvertSM(FBL_SM* in, FBL_SM* out) {
  if (mValueSize != 4) mIndex.ThrowCorrupted("a sort map is converted only through keys that are record ids");
  const u32 count = mIndex.GetLogicalPageCount();
  for (u32 page = 1; page <= count; ++page) {
    GoToPage(page);
    const u32 items = GetCount();
    for (u32 i = 0; i < items; ++i) {
      u32 key;
      std::memcpy(&key, KeyAt(i), 4);
      // An item with key 7 and RecID 3 gives record 3 the rank that in holds for record 7.
      out->Set(RecIDAt(i), in->Get(key));
    }
  }
}

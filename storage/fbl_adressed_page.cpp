/*
 * Stores the RecIDs of each byte value as one ascending run over consecutive pages, with the run's
 * total on its first page. Adding first picks a page by RecID and then inserts there; removing
 * closes the gap and lowers the total. Range loads turn two bookmarks into a span of pages and
 * visit them in order. The methods share the page in view: accessors such as GetCount and RecIDAt
 * read whichever page GoToPage brought in last, so a method that switches pages must save what it
 * needs or go back.
 */
#include "storage/fbl_adressed_page.h"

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

// Invariants (CheckPages checks them):
// - n is 1 ... Capacity() on every page in the file (a page left empty is deleted);
// - the RecIDs of a group ascend strictly from its first page to its last;
// - the group total on a group's first page is the sum of n over the group's pages, and
//   0 on its other pages; no page is marked big.
//
// Order of an add (a remove mirrors it): the RecID goes on its page and n rises; then
// the group total on the group's first page. A split (FBL_LogicalPage::Split) writes the
// new page before the old one; a page that empties is deleted after its group total
// moved to the group's next page.

FBL_AdressedPage::FBL_AdressedPage(FBL_IndexFile& index) : FBL_LogicalPage(index, kHeader) {}

u32 FBL_AdressedPage::Capacity() const { return (mIndex.GetPageSize() - kHeader) / 4; }

void FBL_AdressedPage::ReadContents() {
  if (GetCurrentPage() == 0 || LoadU32(0) <= Capacity()) return;
  // Out of view, so that no later call takes the count unchecked.
  Clear();
  mIndex.ThrowCorrupted("a page holds more RecIDs than fit");
}

// Everything before lo is below recID and everything from hi on is not. With 3, 7, 9 on the page,
// 8 gives 2 and 10 gives 3, which is n and not a readable position.
u32 FBL_AdressedPage::Search(u32 recID) {
  u32 lo = 0, hi = GetCount();
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (RecIDAt(mid) < recID)
      lo = mid + 1;
    else
      hi = mid;
  }
  return hi;
}

i32 FBL_AdressedPage::CompareWithValue() {
  const u32 n = GetCount();
  // Without this, n - 1 below would wrap on an empty page.
  if (n == 0) return 0;
  const u32 first = RecIDAt(0);
  if (mRecID == first) return 0;
  if (mRecID < first) return -1;
  return mRecID > RecIDAt(n - 1) ? 1 : 0;
}

void FBL_AdressedPage::FindMakePageOnAdding() {
  FBL_HashGroup& group = Group();
  // Loads in record order append on the group's last page.
  GoToPage(group.GetLastPage());
  // With the last page in view, a RecID within or above it needs no search.
  if (CompareWithPair() >= 0) return;
  BinSearch(group.GetFirstPage(), group.GetLastPage());
}

u32 FBL_AdressedPage::GetEmptyBytes() { return mIndex.GetPageSize() - kHeader - 4 * GetCount(); }

// Sets the total to 1 directly instead of raising it, so the page must be the only one of its
// group.
void FBL_AdressedPage::AddToEmptyPage() {
  StoreU32(kHeader, mRecID);
  StoreU32(4, 1);
  StoreU32(0, 1);
  WriteContents();
}

void FBL_AdressedPage::ChangeGroupTotal(bool raise) {
  // GoToPage changes mLogicalPage, so the number is kept to bring the caller's page back.
  const u32 here = mLogicalPage;
  const u32 first = Group().GetFirstPage();
  if (here != first) GoToPage(first);
  const u32 total = GetGroupTotal();
  // Lowering a total of 0 would wrap to 4294967295.
  if (!raise && total == 0) mIndex.ThrowCorrupted("a group total below its RecIDs");
  StoreU32(4, raise ? total + 1 : total - 1);
  if (here != first) GoToPage(here);
}

bool FBL_AdressedPage::AddToCurrentPage() {
  const u32 n = GetCount();
  u32 at = n;
  // A RecID above the last one is appended and nothing moves. Otherwise the last RecID is not
  // below mRecID, so Search returns a position under n and RecIDAt(at) is a held entry.
  if (n != 0 && mRecID <= RecIDAt(n - 1)) {
    at = Search(mRecID);
    if (RecIDAt(at) == mRecID) return false;
  }
  // Tested after the duplicate check, so a RecID already held on a full page returns false and
  // does not throw.
  if (n >= Capacity()) mIndex.ThrowCorrupted("an add on a full page");
  char* data = Data();
  // The ranges overlap, hence memmove. Adding 8 to 3, 7, 9 gives at = 2: the 9 moves from byte 16
  // to 20 and the 8 goes to byte 16.
  std::memmove(data + kHeader + 4 * (at + 1), data + kHeader + 4 * at, size_t(n - at) * 4);
  Write(data, 4 * (n - at), kHeader + 4 * (at + 1));
  StoreU32(kHeader + 4 * at, mRecID);
  StoreU32(0, n + 1);
  ChangeGroupTotal(true);
  return true;
}

bool FBL_AdressedPage::DeleteFromCurrentPage() {
  const u32 n = GetCount();
  const u32 at = Search(mRecID);
  // at can equal n when all RecIDs are lower, so the bound is tested before the entry is read.
  if (at >= n || RecIDAt(at) != mRecID) mIndex.ThrowCorrupted("a pair to remove is not in the index");
  char* data = Data();
  std::memmove(data + kHeader + 4 * at, data + kHeader + 4 * (at + 1), size_t(n - at - 1) * 4);
  Write(data, 4 * (n - at - 1), kHeader + 4 * at);
  // The count may reach 0 here; taking the empty page out is a separate step, DeleteLogicalPage.
  StoreU32(0, n - 1);
  ChangeGroupTotal(false);
  return true;
}

void FBL_AdressedPage::DeleteLogicalPage(u32 n) {
  FBL_HashGroup& group = Group();
  // A later page carries no total, and a group's only page has no successor to take it, so the
  // plain delete is enough.
  if (n != group.GetFirstPage() || group.GetLastPage() == n) {
    FBL_LogicalPage::DeleteLogicalPage(n);
    return;
  }
  // The group's next page becomes its first and takes the total.
  GoToPage(n);
  // The total must be read before the page goes. If the group has pages 4 to 6 and page 4 is
  // deleted, the old page 5 is then reached as page 4 and receives it.
  const u32 total = GetGroupTotal();
  FBL_LogicalPage::DeleteLogicalPage(n);
  GoToPage(n);
  StoreU32(4, total);
}

// Makes room without moving any RecID: the new page follows the one in view, and its total is 0
// because a page behind another of its group is not the first.
void FBL_AdressedPage::SetPagesIfNotSplit() {
  MakeNewLogicalPage(mLogicalPage + 1);
  StoreU32(0, 0);
  StoreU32(4, 0);
}

// Splits between copy, which keeps the lower RecIDs, and the page in view, which takes the upper
// ones. Of 3, 7, 9, 12, 15 copy keeps 3 and 7. Only the count changes in copy, so a group total
// there stays with the lower half.
u32 FBL_AdressedPage::MoveHalfOfContents(char* copy) {
  const bool swap = mIndex.IsSwapped();
  const u32 n = FBL_LoadU32(copy, swap);
  if (n > Capacity()) mIndex.ThrowCorrupted("a page holds more RecIDs than fit");
  const u32 keep = n / 2;
  FBL_StoreU32(copy, keep, swap);
  char* data = Data();
  std::memcpy(data + kHeader, copy + kHeader + 4 * keep, size_t(n - keep) * 4);
  Write(data, 4 * (n - keep), kHeader);
  StoreU32(0, n - keep);
  StoreU32(4, 0);
  // Tells which half the pending RecID belongs to: with 9 first on the new page, 10 gives 2 and 8
  // gives 1.
  return RecIDAt(0) <= mRecID ? 2 : 1;
}

// Appends the RecIDs in copy to the given physical page, which stays in view. They must be above
// those already there, since nothing is sorted. The group total is not touched: a join within a
// group leaves its sum alone.
void FBL_AdressedPage::MoveContentsTo(char* copy, u32 physicalPage) {
  // copy must be a separate buffer: its count is read further down, after this one is cleared.
  StoreU32(0, 0);
  FBL_PhysicalPage::SetPage(physicalPage);
  ReadContents();
  const u32 n = GetCount();
  const u32 add = FBL_LoadU32(copy, mIndex.IsSwapped());
  if (n + add > Capacity()) mIndex.ThrowCorrupted("a join does not fit its page");
  char* data = Data();
  std::memcpy(data + kHeader + 4 * n, copy + kHeader, size_t(add) * 4);
  Write(data, 4 * add, kHeader + 4 * n);
  StoreU32(0, n + add);
}

// The answer comes from the group's first page alone, however many pages follow; count may be
// null.
bool FBL_AdressedPage::FindValue(u32* count) {
  // The index asks only for a group with pages.
  GoToPage(Group().GetFirstPage());
  if (count) *count = GetGroupTotal();
  return true;
}

FBL_BookMark* FBL_AdressedPage::SetLeftBookMark(bool inclusive) {
  const u32 count = mIndex.GetLogicalPageCount();
  const FBL_HashTable& table = mIndex.GetHashTable();
  const FBL_HashGroup& group = Group();
  const u8 h = group.GetHash();
  // An exclusive bound starts at the next value's pages. Value 255 has no next, and h + 1 would
  // wrap to 0 as a u8, so it gets a page past the end.
  u32 page;
  if (inclusive)
    page = group.IsEmpty() ? table.GetFirstPageOfGroup(h) : group.GetFirstPage();
  else
    page = h == 255 ? count + 1 : table.GetFirstPageOfGroup(static_cast<u8>(h + 1));
  if (page > count) return new FBL_BookMark(FBL_BookMark::kAfterLast);
  return new FBL_BookMark(page, 0);
}

FBL_BookMark* FBL_AdressedPage::SetRightBookMark(bool inclusive) {
  const u32 count = mIndex.GetLogicalPageCount();
  const FBL_HashTable& table = mIndex.GetHashTable();
  const FBL_HashGroup& group = Group();
  const u32 groups = table.GetGroupCount();
  const u8 h = group.GetHash();
  u32 page;
  // For a value without pages the range ends just before the next group: if that starts on page 5,
  // the end is page 4.
  if (inclusive) {
    if (!group.IsEmpty())
      page = group.GetLastPage();
    else if (groups == 0 || h == 255 || u32(h) + 1 >= groups)
      page = count;
    else
      page = table.GetFirstPageOfGroup(static_cast<u8>(h + 1)) - 1;
  } else {
    if (h == 0) return new FBL_BookMark(FBL_BookMark::kBeforeFirst);
    page = groups == 0 || h >= groups ? count : table.GetFirstPageOfGroup(h) - 1;
  }
  // Page 0 results when the following group starts on page 1, so nothing lies at or below the
  // bound.
  if (page == 0) return new FBL_BookMark(FBL_BookMark::kBeforeFirst);
  return new FBL_BookMark(page, 0);
}

template <class Take>
void FBL_AdressedPage::ForEachPage(const FBL_BookMark& left, const FBL_BookMark& right, Take take) {
  // These two marks mean an empty range; the opposite marks below mean an open end, widened to
  // page 1 or the last page.
  if (left.mType == FBL_BookMark::kAfterLast || right.mType == FBL_BookMark::kBeforeFirst) return;
  const u32 count = mIndex.GetLogicalPageCount();
  const u32 first = left.mType == FBL_BookMark::kBeforeFirst ? 1 : left.mPage;
  const u32 last = right.mType == FBL_BookMark::kAfterLast ? count : right.mPage;
  // A value without pages gives an inclusive left of 5 and right of 4, for example, and so visits
  // nothing.
  if (last < first || last > count) return;
  for (u32 page = first; page <= last; ++page) {
    GoToPage(page);
    take(GetCount());
  }
}

FBL_ArraySet* FBL_AdressedPage::LoadRangeAsArraySet(const FBL_BookMark& left, const FBL_BookMark& right) {
  // The unique_ptr frees the set if a page load throws; on success the caller owns it. RecIDs
  // arrive in page order, so they ascend within a group but not necessarily across groups.
  std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(RangeCapacity(left, right, Capacity())));
  ForEachPage(left, right, [&](u32 n) {
    for (u32 i = 0; i < n; ++i) {
      const u32 r = RecIDAt(i);
      set->AppendItems(&r, 1);
    }
  });
  return set.release();
}

FBL_BitSet* FBL_AdressedPage::LoadRangeAsBitSet(const FBL_BookMark& left, const FBL_BookMark& right, u32 bits) {
  std::unique_ptr<FBL_BitSet> set(new FBL_BitSet(bits));
  ForEachPage(left, right, [&](u32 n) {
    for (u32 i = 0; i < n; ++i) {
      const u32 r = RecIDAt(i);
      // RecIDs outside 1 ... bits are left out without an error.
      if (r >= 1 && r <= bits) set->SetBit(r);
    }
  });
  return set.release();
}

FBL_ArraySet* FBL_AdressedPage::ConvertPointedSelection(FBL_ArraySet*, const FBL_BookMark&, const FBL_BookMark&) {
  return nullptr;
}

// Returns the first problem found as text, or an empty string. next is the page where the
// following group has to start, so the groups must cover the pages without gap or overlap.
std::string FBL_AdressedPage::CheckPages() {
  const u32 count = mIndex.GetLogicalPageCount();
  const FBL_HashTable& table = mIndex.GetHashTable();
  FBL_InventoryPage& inventory = mIndex.GetInventory();
  const auto at = [](u32 page, const char* what) { return "page " + std::to_string(page) + " " + what; };
  u32 next = 1;
  for (u32 h = 0; h < table.GetGroupCount(); ++h) {
    const u32 first = table.GetEntry(static_cast<u8>(h));
    if (first == 0) continue;
    if (first != next) return at(first, "starts a group where the group before does not end");
    const u32 last = table.GetLastPageOfGroup(static_cast<u8>(h));
    if (last < first || last > count) return at(first, "starts a group that runs past the pages");
    // previous carries over from page to page within a group, and starting at 0 it also rejects a
    // RecID of 0.
    u32 sum = 0, previous = 0;
    for (u32 page = first; page <= last; ++page) {
      if (inventory.IsPageBig(page)) return at(page, "is marked big");
      GoToPage(page);
      const u32 n = GetCount();
      if (n == 0) return at(page, "is empty");
      if (page != first && GetGroupTotal() != 0) return at(page, "keeps a group total but is not the group's first");
      for (u32 i = 0; i < n; ++i) {
        const u32 r = RecIDAt(i);
        if (r <= previous) return at(page, "holds RecIDs out of order");
        previous = r;
      }
      sum += n;
    }
    // The loop left the group's last page in view.
    GoToPage(first);
    if (GetGroupTotal() != sum) return at(first, "keeps a group total other than the group's RecIDs");
    next = last + 1;
  }
  // With 5 pages and the last group ending on page 4, next is 5 instead of 6, and page 5 is
  // reported.
  if (next != count + 1) return at(next, "belongs to no group");
  return std::string();
}

u32 FBL_AdressedPage::GetSM(FBL_SM* sm, u32 rank) {
  const FBL_HashTable& table = mIndex.GetHashTable();
  const u32 count = mIndex.GetLogicalPageCount();
  // Starts one below rank because a group's first page raises it. From rank 1, a group on pages 1
  // and 2 gets 1, one on page 3 gets 2, and 2 is returned; without pages the result is rank - 1.
  u32 r = rank - 1;
  for (u32 page = 1; page <= count; ++page) {
    GoToPage(page);
    if (table.IsFirstPageOfGroup(page)) ++r;
    const u32 n = GetCount();
    for (u32 i = 0; i < n; ++i) sm->Set(RecIDAt(i), r);
  }
  return r;
}

void FBL_AdressedPage::ConvertSM(FBL_SM*, FBL_SM*) {}

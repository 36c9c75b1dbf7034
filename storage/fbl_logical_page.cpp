#include "storage/fbl_logical_page.h"

#include <cstring>
#include <memory>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_hash_table.h"
#include "storage/fbl_index_field.h"
#include "storage/fbl_index_file.h"

// Order of a split (the file is left as far as it got when a step fails; the index's
// pair count is then unchanged):
//   1. the full page is copied aside;
//   2. a new logical page c + 1 is inserted (physical page, hash table, inventory);
//   3. the upper half of the items goes to the new page, which is written;
//   4. the lower half is written back over page c.
// A join copies pages c - 1 and c aside, appends the items of c to page c - 1 and deletes
// page c. A split or a join that fails puts the pages back as they were (the new page
// of a split goes again) when it can, so that no pair is lost or left on two pages; the
// first failure is the one reported.

FBL_LogicalPage::FBL_LogicalPage(FBL_IndexFile& index, u16 pageHeaderLength)
    : FBL_PhysicalPage(index, pageHeaderLength),
      mIndex(index),
      mLogicalPage(0),
      mRecID(0),
      mValueSize(static_cast<u16>(index.GetField().GetBytes())),
      mGroup(nullptr) {}

FBL_HashGroup& FBL_LogicalPage::Group() const {
  if (!mGroup) throw xFBL_Exception(ERR_ASSERTION_NULL, "No hash group");
  return *mGroup;
}

void FBL_LogicalPage::Clear() {
  FBL_PhysicalPage::Clear();
  mLogicalPage = 0;
}

bool FBL_LogicalPage::SetPage(u32 n) {
  if (n == mLogicalPage) return false;
  try {
    FBL_PhysicalPage::SetPage(n == 0 ? 0 : mIndex.GetInventory().LogicalToPhysical(n));
  } catch (...) {
    // A page that could not be mapped leaves no view: the physical number may have
    // moved on while the logical one had not.
    PutBack([&] { Clear(); });
    throw;
  }
  mLogicalPage = n;
  return true;
}

void FBL_LogicalPage::FindMakePageOnAdding() {
  FBL_HashGroup& group = Group();
  u32 first = group.GetFirstPage();
  u32 last = group.GetLastPage();
  if (first < last && mLogicalPage >= first && mLogicalPage <= last) {
    // The page in view often brackets the key already (runs of neighbouring keys).
    const i32 c = CompareWithPair();
    if (c == 0) return;
    if (c < 0) {
      last = mLogicalPage - 1 > first ? mLogicalPage - 1 : first;
    } else {
      if (mLogicalPage == group.GetLastPage()) return;
      first = mLogicalPage;
    }
  }
  // Page first is the answer when the value lies before page first + 1.
  BinSearch(first, last);
}

bool FBL_LogicalPage::DontSplitContents() {
  return mLogicalPage == Group().GetLastPage() && CompareWithPair() > 0;
}

void FBL_LogicalPage::MakeNewLogicalPage(u32 n) {
  FBL_HashGroup& group = Group();
  const u32 p = AppendPhysicalPage();
  mLogicalPage = 0;  // the physical view is on the new page, which has no number yet
  mIndex.GetHashTable().Update(group.GetHash(), n, true);
  mIndex.GetInventory().Insert(n, p);
  mLogicalPage = n;
  ReadContents();
  if (!group.IsNew()) group.SetLastPage(group.GetLastPage() + 1);
}

void FBL_LogicalPage::Split() {
  if (DontSplitContents()) {
    SetPagesIfNotSplit();
    return;
  }
  SplitContents();
}

void FBL_LogicalPage::SplitContents() {
  const u32 c = mLogicalPage;
  const u32 size = mIndex.GetPageSize();
  if (mCopy.size() < size) mCopy.resize(size);
  std::memcpy(mCopy.data(), Data(), size);
  MakeNewLogicalPage(c + 1);
  u32 r;
  try {
    r = MoveHalfOfContents(mCopy.data());
    WriteContents();
    GoToPage(c);
  } catch (...) {
    // Page c still holds every pair: the new page goes again, so that no pair is left on
    // two pages.
    PutBack([&] { DeleteLogicalPage(c + 1); });
    throw;
  }
  std::memcpy(Data(), mCopy.data(), size);
  WriteContents();
  ReadContents();
  if (r == 2) GoToPage(c + 1);
}

bool FBL_LogicalPage::RangePages(const FBL_BookMark& left, const FBL_BookMark& right, u32& first, u32& last) {
  if (left.mType == FBL_BookMark::kAfterLast || right.mType == FBL_BookMark::kBeforeFirst) return false;
  const u32 count = mIndex.GetLogicalPageCount();
  first = left.mType == FBL_BookMark::kBeforeFirst ? 1 : left.mPage;
  last = right.mType == FBL_BookMark::kAfterLast ? count : right.mPage;
  return first <= last && last <= count;
}

u32 FBL_LogicalPage::PageAfterEmptyGroup() const {
  const u8 h = Group().GetHash();
  return h == 255 ? mIndex.GetLogicalPageCount() + 1 : mIndex.GetHashTable().GetFirstPageOfGroup(static_cast<u8>(h + 1));
}

u32 FBL_LogicalPage::PageBeforeEmptyGroup() const {
  const u8 h = Group().GetHash();
  const FBL_HashTable& table = mIndex.GetHashTable();
  if (h == 0) return 0;
  if (table.GetGroupCount() == 0 || h >= table.GetGroupCount()) return mIndex.GetLogicalPageCount();
  return table.GetFirstPageOfGroup(h) - 1;
}

void FBL_LogicalPage::DeleteLogicalPage(u32 n) {
  FBL_HashGroup& group = Group();
  FBL_InventoryPage& inventory = mIndex.GetInventory();
  const u32 p = inventory.LogicalToPhysical(n);
  const u32 last = mIndex.GetPhysicalPageCount();
  try {
    if (p != last) {
      mIndex.MovePhysicalPage(last, p, false);
      mIndex.PhysicalPageMoved(last, p);
    }
    mIndex.DeleteLastPhysicalPage();
  } catch (...) {
    // The view may show another page than its number says. Once the last page has moved
    // into p, two items name p: page n takes the old last place instead, zeroed, so that
    // no page is named twice (an empty page is passed by searches and goes at a join).
    PutBack([&] {
      Clear();
      if (inventory.LogicalToPhysical(n) == p && inventory.PhysicalToLogical(last) == 0) {
        mIndex.FillByZero(mIndex.PageOffset(last), mIndex.GetPageSize());
        inventory.Update(n, last);
      }
    });
    throw;
  }
  inventory.Delete(n);
  const bool emptied = group.GetFirstPage() == group.GetLastPage();
  mIndex.GetHashTable().Update(group.GetHash(), emptied ? 0 : n, false);
  if (emptied) {
    group.SetLastPage(0);
  } else {
    group.SetLastPage(group.GetLastPage() - 1);
  }
  Clear();
}

bool FBL_LogicalPage::NeedToJoin() {
  return mLogicalPage != Group().GetFirstPage() && double(i32(GetEmptyBytes())) > 0.8 * mIndex.GetPageSize();
}

bool FBL_LogicalPage::CanBeAppended() {
  const u32 c = mLogicalPage;
  GoToPage(c - 1);
  const u32 free = GetEmptyBytes();
  GoToPage(c);
  return double(i32(free)) >= 0.4 * mIndex.GetPageSize();
}

void FBL_LogicalPage::TryToJoin() {
  const u32 c = mLogicalPage;
  if (c == 0) return;
  const u32 size = mIndex.GetPageSize();
  if (size - GetEmptyBytes() == GetPageHeaderLength()) {
    DeleteLogicalPage(c);
    return;
  }
  if (!NeedToJoin() || !CanBeAppended()) return;
  const u32 previous = mIndex.GetInventory().LogicalToPhysical(c - 1);
  if (mCopy.size() < size) mCopy.resize(size);
  if (mBefore.size() < size) mBefore.resize(size);
  GoToPage(c - 1);
  std::memcpy(mBefore.data(), Data(), size);
  GoToPage(c);
  std::memcpy(mCopy.data(), Data(), size);
  try {
    MoveContentsTo(mCopy.data(), previous);
    // The view shows page c - 1 by its physical number; page c goes.
    FBL_PhysicalPage::Clear();
    mLogicalPage = 0;
    DeleteLogicalPage(c);
  } catch (...) {
    // Both pages as they were, so that no pair is lost or left on two pages.
    PutBack([&] {
      FBL_PhysicalPage::Clear();
      mLogicalPage = 0;
      GoToPage(c - 1);
      std::memcpy(Data(), mBefore.data(), size);
      WriteContents();
      GoToPage(c);
      std::memcpy(Data(), mCopy.data(), size);
      WriteContents();
      ReadContents();
    });
    throw;
  }
}

FBL_ArraySet* FBL_LogicalPage::LoadEnd(u32 n, bool first) {
  std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(n < 1024 ? n : 1024));
  const u32 count = mIndex.GetLogicalPageCount();
  for (u32 k = 1; k <= count && set->GetCount() < n; ++k) {
    GoToPage(first ? k : count + 1 - k);
    const u32 pairs = PairsOnPage();
    for (u32 i = 0; i < pairs && set->GetCount() < n; ++i) {
      const u32 r = RecIDOfPair(first ? i : pairs - 1 - i);
      set->AppendItems(&r, 1);
    }
  }
  return set.release();
}

void FBL_LogicalPage::FindEndValue(u32& recID, bool last) {
  GoToPage(last ? mIndex.GetLogicalPageCount() : 1);
  const u32 pairs = PairsOnPage();
  if (pairs == 0) mIndex.ThrowCorrupted("an index page holds no pair");
  recID = RecIDOfPair(last ? pairs - 1 : 0);
}

u32 FBL_LogicalPage::RangeCapacity(const FBL_BookMark& left, const FBL_BookMark& right, u32 perPage) {
  u64 capacity = 0;
  u32 first, last;
  if (RangePages(left, right, first, last)) capacity = u64(last - first + 1) * perPage;
  const u32 live = mIndex.GetField().GetIndexedRecordCount();
  return static_cast<u32>(capacity < live ? capacity : live);
}

/*
 * Maps each hash value to the run of logical pages that holds its keys, storing only where each
 * run starts; the end follows from the next group that has pages. FBL_HashGroup looks up the run
 * for the field's current value and attaches itself to the index's working page until it is
 * destroyed. Without groups the whole index is one run from page 1.
 */
#include "storage/fbl_hash_table.h"

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_index_field.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_logical_page.h"

// Invariant: entry h is 0 for an empty group, else the first logical page of group h;
// the non-zero entries ascend with h, and each group runs up to the page before the
// next non-zero entry (the last group to the last logical page).

namespace {

constexpr u32 kTableOffset = 1024;

}  // namespace

FBL_HashTable::FBL_HashTable(FBL_IndexFile& index, u16 groups) : mIndex(index), mEntries(groups, 0), mGroups(groups) {}

void FBL_HashTable::Read() {
  if (mGroups == 0) return;
  std::vector<char> bytes(4 * size_t(mGroups));
  mIndex.SetPosition(kTableOffset);
  mIndex.Read(bytes.data(), static_cast<u32>(bytes.size()));
  const bool swap = mIndex.IsSwapped();
  for (u16 h = 0; h < mGroups; ++h) mEntries[h] = FBL_LoadU32(bytes.data() + 4 * h, swap);
}

void FBL_HashTable::Write(u8 h) {
  if (h >= mGroups) return;
  char bytes[4 * 256];
  const bool swap = mIndex.IsSwapped();
  for (u16 i = h; i < mGroups; ++i) FBL_StoreU32(bytes + 4 * (i - h), mEntries[i], swap);
  // Entry h lies 4 * h bytes into the table, so a change in group 3 rewrites the file from byte
  // 1,036 on.
  mIndex.SetPosition(kTableOffset + 4 * u32(h));
  mIndex.Write(bytes, 4 * u32(mGroups - h));
}

void FBL_HashTable::ClearContents() { std::fill(mEntries.begin(), mEntries.end(), 0); }

void FBL_HashTable::Update(u8 h, u32 page, bool inserted) {
  if (mGroups == 0 || h >= mGroups) return;
  // With entries 1, 0, 4, 6, inserting page 4 in group 1 gives 1, 4, 5, 7. Removing that page
  // again with page 0 restores 1, 0, 4, 6.
  if (mEntries[h] == 0 || page == 0) mEntries[h] = page;
  if (h != 255)
    for (u16 i = h + 1; i < mGroups; ++i)
      if (mEntries[i] != 0) mEntries[i] = inserted ? mEntries[i] + 1 : mEntries[i] - 1;
  Write(h);
}

u32 FBL_HashTable::GetFirstPageOfGroup(u8 h) const {
  if (mGroups == 0) return 1;
  if (h < mGroups && mEntries[h] != 0) return mEntries[h];
  // An empty group would start where the next group with pages starts now, or just past the last
  // page when none follows.
  for (u16 i = h + 1; i < mGroups; ++i)
    if (mEntries[i] != 0) return mEntries[i];
  return mIndex.GetLogicalPageCount() + 1;
}

u32 FBL_HashTable::GetLastPageOfGroup(u8 h) const {
  // The last group has no successor to ask, and for 255 the cast of h + 1 below would wrap to
  // group 0.
  if (mGroups == 0 || h == 255 || u32(h) + 1 >= mGroups) return mIndex.GetLogicalPageCount();
  return GetFirstPageOfGroup(static_cast<u8>(h + 1)) - 1;
}

bool FBL_HashTable::IsFirstPageOfGroup(u32 page) const {
  if (mGroups == 0) return page == 1;
  for (u32 e : mEntries)
    if (e == page) return true;
  return false;
}

bool FBL_HashTable::NewHashGroup(u8 h) const {
  if (mGroups == 0) return mIndex.GetLogicalPageCount() == 0;
  return h >= mGroups || mEntries[h] == 0;
}

FBL_HashGroup::FBL_HashGroup(FBL_IndexFile& index, bool makeFirstPage)
    : mIndex(index), mHash(index.GetField().GetHashValue(nullptr)), mFirst(0), mLast(0), mNew(false) {
  FBL_LogicalPage& page = index.GetLogicalPage();
  page.SetHashGroup(this);
  const FBL_HashTable& table = index.GetHashTable();
  try {
    if (!table.NewHashGroup(mHash)) {
      mFirst = table.GetFirstPageOfGroup(mHash);
      mLast = table.GetLastPageOfGroup(mHash);
    } else {
      mNew = true;
      if (makeFirstPage) {
        mFirst = mLast = table.GetFirstPageOfGroup(mHash);
        page.MakeNewLogicalPage(mFirst);
      }
    }
    // An empty group without makeFirstPage leaves both at 0 and passes.
    if (mLast < mFirst) index.ThrowCorrupted("a hash group ends before it starts");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the page is detached here;
    // otherwise it would keep a pointer to a dead object.
    page.SetHashGroup(nullptr);
    throw;
  }
}

FBL_HashGroup::~FBL_HashGroup() { mIndex.GetLogicalPage().SetHashGroup(nullptr); }

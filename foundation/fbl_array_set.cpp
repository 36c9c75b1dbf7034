/*
 * Keeps record ids in one realloc-managed block; mBegin, mEnd and mCapEnd mark its start, the end
 * of the items and the end of the room. Appends and inserts get room from Reserve, which picks the
 * new size and lets Resize move the block, so pointers into the storage do not survive a growth.
 * mSorted ties the rest together: appends and inserts clear it, Sort sets it, and FindIndex
 * chooses between binary and linear search by it. The four set operations share Merged, which
 * sorts both operands before a standard merge fills a new set.
 */
#include "foundation/fbl_array_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_sorting.h"

namespace {

constexpr u64 kMaxItems = 0xFFFFFFFFull;

}  // namespace

FBL_ArraySet::FBL_ArraySet(u32 capacity) : mBegin(nullptr), mEnd(nullptr), mCapEnd(nullptr), mSorted(false) {
  InitSelf(capacity);
}

FBL_ArraySet::FBL_ArraySet(const FBL_ArraySet& other)
    : FBL_Set(other), mBegin(nullptr), mEnd(nullptr), mCapEnd(nullptr), mSorted(false) {
  InitSelf(other.GetCapacity());
  u32 n = other.GetCount();
  if (n) std::memcpy(mBegin, other.mBegin, n * sizeof(u32));
  mEnd = mBegin + n;
  mSorted = other.mSorted;
}

FBL_ArraySet::FBL_ArraySet(const FBL_BitSet& set) : mBegin(nullptr), mEnd(nullptr), mCapEnd(nullptr), mSorted(false) {
  InitSelf(set.GetBits_1_Count());
  FBL_BitSetIterator it(set);
  for (bool more = it.First(); more; more = it.Next()) {
    // The bit count sizes the block up front; should the iterator yield more ids than that, the
    // room grows instead of being overrun.
    if (mEnd == mCapEnd) Resize(GrowthStep());
    *mEnd++ = it.GetCurrentItem();
  }
  mSorted = mEnd != mBegin;
}

FBL_ArraySet::~FBL_ArraySet() { std::free(mBegin); }

void FBL_ArraySet::InitSelf(u32 n) {
  // Freeing first brings the count to 0, so the second Resize has no old items to carry over.
  Resize(0);
  mSorted = false;
  Resize(n);
}

FBL_ArraySetIterator* FBL_ArraySet::GetIterator() const { return new FBL_ArraySetIterator(*this); }

u32 FBL_ArraySet::GrowthStep() const {
  u64 cap = GetCapacity();
  return cap ? static_cast<u32>(std::min(2 * cap, kMaxItems)) : 100;
}

void FBL_ArraySet::Reserve(u32 n) {
  u64 need = static_cast<u64>(GetCount()) + n;
  // An exact fit grows too: with capacity 100, 90 items and n = 10, need is 100 and the room
  // becomes 200.
  if (need < GetCapacity()) return;
  if (need > kMaxItems) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  Resize(static_cast<u32>(std::max<u64>(GrowthStep(), need)));
}

void FBL_ArraySet::Append(const u32* p, u32 n, bool reverse) {
  if (n == 0) return;
  // A run taken from this set's own storage moves with it when the storage grows.
  const u32* first = reverse ? p - (n - 1) : p;
  // std::less orders pointers into unrelated blocks as well, which a plain < does not promise. The
  // offset is taken from p, not from first, so it restores p for both directions.
  std::less<const u32*> before;
  bool own = !before(first, mBegin) && before(first, mCapEnd);
  size_t offset = own ? static_cast<size_t>(p - mBegin) : 0;
  Reserve(n);
  if (own) p = mBegin + offset;
  if (reverse) {
    u32* out = mEnd;
    for (u32 i = 0; i < n; ++i) out[i] = *(p - i);
  } else {
    std::memmove(mEnd, p, n * sizeof(u32));
  }
  mEnd += n;
  mSorted = false;
}

void FBL_ArraySet::AppendItems(const u32* p, u32 n) { Append(p, n, false); }

void FBL_ArraySet::AppendItemsReverse(const u32* p, u32 n) { Append(p, n, true); }

u32 FBL_ArraySet::FindIndex(u32 r, u32 from, u32 to) const {
  const u32 count = GetCount();
  if (count == 0) return 0;
  if (from == 0) from = 1;
  if (to == 0 || to > count) to = count;
  if (from > to) return 0;
  const u32* p = mBegin + (from - 1);
  const u32 n = to - from + 1;
  // Both branches count from p: with 5 items and from = 3, a hit on item 4 returns 2. The default
  // range starts at item 1, so RemoveItem gets a position it can pass on to RemoveAt.
  if (mSorted) {
    u32 i = FBL_BinSearch(r, p, n);
    return i < n && p[i] == r ? i + 1 : 0;
  }
  const u32* hit = std::find(p, p + n, r);
  return hit != p + n ? static_cast<u32>(hit - p) + 1 : 0;
}

bool FBL_ArraySet::Include(u32 r) const { return FindIndex(r) != 0; }

void FBL_ArraySet::InsertItem(u32 pos, u32 r) {
  const u32 count = GetCount();
  if (pos > count) pos = count;
  if (mEnd == mCapEnd) Reserve(1);
  std::memmove(mBegin + pos + 1, mBegin + pos, (count - pos) * sizeof(u32));
  mBegin[pos] = r;
  ++mEnd;
  mSorted = false;
}

void FBL_ArraySet::RemoveAt(u32 pos, u32 n) {
  const u32 count = GetCount();
  // The test avoids pos + n, which could wrap. With 5 items and pos = 4, n may be at most 2.
  // Closing the gap keeps the order, so mSorted stays as it is.
  if (n == 0 || pos == 0 || pos > count || n > count - pos + 1) return;
  u32* at = mBegin + (pos - 1);
  std::memmove(at, at + n, (mEnd - (at + n)) * sizeof(u32));
  mEnd -= n;
}

void FBL_ArraySet::RemoveItem(u32 r) {
  u32 pos = FindIndex(r);
  if (pos) RemoveAt(pos, 1);
}

void FBL_ArraySet::Resize(u32 n) {
  if (n == 0) {
    std::free(mBegin);
    mBegin = mEnd = mCapEnd = nullptr;
    return;
  }
  const u32 keep = std::min(GetCount(), n);
  u32* items = static_cast<u32*>(std::realloc(mBegin, static_cast<size_t>(n) * sizeof(u32)));
  // A failed realloc leaves the old block alone, and the members still describe it when the
  // exception leaves.
  if (!items) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  mBegin = items;
  mEnd = items + keep;
  mCapEnd = items + n;
}

void FBL_ArraySet::SetItemsCount(u32 n) {
  n = std::min(n, GetCapacity());
  // Items written past the old count are of unknown order.
  if (n > GetCount()) mSorted = false;
  mEnd = mBegin + n;
}

void FBL_ArraySet::Sort() {
  // qsort_long is given the address of the last item, which an empty set does not have.
  if (mSorted || mBegin == mEnd) return;
  qsort_long(mBegin, mEnd - 1);
  mSorted = true;
}

void FBL_ArraySet::Tune(u32 limit) {
  if (mEnd != mCapEnd) return;
  const u64 count = GetCount();
  // With 100 items and limit 150 the room becomes 150. A limit below the count cuts items off, and
  // a limit of 0 frees the storage.
  Resize(static_cast<u32>(std::min<u64>(count ? 2 * count : 10, limit)));
}

template <class Merge>
FBL_ArraySet* FBL_ArraySet::Merged(FBL_ArraySet* other, u64 capacity, Merge merge) {
  if (!other) return nullptr;
  // The merges write without checking for room, so capacity must be an upper bound of the result,
  // even when far fewer items come out.
  if (capacity > kMaxItems) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  Sort();
  other->Sort();
  FBL_ArraySet* result = new FBL_ArraySet(static_cast<u32>(capacity));
  result->mEnd = merge(mBegin, mEnd, other->mBegin, other->mEnd, result->mBegin);
  result->mSorted = true;
  return result;
}

// An id held m and n times comes out min(m, n) times: {5,5,7} with {5,7,9} gives {5,7}.
FBL_ArraySet* FBL_ArraySet::Intersection(FBL_ArraySet* other) {
  u64 cap = other ? std::min(GetCount(), other->GetCount()) : 0;
  return Merged(other, cap, [](const u32* a, const u32* ae, const u32* b, const u32* be, u32* out) {
    return std::set_intersection(a, ae, b, be, out);
  });
}

// An id comes out max(m, n) times, {5,5,7,9} for the same operands; the sum of the counts covers
// the case without common ids.
FBL_ArraySet* FBL_ArraySet::Union(FBL_ArraySet* other) {
  u64 cap = other ? static_cast<u64>(GetCount()) + other->GetCount() : 0;
  return Merged(other, cap, [](const u32* a, const u32* ae, const u32* b, const u32* be, u32* out) {
    return std::set_union(a, ae, b, be, out);
  });
}

FBL_ArraySet* FBL_ArraySet::Difference(FBL_ArraySet* other) {
  return Merged(other, GetCount(), [](const u32* a, const u32* ae, const u32* b, const u32* be, u32* out) {
    return std::set_difference(a, ae, b, be, out);
  });
}

FBL_ArraySet* FBL_ArraySet::SymmetricDifference(FBL_ArraySet* other) {
  u64 cap = other ? static_cast<u64>(GetCount()) + other->GetCount() : 0;
  return Merged(other, cap, [](const u32* a, const u32* ae, const u32* b, const u32* be, u32* out) {
    return std::set_symmetric_difference(a, ae, b, be, out);
  });
}

FBL_ArraySet* FBL_ArraySet::MakeOperation(FBL_ArraySet* a, FBL_SetOperation op, FBL_ArraySet* b) {
  if (!a || !b) throw xFBL_Exception(ERR_ASSERTION_NULL);
  switch (op) {
    case kIntersection:
      return a->Intersection(b);
    case kUnion:
      return a->Union(b);
    case kDifference:
      return a->Difference(b);
    case kSymmetricDifference:
      return a->SymmetricDifference(b);
  }
  return nullptr;
}

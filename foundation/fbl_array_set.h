// FBL_ArraySet: a record set held as an array of u32 record ids in any order
// (duplicates allowed), with a flag that says when the items are known to be ascending;
// and its iterator. Compact for few records and the form of ordered results. Operations
// that need order sort the set first. Callers that write items straight into the
// storage (GetItems) stay within GetCapacity and then call SetItemsCount.
#pragma once

#include "foundation/fbl_set.h"
#include "platform/types.h"

class FBL_ArraySet;
class FBL_BitSet;

// Walks the items in storage order. It keeps a position, not a pointer, so growth of
// the set leaves it usable; the set must outlive it.
class FBL_ArraySetIterator : public FBL_SetIterator {
 public:
  FBL_ArraySetIterator() : mSet(nullptr), mPos(kNone) {}
  // Starts on the first item.
  explicit FBL_ArraySetIterator(const FBL_ArraySet& set) : mSet(&set), mPos(0) {}

  u32 GetCurrentItem() const override;
  bool First() override;
  bool Last() override;
  bool Next() override;
  bool Prev() override;
  // To the item at 0-based position n; the position is cleared when n is past the end.
  bool GoTo(u32 n) override;

 private:
  static constexpr u32 kNone = 0xFFFFFFFFu;
  u32 Count() const;

  const FBL_ArraySet* mSet;
  u32 mPos;  // 0-based; kNone when cleared
};

class FBL_ArraySet : public FBL_Set {
 public:
  explicit FBL_ArraySet(u32 capacity = 0);
  FBL_ArraySet(const FBL_ArraySet& other);
  // The record ids of the bit set, ascending, marked sorted (an empty set stays unsorted).
  explicit FBL_ArraySet(const FBL_BitSet& set);
  FBL_ArraySet& operator=(const FBL_ArraySet&) = delete;
  ~FBL_ArraySet() override;

  // Drops the contents: room for n items, count 0, not sorted.
  void InitSelf(u32 n);

  u32 GetCount() const override { return static_cast<u32>(mEnd - mBegin); }
  FBL_ArraySetIterator* GetIterator() const override;

  const u32* GetItems() const { return mBegin; }
  u32* GetItems() { return mBegin; }
  u32 GetCapacity() const { return static_cast<u32>(mCapEnd - mBegin); }
  bool IsSorted() const { return mSorted; }

  // Appends p[0..n-1], growing as far as the run needs.
  void AppendItems(const u32* p, u32 n);
  // Appends p[0], p[-1], ..., p[-(n-1)].
  void AppendItemsReverse(const u32* p, u32 n);

  // 1-based position of r among the items from..to (1-based; 0 = first and last),
  // counted from the first searched item; 0 when absent.
  u32 FindIndex(u32 r, u32 from = 0, u32 to = 0) const;
  bool Include(u32 r) const;

  // Inserts r before 0-based position pos (past the end: appends).
  void InsertItem(u32 pos, u32 r);
  // Removes n items from 1-based position pos; a range not inside the set changes nothing.
  void RemoveAt(u32 pos, u32 n = 1);
  // Removes the first item equal to r.
  void RemoveItem(u32 r);

  // Storage for n items keeping the first min(count, n); 0 releases the storage.
  void Resize(u32 n);
  // Count := min(n, capacity), the items left as written.
  void SetItemsCount(u32 n);
  void Sort();
  // When full: room for twice the count (10 when empty), at most limit.
  void Tune(u32 limit);

  // Multiset merges into new sorted sets (caller deletes); null when other is null.
  // Both operands are sorted in place first.
  FBL_ArraySet* Intersection(FBL_ArraySet* other);
  FBL_ArraySet* Union(FBL_ArraySet* other);
  FBL_ArraySet* Difference(FBL_ArraySet* other);
  FBL_ArraySet* SymmetricDifference(FBL_ArraySet* other);

  // The member of code op on a with b; null for an unknown op; throws 308 on a null operand.
  static FBL_ArraySet* MakeOperation(FBL_ArraySet* a, FBL_SetOperation op, FBL_ArraySet* b);

 private:
  // The room to grow to when full: twice the capacity, 100 when there is none.
  u32 GrowthStep() const;
  // Makes room for n more items, growing at least by one step.
  void Reserve(u32 n);
  void Append(const u32* p, u32 n, bool reverse);
  template <class Merge>
  FBL_ArraySet* Merged(FBL_ArraySet* other, u64 capacity, Merge merge);

  u32* mBegin;
  u32* mEnd;
  u32* mCapEnd;
  bool mSorted;
};

inline u32 FBL_ArraySetIterator::Count() const { return mSet ? mSet->GetCount() : 0; }

inline u32 FBL_ArraySetIterator::GetCurrentItem() const {
  return mPos < Count() ? mSet->GetItems()[mPos] : 0;
}

inline bool FBL_ArraySetIterator::First() {
  if (Count() == 0) return false;
  mPos = 0;
  return true;
}

inline bool FBL_ArraySetIterator::Last() {
  u32 n = Count();
  if (n == 0) return false;
  mPos = n - 1;
  return true;
}

inline bool FBL_ArraySetIterator::Next() {
  if (mPos >= Count() || mPos + 1 >= Count()) return false;
  ++mPos;
  return true;
}

inline bool FBL_ArraySetIterator::Prev() {
  if (mPos >= Count() || mPos == 0) return false;
  --mPos;
  return true;
}

inline bool FBL_ArraySetIterator::GoTo(u32 n) {
  if (n < Count()) {
    mPos = n;
    return true;
  }
  mPos = kNone;
  return false;
}

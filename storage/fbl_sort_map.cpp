#include "storage/fbl_sort_map.h"

#include <utility>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"

// Invariants:
// - a map's file holds count entries once Create returns, each 0 until Set; a record the
//   index does not hold (a deleted one) keeps 0;
// - a map set's keys are ranks; after SortSorted they are dense (1 ... distinct count)
//   and equal keys stand next to each other, so every later step works on tied runs.

namespace {

// Sort maps are read in large blocks: a whole map is one preload range.
constexpr u32 kSortMapPreloadSize = 51200;
// Entries read at once when a map is walked whole.
constexpr u32 kEntriesPerRead = 1024;

// A heap sort of a[0 .. n - 1] by less: a max-heap of the order, its root swapped with
// the end of the shrinking heap. The root's replacement, taken from the bottom, is sunk
// to a leaf along the larger children and then raised (fewer comparisons than sifting).
template <class Less>
void HeapSort(FBL_MapPair* a, size_t n, Less less) {
  if (n < 2) return;
  auto siftDown = [&](size_t root, size_t end) {
    const FBL_MapPair v = a[root];
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= end) break;
      if (child + 1 < end && less(a[child], a[child + 1])) ++child;
      if (!less(v, a[child])) break;
      a[root] = a[child];
      root = child;
    }
    a[root] = v;
  };
  for (size_t i = n / 2; i-- > 0;) siftDown(i, n);
  for (size_t end = n - 1; end > 0; --end) {
    const FBL_MapPair v = a[end];
    a[end] = a[0];
    size_t hole = 0;
    for (;;) {
      size_t child = 2 * hole + 1;
      if (child >= end) break;
      if (child + 1 < end && less(a[child], a[child + 1])) ++child;
      a[hole] = a[child];
      hole = child;
    }
    while (hole > 0) {
      const size_t parent = (hole - 1) / 2;
      if (!less(a[parent], v)) break;
      a[hole] = a[parent];
      hole = parent;
    }
    a[hole] = v;
  }
}

size_t RangeCount(const FBL_MapPair* lo, const FBL_MapPair* hi) {
  return (lo && hi && hi >= lo) ? size_t(hi - lo) + 1 : 0;
}

}  // namespace

// ---- sort map -------------------------------------------------------------------------

FBL_SM::FBL_SM(FBL_DataFile* dataFile, u64 nameCode, u32 count, FBL_IndexField* field)
    : FBL_EmbededFile(dataFile, nameCode), mField(field), mCount(count) {
  SetPLSize(kSortMapPreloadSize);
}

FBL_SM::~FBL_SM() {
  try {
    if (mField) {
      while (IsOpen()) FBL_EmbededFile::Close();
    } else {
      ForgetMap();
    }
  } catch (...) {
  }
}

bool FBL_SM::Swapped() const { return GetDataFile() && GetDataFile()->IsSwapped(); }

void FBL_SM::Create() {
  UseDataFileForWrite();
  FBL_EmbededFile::Create();
  FBL_EmbededFile::Open();
  try {
    // A record that gets no rank must read 0, also where a map left on disk had one:
    // the file is emptied, and growing reads as zeros (reused clusters included).
    SetLength(0);
    SetLength(u64(mCount) * 4);
  } catch (...) {
    FBL_EmbededFile::Close();
    throw;
  }
  FBL_EmbededFile::Close();
}

void FBL_SM::Open() {
  FBL_EmbededFile::Open();
  if (IsOpen()) mCount = static_cast<u32>(GetLength() / 4);
}

void FBL_SM::Set(u32 recID, u32 rank) {
  if (recID >= mCount) throw xFBL_Exception(ERR_ASSERTION_FAIL, "a record id past the end of the sort map");
  char entry[4];
  FBL_StoreU32(entry, rank, Swapped());
  SetPosition(u64(recID) * 4);
  Write(entry, 4);
}

u32 FBL_SM::Get(u32 recID) {
  if (recID >= mCount) throw xFBL_Exception(ERR_ASSERTION_FAIL, "a record id past the end of the sort map");
  char entry[4];
  SetPosition(u64(recID) * 4);
  Read(entry, 4);
  return FBL_LoadU32(entry, Swapped());
}

void FBL_SM::ForgetMap() {
  while (IsOpen()) FBL_EmbededFile::Close();
  ThrowOut();
}

FBL_ArraySet* FBL_SM::GetReverse() {
  const u32 items = mCount > 0 ? mCount - 1 : 0;
  std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(items));
  u32* out = set->GetItems();
  for (u32 k = 0; k < items; ++k) out[k] = 0;
  set->SetItemsCount(items);
  const bool swap = Swapped();
  char entries[kEntriesPerRead * 4];
  for (u32 first = 1; first <= items; first += kEntriesPerRead) {
    const u32 n = items - first + 1 < kEntriesPerRead ? items - first + 1 : kEntriesPerRead;
    SetPosition(u64(first) * 4);
    Read(entries, n * 4);
    for (u32 i = 0; i < n; ++i) {
      const u32 rank = FBL_LoadU32(entries + 4 * i, swap);
      // A nullable field's ranks reach one past its records: never past the set.
      if (rank >= 1 && rank <= items) out[rank - 1] = first + i;
    }
  }
  return set.release();
}

u32 FBL_SM::UpdateOnAdding(u32, u32) { return 0; }

u32 FBL_SM::UpdateOnModifying(u32, u32) { return 0; }

// ---- map set --------------------------------------------------------------------------

FBL_MapSet::FBL_MapSet(u32 n)
    : mPairs(n ? new FBL_MapPair[n]() : nullptr), mCount(n), mAscending(true), mTiesRemain(true) {}

FBL_MapSet::~FBL_MapSet() = default;

void FBL_MapSet::LoadSet(const FBL_BitSet* set) {
  if (mCount == 0) return;
  u32 taken = 0;
  if (set) {
    FBL_BitSetIterator it(*set);
    for (bool more = it.First(); more && taken < mCount; more = it.Next()) mPairs[taken++].mRecID = it.GetCurrentItem();
  }
  mCount = taken;
}

void FBL_MapSet::LoadSM(FBL_SM* sm) {
  if (!sm || mCount == 0) return;
  sm->SetRange(0, sm->GetLength());
  for (u32 i = 0; i < mCount; ++i) mPairs[i].mKey = sm->Get(mPairs[i].mRecID);
}

void FBL_MapSet::qsort(FBL_MapPair* lo, FBL_MapPair* hi) {
  HeapSort(lo, RangeCount(lo, hi), [](const FBL_MapPair& a, const FBL_MapPair& b) { return a.mKey < b.mKey; });
}

void FBL_MapSet::qsort_desc(FBL_MapPair* lo, FBL_MapPair* hi) {
  HeapSort(lo, RangeCount(lo, hi), [](const FBL_MapPair& a, const FBL_MapPair& b) { return a.mKey > b.mKey; });
}

void FBL_MapSet::qsort_id(FBL_MapPair* lo, FBL_MapPair* hi) {
  HeapSort(lo, RangeCount(lo, hi), [](const FBL_MapPair& a, const FBL_MapPair& b) { return a.mRecID < b.mRecID; });
}

void FBL_MapSet::Analyse() {
  if (mCount == 0) return;
  mTiesRemain = false;
  for (u32 i = 1; i < mCount && !mTiesRemain; ++i) mTiesRemain = mPairs[i].mKey == mPairs[i - 1].mKey;
}

template <class Run>
void FBL_MapSet::ForEachTiedRun(Run run) {
  u32 i = 0;
  while (i < mCount) {
    u32 j = i;
    while (j + 1 < mCount && mPairs[j + 1].mKey == mPairs[i].mKey) ++j;
    if (j > i) run(i, j);
    i = j + 1;
  }
}

void FBL_MapSet::SortSorted(FBL_SM* sm, bool ascending) {
  if (mCount == 0 || !sm) return;
  sm->SetRange(0, sm->GetLength());
  mAscending = ascending;
  u32 r = 1;
  u32 i = 0;
  while (i < mCount) {
    // The run i ... j shares its key (it is read before any key of the run changes).
    u32 j = i;
    while (j + 1 < mCount && mPairs[j + 1].mKey == mPairs[i].mKey) ++j;
    if (j == i) {
      mPairs[i].mKey = r;
    } else {
      for (u32 k = i; k <= j; ++k) mPairs[k].mKey = sm->Get(mPairs[k].mRecID);
      if (ascending)
        qsort(&mPairs[i], &mPairs[j]);
      else
        qsort_desc(&mPairs[i], &mPairs[j]);
      u32 previous = mPairs[i].mKey;
      mPairs[i].mKey = r;
      for (u32 k = i + 1; k <= j; ++k) {
        if (mPairs[k].mKey != previous) ++r;
        previous = mPairs[k].mKey;
        mPairs[k].mKey = r;
      }
    }
    ++r;
    i = j + 1;
  }
  mTiesRemain = r - 1 != mCount;
}

FBL_BitSet* FBL_MapSet::GetGroupMap() const {
  std::unique_ptr<FBL_BitSet> groups(new FBL_BitSet(mCount));
  if (mCount == 0) return groups.release();
  if (!mTiesRemain) {
    groups->SetBits(1, mCount);
    return groups.release();
  }
  groups->SetBit(1);
  for (u32 p = 1; p < mCount; ++p)
    if (mPairs[p].mKey != mPairs[p - 1].mKey) groups->SetBit(p + 1);
  return groups.release();
}

void FBL_MapSet::SortGroupsByRecID() {
  if (!mTiesRemain) return;
  ForEachTiedRun([&](u32 first, u32 last) { qsort_id(&mPairs[first], &mPairs[last]); });
}

FBL_ArraySet* FBL_MapSet::GetSelection() {
  SortGroupsByRecID();
  std::unique_ptr<FBL_ArraySet> set(new FBL_ArraySet(mCount));
  u32* out = set->GetItems();
  for (u32 i = 0; i < mCount; ++i) out[i] = mPairs[i].mRecID;
  set->SetItemsCount(mCount);
  return set.release();
}

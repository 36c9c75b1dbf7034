#include "storage/fbl_field_sorter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_task.h"
#include "foundation/fbl_utilities.h"
#include "storage/fbl_index_file.h"

// Invariants:
// - items lie in the buffer one after the other from its start to the write position:
//   fixed-width items key width + 4 bytes, string items their length byte, the key's
//   bytes and the RecID (L + 5 bytes); a RecID is a u32 in the machine's order;
// - the room after the write position always holds one more item of the longest key
//   (key width + 4 bytes, key width + 5 for strings): a full buffer is stored as soon as
//   the item that filled it is added, so the field never writes past the end;
// - item offsets fit 32 bits: the buffer is at most three quarters of a 32-bit budget;
// - the stored count runs over the whole build and only counts pairs the index took;
// - the field's current value is its own whenever the builder returns or throws.

namespace {

u32 LoadRecID(const char* at) {
  u32 recID;
  std::memcpy(&recID, at, sizeof recID);
  return recID;
}

// The heap sort of the item offsets, ascending by the field's order of the keys and
// then by RecID (recIDAt gives where an item's RecID lies): a max-heap built from the
// middle down, then emptied from the root. After every sift, stop() yields when due and
// says whether to end at once (the order then stays partial).
//
// The build phase sifts down the usual way. Emptying puts the heap's last element at
// the root, where it nearly always belongs low: that sift runs the hole down the path of
// larger children to a leaf (one comparison per level) and then moves the element up
// to its place (a level or two), half the comparisons of sifting it down. Every item is
// distinct (a RecID once per build), so the result is the one sorted order either way.
template <class RecIDAt, class Stop>
void HeapSort(u32* items, u32 n, FBL_IndexField& field, const char* base, RecIDAt recIDAt, Stop stop) {
  if (n < 2) return;
  auto less = [&field, base, &recIDAt](u32 a, u32 b) {
    const int order = field.Compare(base + a, base + b);
    if (order != 0) return order < 0;
    return LoadRecID(base + recIDAt(a)) < LoadRecID(base + recIDAt(b));
  };
  // The items of the level below child's are compared next: ask for them now (the sort
  // reads items at random, and waits on memory more than it compares).
  auto prefetchBelow = [items, base](u32 child, u32 size) {
    const u32 first = 2 * child + 1;
    for (u32 g = first; g < first + 4 && g < size; ++g) __builtin_prefetch(base + items[g]);
  };
  auto largerChild = [items, &less](u32 i, u32 size) {
    const u32 child = 2 * i + 1;
    return child + 1 < size && less(items[child], items[child + 1]) ? child + 1 : child;
  };
  auto siftDown = [&](u32 i, u32 size) {
    while (2 * i + 1 < size) {
      prefetchBelow(2 * i + 1, size);
      const u32 child = largerChild(i, size);
      if (!less(items[i], items[child])) return;
      std::swap(items[i], items[child]);
      i = child;
    }
  };
  auto siftRoot = [&](u32 size) {
    const u32 moving = items[0];
    u32 i = 0;
    while (2 * i + 1 < size) {
      prefetchBelow(2 * i + 1, size);
      const u32 child = largerChild(i, size);
      items[i] = items[child];
      i = child;
    }
    while (i > 0 && less(items[(i - 1) / 2], moving)) {
      items[i] = items[(i - 1) / 2];
      i = (i - 1) / 2;
    }
    items[i] = moving;
  };
  for (u32 i = n / 2; i-- > 0;) {
    siftDown(i, n);
    if (stop()) return;
  }
  for (u32 last = n - 1; last > 0; --last) {
    std::swap(items[0], items[last]);
    siftRoot(last);
    if (stop()) return;
  }
}

// Runs the clean-up on every exit of a scope.
template <class Clean>
class AtExit {
 public:
  explicit AtExit(Clean clean) : mClean(std::move(clean)) {}
  ~AtExit() { mClean(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Clean mClean;
};

// How many items ahead the storing loop asks for an item's bytes.
constexpr u32 kStorePrefetch = 8;

// The length byte, the key's bytes and the RecID.
constexpr u32 kStringItemOverhead = 5;

// Where the RecID of a length-prefixed item lies.
u32 StringRecIDAt(const char* base, u32 item) { return item + 1 + static_cast<unsigned char>(base[item]); }

}  // namespace

FBL_FieldSorter::FBL_FieldSorter(FBL_IndexField& field, u32 recordCount, FBL_Task* task)
    : mField(field),
      mTask(task),
      mKeyWidth(field.GetKeyBytes()),
      mItemSize(0),
      mMemoryBudget(static_cast<u32>(u64{FBL_GetAvailableRAM()} * 3 / 4)),
      mBufferSize(0),
      mBufferEnd(nullptr),
      mWrite(nullptr),
      mItemCount(0),
      mRecordCount(recordCount),
      mStoredCount(0) {}

FBL_FieldSorter::~FBL_FieldSorter() = default;

void FBL_FieldSorter::AllocateBuffer(u64 bytes) {
  mBuffer.reset(new (std::nothrow) char[static_cast<size_t>(bytes)]);
  if (!mBuffer) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM, "no memory for the items of a bulk index build");
  mBufferSize = static_cast<u32>(bytes);
  mBufferEnd = mBuffer.get() + mBufferSize;
  mWrite = mBuffer.get();
}

void FBL_FieldSorter::AllocateOffsets(u64 n) {
  mItems.reset(new (std::nothrow) u32[static_cast<size_t>(std::max<u64>(n, 1))]);
  if (!mItems) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM, "no memory for the item list of a bulk index build");
}

void FBL_FieldSorter::InitBuffers() {
  mItemSize = mKeyWidth + 4;
  // An item costs its bytes and its offset; a table that fits takes only what it needs.
  const u64 cost = u64{mKeyWidth} + 8;
  if (u64{mRecordCount} * cost < mMemoryBudget) mMemoryBudget = static_cast<u32>(u64{mRecordCount} * cost);
  const u64 capacity = mMemoryBudget / cost + 1;
  AllocateBuffer(capacity * mItemSize);
  AllocateOffsets(capacity);
}

void FBL_FieldSorter::Add(u32 recID) {
  mItems[mItemCount] = static_cast<u32>(mWrite - mBuffer.get());
  std::memcpy(mWrite + mKeyWidth, &recID, sizeof recID);
  mWrite += mItemSize;
  ++mItemCount;
  if (static_cast<u32>(mBufferEnd - mWrite) < mItemSize) StoreToIndex();
}

bool FBL_FieldSorter::StopAsked() const {
  if (!mTask) return false;
  const FBL_Task::State state = mTask->GetState();
  return state == FBL_Task::kFinished || state == FBL_Task::kStopRequested;
}

bool FBL_FieldSorter::YieldAndStop() const {
  FBL_TickYield();
  return StopAsked();
}

void FBL_FieldSorter::qsort() {
  const u32 width = mKeyWidth;
  HeapSort(mItems.get(), mItemCount, mField, mBuffer.get(), [width](u32 item) { return item + width; },
           [this] { return YieldAndStop(); });
}

void FBL_FieldSorter::Empty() {
  mItemCount = 0;
  mWrite = mBuffer.get();
}

template <class RecIDAt>
void FBL_FieldSorter::StoreSorted(RecIDAt recIDAt) {
  // Whatever happens, the load is over: a pair the index refused ends the build, and
  // storing the items again would add those before it twice.
  AtExit empty([this] { Empty(); });
  FBL_IndexFile* index = mField.GetIndexFile();
  if (!index) throw xFBL_Exception(ERR_ASSERTION_NULL, "a bulk index build for a field without index");
  index->SetField(&mField);
  // One percentage point per 2 % of the records, carried on across loads.
  const double step = double(mRecordCount) / 100.0 * 2;
  double mark = mStoredCount + step;
  const char* base = mBuffer.get();
  for (u32 i = 0; i < mItemCount && !StopAsked(); ++i) {
    FBL_TickYield();
    // Sorted items lie all over the buffer: ask for those a few pairs ahead.
    if (i + kStorePrefetch < mItemCount) __builtin_prefetch(base + mItems[i + kStorePrefetch]);
    const u32 item = mItems[i];
    {
      FBL_StPointedValue pointed(mField, base + item);
      index->AddPairFast(LoadRecID(base + recIDAt(item)));
    }
    ++mStoredCount;
    if (mStoredCount > mark) {
      mark += step;
      if (mTask) mTask->StepPercent();
    }
  }
}

void FBL_FieldSorter::StoreToIndex() {
  qsort();
  if (StopAsked()) return;
  const u32 width = mKeyWidth;
  StoreSorted([width](u32 item) { return item + width; });
}

// ---- length-prefixed keys ------------------------------------------------------------

void FBL_FieldSorterStr::InitBuffers() {
  mItemSize = mKeyWidth + 4;
  const u64 longest = u64{mKeyWidth} + kStringItemOverhead;
  u64 bytes = u64{mMemoryBudget} / 3 * 2;
  bytes = std::min(bytes, u64{mRecordCount} * longest);
  AllocateBuffer(std::max(bytes, longest));
}

void FBL_FieldSorterStr::Add(u32 recID) {
  ++mItemCount;
  mWrite += static_cast<unsigned char>(*mWrite) + 1;
  std::memcpy(mWrite, &recID, sizeof recID);
  mWrite += sizeof recID;
  // Room for the longest key with its length byte and RecID, or the next key could
  // write past the end.
  if (static_cast<u32>(mBufferEnd - mWrite) < mKeyWidth + kStringItemOverhead) StoreToIndex();
}

void FBL_FieldSorterStr::qsort() {
  const char* base = mBuffer.get();
  HeapSort(mItems.get(), mItemCount, mField, base, [base](u32 item) { return StringRecIDAt(base, item); },
           [this] { return YieldAndStop(); });
}

void FBL_FieldSorterStr::StoreToIndex() {
  AtExit freeOffsets([this] { mItems.reset(); });
  AllocateOffsets(mItemCount);
  const char* base = mBuffer.get();
  u32 at = 0;
  for (u32 i = 0; i < mItemCount; ++i) {
    mItems[i] = at;
    at += static_cast<unsigned char>(base[at]) + kStringItemOverhead;
  }
  qsort();
  if (StopAsked()) return;
  StoreSorted([base](u32 item) { return StringRecIDAt(base, item); });
}

#include "storage/fbl_block_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "storage/fbl_cache.h"
#include "storage/fbl_file.h"
#include "storage/fbl_treap.h"

// Invariants (CheckHeap and CheckReleasedList check them in the tests):
// - no two free chunks are neighbours; the topmost chunk is in use;
// - every chunk in use is named by exactly one handle slot and names it back;
// - the free list is ordered by size (then by place) and the free tree holds exactly its
//   chunks in the same order; every free chunk is in them but at most one, set aside by
//   the cache's eviction (so that a block of the same size takes it back without a walk
//   of the tree), which joins them at the next release that sets aside, at a request
//   it does not fit exactly, and at compaction;
// - the empty-slot list holds exactly the empty slots below the top.

namespace {

template <class T>
T* ZeroedArray(size_t count) {
  void* p = std::calloc(count ? count : 1, sizeof(T));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

}  // namespace

FBL_BlockPool::FBL_BlockPool(u32 size)
    : mPool(nullptr),
      mPoolSize(0),
      mTopChunk(kNoLink),
      mUsedBytes(0),
      mFreeHead(kNoLink),
      mFreeTail(kNoLink),
      mFreeRoot(kNoLink),
      mAside(kNoLink),
      mCompactions(0),
      mHandles(nullptr),
      mLockers(nullptr),
      mFreeSlotNext(nullptr),
      mFreeSlotPrev(nullptr),
      mFreeSlotHead(kNoLink),
      mSlotCount(0),
      mSlotsInUse(0),
      mSlotTop(0) {
  MakePool(size);
}

FBL_BlockPool::~FBL_BlockPool() { FreePool(); }

void FBL_BlockPool::MakePool(u32 size) {
  FreePool();
  if (size > kMaxPoolSize) size = kMaxPoolSize;
  // calloc keeps a large pool lazily committed; it is zero either way.
  u8* pool = ZeroedArray<u8>(size);
  const u32 slots = size / kMinChunkSize;
  FBL_Block** handles = nullptr;
  FBL_BlockLocker** lockers = nullptr;
  u32* freeNext = nullptr;
  u32* freePrev = nullptr;
  try {
    handles = ZeroedArray<FBL_Block*>(slots);
    lockers = ZeroedArray<FBL_BlockLocker*>(slots);
    freeNext = ZeroedArray<u32>(slots);
    freePrev = ZeroedArray<u32>(slots);
  } catch (...) {
    std::free(freeNext);
    std::free(lockers);
    std::free(handles);
    std::free(pool);
    throw;
  }
  mPool = pool;
  mPoolSize = size;
  mHandles = handles;
  mLockers = lockers;
  mFreeSlotNext = freeNext;
  mFreeSlotPrev = freePrev;
  mFreeSlotHead = kNoLink;
  mSlotCount = slots;
  mSlotsInUse = 0;
  mSlotTop = 0;
  mTopChunk = kNoLink;
  mUsedBytes = 0;
  mFreeHead = mFreeTail = mFreeRoot = mAside = kNoLink;
}

void FBL_BlockPool::FreePool() {
  std::free(mPool);
  std::free(mHandles);
  std::free(mLockers);
  std::free(mFreeSlotNext);
  std::free(mFreeSlotPrev);
  mPool = nullptr;
  mHandles = nullptr;
  mLockers = nullptr;
  mFreeSlotNext = mFreeSlotPrev = nullptr;
  mFreeSlotHead = kNoLink;
  mPoolSize = mSlotCount = mSlotsInUse = mSlotTop = mUsedBytes = 0;
  mTopChunk = mFreeHead = mFreeTail = mFreeRoot = mAside = kNoLink;
}

FBL_Block* FBL_BlockPool::GetLowestChunk() const { return mTopChunk == kNoLink ? nullptr : ChunkAt(0); }

u32 FBL_BlockPool::GetFreeChunkCount() const {
  u32 n = 0;
  for (u32 p = mFreeHead; p != kNoLink; p = Head(ChunkAt(p)).mNextLink) ++n;
  return n + (mAside != kNoLink);
}

u32 FBL_BlockPool::GetFreeBlockHandle() {
  // An empty slot below the top first (the one emptied last), else the top slot.
  if (mFreeSlotHead == kNoLink) return mSlotTop++;
  const u32 slot = mFreeSlotHead;
  UnlinkFreeSlot(slot);
  return slot;
}

void FBL_BlockPool::UnlinkFreeSlot(u32 slot) {
  const u32 next = mFreeSlotNext[slot];
  const u32 prev = mFreeSlotPrev[slot];
  if (prev == kNoLink)
    mFreeSlotHead = next;
  else
    mFreeSlotNext[prev] = next;
  if (next != kNoLink) mFreeSlotPrev[next] = prev;
}

FBL_Block** FBL_BlockPool::NewBlockHandle(u32 size) {
  if (FBL_Block** h = PlaceBlockHandle(size)) return h;
  if (u64(size) + kBlockHeaderSize > GetFreeBytes() || mSlotsInUse >= mSlotCount) return nullptr;
  CompactPool();
  // A block under I/O may have kept a free gap below it.
  return PlaceBlockHandle(size);
}

FBL_Block** FBL_BlockPool::PlaceBlockHandle(u32 size) {
  const u64 need64 = u64(size) + kBlockHeaderSize;
  if (need64 > GetFreeBytes() || mSlotsInUse >= mSlotCount) return nullptr;
  const u32 need = static_cast<u32>(need64);
  FBL_Block* chunk = nullptr;
  if (mAside != kNoLink || (mFreeTail != kNoLink && ChunkSize(mFreeTail) >= need)) chunk = AllocReleasedBlock(need);
  if (!chunk) chunk = PlaceAboveTop(need);
  return chunk ? TieToSlot(chunk, need) : nullptr;
}

FBL_Block* FBL_BlockPool::PlaceAboveTop(u32 need) {
  const u64 at = mTopChunk == kNoLink ? 0 : u64(mTopChunk) + ChunkSize(mTopChunk);
  if (at + need > mPoolSize) return nullptr;
  FBL_Block* chunk = ChunkAt(static_cast<u32>(at));
  FBL_ChunkHeader& h = Head(chunk);
  h.mSize = static_cast<i32>(need);
  h.mNextChunk = kNoLink;
  h.mPrevChunk = mTopChunk;
  if (mTopChunk != kNoLink) Head(ChunkAt(mTopChunk)).mNextChunk = static_cast<u32>(at);
  mTopChunk = static_cast<u32>(at);
  return chunk;
}

FBL_Block** FBL_BlockPool::TieToSlot(FBL_Block* chunk, u32 need) {
  const u32 slot = GetFreeBlockHandle();
  // A new chunk starts with a clean header: nothing of an earlier block survives.
  const i32 chunkSize = Head(chunk).mSize;
  const u32 nextChunk = Head(chunk).mNextChunk;
  const u32 prevChunk = Head(chunk).mPrevChunk;
  std::memset(static_cast<void*>(chunk), 0, kBlockHeaderSize);
  FBL_ChunkHeader& h = Head(chunk);
  h.mSize = chunkSize;
  h.mNextChunk = nextChunk;
  h.mPrevChunk = prevChunk;
  h.mSlot = slot;
  h.mNextLink = h.mPrevLink = kNoLink;
  mHandles[slot] = chunk;
  mLockers[slot] = nullptr;
  mUsedBytes += need;
  ++mSlotsInUse;
  return &mHandles[slot];
}

FBL_Block* FBL_BlockPool::AllocReleasedBlock(u32 need) {
  // The chunk set aside fits exactly: no smaller one can, so it is as good a fit as
  // any the list holds.
  if (mAside != kNoLink) {
    if (ChunkSize(mAside) == need) {
      FBL_Block* chunk = ChunkAt(mAside);
      mAside = kNoLink;
      Head(chunk).mSize = static_cast<i32>(need);
      return chunk;
    }
    LinkAsideToReleased();
  }
  // The first chunk of the list (smallest first) that fits exactly or leaves a whole
  // chunk: sizes between need + 1 and need + 1,091 would leave a free chunk too small
  // for any block.
  u32 at = FreeTreeFirstAtLeast(need);
  if (at != kNoLink && ChunkSize(at) != need) {
    if (u64(need) + kMinChunkSize > kMaxPoolSize) return nullptr;
    at = FreeTreeFirstAtLeast(need + kMinChunkSize);
  }
  if (at == kNoLink) return nullptr;
  FBL_Block* chunk = ChunkAt(at);
  UnlinkFromReleased(chunk);
  const u32 s = ChunkSize(at);
  FBL_ChunkHeader& h = Head(chunk);
  h.mSize = static_cast<i32>(need);
  if (s > need) {
    const u32 restAt = at + need;
    FBL_Block* rest = ChunkAt(restAt);
    FBL_ChunkHeader& r = Head(rest);
    r.mSize = -static_cast<i32>(s - need);
    r.mPrevChunk = at;
    r.mNextChunk = h.mNextChunk;
    if (h.mNextChunk != kNoLink) Head(ChunkAt(h.mNextChunk)).mPrevChunk = restAt;
    h.mNextChunk = restAt;
    LinkToReleased(rest);
  }
  return chunk;
}

void FBL_BlockPool::LinkToReleased(FBL_Block* chunk) {
  FBL_ChunkHeader& h = Head(chunk);
  const u32 at = OffsetOf(chunk);
  h.mSlot = kNoLink;
  // The list follows the tree's order: by size, and by place among equal sizes.
  const u32 before = FreeTreeInsert(at);
  h.mNextLink = before;
  h.mPrevLink = before == kNoLink ? mFreeTail : Head(ChunkAt(before)).mPrevLink;
  if (h.mPrevLink == kNoLink)
    mFreeHead = at;
  else
    Head(ChunkAt(h.mPrevLink)).mNextLink = at;
  if (before == kNoLink)
    mFreeTail = at;
  else
    Head(ChunkAt(before)).mPrevLink = at;
}

void FBL_BlockPool::LinkAsideToReleased() {
  if (mAside == kNoLink) return;
  const u32 at = mAside;
  mAside = kNoLink;
  LinkToReleased(ChunkAt(at));
}

void FBL_BlockPool::UnlinkFromReleased(FBL_Block* chunk) {
  FBL_ChunkHeader& h = Head(chunk);
  if (OffsetOf(chunk) == mAside) {
    mAside = kNoLink;
    return;
  }
  FreeTreeErase(OffsetOf(chunk));
  if (h.mPrevLink == kNoLink)
    mFreeHead = h.mNextLink;
  else
    Head(ChunkAt(h.mPrevLink)).mNextLink = h.mNextLink;
  if (h.mNextLink == kNoLink)
    mFreeTail = h.mPrevLink;
  else
    Head(ChunkAt(h.mNextLink)).mPrevLink = h.mPrevLink;
  h.mNextLink = h.mPrevLink = kNoLink;
}

void FBL_BlockPool::MergeReleasedBlocks(FBL_Block* lower, FBL_Block* upper) {
  FBL_ChunkHeader& lo = Head(lower);
  FBL_ChunkHeader& up = Head(upper);
  if (up.mSize < 0)
    UnlinkFromReleased(upper);
  else
    UnlinkFromReleased(lower);
  const u32 total = ChunkSize(OffsetOf(lower)) + ChunkSize(OffsetOf(upper));
  lo.mSize = lo.mSize < 0 ? -static_cast<i32>(total) : static_cast<i32>(total);
  lo.mNextChunk = up.mNextChunk;
  if (up.mNextChunk != kNoLink) Head(ChunkAt(up.mNextChunk)).mPrevChunk = OffsetOf(lower);
}

void FBL_BlockPool::FreeBlockHandle(FBL_Block** handle, bool setAside) {
  if (!OwnsHandle(handle) || !*handle) return;
  FBL_Block* chunk = *handle;
  FBL_ChunkHeader& h = Head(chunk);
  const u32 slot = SlotOfHandle(handle);
  mHandles[slot] = nullptr;
  mLockers[slot] = nullptr;
  h.mSlot = kNoLink;
  --mSlotsInUse;
  if (slot + 1 == mSlotTop) {
    // The top falls past every empty slot below it; those leave the list.
    --mSlotTop;
    while (mSlotTop > 0 && !mHandles[mSlotTop - 1]) UnlinkFreeSlot(--mSlotTop);
  } else {
    mFreeSlotPrev[slot] = kNoLink;
    mFreeSlotNext[slot] = mFreeSlotHead;
    if (mFreeSlotHead != kNoLink) mFreeSlotPrev[mFreeSlotHead] = slot;
    mFreeSlotHead = slot;
  }
  const u32 at = OffsetOf(chunk);
  mUsedBytes -= ChunkSize(at);

  if (at != mTopChunk) {
    FBL_Block* result = chunk;
    if (mFreeHead != kNoLink || mAside != kNoLink) {
      FBL_Block* next = ChunkAt(h.mNextChunk);
      if (next && Head(next).mSize < 0) MergeReleasedBlocks(chunk, next);
      FBL_Block* prev = ChunkAt(h.mPrevChunk);
      if (prev && Head(prev).mSize < 0) {
        // The lower chunk absorbs this one and is linked again at its new size.
        MergeReleasedBlocks(prev, chunk);
        result = prev;
      }
    }
    FBL_ChunkHeader& r = Head(result);
    if (r.mSize > 0) r.mSize = -r.mSize;
    if (!setAside) {
      LinkToReleased(result);
      return;
    }
    // Kept out of the list: the next chunk asked for is likely of its size.
    LinkAsideToReleased();
    r.mSlot = kNoLink;
    r.mNextLink = r.mPrevLink = kNoLink;
    mAside = OffsetOf(result);
    return;
  }

  // The topmost chunk goes back to the unused space above the chunks.
  mTopChunk = h.mPrevChunk;
  FBL_Block* prev = ChunkAt(mTopChunk);
  if (prev && Head(prev).mSize < 0) {
    UnlinkFromReleased(prev);
    mTopChunk = Head(prev).mPrevChunk;
  }
  if (mTopChunk != kNoLink) Head(ChunkAt(mTopChunk)).mNextChunk = kNoLink;
}

void FBL_BlockPool::CompactPool() {
  LinkAsideToReleased();
  if (mFreeHead == kNoLink || mTopChunk == kNoLink) return;
  ++mCompactions;
  u32 cur = 0;
  while (cur != kNoLink && Head(ChunkAt(cur)).mSize > 0) cur = Head(ChunkAt(cur)).mNextChunk;
  if (cur == kNoLink) return;

  u32 dst = cur;
  u32 kept = Head(ChunkAt(cur)).mPrevChunk;  // last chunk in its final place
  mFreeHead = mFreeTail = mFreeRoot = kNoLink;
  bool movedPinned = false;
  while (cur != kNoLink) {
    FBL_Block* p = ChunkAt(cur);
    const u32 size = ChunkSize(cur);
    const u32 next = Head(p).mNextChunk;
    if (Head(p).mSize < 0) {
      cur = next;
      continue;
    }
    u32 at = cur;
    if (p->IsBusy()) {
      if (dst < cur) {
        // The gap below a block under I/O stays one free chunk.
        FBL_Block* gap = ChunkAt(dst);
        FBL_ChunkHeader& g = Head(gap);
        g.mSize = -static_cast<i32>(cur - dst);
        g.mPrevChunk = kept;
        if (kept != kNoLink) Head(ChunkAt(kept)).mNextChunk = dst;
        kept = dst;
        LinkToReleased(gap);
      }
    } else if (dst != cur) {
      std::memmove(mPool + dst, mPool + cur, size);
      at = dst;
      p = ChunkAt(at);
      mHandles[Head(p).mSlot] = p;
      if (mLockers[Head(p).mSlot]) {
        p->mFlags |= FBL_Block::kMoved;
        movedPinned = true;
      }
    }
    Head(p).mPrevChunk = kept;
    if (kept != kNoLink) Head(ChunkAt(kept)).mNextChunk = at;
    kept = at;
    dst = at + size;
    cur = next;
  }
  Head(ChunkAt(kept)).mNextChunk = kNoLink;
  mTopChunk = kept;

  // The lockers hear of the moves in pool order, once the pool is whole again.
  if (!movedPinned) return;
  for (u32 at = 0; at != kNoLink;) {
    FBL_Block* p = ChunkAt(at);
    const u32 next = Head(p).mNextChunk;
    if (Head(p).mSize > 0 && (p->mFlags & FBL_Block::kMoved)) {
      p->mFlags &= ~u32(FBL_Block::kMoved);
      if (FBL_BlockLocker* locker = mLockers[Head(p).mSlot]) locker->BlockMessage(kBlockMoved, p);
    }
    at = next;
  }
}

bool FBL_BlockPool::CheckHeap() const {
  if (mTopChunk == kNoLink) return mUsedBytes == 0 && mFreeHead == kNoLink && mAside == kNoLink;
  u64 used = 0;
  u32 prev = kNoLink;
  u32 at = 0;
  u32 last = kNoLink;
  u32 inUse = 0;
  u32 free = 0;
  bool asideSeen = false;
  bool prevFree = false;
  while (at != kNoLink) {
    if (at >= mPoolSize) return false;
    const FBL_ChunkHeader& h = Head(ChunkAt(at));
    if (h.mPrevChunk != prev) return false;
    const bool isFree = h.mSize < 0;
    const u32 size = ChunkSize(at);
    if (size < kMinChunkSize || u64(at) + size > mPoolSize) return false;
    if (isFree && prevFree) return false;
    if (h.mNextChunk != kNoLink && h.mNextChunk != at + size) return false;
    if (!isFree) {
      if (h.mSlot >= mSlotCount || mHandles[h.mSlot] != ChunkAt(at)) return false;
      used += size;
      ++inUse;
    } else if (at == mAside) {
      asideSeen = true;
    } else {
      ++free;
    }
    prevFree = isFree;
    prev = at;
    last = at;
    at = h.mNextChunk;
  }
  if (last != mTopChunk || prevFree) return false;
  // Backwards.
  u32 back = 0;
  for (u32 p = mTopChunk; p != kNoLink; p = Head(ChunkAt(p)).mPrevChunk) {
    if (++back > mSlotCount + mSlotCount + 1) return false;
  }
  // The empty-slot list: exactly the empty slots below the top.
  u32 empty = 0;
  for (u32 slot = mFreeSlotHead, prev = kNoLink; slot != kNoLink; prev = slot, slot = mFreeSlotNext[slot]) {
    if (slot >= mSlotTop || mHandles[slot] || mFreeSlotPrev[slot] != prev || ++empty > mSlotTop) return false;
  }
  // Every free chunk is in the list, but the one set aside.
  if (asideSeen != (mAside != kNoLink) || free != GetFreeChunkCount() - asideSeen) return false;
  return used == mUsedBytes && inUse == mSlotsInUse && empty == mSlotTop - mSlotsInUse && CheckReleasedList();
}

bool FBL_BlockPool::CheckReleasedList() const {
  u32 prev = kNoLink;
  u32 lastSize = 0;
  u32 n = 0;
  for (u32 at = mFreeHead; at != kNoLink; at = Head(ChunkAt(at)).mNextLink) {
    const FBL_ChunkHeader& h = Head(ChunkAt(at));
    if (h.mSize >= 0 || h.mPrevLink != prev || h.mSlot != kNoLink) return false;
    if (ChunkSize(at) < lastSize) return false;
    lastSize = ChunkSize(at);
    prev = at;
    if (++n > mSlotCount + 1) return false;
  }
  return prev == mFreeTail && FreeTreeCount(mFreeRoot, 0, n) == n;
}

// ---------------------------------------------------------------------------------
// The free chunks' search tree: a treap keyed by (size, offset) whose links lie in the
// free chunks' own headers, after the pool's part. Priorities are mixed from the offset,
// so they need no room and the expected depth is O(log n).

FBL_BlockPool::FreeTreeLinks& FBL_BlockPool::TreeLinks(u32 at) const {
  return *reinterpret_cast<FreeTreeLinks*>(mPool + at + sizeof(FBL_ChunkHeader));
}

u32 FBL_BlockPool::FreeTreePriority(u32 at) {
  u32 x = at * 0x9E3779B1u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  return x ^ (x >> 13);
}

// The free chunks seen by the treap steps: keyed by size, then by place.
struct FBL_BlockPool::FreeSteps {
  const FBL_BlockPool* pool;
  u32& Left(u32 at) { return pool->TreeLinks(at).left; }
  u32& Right(u32 at) { return pool->TreeLinks(at).right; }
  u32 Priority(u32 at) const { return FreeTreePriority(at); }
  bool Less(u32 a, u32 b) const {
    const u32 sizeA = pool->ChunkSize(a);
    const u32 sizeB = pool->ChunkSize(b);
    return sizeA != sizeB ? sizeA < sizeB : a < b;
  }
};

u32 FBL_BlockPool::FreeTreeInsert(u32 at) {
  FreeSteps steps{this};
  u32 successor = kNoLink;
  mFreeRoot = FBL_Treap<FreeSteps>::Insert(steps, mFreeRoot, at, successor);
  return successor;
}

void FBL_BlockPool::FreeTreeErase(u32 at) {
  FreeSteps steps{this};
  mFreeRoot = FBL_Treap<FreeSteps>::Erase(steps, mFreeRoot, at);
}

u32 FBL_BlockPool::FreeTreeFirstAtLeast(u32 size) const {
  FreeSteps steps{this};
  return FBL_Treap<FreeSteps>::Bound<true>(steps, mFreeRoot, [this, size](u32 at) { return ChunkSize(at) >= size; });
}

u32 FBL_BlockPool::FreeTreeCount(u32 tree, u32 depth, u32 limit) const {
  if (tree == kNoLink) return 0;
  if (depth > limit || Head(ChunkAt(tree)).mSize >= 0) return kNoLink;
  const u32 l = FreeTreeCount(TreeLinks(tree).left, depth + 1, limit);
  const u32 r = FreeTreeCount(TreeLinks(tree).right, depth + 1, limit);
  if (l == kNoLink || r == kNoLink) return kNoLink;
  return l + r + 1;
}

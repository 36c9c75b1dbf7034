// The fixed memory pool under a block cache: chunks with a 68-byte header, best-fit
// reuse from a size-ordered free list, splitting, merging and compaction, and the
// handle table. The cache makes room by giving up runs of neighbouring chunks
// (FindRoomAround) so that a new chunk is placed without moving any; compaction is
// its last resort. Blocks move when the pool is compacted, so outside the pool a block is
// known only by its handle (FBL_Block**), a slot of the table that always holds the
// block's current address. The table never moves, so a handle stays valid while its
// block lives. Links inside the pool are 32-bit pool offsets and slot numbers.
#pragma once

#include "platform/types.h"

class FBL_Block;
class FBL_BlockLocker;

// A chunk's first 24 bytes: the part of the block header that the pool keeps. For a
// free chunk the two links are the free list (pool offsets); a chunk in use leaves them
// unset (the cache keeps its recency list by slot, beside the handle table).
#pragma pack(push, 4)
struct FBL_ChunkHeader {
  i32 mSize;       // 68 + capacity in use; the negated size when free
  u32 mNextChunk;  // pool offset of the chunk above; kNoLink for the topmost
  u32 mPrevChunk;  // pool offset of the chunk below; kNoLink for the lowest
  u32 mSlot;       // handle slot; kNoLink for a free chunk
  u32 mNextLink;   // free: next larger free chunk; kNoLink in use
  u32 mPrevLink;   // free: next smaller free chunk; kNoLink in use
};
#pragma pack(pop)

constexpr u32 kNoLink = 0xFFFFFFFFu;
// The pool accounts this many bytes per chunk for the block header.
constexpr u32 kBlockHeaderSize = 68;
// The smallest chunk that can exist: a header and one kilobyte.
constexpr u32 kMinChunkSize = 1024 + kBlockHeaderSize;
// A chunk's size is signed 32-bit (negated when free): no pool is larger.
constexpr u32 kMaxPoolSize = 0x7FFFFFFFu;

class FBL_BlockPool {
 public:
  FBL_BlockPool(const FBL_BlockPool&) = delete;
  FBL_BlockPool& operator=(const FBL_BlockPool&) = delete;
  virtual ~FBL_BlockPool();

  // A handle to a new chunk for size data bytes; null when the pool has too few free
  // bytes or no chunk of that size can be placed even after compaction.
  FBL_Block** NewBlockHandle(u32 size);
  // As NewBlockHandle, but no block moves: the best-fitting free chunk, else the space
  // above the topmost chunk; null when neither takes it.
  FBL_Block** PlaceBlockHandle(u32 size);
  // Slides every chunk in use down over the free chunks. A block under I/O stays where
  // it is (its bytes are being read or written); the gap below it stays free.
  void CompactPool();
  // How many times the pool was compacted.
  u64 GetCompactionCount() const { return mCompactions; }

  // The chunks in use whose release lets PlaceBlockHandle place a chunk of need bytes
  // (header included) without moving any: `around` (in use) and the chunks beside it in
  // the pool, the smaller neighbour first, each allowed by mayGo(const FBL_Block*).
  // At most max, written to victims; returns how many, 0 when no such run exists.
  template <class MayGo>
  u32 FindRoomAround(const FBL_Block* around, u32 need, MayGo mayGo, const FBL_Block** victims, u32 max) const;

  u32 GetMaxBytes() const { return mPoolSize; }
  u32 GetUsedBytes() const { return mUsedBytes; }
  u32 GetFreeBytes() const { return mPoolSize - mUsedBytes; }
  u32 GetSlotCount() const { return mSlotCount; }
  u32 GetSlotsInUse() const { return mSlotsInUse; }
  u32 GetSlotTop() const { return mSlotTop; }
  // The lowest chunk, the topmost chunk and the smallest free chunk of the list (which
  // leaves out a chunk set aside, see FreeBlockHandle); null when none. The count
  // includes the chunk set aside.
  FBL_Block* GetLowestChunk() const;
  FBL_Block* GetTopmostChunk() const { return ChunkAt(mTopChunk); }
  FBL_Block* GetSmallestFreeChunk() const { return ChunkAt(mFreeHead); }
  u32 GetFreeChunkCount() const;
  // The pool walked both ways and the free list: consistent and free of neighbouring
  // free chunks.
  bool CheckHeap() const;
  bool CheckReleasedList() const;

  FBL_BlockLocker* GetSlotLocker(u32 slot) const { return mLockers[slot]; }

 protected:
  explicit FBL_BlockPool(u32 size);

  // Allocates a zero-filled pool of size bytes (at most kMaxPoolSize) and a handle
  // table of size / 1,092 slots.
  void MakePool(u32 size);
  void FreePool();
  // Gives back the slot and the chunk of a block that was destroyed. setAside keeps the
  // free chunk out of the list until the next request (an evicted block's chunk is
  // likely to be asked for again at once).
  void FreeBlockHandle(FBL_Block** handle, bool setAside = false);

  u32 GetFreeBlockHandle();
  FBL_Block* AllocReleasedBlock(u32 need);
  void LinkToReleased(FBL_Block* chunk);
  // Takes a free chunk out of the list (or off the side).
  void UnlinkFromReleased(FBL_Block* chunk);
  // Puts the chunk set aside into the list.
  void LinkAsideToReleased();
  void MergeReleasedBlocks(FBL_Block* lower, FBL_Block* upper);

  // Inline: every step of the pool and of making room goes through them. A block's
  // header starts with its FBL_ChunkHeader (fbl_cache.h checks it).
  FBL_Block* ChunkAt(u32 offset) const {
    return offset == kNoLink ? nullptr : reinterpret_cast<FBL_Block*>(mPool + offset);
  }
  u32 OffsetOf(const FBL_Block* chunk) const {
    return chunk ? static_cast<u32>(reinterpret_cast<const u8*>(chunk) - mPool) : kNoLink;
  }
  static FBL_ChunkHeader& Head(FBL_Block* chunk) { return *reinterpret_cast<FBL_ChunkHeader*>(chunk); }
  static const FBL_ChunkHeader& Head(const FBL_Block* chunk) {
    return *reinterpret_cast<const FBL_ChunkHeader*>(chunk);
  }
  u32 ChunkSize(u32 offset) const {
    const i32 s = Head(ChunkAt(offset)).mSize;
    return static_cast<u32>(s < 0 ? -s : s);
  }

  FBL_Block** HandleOfSlot(u32 slot) const { return slot == kNoLink ? nullptr : &mHandles[slot]; }
  u32 SlotOfHandle(FBL_Block* const* handle) const {
    return handle ? static_cast<u32>(handle - mHandles) : kNoLink;
  }
  bool OwnsHandle(FBL_Block* const* handle) const {
    return handle && handle >= mHandles && handle < mHandles + mSlotCount;
  }

 private:
  friend class FBL_Block;

  u8* mPool;
  u32 mPoolSize;
  u32 mTopChunk;  // offset of the topmost chunk; kNoLink when the pool is empty
  u32 mUsedBytes;
  u32 mFreeHead;  // smallest free chunk
  u32 mFreeTail;  // largest free chunk
  u32 mFreeRoot;  // root of the free chunks' search tree
  u32 mAside;     // a free chunk kept out of the list and the tree; kNoLink when none
  u64 mCompactions;

  // A chunk of need bytes above the topmost chunk; null when it would pass the pool's end.
  FBL_Block* PlaceAboveTop(u32 need);
  // Ties a chunk just placed to a free slot; its handle.
  FBL_Block** TieToSlot(FBL_Block* chunk, u32 need);

  // Unlinks an empty slot below the top from the list of empty slots.
  void UnlinkFreeSlot(u32 slot);

  // The search tree over the free chunks, kept beside the size-ordered list so that
  // best fit and insertion cost O(log n) in the free chunks.
  struct FreeTreeLinks {
    u32 left;
    u32 right;
  };
  struct FreeSteps;
  FreeTreeLinks& TreeLinks(u32 at) const;
  static u32 FreeTreePriority(u32 at);
  // Adds the free chunk at `at` (its size set); returns the chunk that follows it in the
  // tree's order.
  u32 FreeTreeInsert(u32 at);
  void FreeTreeErase(u32 at);
  // The first free chunk in the list's order whose size is at least size.
  u32 FreeTreeFirstAtLeast(u32 size) const;
  // The nodes under tree; kNoLink when the tree is broken or deeper than limit.
  u32 FreeTreeCount(u32 tree, u32 depth, u32 limit) const;

  FBL_Block** mHandles;  // slot -> block's current address
  FBL_BlockLocker** mLockers;  // slot -> the block's locker
  // The empty slots below the top, doubly linked, so that taking one and lowering the
  // top past one cost O(1).
  u32* mFreeSlotNext;
  u32* mFreeSlotPrev;
  u32 mFreeSlotHead;
  u32 mSlotCount;
  u32 mSlotsInUse;
  u32 mSlotTop;  // one past the highest slot in use
};

template <class MayGo>
u32 FBL_BlockPool::FindRoomAround(const FBL_Block* around, u32 need, MayGo mayGo, const FBL_Block** victims,
                                  u32 max) const {
  if (max == 0 || Head(around).mSize <= 0) return 0;
  u32 lo = OffsetOf(around);
  u32 hi = lo;
  u64 bytes = ChunkSize(lo);
  u32 n = 0;
  victims[n++] = around;
  for (;;) {
    // Free neighbours join the run when it is released (no two free chunks are
    // neighbours, so one on each side at most).
    const u32 below = Head(ChunkAt(lo)).mPrevChunk;
    if (below != kNoLink && Head(ChunkAt(below)).mSize < 0) {
      lo = below;
      bytes += ChunkSize(below);
    }
    const u32 aboveFree = Head(ChunkAt(hi)).mNextChunk;
    if (aboveFree != kNoLink && Head(ChunkAt(aboveFree)).mSize < 0) {
      hi = aboveFree;
      bytes += ChunkSize(aboveFree);
    }
    const u32 lower = Head(ChunkAt(lo)).mPrevChunk;
    const u32 upper = Head(ChunkAt(hi)).mNextChunk;
    if (upper == kNoLink) {
      // The run reaches the top: released, it joins the unused space above.
      if (u64(mPoolSize) - lo >= need) return n;
    } else if (bytes == need || bytes >= u64(need) + kMinChunkSize) {
      // One free chunk that fits exactly or leaves a whole chunk (as AllocReleasedBlock).
      return n;
    }
    if (n == max) return 0;
    const FBL_Block* down = lower != kNoLink && mayGo(static_cast<const FBL_Block*>(ChunkAt(lower))) ? ChunkAt(lower) : nullptr;
    const FBL_Block* up = upper != kNoLink && mayGo(static_cast<const FBL_Block*>(ChunkAt(upper))) ? ChunkAt(upper) : nullptr;
    if (!down && !up) return 0;
    if (up && (!down || ChunkSize(upper) <= ChunkSize(lower))) {
      hi = upper;
      bytes += ChunkSize(upper);
      victims[n++] = up;
    } else {
      lo = lower;
      bytes += ChunkSize(lower);
      victims[n++] = down;
    }
  }
}

// The ordered index of one file's cache blocks: a treap over the cache's handle slots,
// keyed by the blocks' file offsets, so that the block holding an offset, the place of
// a new block and the first block of a range are found in O(log n) whatever the size
// of the file and of the cache. The nodes live in one table beside the handle table
// (one node per slot, never allocated one by one); a file keeps only its root slot.
// Callers guarantee that the blocks of one file do not overlap, so offsets are unique
// within a tree.
#pragma once

#include "platform/types.h"

class FBL_BlockIndex {
 public:
  FBL_BlockIndex() = default;
  FBL_BlockIndex(const FBL_BlockIndex&) = delete;
  FBL_BlockIndex& operator=(const FBL_BlockIndex&) = delete;
  ~FBL_BlockIndex();

  // Makes room for this many slots; every tree is forgotten.
  void Reset(u32 slots);

  // Adds the block in slot to the tree at root; it covers [offset, offset + capacity).
  // prev and next may name the blocks just below and above it in the file (kNoSlot on a
  // side without one; both kNoSlot: not known): it is then placed beside them without a
  // walk from the root.
  void Insert(u32& root, u32 slot, u64 offset, u32 capacity, u32 prev = kNoSlot, u32 next = kNoSlot);
  // Takes the block in slot out of the tree at root, from the block's own place (the
  // tree keeps parent links): O(1) expected.
  void Erase(u32& root, u32 slot);

  // The offset and the end of the block in slot (entered in some tree).
  u64 OffsetOf(u32 slot) const { return mNodes[slot].offset; }
  u64 EndOf(u32 slot) const { return mNodes[slot].offset + mNodes[slot].capacity; }

  // The slot of the block that holds offset; kNoSlot when none.
  u32 FindHolding(u32 root, u64 offset) const;
  // The slot of the first block that starts above offset; kNoSlot when none.
  u32 FindAbove(u32 root, u64 offset) const;
  // The slot of the first block that overlaps [start, end); kNoSlot when none.
  u32 FindFirstOverlap(u32 root, u64 start, u64 end) const;

  // A second tree per file over its dirty blocks only, on the same nodes (a block is
  // inserted here after it was inserted above, and taken out before it leaves above).
  void InsertDirty(u32& root, u32 slot);
  void EraseDirty(u32& root, u32 slot);
  // The slot of the first dirty block that starts at or above offset; kNoSlot when none.
  u32 FindDirtyFrom(u32 root, u64 offset) const;

  // Whether the tree (or the dirty tree) is ordered, a heap by priority and holds count
  // nodes.
  bool Check(u32 root, u32 count, bool dirty = false) const;

  static constexpr u32 kNoSlot = 0xFFFFFFFFu;

 private:
  struct Node {
    u64 offset;
    u32 capacity;
    u32 priority;
    u32 left;
    u32 right;
    u32 parent;  // in the file's tree; kNoSlot for the root
    u32 dirtyLeft;
    u32 dirtyRight;
  };

  template <bool kDirtyTree>
  struct Steps;

  // The block with the greatest offset at or below offset.
  u32 Floor(u32 root, u64 offset) const;
  // The lowest (kLowest) or the highest node of the tree whose offset matches, where the
  // matching offsets are all those above (or all those below) some point.
  template <bool kDirtyTree, bool kLowest, class Match>
  u32 Bound(u32 root, Match match) const;
  u32 CheckAt(u32 tree, u32 parent, u64 low, u64 high, bool bounded, u32 depth, bool dirty) const;
  // Lifts x above its parent in the file's tree, keeping the order and the parent links.
  void RotateUp(u32& root, u32 x);
  // Makes to the child of parent that from was (the root when parent is kNoSlot).
  void HangInstead(u32& root, u32 parent, u32 from, u32 to);

  Node* mNodes = nullptr;
  u32 mSlots = 0;
  u32 mSeed = 0x9E3779B9u;
};

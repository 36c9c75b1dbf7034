#include "storage/fbl_block_index.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#include "storage/fbl_treap.h"

// Invariants: within a tree every node's left subtree holds lower offsets and its right
// subtree higher ones; no child has a higher priority than its parent; in a file's tree
// every node's parent link names the node it hangs from (kNoSlot at the root). Priorities are
// pseudo-random, so the expected depth is O(log n) whatever the order of insertion (files
// mostly grow at their end, which would make a plain search tree a list).

FBL_BlockIndex::~FBL_BlockIndex() { std::free(mNodes); }

void FBL_BlockIndex::Reset(u32 slots) {
  void* p = std::calloc(slots ? slots : 1, sizeof(Node));
  if (!p) throw std::bad_alloc();
  std::free(mNodes);
  mNodes = static_cast<Node*>(p);
  mSlots = slots;
}

// The node table seen by the treap steps, through the links of the file's tree or of its
// dirty tree.
template <bool kDirtyTree>
struct FBL_BlockIndex::Steps {
  Node* nodes;
  u32& Left(u32 x) { return kDirtyTree ? nodes[x].dirtyLeft : nodes[x].left; }
  u32& Right(u32 x) { return kDirtyTree ? nodes[x].dirtyRight : nodes[x].right; }
  u32 Priority(u32 x) const { return nodes[x].priority; }
  bool Less(u32 a, u32 b) const { return nodes[a].offset < nodes[b].offset; }
};

void FBL_BlockIndex::Insert(u32& root, u32 slot, u64 offset, u32 capacity, u32 prev, u32 next) {
  Node& n = mNodes[slot];
  n.offset = offset;
  n.capacity = capacity;
  // xorshift32: cheap and well spread.
  mSeed ^= mSeed << 13;
  mSeed ^= mSeed >> 17;
  mSeed ^= mSeed << 5;
  n.priority = mSeed;
  n.left = n.right = kNoSlot;
  if (root == kNoSlot) {
    n.parent = kNoSlot;
    root = slot;
    return;
  }
  // The place of a new leaf: beside its neighbours in the file when they are named (of
  // two neighbours in the order one has its side towards the other free), else found
  // from the root.
  u32 parent = kNoSlot;
  bool left = false;
  const bool named = (prev != kNoSlot || next != kNoSlot) &&
                     (prev == kNoSlot || mNodes[prev].offset < offset) && (next == kNoSlot || mNodes[next].offset > offset);
  if (named && next != kNoSlot && mNodes[next].left == kNoSlot) {
    parent = next;
    left = true;
  } else if (named && prev != kNoSlot && mNodes[prev].right == kNoSlot) {
    parent = prev;
  } else {
    for (u32 t = root; t != kNoSlot;) {
      parent = t;
      left = offset < mNodes[t].offset;
      t = left ? mNodes[t].left : mNodes[t].right;
    }
  }
  n.parent = parent;
  (left ? mNodes[parent].left : mNodes[parent].right) = slot;
  // Up by priority: a heap again after O(1) rotations expected.
  while (n.parent != kNoSlot && n.priority > mNodes[n.parent].priority) RotateUp(root, slot);
}

void FBL_BlockIndex::Erase(u32& root, u32 slot) {
  Node& n = mNodes[slot];
  // Down below the child of higher priority until one side is empty.
  while (n.left != kNoSlot && n.right != kNoSlot)
    RotateUp(root, mNodes[n.left].priority > mNodes[n.right].priority ? n.left : n.right);
  const u32 child = n.left != kNoSlot ? n.left : n.right;
  const u32 parent = n.parent;
  if (child != kNoSlot) mNodes[child].parent = parent;
  HangInstead(root, parent, slot, child);
  n.left = n.right = n.parent = kNoSlot;
}

void FBL_BlockIndex::HangInstead(u32& root, u32 parent, u32 from, u32 to) {
  if (parent == kNoSlot)
    root = to;
  else if (mNodes[parent].left == from)
    mNodes[parent].left = to;
  else
    mNodes[parent].right = to;
}

void FBL_BlockIndex::RotateUp(u32& root, u32 x) {
  Node& nx = mNodes[x];
  const u32 p = nx.parent;
  Node& np = mNodes[p];
  const u32 g = np.parent;
  if (np.left == x) {
    np.left = nx.right;
    if (nx.right != kNoSlot) mNodes[nx.right].parent = p;
    nx.right = p;
  } else {
    np.right = nx.left;
    if (nx.left != kNoSlot) mNodes[nx.left].parent = p;
    nx.left = p;
  }
  np.parent = x;
  nx.parent = g;
  HangInstead(root, g, p, x);
}

void FBL_BlockIndex::InsertDirty(u32& root, u32 slot) {
  Steps<true> steps{mNodes};
  u32 successor = kNoSlot;
  root = FBL_Treap<Steps<true>>::Insert(steps, root, slot, successor);
}

void FBL_BlockIndex::EraseDirty(u32& root, u32 slot) {
  Steps<true> steps{mNodes};
  root = FBL_Treap<Steps<true>>::Erase(steps, root, slot);
}

template <bool kDirtyTree, bool kLowest, class Match>
u32 FBL_BlockIndex::Bound(u32 root, Match match) const {
  Steps<kDirtyTree> steps{mNodes};
  const Node* nodes = mNodes;
  return FBL_Treap<Steps<kDirtyTree>>::template Bound<kLowest>(
      steps, root, [nodes, &match](u32 t) { return match(nodes[t].offset); });
}

u32 FBL_BlockIndex::FindDirtyFrom(u32 root, u64 offset) const {
  return Bound<true, true>(root, [offset](u64 o) { return o >= offset; });
}

u32 FBL_BlockIndex::Floor(u32 root, u64 offset) const {
  return Bound<false, false>(root, [offset](u64 o) { return o <= offset; });
}

u32 FBL_BlockIndex::FindHolding(u32 root, u64 offset) const {
  const u32 f = Floor(root, offset);
  if (f == kNoSlot) return kNoSlot;
  const Node& n = mNodes[f];
  return offset - n.offset < n.capacity ? f : kNoSlot;
}

u32 FBL_BlockIndex::FindAbove(u32 root, u64 offset) const {
  return Bound<false, true>(root, [offset](u64 o) { return o > offset; });
}

u32 FBL_BlockIndex::FindFirstOverlap(u32 root, u64 start, u64 end) const {
  if (start >= end) return kNoSlot;
  const u32 f = Floor(root, start);
  if (f != kNoSlot && mNodes[f].offset + mNodes[f].capacity > start) return f;
  const u32 a = FindAbove(root, start);
  return (a != kNoSlot && mNodes[a].offset < end) ? a : kNoSlot;
}

bool FBL_BlockIndex::Check(u32 root, u32 count, bool dirty) const {
  return CheckAt(root, kNoSlot, 0, 0, false, 0, dirty) == count;
}

u32 FBL_BlockIndex::CheckAt(u32 tree, u32 parent, u64 low, u64 high, bool bounded, u32 depth, bool dirty) const {
  // A count that cannot be a node count marks a broken tree.
  constexpr u32 kBroken = 0xFFFFFFFFu;
  if (tree == kNoSlot) return 0;
  if (tree >= mSlots || depth > mSlots) return kBroken;
  const Node& n = mNodes[tree];
  if (n.offset < low || (bounded && n.offset >= high)) return kBroken;
  if (!dirty && n.parent != parent) return kBroken;
  const u32 left = dirty ? n.dirtyLeft : n.left;
  const u32 right = dirty ? n.dirtyRight : n.right;
  for (u32 c : {left, right})
    if (c != kNoSlot && (c >= mSlots || mNodes[c].priority > n.priority)) return kBroken;
  const u32 l = CheckAt(left, tree, low, n.offset, true, depth + 1, dirty);
  const u32 r = CheckAt(right, tree, n.offset + 1, high, bounded, depth + 1, dirty);
  if (l == kBroken || r == kBroken) return kBroken;
  return l + r + 1;
}

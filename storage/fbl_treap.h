// The steps of a treap (a search tree that is a heap by random priority, so its expected
// depth is O(log n) whatever the order of insertion) over nodes that live wherever their
// owner keeps them: slot tables, or the free chunks of a pool. Nodes are named by u32 ids;
// kNone is no node. The owner supplies, through Nodes:
//   u32& Left(u32), u32& Right(u32)   the node's child links
//   u32 Priority(u32) const           the node's priority
//   bool Less(u32 a, u32 b) const     whether a's key orders before b's (keys unique)
// Callers keep one thread per tree; the recursion is as deep as the tree.
#pragma once

#include "foundation/fbl_errors.h"
#include "platform/types.h"

template <class Nodes>
struct FBL_Treap {
  static constexpr u32 kNone = 0xFFFFFFFFu;

  // Adds node x (its links are set here) to the tree; returns the new root. successor
  // gets the first node after x in key order, kNone when x is the last.
  static u32 Insert(Nodes& n, u32 tree, u32 x, u32& successor) {
    if (tree == kNone) {
      n.Left(x) = n.Right(x) = kNone;
      return x;
    }
    const bool toLeft = n.Less(x, tree);
    if (toLeft) successor = tree;
    u32& child = toLeft ? n.Left(tree) : n.Right(tree);
    child = Insert(n, child, x, successor);
    if (n.Priority(child) <= n.Priority(tree)) return tree;
    // The child rises above this node; its inner subtree changes sides.
    const u32 up = child;
    u32& inner = toLeft ? n.Right(up) : n.Left(up);
    child = inner;
    inner = tree;
    return up;
  }

  // Takes node x out of the tree; returns the new root.
  static u32 Erase(Nodes& n, u32 tree, u32 x) {
    if (tree == kNone) throw xFBL_Exception(ERR_ASSERTION_FAIL, "Node missing from its search tree");
    if (tree == x) return Join(n, n.Left(tree), n.Right(tree));
    if (n.Less(x, tree))
      n.Left(tree) = Erase(n, n.Left(tree), x);
    else
      n.Right(tree) = Erase(n, n.Right(tree), x);
    return tree;
  }

  // The lowest (kLowest) or the highest node whose key matches, where the matching keys
  // are all those above (or all those below) some point; kNone when none. One walk from
  // root to leaf: at a match the lowest match lies to the left and the highest to the
  // right; past a miss the other way.
  template <bool kLowest, class Match>
  static u32 Bound(Nodes& n, u32 tree, Match match) {
    u32 best = kNone;
    while (tree != kNone) {
      const bool matches = match(tree);
      if (matches) best = tree;
      tree = matches == kLowest ? n.Left(tree) : n.Right(tree);
    }
    return best;
  }

  // One tree of two whose keys are all lower in the first.
  static u32 Join(Nodes& n, u32 lower, u32 upper) {
    if (lower == kNone) return upper;
    if (upper == kNone) return lower;
    if (n.Priority(lower) > n.Priority(upper)) {
      n.Right(lower) = Join(n, n.Right(lower), upper);
      return lower;
    }
    n.Left(upper) = Join(n, lower, n.Left(upper));
    return upper;
  }
};

#include "storage/fbl_block_index.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr u32 kNone = FBL_BlockIndex::kNoSlot;

// The index against a std::map of offset -> (slot, capacity) through random inserts (from
// the root or beside named neighbours) and erases of non-overlapping blocks in two files,
// with every query and the tree's shape checked after each step.
TEST(BlockIndex, MatchesAnOrderedMapThroughRandomChanges) {
  const u32 slots = 400;
  FBL_BlockIndex index;
  index.Reset(slots);
  struct Tree {
    u32 root = kNone;
    std::map<u64, std::pair<u32, u32>> model;  // offset -> slot, capacity
  } trees[2];
  std::vector<u32> freeSlots;
  for (u32 s = 0; s < slots; ++s) freeSlots.push_back(slots - 1 - s);
  std::mt19937 rng(12);

  auto expectHolding = [](const Tree& t, u64 at) -> u32 {
    auto it = t.model.upper_bound(at);
    if (it == t.model.begin()) return kNone;
    --it;
    return at - it->first < it->second.second ? it->second.first : kNone;
  };
  auto expectAbove = [](const Tree& t, u64 at) -> u32 {
    auto it = t.model.upper_bound(at);
    return it == t.model.end() ? kNone : it->second.first;
  };
  auto expectOverlap = [](const Tree& t, u64 start, u64 end) -> u32 {
    for (const auto& e : t.model)
      if (e.first < end && e.first + e.second.second > start) return e.second.first;
    return kNone;
  };

  for (int step = 0; step < 4000; ++step) {
    Tree& t = trees[rng() % 2];
    const bool insert = !freeSlots.empty() && (t.model.empty() || rng() % 3 != 0);
    if (insert) {
      // Mostly at the end (files grow), sometimes in a gap.
      const u32 capacity = 1024 * (1 + rng() % 8);
      u64 at = t.model.empty() ? 0 : t.model.rbegin()->first + t.model.rbegin()->second.second;
      if (rng() % 4 == 0) at = 1024 * u64(rng() % 4000);
      if (expectOverlap(t, at, at + capacity) != kNone) continue;
      const u32 slot = freeSlots.back();
      freeSlots.pop_back();
      if (rng() % 2) {
        index.Insert(t.root, slot, at, capacity);
      } else {
        // Placed beside its neighbours, as a file's list names them.
        const auto next = t.model.upper_bound(at);
        const u32 nextSlot = next == t.model.end() ? kNone : next->second.first;
        const u32 prevSlot = next == t.model.begin() ? kNone : std::prev(next)->second.first;
        index.Insert(t.root, slot, at, capacity, prevSlot, nextSlot);
      }
      t.model[at] = {slot, capacity};
    } else {
      auto it = t.model.begin();
      std::advance(it, rng() % t.model.size());
      index.Erase(t.root, it->second.first);
      freeSlots.push_back(it->second.first);
      t.model.erase(it);
    }
    ASSERT_TRUE(index.Check(t.root, static_cast<u32>(t.model.size()))) << step;
    for (int q = 0; q < 8; ++q) {
      const u64 at = 512 * u64(rng() % 12000);
      const u64 end = at + 1 + rng() % 9000;
      ASSERT_EQ(index.FindHolding(t.root, at), expectHolding(t, at)) << at;
      ASSERT_EQ(index.FindAbove(t.root, at), expectAbove(t, at)) << at;
      ASSERT_EQ(index.FindFirstOverlap(t.root, at, end), expectOverlap(t, at, end)) << at;
    }
  }
  EXPECT_EQ(index.FindFirstOverlap(trees[0].root, 5, 5), kNone) << "an empty range overlaps nothing";
}

}  // namespace

#include "storage/fbl_block_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "foundation/fbl_errors.h"

namespace {

constexpr u32 kNone = FBL_BlockMap::kNoSlot;

// The map against a std::map of (file, unit) -> slot through random entries and removals
// of whole blocks in three files, the table kept full to its limit (a quarter of its entries), and
// every unit of the files looked up after each step.
TEST(BlockMap, MatchesAReferenceThroughRandomChanges) {
  const u32 units = 600;
  FBL_BlockMap map;
  map.Reset(units);
  const int files[3] = {};
  struct Block {
    const void* file;
    u64 first;
    u32 count;
  };
  std::map<u32, Block> blocks;                            // slot -> block
  std::map<std::pair<const void*, u64>, u32> reference;  // (file, unit) -> slot
  u32 used = 0;
  u32 nextSlot = 0;
  std::mt19937 rng(3);
  auto find = [&](const void* file, u64 unit) {
    return map.Find(file, unit, [&](u32 s) {
      const Block& b = blocks.at(s);
      return b.file == file && unit >= b.first && unit < b.first + b.count;
    });
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const void* file = &files[rng() % 3];
    const u32 count = 1 + rng() % 40;
    const u64 first = rng() % 400;
    bool free = used + count <= units;
    for (u64 u = first; free && u < first + count; ++u) free = !reference.count({file, u});
    if (free && rng() % 3 != 0) {
      const u32 slot = nextSlot++;
      map.Insert(file, first, count, slot);
      blocks[slot] = Block{file, first, count};
      for (u64 u = first; u < first + count; ++u) reference[{file, u}] = slot;
      used += count;
    } else if (!blocks.empty()) {
      auto it = blocks.begin();
      std::advance(it, rng() % blocks.size());
      const Block b = it->second;
      map.Erase(b.file, b.first, b.count, it->first);
      for (u64 u = b.first; u < b.first + b.count; ++u) reference.erase({b.file, u});
      used -= b.count;
      blocks.erase(it);
    }
    ASSERT_EQ(map.GetEntryCount(), used);
    for (const int& f : files) {
      for (u64 u = 0; u < 450; ++u) {
        const auto it = reference.find({&f, u});
        ASSERT_EQ(find(&f, u), it == reference.end() ? kNone : it->second) << u;
      }
    }
  }
  EXPECT_GT(nextSlot, 200u) << "the table filled and emptied many times";
}

TEST(BlockMap, AnEntryMissingOrTooManyIsAnError) {
  FBL_BlockMap map;
  map.Reset(4);
  int file = 0;
  map.Insert(&file, 0, 4, 1);
  EXPECT_THROW(map.Erase(&file, 0, 1, 2), xFBL_Exception) << "another block's slot";
  EXPECT_THROW(map.Insert(&file, 10, 13, 3), xFBL_Exception) << "past the table's room";
  map.Erase(&file, 0, 4, 1);
  EXPECT_EQ(map.GetEntryCount(), 0u);
}

}  // namespace

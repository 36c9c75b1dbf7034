#include "storage/fbl_block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "storage/fbl_cache.h"

namespace {

// The pool on its own: chunks are taken and given back without cache blocks in them.
class TestPool : public FBL_BlockPool {
 public:
  explicit TestPool(u32 size) : FBL_BlockPool(size) {}
  // A chunk of exactly `need` bytes (header included).
  FBL_Block** Take(u32 need) { return NewBlockHandle(need - kBlockHeaderSize); }
  std::vector<FBL_Block**> TakeMany(size_t n, u32 need) {
    std::vector<FBL_Block**> v;
    for (size_t i = 0; i < n; ++i) v.push_back(Take(need));
    return v;
  }
  void Give(FBL_Block** h, bool setAside = false) { FreeBlockHandle(h, setAside); }
  u32 At(FBL_Block** h) const { return OffsetOf(*h); }
  u32 SizeAt(const FBL_Block* p) const { return ChunkSize(OffsetOf(p)); }
  // The next larger free chunk in the size-ordered list.
  FBL_Block* NextFree(const FBL_Block* p) const { return ChunkAt(Head(p).mNextLink); }
  using FBL_BlockPool::OffsetOf;
};

TEST(BlockPool, HandleTableHasOneSlotPerSmallestChunk) {
  EXPECT_EQ(TestPool(102400).GetSlotCount(), 93u);
  EXPECT_EQ(TestPool(kFATCacheSize).GetSlotCount(), 32u);
  EXPECT_EQ(TestPool(1091).GetSlotCount(), 0u);
}

TEST(BlockPool, NoPoolOutgrowsASignedChunkSize) {
  // Larger, a free chunk could pass 2 GiB and read as one in use. The memory is
  // reserved, not touched.
  TestPool pool(0xC0000000u);
  EXPECT_EQ(pool.GetMaxBytes(), kMaxPoolSize);
  EXPECT_EQ(pool.GetSlotCount(), kMaxPoolSize / kMinChunkSize);
}

TEST(BlockPool, TooFewFreeBytesGiveNoHandle) {
  TestPool pool(4 * kMinChunkSize);
  EXPECT_EQ(pool.NewBlockHandle(4 * kMinChunkSize), nullptr);
  FBL_Block** a = pool.NewBlockHandle(4 * kMinChunkSize - kBlockHeaderSize);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.GetFreeBytes(), 0u);
  EXPECT_EQ(pool.NewBlockHandle(0), nullptr);
  EXPECT_TRUE(pool.CheckHeap());
}

TEST(BlockPool, ReleasingTheTopmostChunkLowersTheTop) {
  TestPool pool(20000);
  const std::vector<FBL_Block**> p = pool.TakeMany(3, 2000);
  FBL_Block** a = p[0];
  FBL_Block** b = p[1];
  FBL_Block** c = p[2];
  EXPECT_EQ(pool.At(c), 4000u);
  pool.Give(c);
  EXPECT_EQ(pool.GetTopmostChunk(), *b);
  EXPECT_EQ(pool.GetFreeChunkCount(), 0u);
  EXPECT_EQ(pool.GetSlotTop(), 2u);

  // a free lower neighbour and the topmost chunk: one free chunk covers both, and it
  // goes back to the unused space with the top.
  FBL_Block** d = pool.Take(2000);
  pool.Give(b);
  EXPECT_EQ(pool.GetFreeChunkCount(), 1u);
  pool.Give(d);
  EXPECT_EQ(pool.GetTopmostChunk(), *a);
  EXPECT_EQ(pool.GetFreeChunkCount(), 0u);
  EXPECT_EQ(pool.GetUsedBytes(), 2000u);
  EXPECT_TRUE(pool.CheckHeap());
}

TEST(BlockPool, EmptySlotsAreReusedAndTheTopFallsPastThem) {
  TestPool pool(20000);
  const std::vector<FBL_Block**> p = pool.TakeMany(5, 2000);
  auto slotOf = [&](FBL_Block** h) { return static_cast<u32>(h - p[0]); };
  pool.Give(p[1]);
  pool.Give(p[3]);
  EXPECT_EQ(pool.GetSlotTop(), 5u);
  pool.Give(p[4]);  // the top falls past the empty slot 3 as well
  EXPECT_EQ(pool.GetSlotTop(), 3u);
  EXPECT_EQ(slotOf(pool.Take(2000)), 1u) << "the one empty slot below the top";
  EXPECT_EQ(slotOf(pool.Take(2000)), 3u);
  EXPECT_EQ(pool.GetSlotTop(), 4u);
  EXPECT_EQ(pool.GetSlotsInUse(), 4u);
  EXPECT_TRUE(pool.CheckHeap());
}

TEST(BlockPool, ReleasedNeighboursMergeIntoOneChunk) {
  TestPool pool(20000);
  const std::vector<FBL_Block**> p = pool.TakeMany(4, 2000);  // the last stays topmost
  FBL_Block** a = p[0];
  FBL_Block** b = p[1];
  FBL_Block** c = p[2];
  pool.Give(a);
  pool.Give(c);
  EXPECT_EQ(pool.GetFreeChunkCount(), 2u);
  pool.Give(b);  // absorbs c, then a absorbs it
  ASSERT_EQ(pool.GetFreeChunkCount(), 1u);
  EXPECT_EQ(pool.OffsetOf(pool.GetSmallestFreeChunk()), 0u);
  EXPECT_EQ(pool.SizeAt(pool.GetSmallestFreeChunk()), 6000u);
  EXPECT_TRUE(pool.CheckHeap());
}

TEST(BlockPool, BestFitTakesExactOrSplittableFreeChunks) {
  struct Case {
    u32 need;
    bool reused;
    u32 restFree;
  };
  // A free chunk of 3,000 bytes: an exact fit, a fit that leaves a minimal chunk,
  // and one that would leave a chunk too small for any block (goes to the top).
  const Case cases[] = {{3000, true, 0}, {1908, true, 1092}, {kMinChunkSize, true, 3000 - kMinChunkSize}, {2000, false, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.need);
    TestPool pool(20000);
    FBL_Block** hole = pool.Take(3000);
    pool.Take(1500);
    pool.Give(hole);
    FBL_Block** h = pool.Take(c.need);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pool.At(h) == 0, c.reused);
    if (c.restFree) {
      ASSERT_EQ(pool.GetFreeChunkCount(), 1u);
      EXPECT_EQ(pool.SizeAt(pool.GetSmallestFreeChunk()), c.restFree);
    } else {
      EXPECT_EQ(pool.GetFreeChunkCount(), 0u);
    }
    EXPECT_TRUE(pool.CheckHeap());
  }
}

TEST(BlockPool, BestFitAmongManyFreeChunksFollowsTheList) {
  // Many free chunks of mixed sizes: each new chunk goes where a walk of the list from
  // the smallest would put it (an exact fit, else the first that leaves a whole chunk).
  TestPool pool(2000000);
  std::mt19937 rng(4);
  std::vector<FBL_Block**> live;
  auto randomNeed = [&] { return u32(1024 * (1 + rng() % 6) + kBlockHeaderSize * (1 + rng() % 3)); };
  for (int i = 0; i < 300; ++i) live.push_back(pool.Take(randomNeed()));
  for (int step = 0; step < 3000; ++step) {
    if (rng() % 2 && !live.empty()) {
      const size_t k = rng() % live.size();
      pool.Give(live[k]);
      live.erase(live.begin() + static_cast<long>(k));
    } else {
      const u32 need = randomNeed();
      const FBL_Block* expect = nullptr;
      for (const FBL_Block* p = pool.GetSmallestFreeChunk(); p && !expect; p = pool.NextFree(p))
        if (pool.SizeAt(p) == need || pool.SizeAt(p) >= need + kMinChunkSize) expect = p;
      const u32 expectAt = expect ? pool.OffsetOf(expect) : kNoLink;
      FBL_Block** h = pool.Take(need);
      if (!h) continue;  // full: only compaction or nothing could place it
      if (expect) {
        ASSERT_EQ(pool.At(h), expectAt) << step;
      }
      live.push_back(h);
    }
    ASSERT_TRUE(pool.CheckHeap()) << step;
  }
  EXPECT_GT(pool.GetFreeChunkCount(), 20u) << "the walk had many chunks to pass";
}

TEST(BlockPool, FreeListIsOrderedBySize) {
  TestPool pool(40000);
  FBL_Block** h[7];
  const u32 sizes[] = {5000, 1500, 3000, 1500, 2000, 1500, 4000};
  for (int i = 0; i < 7; ++i) h[i] = pool.Take(sizes[i]);
  pool.Take(1200);
  pool.Give(h[0]);
  pool.Give(h[2]);
  pool.Give(h[4]);
  pool.Give(h[6]);
  EXPECT_TRUE(pool.CheckReleasedList());
  EXPECT_EQ(pool.SizeAt(pool.GetSmallestFreeChunk()), 2000u);
  EXPECT_EQ(pool.GetFreeChunkCount(), 4u);
}

TEST(BlockPool, PlacingNeverMovesAChunk) {
  // As in the compaction case below: the room is there, but in two pieces.
  TestPool pool(12000);
  const std::vector<FBL_Block**> p = pool.TakeMany(5, 2000);
  pool.Give(p[0]);
  pool.Give(p[2]);
  EXPECT_EQ(pool.PlaceBlockHandle(4000 - kBlockHeaderSize), nullptr);
  EXPECT_EQ(pool.At(p[1]), 2000u);
  EXPECT_EQ(pool.GetCompactionCount(), 0u);
  ASSERT_NE(pool.PlaceBlockHandle(2000 - kBlockHeaderSize), nullptr) << "an exact fit still goes in";
  EXPECT_EQ(pool.GetCompactionCount(), 0u);
  EXPECT_TRUE(pool.CheckHeap());
}

TEST(BlockPool, RoomAroundAChunkTakesItsNeighboursUntilOnePieceFits) {
  // Chunks of 2,000 bytes at 0, 2,000, ... 18,000 in a pool of 22,000; the one at
  // 6,000 is free. pinned: the chunks that may not go.
  struct Case {
    const char* what;
    u32 around;  // index of the chunk to start from
    u32 need;
    std::vector<u32> pinned;
    std::vector<u32> victims;  // indexes, in the order taken; empty: no room
  };
  const Case cases[] = {
      {"the chunk itself fits exactly", 1, 2000, {}, {1}},
      {"with its free neighbour, exactly", 2, 4000, {}, {2}},
      {"4,000 with the free neighbour would leave no whole chunk for 3,000", 2, 3000, {}, {2, 4}},
      {"a size between a fit and a whole chunk asks for more", 0, 1500, {}, {0, 1}},
      {"a chunk that may not go stops that side", 8, 5000, {9}, {8, 7, 6, 5}},
      {"both sides stopped", 5, 5000, {4, 6}, {}},
      {"the top adds the unused space above", 9, 4000, {8}, {9}},
      {"limited to max chunks", 7, 12000, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPool pool(22000);
    const std::vector<FBL_Block**> p = pool.TakeMany(10, 2000);
    pool.Give(p[3]);
    std::vector<const FBL_Block*> pinned;
    for (u32 i : c.pinned) pinned.push_back(*p[i]);
    auto mayGo = [&](const FBL_Block* b) { return std::find(pinned.begin(), pinned.end(), b) == pinned.end(); };
    const FBL_Block* victims[4];
    const u32 n = pool.FindRoomAround(*p[c.around], c.need, mayGo, victims, 4);
    ASSERT_EQ(n, c.victims.size());
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(victims[i], *p[c.victims[i]]) << i;
    // Released, the victims leave a piece that takes the chunk without compaction.
    for (u32 i = 0; i < n; ++i) pool.Give(p[c.victims[i]]);
    if (n) {
      EXPECT_NE(pool.PlaceBlockHandle(c.need - kBlockHeaderSize), nullptr);
    }
    EXPECT_TRUE(pool.CheckHeap());
  }
}

TEST(BlockPool, AChunkSetAsideIsTakenBackOrJoinsTheList) {
  TestPool pool(40000);
  const std::vector<FBL_Block**> p = pool.TakeMany(8, 3000);
  // Taken back by a request of its size, without the list.
  pool.Give(p[1], true);
  EXPECT_EQ(pool.GetFreeChunkCount(), 1u);
  EXPECT_EQ(pool.GetSmallestFreeChunk(), nullptr);
  EXPECT_TRUE(pool.CheckHeap());
  FBL_Block** a = pool.Take(3000);
  EXPECT_EQ(pool.At(a), 3000u);
  EXPECT_EQ(pool.GetFreeChunkCount(), 0u);
  // A neighbour released merges with it; a second one set aside puts the first in the list.
  pool.Give(p[3], true);
  pool.Give(p[4], true);
  EXPECT_EQ(pool.GetFreeChunkCount(), 1u) << "one chunk of 6,000 bytes";
  pool.Give(p[6], true);
  EXPECT_EQ(pool.GetFreeChunkCount(), 2u);
  ASSERT_NE(pool.GetSmallestFreeChunk(), nullptr);
  EXPECT_EQ(pool.SizeAt(pool.GetSmallestFreeChunk()), 6000u);
  EXPECT_TRUE(pool.CheckHeap());
  // A request it does not fit exactly finds it by best fit.
  FBL_Block** b = pool.Take(1500);
  EXPECT_EQ(pool.At(b), 18000u) << "the 3,000 bytes set aside at 18,000 leave 1,500";
  EXPECT_TRUE(pool.CheckHeap());
  // Compaction takes it in too.
  pool.Give(p[0], true);
  pool.CompactPool();
  EXPECT_EQ(pool.GetFreeChunkCount(), 0u);
  EXPECT_TRUE(pool.CheckHeap());
}

TEST(BlockPool, CompactionSlidesChunksDownAndEmptiesTheFreeList) {
  TestPool pool(12000);
  const std::vector<FBL_Block**> p = pool.TakeMany(5, 2000);
  FBL_Block** a = p[0];
  FBL_Block** b = p[1];
  FBL_Block** c = p[2];
  FBL_Block** d = p[3];
  FBL_Block** e = p[4];
  // Mark each chunk's data so that the move can be checked.
  for (FBL_Block** x : {b, d, e}) (*x)->GetData()[0] = static_cast<char>(pool.At(x) / 1000);
  pool.Give(a);
  pool.Give(c);
  // 2,000 bytes above the top and 4,000 free below: only compaction makes room.
  FBL_Block** f = pool.Take(4000);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pool.GetFreeChunkCount(), 0u);
  EXPECT_EQ(pool.At(b), 0u);
  EXPECT_EQ(pool.At(d), 2000u);
  EXPECT_EQ(pool.At(e), 4000u);
  EXPECT_EQ(pool.At(f), 6000u);
  EXPECT_EQ((*b)->GetData()[0], 2);
  EXPECT_EQ((*d)->GetData()[0], 6);
  EXPECT_EQ((*e)->GetData()[0], 8);
  EXPECT_TRUE(pool.CheckHeap());
}

}  // namespace

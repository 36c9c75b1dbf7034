/*
 * Exercises the block cache through files whose medium lies in memory, so a test can compare what
 * a caller reads, what the cache holds and what reached the medium. The first group makes and
 * destroys the process-wide caches; the rest use a fixture that owns a cache, its files and a
 * locker recording the messages sent to owners of pinned blocks. Files are released before their
 * cache unless a test is about the opposite order. Some files call back into the cache from their
 * own read, write or close, to check that a block in use survives eviction and compaction around
 * it.
 */
#include "storage/fbl_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "platform/memory_info.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_file.h"
#include "tests/support/test_cipher.h"

namespace {

// Setting the low bit makes every byte nonzero, so a zero in a result can't be file data. The i /
// 251 term keeps the sequence from repeating every 256 bytes, which lets a comparison notice data
// placed at a wrong kilobyte.
std::vector<u8> Pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i * 131 + i / 251 + seed) | 1);
  return v;
}

// Records the cache's messages; unpins on "destroyed" as an owner must.
struct RecordingLocker : FBL_BlockLocker {
  struct Msg {
    u32 code;
      void* block;
  };
  // Kept in order of arrival; the compaction test relies on that order.
  std::vector<Msg> msgs;
  void BlockMessage(u32 code, void* block) override {
      msgs.push_back({code, block});
      // The pin has to be given up during the message, while the block still exists.
      if (code == kBlockDestroyed) static_cast<FBL_Block*>(block)->UnLock();
  }
  u32 Count(u32 code) const {
      u32 n = 0;
      for (const Msg& m : msgs) n += m.code == code;
      return n;
  }
};

class CacheTest : public ::testing::Test {
 protected:
  // The old files hold a pointer to the old cache, so they are released before it is replaced.
  void Make(u32 bytes) {
      files.clear();
      cache.reset(new FBL_Cache(bytes));
  }
  // The bytes go straight onto the medium, leaving nothing cached. The vector holds pointers, so a
  // reference returned earlier stays good when more files are added.
  MemoryFile& File(size_t length = 0, u8 seed = 1) {
      files.emplace_back(new MemoryFile(cache.get()));
      if (length) files.back()->SetMedium(Pattern(length, seed));
      return *files.back();
  }
  // A handle points to the block's current address. Compaction can change that address, so a
  // reference taken here must not be used across a call that may move the block.
  static FBL_Block& B(FBL_Block** h) { return **h; }

  RecordingLocker locker;            // outlives the blocks it pins
  std::unique_ptr<FBL_Cache> cache;  // destroyed after the files
  std::vector<std::unique_ptr<MemoryFile>> files;
};

// ---------------------------------------------------------------------------------
// The process's caches

TEST(DataBaseCache, SizesAreSettledOnceAndBothCachesMade) {
  ASSERT_EQ(gCache, nullptr);
  // A request below the minimum is raised to it, and the return value is the size really used.
  EXPECT_EQ(MakeDataBaseCache(50000), kMinCacheSize);
  ASSERT_NE(gFATCache, nullptr);
  EXPECT_EQ(gFATCache->GetMaxBytes(), kFATCacheSize);
  EXPECT_EQ(gFATCache->GetReadAhead(), 1024u);
  EXPECT_EQ(gCache->GetReadAhead(), kDefaultReadAhead);
  // While the caches exist a second call changes nothing and reports the size already settled.
  EXPECT_EQ(MakeDataBaseCache(5000000), kMinCacheSize);
  DestroyDataBaseCache();
  EXPECT_EQ(gCache, nullptr);
  EXPECT_EQ(gFATCache, nullptr);
  // Destroying caches that are already gone must be harmless.
  DestroyDataBaseCache();

  EXPECT_EQ(MakeDataBaseCache(300000), 300000u);
  DestroyDataBaseCache();
}

TEST(DataBaseCache, ZeroAsksForHalfTheAvailableMemory) {
  const u32 half = GetAvailableMemory() / 2;
  // Reads the memory a second time inside the call, hence the comparison with a tolerance instead
  // of an exact one.
  const u32 got = MakeDataBaseCache(0);
  // The available memory moves a little between the two readings.
  EXPECT_NEAR(double(got), double(half), half * 0.2 + 1);
  DestroyDataBaseCache();
}

TEST(DataBaseCache, FilesBindToTheDataCache) {
  MakeDataBaseCache(kMinCacheSize);
  {
      // A file made without naming a cache takes gCache at that moment; the inner scope ends its
      // life before the caches go.
      MemoryFile f;
      EXPECT_EQ(f.GetCache(), gCache);
      f.SetCache(gFATCache);
      EXPECT_EQ(f.GetCache(), gFATCache);
  }
  DestroyDataBaseCache();
  MemoryFile orphan;
  EXPECT_EQ(orphan.GetCache(), nullptr);
  char c;
  EXPECT_EQ(ErrorOf([&] { orphan.Read(&c, 1); }), ERR_CACHE_NOT_EXISTS);
}

TEST(DataBaseCache, FilesThatOutliveTheCachesFailWith306) {
  MakeDataBaseCache(kMinCacheSize);
  MemoryFile data;
  MemoryFile structure;
  structure.SetCache(gFATCache);
  // Both files are left with unwritten bytes, one in each cache, so destroying the caches has to
  // write through both.
  data.Write("kept", 4);
  structure.Write("also", 4);
  DestroyDataBaseCache();
  // Their dirty blocks were written; the files no longer name the freed caches.
  EXPECT_EQ(data.Medium(), std::vector<u8>({'k', 'e', 'p', 't'}));
  EXPECT_EQ(structure.Medium().size(), 4u);
  for (MemoryFile* f : {&data, &structure}) {
    EXPECT_EQ(f->GetCache(), nullptr);
    EXPECT_EQ(f->GetFirstBlock(), nullptr);
    char c[4];
    f->SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { f->Read(c, 4); }), ERR_CACHE_NOT_EXISTS);
    EXPECT_EQ(ErrorOf([&] { f->Write("x", 1); }), ERR_CACHE_NOT_EXISTS);
    EXPECT_EQ(ErrorOf([&] { f->ReadLine(c, 4, '\n'); }), ERR_CACHE_NOT_EXISTS);
    f->Flush();  // nothing cached, nothing to write
  }
}

// ---------------------------------------------------------------------------------
// Block geometry

TEST_F(CacheTest, NewBlockSizeFollowsHintReadAheadAndLimits) {
  struct Case {
    const char* what;
    u32 cacheSize;
    bool readAhead;
    u32 preferred;
    u64 neighbour;  // offset of an already cached block, 0 for none
    u32 capacity;
  };
  const Case cases[] = {
      {"hint only", 1000000, false, 0xFFFFFFFF, 0, 1024},
      {"read-ahead", 1000000, true, 0xFFFFFFFF, 0, 52224},
      {"preferred size", 1000000, true, 4096, 0, 5120},
      {"tenth of cache", 200000, true, 0xFFFFFFFF, 0, 20480},
      {"next cached block", 1000000, true, 0xFFFFFFFF, 8192, 7168},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.cacheSize);
    MemoryFile& f = File(200000);
    f.SetCacheBlockSize(c.preferred);
    // Cached beforehand, because two blocks of a file may not overlap and the new one must stop
    // where this one begins.
    if (c.neighbour) cache->GetBlock(&f, c.neighbour, 1, false);
    FBL_Block** h = cache->GetBlock(&f, 1500, 100, c.readAhead);
    EXPECT_EQ(B(h).GetOffset(), 1024u);
    EXPECT_EQ(B(h).GetCapacity(), c.capacity);
    EXPECT_EQ(B(h).GetValidBytes(), c.capacity);
    EXPECT_EQ(0, std::memcmp(B(h).GetData(), f.Medium().data() + 1024, c.capacity));
    EXPECT_TRUE(f.CheckBlocksList());
  }
}

TEST_F(CacheTest, NoReadAheadInTheFirstKilobyteOrForWriteThrough) {
  Make(1000000);
  MemoryFile& f = File(200000);
  // Byte 1,000 lies in the first kilobyte, so the request for read-ahead is not followed.
  EXPECT_EQ(B(cache->GetBlock(&f, 1000, 10, true)).GetCapacity(), 1024u);
  MemoryFile& g = File(200000);
  g.SetWriteChanges(true);
  // Bytes 5,000 to 5,009 lie within the kilobyte at 4,096, and write-through keeps the block to
  // that.
  EXPECT_EQ(B(cache->GetBlock(&g, 5000, 10, true)).GetCapacity(), 1024u);
}

TEST_F(CacheTest, LookupFindsBlocksFromBothEndsAndKeepsAHint) {
  Make(1000000);
  MemoryFile& f = File(100 * 1024);
  std::vector<FBL_Block**> made;
  // Caches every third kilobyte, 34 blocks with gaps between them, so a lookup that picks a merely
  // nearby block would be caught.
  for (u64 k = 0; k < 100; k += 3) made.push_back(cache->GetBlock(&f, k * 1024, 1, false));
  EXPECT_EQ(f.GetBlockCount(), made.size());
  const u32 reads = f.ReadCalls();
  for (size_t i = 0; i < made.size(); ++i) {
    const u64 at = i * 3 * 1024 + 17;
    EXPECT_EQ(cache->GetBlock(&f, at, 1, false), made[i]);
    // A hit also makes the block the most recent one, which is what eviction order depends on.
    EXPECT_EQ(cache->GetRecencyHead(), made[i]);
  }
  EXPECT_EQ(f.ReadCalls(), reads);
  EXPECT_TRUE(f.CheckBlocksList());
}

TEST_F(CacheTest, AReadGoingOnFromTheFilesLastBlockReadsAhead) {
  // A file read through 8 bytes at a time after it was opened is cached in blocks of the
  // read-ahead, as when it was written; reads at other places take a kilobyte.
  Make(4000000);
  MemoryFile& f = File(400000);
  char buf[8];
  for (u64 at = 0; at < 300000; at += 8) {
    f.SetPosition(at);
    f.Read(buf, 8);
  }
  // Six blocks of 51,200 bytes cover 300,000; the limit of 8 leaves room for small blocks at the
  // start.
  EXPECT_LE(f.GetBlockCount(), 8u);
  EXPECT_EQ(B(f.GetLastBlockOfFile()).GetCapacity(), kDefaultReadAhead);
  MemoryFile& g = File(400000);
  // Steps of 7,919 bytes backwards never continue from the block read last, so none of these reads
  // may trigger read-ahead.
  for (u64 at = 390000; at > 7919; at -= 7919) {
    g.SetPosition(at);
    g.Read(buf, 8);
    ASSERT_EQ(0, std::memcmp(buf, g.Medium().data() + at, 8));
  }
  for (FBL_Block** h = g.GetFirstBlock(); h; h = B(h).GetNextInFile()) EXPECT_EQ(B(h).GetCapacity(), 1024u);
  EXPECT_TRUE(f.CheckBlocksList());
  EXPECT_TRUE(g.CheckBlocksList());
}

TEST_F(CacheTest, LookupsFindOnlyTheFilesOwnLiveBlocks) {
  // Files cached at the same offsets, blocks evicted, dirty, dropped and a file gone
  // (a new one may take its address): every lookup finds the file's own block or none.
  Make(200000);
  struct Live {
    std::unique_ptr<MemoryFile> file;
    std::vector<u8> bytes;
  };
  std::vector<Live> live;
  std::mt19937 rng(8);
  char buf[3000];
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    while (live.size() < 3) live.push_back(Live{std::unique_ptr<MemoryFile>(new MemoryFile(cache.get())), {}});
    for (size_t i = 0; i < live.size(); ++i) {
      // Length zero marks a file just added in this round; the surviving files keep their contents
      // and their model.
      if (live[i].file->GetLength() != 0) continue;
      live[i].bytes = Pattern(150000, u8(round + i));
      live[i].file->SetMedium(live[i].bytes);
    }
    for (int step = 0; step < 60; ++step) {
      Live& x = live[rng() % live.size()];
      // The highest start is 143,359, and 3,000 bytes from there end at 146,359, inside the
      // 150,000. The writes therefore never grow a file and the model keeps its size.
      const u64 at = 1024 * u64(rng() % 140) + rng() % 1024;
      x.file->SetPosition(at);
      if (rng() % 5 == 0) {
        const std::vector<u8> data = Pattern(sizeof buf, u8(rng()));
        x.file->Write(reinterpret_cast<const char*>(data.data()), sizeof buf);
        std::memcpy(x.bytes.data() + at, data.data(), sizeof buf);
      } else {
        x.file->Read(buf, sizeof buf);
        ASSERT_EQ(0, std::memcmp(buf, x.bytes.data() + at, sizeof buf));
      }
      // Reading correct bytes is not enough: the block found must belong to this file and cover
      // the offset.
      FBL_Block** h = cache->GetBlock(x.file.get(), at + 100, 1, false);
      ASSERT_EQ(B(h).GetFile(), x.file.get());
      ASSERT_TRUE(B(h).Holds(at + 100));
    }
    for (Live& x : live) ASSERT_TRUE(x.file->CheckBlocksList());
    // One file goes with its blocks (unwritten changes lost, as asked), another drops
    // its blocks after writing them.
    live.erase(live.begin() + static_cast<long>(rng() % live.size()));
    Live& y = live[rng() % live.size()];
    // Written first, since dropping the blocks would lose the changes and the medium could not
    // match the model.
    y.file->Flush();
    cache->ThrowOutFile(y.file.get());
    ASSERT_EQ(y.file->Medium(), y.bytes);
  }
  EXPECT_TRUE(cache->CheckHeap());
}

TEST_F(CacheTest, BlocksAtOrPastTheEndAreNotRead) {
  Make(1000000);
  MemoryFile& f = File(3000);
  char buf[5000];
  // From 2,000 a file of 3,000 bytes has 1,000 left, and the count returned says so instead of
  // failing.
  EXPECT_EQ(cache->Read(&f, 2000, 5000, buf, nullptr), 1000u);
  EXPECT_EQ(0, std::memcmp(buf, f.Medium().data() + 2000, 1000));
  f.ClearLog();
  // GetBlock has to return a block even here, so it makes one with no valid bytes and leaves the
  // medium alone. Read, below, has nothing to deliver and makes none.
  FBL_Block** h = cache->GetBlock(&f, 10240, 10, false);
  EXPECT_EQ(f.ReadCalls(), 0u);
  EXPECT_EQ(B(h).GetValidBytes(), 0u);
  // Reading past the end makes no empty block.
  const u32 blocks = f.GetBlockCount();
  EXPECT_EQ(cache->Read(&f, 10000, 10, buf, nullptr), 0u);
  EXPECT_EQ(f.GetBlockCount(), blocks);
}

TEST_F(CacheTest, WritingIntoAnEmptyFileMakesOneUnloadedBlock) {
  Make(1000000);
  MemoryFile& f = File();
  const std::vector<u8> data = Pattern(10, 9);
  // The ten bytes cross from the first kilobyte into the second, so the block spans 0 to 2,048.
  // Valid bytes end at 1,030 with the write, while the dirty range starts at 1,020: a flush writes
  // ten bytes, not the block.
  cache->Write(&f, 1020, 10, reinterpret_cast<const char*>(data.data()));
  ASSERT_EQ(f.GetBlockCount(), 1u);
  FBL_Block& b = B(f.GetFirstBlock());
  EXPECT_EQ(b.GetOffset(), 0u);
  EXPECT_EQ(b.GetCapacity(), 2048u);
  EXPECT_EQ(b.GetValidBytes(), 1030u);
  EXPECT_TRUE(b.IsDirty());
  EXPECT_EQ(b.GetDirtyStart(), 1020u);
  EXPECT_EQ(b.GetDirtyEnd(), 1030u);
  EXPECT_EQ(f.ReadCalls(), 0u);
  cache->Flush(&f);
  ASSERT_EQ(f.Writes().size(), 1u);
  EXPECT_EQ(f.Writes()[0].offset, 1020u);
  EXPECT_EQ(f.Writes()[0].bytes, data);
  EXPECT_FALSE(b.IsDirty());
}

// ---------------------------------------------------------------------------------
// Encryption

TEST_F(CacheTest, EncipheredFileWritesWholeUnitsAndReadsBackPlain) {
  Make(1000000);
  FBL_TSharablePtr<FBL_Encryption> enc(new TestCipher(FBL_Encryption::kEncrypt));
  FBL_TSharablePtr<FBL_Encryption> dec(new TestCipher(FBL_Encryption::kDecrypt));
  MemoryFile& f = File();
  f.AssignEncryptor(enc);
  f.AssignDecryptor(dec);
  const std::vector<u8> plain = Pattern(4096, 3);
  f.SetPosition(0);
  f.Write(reinterpret_cast<const char*>(plain.data()), 4096);
  f.Flush();
  // The 4,096 bytes go out as four writes of one 1,024-byte unit each.
  ASSERT_EQ(f.Writes().size(), 4u);
  for (const MemoryFile::WriteRecord& w : f.Writes()) {
    EXPECT_EQ(w.bytes.size(), 1024u);
    EXPECT_NE(0, std::memcmp(w.bytes.data(), plain.data() + w.offset, 1024));
  }

  // One changed byte: one enciphered unit.
  f.ClearLog();
  // Byte 2,500 is byte 452 of the unit at 2,048. The unit is enciphered as a whole, so one changed
  // byte costs a write of all 1,024.
  f.SetPosition(2500);
  f.Write("x", 1);
  f.Flush();
  ASSERT_EQ(f.Writes().size(), 1u);
  EXPECT_EQ(f.Writes()[0].offset, 2048u);
  EXPECT_EQ(f.Writes()[0].bytes.size(), 1024u);
  // A copy is deciphered, leaving the logged bytes enciphered for the read test below.
  std::vector<u8> unit = f.Writes()[0].bytes;
  dec->ProcessBlock(unit.data(), 1024);
  std::vector<u8> expect(plain.begin() + 2048, plain.begin() + 3072);
  expect[2500 - 2048] = 'x';
  EXPECT_EQ(unit, expect);

  // From the medium again: deciphered on load.
  f.ThrowOut();
  f.SetMedium(std::vector<u8>());
  MemoryFile& g = File();
  g.AssignDecryptor(dec);
  std::vector<u8> disk(4096);
  // The log was cleared after the first flush and holds just the unit at 2,048. The rest of disk
  // stays zero, which is why only that unit is read back.
  for (const MemoryFile::WriteRecord& w : f.Writes()) std::memcpy(disk.data() + w.offset, w.bytes.data(), 1024);
  g.SetMedium(disk);
  char got[1024];
  g.SetPosition(2048);
  g.Read(got, 1024);
  EXPECT_EQ(0, std::memcmp(got, expect.data(), 1024));
}

TEST_F(CacheTest, NewBlocksHoldNoStalePoolBytes) {
  Make(200000);
  FBL_TSharablePtr<FBL_Encryption> enc(new TestCipher(FBL_Encryption::kEncrypt));
  FBL_TSharablePtr<FBL_Encryption> dec(new TestCipher(FBL_Encryption::kDecrypt));
  // Another file's plain bytes fill the pool first.
  MemoryFile& secret = File(150000, 77);
  char buf[150000];
  secret.SetPosition(0);
  // Reads 150,000 nonzero bytes through the pool and then releases the blocks, so memory handed
  // out next still carries them unless it is cleared.
  secret.Read(buf, sizeof buf);
  secret.ThrowOut();

  MemoryFile& f = File();
  f.AssignEncryptor(enc);
  f.SetPosition(1000);
  // Enciphering sends the whole unit to the medium, including bytes nobody wrote. They must be
  // zeros: 1,000 before the text and 21 after it.
  f.Write("abc", 3);
  f.Flush();
  ASSERT_EQ(f.Writes().size(), 1u);
  std::vector<u8> unit = f.Writes()[0].bytes;
  dec->ProcessBlock(unit.data(), 1024);
  std::vector<u8> expect(1024, 0);
  std::memcpy(expect.data() + 1000, "abc", 3);
  EXPECT_EQ(unit, expect);

  // A block loaded from a short file: past what the medium gave it holds zeros, not the
  // pool's earlier bytes.
  MemoryFile& tail = File(500, 5);
  char head[8];
  tail.SetPosition(0);
  tail.Read(head, sizeof head);
  tail.SetPosition(1000);
  tail.Write("xyz", 3);
  std::vector<u8> whole(1003);
  tail.SetPosition(0);
  tail.Read(reinterpret_cast<char*>(whole.data()), 1003);
  expect = Pattern(500, 5);
  // The medium gave 500 bytes and the write starts at 1,000, so the 500 bytes between them belong
  // to the file and read as zeros.
  expect.resize(1000, 0);
  expect.insert(expect.end(), {'x', 'y', 'z'});
  EXPECT_EQ(whole, expect);
}

// ---------------------------------------------------------------------------------
// Pinning, eviction and compaction

TEST_F(CacheTest, EvictionTakesTheLeastRecentlyUsedUnpinnedBlock) {
  Make(102400);
  MemoryFile& f = File(200000);
  // Being the oldest, this block would be the first to go if the pin did not protect it.
  FBL_Block** pinned = cache->GetBlock(&f, 0, 1024, false);
  B(pinned).Lock(&locker);
  EXPECT_EQ(cache->GetPinnedCount(), 1u);
  FBL_Block** old = cache->GetBlock(&f, 1024, 1024, false);
  (void)old;
  // Two hundred one-kilobyte blocks are asked for in all, while a pool of 102,400 bytes has 93
  // slots, so eviction has to run many times.
  for (u64 k = 2; k < 200; ++k) cache->GetBlock(&f, k * 1024, 1024, false);
  EXPECT_EQ(B(pinned).GetOffset(), 0u);
  EXPECT_EQ(locker.msgs.size(), 0u);
  EXPECT_LT(f.GetBlockCount(), 100u);
  EXPECT_EQ(B(f.GetFirstBlock()).GetOffset(), 0u);
  // Read-ahead shrinks when a pinned block must be sacrificed; here unpinned ones could always be
  // found.
  EXPECT_EQ(cache->GetReadAhead(), kDefaultReadAhead);
  EXPECT_TRUE(cache->CheckHeap());
  B(pinned).UnLock();
  EXPECT_EQ(cache->GetPinnedCount(), 0u);
}

TEST_F(CacheTest, WhenEveryBlockIsPinnedTheOldestGoesAndReadAheadHalves) {
  Make(102400);
  MemoryFile& f = File(400000);
  // Each forced eviction halves the read-ahead and rounds up to a kilobyte: 51,200 gives 25,600,
  // then 12,800 becomes 13,312 and 6,656 becomes 7,168. It stays at 1,024 once there.
  const u32 expected[] = {25600, 13312, 7168, 4096, 2048, 1024, 1024};
  u64 at = 0;
  // Makes and pins the next kilobyte. Pinning at once means that no unpinned block is left to
  // evict when the following one needs room.
  auto pinNew = [&]() {
    FBL_Block** h = cache->GetBlock(&f, at, 1024, false);
    B(h).Lock(&locker);
    at += 1024;
    return h;
  };
  // Fill the cache with pinned blocks.
  while (cache->GetFreeBytes() >= 1024 + 2116) pinNew();
  for (u32 want : expected) {
    FBL_Block** oldest = cache->GetRecencyTail();
    // Saved before the call, because afterwards the handle no longer belongs to this block and the
    // message names the block by address.
    FBL_Block* oldestAddr = *oldest;
    const size_t before = locker.msgs.size();
    pinNew();
    // One message means one block was given up, no more than the new block needed.
    ASSERT_EQ(locker.msgs.size(), before + 1);
    EXPECT_EQ(locker.msgs.back().code, kBlockDestroyed);
    EXPECT_EQ(locker.msgs.back().block, oldestAddr);
    EXPECT_EQ(cache->GetReadAhead(), want);
  }
  EXPECT_TRUE(cache->CheckHeap());
}

TEST_F(CacheTest, RoomAmongBlocksOfMixedSizesMovesAndEvictsNoPinnedBlock) {
  // Reads and writes of 1 KB to 60 KB in three files leave blocks of every size and
  // free pieces between them; a few blocks stay pinned. Every byte read is the file's,
  // no pinned block moves or goes, and the pool is never compacted.
  Make(1000000);
  std::vector<std::vector<u8>> model;
  std::vector<MemoryFile*> f;
  for (u8 i = 0; i < 3; ++i) {
    f.push_back(&File(600000, i));
    model.push_back(f.back()->Medium());
  }
  f[2]->SetCacheBlockSize(8192);
  std::mt19937 rng(11);
  std::vector<char> buf(60 * 1024);
  struct Pin {
    FBL_Block** h;
    FBL_Block* at;
  };
  std::vector<Pin> pins;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const size_t k = rng() % 3;
    MemoryFile& file = *f[k];
    // Lengths run from 1 to 60,416 bytes, mostly not whole kilobytes, and fit the 61,440-byte
    // buffer.
    const u32 n = 1024 * (1 + rng() % 59) - rng() % 1024;
    const u64 at = rng() % (600000 - n);
    file.SetPosition(at);
    if (rng() % 4 == 0) {
      for (u32 i = 0; i < n; ++i) buf[i] = static_cast<char>(rng());
      file.Write(buf.data(), n);
      std::memcpy(model[k].data() + at, buf.data(), n);
    } else {
      file.Read(buf.data(), n);
      ASSERT_EQ(0, std::memcmp(buf.data(), model[k].data() + at, n));
    }
    if (pins.size() < 4 && rng() % 50 == 0) {
      FBL_Block** h = file.GetFirstBlock();
      // The access just made leaves the file with a block, so the count used as divisor is not
      // zero.
      for (u32 skip = rng() % file.GetBlockCount(); skip; --skip) h = B(h).GetNextInFile();
      // A block has one entry at most in pins, so unpinning an entry later really frees it.
      if (!B(h).IsLocked()) {
        B(h).Lock(&locker);
        pins.push_back({h, *h});
      }
    } else if (!pins.empty() && rng() % 200 == 0) {
      B(pins.back().h).UnLock();
      pins.pop_back();
    }
    // The handle must still lead to the address noted when the block was pinned: a move or an
    // eviction would show here.
    for (const Pin& p : pins) ASSERT_EQ(*p.h, p.at);
    // A move or eviction of a pinned block would also have sent its locker a message.
    ASSERT_TRUE(locker.msgs.empty());
    ASSERT_TRUE(cache->CheckHeap());
    for (MemoryFile* x : f) ASSERT_TRUE(x->CheckBlocksList());
  }
  EXPECT_EQ(cache->GetCompactionCount(), 0u);
  EXPECT_GT(cache->GetFreeChunkCount(), 0u) << "the pool held free pieces";
  for (const Pin& p : pins) B(p.h).UnLock();
  for (size_t k = 0; k < 3; ++k) {
    f[k]->Flush();
    EXPECT_EQ(f[k]->Medium(), model[k]);
  }
}

TEST_F(CacheTest, CompactionTellsPinnedBlocksWhereTheyMovedInPoolOrder) {
  Make(102400);
  MemoryFile& f = File(400000);
  std::vector<FBL_Block**> h;
  // Twelve blocks take 98,304 of the 102,400 bytes before headers, so less than 4 KB stays unused
  // above the top.
  for (u64 k = 0; k < 12; ++k) h.push_back(cache->GetBlock(&f, k * 8192, 8192, false));
  for (FBL_Block** x : h) B(x).Lock(&locker);
  // Free every other block of the lower part; the new block fits neither above the
  // top nor in a free chunk, only after compaction.
  std::vector<FBL_Block**> kept;
  for (size_t i = 0; i < 12; ++i) {
    if (i % 2 == 0 && i < 8) {
      // Unpinned first, so that the release is not reported to the locker as a pinned block being
      // destroyed.
      B(h[i]).UnLock();
      cache->ReleaseBlockHandle(h[i]);
    } else {
      kept.push_back(h[i]);
    }
  }
  // A kept block lies between any two released ones, so the four free chunks can't merge.
  ASSERT_EQ(cache->GetFreeChunkCount(), 4u);
  locker.msgs.clear();
  // The request covers the kilobytes from 299,008 to 309,248, that is 10,240 bytes. No freed piece
  // of 8 KB holds it, and neither does the space above the top, though together they do.
  FBL_Block** big = cache->GetBlock(&f, 300000, 9000, false);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(cache->GetFreeChunkCount(), 0u);
  // The lowest block was released, so every kept block lies above a hole and has to move.
  ASSERT_EQ(locker.Count(kBlockMoved), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    // The message carries the address after the move, the same one the handle now holds.
    EXPECT_EQ(locker.msgs[i].block, *kept[i]);
    if (i) {
      EXPECT_LT(locker.msgs[i - 1].block, locker.msgs[i].block);
    }
    const u64 at = B(kept[i]).GetOffset();
    EXPECT_EQ(0, std::memcmp(B(kept[i]).GetData(), f.Medium().data() + at, 8192));
  }
  EXPECT_TRUE(cache->CheckHeap());
  for (FBL_Block** x : kept) B(x).UnLock();
}

TEST_F(CacheTest, NoRoomIsAClearErrorNotALoop) {
  Make(1000);  // no slot at all
  MemoryFile& f = File(5000);
  EXPECT_EQ(ErrorOf([&] { cache->GetBlock(&f, 0, 10, false); }), ERR_ASSERTION_NULL);
  Make(102400);
  MemoryFile& g = File(500000);
  // A merged range can never fit.
  EXPECT_EQ(ErrorOf([&] { cache->GetBlockContinuous(&g, 0, 200000, false); }), ERR_ASSERTION_NULL);
  EXPECT_EQ(g.GetBlockCount(), 0u);
}

// ---------------------------------------------------------------------------------
// Failing media

TEST_F(CacheTest, AFailedLoadLeavesNoBlockBehind) {
  Make(200000);
  MemoryFile& f = File(10000);
  f.FailReads(-36);
  char c;
  f.SetPosition(100);
  // The medium's own error code reaches the caller, and neither the position, a pin nor a block
  // remains from the attempt.
  EXPECT_EQ(ErrorOf([&] { f.Read(&c, 1); }), -36);
  EXPECT_EQ(f.GetBlockCount(), 0u);
  EXPECT_EQ(f.GetPosition(), 100u);
  EXPECT_EQ(cache->GetPinnedCount(), 0u);
  f.FailReads(0);
  // The same read works at once when the medium does, with no reset needed between.
  f.Read(&c, 1);
  EXPECT_EQ(static_cast<u8>(c), f.Medium()[100]);
}

TEST_F(CacheTest, AFileThatCannotBeWrittenDoesNotBlockTheCache) {
  Make(102400);
  MemoryFile& bad = File();
  const std::vector<u8> data = Pattern(60000, 5);
  bad.SetPosition(0);
  // Leaves 60,000 unwritten bytes in a pool of 102,400, so reading the other file soon has to
  // evict some of them.
  bad.Write(reinterpret_cast<const char*>(data.data()), 60000);
  ASSERT_GT(bad.GetBlockCount(), 0u);
  bad.FailWrites(-34);

  MemoryFile& other = File(300000, 8);
  char buf[4096];
  int failures = 0;
  for (u64 at = 0; at + 4096 <= 300000; at += 4096) {
    other.SetPosition(at);
    // The error belongs to bad but surfaces in a read of other, since that read caused the
    // eviction.
    const i32 err = ErrorOf([&] { other.Read(buf, 4096); });
    if (err == 0) {
      EXPECT_EQ(0, std::memcmp(buf, other.Medium().data() + at, 4096));
    } else {
      EXPECT_EQ(err, -34);
      ++failures;
    }
  }
  // The failure is raised once, not on every eviction that meets the blocks.
  EXPECT_EQ(failures, 1);
  // One attempt in all: later evictions pass over blocks whose write has failed and take others
  // instead.
  EXPECT_EQ(bad.WriteCalls(), 1u);
  EXPECT_TRUE(cache->CheckHeap());

  // An explicit flush tries again and reports; once the medium works, nothing is lost.
  EXPECT_THROW(bad.Flush(), xFBL_Exception);
  bad.FailWrites(0);
  bad.Flush();
  ASSERT_EQ(bad.Medium().size(), 60000u);
  EXPECT_EQ(bad.Medium(), data);
}

TEST_F(CacheTest, RefusedWriteKeepsTheDataDirtyAndIsReported) {
  Make(200000);
  MemoryFile& f = File();
  f.SetPosition(0);
  f.Write("hello", 5);
  f.FailWrites(-61, 0, true);  // the medium writes nothing and says so
  EXPECT_EQ(ErrorOf([&] { f.Flush(); }), -61);
  FBL_Block& b = B(f.GetFirstBlock());
  EXPECT_TRUE(b.IsDirty());
  EXPECT_EQ(b.GetDirtyStart(), 0u);
  EXPECT_EQ(b.GetDirtyEnd(), 5u);
  // The error path must undo what the flush set up: the file is closed again and the pin held
  // during the write is released.
  EXPECT_EQ(f.GetOpenCount(), 0u);
  EXPECT_EQ(cache->GetPinnedCount(), 0u);
  f.FailWrites(0);
  f.Flush();
  EXPECT_EQ(f.Medium(), std::vector<u8>({'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(CacheTest, ABlockLeftCleanAfterAFailedWriteCanBeEvictedAgain) {
  Make(102400);
  MemoryFile& bad = File(20000, 5);
  cache->GetBlock(&bad, 0, 10240, false);
  bad.SetPosition(9000);
  bad.Write("changed", 7);
  bad.FailWrites(-34);
  MemoryFile& other = File(300000, 8);
  char buf[4096];
  // Reads the other file from end to end to put pressure on the cache, and returns how many reads
  // raised an error.
  auto readOther = [&] {
    int failures = 0;
    for (u64 at = 0; at + 4096 <= 300000; at += 4096) {
      other.SetPosition(at);
      failures += ErrorOf([&] { other.Read(buf, 4096); }) != 0;
    }
    return failures;
  };
  // The one failure comes from evicting the changed block, which then stays cached because its
  // bytes have nowhere else to live.
  EXPECT_EQ(readOther(), 1);
  ASSERT_EQ(bad.GetBlockCount(), 1u);
  // The cut takes the whole changed range: nothing is left to write.
  bad.SetLength(5000);
  ASSERT_FALSE(B(bad.GetFirstBlock()).IsDirty());
  // Writes to bad would still fail, so the block must go without a write; an earlier failure may
  // not keep a clean block in the pool.
  EXPECT_EQ(readOther(), 0);
  EXPECT_EQ(bad.GetBlockCount(), 0u);
}

TEST_F(CacheTest, FlushAllWritesTheOtherFilesDespiteAFailingOne) {
  Make(200000);
  MemoryFile& a = File();
  MemoryFile& b = File();
  MemoryFile& c = File();
  for (MemoryFile* f : {&a, &b, &c}) f->Write("data", 4);
  b.FailWrites(-36);
  // The error is raised after the other files have been dealt with, so one failing medium costs
  // them nothing.
  EXPECT_EQ(ErrorOf([&] { cache->FlushAll(); }), -36);
  EXPECT_EQ(a.Medium().size(), 4u);
  EXPECT_EQ(c.Medium().size(), 4u);
  EXPECT_TRUE(B(b.GetFirstBlock()).IsDirty());
}

// A file whose medium, in the middle of a read or write, makes the same cache evict,
// load and compact (as a container's files table does through its allocation table).
class NestingFile : public MemoryFile {
 public:
  NestingFile(FBL_Cache* cache, MemoryFile* other) : MemoryFile(cache), mOther(other) {}
  u32 Read_disk(char* buffer, u64 offset, u32 count) override {
    // Runs before the transfer, so buffer must still be the right memory after everything around
    // it was evicted and moved.
    Churn();
    return MemoryFile::Read_disk(buffer, offset, count);
  }
  u32 Write_disk(const char* data, u64 offset, u32 count) override {
    Churn();
    return MemoryFile::Write_disk(data, offset, count);
  }
  // As a container's close writes its own structures through the cache.
  void Close() override {
    MemoryFile::Close();
    // Waits for the outermost close. The flag is cleared before the churn, which may itself open
    // and close this file again.
    if (churnOnClose && GetOpenCount() == 0) {
      churnOnClose = false;
      churn = true;
      Churn();
    }
  }
  bool churn = false;
  bool churnOnClose = false;

 private:
  // Reads the whole other file to force evictions, drops its blocks so holes appear, and compacts.
  // Then it loads pieces at spaced offsets and compacts again, so that freed memory is overwritten
  // and a stale pointer would show as wrong bytes.
  void Churn() {
    if (!churn) return;
    // One run per request: the churn can evict blocks of this same file and come back here through
    // Write_disk.
    churn = false;
    FBL_Cache* c = GetCache();
    char buf[8192];
    for (u64 at = 0; at + sizeof buf <= mOther->Medium().size(); at += sizeof buf)
      c->Read(mOther, at, sizeof buf, buf, nullptr);
    c->ThrowOutFile(mOther);
    c->CompactPool();
    for (u64 at = 0; at < 40000; at += 8192) c->Read(mOther, at * 3, 3000, buf, nullptr);
    c->CompactPool();
  }
  // Not owned, and it must outlive this file; it has to share the cache for the churn to disturb
  // anything.
  MemoryFile* mOther;
};

TEST_F(CacheTest, NestedEvictionAndCompactionLeaveTheBlockUnderIOAlone) {
  Make(102400);
  MemoryFile& other = File(400000, 4);
  NestingFile f(cache.get(), &other);
  const std::vector<u8> data = Pattern(9000, 6);
  // Fragment the pool so that compaction has something to move around the block.
  char tmp[4096];
  for (u64 at = 0; at < 40000; at += 4096) cache->Read(&other, at, 4096, tmp, nullptr);
  f.SetPosition(20000);
  f.Write(reinterpret_cast<const char*>(data.data()), 9000);
  // Drops the blocks read before the write, which opens room below the dirty block and gives
  // compaction a reason to move it.
  cache->ThrowOutFile(&other);
  for (u64 at = 100000; at < 140000; at += 4096) cache->Read(&other, at, 4096, tmp, nullptr);

  f.churn = true;
  // The churn starts inside Write_disk with the block's data already handed over. If the block
  // moved or went, the 9,000 bytes reaching the medium would be wrong.
  f.Flush();
  ASSERT_EQ(f.Medium().size(), 29000u);
  EXPECT_EQ(0, std::memcmp(f.Medium().data() + 20000, data.data(), 9000));
  EXPECT_TRUE(cache->CheckHeap());

  f.ThrowOut();
  f.SetMedium(data);
  // The second half repeats this for a load: the block is being filled from the medium while the
  // pool is rearranged.
  f.churn = true;
  char got[9000];
  f.SetPosition(0);
  f.Read(got, 9000);
  EXPECT_EQ(0, std::memcmp(got, data.data(), 9000));
  EXPECT_TRUE(cache->CheckHeap());
  EXPECT_TRUE(f.CheckBlocksList());
  f.ThrowOut();
}

// A file whose next medium write first writes into another file through the cache,
// as a container's eviction writes its structures while a caller waits for a block.
class WritesElsewhereFile : public MemoryFile {
 public:
  explicit WritesElsewhereFile(FBL_Cache* cache) : MemoryFile(cache) {}
  u32 Write_disk(const char* data, u64 offset, u32 count) override {
    if (target) {
      MemoryFile* t = target;
      // Cleared before the nested write, which may evict another block of this file and enter this
      // method again.
      target = nullptr;
      GetCache()->Write(t, at, static_cast<u32>(bytes.size()), bytes.data());
    }
    return MemoryFile::Write_disk(data, offset, count);
  }
  MemoryFile* target = nullptr;
  u64 at = 0;
  std::string bytes;
};

TEST_F(CacheTest, ABlockMadeByANestedCallKeepsWhatThatCallWrote) {
  Make(102400);
  MemoryFile& b = File(8192, 3);
  WritesElsewhereFile a(cache.get());
  // Dirty blocks of a fill the cache, so the next block must evict one of them.
  const std::vector<u8> data = Pattern(90000, 5);
  a.SetPosition(0);
  a.Write(reinterpret_cast<const char*>(data.data()), static_cast<u32>(data.size()));
  a.target = &b;
  a.at = 0;
  a.bytes = "written while room was made";

  // Reading 8 KB of b at 0 needs room: a's oldest block goes, and its write makes b's
  // block at 0 with new bytes before the read's own block is made.
  char got[8192];
  // The cache has to look again for a block at this offset after making room. Otherwise it would
  // add a second block loaded from the old medium and hide the bytes just written.
  cache->Read(&b, 0, sizeof got, got, nullptr);
  ASSERT_EQ(a.target, nullptr) << "the eviction did not run";
  EXPECT_EQ(std::string(got, a.bytes.size()), a.bytes);
  b.Flush();
  // The text is 27 bytes long; its arrival on the medium shows that the nested block stayed dirty
  // as well.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Medium().data()), 27), a.bytes);
  EXPECT_TRUE(b.CheckBlocksList());
  a.Flush();
  a.ThrowOut();
}

TEST_F(CacheTest, ABlockStaysPutUntilTheCloseAfterItsWriteIsDone) {
  Make(102400);
  MemoryFile& other = File(400000, 4);
  NestingFile f(cache.get(), &other);
  char tmp[4096];
  for (u64 at = 0; at < 40000; at += 4096) cache->Read(&other, at, 4096, tmp, nullptr);
  const std::vector<u8> data = Pattern(9000, 6);
  f.SetPosition(20000);
  f.Write(reinterpret_cast<const char*>(data.data()), 9000);
  ASSERT_EQ(f.GetBlockCount(), 1u);
  // Free room below the block, so that a compaction during the close would move it.
  cache->ThrowOutFile(&other);

  f.churnOnClose = true;
  // Releasing a dirty block writes it, and the churn starts at the close that follows. The block
  // must stay pinned through that close, or compaction would move it while the release still works
  // on it.
  cache->ReleaseBlockHandle(f.GetFirstBlock());
  EXPECT_EQ(f.GetBlockCount(), 0u);
  ASSERT_EQ(f.Medium().size(), 29000u);
  EXPECT_EQ(0, std::memcmp(f.Medium().data() + 20000, data.data(), 9000));
  EXPECT_TRUE(cache->CheckHeap());
  EXPECT_TRUE(other.CheckBlocksList());
  EXPECT_EQ(cache->GetPinnedCount(), 0u);

  // The same situation is built again with a hole below the block, this time to go through
  // FlushAll.
  cache->ThrowOutFile(&other);
  for (u64 at = 0; at < 40000; at += 4096) cache->Read(&other, at, 4096, tmp, nullptr);
  f.SetPosition(20000);
  f.Write("again", 5);
  cache->ThrowOutFile(&other);
  f.churnOnClose = true;
  cache->FlushAll();
  EXPECT_EQ(std::memcmp(f.Medium().data() + 20000, "again", 5), 0);
  EXPECT_TRUE(cache->CheckHeap());
  EXPECT_TRUE(f.CheckBlocksList());
  EXPECT_EQ(cache->GetPinnedCount(), 0u);
  f.ThrowOut();
}

// A medium whose write changes the file itself through the cache, as a files table
// rewrites its records when it grows.
class SelfChangingFile : public MemoryFile {
 public:
  explicit SelfChangingFile(FBL_Cache* cache) : MemoryFile(cache) {}
  u32 Write_disk(const char* data, u64 offset, u32 count) override {
    if (change) {
      // Set before the nested write. With always false the change happens once; with it true each
      // write to the medium makes the block dirty again.
      change = always;
      // Offset 3,000 lies in the same 4,096-byte block that the test has cached from 0, so the
      // change hits the block being written.
      GetCache()->Write(this, 3000, 4, "nest");
    }
    return MemoryFile::Write_disk(data, offset, count);
  }
  bool change = false;
  bool always = false;  // every write changes the file again
};

TEST_F(CacheTest, AChangeMadeWhileTheBlockIsWrittenStaysDirty) {
  Make(1000000);
  SelfChangingFile f(cache.get());
  f.SetMedium(Pattern(4096, 2));
  cache->GetBlock(&f, 0, 4096, false);
  cache->Write(&f, 10, 3, "abc");
  f.change = true;
  f.Flush();
  ASSERT_EQ(f.GetBlockCount(), 1u);
  // The flush wrote the range at 10, while the change at 3,000 arrived during that write. Marking
  // the block clean afterwards would lose it, so a second flush must find it.
  EXPECT_TRUE(B(f.GetFirstBlock()).IsDirty());
  f.Flush();
  EXPECT_EQ(std::memcmp(f.Medium().data() + 10, "abc", 3), 0);
  EXPECT_EQ(std::memcmp(f.Medium().data() + 3000, "nest", 4), 0);
  EXPECT_FALSE(B(f.GetFirstBlock()).IsDirty());

  // A failed write keeps its own range dirty besides the nested change.
  cache->Write(&f, 100, 3, "xyz");
  f.change = true;
  f.FailWrites(-36);
  EXPECT_EQ(ErrorOf([&] { f.Flush(); }), -36);
  // The range that failed, 100 to 103, is joined with the nested one, 3,000 to 3,004. One range
  // covers both, from 100 to 3,004.
  EXPECT_EQ(B(f.GetFirstBlock()).GetDirtyStart(), 100u);
  EXPECT_EQ(B(f.GetFirstBlock()).GetDirtyEnd(), 3004u);
  f.FailWrites(0);
  f.Flush();
  EXPECT_EQ(std::memcmp(f.Medium().data() + 100, "xyz", 3), 0);

  // A medium that never settles does not keep FlushAll going for ever.
  cache->Write(&f, 200, 1, "q");
  f.change = f.always = true;
  // FlushAll has to stop after a limited number of passes even though the block is dirty after
  // each of them.
  cache->FlushAll();
  EXPECT_TRUE(B(f.GetFirstBlock()).IsDirty());
  // Drops the block unwritten, since writing it would dirty it once more.
  f.ThrowOut();
}

TEST_F(CacheTest, MergeSurvivesEvictionAndCompactionWhileItReadsAGap) {
  Make(102400);
  MemoryFile& other = File(400000, 4);
  NestingFile f(cache.get(), &other);
  f.SetMedium(Pattern(20000, 3));
  std::vector<u8> want = Pattern(20000, 3);
  cache->GetBlock(&f, 0, 1024, false);
  cache->GetBlock(&f, 8192, 1024, false);
  // One of the two blocks is dirty, so its eviction in the middle of the merge has to write it,
  // and the merge must then pick up the written bytes.
  f.SetPosition(8192);
  f.Write("new", 3);
  std::memcpy(want.data() + 8192, "new", 3);
  ASSERT_EQ(f.GetBlockCount(), 2u);

  // Reading the uncached gap between the two blocks evicts both and compacts the pool.
  f.churn = true;
  // The uncached gap runs from 1,024 to 8,192. Both neighbours were known when the merge began,
  // but their handles mean nothing after the read returns, so the result is checked byte for byte.
  FBL_Block** h = cache->GetBlockContinuous(&f, 0, 9216, false);
  ASSERT_LE(B(h).GetOffset(), 0u);
  ASSERT_GE(B(h).GetEnd(), 9216u);
  EXPECT_EQ(0, std::memcmp(B(h).GetData(), want.data(), 9216));
  EXPECT_EQ(f.GetBlockCount(), 1u);
  EXPECT_TRUE(f.CheckBlocksList());
  EXPECT_TRUE(other.CheckBlocksList());
  EXPECT_TRUE(cache->CheckHeap());
  f.Flush();
  EXPECT_EQ(f.Medium(), want);
  f.ThrowOut();
}

// ---------------------------------------------------------------------------------
// Reading inside and past blocks

TEST_F(CacheTest, BytesPastABlocksValidEndButBelowTheFileEndReadAsZeros) {
  Make(1000000);
  MemoryFile& f = File(500, 2);
  char buf[2000];
  f.SetPosition(0);
  f.Read(buf, 100);  // one block [0, 1024) with 500 valid bytes
  ASSERT_EQ(B(f.GetFirstBlock()).GetValidBytes(), 500u);
  f.SetPosition(5000);
  f.Write("tail", 4);  // the file now ends at 5004
  ASSERT_EQ(f.GetLength(), 5004u);

  // The cached block knows 500 valid bytes from the time the file was that long. The file has
  // grown since, so 700 to 800 is inside it and must read as zeros rather than stop short.
  f.SetPosition(700);
  f.Read(buf, 100);
  EXPECT_EQ(std::vector<char>(buf, buf + 100), std::vector<char>(100, 0));
  f.SetPosition(0);
  f.Read(buf, 2000);
  EXPECT_EQ(0, std::memcmp(buf, f.Medium().data(), 500));
  EXPECT_EQ(std::vector<char>(buf + 500, buf + 2000), std::vector<char>(1500, 0));
  // Fourteen bytes up to the end at 5,004: ten from the gap, then the four written.
  f.SetPosition(4990);
  f.Read(buf, 14);
  EXPECT_EQ(std::memcmp(buf + 10, "tail", 4), 0);
}

// Small reads inside the valid bytes of a file's last block, alternating between two
// files as a scan of two columns does: the bytes of the medium, the block made the most
// recent, no read of the medium; a read running past the block takes the general path.
TEST_F(CacheTest, SmallReadsInsideTheLastBlockAreServedFromIt) {
  Make(1000000);
  MemoryFile& a = File(4000, 1);
  MemoryFile& b = File(4000, 2);
  char buf[16];
  FBL_Block** blockA = cache->GetBlock(&a, 0, 2048, false);
  FBL_Block** blockB = cache->GetBlock(&b, 0, 2048, false);
  const u32 reads = a.ReadCalls() + b.ReadCalls();
  for (u64 at = 0; at + 4 <= B(blockA).GetValidBytes(); at += 4) {
    ASSERT_EQ(cache->Read(&a, at, 4, buf, nullptr), 4u);
    EXPECT_EQ(std::memcmp(buf, a.Medium().data() + at, 4), 0) << at;
    // The quick path must still update recency. As the files take turns, the head has to change
    // with each read.
    EXPECT_EQ(cache->GetRecencyHead(), blockA);
    ASSERT_EQ(cache->Read(&b, at, 4, buf, nullptr), 4u);
    EXPECT_EQ(std::memcmp(buf, b.Medium().data() + at, 4), 0) << at;
    EXPECT_EQ(cache->GetRecencyHead(), blockB);
  }
  EXPECT_EQ(a.ReadCalls() + b.ReadCalls(), reads);
  // Across the block's end: the general path makes the next block.
  const u64 end = B(blockA).GetOffset() + B(blockA).GetValidBytes();
  // Starts two bytes before the block's end, so two bytes come from this block and two from one
  // not yet cached.
  ASSERT_EQ(cache->Read(&a, end - 2, 4, buf, nullptr), 4u);
  EXPECT_EQ(std::memcmp(buf, a.Medium().data() + end - 2, 4), 0);
  EXPECT_NE(cache->GetRecencyHead(), blockA);
  EXPECT_TRUE(a.CheckBlocksList());
}

TEST_F(CacheTest, ReadWithADelimiterStopsAfterIt) {
  Make(200000);
  MemoryFile& f = File();
  std::vector<u8> text(3000, 'a');
  text[1023] = '\r';  // the line feed lies in the next block
  text[1024] = '\n';
  text[2000] = '\n';
  f.SetMedium(text);
  char buf[3000];
  const char cr = '\r', lf = '\n';
  // After a carriage return the following line feed is taken too, even from the next block: 1,023
  // letters, then both characters, make 1,025.
  EXPECT_EQ(cache->Read(&f, 0, 3000, buf, &cr), 1025u);
  EXPECT_EQ(buf[1024], '\n');
  // The count is a hard limit: with room for 1,024 bytes the line feed stays unread and is not
  // written past the buffer.
  EXPECT_EQ(cache->Read(&f, 0, 1024, buf, &cr), 1024u);
  // From 1,025 up to and including the line feed at 2,000 makes 976 bytes. The read after it finds
  // no delimiter and ends with the file after 999.
  EXPECT_EQ(cache->Read(&f, 1025, 3000, buf, &lf), 976u);
  EXPECT_EQ(cache->Read(&f, 2001, 3000, buf, &lf), 999u);
}

// ---------------------------------------------------------------------------------
// Merging ranges

TEST_F(CacheTest, MergedBlockKeepsEveryByteAtItsOwnOffset) {
  Make(1000000);
  MemoryFile& f = File(1524, 3);
  const std::vector<u8> disk = f.Medium();
  // [0, 1024) full, [1024, 2048) with 500 valid bytes, then the file grows in a third
  // block: the middle block is not full.
  cache->GetBlock(&f, 0, 1024, false);
  cache->GetBlock(&f, 1024, 1024, false);
  ASSERT_EQ(B(f.GetLastBlockOfFile()).GetValidBytes(), 500u);
  const std::vector<u8> tail = Pattern(1024, 9);
  cache->GetBlock(&f, 2048, 1024, false);
  f.SetPosition(2048);
  f.Write(reinterpret_cast<const char*>(tail.data()), 1024);
  ASSERT_EQ(f.GetBlockCount(), 3u);

  // Range 100 to 3,000 widens to whole kilobytes, 0 to 3,072, and takes in all three blocks.
  FBL_Block** h = cache->GetBlockContinuous(&f, 100, 2900, false);
  FBL_Block& b = B(h);
  ASSERT_EQ(f.GetBlockCount(), 1u);
  EXPECT_EQ(b.GetOffset(), 0u);
  EXPECT_EQ(b.GetCapacity(), 3072u);
  EXPECT_EQ(b.GetValidBytes(), 3072u);
  EXPECT_EQ(0, std::memcmp(b.GetData(), disk.data(), 1524));
  // The middle block had 500 valid bytes, ending at 1,524. Its remaining 524 are filled with
  // zeros; joining just the valid bytes would have pulled the tail forward to 1,524.
  EXPECT_EQ(std::vector<char>(b.GetData() + 1524, b.GetData() + 2048), std::vector<char>(524, 0));
  EXPECT_EQ(0, std::memcmp(b.GetData() + 2048, tail.data(), 1024));
  // The dirty tail was written before its block went.
  EXPECT_EQ(f.Medium().size(), 3072u);
  EXPECT_EQ(0, std::memcmp(f.Medium().data() + 2048, tail.data(), 1024));
  EXPECT_TRUE(f.CheckBlocksList());
}

TEST_F(CacheTest, MergeFillsUncachedGapsFromTheMedium) {
  Make(1000000);
  MemoryFile& f = File(20000, 4);
  cache->GetBlock(&f, 0, 1024, false);
  cache->GetBlock(&f, 4096, 1024, false);
  cache->GetBlock(&f, 8192, 1024, false);
  f.SetPosition(8192);
  f.Write("new", 3);
  // The range needs the blocks at 0, 4,096 and 8,192 and the stretches between and after them,
  // which come from the medium.
  FBL_Block** h = cache->GetBlockContinuous(&f, 500, 9000, true);
  FBL_Block& b = B(h);
  EXPECT_EQ(b.GetOffset(), 0u);
  ASSERT_GE(b.GetEnd(), 9500u);
  // The comparison below runs over the whole capacity, so the block may not reach beyond the
  // 20,000 bytes of want.
  ASSERT_LE(b.GetEnd(), 20000u);
  std::vector<u8> want = Pattern(20000, 4);
  std::memcpy(want.data() + 8192, "new", 3);
  EXPECT_EQ(0, std::memcmp(b.GetData(), want.data(), b.GetCapacity()));
  EXPECT_EQ(f.GetBlockCount(), 1u);
}

TEST_F(CacheTest, ContinuousBlockForAnUncachedRangeLargerThanAnOrdinaryBlock) {
  Make(102400);  // ordinary blocks stop at a tenth: 10,240 bytes
  MemoryFile& f = File(100000, 5);
  f.SetCacheBlockSize(1024);
  // Neither the preferred 1,024 bytes nor the tenth of the cache may cut this block short, as the
  // caller needs 30,000 bytes in one piece.
  FBL_Block** h = cache->GetBlockContinuous(&f, 3000, 30000, true);
  EXPECT_LE(B(h).GetOffset(), 3000u);
  EXPECT_GE(B(h).GetEnd(), 33000u);
  EXPECT_EQ(0, std::memcmp(B(h).GetData(), f.Medium().data() + B(h).GetOffset(), 30000));
  // A block that already holds the range is returned as it is.
  EXPECT_EQ(cache->GetBlockContinuous(&f, 4000, 100, false), h);
}

TEST_F(CacheTest, RangeBlockBeginsAndEndsWithTheRange) {
  Make(1000000);
  MemoryFile& f = File(200000, 6);
  FBL_Block** big = cache->GetBlock(&f, 2048, 10, true);  // read-ahead: 52 KB
  ASSERT_GT(B(big).GetCapacity(), 8192u);
  f.SetPosition(3000);
  f.Write("zz", 2);
  // The range already lies inside the larger block, but the result has to start exactly at 4,096,
  // so that block must give way.
  FBL_Block** h = cache->GetRangeBlock(&f, 4096, 4096, false);
  EXPECT_EQ(B(h).GetOffset(), 4096u);
  EXPECT_EQ(B(h).GetCapacity(), 4096u);
  EXPECT_EQ(0, std::memcmp(B(h).GetData(), f.Medium().data() + 4096, 4096));
  // The larger block held an unwritten change at 3,000, outside the range. It has to reach the
  // medium before the block goes.
  EXPECT_EQ(std::memcmp(f.Medium().data() + 3000, "zz", 2), 0);
  EXPECT_EQ(cache->GetRangeBlock(&f, 4096, 4096, false), h);
}

TEST_F(CacheTest, MergingTellsTheLockersOfTheMergedBlocks) {
  Make(1000000);
  MemoryFile& f = File(20000, 7);
  FBL_Block** a = cache->GetBlock(&f, 0, 1024, false);
  B(a).Lock(&locker);
  cache->GetBlock(&f, 1024, 1024, false);
  cache->GetBlockContinuous(&f, 0, 2048, false);
  // The merged block is a new one, so the owner of the pinned one is told that its block is gone
  // and gives up the pin.
  ASSERT_EQ(locker.Count(kBlockDestroyed), 1u);
  EXPECT_EQ(cache->GetPinnedCount(), 0u);
}

// ---------------------------------------------------------------------------------
// Flushing, dropping and cutting

TEST_F(CacheTest, FlushWritesTheDirtyBlocksOfARangeOfTheList) {
  Make(1000000);
  MemoryFile& f = File(10240, 1);
  std::vector<FBL_Block**> h;
  for (u64 k = 0; k < 5; ++k) {
    h.push_back(cache->GetBlock(&f, k * 2048, 2048, false));
    cache->Write(&f, k * 2048 + 10, 1, "x");
  }
  f.ClearLog();
  // The range runs from the first handle up to, but not including, the second: blocks 1 and 2 are
  // written, 0 and 3 stay dirty.
  cache->Flush(&f, h[1], h[3]);
  ASSERT_EQ(f.Writes().size(), 2u);
  EXPECT_EQ(f.Writes()[0].offset, 2048u + 10);
  EXPECT_EQ(f.Writes()[1].offset, 4096u + 10);
  EXPECT_TRUE(B(h[0]).IsDirty());
  EXPECT_TRUE(B(h[3]).IsDirty());
  EXPECT_EQ(f.OpenCalls(), 3u);  // once around the run, once per block
  EXPECT_EQ(f.GetOpenCount(), 0u);
  // Nothing dirty in the range: the file is not even opened.
  f.ClearLog();
  cache->Flush(&f, h[1], h[3]);
  EXPECT_EQ(f.OpenCalls(), 0u);
}

TEST_F(CacheTest, ThePinnedBlocksOwnerHearsBeforeItIsWritten) {
  Make(1000000);
  MemoryFile& f = File(4096, 1);
  FBL_Block** h = cache->GetBlock(&f, 0, 4096, false);
  B(h).Lock(&locker);
  cache->Write(&f, 10, 1, "x");
  f.Flush();
  ASSERT_EQ(locker.msgs.size(), 1u);
  // An owner is warned while its block is still pinned and unwritten bytes remain to be sent. One
  // message arrives and the pin survives the flush.
  EXPECT_EQ(locker.msgs[0].code, kBlockWillBeWritten);
  EXPECT_EQ(locker.msgs[0].block, *h);
  EXPECT_TRUE(B(h).IsLocked());
  B(h).UnLock();
}

TEST_F(CacheTest, SetMaxBytesWritesEverythingAndRemakesThePool) {
  Make(200000);
  MemoryFile& f = File();
  f.Write("abc", 3);
  cache->SetReadAhead(2048);
  cache->SetMaxBytes(300000);
  EXPECT_EQ(f.Medium().size(), 3u);
  EXPECT_EQ(f.GetBlockCount(), 0u);
  EXPECT_EQ(cache->GetMaxBytes(), 300000u);
  // The handle table is sized anew with the pool: 300,000 / 1,092 gives 274 slots.
  EXPECT_EQ(cache->GetSlotCount(), 300000u / 1092);
  // The 2,048 set above does not survive the change of size.
  EXPECT_EQ(cache->GetReadAhead(), kDefaultReadAhead);
  char buf[3];
  f.SetPosition(0);
  f.Read(buf, 3);
  EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
}

TEST_F(CacheTest, ThrowOutFileDropsBlocksUnwritten) {
  Make(1000000);
  MemoryFile& f = File(10240, 1);
  std::vector<FBL_Block**> h;
  for (u64 k = 0; k < 4; ++k) {
    h.push_back(cache->GetBlock(&f, k * 2048, 2048, false));
    cache->Write(&f, k * 2048, 1, "x");
  }
  FBL_Block* third = *h[2];
  // Drops the blocks that come before the given one in the file; the given block and those after
  // it stay where they are.
  cache->ThrowOutFile(&f, h[2]);
  EXPECT_EQ(f.GetBlockCount(), 2u);
  EXPECT_EQ(*f.GetFirstBlock(), third);
  cache->ThrowOutFile(&f);
  EXPECT_EQ(f.GetBlockCount(), 0u);
  // All four blocks were dirty, and not one was written: this call is for changes that may be
  // lost.
  EXPECT_EQ(f.WriteCalls(), 0u);
  EXPECT_EQ(cache->GetUsedBytes(), 0u);
  EXPECT_TRUE(cache->CheckHeap());
}

TEST_F(CacheTest, WriteToCacheCalcMarksBytesChangedInPlace) {
  Make(1000000);
  MemoryFile& f = File(4096, 2);
  FBL_Block** h = cache->GetBlock(&f, 0, 4096, false);
  std::memcpy(B(h).GetData() + 100, "abcd", 4);
  cache->WriteToCacheCalc(h, 100, 4);
  EXPECT_TRUE(B(h).IsDirty());
  EXPECT_EQ(B(h).GetDirtyStart(), 100u);
  EXPECT_EQ(B(h).GetDirtyEnd(), 104u);
  // Bytes 4,000 to 4,200 run past the block's capacity of 4,096, and a dirty range outside the
  // block is refused with an error.
  EXPECT_THROW(cache->WriteToCacheCalc(h, 4000, 200), xFBL_Exception);
  f.Flush();
  EXPECT_EQ(std::memcmp(f.Medium().data() + 100, "abcd", 4), 0);
}

TEST_F(CacheTest, AnEmptyChangeMarksNothing) {
  Make(1000000);
  MemoryFile& f = File(50, 2);
  FBL_Block** h = cache->GetBlock(&f, 0, 4096, false);
  // An empty change beyond the 50 valid bytes must not extend them either, or stretches never
  // written would count as file data.
  cache->WriteToCacheCalc(h, 100, 0);
  B(h).MarkDirty(200, 200);
  ASSERT_FALSE(B(h).IsDirty());
  EXPECT_EQ(B(h).GetValidBytes(), 50u);
  cache->FlushAll();  // would find the block dirty on every pass
  f.Flush();
  EXPECT_EQ(f.WriteCalls(), 0u);
}

TEST_F(CacheTest, PreloadRangeLoadsOneLargeBlockAndKeepsThePosition) {
  Make(1000000);
  MemoryFile& f = File(300000, 3);
  f.SetRange(0, 300000);
  f.SetPosition(1234);
  // Read-ahead is not asked for, yet the preload range makes the block large, and loading it may
  // not move the file's position.
  FBL_Block** h = cache->GetBlock(&f, 5000, 1, false);
  EXPECT_EQ(B(h).GetOffset(), 4096u);
  EXPECT_EQ(B(h).GetCapacity(), 101376u);  // a tenth of the cache from 5,000, from 4,096
  EXPECT_EQ(f.GetPosition(), 1234u);
  f.SetPLSize(8192);
  h = cache->GetBlock(&f, 290000, 1, false);
  // With a preload size of 8,192 the end is 298,192, rounded up to 299,008. The block starts at
  // 289,792, which leaves 9,216 bytes.
  EXPECT_EQ(B(h).GetCapacity(), 9216u);
  // Near the range's end the block stops with it.
  f.SetRange(0, 200500);
  h = cache->GetBlock(&f, 200000, 1, false);
  EXPECT_EQ(B(h).GetOffset(), 199680u);
  // The range ends at 200,500, rounded up to 200,704, so 1,024 bytes remain from 199,680 although
  // the preload size would allow more.
  EXPECT_EQ(B(h).GetCapacity(), 1024u);
}

TEST_F(CacheTest, ShrinkingCutsTheStraddlingBlockAndItsDirtyRange) {
  Make(1000000);
  MemoryFile& f = File();
  const std::vector<u8> data = Pattern(6000, 8);
  // Makes three blocks of 2,048 bytes before the write, so the cut at 3,000 falls inside the
  // second and leaves the third wholly past the end.
  for (u64 at = 0; at < 6000; at += 2048) cache->GetBlock(&f, at, 2048, false);
  f.Write(reinterpret_cast<const char*>(data.data()), 6000);
  ASSERT_EQ(f.GetBlockCount(), 3u);
  FBL_Block** pinnedPast = cache->GetBlock(&f, 5000, 1, false);
  B(pinnedPast).Lock(&locker);
  f.SetLength(3000);
  // The third block is dropped although it is pinned, and its owner is told so.
  EXPECT_EQ(locker.Count(kBlockDestroyed), 1u);
  for (FBL_Block** h = f.GetFirstBlock(); h; h = B(h).GetNextInFile()) {
    EXPECT_LT(B(h).GetOffset(), 3000u);
    // The block at 2,048 keeps 952 valid bytes, and its dirty end must shrink with them. Otherwise
    // a flush would write past 3,000 and lengthen the file again.
    EXPECT_LE(B(h).GetOffset() + B(h).GetValidBytes(), 3000u);
    if (B(h).IsDirty()) {
      EXPECT_LE(B(h).GetOffset() + B(h).GetDirtyEnd(), 3000u);
    }
  }
  f.Flush();
  EXPECT_EQ(f.Medium().size(), 3000u);
  EXPECT_EQ(0, std::memcmp(f.Medium().data(), data.data(), 3000));
  // Growing again shows zeros, not the cut bytes.
  f.SetLength(5000);
  char buf[2000];
  f.SetPosition(3000);
  f.Read(buf, 2000);
  EXPECT_EQ(std::vector<char>(buf, buf + 2000), std::vector<char>(2000, 0));
}

TEST_F(CacheTest, DestroyingTheCacheWritesDirtyBlocksAndFreesTheFiles) {
  Make(200000);
  MemoryFile& f = File();
  f.Write("keep", 4);
  // The file outlives its cache here, so the cache must write the block and also clear the file's
  // list, or the file would keep handles into freed memory.
  cache.reset();
  EXPECT_EQ(f.Medium().size(), 4u);
  EXPECT_EQ(f.GetBlockCount(), 0u);
  EXPECT_EQ(f.GetFirstBlock(), nullptr);
}

}  // namespace

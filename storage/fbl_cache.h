// The process's two block caches: gFATCache for the containers' headers, allocation
// tables and files tables, gCache for every other file. A cache keeps blocks (copies of
// 1 KB-aligned runs of one file) in its fixed pool, in a recency list and in their
// file's sorted list; it loads, deciphers, enciphers and writes them. Callers hold
// blocks by handle (compaction moves them), pin a block with FBL_BlockLocker to keep it
// from eviction, and use the caches from one thread at a time.
#pragma once

#include <type_traits>
#include <vector>

#include "platform/types.h"
#include "storage/fbl_block_index.h"
#include "storage/fbl_block_map.h"
#include "storage/fbl_block_pool.h"

class FBL_File;
class FBL_BlockLocker;
class FBL_Cache;

// Encryption and alignment unit of cached files.
constexpr u32 kCacheUnit = 1024;
// The read-ahead a cache starts with.
constexpr u32 kDefaultReadAhead = 51200;
// Size of gFATCache.
constexpr u32 kFATCacheSize = 34944;
// Smallest size of gCache other than the automatic one.
constexpr u32 kMinCacheSize = 102400;

// A cache block: the 68-byte header followed by the block's data. Lives in the pool.
#pragma pack(push, 4)
class FBL_Block {
 public:
  void InitBlock(FBL_Cache* cache, FBL_File* file, u64 offset, u32 capacity);
  // Inserts the block into its file's list before the given block (null: at the end).
  void LinkToFile(FBL_Block** before);

  void UnlinkFromFile();
  void LinkToCache(FBL_Cache* cache);
  void UnlinkFromCache(FBL_Cache* cache);

  // Pins the block for a locker, only when it is not pinned yet.
  void Lock(FBL_BlockLocker* locker);
  void UnLock();
  FBL_BlockLocker* GetLocker() const;
  bool IsLocked() const { return GetLocker() != nullptr; }

  // Reads the block from its file (a block just made).
  void Load();
  // Writes the dirty range; on failure the block stays dirty with its range unchanged.
  void Flush();
  // Tells the locker, writes the block and unlinks it; the pool then takes it back.
  void DestroyBlock(FBL_Cache* cache);
  bool CheckFileLink() const;

  char* GetData() { return reinterpret_cast<char*>(this) + kBlockHeaderSize; }
  const char* GetData() const { return reinterpret_cast<const char*>(this) + kBlockHeaderSize; }
  FBL_File* GetFile() const { return mFile; }
  u64 GetOffset() const { return mOffset; }
  u32 GetCapacity() const { return mCapacity; }
  u32 GetValidBytes() const { return mValid; }
  void SetValidBytes(u32 valid) { mValid = valid; }
  bool IsDirty() const { return (mFlags & kDirty) != 0; }
  u32 GetDirtyStart() const { return mDirtyStart; }
  u32 GetDirtyEnd() const { return mDirtyEnd; }
  // Widens the dirty range to [start, end) and marks the block dirty.
  void MarkDirty(u32 start, u32 end);
  // Whether the block's data covers this file offset.
  bool Holds(u64 offset) const { return offset >= mOffset && offset - mOffset < mCapacity; }
  u64 GetEnd() const { return mOffset + mCapacity; }
  FBL_Block** GetHandle() const;
  FBL_Block** GetNextInFile() const;
  FBL_Block** GetPrevInFile() const;

  // Set while the block's bytes are being read or written: it is neither evicted,
  // freed nor moved.
  bool IsBusy() const { return (mFlags & kBusy) != 0; }
  // Set when the last write of the block failed: eviction passes it by until a flush
  // of its file succeeds.
  bool WriteFailed() const { return (mFlags & kWriteFailed) != 0; }
  // Written to its file since the file last pushed its data to the device.
  bool WrittenSinceSync() const { return (mFlags & kWritten) != 0; }
  // A block written since the last push is dirty again over its valid bytes.
  void RedirtyIfWritten();
  void ForgetWritten() { mFlags &= ~u32(kWritten); }

 private:
  friend class FBL_Cache;
  friend class FBL_BlockPool;

  enum : u32 { kDirty = 1, kBusy = 2, kWriteFailed = 4, kMoved = 8, kWritten = 16 };

  FBL_Cache* CacheOf() const;

  void ResetDirty();
  void WriteRange(u32 start, u32 end);

  FBL_ChunkHeader mChunk;
  FBL_File* mFile;
  // The links to the file's next and previous blocks live by slot in the cache
  // (FBL_Cache::mFileLinks), so that linking a block touches no neighbour's header.
  u32 mSpare[2];
  u32 mFlags;
  u32 mDirtyStart;  // capacity when nothing is changed
  u32 mDirtyEnd;    // 0 when nothing is changed
  u64 mOffset;      // file position of the first byte, a multiple of 1,024
  u32 mValid;       // bytes from the start that hold file data
  u32 mCapacity;    // data bytes, a multiple of 1,024
};
#pragma pack(pop)
static_assert(sizeof(FBL_Block) == kBlockHeaderSize, "the pool accounts 68 bytes per block header");
static_assert(std::is_standard_layout<FBL_Block>::value, "the pool reads a block's first bytes as its chunk header");

class FBL_Cache : public FBL_BlockPool {
 public:
  explicit FBL_Cache(u32 bytes);
  // Writes every dirty block (errors ignored), then frees the pool.
  ~FBL_Cache() override;

  // The block that holds offset, made and loaded on a miss; size is how many bytes the
  // caller means to use from offset (a hint for a new block's size).
  FBL_Block** GetBlock(FBL_File* file, u64 offset, u32 size, bool readAhead);
  // One block that holds all of [offset, offset + size), merging cached neighbours.
  FBL_Block** GetBlockContinuous(FBL_File* file, u64 offset, u32 size, bool readAhead);
  // As GetBlockContinuous, but the block begins at offset rounded down to 1,024 and
  // ends with the range (for the pages of an inventory).
  FBL_Block** GetRangeBlock(FBL_File* file, u64 offset, u32 size, bool readAhead);

  // Copies file bytes into buffer; with a delimiter stops after its first occurrence
  // (and a line feed right after a carriage return). Returns the bytes consumed.
  u32 Read(FBL_File* file, u64 offset, u32 size, char* buffer, const char* delimiter = nullptr);
  // Copies data into the file's blocks; returns size.
  u32 Write(FBL_File* file, u64 offset, u32 size, const char* data);
  // Records that the caller changed size bytes at file offset directly in the block.
  void WriteToCacheCalc(FBL_Block** block, u64 offset, u32 size);

  // Writes the file's dirty blocks from `from` (null: the first) up to, not including,
  // `to` (null: to the end).
  void Flush(FBL_File* file, FBL_Block** from = nullptr, FBL_Block** to = nullptr);
  // Writes every dirty block; a failing block does not stop the others, the first
  // failure is raised afterwards.
  void FlushAll();
  // Drops the file's blocks from its first up to, not including, stop (null: all)
  // without writing them.
  void ThrowOutFile(FBL_File* file, FBL_Block** stop = nullptr);
  // Drops the file's blocks at or past length and cuts the one that straddles it.
  void CutFile(FBL_File* file, u64 length);
  // Destroys one block (writing it first when dirty) and frees its chunk and handle.
  void ReleaseBlockHandle(FBL_Block** handle);
  void ThrowOutAll();
  // Writes all dirty blocks, then empties the cache without touching the files.
  void DeleteAllBlocks();
  // Writes all dirty blocks and makes the pool again at the new size.
  void SetMaxBytes(u32 size);

  // Evicts least recently used blocks until the pool has size + 2,116 free bytes.
  void PrepareFreeSpace(u32 size);
  // A new ordinary block for offset, not yet loaded; made false when a call nested in
  // making room made the file's block there first (that block is returned as it is:
  // it may hold changes the medium does not have yet).
  FBL_Block** MakeNewBlock(FBL_File* file, u64 offset, u32 size, bool* made);
  // The least recently used block to evict: the oldest that may go, else (every block
  // pinned) the oldest not under I/O, with the read-ahead halved; null when none.
  FBL_Block** GetLastBlock();
  // The least recently used block that may go (MayGo); null when none.
  FBL_Block** OldestThatMayGo();
  FBL_Block** PreloadFile(FBL_File* file, u64 offset);

  u32 GetReadAhead() const { return mReadAhead; }
  void SetReadAhead(u32 bytes) { mReadAhead = bytes; }
  u32 GetPinnedCount() const { return mPinnedCount; }
  // Most and least recently used blocks.
  FBL_Block** GetRecencyHead() const { return HandleOfSlot(mRecencyHead); }
  FBL_Block** GetRecencyTail() const { return HandleOfSlot(mRecencyTail); }
  // A tenth of the capacity, the largest ordinary block.
  u32 GetTenth() const { return static_cast<u32>(GetMaxBytes() / 10.0); }

  // The file's first block that starts above offset, and its first block that overlaps
  // [start, end); null when none. O(log n) in the file's blocks.
  FBL_Block** FindAbove(const FBL_File* file, u64 offset) const;
  FBL_Block** FindOverlap(const FBL_File* file, u64 start, u64 end) const;
  // Whether the file's block index is sound and names as many blocks as its list, and
  // the block map finds each block at every unit it covers.
  bool CheckFileIndex(const FBL_File* file) const;

  // Files bound to this cache; a destroyed cache unbinds them (their I/O then fails
  // with 306).
  void AttachFile(FBL_File* file);
  void DetachFile(FBL_File* file);

 private:
  friend class FBL_Block;

  // Resets the recency list, the block index and the counts for the pool's slots.
  void ResetCacheState();
  // The recency list: links by slot, beside the handle table, so that moving a block
  // to the head touches no other block's memory.
  void LinkAtHead(u32 slot);
  void Unlink(u32 slot);

  FBL_Block** FindBlock(FBL_File* file, u64 offset);
  // The file's block that holds offset, from the block map; null when none.
  FBL_Block** FindInMap(const FBL_File* file, u64 offset) const;
  FBL_Block** GetBlock_aux(FBL_File* file, u64 offset, u32 size, bool readAhead);
  // Loads a block just made; on failure the block goes again.
  void LoadNewBlock(FBL_Block** h);
  // Makes a block at start. An ordinary block is cut where the file's next block
  // begins; any other must get exactly the capacity (which may pass a tenth).
  FBL_Block** MakeBlockAt(FBL_File* file, u64 start, u32 capacity, bool ordinary, bool* made = nullptr);
  // One new block over the range and every cached block that overlaps it.
  FBL_Block** MergeRange(FBL_File* file, u64 offset, u32 size);
  void MoveToHead(FBL_Block* block);
  // Evicts one block; false when nothing can be evicted.
  bool EvictOne();
  // Evicts the block (written first when dirty); a failed write marks the file's dirty
  // blocks so that eviction passes them by, and is raised.
  void Evict(FBL_Block** h);
  // Whether the block may be evicted: not pinned, not under I/O, no failed write.
  bool MayGo(const FBL_Block* block) const;
  // Evicts one of the oldest blocks that may go with the blocks beside it in the pool
  // (those not used lately), so that a block of capacity bytes can be placed without
  // moving any. False when no such run exists (nothing was evicted).
  bool MakeRoom(u32 capacity);
  u32 ReadableEnd(const FBL_Block* block, u64 fileLength) const;
  u32 ReadFromCache(FBL_Block* block, u64 offset, u32 size, char* buffer, const char* delimiter,
                    bool& stop);
  void WriteToCache(FBL_Block* block, u64 offset, u32 size, const char* data);
  // Reads and deciphers [offset, offset + count) of the file into dst.
  u32 LoadBytes(FBL_File* file, char* dst, u64 offset, u32 count);

  u32 mReadAhead;
  u32 mPinnedCount;
  u32 mRecencyHead;  // slot of the most recently used block
  u32 mRecencyTail;  // slot of the least recently used block
  struct RecencyLinks {
    u32 older;  // the next less recently used block's slot
    u32 newer;
    u32 used;   // mUseClock when the block became the most recently used
  };
  u32 mUseClock;  // counts the moves to the head of the recency list (wraps)
  std::vector<RecencyLinks> mRecency;  // by slot
  // A file's blocks in offset order: links by slot, beside the handle table.
  struct FileLinks {
    u32 next;  // the slot of the file's next block (higher offset)
    u32 prev;
  };
  std::vector<FileLinks> mFileLinks;
  FBL_BlockIndex mIndex;  // every file's blocks by offset, one node per slot
  FBL_BlockMap mMap;      // (file, 1 KB unit) -> the slot of the block that holds it
  FBL_File* mFiles;       // the files bound to this cache
};

// Makes both caches once; returns the capacity of gCache. When gCache exists it
// returns that capacity and does nothing else. 0 asks for half the available memory.
u32 MakeDataBaseCache(u32 bytes);
// Deletes gCache and then gFATCache (their dirty blocks are written, errors ignored);
// the files bound to them are unbound.
void DestroyDataBaseCache();

extern FBL_Cache* gCache;
extern FBL_Cache* gFATCache;

// The one file abstraction of the engine: a byte stream with a position and a length
// whose bytes pass through a block cache. Derived classes supply only the medium
// (open, close, read and write at an offset, length); the cache reaches the medium
// through Read_disk/Write_disk. FBL_BlockLocker is the owner of pinned cache blocks.
// Callers guarantee one thread at a time per file and per cache.
#pragma once

#include "foundation/fbl_encryption.h"
#include "foundation/fbl_sharable.h"
#include "platform/types.h"

class FBL_Cache;
class FBL_Block;

// Messages the cache sends to the locker of a pinned block.
enum : u32 {
  kBlockMoved = 1,         // the block lies at a new address (the argument)
  kBlockDestroyed = 2,     // the block is about to be destroyed: forget it
  kBlockWillBeWritten = 3  // the block is about to be written to its file
};

class FBL_BlockLocker {
 public:
  virtual ~FBL_BlockLocker() = default;
  // code is one of kBlockMoved, kBlockDestroyed, kBlockWillBeWritten; block is the
  // FBL_Block concerned (after a move, its new address).
  virtual void BlockMessage(u32 code, void* block);
};

class FBL_File : public FBL_BlockLocker {
 public:
  FBL_File();
  FBL_File(const FBL_File&) = delete;
  FBL_File& operator=(const FBL_File&) = delete;
  // Drops the cached blocks without writing them: a derived file that has changes to
  // keep writes them in its own destructor or close.
  ~FBL_File() override;

  // Drops the cached blocks without writing them (derived classes also delete the
  // file's contents).
  virtual void ThrowOut();
  // Derived classes count opens: each Open raises the count, each Close lowers it.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const { return mOpenCount != 0; }
  virtual bool IsEmpty() const { return GetLength() == 0; }

  // Reads exactly count bytes at the position and advances it; -39 when the file ends
  // first (the position is then unchanged).
  virtual void Read(char* buffer, u32 count);
  // Writes count bytes at the position, advances it and grows the cached length to it.
  virtual u32 Write(const char* data, u32 count);

  // The medium. Read_disk returns the bytes read, fewer when the medium ends first
  // (the cache asks up to GetLength(), which may run ahead of the medium while grown
  // bytes are still cached). Write_disk returns the bytes written;
  // a medium that refuses a write throws, or returns fewer than count (the cache then
  // raises -61 and keeps the data dirty). Both may throw the system's result codes.
  virtual u32 Read_disk(char* buffer, u64 offset, u32 count) = 0;
  virtual u32 Write_disk(const char* data, u64 offset, u32 count) = 0;
  // A medium that shrinks must drop the cached bytes past the new end
  // (CutCachedBlocks) so that no later flush writes them back.
  virtual void SetLength(u64 length) = 0;
  virtual u64 GetLength() const = 0;

  // Writes the file's dirty blocks.
  virtual void Flush();
  // The largest cache block to make for this file at this offset.
  virtual u32 GetCacheBlockSize(u64 offset) const;
  // The preload range and size (a tenth of the cache when no size is set). start comes
  // in as the offset the cache looks up.
  virtual void GetRange(u64& start, u64& end, u32& size) const;
  // Resets every field; does not release blocks (callers drop them first).
  virtual void ClearValues();

  // Reads at most max bytes, stopping after the first delimiter (a carriage return
  // followed by a line feed is consumed whole). Returns the bytes consumed, less one
  // when the last of them is a line feed; 0 at the end of the file.
  u32 ReadLine(char* buffer, u32 max, char delimiter);
  // Zero-fills [start, start + count) through the cache, cut at the cached length
  // (count 0: up to it), then flushes.
  void FillByZero(u64 start, u64 count = 0);

  // Write-through; switching it on writes the dirty blocks first.
  void SetWriteChanges(bool on);
  bool GetWriteChanges() const { return mWriteThrough; }
  // A cache miss inside [start, end) loads one block of the preload size; (0, 0) is off.
  void SetRange(u64 start, u64 end) {
    mRangeStart = start;
    mRangeEnd = end;
  }
  // A size above the cache's capacity becomes a tenth of it.
  void SetPLSize(u32 size);
  void SetCacheBlockSize(u32 size) { mCacheBlockSize = size; }

  void SetPosition(u64 pos) { mPosition = pos; }
  u64 GetPosition() const { return mPosition; }
  // The length as this object knows it (kept by the derived classes).
  void SetCachedLength(u64 length) { mLength = length; }
  u64 GetCachedLength() const { return mLength; }
  u32 GetOpenCount() const { return mOpenCount; }

  FBL_Cache* GetCache() const { return mCache; }
  // Binds the file to another cache; its blocks in the old one are written and dropped.
  void SetCache(FBL_Cache* cache);

  const FBL_TSharablePtr<FBL_Encryption>& GetEncryptor() const { return mEncryptor; }
  const FBL_TSharablePtr<FBL_Encryption>& GetDecryptor() const { return mDecryptor; }
  // The cache enciphers whole 1 KB units on the way to the medium and deciphers them
  // on the way back; null turns a direction off.
  void AssignEncryptor(FBL_TSharablePtr<FBL_Encryption> enc) { mEncryptor = enc; }
  void AssignDecryptor(FBL_TSharablePtr<FBL_Encryption> dec) { mDecryptor = dec; }

  // The file's first cached block that starts above offset; null when none.
  FBL_Block** FindPlaceToInsert(u64 offset) const;
  // The file's first cached block that overlaps [start, end); null when none.
  FBL_Block** FindFirstOverlap(u64 start, u64 end) const;
  bool HasDirtyBlocks() const;
  // Where the file's cached data end (0 without any): a block looked up past the end
  // and never written holds nothing of the file.
  u64 CachedExtent() const;
  // The file's cached blocks in offset order: GetFirstBlock, then each block's
  // GetNextInFile.
  FBL_Block** GetFirstBlock() const { return mFirstBlock; }
  FBL_Block** GetLastBlockOfFile() const { return mLastBlock; }
  u32 GetBlockCount() const { return mBlockCount; }
  // Whether the block list is sorted, free of overlaps, as long as its count says and
  // matched by the file's block index and dirty count.
  bool CheckBlocksList() const;
  // How many of the file's blocks the locker has pinned.
  u32 CheckBusyBlocks(const FBL_BlockLocker* locker) const;

 protected:
  // For media that shrink: drops the cached blocks at or past length and cuts the
  // valid bytes and the dirty range of the block that straddles it.
  void CutCachedBlocks(u64 length);

  // For media that push written data to the device separately (a disk file's sync).
  // After a failed push: every cached block written since the last push is dirty
  // again over its valid bytes, so that the next flush writes it again.
  void RedirtyWrittenBlocks();
  // After a successful push: the blocks written so far are on the device.
  void ForgetWrittenBlocks();
  // Whether data written since the last push can no longer be written again from the
  // cache (a block written since then was dropped).
  bool WrittenDataDropped() const { return mWrittenDataDropped; }
  void SetWrittenDataDropped(bool dropped) { mWrittenDataDropped = dropped; }

  u64 mLength;
  u64 mPosition;
  u32 mOpenCount;

 private:
  friend class FBL_Cache;
  friend class FBL_Block;

  // Empties the file's block list and indexes (the blocks themselves are the cache's).
  void ForgetBlocks();

  FBL_Cache* mCache;
  // The files bound to mCache, so that a cache that goes can unbind them.
  FBL_File* mPrevInCache;
  FBL_File* mNextInCache;
  FBL_Block** mFirstBlock;
  FBL_Block** mLastBlock;
  FBL_Block** mHint;
  u32 mIndexRoot;    // root slot of the file's block index in mCache
  u32 mDirtyRoot;    // root slot of the index of the file's dirty blocks
  u32 mDirtyBlocks;  // how many of the file's blocks are dirty
  u32 mBlockCount;
  bool mWrittenDataDropped;
  u32 mCacheBlockSize;
  bool mWriteThrough;
  u64 mRangeStart;
  u64 mRangeEnd;
  u32 mPLSize;
  FBL_TSharablePtr<FBL_Encryption> mEncryptor;
  FBL_TSharablePtr<FBL_Encryption> mDecryptor;
};

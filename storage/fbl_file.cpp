/*
 * Carries reads and writes between callers and the block cache, keeping the file's position and
 * length in step. The position moves on only after the cache call has returned, so a call that
 * throws leaves it where it was. The block list, index roots and dirty count are stored here but
 * refer to the bound cache, so SetCache clears them when it changes the binding. Dropping blocks
 * discards unwritten changes; whoever wants them kept flushes first.
 */
#include "storage/fbl_file.h"

#include <cstring>

#include "foundation/fbl_errors.h"
#include "storage/fbl_block_index.h"
#include "storage/fbl_cache.h"

namespace {

constexpr i32 kEndOfFile = -39;

FBL_Cache* CacheOrThrow(FBL_Cache* cache) {
  if (!cache) throw xFBL_Exception(ERR_CACHE_NOT_EXISTS);
  return cache;
}

}  // namespace

void FBL_BlockLocker::BlockMessage(u32, void*) {}

FBL_File::FBL_File() : mCache(nullptr), mPrevInCache(nullptr), mNextInCache(nullptr) {
  FBL_File::ClearValues();
  if (gCache) gCache->AttachFile(this);
}

FBL_File::~FBL_File() {
  // A cache that was emptied has already forgotten this file's blocks; one that was
  // destroyed has unbound the file.
  if (!mCache) return;
  if (mFirstBlock) {
    // An exception leaving a destructor would end the program, so it is swallowed here and the
    // file is still detached below.
    try {
      mCache->ThrowOutFile(this, nullptr);
    } catch (...) {
    }
  }
  mCache->DetachFile(this);
}

// The binding to the cache and the two ciphers stay as they are; only the file's own state and its
// block handles start afresh.
void FBL_File::ClearValues() {
  mLength = 0;
  mPosition = 0;
  mOpenCount = 0;
  ForgetBlocks();
  mWrittenDataDropped = false;
  mCacheBlockSize = 0xFFFFFFFFu;
  mWriteThrough = false;
  mRangeStart = mRangeEnd = 0;
  mPLSize = 0;
}

void FBL_File::ForgetBlocks() {
  mFirstBlock = mLastBlock = mHint = nullptr;
  mIndexRoot = FBL_BlockIndex::kNoSlot;
  mDirtyRoot = FBL_BlockIndex::kNoSlot;
  mDirtyBlocks = 0;
  mBlockCount = 0;
}

void FBL_File::ThrowOut() {
  if (mCache) mCache->ThrowOutFile(this, nullptr);
}

void FBL_File::Read(char* buffer, u32 count) {
  // A position past the end throws even for a count of 0; one exactly at the end passes here and
  // fails below if bytes are wanted.
  if (mLength < mPosition) throw xFBL_Exception(kEndOfFile);
  if (count == 0) return;
  const u32 got = CacheOrThrow(mCache)->Read(this, mPosition, count, buffer, nullptr);
  if (got < count) throw xFBL_Exception(kEndOfFile);
  mPosition += got;
}

u32 FBL_File::Write(const char* data, u32 count) {
  if (count == 0) return 0;
  CacheOrThrow(mCache)->Write(this, mPosition, count, data);
  mPosition += count;
  if (mPosition > GetLength()) mLength = mPosition;
  return count;
}

u32 FBL_File::ReadLine(char* buffer, u32 max, char delimiter) {
  if (max == 0) return 0;
  const u32 got = CacheOrThrow(mCache)->Read(this, mPosition, max, buffer, &delimiter);
  mPosition += got;
  // With "ab", a carriage return and a line feed, got is 4: the position moves by 4 but 3 is
  // returned, so the carriage return still counts.
  return (got && buffer[got - 1] == '\n') ? got - 1 : got;
}

void FBL_File::FillByZero(u64 start, u64 count) {
  if (mLength == 0 || start >= mLength) return;
  FBL_Cache* cache = CacheOrThrow(mCache);
  // Comparing count with the bytes left keeps start + count from overflowing. With length 100 and
  // start 40, a count of 0 or 80 both give end 100.
  const u64 end = (count == 0 || count > mLength - start) ? mLength : start + count;
  while (start < end) {
    const u64 left = end - start;
    FBL_Block* b = *cache->GetBlock(this, start, left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(left), true);
    const u32 in = static_cast<u32>(start - b->GetOffset());
    // Each pass stops at the block's end: for a block at 4096 with capacity 4096 and start 5000,
    // in is 904 and n at most 3192, so the next pass starts at 8192.
    const u32 n = static_cast<u32>(left < b->GetCapacity() - in ? left : b->GetCapacity() - in);
    std::memset(b->GetData() + in, 0, n);
    if (b->GetValidBytes() < in + n) b->SetValidBytes(in + n);
    b->MarkDirty(in, b->GetValidBytes());
    start += n;
  }
  Flush();
}

void FBL_File::Flush() {
  if (mCache && mDirtyBlocks != 0) mCache->Flush(this, nullptr, nullptr);
}

u32 FBL_File::GetCacheBlockSize(u64) const { return mCacheBlockSize; }

void FBL_File::GetRange(u64& start, u64& end, u32& size) const {
  start = mRangeStart;
  end = mRangeEnd;
  size = mPLSize != 0 ? mPLSize : (mCache ? mCache->GetTenth() : 0);
}

void FBL_File::SetWriteChanges(bool on) {
  // The flag changes only after the flush, so a flush that throws leaves write-through off.
  if (on && !mWriteThrough) Flush();
  mWriteThrough = on;
}

void FBL_File::SetPLSize(u32 size) {
  if (mCache && size > mCache->GetMaxBytes()) size = mCache->GetTenth();
  mPLSize = size;
}

void FBL_File::SetCache(FBL_Cache* cache) {
  if (cache == mCache) return;
  if (mCache) {
    if (mFirstBlock) {
      // ThrowOutFile does not write, so the flush must come first; if it throws, the file stays
      // bound to its old cache with its blocks.
      mCache->Flush(this, nullptr, nullptr);
      mCache->ThrowOutFile(this, nullptr);
    }
    mCache->DetachFile(this);
  }
  ForgetBlocks();
  if (cache) cache->AttachFile(this);
}

FBL_Block** FBL_File::FindPlaceToInsert(u64 offset) const {
  return mCache ? mCache->FindAbove(this, offset) : nullptr;
}

FBL_Block** FBL_File::FindFirstOverlap(u64 start, u64 end) const {
  return mCache ? mCache->FindOverlap(this, start, end) : nullptr;
}

bool FBL_File::HasDirtyBlocks() const { return mDirtyRoot != FBL_BlockIndex::kNoSlot; }

void FBL_File::RedirtyWrittenBlocks() {
  for (FBL_Block** h = mFirstBlock; h; h = (*h)->GetNextInFile()) (*h)->RedirtyIfWritten();
}

void FBL_File::ForgetWrittenBlocks() {
  for (FBL_Block** h = mFirstBlock; h; h = (*h)->GetNextInFile()) (*h)->ForgetWritten();
  mWrittenDataDropped = false;
}

u64 FBL_File::CachedExtent() const {
  // Walks back over blocks without valid bytes: an empty last block at 8192 after one at 4096
  // holding 100 bytes gives 4196.
  for (FBL_Block** h = mLastBlock; h && *h; h = (*h)->GetPrevInFile())
    if ((*h)->GetValidBytes() != 0) return (*h)->GetOffset() + (*h)->GetValidBytes();
  return 0;
}

bool FBL_File::CheckBlocksList() const {
  u32 n = 0;
  u32 dirty = 0;
  FBL_Block** last = nullptr;
  for (FBL_Block** h = mFirstBlock; h; h = (*h)->GetNextInFile()) {
    const FBL_Block* b = *h;
    if (b->GetFile() != this || b->GetPrevInFile() != last) return false;
    if (last && (*last)->GetOffset() + (*last)->GetValidBytes() > b->GetOffset()) return false;
    // A block with no valid bytes passes the overlap test even at the same offset as the next, so
    // the offsets must also strictly rise.
    if (last && (*last)->GetOffset() >= b->GetOffset()) return false;
    if (FindFirstOverlap(b->GetOffset(), b->GetOffset() + 1) != h) return false;
    if (b->IsDirty()) ++dirty;
    last = h;
    // Also ends the walk if damaged links form a loop.
    if (++n > mBlockCount) return false;
  }
  if (mCache && !mCache->CheckFileIndex(this)) return false;
  return n == mBlockCount && last == mLastBlock && dirty == mDirtyBlocks;
}

u32 FBL_File::CheckBusyBlocks(const FBL_BlockLocker* locker) const {
  u32 n = 0;
  for (FBL_Block** h = mFirstBlock; h; h = (*h)->GetNextInFile())
    if ((*h)->GetLocker() == locker) ++n;
  return n;
}

void FBL_File::CutCachedBlocks(u64 length) {
  if (mCache && mFirstBlock) mCache->CutFile(this, length);
}

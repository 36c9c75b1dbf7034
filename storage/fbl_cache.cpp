#include "storage/fbl_cache.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/fbl_errors.h"
#include "platform/memory_info.h"
#include "storage/fbl_file.h"

// Invariants (FBL_File::CheckBlocksList and CheckHeap check them in the tests):
// - every block in use lies in the recency list (links by slot in mRecency), in its file's
//   list sorted by offset and in its file's index; the blocks of one file do not overlap
//   (by capacity);
// - a block is in its file's dirty index exactly while it is marked dirty, and the file's
//   dirty count is the size of that index;
// - every file whose mCache is this cache is in mFiles, and no other;
// - a block under I/O (busy) is neither evicted, freed nor moved.
// Making room for a new block (MakeBlockAt), in order: the oldest blocks go until the
// free bytes suffice (PrepareFreeSpace); a free piece that fits takes it; else one of the
// oldest blocks that may go goes with its neighbours in the pool that may go and were not
// used lately (MakeRoom), so that their pieces merge into one that fits; else the oldest
// blocks that may go, one by one, up to a few times the block's size; only then is the
// pool compacted (which moves pinned blocks and tells their lockers). Nothing else moves
// a block, and a pinned block is evicted only when every block is pinned.

FBL_Cache* gCache = nullptr;
FBL_Cache* gFATCache = nullptr;

namespace {

// The platform's result code for a write the medium refused.
constexpr i32 kWritePermissionError = -61;
// Room kept free beyond a new block: one more 2 KB block with its header.
constexpr u32 kSpareRoom = 2048 + kBlockHeaderSize;
// Making room without moving blocks: the oldest blocks tried (among the first ones
// passed from the old end), the most blocks given up for one new block, and how many
// of the last uses keep a neighbour in the cache.
constexpr u32 kRoomTries = 16;
constexpr u32 kRoomSteps = 128;
constexpr u32 kMaxRoomBlocks = 128;
constexpr u32 kLatelyUsed = 256;
// When no run makes room, the oldest blocks go one by one while they give back at
// most this many times the new block's size; then the pool is compacted.
constexpr u32 kFitEvictions = 4;

// Pins a block for the cache's own load or write.
FBL_BlockLocker sSelfLocker;

inline u64 RoundDown(u64 v) { return v & ~u64(kCacheUnit - 1); }
inline u64 RoundUp(u64 v) { return (v + kCacheUnit - 1) & ~u64(kCacheUnit - 1); }

[[noreturn]] void ThrowNoRoom() { throw xFBL_Exception(ERR_ASSERTION_NULL, "No room in the block cache"); }

}  // namespace

// ---------------------------------------------------------------------------------
// FBL_Block

FBL_Cache* FBL_Block::CacheOf() const { return mFile->mCache; }

FBL_Block** FBL_Block::GetHandle() const { return CacheOf()->HandleOfSlot(mChunk.mSlot); }
FBL_Block** FBL_Block::GetNextInFile() const {
  const FBL_Cache* cache = CacheOf();
  return cache->HandleOfSlot(cache->mFileLinks[mChunk.mSlot].next);
}
FBL_Block** FBL_Block::GetPrevInFile() const {
  const FBL_Cache* cache = CacheOf();
  return cache->HandleOfSlot(cache->mFileLinks[mChunk.mSlot].prev);
}

FBL_BlockLocker* FBL_Block::GetLocker() const {
  return mChunk.mSlot == kNoLink ? nullptr : CacheOf()->GetSlotLocker(mChunk.mSlot);
}

void FBL_Block::InitBlock(FBL_Cache* cache, FBL_File* file, u64 offset, u32 capacity) {
  mFile = file;
  mOffset = offset;
  mCapacity = capacity;
  mSpare[0] = mSpare[1] = 0;
  mFlags = 0;
  mValid = 0;
  ResetDirty();
  if (cache) {
    cache->mLockers[mChunk.mSlot] = nullptr;
    cache->mFileLinks[mChunk.mSlot] = FBL_Cache::FileLinks{kNoLink, kNoLink};
    LinkToCache(cache);
  }
}

void FBL_Block::ResetDirty() {
  mDirtyStart = mCapacity;
  mDirtyEnd = 0;
  if (mFlags & kDirty) {
    --mFile->mDirtyBlocks;
    CacheOf()->mIndex.EraseDirty(mFile->mDirtyRoot, mChunk.mSlot);
  }
  // Nothing left to write can fail: the block may be evicted again.
  mFlags &= ~u32(kDirty | kWriteFailed);
}

void FBL_Block::MarkDirty(u32 start, u32 end) {
  // A block dirty over nothing would never become clean.
  if (start >= end) return;
  if (start < mDirtyStart) mDirtyStart = start;
  if (end > mDirtyEnd) mDirtyEnd = end;
  if (!(mFlags & kDirty)) {
    ++mFile->mDirtyBlocks;
    CacheOf()->mIndex.InsertDirty(mFile->mDirtyRoot, mChunk.mSlot);
  }
  mFlags |= kDirty;
}

void FBL_Block::RedirtyIfWritten() {
  if (mFlags & kWritten) MarkDirty(0, mValid);
}

void FBL_Block::LinkToCache(FBL_Cache* cache) { cache->LinkAtHead(mChunk.mSlot); }

void FBL_Block::UnlinkFromCache(FBL_Cache* cache) { cache->Unlink(mChunk.mSlot); }

void FBL_Block::LinkToFile(FBL_Block** before) {
  FBL_Cache* cache = CacheOf();
  const u32 slot = mChunk.mSlot;
  // First, as it is the one step that can refuse.
  cache->mMap.Insert(mFile, mOffset / kCacheUnit, mCapacity / kCacheUnit, slot);
  // The links live by slot beside the handle table: the neighbours' headers stay untouched.
  FBL_Cache::FileLinks* links = cache->mFileLinks.data();
  FBL_Block** self = cache->HandleOfSlot(slot);
  const u32 next = cache->SlotOfHandle(before);
  const u32 prev = next == kNoLink ? cache->SlotOfHandle(mFile->mLastBlock) : links[next].prev;
  links[slot] = FBL_Cache::FileLinks{next, prev};
  if (prev != kNoLink)
    links[prev].next = slot;
  else
    mFile->mFirstBlock = self;
  if (next != kNoLink)
    links[next].prev = slot;
  else
    mFile->mLastBlock = self;
  ++mFile->mBlockCount;
  // The list's neighbours are the tree's: the block hangs beside one of them.
  cache->mIndex.Insert(mFile->mIndexRoot, slot, mOffset, mCapacity, prev, next);
}

void FBL_Block::UnlinkFromFile() {
  FBL_Cache* cache = CacheOf();
  const u32 slot = mChunk.mSlot;
  cache->mIndex.Erase(mFile->mIndexRoot, slot);
  cache->mMap.Erase(mFile, mOffset / kCacheUnit, mCapacity / kCacheUnit, slot);
  FBL_Cache::FileLinks* links = cache->mFileLinks.data();
  const FBL_Cache::FileLinks l = links[slot];
  if (l.prev != kNoLink)
    links[l.prev].next = l.next;
  else
    mFile->mFirstBlock = cache->HandleOfSlot(l.next);
  if (l.next != kNoLink)
    links[l.next].prev = l.prev;
  else
    mFile->mLastBlock = cache->HandleOfSlot(l.prev);
  links[slot] = FBL_Cache::FileLinks{kNoLink, kNoLink};
  --mFile->mBlockCount;
}

void FBL_Block::Lock(FBL_BlockLocker* locker) {
  if (!locker || IsLocked()) return;
  FBL_Cache* cache = CacheOf();
  cache->mLockers[mChunk.mSlot] = locker;
  ++cache->mPinnedCount;
}

void FBL_Block::UnLock() {
  if (!IsLocked()) return;
  FBL_Cache* cache = CacheOf();
  cache->mLockers[mChunk.mSlot] = nullptr;
  --cache->mPinnedCount;
}

void FBL_Block::Load() {
  FBL_Cache* cache = CacheOf();
  const bool pinnedHere = !IsLocked();
  if (pinnedHere) Lock(&sSelfLocker);
  // While the medium fills the bytes, nested cache calls must not move or free them.
  mFlags |= kBusy;
  try {
    const u64 length = mFile->GetLength();
    if (mCapacity != 0 && length > mOffset) {
      const u64 left = length - mOffset;
      const u32 count = left < mCapacity ? static_cast<u32>(left) : mCapacity;
      mValid = cache->LoadBytes(mFile, GetData(), mOffset, count);
    }
    // Only what the medium did not fill is cleared: no stale pool bytes (perhaps another
    // file's plain text) may pass for this file's.
    std::memset(GetData() + mValid, 0, mCapacity - mValid);
  } catch (...) {
    mFlags &= ~u32(kBusy);
    if (pinnedHere) UnLock();
    throw;
  }
  mFlags &= ~u32(kBusy);
  if (pinnedHere) UnLock();
}

void FBL_Block::WriteRange(u32 start, u32 end) {
  FBL_File* file = mFile;
  const FBL_TSharablePtr<FBL_Encryption>& enc = file->mEncryptor;
  // Until the file's next push to the device succeeds, the block can write these bytes
  // again should that push fail.
  mFlags |= kWritten;
  if (!enc) {
    const u32 count = end - start;
    if (file->Write_disk(GetData() + start, mOffset + start, count) < count)
      throw xFBL_Exception(kWritePermissionError);
    return;
  }
  // The block stays plain; each unit is enciphered on its way out.
  char unit[kCacheUnit];
  const u32 last = static_cast<u32>(RoundUp(end));
  for (u32 at = static_cast<u32>(RoundDown(start)); at < last; at += kCacheUnit) {
    std::memcpy(unit, GetData() + at, kCacheUnit);
    enc->ProcessBlock(reinterpret_cast<unsigned char*>(unit), kCacheUnit);
    if (file->Write_disk(unit, mOffset + at, kCacheUnit) < kCacheUnit)
      throw xFBL_Exception(kWritePermissionError);
  }
}

void FBL_Block::Flush() {
  if (IsBusy()) return;  // a nested call: this block's own write is under way
  const bool pinnedHere = !IsLocked();
  if (pinnedHere) Lock(&sSelfLocker);
  if (IsDirty() && mDirtyStart < mDirtyEnd) {
    mFlags |= kBusy;
    FBL_File* file = mFile;
    u32 start = 0;
    u32 end = 0;
    bool taken = false;
    try {
      if (!pinnedHere) GetLocker()->BlockMessage(kBlockWillBeWritten, this);
      // The range is taken before the write: what the medium's own nested calls change
      // in this block meanwhile stays dirty for the next flush.
      start = mDirtyStart;
      end = mDirtyEnd;
      ResetDirty();
      taken = true;
      file->Open();
      try {
        WriteRange(start, end);
      } catch (...) {
        try {
          file->Close();
        } catch (...) {
        }
        throw;
      }
      taken = false;
      // Still busy: the last close of a container writes its own structures through
      // the cache, and this block must not move under this call.
      file->Close();
    } catch (...) {
      // Unwritten, the range is dirty again (as far as a nested cut left it valid).
      if (taken) MarkDirty(start, end < mValid ? end : mValid);
      mFlags &= ~u32(kBusy);
      if (IsDirty()) mFlags |= kWriteFailed;
      if (pinnedHere) UnLock();
      throw;
    }
    mFlags &= ~u32(kBusy);
  }
  if (pinnedHere) UnLock();
}

void FBL_Block::DestroyBlock(FBL_Cache* cache) {
  if (IsBusy()) throw xFBL_Exception(ERR_ASSERTION_FAIL, "A cache block under I/O cannot be released");
  if (FBL_BlockLocker* locker = GetLocker()) locker->BlockMessage(kBlockDestroyed, this);
  FBL_Block** self = GetHandle();
  if (mFile->mHint == self) mFile->mHint = nullptr;
  Flush();
  UnLock();
  UnlinkFromCache(cache);
  // Changes made while the block was written are lost with it, as the caller asked.
  if (mFlags & kDirty) ResetDirty();
  UnlinkFromFile();
  // What was written since the last push to the device can no longer be written again.
  if (mFlags & kWritten) mFile->mWrittenDataDropped = true;
  mFile = nullptr;
  mFlags = 0;
  mValid = 0;
  mOffset = 0;
}

bool FBL_Block::CheckFileLink() const { return mFile && mFile->CheckBlocksList(); }

// ---------------------------------------------------------------------------------
// FBL_Cache

FBL_Cache::FBL_Cache(u32 bytes) : FBL_BlockPool(bytes), mFiles(nullptr) { ResetCacheState(); }

FBL_Cache::~FBL_Cache() {
  try {
    DeleteAllBlocks();
  } catch (...) {
  }
  ThrowOutAll();
  // The files outlive their cache: unbound, their I/O fails with 306 instead of
  // reaching freed memory.
  while (FBL_File* f = mFiles) {
    DetachFile(f);
    f->ForgetBlocks();
  }
}

void FBL_Cache::AttachFile(FBL_File* file) {
  file->mCache = this;
  file->mPrevInCache = nullptr;
  file->mNextInCache = mFiles;
  if (mFiles) mFiles->mPrevInCache = file;
  mFiles = file;
}

void FBL_Cache::DetachFile(FBL_File* file) {
  if (file->mCache != this) return;
  if (file->mPrevInCache)
    file->mPrevInCache->mNextInCache = file->mNextInCache;
  else
    mFiles = file->mNextInCache;
  if (file->mNextInCache) file->mNextInCache->mPrevInCache = file->mPrevInCache;
  file->mPrevInCache = file->mNextInCache = nullptr;
  file->mCache = nullptr;
}

FBL_Block** FBL_Cache::FindAbove(const FBL_File* file, u64 offset) const {
  return HandleOfSlot(mIndex.FindAbove(file->mIndexRoot, offset));
}

FBL_Block** FBL_Cache::FindOverlap(const FBL_File* file, u64 start, u64 end) const {
  return HandleOfSlot(mIndex.FindFirstOverlap(file->mIndexRoot, start, end));
}

bool FBL_Cache::CheckFileIndex(const FBL_File* file) const {
  if (!mIndex.Check(file->mIndexRoot, file->mBlockCount) || !mIndex.Check(file->mDirtyRoot, file->mDirtyBlocks, true))
    return false;
  // Every unit of every block of the file is found in the map, as that block.
  for (FBL_Block** h = file->mFirstBlock; h; h = (*h)->GetNextInFile()) {
    const FBL_Block* b = *h;
    const u32 slot = b->mChunk.mSlot;
    for (u64 unit = b->mOffset / kCacheUnit; unit < b->GetEnd() / kCacheUnit; ++unit) {
      if (FindInMap(file, unit * kCacheUnit) != HandleOfSlot(slot)) return false;
    }
  }
  return true;
}

void FBL_Cache::ResetCacheState() {
  mReadAhead = kDefaultReadAhead;
  mPinnedCount = 0;
  mRecencyHead = mRecencyTail = kNoLink;
  mIndex.Reset(GetSlotCount());
  mFileLinks.assign(GetSlotCount(), FileLinks{kNoLink, kNoLink});
  mMap.Reset(GetMaxBytes() / kCacheUnit);
  mUseClock = 0;
  mRecency.assign(GetSlotCount(), RecencyLinks{kNoLink, kNoLink, 0});
}

void FBL_Cache::LinkAtHead(u32 slot) {
  mRecency[slot] = RecencyLinks{mRecencyHead, kNoLink, ++mUseClock};
  if (mRecencyHead != kNoLink)
    mRecency[mRecencyHead].newer = slot;
  else
    mRecencyTail = slot;
  mRecencyHead = slot;
}

void FBL_Cache::Unlink(u32 slot) {
  const RecencyLinks links = mRecency[slot];
  if (links.newer == kNoLink)
    mRecencyHead = links.older;
  else
    mRecency[links.newer].older = links.older;
  if (links.older == kNoLink)
    mRecencyTail = links.newer;
  else
    mRecency[links.older].newer = links.newer;
  mRecency[slot] = RecencyLinks{kNoLink, kNoLink, 0};
}

void FBL_Cache::MoveToHead(FBL_Block* block) {
  const u32 slot = block->mChunk.mSlot;
  if (mRecencyHead == slot) return;
  Unlink(slot);
  LinkAtHead(slot);
}

FBL_Block** FBL_Cache::FindBlock(FBL_File* file, u64 offset) {
  FBL_Block** hint = file->mHint;
  if (hint && (*hint)->Holds(offset)) return hint;
  FBL_Block** found = FindInMap(file, offset);
  file->mHint = found;
  return found;
}

FBL_Block** FBL_Cache::FindInMap(const FBL_File* file, u64 offset) const {
  return HandleOfSlot(mMap.Find(file, offset / kCacheUnit, [this, file, offset](u32 s) {
    const FBL_Block* b = *HandleOfSlot(s);
    return b->mFile == file && b->Holds(offset);
  }));
}

FBL_Block** FBL_Cache::GetBlock(FBL_File* file, u64 offset, u32 size, bool readAhead) {
  if (FBL_Block** h = FindBlock(file, offset)) {
    MoveToHead(*h);
    return h;
  }
  return GetBlock_aux(file, offset, size, readAhead);
}

FBL_Block** FBL_Cache::GetBlock_aux(FBL_File* file, u64 offset, u32 size, bool readAhead) {
  // The file hears which offset is looked up (its preload size may depend on it).
  u64 start = offset, end = 0;
  u32 preload;
  file->GetRange(start, end, preload);
  if (offset >= start && offset < end) return PreloadFile(file, offset);

  if (readAhead && offset > kCacheUnit && !file->mWriteThrough && size < mReadAhead) size = mReadAhead;
  const u32 preferred = file->GetCacheBlockSize(offset);
  if (size > preferred) size = preferred;
  bool made = false;
  FBL_Block** h = MakeNewBlock(file, offset, size, &made);
  file->mHint = h;
  if (made) LoadNewBlock(h);
  return h;
}

void FBL_Cache::LoadNewBlock(FBL_Block** h) {
  // A block at or past the end starts empty: Load reads nothing for it.
  try {
    (*h)->Load();
  } catch (...) {
    // A block that failed to load must not pass for file bytes.
    ReleaseBlockHandle(h);
    throw;
  }
}

FBL_Block** FBL_Cache::PreloadFile(FBL_File* file, u64 offset) {
  u64 start = offset, end = 0;
  u32 size;
  file->GetRange(start, end, size);
  if (end > offset && end - offset < size) size = static_cast<u32>(end - offset);
  const u64 position = file->mPosition;
  bool made = false;
  FBL_Block** h = MakeNewBlock(file, offset, size, &made);
  try {
    if (made) LoadNewBlock(h);
  } catch (...) {
    file->mPosition = position;
    throw;
  }
  file->mPosition = position;
  return h;
}

FBL_Block** FBL_Cache::MakeNewBlock(FBL_File* file, u64 offset, u32 size, bool* made) {
  const u32 tenth = GetTenth();
  if (size > tenth) size = tenth;
  if (size == 0) size = 1;  // a block always holds the offset it is made for
  const u64 start = RoundDown(offset);
  const u64 capacity = RoundUp(u64(size) + (offset - start));
  return MakeBlockAt(file, start, static_cast<u32>(capacity > 0xFFFFFC00u ? 0xFFFFFC00u : capacity), true, made);
}

FBL_Block** FBL_Cache::MakeBlockAt(FBL_File* file, u64 start, u32 capacity, bool ordinary, bool* made) {
  if (made) *made = false;
  if (!ordinary && u64(capacity) + kBlockHeaderSize > GetMaxBytes()) ThrowNoRoom();
  PrepareFreeSpace(capacity);
  u64 evicted = 0;  // bytes given back by evictions for want of a piece that fits
  for (;;) {
    // Evictions may have changed the file's list: look for the neighbours now (their
    // offsets from the index, their links by slot: no header is read).
    FBL_Block** before = file->FindPlaceToInsert(start);
    const u32 beforeSlot = SlotOfHandle(before);
    FBL_Block** prev = before ? HandleOfSlot(mFileLinks[beforeSlot].prev) : file->mLastBlock;
    if (prev && mIndex.EndOf(SlotOfHandle(prev)) > start) {
      // A nested call made a block here while room was being made: it is the file's
      // block now, with whatever that call wrote into it, and must not be loaded again.
      if (!ordinary) throw xFBL_Exception(ERR_ASSERTION_FAIL, "Cache blocks overlap");
      MoveToHead(*prev);
      return prev;
    }
    u32 cap = capacity;
    if (before && mIndex.OffsetOf(beforeSlot) - start < cap) {
      if (!ordinary) throw xFBL_Exception(ERR_ASSERTION_FAIL, "Cache blocks overlap");
      cap = static_cast<u32>(mIndex.OffsetOf(beforeSlot) - start);
    }
    FBL_Block** h = PlaceBlockHandle(cap);
    bool compacted = false;
    if (!h) {
      // Free bytes enough, but in pieces: blocks beside an old one go until one piece
      // takes the block; nothing moves.
      if (MakeRoom(cap)) continue;
      // Pinned or recently used blocks lie around the old ones: the oldest go, one by
      // one, while what they give back stays within a few times the block's size.
      const u32 freeBefore = GetFreeBytes();
      if (evicted < u64(kFitEvictions) * cap) {
        if (FBL_Block** oldest = OldestThatMayGo()) {
          Evict(oldest);
          if (GetFreeBytes() > freeBefore) evicted += GetFreeBytes() - freeBefore;
          continue;
        }
      }
      // Only pinned or busy blocks lie between the free pieces: slide the pool together.
      h = NewBlockHandle(cap);
      if (!h) {
        if (!EvictOne()) ThrowNoRoom();
        continue;
      }
      // The lockers heard of the moves: the neighbours are looked up again below.
      compacted = true;
    }
    // Its bytes are filled by the caller: loaded (the rest cleared) or copied whole.
    FBL_Block* b = *h;
    b->InitBlock(this, file, start, cap);
    // Placing the block without compaction ran nothing else: its neighbours are those
    // found above.
    b->LinkToFile(compacted ? file->FindPlaceToInsert(start) : before);
    if (made) *made = true;
    return h;
  }
}

bool FBL_Cache::MayGo(const FBL_Block* block) const {
  return !GetSlotLocker(block->mChunk.mSlot) && !block->IsBusy() && !block->WriteFailed();
}

bool FBL_Cache::MakeRoom(u32 capacity) {
  const u32 need = capacity + kBlockHeaderSize;
  // A neighbour used lately stays: it is likely to be used again soon.
  const u32 inUse = GetSlotsInUse();
  const u32 lately = inUse / 4 < kLatelyUsed ? inUse / 4 : kLatelyUsed;
  auto neighbourMayGo = [this, lately](const FBL_Block* b) {
    return MayGo(b) && mUseClock - mRecency[b->mChunk.mSlot].used >= lately;
  };
  const FBL_Block* run[kMaxRoomBlocks];
  u32 slots[kMaxRoomBlocks];
  // The oldest blocks that may go, each with its neighbours in the pool.
  u32 tried = 0;
  u32 steps = 0;
  for (u32 s = mRecencyTail; s != kNoLink && tried < kRoomTries && steps < kRoomSteps; s = mRecency[s].newer, ++steps) {
    const FBL_Block* oldest = *HandleOfSlot(s);
    if (!MayGo(oldest)) continue;
    ++tried;
    const u32 n = FindRoomAround(oldest, need, neighbourMayGo, run, kMaxRoomBlocks);
    if (n == 0) continue;
    for (u32 i = 0; i < n; ++i) slots[i] = run[i]->mChunk.mSlot;
    // Writing a dirty block may change the pool (a container writes its structures
    // through the cache): each block is checked again before it goes, and the caller
    // looks for room afresh after a change.
    for (u32 i = 0; i < n; ++i) {
      FBL_Block** h = HandleOfSlot(slots[i]);
      if (*h != run[i] || !MayGo(*h)) break;
      Evict(h);
    }
    return true;
  }
  return false;
}

void FBL_Cache::PrepareFreeSpace(u32 size) {
  while (GetFreeBytes() < u64(size) + kSpareRoom) {
    // Nothing left to evict: the caller finds out whether the block still fits.
    if (!EvictOne()) return;
  }
}

bool FBL_Cache::EvictOne() {
  FBL_Block** h = GetLastBlock();
  if (!h) return false;
  Evict(h);
  return true;
}

void FBL_Cache::Evict(FBL_Block** h) {
  FBL_File* file = (*h)->mFile;
  try {
    (*h)->DestroyBlock(this);
    // The block made next is likely of the same size: its chunk waits beside the list.
    FreeBlockHandle(h, true);
  } catch (...) {
    // The file's medium refuses writes: its dirty blocks would fail the same way, so
    // eviction passes them all by until a flush of the file succeeds. The caller
    // hears of the failure once; the cache stays usable for other files.
    for (FBL_Block** f = file->mFirstBlock; f; f = (*f)->GetNextInFile())
      if ((*f)->IsDirty()) (*f)->mFlags |= FBL_Block::kWriteFailed;
    throw;
  }
}

FBL_Block** FBL_Cache::OldestThatMayGo() {
  // A block that cannot be evicted now goes to the head of the list, so that the next
  // search does not pass it again before all the others: O(1) amortised.
  for (u32 n = GetSlotsInUse(); n != 0 && mRecencyTail != kNoLink; --n) {
    const u32 s = mRecencyTail;
    FBL_Block* b = *HandleOfSlot(s);
    if (MayGo(b)) return HandleOfSlot(s);
    MoveToHead(b);
  }
  // A whole turn puts the list back in its order.
  return nullptr;
}

FBL_Block** FBL_Cache::GetLastBlock() {
  if (FBL_Block** h = OldestThatMayGo()) return h;
  // Every block is pinned: read less ahead, and take the oldest anyway.
  if (mReadAhead > kCacheUnit) mReadAhead = ((mReadAhead / kCacheUnit + 1) / 2) * kCacheUnit;
  for (u32 s = mRecencyTail; s != kNoLink;) {
    FBL_Block* b = *HandleOfSlot(s);
    if (!b->IsBusy() && !b->WriteFailed()) return HandleOfSlot(s);
    s = mRecency[s].newer;
  }
  return nullptr;
}

void FBL_Cache::ReleaseBlockHandle(FBL_Block** handle) {
  if (!OwnsHandle(handle) || !*handle) return;
  (*handle)->DestroyBlock(this);
  FreeBlockHandle(handle);
}

// ---------------------------------------------------------------------------------
// Merging

FBL_Block** FBL_Cache::GetBlockContinuous(FBL_File* file, u64 offset, u32 size, bool readAhead) {
  if (size == 0) size = 1;
  if (RoundUp(offset + size) - RoundDown(offset) + kBlockHeaderSize > GetMaxBytes()) ThrowNoRoom();
  const u64 last = offset + size - 1;
  FBL_Block** h = FindBlock(file, offset);
  if (h && (*h)->Holds(last)) {
    MoveToHead(*h);
    return h;
  }
  if (!h) {
    // Nothing of the range cached: an ordinary miss may already cover it.
    FBL_Block** next = file->FindPlaceToInsert(offset);
    if (!next || (*next)->mOffset > last) {
      h = GetBlock_aux(file, offset, size, readAhead);
      if ((*h)->Holds(last)) return h;
    }
  }
  return MergeRange(file, offset, size);
}

FBL_Block** FBL_Cache::GetRangeBlock(FBL_File* file, u64 offset, u32 size, bool readAhead) {
  if (size == 0) size = 1;
  const u64 start = RoundDown(offset);
  const u64 end = RoundUp(offset + size);
  // The block must begin and end with the range: cached blocks reaching outside it go
  // (written when dirty). Blocks do not overlap, so only the first and the last block
  // over the range can reach outside it; each is looked up afresh after a release.
  for (;;) {
    FBL_Block** first = file->FindFirstOverlap(start, end);
    if (first && (*first)->mOffset < start) {
      ReleaseBlockHandle(first);
      continue;
    }
    FBL_Block** last = FindBlock(file, end - 1);
    if (last && (*last)->GetEnd() > end) {
      ReleaseBlockHandle(last);
      continue;
    }
    break;
  }
  FBL_Block** h = FindBlock(file, offset);
  if (h && (*h)->Holds(offset + size - 1)) {
    MoveToHead(*h);
    return h;
  }
  (void)readAhead;  // a range block never reads ahead of its range
  return MergeRange(file, offset, size);
}

FBL_Block** FBL_Cache::MergeRange(FBL_File* file, u64 offset, u32 size) {
  u64 start = RoundDown(offset);
  u64 end = RoundUp(offset + size);
  // Cached blocks that overlap the range join it whole.
  for (FBL_Block** h = file->FindFirstOverlap(start, end); h && (*h)->mOffset < end; h = (*h)->GetNextInFile()) {
    if ((*h)->mOffset < start) start = (*h)->mOffset;
    if ((*h)->GetEnd() > end) end = (*h)->GetEnd();
  }
  if (end - start + kBlockHeaderSize > GetMaxBytes()) ThrowNoRoom();
  const u32 span = static_cast<u32>(end - start);
  const u64 length = file->GetLength();

  if (!file->FindFirstOverlap(start, end)) {
    FBL_Block** h = MakeBlockAt(file, start, span, false);
    file->mHint = h;
    LoadNewBlock(h);
    return h;
  }

  // Each byte goes to its own offset; what no block holds comes from the medium
  // (zeros past its end). The blocks are copied before any I/O: a read or write may
  // evict, free or move them.
  std::unique_ptr<char[]> buffer(new char[span]());
  u64 validEnd = length < end ? (length > start ? length : start) : end;
  std::vector<std::pair<u64, u64>> gaps;
  u64 known = start;
  for (FBL_Block** h = file->FindFirstOverlap(start, end); h && (*h)->mOffset < end; h = (*h)->GetNextInFile()) {
    const FBL_Block* b = *h;
    const u64 at = b->mOffset;  // by value: the header is packed
    if (at > known) gaps.emplace_back(known, at);
    std::memcpy(buffer.get() + (at - start), b->GetData(), b->mValid);
    if (at + b->mValid > validEnd) validEnd = at + b->mValid;
    known = b->GetEnd();
  }
  if (known < end) gaps.emplace_back(known, end);

  // Released blocks are written first when dirty, so the merged copy starts clean.
  // Handles are looked up again each time: a nested eviction may have freed them.
  while (FBL_Block** h = file->FindFirstOverlap(start, end)) ReleaseBlockHandle(h);

  // No block held the gaps, so the medium has their current bytes.
  for (const std::pair<u64, u64>& gap : gaps) {
    if (gap.first >= length) break;
    const u64 stop = gap.second < length ? gap.second : length;
    const u32 got = LoadBytes(file, buffer.get() + (gap.first - start), gap.first, static_cast<u32>(stop - gap.first));
    if (gap.first + got > validEnd) validEnd = gap.first + got;
  }

  FBL_Block** h = MakeBlockAt(file, start, span, false);
  FBL_Block* b = *h;
  std::memcpy(b->GetData(), buffer.get(), span);
  b->mValid = static_cast<u32>(validEnd - start);
  file->mHint = h;
  return h;
}

u32 FBL_Cache::LoadBytes(FBL_File* file, char* dst, u64 offset, u32 count) {
  u32 got = file->Read_disk(dst, offset, count);
  if (got > count) got = count;
  if (got != 0 && file->mDecryptor) {
    const u32 units = static_cast<u32>(RoundUp(got));
    file->mDecryptor->ProcessBlock(reinterpret_cast<unsigned char*>(dst), units);
    // What lies past the medium's end is no file data: keep it zero.
    std::memset(dst + got, 0, units - got);
  }
  return got;
}

// ---------------------------------------------------------------------------------
// Reading and writing

u32 FBL_Cache::ReadableEnd(const FBL_Block* block, u64 fileLength) const {
  // Below the file's length, bytes past the valid end are what the medium holds
  // there: zeros, which the block's memory holds too.
  u32 end = block->mValid;
  if (fileLength > block->mOffset) {
    const u64 left = fileLength - block->mOffset;
    const u32 f = left < block->mCapacity ? static_cast<u32>(left) : block->mCapacity;
    if (f > end) end = f;
  }
  return end;
}

u32 FBL_Cache::ReadFromCache(FBL_Block* block, u64 offset, u32 size, char* buffer, const char* delimiter,
                             bool& stop) {
  const u64 length = block->mFile->GetLength();
  const u32 in = static_cast<u32>(offset - block->mOffset);
  const u32 end = ReadableEnd(block, length);
  const u32 avail = end > in ? end - in : 0;
  u32 n = avail < size ? avail : size;
  const char* src = block->GetData() + in;
  if (!delimiter) {
    std::memcpy(buffer, src, n);
  } else {
    for (u32 i = 0; i < n; ++i) {
      buffer[i] = src[i];
      if (src[i] == *delimiter) {
        n = i + 1;
        stop = true;
        break;
      }
    }
  }
  if (n == 0 || (end < block->mCapacity && in + n >= end)) stop = true;
  return n;
}

u32 FBL_Cache::Read(FBL_File* file, u64 offset, u32 size, char* buffer, const char* delimiter) {
  // The common read of a few bytes inside the valid part of the file's last block: the
  // bytes and the block's recency, as the general path below gives them.
  if (!delimiter && file->mHint) {
    FBL_Block* b = *file->mHint;
    if (b->Holds(offset) && offset - b->mOffset + size <= b->mValid) {
      std::memcpy(buffer, b->GetData() + (offset - b->mOffset), size);
      MoveToHead(b);
      return size;
    }
  }
  u32 done = 0;
  bool stop = false;
  bool delimiterMet = false;
  while (done < size && !stop) {
    const u64 at = offset + done;
    FBL_Block** h;
    if (at >= file->GetLength()) {
      // Past the end only cached bytes can be read; no empty block is made for them.
      h = FindBlock(file, at);
      if (!h) break;
      MoveToHead(*h);
    } else {
      // A read that begins where the file's last block ends reads ahead as a write
      // does, so that a file read through after it was opened is cached in blocks as
      // large as when it was written; a read elsewhere, and the rest of a read past its
      // first block, take only what they ask for.
      FBL_Block** last = file->mHint;
      const bool onward = done == 0 && last && (*last)->GetEnd() == RoundDown(at);
      h = GetBlock(file, at, size - done, onward);
    }
    const u32 n = ReadFromCache(*h, at, size - done, buffer + done, delimiter, stop);
    done += n;
    if (delimiter && n && buffer[done - 1] == *delimiter) {
      delimiterMet = true;
      break;
    }
  }
  // A carriage return takes the line feed after it along, even across blocks.
  if (delimiterMet && *delimiter == '\r' && done < size) {
    char next = 0;
    const u64 at = offset + done;
    bool ignored = false;
    FBL_Block** h = at < file->GetLength() ? GetBlock(file, at, 1, false) : FindBlock(file, at);
    if (h && ReadFromCache(*h, at, 1, &next, nullptr, ignored) == 1 && next == '\n') buffer[done++] = next;
  }
  return done;
}

void FBL_Cache::WriteToCache(FBL_Block* block, u64 offset, u32 size, const char* data) {
  const u32 in = static_cast<u32>(offset - block->mOffset);
  std::memcpy(block->GetData() + in, data, size);
  if (block->mValid < in + size) block->mValid = in + size;
  block->MarkDirty(in, in + size);
}

u32 FBL_Cache::Write(FBL_File* file, u64 offset, u32 size, const char* data) {
  u32 done = 0;
  while (done < size) {
    const u64 at = offset + done;
    FBL_Block* b = *GetBlock(file, at, size - done, true);
    const u32 in = static_cast<u32>(at - b->mOffset);
    const u32 room = b->mCapacity - in;
    const u32 n = size - done < room ? size - done : room;
    WriteToCache(b, at, n, data + done);
    done += n;
  }
  // The first block written may have been evicted (and its handle reused) on the way:
  // the file's dirty blocks are found afresh.
  if (file->mWriteThrough) Flush(file, nullptr, nullptr);
  return size;
}

void FBL_Cache::WriteToCacheCalc(FBL_Block** handle, u64 offset, u32 size) {
  FBL_Block* b = *handle;
  if (offset < b->mOffset || offset - b->mOffset > b->mCapacity || size > b->mCapacity - (offset - b->mOffset))
    throw xFBL_Exception(ERR_ASSERTION_FAIL, "Write outside the cache block");
  if (size == 0) return;  // no byte changed: nothing becomes valid or dirty
  const u32 in = static_cast<u32>(offset - b->mOffset);
  if (b->mValid < in + size) b->mValid = in + size;
  b->MarkDirty(in, in + size);
}

// ---------------------------------------------------------------------------------
// Flushing and dropping

void FBL_Cache::Flush(FBL_File* file, FBL_Block** from, FBL_Block** to) {
  if (file->mDirtyRoot == FBL_BlockIndex::kNoSlot) return;
  auto ofFile = [&](FBL_Block** h) { return h && OwnsHandle(h) && *h && (*h)->mFile == file; };
  const u64 start = ofFile(from) ? (*from)->mOffset : 0;
  const u64 stop = ofFile(to) ? (*to)->mOffset : ~u64(0);
  // Only the dirty blocks are visited, lowest offset first; each next one is looked up
  // afresh, since writing may evict or dirty blocks further on.
  FBL_Block** h = HandleOfSlot(mIndex.FindDirtyFrom(file->mDirtyRoot, start));
  if (!h || (*h)->mOffset >= stop) return;
  file->Open();
  try {
    while (h && (*h)->mOffset < stop) {
      FBL_Block* b = *h;
      const u64 next = b->GetEnd();
      b->Flush();
      h = HandleOfSlot(mIndex.FindDirtyFrom(file->mDirtyRoot, next));
    }
  } catch (...) {
    try {
      file->Close();
    } catch (...) {
    }
    throw;
  }
  file->Close();
}

void FBL_Cache::FlushAll() {
  std::unique_ptr<xFBL_Exception> firstError;
  // Writing a block can dirty others (a container's allocation table): walk again
  // until a pass writes nothing. Blocks that failed are retried once per call. A
  // medium whose writes never settle leaves the rest dirty for a later flush.
  const int kMaxPasses = 8;
  bool wrote = true;
  for (int pass = 0; wrote && pass < kMaxPasses; ++pass) {
    const bool firstPass = pass == 0;
    wrote = false;
    for (u32 s = mRecencyHead; s != kNoLink;) {
      FBL_Block* b = *HandleOfSlot(s);
      if (b->IsDirty() && !b->IsBusy() && (firstPass || !b->WriteFailed())) {
        try {
          b->Flush();
          wrote = true;
        } catch (const xFBL_Exception& e) {
          if (!firstError) firstError.reset(new xFBL_Exception(e));
        }
      }
      s = mRecency[s].older;
    }
  }
  if (firstError) throw xFBL_Exception(*firstError);
}

void FBL_Cache::ThrowOutFile(FBL_File* file, FBL_Block** stop) {
  for (FBL_Block** h = file->mFirstBlock; h && h != stop; h = file->mFirstBlock) {
    (*h)->ResetDirty();
    ReleaseBlockHandle(h);
  }
}

void FBL_Cache::CutFile(FBL_File* file, u64 length) {
  for (FBL_Block** h = file->mLastBlock; h;) {
    FBL_Block* b = *h;
    if (b->mOffset >= length) {
      FBL_Block** prev = b->GetPrevInFile();
      b->ResetDirty();
      ReleaseBlockHandle(h);
      h = prev;
      continue;
    }
    if (b->GetEnd() > length) {
      // The block keeps what lies before the new end; the rest reads as zeros again
      // and no later flush may write it back.
      const u32 keep = static_cast<u32>(length - b->mOffset);
      if (b->mValid > keep) b->mValid = keep;
      std::memset(b->GetData() + keep, 0, b->mCapacity - keep);
      if (b->mDirtyEnd > keep) b->mDirtyEnd = keep;
      if (b->mDirtyStart >= b->mDirtyEnd) b->ResetDirty();
    }
    break;
  }
}

void FBL_Cache::ThrowOutAll() {
  while (mRecencyTail != kNoLink) {
    FBL_Block** h = HandleOfSlot(mRecencyTail);
    (*h)->ResetDirty();
    (*h)->mFlags &= ~u32(FBL_Block::kBusy);
    ReleaseBlockHandle(h);
  }
}

void FBL_Cache::DeleteAllBlocks() {
  try {
    FlushAll();
  } catch (...) {
    ThrowOutAll();
    throw;
  }
  ThrowOutAll();
}

void FBL_Cache::SetMaxBytes(u32 size) {
  FlushAll();
  ThrowOutAll();
  MakePool(size);
  ResetCacheState();
}

// ---------------------------------------------------------------------------------
// The process's caches

u32 MakeDataBaseCache(u32 bytes) {
  if (gCache) return gCache->GetMaxBytes();
  const u32 available = GetAvailableMemory();
  if (bytes == 0)
    bytes = available / 2;
  else if (bytes < kMinCacheSize)
    bytes = kMinCacheSize;
  // The system counts as Mac OS X 10.0 or later: no cut to half the memory.
  gFATCache = new FBL_Cache(kFATCacheSize);
  try {
    gCache = new FBL_Cache(bytes);
  } catch (...) {
    delete gFATCache;
    gFATCache = nullptr;
    throw;
  }
  gFATCache->SetReadAhead(kCacheUnit);
  return gCache->GetMaxBytes();
}

void DestroyDataBaseCache() {
  if (!gCache) return;
  delete gCache;
  gCache = nullptr;
  delete gFATCache;
  gFATCache = nullptr;
}

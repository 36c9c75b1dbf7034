// Invariants kept here: mHeader is the header as last read or written, in native order;
// mFreeFrom is never above the lowest clear bit at or below the highest record id
// (SetExists lowers it for every cleared bit and raises it only past an id that was the
// lowest free one). When counted, mChunkSet[c] is never more than the set bits of chunk c
// up to the highest id: SetExists counts each bit it changes, a truncation cuts only
// clear bits, and a chunk is passed over only when its count reaches its ids, so a wrong
// count can slow the search but never make it miss the lowest free id. The map is read
// through the bit-set file's cached byte.
#include "kernel/fbl_database_file.h"

#include <algorithm>
#include <string>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"

FBL_DataBaseFile::FBL_DataBaseFile(FBL_DataBase* db, FBL_DataFile* dataFile, u64 nameCode)
    : FBL_BitSetFile(dataFile, nameCode, kHeaderSize),
      mHeader{0, 0},
      mLockFile(nullptr),
      mReferenceCount(1),
      mDataBase(db),
      mFreeFrom(1),
      mChunksCounted(false) {}

FBL_DataBaseFile::~FBL_DataBaseFile() {
  delete mLockFile;
  mLockFile = nullptr;
}

void FBL_DataBaseFile::ReadHeader() {
  const u64 length = GetLength();
  if (length < kHeaderSize) throw xFBL_Exception(ERR_DATAFILE, "table file shorter than its header");
  char bytes[kHeaderSize];
  SetPosition(0);
  Read(bytes, kHeaderSize);
  const bool swap = GetDataFile()->IsSwapped();
  const u32 live = FBL_LoadU32(bytes, swap);
  const u32 highest = FBL_LoadU32(bytes + 4, swap);
  const u64 bits = static_cast<u64>(GetAreaBytes()) * 8;
  // No live record under a highest id is as false as more live records than ids.
  if (live > highest || highest > bits || (live == 0 && highest != 0)) {
    const std::string what = "table header out of range: " + std::to_string(live) + " records, highest id " +
                             std::to_string(highest) + ", map of " + std::to_string(bits) + " bits";
    throw xFBL_Exception(ERR_DATAFILE, what.c_str());
  }
  mHeader[0] = live;
  mHeader[1] = highest;
  ForgetFree();
}

void FBL_DataBaseFile::WriteHeader() {
  char bytes[kHeaderSize];
  const bool swap = GetDataFile()->IsSwapped();
  FBL_StoreU32(bytes, mHeader[0], swap);
  FBL_StoreU32(bytes + 4, mHeader[1], swap);
  SetPosition(0);
  Write(bytes, kHeaderSize);
}

u32 FBL_DataBaseFile::NextAfter(u32 r) {
  const u32 bytes = GetAreaBytes();
  // Record r + 1 is bit r % 8 of byte r / 8.
  u32 index = r / 8;
  u32 bit = r % 8;
  for (; index < bytes; ++index, bit = 0) {
    LocByte(index);
    const u8 rest = static_cast<u8>(GetCachedByte() & (0xFFu << bit));
    if (rest) return index * 8 + static_cast<u32>(__builtin_ctz(rest)) + 1;
  }
  return 0;
}

u32 FBL_DataBaseFile::PrevBefore(u32 r) {
  const u32 bytes = GetAreaBytes();
  if (r <= 1 || bytes == 0) return 0;
  // Record r - 1 is bit (r - 2) % 8 of byte (r - 2) / 8; past the map start at its end.
  u32 index = (r - 2) / 8;
  i32 bit = static_cast<i32>((r - 2) % 8);
  if (index >= bytes) {
    index = bytes - 1;
    bit = 7;
  }
  for (;; --index, bit = 7) {
    LocByte(index);
    const u8 rest = static_cast<u8>(GetCachedByte() & (0xFFu >> (7 - bit)));
    if (rest) return index * 8 + static_cast<u32>(31 - __builtin_clz(rest)) + 1;
    if (index == 0) return 0;
  }
}

u32 FBL_DataBaseFile::FreeFrom(u32 r) {
  const u32 highest = mHeader[1];
  const u32 bytes = GetAreaBytes();
  if (r == 0) r = 1;
  while (r <= highest) {
    const u32 index = (r - 1) / 8;
    // A byte past the map holds no record: its first id is free.
    if (index >= bytes) return r;
    LocByte(index);
    const u8 free = static_cast<u8>(~GetCachedByte() & (0xFFu << ((r - 1) % 8)));
    if (free) {
      const u32 id = index * 8 + static_cast<u32>(__builtin_ctz(free)) + 1;
      return id <= highest ? id : 0;
    }
    r = (index + 1) * 8 + 1;
    if (r <= index * 8) break;  // past 0xFFFFFFFF
  }
  return 0;
}

void FBL_DataBaseFile::CountChunks() {
  const u32 highest = mHeader[1];
  const u32 bytes = std::min<u32>(GetAreaBytes(), highest / 8 + (highest % 8 ? 1 : 0));
  mChunkSet.assign(highest / kChunkIds + (highest % kChunkIds ? 1 : 0), 0);
  constexpr u32 kChunkBytes = kChunkIds / 8;
  char chunk[kChunkBytes];
  for (u32 c = 0, done = 0; done < bytes; ++c, done += kChunkBytes) {
    const u32 n = std::min(kChunkBytes, bytes - done);
    SetPosition(static_cast<u64>(kHeaderSize) + done);
    Read(chunk, n);
    u32 set = 0;
    for (u32 i = 0; i < n; ++i) {
      u8 b = static_cast<u8>(chunk[i]);
      // Bits past the highest id are not counted.
      const u64 last = u64(done + i) * 8 + 8;
      if (last > highest) b = static_cast<u8>(b & (0xFFu >> (last - highest)));
      set += static_cast<u32>(__builtin_popcount(b));
    }
    mChunkSet[c] = static_cast<u16>(set);
  }
  mChunksCounted = true;
}

u32 FBL_DataBaseFile::FindFree() {
  const u32 highest = mHeader[1];
  if (!mChunksCounted) CountChunks();
  const u32 from = mFreeFrom ? mFreeFrom : 1;
  const u32 chunks = highest / kChunkIds + (highest % kChunkIds ? 1 : 0);
  for (u32 c = (from - 1) / kChunkIds; c < chunks; ++c) {
    const u32 first = c * kChunkIds + 1;
    const u32 ids = std::min(kChunkIds, highest - first + 1);
    const u32 set = c < mChunkSet.size() ? mChunkSet[c] : 0;
    if (set >= ids) continue;
    if (const u32 id = FreeFrom(std::max(from, first))) return id;
    break;
  }
  // Only a map that disagrees with its header gets here: search it whole.
  u32 id = FreeFrom(mFreeFrom);
  if (!id && mFreeFrom > 1) id = FreeFrom(1);
  return id;
}

void FBL_DataBaseFile::SetExists(u32 r, bool exists) {
  if (r == 0) return;
  const bool was = Get(r);
  Set(r, exists);
  if (exists) {
    if (r >= mFreeFrom && r != 0xFFFFFFFFu) mFreeFrom = r + 1;
  } else if (r < mFreeFrom) {
    mFreeFrom = r;
  }
  if (!mChunksCounted || was == exists) return;
  const u32 c = (r - 1) / kChunkIds;
  if (exists) {
    if (c >= mChunkSet.size()) mChunkSet.resize(c + 1, 0);
    ++mChunkSet[c];
  } else if (c < mChunkSet.size() && mChunkSet[c]) {
    --mChunkSet[c];
  }
}

void FBL_DataBaseFile::ForgetFree() {
  mFreeFrom = 1;
  mChunksCounted = false;
  mChunkSet.clear();
}

bool FBL_DataBaseFile::CheckHeader() {
  const u32 bytes = GetAreaBytes();
  u64 live = 0;
  u32 highest = 0;
  for (u32 i = 0; i < bytes; ++i) {
    LocByte(i);
    const u8 b = GetCachedByte();
    live += static_cast<u32>(__builtin_popcount(b));
    if (b) highest = i * 8 + static_cast<u32>(31 - __builtin_clz(b)) + 1;
  }
  return live == mHeader[0] && highest == mHeader[1] && bytes == (u64(highest) + 7) / 8;
}

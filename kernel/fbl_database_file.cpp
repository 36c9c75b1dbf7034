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
#include <cstring>
#include <string>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_data_file.h"

namespace {

// The record of the highest set bit of b, byte index of the map (b not 0).
u32 HighestRecordIn(u32 index, u8 b) { return index * 8 + static_cast<u32>(31 - __builtin_clz(b)) + 1; }

// Chunks of chunkIds ids that hold ids 1 to n.
u32 ChunksFor(u32 n, u32 chunkIds) { return n / chunkIds + (n % chunkIds ? 1 : 0); }

// The set bits of n bytes, counted a 64-bit word at a time. Inlined into each caller so
// that the processor's popcount instruction serves where the caller's target has it.
inline __attribute__((always_inline)) u32 CountBitsOf(const u8* p, u32 n) {
  u32 total = 0;
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 word;
    std::memcpy(&word, p + i, 8);
    total += static_cast<u32>(__builtin_popcountll(word));
  }
  for (; i < n; ++i) total += static_cast<u32>(__builtin_popcount(p[i]));
  return total;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"))) u32 CountBitsWithPopcnt(const u8* p, u32 n) { return CountBitsOf(p, n); }
#endif

// The build targets no popcount instruction; the processor is asked once whether it has
// one, else the compiler's own count serves.
u32 CountBits(const u8* p, u32 n) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
  if (hasPopcnt) return CountBitsWithPopcnt(p, n);
#endif
  return CountBitsOf(p, n);
}

}  // namespace

FBL_DataBaseFile::FBL_DataBaseFile(FBL_DataBase* db, FBL_DataFile* dataFile, u64 nameCode)
    : FBL_BitSetFile(dataFile, nameCode, kHeaderSize),
      mHeader{0, 0},
      mLockFile(nullptr),
      mHeaderInDoubt(false),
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
  // The record cycle never writes more live records than ids, nor none under a highest
  // id: such a header is damage. A highest id past the map is not: the map's shorter
  // length can reach the disk before the header of the same truncation (Recount).
  if (live > highest || (live == 0 && highest != 0)) {
    const std::string what = "table header out of range: " + std::to_string(live) + " records, highest id " +
                             std::to_string(highest);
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
    if (rest) return HighestRecordIn(index, rest);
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

u64 FBL_DataBaseFile::CountChunks(u32 upTo, u32* largest) {
  const u32 whole = upTo / 8 + (upTo % 8 ? 1 : 0);
  const u32 bytes = static_cast<u32>(std::min<u64>(GetAreaBytes(), whole));
  mChunkSet.assign(ChunksFor(upTo, kChunkIds), 0);
  constexpr u32 kChunkBytes = kChunkIds / 8;
  // Several chunks a read: 8 KB of the map.
  u8 buffer[kChunkBytes * 16];
  u64 total = 0;
  u32 last = 0;
  for (u32 done = 0; done < bytes;) {
    const u32 n = std::min<u32>(sizeof buffer, bytes - done);
    SetPosition(static_cast<u64>(kHeaderSize) + done);
    Read(reinterpret_cast<char*>(buffer), n);
    // Bits past upTo are not counted; only the byte that holds upTo can have them.
    if (done + n == whole && upTo % 8) buffer[n - 1] = static_cast<u8>(buffer[n - 1] & (0xFFu >> (8 - upTo % 8)));
    for (u32 at = 0; at < n; at += kChunkBytes) {
      const u32 m = std::min(kChunkBytes, n - at);
      const u32 set = CountBits(buffer + at, m);
      mChunkSet[(done + at) / kChunkBytes] = static_cast<u16>(set);
      total += set;
      if (!set) continue;
      u32 i = at + m - 1;
      while (!buffer[i]) --i;
      last = HighestRecordIn(done + i, buffer[i]);
    }
    done += n;
  }
  mChunksCounted = true;
  if (largest) *largest = last;
  return total;
}

bool FBL_DataBaseFile::Recount() {
  // Ids reach 0xFFFFFFFF; a map longer than that holds no record past it.
  const u32 upTo = static_cast<u32>(std::min<u64>(u64(GetAreaBytes()) * 8, 0xFFFFFFFFu));
  mFreeFrom = 1;
  u32 largest = 0;
  const u32 live = static_cast<u32>(CountChunks(upTo, &largest));
  // The chunks past the largest set bit hold nothing; the search looks no further.
  mChunkSet.resize(ChunksFor(largest, kChunkIds));
  const bool agrees = live == mHeader[0] && largest == mHeader[1] && GetAreaBytes() == (u64(largest) + 7) / 8;
  mHeader[0] = live;
  mHeader[1] = largest;
  return !agrees;
}

u32 FBL_DataBaseFile::FindFree() {
  const u32 highest = mHeader[1];
  if (!mChunksCounted) CountChunks(highest, nullptr);
  const u32 from = mFreeFrom ? mFreeFrom : 1;
  const u32 chunks = ChunksFor(highest, kChunkIds);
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
    if (b) highest = HighestRecordIn(i, b);
  }
  return live == mHeader[0] && highest == mHeader[1] && bytes == (u64(highest) + 7) / 8;
}

u32 FBL_DataBaseFile::Write_disk(const char* data, u64 offset, u32 count) {
  if (!mOrdering && !mWriters.empty()) {
    mOrdering = true;
    try {
      for (FBL_Table* table : mWriters) table->FlushFields();
    } catch (...) {
      mOrdering = false;
      throw;
    }
    mOrdering = false;
  }
  return FBL_BitSetFile::Write_disk(data, offset, count);
}

void FBL_DataBaseFile::AddWriter(FBL_Table* table) {
  if (std::find(mWriters.begin(), mWriters.end(), table) == mWriters.end()) mWriters.push_back(table);
}

void FBL_DataBaseFile::RemoveWriter(FBL_Table* table) {
  mWriters.erase(std::remove(mWriters.begin(), mWriters.end(), table), mWriters.end());
}

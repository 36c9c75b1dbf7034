#include "storage/fbl_block_map.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "foundation/fbl_errors.h"

// Invariants: an entry lies at its home (tag & mask) or after it with no empty entry
// between (linear probing; erasing shifts the entries behind back, so no tombstones);
// at most a quarter of the entries are in use when callers keep to the size they asked for.

FBL_BlockMap::~FBL_BlockMap() { std::free(mEntries); }

void FBL_BlockMap::Reset(u32 units) {
  u64 size = 16;
  while (size < 4 * u64(units)) size <<= 1;
  Entry* entries = static_cast<Entry*>(std::aligned_alloc(64, size * sizeof(Entry)));
  if (!entries) throw std::bad_alloc();
  for (u64 i = 0; i < size; ++i) entries[i] = Entry{0, kNoSlot};
  std::free(mEntries);
  mEntries = entries;
  mMask = static_cast<u32>(size - 1);
  mCount = 0;
}

u32 FBL_BlockMap::Tag(const void* file, u64 unit) {
  // The eight units of an aligned group share a hash and differ in the low three bits,
  // so a block's units lie side by side (a group fills one 64-byte line from its home);
  // groups of one file land far apart, and the file's address moves the lot.
  u64 x = static_cast<u64>(reinterpret_cast<uintptr_t>(file)) ^ ((unit >> 3) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return (static_cast<u32>(x) & ~7u) | static_cast<u32>(unit & 7);
}

void FBL_BlockMap::Insert(const void* file, u64 first, u32 count, u32 slot) {
  if (u64(mCount) + count > mMask) throw xFBL_Exception(ERR_ASSERTION_FAIL, "Block map full");
  for (u64 unit = first; unit < first + count; ++unit) {
    const u32 tag = Tag(file, unit);
    u32 i = tag & mMask;
    while (mEntries[i].slot != kNoSlot) i = (i + 1) & mMask;
    mEntries[i] = Entry{tag, slot};
  }
  mCount += count;
}

void FBL_BlockMap::Erase(const void* file, u64 first, u32 count, u32 slot) {
  for (u64 unit = first; unit < first + count; ++unit) {
    const u32 tag = Tag(file, unit);
    u32 i = tag & mMask;
    while (mEntries[i].slot != slot || mEntries[i].tag != tag) {
      if (mEntries[i].slot == kNoSlot) throw xFBL_Exception(ERR_ASSERTION_FAIL, "Block missing from the block map");
      i = (i + 1) & mMask;
    }
    // Entries behind that may not lie before their home move back into the hole.
    for (u32 j = (i + 1) & mMask; mEntries[j].slot != kNoSlot; j = (j + 1) & mMask) {
      const u32 home = mEntries[j].tag & mMask;
      // Whether home lies cyclically in (i, j]: then the entry stays.
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      mEntries[i] = mEntries[j];
      i = j;
    }
    mEntries[i] = Entry{0, kNoSlot};
  }
  mCount -= count;
}

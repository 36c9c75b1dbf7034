// The cache's map from a file's 1 KB units to the blocks that hold them: the block that
// holds an offset is found in O(1) expected, whatever the number of blocks, beside the
// ordered per-file index (which serves the ordered questions: the place of a new block,
// the first block of a range). Each block is entered once per unit it covers, so making
// or dropping a block costs as many steps as it has kilobytes, as loading it does.
// The table is open addressing with linear probing, sized once for every unit the pool
// can hold, four times over (a load of at most a quarter: the eight units of a group sit
// side by side, which lengthens the runs a probe passes); it never grows and allocates
// nothing per block (8 bytes per entry: 32 bytes per KB of pool). An entry keeps a 32-bit tag of (file, unit) and the block's slot;
// the caller confirms a candidate against the block itself. Callers guarantee that no
// unit of a file is entered twice (a file's blocks do not overlap) and that no more
// units are entered than the table was made for.
#pragma once

#include "platform/types.h"

class FBL_BlockMap {
 public:
  FBL_BlockMap() = default;
  FBL_BlockMap(const FBL_BlockMap&) = delete;
  FBL_BlockMap& operator=(const FBL_BlockMap&) = delete;
  ~FBL_BlockMap();

  // Makes room for this many units at once; every entry is forgotten.
  void Reset(u32 units);

  // Enters (or takes out) the units [first, first + count) of file for the block in slot.
  void Insert(const void* file, u64 first, u32 count, u32 slot);
  void Erase(const void* file, u64 first, u32 count, u32 slot);

  // The first slot entered under (file, unit)'s tag for which isIt(slot) holds;
  // kNoSlot when none.
  template <class IsIt>
  u32 Find(const void* file, u64 unit, IsIt isIt) const;

  // How many entries the table holds.
  u32 GetEntryCount() const { return mCount; }

  static constexpr u32 kNoSlot = 0xFFFFFFFFu;

 private:
  struct Entry {
    u32 tag;
    u32 slot;  // kNoSlot: empty
  };
  static u32 Tag(const void* file, u64 unit);

  Entry* mEntries = nullptr;
  u32 mMask = 0;  // table size - 1 (a power of two)
  u32 mCount = 0;
};

template <class IsIt>
u32 FBL_BlockMap::Find(const void* file, u64 unit, IsIt isIt) const {
  if (!mEntries) return kNoSlot;
  const u32 tag = Tag(file, unit);
  for (u32 i = tag & mMask;; i = (i + 1) & mMask) {
    const Entry& e = mEntries[i];
    if (e.slot == kNoSlot) return kNoSlot;
    if (e.tag == tag && isIt(e.slot)) return e.slot;
  }
}

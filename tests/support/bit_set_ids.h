// The record ids a bit set holds, in order: how tests compare a search with a reference.
#pragma once

#include <memory>
#include <vector>

#include "foundation/fbl_bit_set.h"

inline std::vector<u32> SetIds(const FBL_BitSet& set) {
  std::vector<u32> ids;
  for (u32 r = 1; r <= set.GetMaxValue(); ++r)
    if (set.Include(r)) ids.push_back(r);
  return ids;
}

// The ids of a set handed over by a search (deleted here); none for a null set.
inline std::vector<u32> TakeIds(FBL_BitSet* set) {
  std::unique_ptr<FBL_BitSet> owned(set);
  return owned ? SetIds(*owned) : std::vector<u32>{};
}

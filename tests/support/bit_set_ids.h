// The record ids a bit set holds, in order: how tests compare a search with a reference.
#pragma once

#include <vector>

#include "foundation/fbl_bit_set.h"

inline std::vector<u32> SetIds(const FBL_BitSet& set) {
  std::vector<u32> ids;
  for (u32 r = 1; r <= set.GetMaxValue(); ++r)
    if (set.Include(r)) ids.push_back(r);
  return ids;
}

// The data cache made again at its least size for the life of the object, so that a
// step's blocks go to the disk while it runs (and a failing disk meets it there); the
// cache is destroyed with the object, for the next test to make its own.
#pragma once

#include "storage/fbl_cache.h"

class SmallDataCache {
 public:
  SmallDataCache() {
    DestroyDataBaseCache();
    MakeDataBaseCache(kMinCacheSize);
  }
  ~SmallDataCache() { DestroyDataBaseCache(); }
  SmallDataCache(const SmallDataCache&) = delete;
  SmallDataCache& operator=(const SmallDataCache&) = delete;
};

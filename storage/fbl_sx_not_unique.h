// FBL_SXNotUnique: the secondary index of a field whose fixed-size values may repeat.
// Each distinct key is stored once with its RecIDs in ascending order (FBL_CountedPage);
// a key with more RecIDs than fit a page spreads over a run of big pages. Adding a pair
// that is there already, or removing one that is not, leaves the pages unchanged (the
// pair count still follows the call, so a later first open judges the index).
#pragma once

#include "storage/fbl_index_file.h"

class FBL_SXNotUnique : public FBL_IndexFile {
 public:
  FBL_SXNotUnique(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field);
};

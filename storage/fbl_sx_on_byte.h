// FBL_SXOnBYTE: the secondary index of Byte fields, unique or not: 256 hash groups, one
// per byte value, of pages that hold only RecIDs (FBL_AdressedPage). It never refuses a
// second record with the same value (its unique flag is false).
#pragma once

#include "storage/fbl_index_file.h"

class FBL_SXOnBYTE : public FBL_IndexFile {
 public:
  FBL_SXOnBYTE(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field);
};

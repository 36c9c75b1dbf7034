// FBL_NullBitmapFile: a field's NULL bitmap, a bit-set file whose bytes go to the
// container only after the field's value file has written its own. A NULL mark is
// cleared after the value under it is written (FBL_BaseField writes a value before it
// clears the mark, and leaves the slot of a value made NULL as it is), so that whichever
// block the cache writes first, a stop leaves each value old or new, never a slot under
// a mark it was not written with.
//
// Callers guarantee: the slot that holds the value file outlives this object.
#pragma once

#include "storage/fbl_bit_set_file.h"

class FBL_NullBitmapFile : public FBL_BitSetFile {
 public:
  FBL_NullBitmapFile(FBL_DataFile* dataFile, u64 nameCode, FBL_EmbededFile* const* valueFile)
      : FBL_BitSetFile(dataFile, nameCode, 0), mValueFile(valueFile) {}

  u32 Write_disk(const char* data, u64 offset, u32 count) override;

 private:
  FBL_EmbededFile* const* mValueFile;
};

// Persistent arrays of u16 and u32 items, one after the other in an embedded file.
// Item access (position = item size x index) is the caller's; the u32 array is the
// record-lock file of a table.
#pragma once

#include "storage/fbl_embedded_file.h"

class FBL_UShortFile : public FBL_EmbededFile {
 public:
  FBL_UShortFile(FBL_DataFile* dataFile, u64 nameCode) : FBL_EmbededFile(dataFile, nameCode) {}
  // Keeps at most n items.
  void Truncate(u32 n);
};

class FBL_ULongFile : public FBL_EmbededFile {
 public:
  FBL_ULongFile(FBL_DataFile* dataFile, u64 nameCode) : FBL_EmbededFile(dataFile, nameCode) {}
  // Keeps at most n items.
  void Truncate(u32 n);
};

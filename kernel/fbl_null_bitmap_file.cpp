// Write order: 1. the value file's written blocks; 2. the bitmap's bytes.
#include "kernel/fbl_null_bitmap_file.h"

u32 FBL_NullBitmapFile::Write_disk(const char* data, u64 offset, u32 count) {
  if (FBL_EmbededFile* values = mValueFile ? *mValueFile : nullptr) values->Flush();
  return FBL_BitSetFile::Write_disk(data, offset, count);
}

/*
 * Cuts an array of fixed-size items down to n by byte length; a shorter file keeps its length.
 */
#include "storage/fbl_number_files.h"

namespace {

void KeepItems(FBL_EmbededFile& file, u32 n, u32 itemSize) {
  const u64 length = static_cast<u64>(n) * itemSize;
  if (file.GetLength() > length) file.SetLength(length);
}

}  // namespace

void FBL_UShortFile::Truncate(u32 n) { KeepItems(*this, n, 2); }
void FBL_ULongFile::Truncate(u32 n) { KeepItems(*this, n, 4); }

// Consistency check of a BLOB file, decoded on its own from the file's bytes (read
// through the file object, so deciphered and with what its cache holds): the header's
// block size; each given record's chain (blocks inside the file, first block and index
// right, every block but the last full, the lengths adding up to the record's); the
// deleted chain (free blocks, previous links agreeing, no cycle); no block in two
// chains; every block in a chain; and the last block in use. An enciphered file may end
// in up to a 1 KB unit of padding past its last block.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/types.h"

class FBL_BLOBFile;

struct BLOBCheckOptions {
  // After a stop: blocks outside every chain (leaked) and a free tail are allowed.
  bool afterStop = false;
  // The file was enciphered once: it may end in a 1 KB unit's padding even when plain.
  bool padded = false;
};

// One line per problem; empty when the file is sound.
std::vector<std::string> CheckBLOBFile(FBL_BLOBFile& file, const std::set<u32>& records,
                                       const BLOBCheckOptions& options = {});

// Consistency check of a closed data-file container, read from disk on its own: the
// header's geometry, the FAT clusters, every chain of the files table (no cluster in
// two chains, chain lengths equal the records' cluster counts, counts fit the lengths),
// no allocated cluster outside a chain, and the header's file count equal to the
// records in use. The container must be closed (all its data written) first.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

// One line per problem found; empty when the container is sound.
std::vector<std::string> CheckContainerFile(const std::string& path);

// The whole file as bytes; empty when it cannot be read.
std::vector<u8> ReadWholeFile(const std::string& path);
// Overwrites bytes of a file in place.
void PatchFile(const std::string& path, u64 offset, const void* bytes, size_t count);

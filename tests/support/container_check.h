// Consistency check of a closed data-file container, read from disk on its own: the
// header's geometry, the FAT clusters, no FAT entry past the file's end, every chain of
// the files table (no chain into a free, FAT or out-of-range cluster, no cluster in two
// chains), and nothing allocated from more than the file holds. After a clean close
// (kClean) also: each record's chain holds exactly max(1, ceil(length / cluster size))
// clusters, no allocated cluster lies outside a chain, the header's file count equals
// the records in use, free records are zero and the open mark is clear. After a stop
// (kAfterStop) a chain may be longer than its record, clusters may be leaked, the count
// may be off and a free record may keep fields besides its name.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

enum class ContainerCheck { kClean, kAfterStop };

// One line per problem found; empty when the container is sound.
std::vector<std::string> CheckContainerFile(const std::string& path, ContainerCheck mode = ContainerCheck::kClean);

// The bytes of a closed container's embedded file, read from disk through its chain;
// false when the container or the file's record cannot be read.
bool ReadEmbeddedFileOnDisk(const std::string& path, u64 nameCode, std::vector<u8>* bytes);

// The whole file as bytes; empty when it cannot be read.
std::vector<u8> ReadWholeFile(const std::string& path);
// The file at path made to hold exactly bytes.
void WriteWholeFile(const std::string& path, const std::vector<u8>& bytes);
// Overwrites bytes of a file in place.
void PatchFile(const std::string& path, u64 offset, const void* bytes, size_t count);

/*
 * Loads a container file into memory and checks its allocation table and file records against each
 * other. The header is decoded first, because it yields the byte order, cluster size and cluster
 * counts that bound the later reads. The files table is then read through its own chain, and the
 * chain of each other record in use is walked, marking clusters with their owner. In clean mode, a
 * cluster left allocated but unmarked is reported as a leak. Extracting one embedded file goes
 * through the same header, table and chain steps.
 */
#include "tests/support/container_check.h"

#include <fstream>
#include <set>

#include "storage/fbl_byte_order.h"
#include "storage/fbl_container_format.h"

// Opened at the end so that tellg gives the size. A file that cannot be opened and a read that
// falls short both give an empty vector, the same result as an empty file.
std::vector<u8> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<u8> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return {};
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opening for both in and out keeps the rest of the contents, where out alone would empty the
// file; the file must already exist.
void PatchFile(const std::string& path, u64 offset, const void* bytes, size_t count) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(offset));
  io.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

namespace {

class Checker {
 public:
  Checker(const std::string& path, ContainerCheck mode) : mBytes(ReadWholeFile(path)), mClean(mode == ContainerCheck::kClean) {}

  std::vector<std::string> Run() {
    if (!ReadHeader()) return mProblems;
    if (mClean && mHeader.mOpenMark != 0) Problem("open mark is set");
    for (u32 c = 1; c <= mHeader.mFATClusters; ++c)
      if (Entry(c) != c) Problem("FAT cluster " + std::to_string(c) + " is not marked as one");
    // The FAT can have more entries than the file has clusters. One FAT cluster of 1024 bytes has
    // 256 entries, so in a file of 10 clusters entries 11 to 256 must be 0.
    for (u64 c = mClusters + 1; c <= mCapacity; ++c)
      if (Entry(static_cast<u32>(c)) != 0) Problem("entry of cluster " + std::to_string(c) + " beyond the file is set");
    std::vector<u8> table;
    if (!ReadTable(&table)) return mProblems;
    const u64 length = table.size();

    u32 used = 0;
    std::set<u64> codes;
    for (u64 i = 0; i < length / kFBL_FileRecordSize; ++i) {
      const FBL_FileRecord r = FBL_DecodeFileRecord(&table[i * kFBL_FileRecordSize], mSwap);
      if (!r.InUse()) {
        // A stop between the two writes of a record across a block edge leaves a free
        // record (no name) with the other fields set.
        if (mClean && (r.mFirstCluster || r.mClusterCount || r.mLength))
          Problem("free record " + std::to_string(i) + " is not zero");
        continue;
      }
      ++used;
      if (!codes.insert(r.mNameCode).second) Problem("name code used twice at record " + std::to_string(i));
      // ReadTable has already walked record 0; a second walk would report its clusters as shared.
      if (i > 0) WalkChain(r, static_cast<u32>(i), nullptr);
    }
    if (mClean && used != mHeader.mFileCount)
      Problem("header counts " + std::to_string(mHeader.mFileCount) + " files, records in use " + std::to_string(used));
    for (u32 c = mHeader.mFATClusters + 1; c <= mClusters && mClean; ++c)
      if (Entry(c) != 0 && mOwner[c] == 0) Problem("cluster " + std::to_string(c) + " is allocated but in no chain");
    return mProblems;
  }

  // The bytes of the embedded file named code, read through its chain.
  bool FileBytes(u64 code, std::vector<u8>* bytes) {
    std::vector<u8> table;
    if (!ReadHeader() || !ReadTable(&table)) return false;
    // Record 0 describes the files table itself and is skipped.
    for (u64 i = 1; i < table.size() / kFBL_FileRecordSize; ++i) {
      const FBL_FileRecord r = FBL_DecodeFileRecord(&table[i * kFBL_FileRecordSize], mSwap);
      if (r.mNameCode != code) continue;
      std::vector<u32> chain;
      // A chain too short for the recorded length gives false; ReadChain would otherwise fill the
      // rest with zeros.
      if (!WalkChain(r, static_cast<u32>(i), &chain) || r.mLength > u64(chain.size()) * mHeader.mClusterSize) return false;
      *bytes = ReadChain(chain, r.mLength);
      return true;
    }
    return false;
  }

 private:
  void Problem(const std::string& text) { mProblems.push_back(text); }

  bool ReadHeader() {
    if (mBytes.size() < kFBL_HeaderPageSize) {
      Problem("file shorter than its header page");
      return false;
    }
    mSwap = FBL_IsSwappedOrder(mBytes[1]);
    mHeader = FBL_DecodeHeader(mBytes.data(), mSwap);
    return CheckGeometry();
  }

  // The files table's bytes, its own chain walked and marked.
  bool ReadTable(std::vector<u8>* table) {
    // Ownership starts afresh here, so this must run before the other records are walked. Slot 0
    // is unused, as clusters count from 1.
    mOwner.assign(mClusters + 1, 0);
    // Record 0 sits at the start of the table's first cluster, so it can be read before the chain
    // is known. CheckGeometry has already put that cluster inside the file.
    FBL_FileRecord own = FBL_DecodeFileRecord(&mBytes[Offset(mHeader.mFilesTableCluster)], mSwap);
    if (own.mFirstCluster != mHeader.mFilesTableCluster || own.mNameCode != kFBL_FilesTableNameCode) {
      Problem("files table record 0 does not describe the files table");
      return false;
    }
    std::vector<u32> chain;
    if (!WalkChain(own, 0, &chain)) return false;
    if (own.mLength % kFBL_FileRecordSize != 0) Problem("files table length is not whole records");
    // A damaged length must not make the check read (or allocate) beyond the chain.
    if (own.mLength > u64(chain.size()) * mHeader.mClusterSize) {
      Problem("files table length " + std::to_string(own.mLength) + " beyond its chain");
      return false;
    }
    *table = ReadChain(chain, own.mLength);
    return true;
  }

  bool CheckGeometry() {
    const u32 s = mHeader.mClusterSize;
    if (s < kFBL_MinClusterSize || s > kFBL_MaxClusterSize || s % 1024) {
      Problem("bad cluster size " + std::to_string(s));
      return false;
    }
    if (mHeader.mFATClusters == 0) {
      Problem("no FAT cluster");
      return false;
    }
    // Noted without stopping: the division below rounds down, which leaves a partial last cluster
    // out of the later reads.
    if ((mBytes.size() - kFBL_HeaderPageSize) % s != 0) Problem("file length is not whole clusters");
    mClusters = (mBytes.size() - kFBL_HeaderPageSize) / s;
    mCapacity = u64(mHeader.mFATClusters) * s / 4;
    // Besides the FAT, at least one cluster is needed for the files table, and the FAT must have
    // an entry for each cluster in the file.
    if (mClusters < mHeader.mFATClusters + 1u || mClusters > mCapacity) {
      Problem("cluster count " + std::to_string(mClusters) + " does not fit the FAT");
      return false;
    }
    if (mHeader.mFilesTableCluster <= mHeader.mFATClusters || mHeader.mFilesTableCluster > mClusters) {
      Problem("files table cluster out of range");
      return false;
    }
    return true;
  }

  u64 Offset(u32 cluster) const { return kFBL_HeaderPageSize + u64(cluster - 1) * mHeader.mClusterSize; }
  // The FAT follows the header page with 4 bytes per cluster. Callers must keep the number between
  // 1 and mCapacity, which keeps the read inside the FAT.
  u32 Entry(u32 cluster) const { return FBL_LoadU32(&mBytes[kFBL_HeaderPageSize + 4 * u64(cluster - 1)], mSwap); }

  // Marks the record's clusters as its own (owner index + 1).
  bool WalkChain(const FBL_FileRecord& r, u32 index, std::vector<u32>* chain) {
    const std::string name = "record " + std::to_string(index);
    u32 length = 0;
    for (u32 c = r.mFirstCluster;;) {
      // The range tests come first because Entry makes none.
      if (c <= mHeader.mFATClusters || c > mClusters || Entry(c) == kFBL_FreeCluster) {
        Problem(name + ": chain reaches " + std::string(c <= mHeader.mFATClusters || c > mClusters ? "" : "free ") +
                "cluster " + std::to_string(c));
        return false;
      }
      // This also stops a cycle: coming back to a cluster of the same chain finds it already
      // marked.
      if (mOwner[c] != 0) {
        Problem(name + ": cluster " + std::to_string(c) + " also in record " + std::to_string(mOwner[c] - 1));
        return false;
      }
      // Adding 1 keeps record 0 distinct from the 0 of an unclaimed cluster.
      mOwner[c] = index + 1;
      ++length;
      if (chain) chain->push_back(c);
      const u32 next = Entry(c);
      if (next == kFBL_EndOfChain) break;
      c = next;
    }
    // A stop may leave a chain longer than its record and a record with more clusters
    // than its length needs (allocation is recorded before the length), never less.
    if (mClean ? length != r.mClusterCount : length < r.mClusterCount)
      Problem(name + ": chain of " + std::to_string(length) + " clusters, record says " + std::to_string(r.mClusterCount));
    // With clusters of 4096 bytes, a length of 4097 needs 2, and an empty file still keeps 1.
    const u64 needed = r.mLength == 0 ? 1 : (r.mLength + mHeader.mClusterSize - 1) / mHeader.mClusterSize;
    if (mClean ? needed != r.mClusterCount : needed > r.mClusterCount)
      Problem(name + ": length " + std::to_string(r.mLength) + " in " + std::to_string(r.mClusterCount) + " clusters");
    return true;
  }

  std::vector<u8> ReadChain(const std::vector<u32>& chain, u64 length) const {
    std::vector<u8> out;
    for (u32 c : chain) {
      const u8* p = &mBytes[Offset(c)];
      out.insert(out.end(), p, p + mHeader.mClusterSize);
    }
    // Cuts off the unused end of the last cluster; both callers have checked that the chain covers
    // length.
    out.resize(length);
    return out;
  }

  std::vector<u8> mBytes;
  bool mClean;
  bool mSwap = false;
  FBL_DataFileHeader mHeader;
  u64 mClusters = 0;
  u64 mCapacity = 0;
  std::vector<u32> mOwner;
  std::vector<std::string> mProblems;
};

}  // namespace

std::vector<std::string> CheckContainerFile(const std::string& path, ContainerCheck mode) {
  return Checker(path, mode).Run();
}

bool ReadEmbeddedFileOnDisk(const std::string& path, u64 nameCode, std::vector<u8>* bytes) {
  // The mode makes no difference here: it affects which problems are noted, and those are dropped
  // with the Checker. The output vector is left untouched when the result is false.
  return Checker(path, ContainerCheck::kClean).FileBytes(nameCode, bytes);
}

// The bytes of embedded files in the clusters of their container: creating, reading,
// writing, resizing, deleting and renaming. The write order of fbl_data_file.cpp holds
// here too; in addition:
// 1. A new file's first cluster is marked (written) before its record names it.
// 2. Bytes a file gains are zeros on disk before the record's length covers them.
// 3. A rename over another file first gives the renamed record the new name (written),
//    then throws the replaced file out (its record cleared before its chain is freed);
//    after a stop between the two, the reopened container keeps the first record of
//    that name and throws the other out.
// A stop between two writes can leak a cluster but never leave a record on free
// clusters or a flushed file unreadable.
#include <algorithm>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"

namespace {

[[noreturn]] void Damaged() { throw xFBL_DataFileError(ERR_DATAFILE); }

// The most a new file's creation lengthens the container by.
constexpr u32 kTakeInAheadBytes = 1u << 20;

}  // namespace

void FBL_DataFile::AddOpenFile(FBL_EmbededFile* file) { mOpenFiles.Append(file); }

void FBL_DataFile::RemoveOpenFile(FBL_EmbededFile* file) {
  if (const u32 i = mOpenFiles.FindIndex(file)) mOpenFiles.RemoveAt(i);
}

void FBL_DataFile::WriteFileRecord(FBL_EmbededFile* file) {
  if (file == &mFilesTable) {
    // Written by the table's flush, never from inside one of its own writes.
    mFilesTable.MarkOwnRecordChanged();
    return;
  }
  if (file->mRecordIndex <= 0) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  mFilesTable.PutFileRecord(file->mRecordIndex, file->mRecord);
}

void FBL_DataFile::ReserveFilesTable(u64 end) {
  const u32 size = mHeader.mClusterSize;
  const u64 needed = (end + size - 1) / size;
  const u32 have = mFilesTable.mRecord.mClusterCount;
  if (needed <= have) return;
  if (needed >= kFBL_EndOfChain) Damaged();
  AllocateClusters(&mFilesTable, static_cast<u32>(needed - have), false);
}

void FBL_DataFile::WriteRecordThrough(i32 index, const FBL_FileRecord& record) {
  mFilesTable.PutFileRecord(index, record);
  const u32 recordSize = mFilesTable.GetRecordSize();
  const u64 offset = u64(index) * recordSize;
  // A record past the table's recorded end is not on disk yet: the cache writes it.
  if (offset + recordSize > mFilesTable.mRecord.mLength && index != 0) return;
  u8 bytes[kFBL_FileRecordSize];
  mFilesTable.EncodeRecord(record, bytes);
  WriteChainBytes(&mFilesTable, reinterpret_cast<const char*>(bytes), offset, recordSize);
}

template <class Step>
void FBL_DataFile::ForEachRun(FBL_EmbededFile* file, u64 offset, u32 count, Step step) {
  const u32 size = mHeader.mClusterSize;
  for (u32 done = 0; done < count;) {
    const u64 at = offset + done;
    u32 n = static_cast<u32>(at / size + 1);
    const u32 cluster = FindNthClusterInFile(file, n);
    const u32 inCluster = static_cast<u32>(at % size);
    u32 length = std::min(size - inCluster, count - done);
    // Clusters that follow each other on disk are moved in one piece.
    for (u32 next = cluster; done + length < count && n < file->mRecord.mClusterCount;) {
      const u32 following = FindNthClusterInFile(file, n + 1);
      if (following != next + 1) break;
      next = following;
      ++n;
      length += std::min(size, count - done - length);
    }
    step(ClusterOffset(cluster) + inCluster, length, done);
    done += length;
  }
}

void FBL_DataFile::WriteChainBytes(FBL_EmbededFile* file, const char* data, u64 offset, u32 count) {
  ForEachRun(file, offset, count,
             [&](u64 at, u32 length, u32 done) { FBL_FileMacOS::Write_disk(data + done, at, length); });
}

u32 FBL_DataFile::WriteTableBytes(const char* data, u64 offset, u32 count) {
  FBL_FileRecord& own = mFilesTable.mRecord;
  const u64 end = offset + count;
  // Every record's clusters were reserved before it was written (ReserveFilesTable).
  if (end > u64(own.mClusterCount) * mHeader.mClusterSize) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  CheckWritable();
  // Bytes between the recorded end and the write read as zeros.
  if (offset > own.mLength) ClearFileBytes(&mFilesTable, own.mLength, offset, GetLength());
  WriteChainBytes(&mFilesTable, data, offset, count);
  if (end > own.mLength) {
    own.mLength = end;
    mFilesTable.MarkOwnRecordChanged();
  }
  return count;
}

void FBL_DataFile::ClearFileBytes(FBL_EmbededFile* file, u64 from, u64 to, u64 limit) {
  while (from < to) {
    const u32 count = static_cast<u32>(std::min<u64>(to - from, 1u << 30));
    ForEachRun(file, from, count, [&](u64 at, u32 length, u32) {
      if (at < limit) WriteZerosDirect(at, std::min<u64>(length, limit - at));
    });
    from += count;
  }
}

void FBL_DataFile::FlushStructures(FBL_EmbededFile* file) {
  // The FAT reaches the file before the records that name its clusters; no sync.
  WriteFAT();
  if (file != &mFilesTable) mFilesTable.Flush();
}

void FBL_DataFile::ForgetRecordIndex(i32 index) {
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) {
    FBL_EmbededFile* file = mOpenFiles[i];
    if (file != &mFilesTable && file->mRecordIndex == index) file->Detach();
  }
}

void FBL_DataFile::CreateEmbeded(FBL_EmbededFile* file) {
  CheckWritable();
  FBL_StructureStep step(*this);
  const u32 size = mHeader.mClusterSize;
  const i32 index = mFilesTable.GetFreeFileRef();

  u32 first = FindFreeCluster();
  if (first == 0 || first > GetClusterCount()) {
    u32 added = GetClusterCount() + 1;
    if (added > FATCapacity()) {
      // Growing the FAT moves the cluster after it into the cluster just added.
      GrowFAT();
      added = GetClusterCount() + 1;
    }
    if (GetFATEntry(added) != kFBL_FreeCluster) Damaged();
    // Free clusters are taken in ahead, in steps that grow with the container, so that
    // not every new file changes the length (they read as zeros; Close cuts what is left).
    const u32 step = std::clamp<u32>(GetClusterCount() / 8, 1, kTakeInAheadBytes / size);
    ExtendTo(static_cast<u32>(std::min<u64>(u64(added) + step - 1, FATCapacity())), false);
    first = added;
  }
  PutFATEntry(first, kFBL_EndOfChain);
  mNextFree = first + 1;
  // The count is informational (a stop may leave it off by one either way): it reaches
  // the file with the next header write, or at Flush and Close.
  ++mHeader.mFileCount;
  mCountChanged = true;
  WriteFAT();

  file->mRecord = FBL_FileRecord();
  file->mRecord.mFirstCluster = first;
  file->mRecord.mClusterCount = 1;
  file->mRecord.mNameCode = file->mNameCode;
  file->mRecordIndex = index;
  file->mChain.clear();
  WriteFileRecord(file);
  mFilesTable.Flush();
}

u32 FBL_DataFile::WriteFileBytes(FBL_EmbededFile* file, const char* data, u64 offset, u32 count) {
  CheckOpenFor(file);
  CheckWritable();
  FBL_StructureStep step(*this);
  // Its blocks written from now on are owed to the device until the next good sync.
  file->mWroteSinceSync = true;
  // Bytes between the recorded end and the write read as zeros; the write itself gives
  // the file the clusters it reaches, without writing through the cache that is
  // writing now.
  if (offset > file->mRecord.mLength) SetLengthEmbeded(file, offset, false);
  if (offset + count > file->mLength) file->mLength = offset + count;
  const u32 written = WriteEmbeded(file, data, offset, count);
  mFilesTable.Flush();
  return written;
}

void FBL_DataFile::RenameEmbeded(FBL_EmbededFile* file, u64 newCode) {
  CheckWritable();
  if (file->mRecordIndex <= 0) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  FBL_StructureStep step(*this);
  FBL_FileRecord record = file->mRecord;
  record.mNameCode = newCode;
  mFilesTable.PutFileRecord(file->mRecordIndex, record);
  mFilesTable.Flush();
  // The object takes the name once the table has it.
  file->mRecord.mNameCode = newCode;
  file->mNameCode = newCode;
}

u32 FBL_DataFile::ReadEmbeded(FBL_EmbededFile* file, char* buffer, u64 offset, u32 count) {
  CheckOpenFor(file);
  // Bytes past the recorded length have not reached the disk yet: they read as zeros.
  const u64 length = file->mRecord.mLength;
  const u32 stored = offset >= length ? 0 : static_cast<u32>(std::min<u64>(count, length - offset));
  ForEachRun(file, offset, stored, [&](u64 at, u32 chunk, u32 done) {
    if (FBL_FileMacOS::Read_disk(buffer + done, at, chunk) != chunk) Damaged();
  });
  if (stored < count) std::fill(buffer + stored, buffer + count, 0);
  return count;
}

u32 FBL_DataFile::WriteEmbeded(FBL_EmbededFile* file, const char* data, u64 offset, u32 count) {
  CheckOpenFor(file);
  if (count == 0) return 0;
  CheckWritable();
  FBL_StructureStep step(*this);
  const u32 size = mHeader.mClusterSize;
  const u64 end = offset + count;
  const bool grows = end > file->mRecord.mLength;
  bool allocated = false;
  const u64 oldEnd = GetLength();
  if (grows) {
    const u64 needed = (end - 1) / size + 1;
    if (needed >= kFBL_EndOfChain) Damaged();
    if (needed > file->mRecord.mClusterCount) {
      AllocateClusters(file, static_cast<u32>(needed - file->mRecord.mClusterCount), false);
      allocated = true;
    }
  }
  WriteChainBytes(file, data, offset, count);
  if (allocated) ClearTailAfterWrite(file, end, oldEnd);
  if (grows) {
    file->mRecord.mLength = end;
    WriteFileRecord(file);
  }
  return count;
}

void FBL_DataFile::ClearTailAfterWrite(FBL_EmbededFile* file, u64 end, u64 limit) {
  const u32 size = mHeader.mClusterSize;
  const u64 clusterEnd = (end + size - 1) / size * size;
  if (clusterEnd == end) return;
  const u32 cluster = FindNthClusterInFile(file, static_cast<u32>((end - 1) / size + 1));
  // A cluster past the container's old end is zeros already.
  if (ClusterOffset(cluster) >= limit) return;
  const u64 clusterStart = clusterEnd - size;
  // Bytes that a dirty cached block of the file will write need no zeros first.
  u64 at = end;
  for (FBL_Block** h = file->GetFirstBlock(); h && at < clusterEnd; h = (*h)->GetNextInFile()) {
    const FBL_Block* block = *h;
    if (!block->IsDirty() || block->GetDirtyStart() >= block->GetDirtyEnd()) continue;
    const u64 dirtyStart = block->GetOffset() + block->GetDirtyStart();
    const u64 dirtyEnd = block->GetOffset() + block->GetDirtyEnd();
    if (dirtyEnd <= at) continue;
    if (dirtyStart >= clusterEnd) break;
    if (dirtyStart > at) ClearClusterRange(cluster, static_cast<u32>(at - clusterStart), static_cast<u32>(dirtyStart - clusterStart));
    at = dirtyEnd;
  }
  if (at < clusterEnd) ClearClusterRange(cluster, static_cast<u32>(at - clusterStart), size);
}

void FBL_DataFile::SetLengthEmbeded(FBL_EmbededFile* file, u64 length, bool zeroFill) {
  CheckOpenFor(file);
  FBL_FileRecord& record = file->mRecord;
  if (length == record.mLength) return;
  CheckWritable();
  FBL_StructureStep step(*this);
  const u32 size = mHeader.mClusterSize;
  const u64 needed = length / size + (length % size != 0);
  if (needed >= kFBL_EndOfChain) Damaged();
  if (length > record.mLength) {
    // The bytes gained read as zeros, not as what a thrown-out file left in reused
    // clusters; clusters past the container's old end are zeros already.
    const u64 oldEnd = GetLength();
    if (needed > record.mClusterCount) AllocateClusters(file, static_cast<u32>(needed - record.mClusterCount), zeroFill);
    ClearFileBytes(file, record.mLength, length, oldEnd);
  } else {
    const u32 keep = length == 0 ? 1 : static_cast<u32>(needed);
    if (keep < record.mClusterCount) {
      const u32 last = FindNthClusterInFile(file, keep);
      // The record gives the clusters up (written) before they are freed.
      record.mClusterCount = keep;
      record.mLength = length;
      WriteFileRecord(file);
      mFilesTable.Flush();
      WriteFAT();
      FreeLink(last, kFBL_EndOfChain);
      // Other objects of the file may have walked into what was cut.
      for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i)
        if (mOpenFiles[i] != file && mOpenFiles[i]->mRecordIndex == file->mRecordIndex) mOpenFiles[i]->mChain.clear();
      if (file->mChain.size() > keep) file->mChain.resize(keep);
      Truncate();
    }
  }
  record.mLength = length;
  WriteHeader();
  WriteFileRecord(file);
  // On disk at the file's next flush, whether or not clusters were freed.
  FlushStructures(file);
}

void FBL_DataFile::ThrowOutEmbeded(FBL_FileRecord* record, i32 index) {
  if (!record || index <= 0) return;
  CheckWritable();
  FBL_StructureStep step(*this);
  // The table's recorded length must be its cached one before it is cut.
  mFilesTable.Flush();
  const u32 records = mFilesTable.GetRecordCount();
  if (static_cast<u32>(index) >= records) Damaged();
  const u32 first = record->mFirstCluster;

  // The record goes first: no record may ever name freed clusters.
  if (static_cast<u32>(index) + 1 == records)
    mFilesTable.SetLength(u64(index) * kFBL_FileRecordSize);
  else
    mFilesTable.PutFileRecord(index, FBL_FileRecord());
  *record = FBL_FileRecord();
  mFilesTable.Flush();
  ForgetRecordIndex(index);

  if (mHeader.mFileCount > 1) --mHeader.mFileCount;
  WriteHeader();
  // The record and the count are written before any cluster is freed.
  WriteFAT();
  // A damaged record whose chain runs into the files table frees nothing.
  if (first != 0) FreeChain(first, kFBL_FreeCluster, false);
  Truncate();
}

bool FBL_DataFile::ChangeNameCode(u64 oldCode, u64 newCode, bool replace) {
  if (oldCode == 0 || newCode == 0 || oldCode == newCode) return false;
  if (oldCode == kFBL_FilesTableNameCode || newCode == kFBL_FilesTableNameCode) return false;
  i32 oldIndex = 0;
  i32 newIndex = 0;
  FBL_FileRecord oldRecord = mFilesTable.GetFileByName(oldCode, &oldIndex);
  FBL_FileRecord newRecord = mFilesTable.GetFileByName(newCode, &newIndex);
  if (!oldRecord.InUse() || !newRecord.InUse() || !replace) return false;
  CheckWritable();
  FBL_StructureStep step(*this);

  // The renamed record takes the name first: until the replaced one is gone, either
  // holds the name whole.
  oldRecord.mNameCode = newCode;
  // Should this step fail with both records holding the name, the next step throws out
  // the replaced one, wherever it lies.
  mReplacedIndex = newIndex;
  mFilesTable.PutFileRecord(oldIndex, oldRecord);
  mFilesTable.Flush();
  // Objects of the replaced file are detached (their unwritten blocks belong to a file
  // that goes); objects of the renamed file follow it.
  ThrowOutEmbeded(&newRecord, newIndex);
  mReplacedIndex = 0;
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) {
    FBL_EmbededFile* file = mOpenFiles[i];
    if (file != &mFilesTable && file->mRecordIndex == oldIndex) {
      file->mRecord.mNameCode = newCode;
      file->mNameCode = newCode;
    }
  }
  return true;
}

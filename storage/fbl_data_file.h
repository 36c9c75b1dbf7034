// FBL_DataFile: a database file as a container of embedded files. Clusters of a size
// fixed at creation follow a 1 KB header page; a cluster allocation table (FAT) in the
// first clusters chains them, and a files table names them. The header and the FAT pass
// through gFATCache (the FAT is also kept in memory from open, for reading); cluster
// contents, moves and the open mark go straight to disk. An open embedded file keeps
// its chain in memory, so that finding its nth cluster reads no FAT entry.
// Every value read from the file is checked before use: a damaged container fails with
// 301 (or 320 for a newer format), never with a crash or a hang. Embedded file objects
// must be destroyed before their container; one thread at a time.
#pragma once

#include <set>
#include <vector>

#include "foundation/fbl_array.h"
#include "platform/file_spec.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_disk_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_files_table.h"

class FBL_DataBase;

// The database mode 1 to 8 (which sibling files exist), stored in the header.
using FBL_DbMode = u32;

// Four-character Mac codes as the original kept them.
constexpr u32 FBL_FourCharCode(const char (&code)[5]) {
  return (u32(u8(code[0])) << 24) | (u32(u8(code[1])) << 16) | (u32(u8(code[2])) << 8) | u32(u8(code[3]));
}

// The creator given to new database files.
extern u32 gFBL_Signature;

// The kernel database registers how its writable temporary data file is found, so that
// files of a read-only container can move there; storage cannot call the kernel itself.
// Null (or a provider that answers null) means there is none.
using FBL_TemporaryDataFileProvider = FBL_DataFile* (*)(FBL_DataBase* dataBase, bool create);
void FBL_SetTemporaryDataFileProvider(FBL_TemporaryDataFileProvider provider);
FBL_DataFile* FBL_GetTemporaryDataFile(FBL_DataBase* dataBase, bool create);

class FBL_DataFile : public FBL_FileMacOS {
 public:
  FBL_DataFile(const FBL_FileSpec* location, FBL_DataBase* dataBase);
  // Closes the container (errors are lost: owners close first).
  ~FBL_DataFile() override;

  // Makes the disk file anew with an empty container and leaves it closed. A byte order
  // of 0 is the machine's own.
  virtual void Create(u32 fileType, u32 clusterSize, FBL_DbMode mode, u8 byteOrder);
  // Moves the last clusters into free ones and shortens the file.
  virtual void Compact();
  virtual void DefragmentSegments();

  // Checks the header and the files table; a file it refuses is left as it was. The
  // open mark is set on disk (durably) when the session's first write is about to reach
  // the file. After an unclean close, temporary files are thrown out, clusters in no
  // chain freed and the files counted.
  void Open() override;
  // The last close writes everything and clears the open mark (set only once something
  // was written). When a failed sync lost data that had left the cache, the mark stays
  // and the close fails with that sync's error.
  void Close() override;
  // Writes what the embedded files, the files table and the container still cache,
  // then pushes the file to the device: what a caller calls for its data to survive a
  // power loss (on the write path only cluster moves and the open mark are synced).
  // Fails, as every later one does, when a failed sync lost data that had left the cache.
  void Flush() override;
  // Blocks of the header and the FAT end where the FAT ends, so that no cached block
  // ever holds a cluster's contents.
  u32 GetCacheBlockSize(u64 offset) const override;

  void CheckVersion() const;
  void OpenFileTable();
  // After an unclean close: throws out the temporary files (and the second record of a
  // name); looks at everything first, and a damaged record ends the walk quietly.
  void ThrowTmpFiles();
  void Convert_FileRecords();
  bool CheckFile();

  // Cluster allocation.
  void AllocateClusters(FBL_EmbededFile* file, u32 count, bool zeroFill);
  void AppendClusters(FBL_EmbededFile* file, u32 lastCluster, u32 count);
  void FreeLink(u32 cluster, u32 value);
  u32 FindIndexOfClusterWithValue(u32 value, u32 start);
  u32 DefineNextFreeCluster();
  u32 FindNthClusterInFile(FBL_EmbededFile* file, u32 n);
  u32 GetEofCluster(FBL_EmbededFile* file);
  // 301 unless the record is sound: its length fits its clusters, and its chain holds
  // data clusters only, no cycle, at least as many as the record says, and none of
  // the files table's.
  void CheckChain(const FBL_FileRecord& record);
  // head, when given, is the first cluster of a chain being built that no record names
  // yet; it follows when that cluster moves.
  void GrowFAT(u32* head = nullptr);
  // A cluster that nothing names (left behind by a stop) is freed rather than copied.
  void MoveCluster(u32 from, u32 to, bool clearSource, u32 sourceValue);
  void UpdateEmbFile(u32 from, u32 to);
  void Truncate();

  // Embedded-file storage. Reading, writing and resizing need the file open (else 307).
  void CreateEmbeded(FBL_EmbededFile* file);
  u32 ReadEmbeded(FBL_EmbededFile* file, char* buffer, u64 offset, u32 count);
  u32 WriteEmbeded(FBL_EmbededFile* file, const char* data, u64 offset, u32 count);
  void SetLengthEmbeded(FBL_EmbededFile* file, u64 length, bool zeroFill);
  void ThrowOutEmbeded(FBL_FileRecord* record, i32 index);
  bool ChangeNameCode(u64 oldCode, u64 newCode, bool replace);

  // The header in the machine's order; WriteHeader puts it at offset 0 through the cache.
  FBL_DataFileHeader& GetHeader() { return mHeader; }
  const FBL_DataFileHeader& GetHeader() const { return mHeader; }
  void WriteHeader();
  bool IsSwapped() const { return mSwap; }
  u32 GetClusterSize() const { return mHeader.mClusterSize; }
  // Clusters the file holds after its header page.
  u32 GetClusterCount() const;
  // The FAT entry of a cluster (1 up to what the FAT describes).
  u32 GetFATEntry(u32 cluster);
  FBL_FilesTableEmb& GetFilesTable() { return mFilesTable; }
  FBL_DataBase* GetDataBase() const { return mDataBase; }
  // The open mark was found set: the file was not closed after its last use.
  bool WasClosedUncleanly() const { return mUnclean; }
  // After an unclean open of a writable container: true the first time a file of this
  // name code asks in the session (a structure that is only judged, not recounted, such
  // as an index, may hold any mix of the writes since its last flush and is made
  // again); false after that, and always after a clean open.
  bool FirstUseSinceUncleanOpen(u64 nameCode);

  // Every embedded file object of the container is listed from construction to
  // destruction, so that moved clusters reach it.
  void AddOpenFile(FBL_EmbededFile* file);
  void RemoveOpenFile(FBL_EmbededFile* file);
  // An object leaves (or drops) blocks written since the last sync: a failed sync can
  // no longer write them again.
  void NoteDataLeft();
  // Writes the file's record into the files table.
  void WriteFileRecord(FBL_EmbededFile* file);
  // The files table owns the clusters for bytes up to end before it writes there, so
  // that no write of a cached table block has to allocate.
  void ReserveFilesTable(u64 end);
  // The files table's write of cached bytes: straight into its reserved clusters, with
  // no FAT read, header write or flush, since it runs inside the cache's evictions.
  u32 WriteTableBytes(const char* data, u64 offset, u32 count);
  // Writes a files-table record through the cache and at once to its place on disk.
  void WriteRecordThrough(i32 index, const FBL_FileRecord& record);
  // The embedded file's write of cached bytes as one step: the bytes, the clusters they
  // need and the record that covers them.
  u32 WriteFileBytes(FBL_EmbededFile* file, const char* data, u64 offset, u32 count);
  // Gives an existing file a name code no file of the container has, as one step.
  void RenameEmbeded(FBL_EmbededFile* file, u64 newCode);

 private:
  friend class FBL_StructureStep;

  // A failed step leaves memory as the file has it: the container's and the files
  // table's cached blocks are dropped, the header, the FAT and the table are read again
  // from disk and every object takes its record from there. Never throws; when the
  // file cannot be read, every later step tries again first and fails with it.
  void Resync() noexcept;
  void ReadBack();
  // What a step does first: settles a FAT growth and frees the clusters a failed step
  // left in no chain.
  void BeginStep();
  // Frees every allocated data cluster that no chain holds, and cuts chains longer
  // than their records; does nothing when a chain is damaged.
  void ReclaimOrphans();
  // The header's file count becomes the records in use.
  void RecountFiles();
  // Throws out the second records of a name, and the temporary files when asked.
  void ThrowOutRecords(bool temporaries);
  // Every sync of the container: the header's and the FAT's blocks written, then the
  // file pushed to the device. After a good one everything written so far is kept.
  void SyncContainer();
  // The device may have lost everything written since the last good sync: memory is
  // what it must come to hold. The objects' blocks written since are dirty again; the
  // next step first writes the container's structures again (RewriteSinceSync). When
  // some of those data had left the cache, the container keeps the failure: every later
  // Flush and the Close fail with it, and the open mark stays set.
  void SyncFailed(OSErr err);
  void RewriteSinceSync();
  // A new session starts with nothing owed to the device.
  void ForgetSyncFailure();

  u64 ClusterOffset(u32 cluster) const;
  u64 FATCapacity() const;
  u64 FATEnd() const;
  // Whether the cluster is a data cluster inside the file (or the one a growing FAT
  // is about to describe).
  bool IsDataCluster(u32 cluster) const;
  // Throws 301 unless the cluster is a data cluster inside the file.
  void CheckDataCluster(u32 cluster) const;
  void CheckOpenFor(const FBL_EmbededFile* file) const;
  void CheckWritable() const;

  // Whether this container, its files table or an embedded file has unwritten blocks.
  bool HasDirtyStructures() const;
  void WriteEverything();
  void ReadHeader();
  void ValidateHeader();
  FBL_FileRecord ReadOwnRecord(u32 recordSize);
  void WriteOpenMark(u32 mark);
  // Before the session's first write reaches the file: the open mark, durably.
  void WillWrite() override;
  void Abandon();

  void PutFATEntry(u32 cluster, u32 value);
  // The FAT in memory (values in the machine's order, by cluster), loaded at open and
  // kept by every entry change: looking an entry up costs no cache lookup or load.
  void LoadFAT();
  void ForgetFAT();
  // Writes the header's and the FAT's changed blocks to the file: one step of the
  // write order, done before the next step changes anything.
  void WriteFAT();
  // The longest chain a data cluster can start.
  u32 ChainLimit() const;
  // count free clusters chained among themselves, the last one an end mark, named by
  // nothing yet, inside the file (ExtendTo); grows the FAT as needed. Returns the first.
  u32 ReserveChain(u32 count, bool zeroFill);
  // The file holds every cluster up to this one: zeros written straight to disk when
  // asked, else by setting its length.
  void ExtendTo(u32 highest, bool zeroFill);
  // A file that holds one cluster more than its FAT describes was stopped while the FAT
  // grew: the growth is finished, or undone when the moved cluster was still named at
  // its old place.
  void DetectGrowth();
  void FinishGrowth();
  // The growth's last steps: the new FAT cluster written, marked, and counted.
  void RaiseFAT();
  bool ConvertsRecords() const;

  // What names a cluster: the files table's first cluster (header and record 0), a
  // record's first cluster (the files table's index), the head of a chain being built,
  // or its predecessor along its chain (never a cluster a stop left pointing into it).
  struct ClusterName {
    enum Kind { kNone, kFilesTable, kRecord, kHead, kPredecessor } kind = kNone;
    i32 index = 0;
    u32 predecessor = 0;
  };
  ClusterName FindName(u32 cluster, const u32* head);
  void KnowPredecessors(const u32* head);
  void NoteLink(u32 cluster, u32 old, u32 value);
  // Drops what memory knows of chains (predecessors, the table's clusters).
  void ForgetChains();
  // count clusters from first were linked after the file's last: its record counts
  // them and its kept chain holds them.
  void KeepChainGrowth(FBL_EmbededFile* file, u32 first, u32 count);
  // Makes what named `from` name `to`, on disk (one write), and in the open objects.
  void SwitchName(const ClusterName& name, u32 from, u32 to, u32* head);
  // The clusters of [offset, offset + count) of a file, as runs of consecutive clusters:
  // step(disk offset, bytes, bytes done before).
  template <class Step>
  void ForEachRun(FBL_EmbededFile* file, u64 offset, u32 count, Step step);
  // Writes bytes of a file straight into its clusters (which must exist).
  void WriteChainBytes(FBL_EmbededFile* file, const char* data, u64 offset, u32 count);
  // Zeros on disk for the file's bytes [from, to) in clusters that start below limit
  // (clusters past the container's old end are zeros already).
  void ClearFileBytes(FBL_EmbededFile* file, u64 from, u64 to, u64 limit);
  void WriteZerosDirect(u64 offset, u64 count);
  // The successor of a chain cluster, checked: 307 at the end, 301 for a bad link.
  u32 NextInChain(u32 cluster);
  // The clusters after this one in its chain (and the chain's last cluster): 301 for a
  // cycle or a bad link.
  u32 ChainLengthAfter(u32 cluster, u32* last = nullptr);
  // Chains that share a cluster share their end: a chain ending here runs into the
  // files table.
  bool EndsInFilesTable(u32 last);
  // FreeLink, refusing (301) a chain that runs into the files table unless it may be
  // the table's own.
  void FreeChain(u32 cluster, u32 value, bool mayBeFilesTable);
  u32 FindFreeCluster();
  void LowerFreeHint(u32 cluster);

  void ReadCluster(u32 cluster, char* buffer);
  void WriteClusterDirect(u32 cluster, const char* data);
  void ClearClusterRange(u32 cluster, u32 from, u32 to);
  void DropCachedCluster(u32 cluster);
  // Zeros after a write's end in its last cluster, unless it starts at or past limit.
  void ClearTailAfterWrite(FBL_EmbededFile* file, u64 end, u64 limit);
  // Objects whose file was at this record are detached: blocks dropped unwritten, closed,
  // record forgotten.
  void ForgetRecordIndex(i32 index);
  void FlushStructures(FBL_EmbededFile* file);

  FBL_Array<FBL_EmbededFile*> mOpenFiles;
  FBL_DataFileHeader mHeader;
  bool mSwap;
  FBL_FilesTableEmb mFilesTable;
  FBL_DataBase* mDataBase;
  bool mUnclean;
  std::set<u64> mUsedSinceUnclean;
  // The header's file count changed since the header was last written.
  bool mCountChanged;
  // Nesting of structure steps (FBL_StructureStep); 0 outside any.
  u32 mStepDepth;
  // A step failed: its reserved clusters may lie in no chain, a rename may have left
  // two records of one name.
  bool mReclaimNeeded;
  // Reading the file back after a failed step failed too.
  bool mResyncFailed;
  // A sync failed: the structures go to disk again before the next step.
  bool mRewriteNeeded;
  // Zeros written straight to disk since the last good sync.
  struct ZeroRun {
    u64 offset;
    u64 count;
  };
  std::vector<ZeroRun> mZeros;
  bool mZerosOverflow;
  // An object with blocks written since the last good sync went away.
  bool mDataLeft;
  // The failure of a sync that lost data no cache holds; kept until the close.
  OSErr mLostError;
  // Opened cleanly for writing: the open mark goes to disk before the first write.
  bool mMarkPending;
  // The record a rename over another file is replacing, while it does (0: none).
  i32 mReplacedIndex;
  u32 mNextFree;
  // While the FAT grows, the new last cluster lies beyond what the FAT describes: its
  // entry is kept here until the FAT's new cluster holds it.
  u32 mPendingCluster;
  u32 mPendingEntry;
  // Each data cluster's predecessor in its chain (0: none), built from the named chains
  // on first need and kept by every entry change from then on.
  std::vector<u32> mPredecessors;
  bool mPredecessorsKnown;
  std::vector<u32> mFAT;
  bool mFATKnown;
};

// One structure change as callers see it (creating, writing, resizing, throwing out or
// renaming a file, compacting, flushing): steps nest, and when the outermost one fails
// the container reads its memory back from the file, so that doing the step again
// starts from what the disk says. The outermost step first settles what a failed one
// left behind.
class FBL_StructureStep {
 public:
  explicit FBL_StructureStep(FBL_DataFile& file);
  ~FBL_StructureStep();
  FBL_StructureStep(const FBL_StructureStep&) = delete;
  FBL_StructureStep& operator=(const FBL_StructureStep&) = delete;

 private:
  FBL_DataFile& mFile;
  bool mOuter;
  int mExceptions;
};

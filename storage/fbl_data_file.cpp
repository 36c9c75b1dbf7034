// The container's structures on disk change in this order, so that a process stopped
// after any single write leaves a container that opens, whose chains never run into a
// free, FAT or out-of-range cluster, and whose flushed files read back whole:
// 1. A cluster is inside the file (its length) before any entry names it.
// 2. New clusters get their entries (their links among themselves and the end mark),
//    written before the one link that reaches them from a chain or a record.
// 3. That link is written next; the record's cluster count and length follow. A record
//    may count fewer clusters than its chain holds (the excess goes with the next
//    change of the file), never more.
// 4. Shrinking: the record gives the clusters up first (written), then the kept
//    cluster's new end mark is written, then the entries it cut off are freed.
// 5. Deleting: the record is cleared (written) before its chain is freed.
// 6. Moving a cluster: the copy is written and gets its successor, and the file is
//    synced; then the one name of the old place (the header and record 0, a record, or
//    the predecessor found along the owner's chain) is switched to the copy in one
//    write, and the file is synced again; only then is the old place freed or reused
//    (and the file synced once more).
// 7. Growing the FAT: the file gains the new last cluster, the cluster after the FAT
//    is copied there (the copy durable on its own), the name is switched to the copy
//    (6) and synced, its old place is written as the new FAT cluster, its entry marks
//    it, and the header's FAT count rises last. Open finds a file one cluster longer
//    than its FAT describes and finishes the growth, or undoes it while the old place
//    is still named.
// 8. Converting old records: the new table is written into clusters of its own, the
//    header switches to it in one write, the old table's clusters are freed last.
// 9. A files-table record across a 1 KB edge (records 42, 85, 170, ... of 24 bytes) is
//    two writes, straight to disk: a record given up loses its name first, one taken
//    gets its name last, a growing chain is counted before the length, a shrinking one
//    after; in between it is a free record, or one that counts more clusters than its
//    length needs.
// Each step is written (the container's header and FAT blocks, or one files-table
// record straight to its place) before the next changes anything: the cache writes a
// structure's blocks lowest offset first, so no two dependent changes are left dirty
// together. These writes are not synced (a caller who needs its data to survive a power
// loss flushes), except where clusters are moved (6, 7), the open mark (written durably
// before the session's first write) and at the end of a conversion (8): after any other
// step a power loss may keep some of the writes since the last sync and not others.
// Structures are reserved before they are linked: the files table owns the clusters of
// a record before the record is written, so no write of a cached table block allocates
// and no operation runs inside itself through an eviction.
// Memory follows the disk: every structure change runs as a step (FBL_StructureStep);
// when one fails, the header, the FAT, the files table and the objects' records are
// read back from the file, so that the step done again starts from what the disk says.
// The next step first frees what the failed one reserved and left in no chain, and
// throws out the second record of a name a failed rename left. An open after an unclean
// close does the same and recounts the files.
// A failed sync is different: the device may have lost anything written since the last
// good one, so memory (not the file) is what it must come to hold. The objects' blocks
// written since are dirty again, and the next step first writes the file's size, the
// zeros written since, the whole FAT, the files table and the header again from memory.
// When data written since had already left the cache (an object went, a block was
// evicted), the container keeps the failure: every later Flush and the Close fail.
#include "storage/fbl_data_file.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <unordered_set>
#include <vector>

#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"

u32 gFBL_Signature = FBL_FourCharCode("QORN");

namespace {
FBL_TemporaryDataFileProvider gTemporaryDataFileProvider = nullptr;
}  // namespace

void FBL_SetTemporaryDataFileProvider(FBL_TemporaryDataFileProvider provider) {
  gTemporaryDataFileProvider = provider;
}

FBL_DataFile* FBL_GetTemporaryDataFile(FBL_DataBase* dataBase, bool create) {
  return gTemporaryDataFileProvider ? gTemporaryDataFileProvider(dataBase, create) : nullptr;
}

namespace {

[[noreturn]] void Damaged() { throw xFBL_DataFileError(ERR_DATAFILE); }

// FAT entries read per step of a scan: one kilobyte.
constexpr u32 kScanEntries = 256;

// Runs of zeros kept for a failed sync; beyond, such a failure loses data.
constexpr size_t kMaxZeroRuns = 1u << 16;

}  // namespace

FBL_DataFile::FBL_DataFile(const FBL_FileSpec* location, FBL_DataBase* dataBase)
    : FBL_FileMacOS(location),
      mOpenFiles(20, false),
      mHeader(),
      mSwap(false),
      mFilesTable(this),
      mDataBase(dataBase),
      mUnclean(false),
      mCountChanged(false),
      mStepDepth(0),
      mReclaimNeeded(false),
      mResyncFailed(false),
      mRewriteNeeded(false),
      mZerosOverflow(false),
      mDataLeft(false),
      mLostError(kFBL_NoErr),
      mMarkPending(false),
      mReplacedIndex(0),
      mNextFree(0),
      mPendingCluster(0),
      mPendingEntry(0),
      mPredecessorsKnown(false),
      mFATKnown(false) {
  SetCache(gFATCache);
  mFilesTable.SetCache(gFATCache);
}

FBL_DataFile::~FBL_DataFile() {
  try {
    while (mOpenCount > 1) FBL_FileMacOS::Close();
    Close();
  } catch (...) {
    // A destructor cannot report; owners who must know close first.
  }
  mFilesTable.CloseTable();
  // Objects that outlive their container keep no blocks that would be written into it.
  for (u32 i = mOpenFiles.GetCount(); i >= 1; --i) {
    FBL_EmbededFile* file = mOpenFiles[i];
    if (file == &mFilesTable) continue;
    if (file->GetFirstBlock()) file->FBL_File::ThrowOut();
    file->mDataFile = nullptr;
    mOpenFiles.RemoveAt(i);
  }
}

// ---------------------------------------------------------------------------------
// Geometry and checks

u64 FBL_DataFile::ClusterOffset(u32 cluster) const {
  return kFBL_HeaderPageSize + u64(cluster - 1) * mHeader.mClusterSize;
}

u64 FBL_DataFile::FATCapacity() const { return u64(mHeader.mFATClusters) * mHeader.mClusterSize / 4; }

u64 FBL_DataFile::FATEnd() const { return kFBL_HeaderPageSize + u64(mHeader.mFATClusters) * mHeader.mClusterSize; }

u32 FBL_DataFile::GetClusterCount() const {
  const u64 length = GetLength();
  if (mHeader.mClusterSize == 0 || length <= kFBL_HeaderPageSize) return 0;
  const u64 clusters = std::min((length - kFBL_HeaderPageSize) / mHeader.mClusterSize, FATCapacity());
  return static_cast<u32>(std::min<u64>(clusters, kFBL_EndOfChain - 1));
}

bool FBL_DataFile::IsDataCluster(u32 cluster) const {
  if (cluster != 0 && cluster == mPendingCluster) return true;
  return cluster > mHeader.mFATClusters && cluster <= GetClusterCount();
}

void FBL_DataFile::CheckDataCluster(u32 cluster) const {
  if (!IsDataCluster(cluster)) Damaged();
}

u32 FBL_DataFile::ChainLimit() const {
  return GetClusterCount() - mHeader.mFATClusters + (mPendingCluster != 0 ? 1 : 0);
}

void FBL_DataFile::CheckOpenFor(const FBL_EmbededFile* file) const {
  if (!file || !file->IsOpen()) throw xFBL_Exception(ERR_ASSERTION_FAIL);
}

void FBL_DataFile::CheckWritable() const {
  if (IsReadOnly()) throw xFBL_Exception(kFBL_WritePermission);
}

u32 FBL_DataFile::GetCacheBlockSize(u64 offset) const {
  const u32 preferred = FBL_FileMacOS::GetCacheBlockSize(offset);
  const u64 end = FATEnd();
  if (offset >= end) return preferred;
  return end - offset < preferred ? static_cast<u32>(end - offset) : preferred;
}

// ---------------------------------------------------------------------------------
// Header

void FBL_DataFile::WriteHeader() {
  u8 bytes[kFBL_HeaderSize];
  FBL_EncodeHeader(mHeader, bytes, mSwap);
  SetPosition(0);
  FBL_File::Write(reinterpret_cast<const char*>(bytes), kFBL_HeaderSize);
  mCountChanged = false;
}

void FBL_DataFile::ReadHeader() {
  mHeader = FBL_DataFileHeader();
  if (GetLength() < kFBL_HeaderPageSize) Damaged();
  u8 bytes[kFBL_HeaderSize];
  SetPosition(0);
  FBL_File::Read(reinterpret_cast<char*>(bytes), kFBL_HeaderSize);
  mSwap = FBL_IsSwappedOrder(bytes[1]);
  mHeader = FBL_DecodeHeader(bytes, mSwap);
  mCountChanged = false;
}

void FBL_DataFile::CheckVersion() const {
  if (mHeader.GetFormatVersion() > kFBL_FormatVersion) throw xFBL_CantOpenNewVersion();
}

void FBL_DataFile::ValidateHeader() {
  CheckVersion();
  const u32 size = mHeader.mClusterSize;
  if (size < kFBL_MinClusterSize || size > kFBL_MaxClusterSize || size % kFBL_MinClusterSize != 0) Damaged();
  if (mHeader.mFATClusters == 0) Damaged();
  // The FAT and at least the files table's cluster lie inside the file, and the FAT
  // describes every cluster the file holds (but one, while it grows).
  const u64 length = GetLength();
  if (length < FATEnd() + size) Damaged();
  mPendingCluster = 0;
  const u64 clusters = (length - kFBL_HeaderPageSize) / size;
  if (clusters == FATCapacity() + 1 && (length - kFBL_HeaderPageSize) % size == 0)
    DetectGrowth();
  else if (clusters > FATCapacity())
    Damaged();
  CheckDataCluster(mHeader.mFilesTableCluster);
}

void FBL_DataFile::DetectGrowth() {
  const u32 source = mHeader.mFATClusters + 1;
  u32 entry = GetFATEntry(source);
  if (entry == source) {
    // Only the header's count is missing: the new FAT cluster holds the entry.
    u8 bytes[4];
    if (FBL_FileMacOS::Read_disk(reinterpret_cast<char*>(bytes), ClusterOffset(source), 4) != 4) Damaged();
    entry = FBL_LoadU32(bytes, mSwap);
  }
  // Until then the new last cluster's successor is that of the cluster it copies.
  mPendingCluster = static_cast<u32>(FATCapacity() + 1);
  mPendingEntry = entry;
}

void FBL_DataFile::FinishGrowth() {
  const u32 source = mHeader.mFATClusters + 1;
  const u32 target = mPendingCluster;
  if (GetFATEntry(source) != source && mPendingEntry != kFBL_FreeCluster &&
      FindName(source, nullptr).kind != ClusterName::kNone) {
    // The move had not switched: the copy goes.
    mPendingCluster = 0;
    FBL_FileMacOS::SetLength(ClusterOffset(target));
    return;
  }
  RaiseFAT();
}

void FBL_DataFile::RaiseFAT() {
  // The cluster after the FAT becomes its next cluster: zeros, and the entry of the new
  // last cluster, which this FAT cluster is the first to describe.
  const u32 source = mHeader.mFATClusters + 1;
  std::vector<char> buffer(mHeader.mClusterSize, 0);
  if (mPendingEntry != kFBL_FreeCluster) FBL_StoreU32(buffer.data(), mPendingEntry, mSwap);
  WriteClusterDirect(source, buffer.data());
  DropCachedCluster(source);
  PutFATEntry(source, source);
  WriteFAT();
  const u32 target = mPendingCluster;
  const u32 entry = mPendingEntry;
  mPendingCluster = 0;
  ++mHeader.mFATClusters;
  // The new FAT cluster describes the new last cluster (its entry written above) and
  // free ones after it.
  if (mFATKnown) {
    mFAT.resize(FATCapacity() + 1, kFBL_FreeCluster);
    if (target != 0 && target < mFAT.size()) mFAT[target] = entry;
  }
  WriteHeader();
  WriteFAT();
}

void FBL_DataFile::WillWrite() {
  if (!mMarkPending) return;
  // On the device before the write it precedes: a stop from here on is seen at the
  // next open.
  mMarkPending = false;
  u8 bytes[4];
  FBL_StoreU32(bytes, 1, mSwap);
  try {
    FBL_FileMacOS::WriteDurable(reinterpret_cast<const char*>(bytes), kFBL_OpenMarkOffset, 4);
  } catch (...) {
    mMarkPending = true;
    throw;
  }
}

void FBL_DataFile::WriteOpenMark(u32 mark) {
  SyncContainer();
  u8 bytes[4];
  FBL_StoreU32(bytes, mark, mSwap);
  FBL_FileMacOS::Write_disk(reinterpret_cast<const char*>(bytes), kFBL_OpenMarkOffset, 4);
  SyncContainer();
  // The cache may hold the header as it was; every block is clean here.
  FBL_File::ThrowOut();
}

// ---------------------------------------------------------------------------------
// Life cycle

void FBL_DataFile::Create(u32 fileType, u32 clusterSize, FBL_DbMode mode, u8 byteOrder) {
  CreateNew(gFBL_Signature, fileType);
  FBL_FileMacOS::Open();
  try {
    u32 size = clusterSize / kFBL_MinClusterSize * kFBL_MinClusterSize;
    size = std::min(std::max(size, kFBL_MinClusterSize), kFBL_MaxClusterSize);

    mHeader = FBL_DataFileHeader();
    mHeader.mByteOrder = FBL_RecordedByteOrder(byteOrder);
    mHeader.mRecordMark = kFBL_RecordMarkNew;
    mHeader.mVersion = kFBL_NewVersionWord;
    mHeader.mClusterSize = size;
    mHeader.mFATClusters = 1;
    mHeader.mFileCount = 1;
    mHeader.mFilesTableCluster = 2;
    mHeader.mMode = mode;
    mHeader.mOpenMark = 1;
    mSwap = FBL_IsSwappedOrder(mHeader.mByteOrder);
    mUnclean = false;
    mNextFree = 0;

    // Growing the new file gives zeros on disk.
    FBL_FileMacOS::SetLength(kFBL_HeaderPageSize + 2 * u64(size));
    WriteHeader();
    PutFATEntry(1, 1);
    PutFATEntry(2, kFBL_EndOfChain);

    FBL_FileRecord own;
    own.mFirstCluster = 2;
    own.mClusterCount = 1;
    own.mLength = kFBL_FileRecordSize;
    own.mNameCode = kFBL_FilesTableNameCode;
    mFilesTable.OpenTable(own, 0);
    mFilesTable.PutFileRecord(0, own);
    mFilesTable.Flush();
    FBL_FileMacOS::Flush();
  } catch (...) {
    Abandon();
    throw;
  }
  Close();
}

void FBL_DataFile::Open() {
  if (mOpenCount != 0) {
    FBL_FileMacOS::Open();
    return;
  }
  FBL_FileMacOS::Open();
  ForgetChains();
  ForgetFAT();
  ForgetSyncFailure();
  try {
    ReadHeader();
    // Everything is checked before the file is touched.
    ValidateHeader();
    LoadFAT();
    ReadOwnRecord(ConvertsRecords() ? kFBL_OldFileRecordSize : kFBL_FileRecordSize);

    mUnclean = mHeader.mOpenMark != 0;
    mNextFree = 0;
    if (!mUnclean && !IsReadOnly()) {
      // Set on disk when the session's first write is about to reach the file: a
      // session that only reads writes and syncs nothing.
      mHeader.mOpenMark = 1;
      mMarkPending = true;
      // The cache holds the header with the mark clear.
      FBL_File::ThrowOut();
    }
    OpenFileTable();
    mReclaimNeeded = false;
    mResyncFailed = false;
    // The count is written lazily, so a stop leaves it stale; the table's index was
    // just built, so counting costs no read.
    RecountFiles();
    if (mUnclean && !IsReadOnly()) {
      ThrowTmpFiles();
      // A stop may have left clusters in no chain and chains longer than their records.
      ReclaimOrphans();
    }
  } catch (...) {
    Abandon();
    throw;
  }
}

void FBL_DataFile::Close() {
  if (mOpenCount == 0) return;
  if (mOpenCount > 1) {
    FBL_FileMacOS::Close();
    return;
  }
  if (!IsReadOnly()) {
    FBL_StructureStep step(*this);
    // What the embedded files still cache is written while the container can take it;
    // the blocks are dropped below.
    WriteEverything();
    // Free clusters taken in ahead of need leave with a clean close.
    Truncate();
    // A container that may have lost data is not closed cleanly: it stays marked. One
    // that nothing was written to has its mark clear still.
    if (mLostError != kFBL_NoErr) {
      SyncContainer();
    } else if (!mMarkPending) {
      mHeader.mOpenMark = 0;
      WriteOpenMark(0);
    }
  }
  mMarkPending = false;
  const OSErr lost = mLostError;
  mLostError = kFBL_NoErr;
  mFilesTable.CloseTable();
  ForgetChains();
  ForgetFAT();
  FBL_File::ThrowOut();
  FBL_FileMacOS::Close();
  if (lost != kFBL_NoErr) throw xFBL_Exception(lost);
}

void FBL_DataFile::WriteEverything() {
  // Writing one structure can change another (a file's new clusters change the FAT and
  // the files table): write until all is clean.
  constexpr int kMaxPasses = 8;
  if (mCountChanged) WriteHeader();
  for (int pass = 0; HasDirtyStructures(); ++pass) {
    if (pass == kMaxPasses) throw xFBL_Exception(ERR_ASSERTION_FAIL);
    for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) {
      FBL_EmbededFile* file = mOpenFiles[i];
      if (file != &mFilesTable) file->Flush();
    }
    mFilesTable.Flush();
    WriteFAT();
  }
}

void FBL_DataFile::Flush() {
  if (!IsOpen() || IsReadOnly()) {
    FBL_FileMacOS::Flush();
    return;
  }
  FBL_StructureStep step(*this);
  WriteEverything();
  SyncContainer();
  // Data written since a sync that failed had left the cache: the device may lack it.
  if (mLostError != kFBL_NoErr) throw xFBL_Exception(mLostError);
}

void FBL_DataFile::SyncContainer() {
  FBL_File::Flush();
  // The container writes its own structures again from memory after a failed sync:
  // its blocks that left the cache lose nothing.
  SetWrittenDataDropped(false);
  try {
    FBL_FileMacOS::Flush();
  } catch (const xFBL_Exception& e) {
    SyncFailed(e.GetErrorCode());
    throw;
  }
  // Everything written so far is on the device.
  mRewriteNeeded = false;
  mZeros.clear();
  mZerosOverflow = false;
  mDataLeft = false;
  // Only the objects that wrote since hold blocks marked as written.
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) {
    FBL_EmbededFile* file = mOpenFiles[i];
    if (!file->mWroteSinceSync) continue;
    file->ForgetWrittenBlocks();
    file->mWroteSinceSync = false;
  }
}

void FBL_DataFile::SyncFailed(OSErr err) {
  mRewriteNeeded = true;
  // A step cut short by the failure may leave clusters in no chain.
  mReclaimNeeded = true;
  bool lost = mDataLeft || mZerosOverflow;
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) {
    FBL_EmbededFile* file = mOpenFiles[i];
    if (file == &mFilesTable || !file->mWroteSinceSync) continue;
    file->RedirtyWrittenBlocks();
    lost = lost || file->WrittenDataDropped();
  }
  if (lost && mLostError == kFBL_NoErr) mLostError = err;
}

void FBL_DataFile::NoteDataLeft() { mDataLeft = true; }

void FBL_DataFile::ForgetSyncFailure() {
  mRewriteNeeded = false;
  mZeros.clear();
  mZerosOverflow = false;
  mDataLeft = false;
  mLostError = kFBL_NoErr;
}

void FBL_DataFile::RewriteSinceSync() {
  // The device may have lost anything written since the last good sync; memory holds
  // what it must hold. The file's size, the zeros, the FAT, the files table and the
  // header go again, straight to disk; the objects' blocks were made dirty again and
  // follow (after the zeros they may cover). Memory does not change, so a failure here
  // leaves the rewrite to the next step.
  FBL_FileMacOS::SetLength(GetLength());
  std::vector<ZeroRun> zeros;
  zeros.swap(mZeros);
  for (const ZeroRun& run : zeros) WriteZerosDirect(run.offset, run.count);
  constexpr u32 kPiece = 64u << 10;
  std::vector<u8> bytes(kPiece);
  const u64 entries = FATCapacity();
  for (u64 done = 0; done < entries;) {
    const u32 count = static_cast<u32>(std::min<u64>(entries - done, kPiece / 4));
    for (u32 i = 0; i < count; ++i) FBL_StoreU32(bytes.data() + 4 * i, GetFATEntry(static_cast<u32>(done + 1 + i)), mSwap);
    FBL_FileMacOS::Write_disk(reinterpret_cast<const char*>(bytes.data()), kFBL_HeaderPageSize + 4 * done, 4 * count);
    done += count;
  }
  const u32 records = mFilesTable.GetRecordCount();
  constexpr u32 kPieceRecords = kPiece / kFBL_FileRecordSize;
  for (u32 first = 0; first < records;) {
    const u32 count = std::min(records - first, kPieceRecords);
    for (u32 i = 0; i < count; ++i)
      mFilesTable.EncodeRecord(mFilesTable.GetFileRecord(static_cast<i32>(first + i)), bytes.data() + i * kFBL_FileRecordSize);
    WriteChainBytes(&mFilesTable, reinterpret_cast<const char*>(bytes.data()), u64(first) * kFBL_FileRecordSize,
                    count * kFBL_FileRecordSize);
    first += count;
  }
  u8 header[kFBL_HeaderSize];
  FBL_EncodeHeader(mHeader, header, mSwap);
  FBL_FileMacOS::Write_disk(reinterpret_cast<const char*>(header), 0, kFBL_HeaderSize);
  mRewriteNeeded = false;
}

void FBL_DataFile::RecountFiles() {
  const u32 inUse = mFilesTable.CountRecordsInUse();
  if (inUse != mHeader.mFileCount) {
    mHeader.mFileCount = inUse;
    mCountChanged = true;
  }
}

// ---------------------------------------------------------------------------------
// Steps

FBL_StructureStep::FBL_StructureStep(FBL_DataFile& file)
    : mFile(file),
      mOuter(file.mStepDepth == 0 && file.IsOpen() && !file.IsReadOnly()),
      mExceptions(std::uncaught_exceptions()) {
  ++mFile.mStepDepth;
  if (!mOuter) return;
  try {
    mFile.BeginStep();
  } catch (...) {
    --mFile.mStepDepth;
    mFile.Resync();
    throw;
  }
}

FBL_StructureStep::~FBL_StructureStep() {
  --mFile.mStepDepth;
  if (!mOuter) return;
  if (std::uncaught_exceptions() <= mExceptions) {
    // What a finished step leaves (checked in test builds): no growth half done, and
    // the count in memory true.
    assert(mFile.mPendingCluster == 0);
    // (An old table being converted keeps no index.)
    assert(mFile.mFilesTable.GetRecordSize() != kFBL_FileRecordSize ||
           mFile.mHeader.mFileCount == mFile.mFilesTable.CountRecordsInUse());
    return;
  }
  // After a failed sync memory is what the device must come to hold, not the file.
  if (mFile.mRewriteNeeded) return;
  mFile.Resync();
}

void FBL_DataFile::BeginStep() {
  if (mRewriteNeeded) RewriteSinceSync();
  if (mResyncFailed) {
    ReadBack();
    mResyncFailed = false;
  }
  // Outside a step a pending cluster is a growth that a failure interrupted.
  if (mPendingCluster != 0) {
    FinishGrowth();
    ForgetChains();
  }
  if (mReclaimNeeded) {
    // A rename over another file that failed halfway left two records of one name: the
    // one it replaces goes.
    const i32 replaced = mReplacedIndex;
    mReplacedIndex = 0;
    if (replaced > 0 && mFilesTable.IsRecordInUse(static_cast<u32>(replaced))) {
      FBL_FileRecord record = mFilesTable.GetFileRecord(replaced);
      if (mFilesTable.HasDuplicateNames() && mFilesTable.CountRecordsNamed(record.mNameCode) > 1)
        ThrowOutEmbeded(&record, replaced);
    }
    if (mFilesTable.HasDuplicateNames()) ThrowOutRecords(false);
    ReclaimOrphans();
  }
}

void FBL_DataFile::Resync() noexcept {
  try {
    ReadBack();
    mResyncFailed = false;
  } catch (...) {
    // The step's own failure is what the caller gets; the next step reads again.
    mResyncFailed = true;
  }
}

void FBL_DataFile::ReadBack() {
  ForgetChains();
  ForgetFAT();
  mPendingCluster = 0;
  // What the cache holds of the header, the FAT and the table is the failed step's.
  mFilesTable.FBL_File::ThrowOut();
  FBL_File::ThrowOut();
  u8 bytes[kFBL_HeaderSize];
  if (FBL_FileMacOS::Read_disk(reinterpret_cast<char*>(bytes), 0, kFBL_HeaderSize) != kFBL_HeaderSize) Damaged();
  mSwap = FBL_IsSwappedOrder(bytes[1]);
  mHeader = FBL_DecodeHeader(bytes, mSwap);
  // The session holds the file open, whether or not its mark has reached it yet.
  mHeader.mOpenMark = 1;
  ValidateHeader();
  LoadFAT();
  const FBL_FileRecord own = ReadOwnRecord(kFBL_FileRecordSize);
  mFilesTable.OpenTable(own, own.mLength);
  mNextFree = 0;
  mCountChanged = false;
  RecountFiles();
  // Every object takes its record from the table as it stands; one whose record is
  // gone no longer names a file.
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) {
    FBL_EmbededFile* file = mOpenFiles[i];
    if (file == &mFilesTable || file->mRecordIndex <= 0) continue;
    const u32 index = static_cast<u32>(file->mRecordIndex);
    if (mFilesTable.IsRecordInUse(index)) {
      file->mRecord = mFilesTable.GetFileRecord(file->mRecordIndex);
      file->mNameCode = file->mRecord.mNameCode;
      file->mChain.clear();
    } else if (file->IsOpen()) {
      file->Detach();
    } else {
      file->ForgetRecord();
    }
  }
  mReclaimNeeded = true;
}

void FBL_DataFile::ReclaimOrphans() {
  mReclaimNeeded = false;
  const u32 clusters = GetClusterCount();
  std::vector<bool> owned(u64(clusters) + 1, false);
  // The last cluster a record counts, where its chain goes on.
  std::vector<u32> cuts;
  bool damaged = false;
  auto walk = [&](const FBL_FileRecord& record) {
    u32 c = record.mFirstCluster;
    for (u32 n = 1; !damaged; ++n) {
      if (record.mClusterCount == 0 || !IsDataCluster(c) || c > clusters || owned[c]) {
        damaged = true;
        return;
      }
      owned[c] = true;
      const u32 next = GetFATEntry(c);
      if (next == kFBL_FreeCluster) {
        damaged = true;
      } else if (n == record.mClusterCount) {
        if (next != kFBL_EndOfChain) cuts.push_back(c);
        return;
      } else if (next == kFBL_EndOfChain) {
        damaged = true;
      }
      c = next;
    }
  };
  walk(mFilesTable.mRecord);
  for (u32 i = 1; i < mFilesTable.GetRecordCount() && !damaged; ++i)
    if (mFilesTable.IsRecordInUse(i)) walk(mFilesTable.GetFileRecord(static_cast<i32>(i)));
  // Nothing is freed on a guess.
  if (damaged) return;
  // Each record already counts only what it keeps: the ends first, then what they cut
  // off and what nothing names.
  for (u32 c : cuts) PutFATEntry(c, kFBL_EndOfChain);
  if (!cuts.empty()) WriteFAT();
  bool freed = false;
  for (u32 c = mHeader.mFATClusters + 1; c <= clusters; ++c) {
    if (owned[c] || GetFATEntry(c) == kFBL_FreeCluster) continue;
    PutFATEntry(c, kFBL_FreeCluster);
    LowerFreeHint(c);
    freed = true;
  }
  if (freed) WriteFAT();
  ForgetChains();
  // A record given up or taken across a block edge may have stopped between its two
  // writes: free, with its other fields still set.
  for (u32 i = 1; i < mFilesTable.GetRecordCount(); ++i) {
    if (mFilesTable.IsRecordInUse(i)) continue;
    const FBL_FileRecord record = mFilesTable.GetFileRecord(static_cast<i32>(i));
    if (record.mFirstCluster != 0 || record.mClusterCount != 0 || record.mLength != 0)
      mFilesTable.PutFileRecord(static_cast<i32>(i), FBL_FileRecord());
  }
  mFilesTable.Flush();
}

bool FBL_DataFile::HasDirtyStructures() const {
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i)
    if (mOpenFiles[i]->HasDirtyBlocks()) return true;
  return mFilesTable.HasDirtyBlocks() || HasDirtyBlocks();
}

void FBL_DataFile::ForgetChains() {
  mPredecessorsKnown = false;
  std::vector<u32>().swap(mPredecessors);
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) mOpenFiles[i]->mChain.clear();
}

void FBL_DataFile::Abandon() {
  mMarkPending = false;
  ForgetChains();
  ForgetFAT();
  // Cleaning up after a failure that is being thrown: later failures add nothing.
  try {
    mFilesTable.CloseTable();
    FBL_File::ThrowOut();
  } catch (...) {
  }
  try {
    FBL_FileMacOS::Close();
  } catch (...) {
  }
}

void FBL_DataFile::DefragmentSegments() {}

bool FBL_DataFile::CheckFile() {
  const u32 clusters = GetClusterCount();
  for (u32 c = 1; c <= clusters; ++c) GetFATEntry(c);
  return true;
}

// ---------------------------------------------------------------------------------
// Files table

FBL_FileRecord FBL_DataFile::ReadOwnRecord(u32 recordSize) {
  const u32 first = mHeader.mFilesTableCluster;
  CheckDataCluster(first);
  u8 bytes[kFBL_FileRecordSize];
  if (FBL_FileMacOS::Read_disk(reinterpret_cast<char*>(bytes), ClusterOffset(first), recordSize) != recordSize)
    Damaged();
  const FBL_FileRecord own =
      recordSize == kFBL_FileRecordSize ? FBL_DecodeFileRecord(bytes, mSwap) : FBL_DecodeOldFileRecord(bytes, mSwap);
  if (own.mFirstCluster != first || own.mNameCode != kFBL_FilesTableNameCode) Damaged();
  if (own.mLength < recordSize || own.mLength % recordSize != 0) Damaged();
  CheckChain(own);
  return own;
}

bool FBL_DataFile::ConvertsRecords() const {
  // The mark tells a converted table from one still to convert: the version stays.
  return mHeader.GetFormatVersion() < kFBL_FirstWideRecordVersion && mHeader.mRecordMark != kFBL_RecordMarkConverted;
}

void FBL_DataFile::OpenFileTable() {
  const bool convert = ConvertsRecords();
  const u32 recordSize = convert ? kFBL_OldFileRecordSize : kFBL_FileRecordSize;
  const FBL_FileRecord own = ReadOwnRecord(recordSize);
  mFilesTable.OpenTable(own, own.mLength, recordSize);
  // A growth of the FAT that a stop interrupted is settled before anything else
  // allocates; read-only, it stays in memory and the chains read through it.
  if (mPendingCluster != 0 && !IsReadOnly()) {
    FinishGrowth();
    ForgetChains();
  }
  if (convert) Convert_FileRecords();
}

void FBL_DataFile::Convert_FileRecords() {
  CheckWritable();
  // The table is open with its old records (OpenFileTable).
  if (mFilesTable.GetRecordSize() != kFBL_OldFileRecordSize) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  const u32 count = mFilesTable.GetRecordCount();
  const u32 size = mHeader.mClusterSize;
  const u64 length = u64(count) * kFBL_FileRecordSize;
  if (length >= (u64(1) << 32)) Damaged();
  const u64 clusters = std::max<u64>(1, (length + size - 1) / size);
  if (clusters >= kFBL_EndOfChain) Damaged();

  // The new table's clusters first: growing the FAT for them may move a cluster the old
  // table names, so the old records are read after.
  const u32 first = ReserveChain(static_cast<u32>(clusters), false);
  WriteFAT();

  const FBL_FileRecord oldOwn = mFilesTable.GetRecord();
  std::vector<u8> oldBytes(static_cast<size_t>(oldOwn.mLength));
  ReadEmbeded(&mFilesTable, reinterpret_cast<char*>(oldBytes.data()), 0, static_cast<u32>(oldBytes.size()));

  FBL_FileRecord own;
  own.mFirstCluster = first;
  own.mClusterCount = static_cast<u32>(clusters);
  own.mLength = length;
  own.mNameCode = kFBL_FilesTableNameCode;
  std::vector<u8> table(static_cast<size_t>(length));
  for (u32 i = 0; i < count; ++i) {
    const FBL_FileRecord record =
        i == 0 ? own : FBL_DecodeOldFileRecord(oldBytes.data() + size_t(i) * kFBL_OldFileRecordSize, mSwap);
    FBL_EncodeFileRecord(record, table.data() + size_t(i) * kFBL_FileRecordSize, mSwap);
  }
  mFilesTable.OpenTable(own, 0);
  mFilesTable.mRecord.mLength = length;
  WriteChainBytes(&mFilesTable, reinterpret_cast<const char*>(table.data()), 0, static_cast<u32>(length));
  FBL_FileMacOS::Flush();
  // One write switches to the new table.
  mHeader.mFilesTableCluster = first;
  mHeader.mRecordMark = kFBL_RecordMarkConverted;
  WriteHeader();
  FBL_FileMacOS::Flush();
  FreeChain(oldOwn.mFirstCluster, kFBL_FreeCluster, true);
  WriteFAT();
  mFilesTable.OpenTable(own, length);
  // The old format's count is not trusted further than its records.
  RecountFiles();
}

void FBL_DataFile::ThrowTmpFiles() { ThrowOutRecords(true); }

void FBL_DataFile::ThrowOutRecords(bool temporaries) {
  // Everything is looked at before anything changes. A record that cannot be read or
  // whose chain is damaged ends the walk without an error. A second record of a name
  // (a rename over another file stopped halfway) goes too: lookups find the first.
  std::vector<i32> doomed;
  std::unordered_set<u64> names;
  for (u32 i = 1; i < mFilesTable.GetRecordCount(); ++i) {
    FBL_FileRecord record;
    try {
      record = mFilesTable.GetFileRecord(static_cast<i32>(i));
      if (!record.InUse()) continue;
      const bool temporary = temporaries && FBL_NameCodeKind(record.mNameCode) < 0;
      if (!temporary && names.insert(record.mNameCode).second) continue;
      CheckChain(record);
    } catch (const xFBL_DataFileError&) {
      break;
    }
    doomed.push_back(static_cast<i32>(i));
  }
  for (i32 index : doomed) {
    FBL_FileRecord record = mFilesTable.GetFileRecord(index);
    ThrowOutEmbeded(&record, index);
  }
}

// ---------------------------------------------------------------------------------
// The FAT

u32 FBL_DataFile::GetFATEntry(u32 cluster) {
  if (cluster != 0 && cluster == mPendingCluster) return mPendingEntry;
  if (cluster == 0 || cluster > FATCapacity()) Damaged();
  if (mFATKnown) return mFAT[cluster];
  u8 bytes[4];
  SetPosition(kFBL_HeaderPageSize + 4 * u64(cluster - 1));
  FBL_File::Read(reinterpret_cast<char*>(bytes), 4);
  return FBL_LoadU32(bytes, mSwap);
}

void FBL_DataFile::PutFATEntry(u32 cluster, u32 value) {
  const bool pending = cluster != 0 && cluster == mPendingCluster;
  if (!pending && (cluster == 0 || cluster > FATCapacity())) Damaged();
  const u32 old = mPredecessorsKnown ? GetFATEntry(cluster) : 0;
  if (pending) {
    mPendingEntry = value;
  } else {
    u8 bytes[4];
    FBL_StoreU32(bytes, value, mSwap);
    SetPosition(kFBL_HeaderPageSize + 4 * u64(cluster - 1));
    try {
      FBL_File::Write(reinterpret_cast<const char*>(bytes), 4);
    } catch (...) {
      // Whether the cache took the value is not known: entries are read from it again.
      ForgetFAT();
      throw;
    }
    if (mFATKnown) mFAT[cluster] = value;
  }
  if (mPredecessorsKnown) NoteLink(cluster, old, value);
}

void FBL_DataFile::LoadFAT() {
  // Read straight from the file while the cache holds nothing changed (at open).
  ForgetFAT();
  const u64 entries = FATCapacity();
  std::vector<u32> fat(entries + 1, 0);
  constexpr u32 kPiece = 64u << 10;
  std::vector<u8> bytes(kPiece);
  for (u64 done = 0; done < entries;) {
    const u32 count = static_cast<u32>(std::min<u64>(entries - done, kPiece / 4));
    if (FBL_FileMacOS::Read_disk(reinterpret_cast<char*>(bytes.data()), kFBL_HeaderPageSize + 4 * done, 4 * count) != 4 * count)
      Damaged();
    for (u32 i = 0; i < count; ++i) fat[done + 1 + i] = FBL_LoadU32(bytes.data() + 4 * i, mSwap);
    done += count;
  }
  mFAT.swap(fat);
  mFATKnown = true;
}

void FBL_DataFile::ForgetFAT() {
  mFATKnown = false;
  std::vector<u32>().swap(mFAT);
}

namespace {

// An entry value that links to another cluster (not free, not an end, not a FAT mark).
bool IsLink(u32 cluster, u32 value) { return value != kFBL_FreeCluster && value != kFBL_EndOfChain && value != cluster; }

}  // namespace

void FBL_DataFile::NoteLink(u32 cluster, u32 old, u32 value) {
  if (IsLink(cluster, old) && old < mPredecessors.size() && mPredecessors[old] == cluster) mPredecessors[old] = 0;
  if (IsLink(cluster, value)) {
    if (value >= mPredecessors.size()) mPredecessors.resize(u64(value) + 1, 0);
    mPredecessors[value] = cluster;
  }
}

void FBL_DataFile::KnowPredecessors(const u32* head) {
  if (mPredecessorsKnown) return;
  mPredecessors.assign(static_cast<size_t>(FATCapacity() + 2), 0);
  // From the chains that are named only: a cluster left pointing into a chain by a stop
  // is no predecessor.
  const u32 limit = ChainLimit();
  auto walk = [&](u32 first) {
    u32 c = first;
    for (u32 steps = 0; steps < limit; ++steps) {
      if (c == kFBL_EndOfChain || !IsDataCluster(c)) return;
      const u32 next = GetFATEntry(c);
      if (!IsLink(c, next) || next >= mPredecessors.size() || mPredecessors[next] != 0) return;
      mPredecessors[next] = c;
      c = next;
    }
  };
  walk(mFilesTable.mRecord.mFirstCluster);
  if (head) walk(*head);
  const bool indexed = mFilesTable.GetRecordSize() == kFBL_FileRecordSize;
  for (u32 i = 1; i < mFilesTable.GetRecordCount(); ++i) {
    if (indexed && !mFilesTable.IsRecordInUse(i)) continue;
    const FBL_FileRecord record = mFilesTable.GetFileRecord(static_cast<i32>(i));
    if (record.InUse()) walk(record.mFirstCluster);
  }
  mPredecessorsKnown = true;
}

void FBL_DataFile::WriteFAT() { FBL_File::Flush(); }

u32 FBL_DataFile::FindIndexOfClusterWithValue(u32 value, u32 start) {
  if (start == 0 || mHeader.mClusterSize == 0 || mHeader.mFATClusters == 0) Damaged();
  const u64 capacity = FATCapacity();
  if (mFATKnown) {
    const auto at = std::find(mFAT.begin() + std::min<u64>(start, mFAT.size()), mFAT.end(), value);
    return at == mFAT.end() ? 0 : static_cast<u32>(at - mFAT.begin());
  }
  u8 bytes[4 * kScanEntries];
  for (u64 c = start; c <= capacity;) {
    const u32 n = static_cast<u32>(std::min<u64>(kScanEntries, capacity - c + 1));
    SetPosition(kFBL_HeaderPageSize + 4 * (c - 1));
    FBL_File::Read(reinterpret_cast<char*>(bytes), 4 * n);
    for (u32 i = 0; i < n; ++i)
      if (FBL_LoadU32(bytes + 4 * i, mSwap) == value) return static_cast<u32>(c + i);
    c += n;
  }
  return 0;
}

// No free cluster lies below the hint: every freeing lowers it. The search starts after
// the FAT, so that a FAT cluster whose damaged entry reads as free is never handed out.
u32 FBL_DataFile::FindFreeCluster() {
  return FindIndexOfClusterWithValue(kFBL_FreeCluster, std::max(mNextFree, mHeader.mFATClusters + 1));
}

u32 FBL_DataFile::DefineNextFreeCluster() {
  mNextFree = FindFreeCluster();
  return mNextFree;
}

void FBL_DataFile::LowerFreeHint(u32 cluster) {
  if (cluster < (mNextFree ? mNextFree : 1)) mNextFree = cluster;
}

u32 FBL_DataFile::NextInChain(u32 cluster) {
  const u32 next = GetFATEntry(cluster);
  if (next == kFBL_EndOfChain) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  if (next == kFBL_FreeCluster) Damaged();
  CheckDataCluster(next);
  return next;
}

u32 FBL_DataFile::ChainLengthAfter(u32 cluster, u32* last) {
  // A chain holds each data cluster at most once: a longer walk is a cycle.
  const u32 limit = ChainLimit();
  u32 length = 0;
  u32 at = cluster;
  for (u32 next = GetFATEntry(cluster); next != kFBL_EndOfChain; next = GetFATEntry(next)) {
    if (next == kFBL_FreeCluster) Damaged();
    CheckDataCluster(next);
    if (++length >= limit) Damaged();
    at = next;
  }
  if (last) *last = at;
  return length;
}

bool FBL_DataFile::EndsInFilesTable(u32 last) {
  const FBL_FileRecord& table = mFilesTable.mRecord;
  if (table.mFirstCluster == 0 || table.mClusterCount == 0) return false;
  // From the table's kept chain position: no walk of its whole chain per check.
  u32 tableLast = FindNthClusterInFile(&mFilesTable, table.mClusterCount);
  ChainLengthAfter(tableLast, &tableLast);
  return last == tableLast;
}

void FBL_DataFile::CheckChain(const FBL_FileRecord& record) {
  CheckDataCluster(record.mFirstCluster);
  if (record.mClusterCount == 0 || u64(record.mClusterCount) * mHeader.mClusterSize < record.mLength) Damaged();
  // A chain may be longer than its record says (a stop between linking and recording);
  // the excess goes with the next change of the file.
  u32 last = record.mFirstCluster;
  if (1 + ChainLengthAfter(record.mFirstCluster, &last) < record.mClusterCount) Damaged();
  if (record.mNameCode != kFBL_FilesTableNameCode && EndsInFilesTable(last)) Damaged();
}

u32 FBL_DataFile::FindNthClusterInFile(FBL_EmbededFile* file, u32 n) {
  if (n == 0) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  if (mHeader.mClusterSize == 0 || mHeader.mFATClusters == 0) Damaged();
  const u32 first = file->mRecord.mFirstCluster;
  // The first cluster is known without the kept chain (a new small file needs none).
  if (n == 1) {
    CheckDataCluster(first);
    return first;
  }
  // The chain in memory is walked (and checked) once as far as it is needed, then kept
  // by the file's growth, shrinking and cluster moves: a block load reads no FAT
  // entry, and neither do the files table's writes from inside evictions.
  std::vector<u32>& chain = file->mChain;
  if (!chain.empty() && chain.front() != first) chain.clear();
  if (n <= chain.size()) return chain[n - 1];
  if (chain.empty()) {
    CheckDataCluster(first);
    chain.push_back(first);
  }
  const u32 limit = ChainLimit();
  while (chain.size() < n) {
    if (chain.size() >= limit) Damaged();
    chain.push_back(NextInChain(chain.back()));
  }
  return chain[n - 1];
}

u32 FBL_DataFile::GetEofCluster(FBL_EmbededFile* file) {
  const u64 length = file->mRecord.mLength;
  if (length == 0) return FindNthClusterInFile(file, 1);
  return FindNthClusterInFile(file, static_cast<u32>((length - 1) / mHeader.mClusterSize + 1));
}

void FBL_DataFile::FreeLink(u32 cluster, u32 value) {
  FBL_StructureStep step(*this);
  FreeChain(cluster, value, true);
}

void FBL_DataFile::FreeChain(u32 cluster, u32 value, bool mayBeFilesTable) {
  CheckDataCluster(cluster);
  const u32 rest = GetFATEntry(cluster);
  if (rest == kFBL_FreeCluster) Damaged();
  // The whole chain is checked before any of it is freed: a damaged chain must not
  // free a FAT cluster or the files table's clusters.
  u32 last = cluster;
  if (rest != kFBL_EndOfChain) ChainLengthAfter(cluster, &last);
  if (!mayBeFilesTable && EndsInFilesTable(last)) Damaged();
  // The new end (or the freed head) is written before anything after it is freed.
  PutFATEntry(cluster, value);
  if (value == kFBL_FreeCluster) LowerFreeHint(cluster);
  WriteFAT();
  for (u32 c = rest; c != kFBL_EndOfChain;) {
    const u32 next = GetFATEntry(c);
    PutFATEntry(c, kFBL_FreeCluster);
    LowerFreeHint(c);
    c = next;
  }
  WriteFAT();
}

u32 FBL_DataFile::ReserveChain(u32 count, bool zeroFill) {
  // Each cluster found is marked at once, so that the search moves on; until the link,
  // nothing names these clusters, and an eviction may write their entries early.
  u32 first = 0;
  u32 last = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 free = FindFreeCluster();
    if (free == 0) {
      const u32 oldCapacity = static_cast<u32>(FATCapacity());
      GrowFAT(&first);
      // The chain built so far may have had its last cluster moved with the FAT.
      if (last != 0 && first != 0) {
        last = first;
        for (u32 next = GetFATEntry(last); next != kFBL_EndOfChain; next = GetFATEntry(next)) last = next;
      }
      free = FindIndexOfClusterWithValue(kFBL_FreeCluster, oldCapacity + 1);
      if (free == 0) Damaged();
    }
    // The file holds a cluster before any entry names it; free clusters past its end
    // follow each other, so the rest of the chain is taken in at once.
    if (free > GetClusterCount())
      ExtendTo(static_cast<u32>(std::min<u64>(u64(free) + (count - i) - 1, FATCapacity())), zeroFill);
    PutFATEntry(free, kFBL_EndOfChain);
    if (last != 0) PutFATEntry(last, free);
    if (first == 0) first = free;
    last = free;
    mNextFree = free + 1;
  }
  return first;
}

void FBL_DataFile::ExtendTo(u32 highest, bool zeroFill) {
  const u32 size = mHeader.mClusterSize;
  const u64 end = ClusterOffset(highest) + size;
  if (end <= GetLength()) return;
  if (zeroFill) {
    for (u32 c = GetClusterCount() + 1; c <= highest; ++c) ClearClusterRange(c, 0, size);
  } else {
    FBL_FileMacOS::SetLength(end);
  }
}

void FBL_DataFile::AllocateClusters(FBL_EmbededFile* file, u32 count, bool zeroFill) {
  if (count == 0) return;
  CheckWritable();
  FBL_StructureStep step(*this);
  if (file->mRecord.mClusterCount == 0) Damaged();
  {
    const u32 last = FindNthClusterInFile(file, file->mRecord.mClusterCount);
    if (GetFATEntry(last) != kFBL_EndOfChain) FreeLink(last, kFBL_EndOfChain);
  }
  const u32 first = ReserveChain(count, zeroFill);
  WriteFAT();
  // The file's last cluster may have moved while the FAT grew: found afresh.
  const u32 last = FindNthClusterInFile(file, file->mRecord.mClusterCount);
  PutFATEntry(last, first);
  WriteFAT();
  KeepChainGrowth(file, first, count);
  WriteFileRecord(file);
  FlushStructures(file);
}

void FBL_DataFile::KeepChainGrowth(FBL_EmbededFile* file, u32 first, u32 count) {
  // A chain kept past the record's count held clusters an allocation has just cut off.
  std::vector<u32>& chain = file->mChain;
  const u32 had = file->mRecord.mClusterCount;
  if (chain.size() > had) chain.resize(had);
  if (chain.size() == had && had != 0)
    for (u32 c = first; c != kFBL_EndOfChain && chain.size() < u64(had) + count; c = GetFATEntry(c)) chain.push_back(c);
  file->mRecord.mClusterCount += count;
}

void FBL_DataFile::AppendClusters(FBL_EmbededFile* file, u32 lastCluster, u32 count) {
  if (count == 0) return;
  CheckWritable();
  FBL_StructureStep step(*this);
  if (lastCluster == 0) lastCluster = GetEofCluster(file);
  CheckDataCluster(lastCluster);
  if (GetFATEntry(lastCluster) != kFBL_EndOfChain) Damaged();
  u32 first = GetClusterCount() + 1;
  while (u64(first) + count - 1 > FATCapacity()) {
    // The cluster after the FAT moves to the new last one.
    const u32 moved = mHeader.mFATClusters + 1;
    const u32 target = static_cast<u32>(FATCapacity() + 1);
    GrowFAT();
    if (lastCluster == moved) lastCluster = target;
    first = GetClusterCount() + 1;
  }
  // The new clusters are made part of the file, so that the chain never leaves it.
  FBL_FileMacOS::SetLength(ClusterOffset(first + count));
  for (u32 c = first; c < first + count; ++c) PutFATEntry(c, c + 1 == first + count ? kFBL_EndOfChain : c + 1);
  WriteFAT();
  PutFATEntry(lastCluster, first);
  WriteFAT();
  KeepChainGrowth(file, first, count);
  WriteFileRecord(file);
  FlushStructures(file);
}

void FBL_DataFile::Truncate() {
  const u32 clusters = GetClusterCount();
  u32 last = clusters;
  while (last > mHeader.mFATClusters && GetFATEntry(last) == kFBL_FreeCluster) --last;
  if (last < clusters) FBL_FileMacOS::SetLength(kFBL_HeaderPageSize + u64(last) * mHeader.mClusterSize);
}

// ---------------------------------------------------------------------------------
// Moving clusters

void FBL_DataFile::ReadCluster(u32 cluster, char* buffer) {
  const u32 size = mHeader.mClusterSize;
  if (FBL_FileMacOS::Read_disk(buffer, ClusterOffset(cluster), size) != size) Damaged();
}

void FBL_DataFile::WriteClusterDirect(u32 cluster, const char* data) {
  FBL_FileMacOS::Write_disk(data, ClusterOffset(cluster), mHeader.mClusterSize);
}

void FBL_DataFile::ClearClusterRange(u32 cluster, u32 from, u32 to) {
  if (from < to) WriteZerosDirect(ClusterOffset(cluster) + from, to - from);
}

void FBL_DataFile::WriteZerosDirect(u64 offset, u64 count) {
  static const char zeros[kFBL_MaxClusterSize] = {};
  // Kept until the next good sync, so that a failed one can be made good.
  if (count != 0) {
    if (!mZeros.empty() && mZeros.back().offset + mZeros.back().count == offset)
      mZeros.back().count += count;
    else if (mZeros.size() < kMaxZeroRuns)
      mZeros.push_back(ZeroRun{offset, count});
    else
      mZerosOverflow = true;
  }
  while (count > 0) {
    const u32 n = static_cast<u32>(std::min<u64>(count, sizeof zeros));
    FBL_FileMacOS::Write_disk(zeros, offset, n);
    offset += n;
    count -= n;
  }
}

void FBL_DataFile::DropCachedCluster(u32 cluster) {
  const u64 start = ClusterOffset(cluster);
  const u64 end = start + mHeader.mClusterSize;
  // Releasing writes a dirty block first, which may change the list: look afresh each time.
  while (FBL_Block** h = FindFirstOverlap(start, end)) GetCache()->ReleaseBlockHandle(h);
}

void FBL_DataFile::UpdateEmbFile(u32 from, u32 to) {
  // A cluster is in one chain, but several objects (and the files table) may keep it.
  for (u32 i = 1; i <= mOpenFiles.GetCount(); ++i) {
    FBL_EmbededFile* file = mOpenFiles[i];
    if (file->mRecord.mFirstCluster == from) file->mRecord.mFirstCluster = to;
    std::vector<u32>& chain = file->mChain;
    const auto at = std::find(chain.begin(), chain.end(), from);
    if (at != chain.end()) *at = to;
  }
}

FBL_DataFile::ClusterName FBL_DataFile::FindName(u32 cluster, const u32* head) {
  ClusterName name;
  if (cluster == mFilesTable.mRecord.mFirstCluster) {
    name.kind = ClusterName::kFilesTable;
  } else if (head && cluster == *head) {
    name.kind = ClusterName::kHead;
  } else if (const i32 index = mFilesTable.FindRecordStartingAt(cluster)) {
    name.kind = ClusterName::kRecord;
    name.index = index;
  } else {
    KnowPredecessors(head);
    if (cluster < mPredecessors.size() && mPredecessors[cluster] != 0) {
      name.kind = ClusterName::kPredecessor;
      name.predecessor = mPredecessors[cluster];
    }
  }
  return name;
}

void FBL_DataFile::SwitchName(const ClusterName& name, u32 from, u32 to, u32* head) {
  // The objects first: what the writes below read goes through the new place.
  UpdateEmbFile(from, to);
  switch (name.kind) {
    case ClusterName::kNone:
      break;
    case ClusterName::kFilesTable:
      // Record 0 in the copy first, then the header that makes it the table.
      mFilesTable.mRecord.mFirstCluster = to;
      WriteRecordThrough(0, mFilesTable.mRecord);
      mHeader.mFilesTableCluster = to;
      WriteHeader();
      WriteFAT();
      break;
    case ClusterName::kRecord: {
      FBL_FileRecord record = mFilesTable.GetFileRecord(name.index);
      record.mFirstCluster = to;
      WriteRecordThrough(name.index, record);
      break;
    }
    case ClusterName::kHead:
      *head = to;
      break;
    case ClusterName::kPredecessor:
      PutFATEntry(name.predecessor, to);
      WriteFAT();
      break;
  }
}

void FBL_DataFile::MoveCluster(u32 from, u32 to, bool clearSource, u32 sourceValue) {
  if (from == 0 || to == 0 || from == to) Damaged();
  CheckDataCluster(from);
  CheckDataCluster(to);
  const u32 successor = GetFATEntry(from);
  if (successor == kFBL_FreeCluster || GetFATEntry(to) != kFBL_FreeCluster) Damaged();
  CheckWritable();
  FBL_StructureStep step(*this);
  // Cached changes reach the file first, so that no eviction between the steps writes
  // into the cluster being moved; finding the name loads what the switch will touch.
  mFilesTable.Flush();
  WriteFAT();
  const ClusterName name = FindName(from, nullptr);
  if (name.kind == ClusterName::kNone) {
    // Nothing names it (a stop left it behind): a copy would be a second link into the
    // chain it points to. It is freed instead.
    PutFATEntry(from, sourceValue);
    if (sourceValue == kFBL_FreeCluster) LowerFreeHint(from);
    if (clearSource) ClearClusterRange(from, 0, mHeader.mClusterSize);
    DropCachedCluster(from);
    WriteFAT();
    return;
  }

  std::vector<char> buffer(mHeader.mClusterSize);
  ReadCluster(from, buffer.data());
  WriteClusterDirect(to, buffer.data());
  DropCachedCluster(to);
  try {
    PutFATEntry(to, successor);
    SyncContainer();
    SwitchName(name, from, to, nullptr);
    // The switch is on the device before the old place can be freed or reused: a power
    // loss must not keep the free without the switch.
    SyncContainer();
    PutFATEntry(from, sourceValue);
  } catch (...) {
    // Both places may link to the successor now: the predecessors are found afresh.
    ForgetChains();
    throw;
  }
  if (sourceValue == kFBL_FreeCluster) LowerFreeHint(from);
  if (clearSource) ClearClusterRange(from, 0, mHeader.mClusterSize);
  DropCachedCluster(from);
  SyncContainer();
}

void FBL_DataFile::GrowFAT(u32* head) {
  CheckWritable();
  FBL_StructureStep step(*this);
  const u64 capacity = FATCapacity();
  // The new last cluster must have a number that is neither the end mark nor beyond
  // 32 bits.
  if (capacity + 1 >= kFBL_EndOfChain) Damaged();
  const u32 size = mHeader.mClusterSize;
  const u32 source = mHeader.mFATClusters + 1;
  const u32 target = static_cast<u32>(capacity + 1);
  mFilesTable.Flush();
  WriteFAT();
  ClusterName name;
  u32 successor = GetFATEntry(source);
  if (successor != kFBL_FreeCluster) name = FindName(source, head);
  // A cluster nothing names (left by a stop) is not moved: it becomes the FAT's.
  if (name.kind == ClusterName::kNone) successor = kFBL_FreeCluster;

  const u64 oldLength = GetLength();
  FBL_FileMacOS::SetLength(ClusterOffset(target) + size);
  if (successor != kFBL_FreeCluster) {
    std::vector<char> buffer(size);
    // The cluster after the FAT moves to the new last cluster, which the FAT describes
    // only once it has grown: its entry waits in memory until then.
    try {
      ReadCluster(source, buffer.data());
      // The copy is on the device before anything names it; nothing else need be.
      FBL_FileMacOS::WriteDurable(buffer.data(), ClusterOffset(target), size);
    } catch (const xFBL_Exception& e) {
      // Its sync may have failed: the device may have lost what the last sync had not
      // kept.
      SyncFailed(e.GetErrorCode());
      try {
        FBL_FileMacOS::SetLength(oldLength);
      } catch (...) {
      }
      throw;
    }
  }
  mPendingCluster = target;
  mPendingEntry = kFBL_FreeCluster;
  try {
    PutFATEntry(target, successor);
    if (successor != kFBL_FreeCluster) {
      SwitchName(name, source, target, head);
      // The old place becomes a FAT cluster: the switch is on the device first (a
      // chain being built is named by nothing on disk yet).
      if (name.kind != ClusterName::kHead) SyncContainer();
    }
    RaiseFAT();
  } catch (...) {
    // Memory may now differ from the file in between the steps.
    ForgetChains();
    throw;
  }
}

void FBL_DataFile::Compact() {
  if (!IsOpen()) return;
  CheckWritable();
  FBL_StructureStep step(*this);
  Truncate();
  u32 start = 1;
  for (;;) {
    const u32 last = GetClusterCount();
    if (last <= mHeader.mFATClusters) break;
    const u32 free = FindIndexOfClusterWithValue(kFBL_FreeCluster, start);
    if (free == 0 || free >= last) break;
    MoveCluster(last, free, false, kFBL_FreeCluster);
    start = free + 1;
    FBL_FileMacOS::SetLength(ClusterOffset(last));
    Truncate();
  }
  SyncContainer();
}

bool FBL_DataFile::FirstUseSinceUncleanOpen(u64 nameCode) {
  return mUnclean && !IsReadOnly() && mUsedSinceUnclean.insert(nameCode).second;
}

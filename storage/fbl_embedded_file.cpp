/*
 * Presents a chain of clusters inside a container as a cached file. The cache reaches the disk
 * through Read_disk and Write_disk, which hand the work to the container; the container in turn
 * updates this object's record, chain and sync flag. Each object keeps its own copy of the file's
 * record, so the first Open compares that copy with the files table. Blocks are dropped before the
 * container or the record they belong to changes, since they could otherwise be written into
 * clusters of another file.
 */
#include "storage/fbl_embedded_file.h"

#include <algorithm>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "platform/result_codes.h"
#include "storage/fbl_data_file.h"

namespace {

constexpr u32 kUnit = kCacheUnit;

}  // namespace

FBL_EmbededFile::FBL_EmbededFile(FBL_DataFile* dataFile, u64 nameCode)
    : mNameCode(nameCode), mDataFile(dataFile), mRecord(), mRecordIndex(-1), mWroteSinceSync(false) {
  if (mDataFile) mDataFile->AddOpenFile(this);
}

// The order counts: the flush still needs the container, LeaveContainer then drops the blocks, and
// the object goes off the container's list last.
FBL_EmbededFile::~FBL_EmbededFile() {
  try {
    FBL_File::Flush();
  } catch (...) {
    // A destructor cannot report; owners who must know flush first.
  }
  if (mDataFile) {
    LeaveContainer();
    mDataFile->RemoveOpenFile(this);
  }
}

void FBL_EmbededFile::LeaveContainer() {
  FBL_File::ThrowOut();
  // Asked after the blocks have left the cache and before the written ones are forgotten, for the
  // container must learn of unsynced data that nobody can write again.
  if (mWroteSinceSync && WrittenDataDropped()) mDataFile->NoteDataLeft();
  ForgetWrittenBlocks();
  mWroteSinceSync = false;
}

FBL_DataFile& FBL_EmbededFile::Container() const {
  if (!mDataFile) throw xFBL_Exception(ERR_ASSERTION_NULL);
  return *mDataFile;
}

bool FBL_EmbededFile::IsReadOnly() const { return mDataFile && mDataFile->IsReadOnly(); }

// IsReadOnly is true only with a container present, so mDataFile can be used below without a
// check.
void FBL_EmbededFile::UseDataFileForWrite() {
  if (!IsReadOnly()) return;
  FBL_DataFile* target = FBL_GetTemporaryDataFile(mDataFile->GetDataBase(), true);
  // Without a writable place the write is refused as the read-only container refuses it.
  if (!target || target->IsReadOnly()) throw xFBL_Exception(kFBL_WritePermission);
  MoveToDataFile(target);
}

void FBL_EmbededFile::MoveToDataFile(FBL_DataFile* target) {
  if (target == mDataFile) return;
  if (mOpenCount != 0 || !target) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  // Still goes to the old container; a failure leaves the object there with its blocks.
  FBL_File::Flush();
  // The blocks belong to the old container's clusters.
  if (mDataFile)
    LeaveContainer();
  else
    FBL_File::ThrowOut();
  mLength = 0;
  mPosition = 0;
  // No contents are copied. An index into the old files table means nothing in the new one, so the
  // next Open looks the name code up there.
  ForgetRecord();
  if (mDataFile) mDataFile->RemoveOpenFile(this);
  mDataFile = target;
  mDataFile->AddOpenFile(this);
}

void FBL_EmbededFile::ForgetRecord() {
  mRecord = FBL_FileRecord();
  // Zero cannot stand for "no record": a valid index may be 0, and ExistsOnDisk takes any index
  // from 0 up as known.
  mRecordIndex = -1;
  mChain.clear();
}

void FBL_EmbededFile::Detach() {
  // The file is gone: nothing of it is owed to the device.
  FBL_File::ThrowOut();
  ForgetWrittenBlocks();
  mOpenCount = 0;
  mLength = 0;
  mPosition = 0;
  ForgetRecord();
}

bool FBL_EmbededFile::ExistsOnDisk() {
  if (mRecordIndex >= 0) return true;
  i32 index = 0;
  return Container().GetFilesTable().GetFileByName(mNameCode, &index).InUse();
}

void FBL_EmbededFile::Create() {
  if (ExistsOnDisk()) return;
  // Forgetting the block list would leave its blocks in the cache: they go first.
  FBL_File::ThrowOut();
  ClearValues();
  mChain.clear();
  Container().CreateEmbeded(this);
}

void FBL_EmbededFile::Open() {
  if (mOpenCount == 0) {
    FBL_DataFile& dataFile = Container();
    // Another object of the file may have changed it since this one closed: the record
    // is taken as the table has it now.
    i32 index = 0;
    const FBL_FileRecord record = dataFile.GetFilesTable().GetFileByName(mNameCode, &index);
    if (!record.InUse()) {
      if (mRecordIndex >= 0) ForgetRecord();
    } else if (index != mRecordIndex || !FBL_SameFileRecord(record, mRecord)) {
      // Checked before the members change, so a throw leaves the old record in place.
      dataFile.CheckChain(record);
      mRecord = record;
      mRecordIndex = index;
      mChain.clear();
    }
    mPosition = 0;
    // Data written before the last close and not yet flushed belong to the file too.
    mLength = std::max(mRecord.mLength, CachedExtent());
    // Returns without counting and without throwing; callers must ask whether the file is open.
    if (mRecord.mFirstCluster == 0) return;
  }
  ++mOpenCount;
}

void FBL_EmbededFile::Close() {
  if (mOpenCount == 0) return;
  if (mOpenCount == 1) {
    // Flushed while the count is still 1, because the container takes writes only for an open
    // file. When the flush throws, the file stays open.
    if (GetWriteChanges()) FBL_File::Flush();
    mPosition = 0;
  }
  --mOpenCount;
}

void FBL_EmbededFile::ThrowOut() {
  if (!mDataFile || IsReadOnly() || !ExistsOnDisk()) return;
  Open();
  try {
    // On success the container detaches every listed object with this record index, this one
    // included. The count is then already 0 and the Close below does nothing; after an early
    // failure, Close undoes the Open above.
    Container().ThrowOutEmbeded(&mRecord, mRecordIndex);
  } catch (...) {
    Close();
    throw;
  }
  FBL_File::ThrowOut();
  ForgetWrittenBlocks();
  Close();
  ForgetRecord();
  ClearValues();
}

u32 FBL_EmbededFile::Read_disk(char* buffer, u64 offset, u32 count) {
  return Container().ReadEmbeded(this, buffer, offset, count);
}

u32 FBL_EmbededFile::Write_disk(const char* data, u64 offset, u32 count) {
  return Container().WriteFileBytes(this, data, offset, count);
}

u64 FBL_EmbededFile::GetLength() const {
  if (mOpenCount != 0) return mLength;
  if (!mDataFile) return 0;
  u64 length = mRecord.mLength;
  if (mRecordIndex < 0) {
    i32 index = 0;
    length = mDataFile->GetFilesTable().GetFileByName(mNameCode, &index).mLength;
  }
  return std::max(length, CachedExtent());
}

u32 FBL_EmbededFile::Write(const char* data, u32 count) {
  if (mOpenCount == 0) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  return FBL_File::Write(data, count);
}

void FBL_EmbededFile::SetLength(u64 length) {
  if (mOpenCount == 0) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  FBL_DataFile& dataFile = Container();
  const u64 old = mLength;
  // A length beyond the clusters held means that some growth exists only in the cache. With two
  // clusters of 4,096 bytes, an old length of 9,000 exceeds 8,192, so the blocks are written
  // before the cut.
  if (length < old && (old > u64(mRecord.mClusterCount) * dataFile.GetClusterSize() || old >= (u64(1) << 32)))
    FBL_File::Flush();
  // With 1,024-byte units, cutting 5,000 to 1,500 gives 2,048, while cutting 1,800 to 1,500 leaves
  // 1,800. A cut to 0 stays 0.
  if (GetEncryptor()) {
    if (length > old) {
      // Enciphered zeros, written by the cache in whole units.
      static const char zeros[kUnit] = {};
      const u64 position = mPosition;
      mPosition = old;
      while (mPosition < length) FBL_File::Write(zeros, static_cast<u32>(std::min<u64>(kUnit, length - mPosition)));
      mPosition = position;
      return;
    }
    // Rounded up to whole units, but a cut never makes the file longer than it was.
    if (length != 0) length = std::min(old, (length + kUnit - 1) / kUnit * kUnit);
  }
  dataFile.SetLengthEmbeded(this, length, false);
  // Set before the blocks are cut, as ThrowOutBlocksAfterEOF cuts at mLength.
  mLength = length;
  if (length < old) {
    // Bytes past the end are owed to nobody.
    const bool dropped = WrittenDataDropped();
    ThrowOutBlocksAfterEOF();
    // Puts back the earlier answer, so that blocks discarded by the cut do not count as lost data.
    SetWrittenDataDropped(dropped);
  }
}

void FBL_EmbededFile::ThrowOutBlocksAfterEOF() { CutCachedBlocks(mLength); }

void FBL_EmbededFile::SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) {
  if (GetFirstBlock()) {
    FBL_File::Flush();
    FBL_File::ThrowOut();
  }
  if (direction == FBL_Encryption::kEncrypt)
    AssignEncryptor(cipher);
  else
    AssignDecryptor(cipher);
}

void FBL_EmbededFile::ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> check, FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                       FBL_TSharablePtr<FBL_Encryption> newDecryptor) {
  const FBL_TSharablePtr<FBL_Encryption> decryptor = GetDecryptor();
  // A mismatch returns silently, with the file and its ciphers unchanged.
  if (decryptor ? !(check && decryptor->IsEqual(check)) : bool(check)) return;
  if (!IsEmpty()) {
    Open();
    try {
      FBL_File::Flush();
      // The loop works around the cache, whose blocks would be stale afterwards.
      FBL_File::ThrowOut();
      FBL_DataFile& dataFile = Container();
      const u64 length = mLength;
      // A length of 2,500 becomes 3,072 with 1,024-byte units: the last pass reads 452 bytes and
      // fills 572 with zeros before the ciphers run. The file keeps the rounded length, even when
      // it ends up plain.
      const u64 whole = (length + kUnit - 1) / kUnit * kUnit;
      if (whole > mRecord.mLength) dataFile.SetLengthEmbeded(this, whole, false);
      mLength = whole;
      char unit[kUnit];
      for (u64 at = 0; at < whole; at += kUnit) {
        const u32 stored = static_cast<u32>(std::min<u64>(kUnit, length - at));
        dataFile.ReadEmbeded(this, unit, at, stored);
        std::fill(unit + stored, unit + kUnit, 0);
        if (decryptor) decryptor->ProcessBlock(unit, kUnit);
        if (newEncryptor) newEncryptor->ProcessBlock(unit, kUnit);
        dataFile.WriteEmbeded(this, unit, at, kUnit);
      }
      dataFile.GetFilesTable().Flush();
    } catch (...) {
      Close();
      throw;
    }
    Close();
  }
  // An empty file comes straight here, having no units to convert.
  AssignEncryptor(newEncryptor);
  AssignDecryptor(newDecryptor);
}

bool FBL_EmbededFile::ChangeName(u64 newCode) {
  if (newCode == 0 || newCode == kFBL_FilesTableNameCode || !ExistsOnDisk()) return false;
  FBL_DataFile& dataFile = Container();
  i32 index = 0;
  // This also refuses the file's own present code, which the table finds in use.
  if (dataFile.GetFilesTable().GetFileByName(newCode, &index).InUse()) return false;
  Open();
  try {
    // Changes the object's name code only after the table is flushed, so a failure leaves the
    // object with its old one.
    dataFile.RenameEmbeded(this, newCode);
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return true;
}

#include "storage/fbl_files_table.h"

#include <algorithm>
#include <cstdio>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"

namespace {

// Records read per step of a search: as many as fit in a kilobyte.
constexpr u32 kScanRecords = 1024 / kFBL_FileRecordSize;

// Marks the table as writing for the life of the object.
class WritingScope {
 public:
  explicit WritingScope(bool& flag) : mFlag(flag), mWas(flag) { mFlag = true; }
  ~WritingScope() { mFlag = mWas; }

 private:
  bool& mFlag;
  bool mWas;
};

}  // namespace

FBL_FilesTableEmb::FBL_FilesTableEmb(FBL_DataFile* dataFile)
    : FBL_EmbededFile(dataFile, kFBL_FilesTableNameCode),
      mOwnRecordChanged(false),
      mRecordSize(kFBL_FileRecordSize),
      mWriting(false) {
  mRecordIndex = 0;
  SetCacheBlockSize(1024);
}

FBL_FilesTableEmb::~FBL_FilesTableEmb() {
  try {
    if (IsOpen()) Flush();
  } catch (...) {
    // A destructor cannot report; the container flushes its table when it closes.
  }
}

void FBL_FilesTableEmb::OpenTable(const FBL_FileRecord& own, u64 length, u32 recordSize) {
  FBL_File::ThrowOut();
  mRecordSize = recordSize;
  mRecord = own;
  mRecordIndex = 0;
  mChainN = 0;
  mChainCluster = 0;
  mOwnRecordChanged = false;
  mLength = length;
  mPosition = 0;
  mOpenCount = 1;
}

void FBL_FilesTableEmb::CloseTable() {
  if (GetFirstBlock()) FBL_File::ThrowOut();
  mRecord = FBL_FileRecord();
  mChainN = 0;
  mChainCluster = 0;
  mOwnRecordChanged = false;
  mRecordSize = kFBL_FileRecordSize;
  mLength = 0;
  mPosition = 0;
  mOpenCount = 0;
}

u32 FBL_FilesTableEmb::Write_disk(const char* data, u64 offset, u32 count) {
  WritingScope writing(mWriting);
  return WriteToContainer(data, offset, count);
}

void FBL_FilesTableEmb::Flush() {
  // Inside one of the table's own writes (its growth may move clusters and rewrite
  // records): the flush that is running writes those changes when the write returns.
  if (mWriting) return;
  // Writing may grow the table, which changes its own record: a few passes settle it.
  for (int pass = 0; pass < 8; ++pass) {
    if (mOwnRecordChanged) {
      mOwnRecordChanged = false;
      PutFileRecord(0, mRecord);
    }
    FBL_File::Flush();
    if (!mOwnRecordChanged && !HasDirtyBlocks()) return;
  }
}

FBL_FileRecord FBL_FilesTableEmb::GetFileRecord(i32 index) {
  if (index < 0) return FBL_FileRecord();
  if (index == 0) return mRecord;
  u8 bytes[kFBL_FileRecordSize];
  SetPosition(u64(index) * mRecordSize);
  Read(reinterpret_cast<char*>(bytes), mRecordSize);
  const bool swap = Container().IsSwapped();
  return mRecordSize == kFBL_FileRecordSize ? FBL_DecodeFileRecord(bytes, swap) : FBL_DecodeOldFileRecord(bytes, swap);
}

void FBL_FilesTableEmb::EncodeRecord(const FBL_FileRecord& record, u8* bytes) const {
  const bool swap = Container().IsSwapped();
  if (mRecordSize == kFBL_FileRecordSize)
    FBL_EncodeFileRecord(record, bytes, swap);
  else
    FBL_EncodeOldFileRecord(record, bytes, swap);
}

void FBL_FilesTableEmb::PutFileRecord(i32 index, const FBL_FileRecord& record) {
  if (index < 0) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  const u64 offset = u64(index) * mRecordSize;
  Container().ReserveFilesTable(offset + mRecordSize);
  u8 bytes[kFBL_FileRecordSize];
  EncodeRecord(record, bytes);
  SetPosition(offset);
  Write(reinterpret_cast<const char*>(bytes), mRecordSize);
}

template <class Match>
i32 FBL_FilesTableEmb::FindRecord(Match match, FBL_FileRecord* found) {
  const bool swap = Container().IsSwapped();
  // Every record is looked at: the header's count is not trusted as a bound.
  const u32 records = GetRecordCount();
  u8 bytes[kScanRecords * kFBL_FileRecordSize];
  for (u32 i = 1; i < records;) {
    const u32 n = std::min(kScanRecords, records - i);
    SetPosition(u64(i) * kFBL_FileRecordSize);
    Read(reinterpret_cast<char*>(bytes), n * kFBL_FileRecordSize);
    for (u32 k = 0; k < n; ++k) {
      const FBL_FileRecord record = FBL_DecodeFileRecord(bytes + k * kFBL_FileRecordSize, swap);
      if (match(record)) {
        if (found) *found = record;
        return static_cast<i32>(i + k);
      }
    }
    i += n;
  }
  return -1;
}

FBL_FileRecord FBL_FilesTableEmb::GetFileByName(u64 nameCode, i32* index) {
  if (index) *index = 0;
  FBL_FileRecord record;
  if (nameCode == 0 || !IsOpen()) return record;
  const i32 at = FindRecord([nameCode](const FBL_FileRecord& r) { return r.mNameCode == nameCode; }, &record);
  if (at < 0) return FBL_FileRecord();
  if (index) *index = at;
  return record;
}

i32 FBL_FilesTableEmb::GetFreeFileRef() {
  const i32 at = FindRecord([](const FBL_FileRecord& r) { return !r.InUse(); }, nullptr);
  return at >= 0 ? at : static_cast<i32>(std::max<u32>(GetRecordCount(), 1));
}

void FBL_FilesTableEmb::DumpFiles(const FBL_FileSpec* location) {
  FBL_FileMacOS out(location);
  out.CreateNew(FBL_FourCharCode("ttxt"), FBL_FourCharCode("TEXT"));
  out.Open();
  try {
    char line[96];
    const u32 records = GetRecordCount();
    for (u32 i = 0; i < records; ++i) {
      const FBL_FileRecord record = GetFileRecord(static_cast<i32>(i));
      if (!record.InUse()) continue;
      const int n = std::snprintf(line, sizeof line, "%s%u\t%u\n", EmbTypeToString(FBL_NameCodeKind(record.mNameCode)),
                                  FBL_NameCodeId(record.mNameCode), unsigned(FBL_NameCodeSub(record.mNameCode)));
      out.Write(line, static_cast<u32>(n));
    }
    out.Flush();
  } catch (...) {
    try {
      out.Close();
    } catch (...) {
    }
    throw;
  }
  out.Close();
}

const char* FBL_FilesTableEmb::EmbTypeToString(i16 kind) {
  switch (kind) {
    case -5: return "Join Table \t\t";
    case -4: return "Tmp File2 (used for type conversion)";
    case -3: return "Temporary table \t";
    case -2: return "Locks file \t\t";
    case -1: return "Tmp file \t\t\t";
    case 1: return "Files Table        ";
    case 2: return "Domain             ";
    case 3: return "Table \t\t\t\t";
    case 4: return "Link \t\t\t\t";
    case 5: return "Index \t\t\t\t";
    case 6: return "Index2             ";
    case 7: return "BLOB file\t\t \t";
    case 9: return "Custom domain      ";
    case 10: return "Nulls \t\t\t\t";
    case 11: return "Descriptors \t\t";
    default: return "";
  }
}

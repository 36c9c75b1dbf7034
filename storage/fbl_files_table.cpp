/*
 * Keeps a container's file records on disk together with an in-memory index that answers the
 * lookups. A change goes through PutFileRecord: the container reserves room, the bytes are written
 * through the cache, and IndexRecord then brings the name map, the cluster map and the free heap
 * into line. OpenTable must come first, because it sets the length and record size and fills the
 * index. Record 0 is held in mRecord and reaches the table through Flush. A table with the old
 * record size has no index, so its records are read one at a time.
 */
#include "storage/fbl_files_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"

namespace {

// Marks the table as writing for the life of the object.
class WritingScope {
 public:
  explicit WritingScope(bool& flag) : mFlag(flag), mWas(flag) { mFlag = true; }
  // Puts back the earlier value instead of false, so a nested write that ends does not clear the
  // flag while the outer one is still running.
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
      mWriting(false),
      mDuplicates(0) {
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
  mOwnRecordChanged = false;
  mLength = length;
  mPosition = 0;
  mOpenCount = 1;
  // Comes last because the record count it walks is derived from mLength and mRecordSize.
  BuildIndex();
}

// Does not call Flush, and forgets that the own record was changed, so a caller that wants pending
// changes kept must flush first.
void FBL_FilesTableEmb::CloseTable() {
  if (GetFirstBlock()) FBL_File::ThrowOut();
  mRecord = FBL_FileRecord();
  mChain.clear();
  mOwnRecordChanged = false;
  mRecordSize = kFBL_FileRecordSize;
  mLength = 0;
  mPosition = 0;
  mOpenCount = 0;
  ClearIndex();
}

void FBL_FilesTableEmb::ClearIndex() {
  mRecords.clear();
  mByName.clear();
  mByFirst.clear();
  mFree.clear();
  mDuplicates = 0;
}

i32 FBL_FilesTableEmb::FindRecordStartingAt(u32 cluster) {
  // Cluster 0 stands for no chain. The result 0 can mean "none" because record 0 is never entered
  // in mByFirst.
  if (cluster == 0) return 0;
  if (mRecordSize == kFBL_FileRecordSize) {
    const auto at = mByFirst.find(cluster);
    return at == mByFirst.end() ? 0 : static_cast<i32>(at->second);
  }
  // An old-format table being converted keeps no index.
  for (u32 i = 1; i < GetRecordCount(); ++i) {
    const FBL_FileRecord record = GetFileRecord(static_cast<i32>(i));
    if (record.InUse() && record.mFirstCluster == cluster) return static_cast<i32>(i);
  }
  return 0;
}

void FBL_FilesTableEmb::BuildIndex() {
  ClearIndex();
  // An old-format table is only read while it is converted.
  if (mRecordSize != kFBL_FileRecordSize) return;
  const u32 records = GetRecordCount();
  mRecords.reserve(records);
  const bool swap = Container().IsSwapped();
  constexpr u32 kChunkRecords = 2048;
  std::vector<u8> bytes(size_t(kChunkRecords) * kFBL_FileRecordSize);
  for (u32 i = 0; i < records;) {
    const u32 n = std::min(kChunkRecords, records - i);
    // Reads in chunks straight from the container: 5,000 records take three reads, of 2,048, 2,048
    // and 904 records.
    Container().ReadEmbeded(this, reinterpret_cast<char*>(bytes.data()), u64(i) * kFBL_FileRecordSize,
                            n * kFBL_FileRecordSize);
    for (u32 k = 0; k < n; ++k) {
      const FBL_FileRecord record = FBL_DecodeFileRecord(bytes.data() + size_t(k) * kFBL_FileRecordSize, swap);
      IndexRecord(i + k, record);
    }
    i += n;
  }
}

// Compares the record's old copy with the new one and changes only the maps that are affected. It
// must run for every record written, or lookups by name, by cluster and for a free record go
// wrong.
void FBL_FilesTableEmb::IndexRecord(u32 index, const FBL_FileRecord& given) {
  if (mRecordSize != kFBL_FileRecordSize) return;
  // Fills any gap with empty records that count as free. With 3 records known and index 5 given,
  // 3, 4 and 5 are added and pushed; if 5 is then taken, its heap entry is stale and
  // GetFreeFileRef drops it.
  while (mRecords.size() <= index) {
    mFree.push_back(static_cast<u32>(mRecords.size()));
    std::push_heap(mFree.begin(), mFree.end(), std::greater<u32>());
    mRecords.emplace_back();
  }
  FBL_FileRecord record = given;
  // Record 0 is the table's own; its first cluster is the container's to know.
  if (index == 0) record.mNameCode = kFBL_FilesTableNameCode;
  auto mappedFirst = [index](const FBL_FileRecord& r) { return index != 0 && r.InUse() ? r.mFirstCluster : 0; };
  const FBL_FileRecord old = mRecords[index];
  mRecords[index] = record;
  if (mappedFirst(old) != mappedFirst(record)) {
    const auto at = mByFirst.find(mappedFirst(old));
    // Another record may have claimed the cluster since, so the entry is erased only while it
    // still points to this record.
    if (at != mByFirst.end() && at->second == index) mByFirst.erase(at);
    if (mappedFirst(record) != 0) mByFirst[mappedFirst(record)] = index;
  }
  const u64 code = record.mNameCode;
  // The same name code means that neither the name map nor the heap changes. A record just added
  // above that stays free is already in the heap.
  if (old.mNameCode == code) return;
  if (old.mNameCode != 0) {
    const auto it = mByName.find(old.mNameCode);
    // This record is the one the name map points to. Say records 4 and 9 share a name, with
    // mDuplicates at 1: when 4 loses it, the entry moves to 9 and the count drops to 0. When 9
    // loses it, the entry stays at 4 and only the count drops.
    if (it != mByName.end() && it->second == static_cast<i32>(index)) {
      mByName.erase(it);
      if (mDuplicates > 0) {
        // Another record may have the name too: the first one takes it.
        const auto other = std::find_if(mRecords.begin(), mRecords.end(),
                                        [&](const FBL_FileRecord& r) { return r.mNameCode == old.mNameCode; });
        // mRecords[index] already holds the new record, so the search cannot find the one that is
        // losing the name.
        if (other != mRecords.end()) {
          mByName.emplace(old.mNameCode, static_cast<i32>(other - mRecords.begin()));
          --mDuplicates;
        }
      }
    } else if (mDuplicates > 0) {
      --mDuplicates;
    }
  }
  if (code == 0) {
    mFree.push_back(index);
    std::push_heap(mFree.begin(), mFree.end(), std::greater<u32>());
    return;
  }
  const auto [it, added] = mByName.emplace(code, static_cast<i32>(index));
  // emplace leaves an existing entry alone, so the lower index is put in by hand: if 9 holds the
  // name and 4 arrives, the entry becomes 4 and one duplicate is counted.
  if (!added) {
    ++mDuplicates;
    if (static_cast<i32>(index) < it->second) it->second = static_cast<i32>(index);
  }
}

u32 FBL_FilesTableEmb::CountRecordsInUse() const {
  // A write can lengthen the table before IndexRecord adds the record, so the walk stops at the
  // smaller of the two counts.
  const u32 records = std::min<u32>(GetRecordCount(), static_cast<u32>(mRecords.size()));
  return static_cast<u32>(std::count_if(mRecords.begin(), mRecords.begin() + records,
                                        [](const FBL_FileRecord& r) { return r.InUse(); }));
}

u32 FBL_FilesTableEmb::CountRecordsNamed(u64 nameCode) const {
  const u32 records = std::min<u32>(GetRecordCount(), static_cast<u32>(mRecords.size()));
  // Starts at record 1, leaving out the table's own; the min keeps the start within range when the
  // index is empty.
  return static_cast<u32>(std::count_if(mRecords.begin() + std::min<u32>(records, 1), mRecords.begin() + records,
                                        [&](const FBL_FileRecord& r) { return r.mNameCode == nameCode; }));
}

void FBL_FilesTableEmb::SetLength(u64 length) {
  FBL_EmbededFile::SetLength(length);
  const u32 records = GetRecordCount();
  // Indexing an empty record in place of each one cut off removes its name and cluster from the
  // maps before the vector shrinks. Their numbers stay in the heap, where GetFreeFileRef rejects
  // any that lie past the end.
  for (u32 i = static_cast<u32>(mRecords.size()); i > records; --i) IndexRecord(i - 1, FBL_FileRecord());
  if (mRecords.size() > records) mRecords.resize(records);
}

u32 FBL_FilesTableEmb::Write_disk(const char* data, u64 offset, u32 count) {
  // While the container writes, a Flush that is reached from inside it returns at once.
  WritingScope writing(mWriting);
  if (offset + count > mLength) mLength = offset + count;
  return Container().WriteTableBytes(data, offset, count);
}

void FBL_FilesTableEmb::Flush() {
  // Inside one of the table's own writes (its growth may move clusters and rewrite
  // records): the flush that is running writes those changes when the write returns.
  if (mWriting) return;
  // Writing may grow the table, which changes its own record: a few passes settle it.
  for (int pass = 0; pass < 8; ++pass) {
    if (mOwnRecordChanged) {
      // Cleared before the write, so that a change to the own record made during the write sets it
      // again and brings another pass.
      mOwnRecordChanged = false;
      PutFileRecord(0, mRecord);
    }
    FBL_File::Flush();
    if (!mOwnRecordChanged && !HasDirtyBlocks()) return;
  }
}

FBL_FileRecord FBL_FilesTableEmb::GetFileRecord(i32 index) {
  if (index < 0) return FBL_FileRecord();
  // The copy in the table can lag behind mRecord until Flush, and the index knows only the name
  // code of record 0.
  if (index == 0) return mRecord;
  // The index holds every record as written through the cache.
  if (static_cast<u32>(index) < mRecords.size() && static_cast<u32>(index) < GetRecordCount()) return mRecords[index];
  // Reached for an old-format table, or for a record the index does not hold; the buffer has the
  // size of the new record, which also holds the shorter old one.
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
  // Room is reserved before any byte is written, since WriteAcrossEdge writes to the container
  // directly.
  Container().ReserveFilesTable(offset + mRecordSize);
  u8 bytes[kFBL_FileRecordSize];
  EncodeRecord(record, bytes);
  // Bytes from the record's start to the next edge. Record 42 starts at 1,008, so 16 bytes lie
  // before the edge at 1,024 and 8 after it. A record that ends exactly on an edge gives 24 and is
  // written normally.
  const u32 before = static_cast<u32>(kCacheUnit - offset % kCacheUnit);
  if (mRecordSize == kFBL_FileRecordSize && before < mRecordSize) WriteAcrossEdge(index, record, bytes, before);
  SetPosition(offset);
  Write(reinterpret_cast<const char*>(bytes), mRecordSize);
  // Must follow WriteAcrossEdge, which takes the record's previous contents from the index.
  IndexRecord(static_cast<u32>(index), record);
}

void FBL_FilesTableEmb::WriteAcrossEdge(i32 index, const FBL_FileRecord& record, const u8* bytes, u32 before) {
  // The piece before the edge holds the first cluster and the count (and the length
  // when it is 16 bytes); the piece after holds the name code.
  const FBL_FileRecord old = static_cast<u32>(index) < mRecords.size() ? mRecords[index] : FBL_FileRecord();
  u8 was[kFBL_FileRecordSize];
  EncodeRecord(old, was);
  // A record that is given up loses its name first; one that is taken gets it last; a
  // chain that grows is counted before the length covers it, one that shrinks after.
  bool firstPieceFirst = true;
  if (!record.InUse())
    firstPieceFirst = false;
  else if (old.InUse())
    firstPieceFirst = record.mClusterCount > old.mClusterCount;
  // A chain going from 3 clusters to 5 writes the piece with the count first; one going from 5 to
  // 3, or keeping its count, writes it last.
  const u64 offset = u64(index) * mRecordSize;
  auto write = [&](u32 from, u32 to) {
    // A piece that equals its previous contents is skipped, so a change on one side of the edge
    // costs a single write.
    if (std::memcmp(bytes + from, was + from, to - from) != 0)
      Container().WriteTableBytes(reinterpret_cast<const char*>(bytes) + from, offset + from, to - from);
  };
  if (firstPieceFirst) {
    write(0, before);
    write(before, mRecordSize);
  } else {
    write(before, mRecordSize);
    write(0, before);
  }
}

FBL_FileRecord FBL_FilesTableEmb::GetFileByName(u64 nameCode, i32* index) {
  if (index) *index = 0;
  if (nameCode == 0 || nameCode == kFBL_FilesTableNameCode || !IsOpen()) return FBL_FileRecord();
  const auto it = mByName.find(nameCode);
  if (it == mByName.end()) return FBL_FileRecord();
  const FBL_FileRecord record = GetFileRecord(it->second);
  // The name map and the record must agree; a mismatch is reported instead of handing back another
  // file's record.
  if (record.mNameCode != nameCode) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  if (index) *index = it->second;
  return record;
}

// Only looks at the top of the heap and does not take the record: a second call gives the same
// index until PutFileRecord puts it in use.
i32 FBL_FilesTableEmb::GetFreeFileRef() {
  const u32 records = GetRecordCount();
  while (!mFree.empty()) {
    const u32 top = mFree.front();
    // Drops entries gone stale since they were pushed: records now in use, cut off by shortening,
    // or record 0.
    if (top != 0 && top < records && !mRecords[top].InUse()) return static_cast<i32>(top);
    std::pop_heap(mFree.begin(), mFree.end(), std::greater<u32>());
    mFree.pop_back();
  }
  // At least 1, because index 0 belongs to the table itself even when it has no records yet.
  return static_cast<i32>(std::max<u32>(records, 1));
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
      // The longest label has 36 characters; with two numbers of up to 10 digits, a tab and a
      // newline that makes 58, so the line is never cut and n is its true length.
      const int n = std::snprintf(line, sizeof line, "%s%u\t%u\n", EmbTypeToString(FBL_NameCodeKind(record.mNameCode)),
                                  FBL_NameCodeId(record.mNameCode), unsigned(FBL_NameCodeSub(record.mNameCode)));
      out.Write(line, static_cast<u32>(n));
    }
    out.Flush();
  } catch (...) {
    try {
      // A second failure while closing is swallowed so that the first one is what the caller
      // receives.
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
    // Kinds without a label, such as 0 and 8, give an empty string, so their line starts with the
    // id.
    default: return "";
  }
}

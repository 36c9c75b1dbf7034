// FBL_FilesTableEmb: the embedded file of a container that holds one 24-byte record per
// embedded file; record 0 describes the table itself. It lives in the container object
// and passes through gFATCache. Its own record is kept in memory and written into the
// table only by Flush, so that the table's own writes never write into it re-entrantly.
//
// The table keeps in memory, rebuilt when it is opened, every record, indexes from name
// code to the first record that has it and from first cluster to its record, and a heap
// of free records, so that reading a record, finding a file by name, a chain's owner or
// a free record costs no scan and no read. A record that lies across a block edge is
// written straight to disk at once, piece by piece in an order that keeps it sound after
// each write; the cache writes the same bytes again later.
#pragma once

#include <unordered_map>
#include <vector>

#include "platform/file_spec.h"
#include "storage/fbl_embedded_file.h"

class FBL_FilesTableEmb : public FBL_EmbededFile {
 public:
  explicit FBL_FilesTableEmb(FBL_DataFile* dataFile);
  ~FBL_FilesTableEmb() override;

  // Writes without flushing the table again (it is the table).
  u32 Write_disk(const char* data, u64 offset, u32 count) override;
  // Writes the dirty blocks; when that changed the table's own record, writes it too.
  void Flush() override;
  // Records cut off by shortening leave the index.
  void SetLength(u64 length) override;

  // Record index (its own record for 0); a negative index gives an empty record.
  FBL_FileRecord GetFileRecord(i32 index);
  // The first record in use with that name code and its index; an empty record and
  // index 0 when there is none.
  FBL_FileRecord GetFileByName(u64 nameCode, i32* index);
  // The first free record, or the record count when none is free.
  i32 GetFreeFileRef();
  // The record in use (not the table's own) whose chain starts at cluster; 0 for none.
  i32 FindRecordStartingAt(u32 cluster);
  // Whether record index is in use (without reading it).
  bool IsRecordInUse(u32 index) const { return index < mRecords.size() && mRecords[index].InUse(); }
  // Writes record index through the cache.
  void PutFileRecord(i32 index, const FBL_FileRecord& record);
  // Whether some name is held by two records.
  bool HasDuplicateNames() const { return mDuplicates > 0; }
  // Records in use, the table's own included (a walk of the index).
  u32 CountRecordsInUse() const;
  // Records that hold the name code (a walk of the index).
  u32 CountRecordsNamed(u64 nameCode) const;
  // Records in the table, free ones included.
  u32 GetRecordCount() const { return static_cast<u32>(mLength / mRecordSize); }

  // Lists the files in use, one line each: label, id, a tab, sub-number.
  void DumpFiles(const FBL_FileSpec* location);
  static const char* EmbTypeToString(i16 kind);

  // The container opens and closes the table with its own record; a table of the old
  // format (20-byte records) is open only while it is converted.
  void OpenTable(const FBL_FileRecord& own, u64 length, u32 recordSize = kFBL_FileRecordSize);
  u32 GetRecordSize() const { return mRecordSize; }
  // A record's bytes in the file's order.
  void EncodeRecord(const FBL_FileRecord& record, u8* bytes) const;
  void CloseTable();
  void MarkOwnRecordChanged() { mOwnRecordChanged = true; }

 private:
  // The index follows a record that now has this name code (0: free).
  void IndexRecord(u32 index, const FBL_FileRecord& record);
  void ClearIndex();
  // Reads every record of the table from disk into the index.
  void BuildIndex();
  // A record across a 1 KB edge (42, 85, 170, ... of 24 bytes) is two writes, which may
  // land in two clusters: they go straight to disk, in an order that leaves a sound
  // record after the first (`before` bytes lie before the edge).
  void WriteAcrossEdge(i32 index, const FBL_FileRecord& record, const u8* bytes, u32 before);

  bool mOwnRecordChanged;
  u32 mRecordSize;
  // Set inside the table's own Write_disk.
  bool mWriting;
  // Every record as written (the table's own: its name code only).
  std::vector<FBL_FileRecord> mRecords;
  std::unordered_map<u64, i32> mByName;
  std::unordered_map<u32, u32> mByFirst;
  // Min-heap of records that were free when they were pushed; a record in use on top
  // is dropped when met.
  std::vector<u32> mFree;
  // Records whose name an earlier record already has (a rename over a file stopped
  // halfway); while there are any, losing a name looks for another record of it.
  u32 mDuplicates;
};

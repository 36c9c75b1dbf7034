// FBL_DataBaseFile: the table file of a kernel table, a bit map of existing records
// after an 8-byte header (live record count, highest record id), with the table's
// record-lock file. The kernel database hands the object out by name code and counts
// the tables that hold it; only the database deletes it (when the count falls to 0).
//
// Callers guarantee: one thread at a time; the file is open for every operation that
// reads or writes it (header, bits, free-id search).
#pragma once

#include <vector>

#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_number_files.h"

class FBL_DataBase;
class FBL_Table;

class FBL_DataBaseFile : public FBL_BitSetFile {
 public:
  // Bytes before the bit map.
  static constexpr u16 kHeaderSize = 8;

  // The bit-set file on dataFile named nameCode; header zero, one holder, no lock file.
  FBL_DataBaseFile(FBL_DataBase* db, FBL_DataFile* dataFile, u64 nameCode);
  // Deletes the lock-file object (its file is not thrown out), then the embedded file.
  ~FBL_DataBaseFile() override;

  FBL_DataBase* GetDataBase() const { return mDataBase; }

  // The tables holding the object.
  u32 GetReferenceCount() const { return mReferenceCount; }
  void AddReference() { ++mReferenceCount; }
  // Returns the holders left.
  u32 RemoveReference() { return mReferenceCount ? --mReferenceCount : 0; }

  // Reads the header at offset 0 into mHeader (native order). A header that no write of
  // the record cycle makes (a file shorter than the header, more live records than the
  // highest id, no live record under a highest id) fails with 301 and leaves mHeader as
  // it was.
  void ReadHeader();
  // Makes mHeader what the map holds (the live count its set bits, the highest id the
  // largest of them) in one pass over the map, which also counts the chunks of the
  // free-id search. True when the header or the map's length did not agree with it.
  bool Recount();
  // Writes mHeader at offset 0 in the data file's byte order.
  void WriteHeader();

  // The first existing record after r, 0 when none; the last existing record before r,
  // 0 when none. Both read the map byte by byte through the cached byte.
  u32 NextAfter(u32 r);
  u32 PrevBefore(u32 r);
  // The lowest record id whose bit is clear and that is at most the highest record id;
  // 0 when there is none. Starts at a remembered lower bound and passes over chunks of
  // the map whose ids are all taken (a count of set bits per chunk, made on the first
  // search after the header is read), so that adding into the holes left by deletions
  // scans neither the map from its start nor from the last hole filled.
  u32 FindFree();
  // Sets or clears the existence bit of record r and keeps the free-id search in step.
  void SetExists(u32 r, bool exists);
  // Forgets what the free-id search knows of the map (a new or emptied file).
  void ForgetFree();

  // The map's bytes go to the container only after the fields' files of every table
  // that has the file open have written theirs: a bit never reaches the disk ahead of
  // the values of its record, whichever block the cache writes first.
  u32 Write_disk(const char* data, u64 offset, u32 count) override;
  // The tables whose fields are written first (those that have the file open).
  void AddWriter(FBL_Table* table);
  void RemoveWriter(FBL_Table* table);

  // Whether the header tells the truth of the map: the live count is the number of set
  // bits, the highest id the largest of them, and the map holds no byte past it. Reads
  // the whole map (for checks in tests).
  bool CheckHeader();

  // The header in native order: [0] live record count, [1] highest record id.
  u32 mHeader[2];
  // The record-lock file; null until the table makes it.
  FBL_ULongFile* mLockFile;
  // A failed step of the record cycle whose undo failed too may have left the header
  // apart from the map, in memory or in the file: the table recounts at its next open or
  // close of the file, whatever the container's open mark says.
  bool mHeaderInDoubt;

 private:
  // Ids per chunk of the set-bit counts (512 bytes of the map).
  static constexpr u32 kChunkIds = 4096;

  // The lowest clear bit at or after r that is at most the highest id; 0 when none.
  u32 FreeFrom(u32 r);
  // Counts the set bits of every chunk of ids up to upTo (one read of the map); their
  // sum, and the largest of them into *largest when given.
  u64 CountChunks(u32 upTo, u32* largest);

  std::vector<FBL_Table*> mWriters;
  // Set while the writers' fields are written (their writes never come back here).
  bool mOrdering = false;
  u32 mReferenceCount;
  FBL_DataBase* mDataBase;
  // No id below this one is free.
  u32 mFreeFrom;
  // Set bits per chunk of kChunkIds ids (ids up to the highest), when mChunksCounted.
  std::vector<u16> mChunkSet;
  bool mChunksCounted;
};

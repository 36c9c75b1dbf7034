// FBL_IndexerTask: builds one field's secondary index from all live records of its table
// in one pass, as a task that reports its progress and can be stopped. Every record's key
// goes to the field's bulk builder (GetFieldSorter), which sorts the keys and writes the
// index pages in order. Fixed-size keys of a value file in the machine's byte order are
// read where the data cache holds them, in one pinned block at a time; VarChar keys,
// calculated fields and value files of the other byte order go through the field's record
// reading. The value file (and a BLOB field's BLOB file) is preloaded in 153,600-byte
// chunks for the run, and the blocks read are dropped as the build moves on.
//
// Callers guarantee: the index is the field's index object (the builder stores into the
// field's index) and the caller holds the index's build mutex; the task takes the index's
// add-delete mutex for its whole run. Run it through FBL_Task::DoIndexing, on the calling
// thread or on an FBL_Thread.
//
// Outcomes: an index file that exists is left alone; a table without live records gets an
// empty index file; a build makes the file, with the pair count equal to the table's live
// record count (a NULL has no pair but is counted). A stop (state kStopRequested) or a
// failure leaves no index file: the next open of the index builds it again. A stopped
// build ends with error 371, so that the caller does not take the missing file for a
// built one; a failure passes out of Run after the clean-up.
#pragma once

#include <memory>

#include "foundation/fbl_task.h"
#include "storage/fbl_file.h"

class FBL_BaseField;
class FBL_BitSet;
class FBL_Block;
class FBL_EmbededFile;
class FBL_FieldSorter;
class FBL_IndexFile;
class FBL_Table;

class FBL_IndexerTask : public FBL_Task, public FBL_BlockLocker {
 public:
  // The preload size of the value file and of a BLOB file during a build.
  static constexpr u32 kPreloadSize = 0x25800;

  FBL_IndexerTask(const char* name, FBL_IndexFile* index, FBL_BaseField* field);
  // Unpins a block still pinned; deletes the record set and the builder.
  ~FBL_IndexerTask() override;

  // Percent + 1 for each 2 % of the records, then the builder's points while it stores;
  // 100 and 200 at the end unless stopped.
  void Run() override;

  // A pinned block the cache destroys is forgotten, and fetched again when needed; a move
  // needs nothing, since the block is held by its handle.
  void BlockMessage(u32 code, void* block) override;

 private:
  // Fixed-size keys read in place from the pinned cache block that holds their slot.
  void BuildIndexByCache();
  // Keys loaded record by record into the field (ReadRecord; a calculated field computes
  // its value in AddToIndex).
  void BuildIndexByValue();
  // The frame both ways share: the builder for the live records, the records in
  // ascending id, the progress and the stop; addRecord(recID) hands one record's key to
  // the builder. The builder stores the rest unless stopped; the pair count becomes the
  // live count.
  template <class AddRecord>
  void BuildFrame(AddRecord addRecord);
  // Whether the pinned block's data holds the bytes [offset, offset + size).
  bool PinnedHolds(u64 offset, u32 size) const;
  // Pins the data cache block that holds [offset, offset + size) of the value file; false
  // when the file has no data there.
  bool PinBlockOf(u64 offset, u32 size);
  void Unpin();
  // The index closed (when this task opened it) and its file thrown out, its header not
  // written; DropIndexFile does it on the way out of a failure, keeping that failure.
  void ThrowOutIndex();
  void DropIndexFile();

  FBL_IndexFile* mIndex;
  FBL_BaseField* mField;
  FBL_Table* mTable;
  FBL_EmbededFile* mValueFile;
  std::unique_ptr<FBL_BitSet> mRecords;
  std::unique_ptr<FBL_FieldSorter> mBuilder;
  // The handle of the block pinned for this task, or null.
  FBL_Block** mPinned;
  // Percentage points are counted per (factor / 100) of the records.
  u16 mProgressFactor;
  // The index's file is open for this task.
  bool mIndexOpen;
};

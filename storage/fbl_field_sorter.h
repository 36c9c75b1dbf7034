// FBL_FieldSorter: the bulk builder of a field's secondary index. Instead of adding one
// pair at a time into random pages, it collects (key, RecID) items of one field in a
// large buffer, sorts them by key and then RecID, and adds them to the index in that
// order, so that every insertion lands at the end of its hash group and pages fill
// without splitting. A full buffer is sorted and stored at once and then reused; the
// caller stores the rest at the end. FBL_FieldSorterStr: the same for length-prefixed
// keys (String, VarChar, FixedBinary, VarBinary, Text).
//
// Use: InitBuffers(); for each record the field writes its current key at
// GetWritePosition() (PutValueToIndex) and calls Add(recID); a final StoreToIndex().
// Callers guarantee: the field's index is open and its add-delete mutex held for the
// whole build; the builder runs on its task's thread; the field outlives the builder.
// A stop asked of the task (state finished or stop requested) ends sorting and storing
// early without an error: a stop during the sort stores nothing (the items stay in the
// buffer, which may be full: no Add may follow), a stop while storing keeps what was
// stored.
#pragma once

#include <memory>

#include "platform/types.h"

class FBL_IndexField;
class FBL_IndexFile;
class FBL_Task;

class FBL_FieldSorter {
 public:
  // task may be null (no stop, no progress).
  FBL_FieldSorter(FBL_IndexField& field, u32 recordCount, FBL_Task* task);
  virtual ~FBL_FieldSorter();
  FBL_FieldSorter(const FBL_FieldSorter&) = delete;
  FBL_FieldSorter& operator=(const FBL_FieldSorter&) = delete;

  // The buffer for the items (311 when the memory cannot be had).
  virtual void InitBuffers();
  // The key the field wrote at the write position and recID make the next item; a full
  // buffer is stored at once (failures of the index pass out).
  virtual void Add(u32 recID);
  // Sorts and stores the items, then empties the buffer; a stop during the sort keeps
  // them unstored. The field's current value is its own again on every exit.
  virtual void StoreToIndex();

  // Where the field writes the next key.
  char* GetWritePosition() const { return mWrite; }
  u32 GetItemCount() const { return mItemCount; }
  // Items stored into the index so far in this build.
  u32 GetStoredCount() const { return mStoredCount; }
  // Bytes the buffer may take: three quarters of the available memory unless set lower
  // before InitBuffers.
  u32 GetMemoryBudget() const { return mMemoryBudget; }
  void SetMemoryBudget(u32 bytes) { mMemoryBudget = bytes; }
  u32 GetBufferSize() const { return mBufferSize; }

 protected:
  // Whether the task asks the builder to stop (finished or stop requested).
  bool StopAsked() const;
  // Yields when due, then StopAsked.
  bool YieldAndStop() const;
  // The buffer of bytes, written from its start (311 when the memory cannot be had).
  void AllocateBuffer(u64 bytes);
  // Offsets of n items (311 when the memory cannot be had).
  void AllocateOffsets(u64 n);
  // Adds the sorted items to the index; recIDAt gives the position of an item's RecID.
  template <class RecIDAt>
  void StoreSorted(RecIDAt recIDAt);
  // Empties the buffer after a load is stored.
  void Empty();

  FBL_IndexField& mField;
  FBL_Task* mTask;
  // The room one key may take, and one item.
  u32 mKeyWidth;
  u32 mItemSize;
  u32 mMemoryBudget;
  std::unique_ptr<char[]> mBuffer;
  u32 mBufferSize;
  char* mBufferEnd;
  char* mWrite;
  // The start of each item as an offset into the buffer (4 bytes an item); the sort
  // permutes these, never the items.
  std::unique_ptr<u32[]> mItems;
  u32 mItemCount;
  u32 mRecordCount;
  u32 mStoredCount;

 private:
  // The heap sort of fixed-width items; a stop leaves the order partial.
  void qsort();
};

class FBL_FieldSorterStr : public FBL_FieldSorter {
 public:
  using FBL_FieldSorter::FBL_FieldSorter;

  // Two thirds of the budget, at most room for every record's longest key.
  void InitBuffers() override;
  // The key is its length byte and that many bytes.
  void Add(u32 recID) override;
  void StoreToIndex() override;

 private:
  // The heap sort of length-prefixed items.
  void qsort();
};

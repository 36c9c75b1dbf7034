// FBL_SM: a field's sort map, the rank of every record's value in index order (equal
// values share a rank), kept in a temporary embedded file of kind 6 named by the field's
// base object and handle. FBL_MapSet: the sorting of one selection through sort maps,
// (key, RecID) pairs sorted by the first field's ranks and refined, run by tied run, by
// the ranks of each further field.
//
//   sort-map entry 0      u32 1 when some ranks are shared, else 0
//   entry r (r >= 1)      u32 rank of RecID r, from 1; 0 for a record that has none
//
// Entries are in the byte order of the data file that holds the map. A map has one
// entry per RecID of its table and one more (count = highest RecID + 1); it cannot
// follow a change of the table, so its owner forgets it at the next index insertion.
//
// Callers guarantee: one thread at a time; a map's container outlives it.
#pragma once

#include <memory>

#include "storage/fbl_embedded_file.h"

class FBL_ArraySet;
class FBL_BitSet;
class FBL_IndexField;

class FBL_SM : public FBL_EmbededFile {
 public:
  // A map of count entries in the file nameCode of dataFile, for field (null: a map of
  // its own, whose file goes with the object).
  FBL_SM(FBL_DataFile* dataFile, u64 nameCode, u32 count, FBL_IndexField* field);
  // A map without field throws its file out; a field's map keeps it for a later session.
  ~FBL_SM() override;

  // Makes the file (in a writable container) of count entries, every one 0, and leaves
  // it closed.
  void Create() override;
  // count := the file's entries.
  void Open() override;

  // Entry recID; 307 for a RecID past the map.
  void Set(u32 recID, u32 rank);
  u32 Get(u32 recID);
  // Closes the file and throws it out of its data file.
  void ForgetMap();
  // A new set of count - 1 items: item k (from 1) is the RecID whose rank is k, 0 where
  // no RecID has that rank; ranks past count - 1 are ignored. For maps of distinct ranks.
  FBL_ArraySet* GetReverse();
  // A sort map cannot follow a change of its table: 0, the caller forgets it.
  u32 UpdateOnAdding(u32 recID, u32 rank);
  u32 UpdateOnModifying(u32 recID, u32 rank);

  u32 GetCount() const { return mCount; }
  FBL_IndexField* GetField() const { return mField; }

 private:
  bool Swapped() const;

  FBL_IndexField* mField;
  u32 mCount;
};

// One pair of a map set: the sort key (a rank) and the RecID it sorts.
struct FBL_MapPair {
  u32 mKey;
  u32 mRecID;
};

class FBL_MapSet {
 public:
  // Room for n pairs; ties remain until Analyse or SortSorted says otherwise.
  explicit FBL_MapSet(u32 n);
  FBL_MapSet(const FBL_MapSet&) = delete;
  FBL_MapSet& operator=(const FBL_MapSet&) = delete;
  virtual ~FBL_MapSet();

  // The RecIDs of the set's bits in ascending order become the pairs' RecIDs; at most
  // n are taken, and a set of fewer makes the map set that much shorter.
  void LoadSet(const FBL_BitSet* set);
  // key := the map's rank of the pair's RecID, for every pair (nothing without a map).
  void LoadSM(FBL_SM* sm);
  // Heap sorts of the pairs lo ... hi (both included): by key ascending, descending,
  // and by RecID ascending. Equal keys keep no particular order.
  void qsort(FBL_MapPair* lo, FBL_MapPair* hi);
  void qsort_desc(FBL_MapPair* lo, FBL_MapPair* hi);
  void qsort_id(FBL_MapPair* lo, FBL_MapPair* hi);
  // Ties remain := some pair has the key of the pair before it.
  void Analyse();
  // Sorts every run of equal keys by the map's ranks in the direction, then makes the
  // keys dense ranks 1 ... (distinct count) over the whole set.
  void SortSorted(FBL_SM* sm, bool ascending);
  // A new bit set over the positions 1 ... n: every position when no ties remain, else
  // the first position of every run of equal keys.
  FBL_BitSet* GetGroupMap() const;
  // Every run of two or more equal keys sorted by RecID (when ties remain).
  void SortGroupsByRecID();
  // SortGroupsByRecID, then a new set of the RecIDs in pair order.
  FBL_ArraySet* GetSelection();

  u32 GetCount() const { return mCount; }
  FBL_MapPair* GetPairs() { return mPairs.get(); }
  const FBL_MapPair* GetPairs() const { return mPairs.get(); }
  bool TiesRemain() const { return mTiesRemain; }
  bool IsAscending() const { return mAscending; }

 private:
  // Calls run(first, last) for every run of equal keys of two or more pairs.
  template <class Run>
  void ForEachTiedRun(Run run);

  std::unique_ptr<FBL_MapPair[]> mPairs;
  u32 mCount;
  bool mAscending;
  bool mTiesRemain;
};

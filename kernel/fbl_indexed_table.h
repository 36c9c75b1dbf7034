// FBL_IndexedTable: the table that keeps the secondary indexes of its fields in step with
// its records. It creates, opens (rebuilding what is missing or damaged) and throws out
// the indexes with the table; adds a new record's keys, replaces the keys of the fields
// an update really changes (the stored old values give the keys to remove), removes a
// deleted record's stored keys; refuses a second record with the value of a unique field
// (344) before anything is written. It evaluates searches over its fields: the
// conditions set on them, and a WHERE tree of AND, OR, NOT, leaves, IN lists and IN
// sub-selects. It builds a field's sort map from the field's index.
//
// Callers guarantee what FBL_Table asks, and that a field handed in is one of this
// table's fields. A WHERE tree handed to MakeSearch stays its owner's: the search
// changes and deletes nothing of it (its IN lists and cursors included), so a tree can
// be evaluated again.
#pragma once

#include <vector>

#include "foundation/fbl_array.h"
#include "kernel/fbl_table.h"

class FBL_BaseField;
class FBL_BitSet;
class FBL_SM;
class OBL_FieldConstraints;

class FBL_IndexedTable : public FBL_Table {
 public:
  FBL_IndexedTable(FBL_DataBase* db, u64 nameCode);
  ~FBL_IndexedTable() override;

  // The table's InitTable, then InitIndexes.
  void InitTable() override;
  // The table's files, then an empty index file for every Indexed field.
  void Create() override;
  // The index files and sort maps first, then the table's files.
  void ThrowOut() override;
  // The table's add (with check, the unique checks before anything is written), then
  // the new record's key in every field's index. A field whose key cannot go in has its
  // index thrown out (it is built again from the records at its next open); the add
  // stands.
  u32 AddRecord(bool check) override;
  // Writes the fields whose value differs from the stored one; the indexes of those
  // fields, and of the calculated Indexed fields over them, lose the old key and take
  // the new one. 344 from a unique field before anything is written or removed. A field
  // whose key cannot be moved has its index thrown out.
  void UpdateRecord(bool check) override;
  // Removes the record's stored keys (the stored value of a field edited since the
  // load, not the edit), then the table's delete. A field whose key cannot go has its
  // index thrown out.
  void DeleteRecord(bool checked) override;
  // The unique checks: 344 when the field is Unique and its current value (a calculated
  // field's value for the new record, or for the current one) is in the index already.
  // A NULL never conflicts.
  void CheckFieldAddViolation(FBL_BaseField* field) override;
  void CheckFieldUpdateViolation(FBL_BaseField* field) override;

  // Index life cycle. InitIndexes (nothing when the database allows no indexes): every
  // Indexed field gets its index object; an index file that is missing is built from the
  // records, one that fails to open and close is thrown out and built again (a failing
  // build leaves the field without index file); a sound one lets the field take a still
  // valid sort map.
  virtual void InitIndexes();
  // Index files and sort maps deleted; the index objects stay and build their files
  // again at the next open.
  virtual void ThrowOutAllIndexes();
  // Every index that is not unique thrown out and its object dropped; true when at least
  // one unique index was kept.
  virtual bool ThrowOutAllNotUniqueIndexes();
  // MakeIndexes of every field.
  void MakeIndexes();
  // Calls member for every Indexed field in list order; an index found corrupted (303
  // from the index, xFBL_SXCorrupted) is thrown out and the loop goes on.
  void ForEachIndexedField(void (FBL_BaseField::*member)());

  // The steps of an update. DefineDirtyFields: dirty gets the Indexed fields whose keys
  // change (a stored field whose value differs, after its unique check; a calculated
  // field whose inputs changed), olds the stored fields whose old values must be in
  // their buffers while the old keys go (the inputs of those calculated fields, the
  // dirty stored fields, changed BLOB-family fields). A stored field whose value does
  // not differ loses its changed flag and is not written.
  void DefineDirtyFields(FBL_Array<FBL_BaseField*>& dirty, FBL_Array<FBL_BaseField*>& olds);
  void SwapToOldValues(FBL_Array<FBL_BaseField*>& olds);
  void SwapFromOldValues(FBL_Array<FBL_BaseField*>& olds);
  // The current record's key out of, or into, the index of every field given; a field
  // whose key cannot be moved has its index thrown out.
  void DeleteFromIndexes(FBL_Array<FBL_BaseField*>& fields);
  void AddToIndexes(FBL_Array<FBL_BaseField*>& fields);
  // Every stored field frees its old value.
  void ClearOldValues();

  // Searches; every set is new and the caller's. MakeSearch(): the intersection of the
  // conditions set on the fields (null when no field has one; an empty set of the
  // table's size when one matches nothing); the conditions are used up, also on failure.
  FBL_BitSet* MakeSearch();
  // A WHERE tree on this table; null when the tree yields no set (no leaf this table's
  // fields can answer). An AND or OR node without both subtrees fails with 308, a leaf
  // without field with 307; the sets made so far are freed on any failure.
  FBL_BitSet* MakeSearch(OBL_FieldConstraints* node);

  // A new sort map of the field (owned by the caller, which keeps it in the field's
  // descriptor), created on disk with an entry for every record id and filled from the
  // field's index: the ranks of the values in index order from 1, or, for a Nullable
  // field, 1 for every NULL record and the others from 2. Null for an empty table or a
  // field without index object. On failure the map's file is gone, the field's index is
  // thrown out (to be built again at its next open) and the error passes on.
  FBL_SM* BuildSM(FBL_BaseField* field);

 private:
  // The current record's stored values into the buffers of the fields edited since the
  // load (true when any was), and back.
  bool SwapInStoredValues(FBL_Array<FBL_BaseField*>& olds);
  // The union of the equal searches of the node's field for each text, or for each
  // non-NULL value of the sub-select's first column.
  FBL_BitSet* SearchInList(OBL_FieldConstraints* node);
  FBL_BitSet* SearchSubSelect(OBL_FieldConstraints* node);
  // The table's records without those of the set (which is deleted).
  FBL_BitSet* Complement(FBL_BitSet* set);

  // Room for the record cycle's field lists, kept between calls so that an update or a
  // delete allocates nothing of its own once they have grown to the field count.
  FBL_Array<FBL_BaseField*> mDirty;
  FBL_Array<FBL_BaseField*> mOlds;
  std::vector<u8> mNeeded;
};

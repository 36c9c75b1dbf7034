// FBL_IndexedTable: the table that keeps the secondary indexes of its fields in step with
// its records. So far it builds a field's sort map from the field's index; the index
// upkeep of the record cycle, the unique checks and the searches over its fields come
// with the rest of the class.
//
// Callers guarantee what FBL_Table asks, and that a field handed in is one of this
// table's fields.
#pragma once

#include "kernel/fbl_table.h"

class FBL_BaseField;
class FBL_SM;

class FBL_IndexedTable : public FBL_Table {
 public:
  FBL_IndexedTable(FBL_DataBase* db, u64 nameCode);
  ~FBL_IndexedTable() override;

  // A new sort map of the field (owned by the caller, which keeps it in the field's
  // descriptor), created on disk with an entry for every record id and filled from the
  // field's index: the ranks of the values in index order from 1, or, for a Nullable
  // field, 1 for every NULL record and the others from 2. Null for an empty table or a
  // field without index object. On failure the map's file is gone, the field's index is
  // thrown out (to be built again at its next open) and the error passes on.
  FBL_SM* BuildSM(FBL_BaseField* field);
};

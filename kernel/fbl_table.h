// FBL_Table: the kernel table as far as its fields use it so far: the database, the
// table's own file (whose name code gives the id and kind of the fields' files), the
// record counts, the current record and the field list whose 1-based positions are the
// fields' handles. The record cycle comes with the table itself; until then tests and
// callers supply the implementation. A table outlives the fields connected to it.
#pragma once

#include "platform/types.h"

class FBL_BaseField;
class FBL_DataBase;
class FBL_EmbededFile;

class FBL_Table {
 public:
  FBL_Table() = default;
  FBL_Table(const FBL_Table&) = delete;
  FBL_Table& operator=(const FBL_Table&) = delete;
  virtual ~FBL_Table() = default;

  virtual FBL_DataBase* GetDataBase() const = 0;
  // The table's own file: kind 3 for a persistent table, -3 for a temporary one and 13
  // for a system table of the schema.
  virtual FBL_EmbededFile* GetTableFile() const = 0;
  // Live records, and the highest record id (0 when empty).
  virtual u32 GetRecordCount() const = 0;
  virtual u32 GetMaxRecID() const = 0;
  // The record the fields hold; 0 none.
  virtual u32 GetCurrentRecID() const = 0;

  // Adds a field to the list and returns its position.
  virtual u16 AppendField(FBL_BaseField* field) = 0;
  virtual u16 GetFieldCount() const = 0;
  // The field at a 1-based position; null outside 1 to the count.
  virtual FBL_BaseField* GetField(u16 position) const = 0;
};

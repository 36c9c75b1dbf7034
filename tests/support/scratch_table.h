// A kernel table (id 7, kind 3) of a base object ("Things", id 7) over a new container in
// a scratch folder, with a schema item table in memory, for the fuzz worlds and other
// tests that keep one table for their whole run. It owns the fields it is given; the
// caller closes the table (CloseAll) before it goes.
#pragma once

#include <memory>
#include <vector>

#include "kernel/fbl_base_field.h"
#include "tests/support/one_file_database.h"
#include "tests/support/schema_doubles.h"
#include "tests/support/scratch_folder.h"

struct ScratchTable {
  ScratchFolder folder;
  OneFileContainer container{folder.Item("table.dat")};
  MemoryPropertyStore store;
  TestDataBase db{&container.File(), &store};
  TestBaseObject object{"Things", 7, 0};
  TestTable table{&db};
  std::vector<std::unique_ptr<FBL_BaseField>> fields;

  // Takes the field and gives it to the base object; connected when asked (noCompile:
  // its method is compiled later).
  template <class F>
  F* Add(F* field, bool connect, bool noCompile) {
    fields.emplace_back(field);
    object.Adopt(field);
    if (connect) field->ConnectToTable(&table, true, noCompile);
    return field;
  }
};

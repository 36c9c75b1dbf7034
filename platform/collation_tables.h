// The frozen collation tables of the languages, in place of the system's sort-table
// resources: one table per language of the language map, made once from ICU by
// scripts/make_collation_tables.py and committed (platform/collation_tables.cpp is its
// output; never edit it by hand). The tables live for the whole process.
#pragma once

#include "platform/types.h"

struct SortTable {
  i16 id;               // the system's sort-table id of the language
  const char* name;     // the language's name, as the language map has it
  const char* locale;   // the CLDR locale the order was taken from
  const u8* weights;    // 256 weights: weights[b] is the rank of byte b, a permutation of 0..255
};

// Every table, in the order of the language map; count receives their number.
const SortTable* GetSortTables(u32& count);

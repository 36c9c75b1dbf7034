// International settings of the platform layer: the date order and the date and time
// separators that the original read from the system's 'itl0' resource, and the sort
// tables of its 'itl2' resources. They are fixed here (the sort tables frozen in the
// source), so stored texts, parsed dates and the order of index keys never depend on the
// host's locale.
#pragma once

#include "platform/collation_tables.h"
#include "platform/types.h"

// Date orders as the system numbers them; only the first three are understood by
// the engine's date conversions.
enum IntlDateOrder : u8 {
  kMonthDayYear = 0,
  kDayMonthYear = 1,
  kYearMonthDay = 2,
  kMonthYearDay = 3,
  kDayYearMonth = 4,
  kYearDayMonth = 5
};

struct IntlDateSettings {
  u8 dateOrder;
  char dateSep;
  char timeSep;
};

IntlDateSettings GetIntlDateSettings();

// The sort table of a sort-table id, or null when the system has none of that id.
const SortTable* FindSortTable(i16 id);

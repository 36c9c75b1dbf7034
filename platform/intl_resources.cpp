#include "platform/intl_resources.h"

IntlDateSettings GetIntlDateSettings() { return IntlDateSettings{kMonthDayYear, '/', ':'}; }

const SortTable* FindSortTable(i16 id) {
  // Called when a language is first built, never per comparison.
  u32 count = 0;
  const SortTable* tables = GetSortTables(count);
  for (u32 i = 0; i < count; ++i)
    if (tables[i].id == id) return &tables[i];
  return nullptr;
}

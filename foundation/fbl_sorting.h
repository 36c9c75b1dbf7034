// In-place sorting and binary searches over arrays of u32 record numbers.
// Callers pass valid pointers; `last` is inclusive and must not precede `first`.
#pragma once

#include "platform/types.h"

// Sorts [first, last] ascending in place by heap sort (no extra memory).
void qsort_long(u32* first, u32* last);

// Ascending array: 0-based index of the first item >= value; count if none.
u32 FBL_BinSearch(u32 value, const u32* items, u32 count);

// Descending array: 0-based index of the first item <= value; count if none.
u32 FBL_BinSearchDesc(u32 value, const u32* items, u32 count);

// Sorting a selection two ways: through sort maps and a map set, in the sequence the
// object layer and SQL use (first field's ranks sorted, tied runs refined field by
// field, group starts, selection), and as a reference, std::sort of (v1, v2, v3, RecID)
// tuples with NULL lowest. Both give the RecIDs in order and the 1-based positions where
// a run of equal values begins. Header-only (tests and benchmarks).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "storage/fbl_sort_map.h"

struct SortRow {
  u32 mRecID = 0;
  // One value per sort field; none is NULL.
  std::vector<std::optional<double>> mKeys;
};

struct SortOutcome {
  std::vector<u32> mOrder;
  std::vector<u32> mGroupStarts;
  bool operator==(const SortOutcome& o) const { return mOrder == o.mOrder && mGroupStarts == o.mGroupStarts; }
};

// -1, 0 or 1 for a and b in the field's direction; NULL below every value.
inline int CompareSortKeys(const std::optional<double>& a, const std::optional<double>& b, bool ascending) {
  int c = 0;
  if (!a || !b)
    c = a ? 1 : b ? -1 : 0;
  else
    c = *a < *b ? -1 : *b < *a ? 1 : 0;
  return ascending ? c : -c;
}

inline SortOutcome ReferenceSort(std::vector<SortRow> rows, const std::vector<bool>& ascending) {
  auto compareValues = [&](const SortRow& a, const SortRow& b) {
    for (size_t f = 0; f < ascending.size(); ++f)
      if (int c = CompareSortKeys(a.mKeys[f], b.mKeys[f], ascending[f])) return c;
    return 0;
  };
  std::sort(rows.begin(), rows.end(), [&](const SortRow& a, const SortRow& b) {
    const int c = compareValues(a, b);
    return c != 0 ? c < 0 : a.mRecID < b.mRecID;
  });
  SortOutcome out;
  for (size_t i = 0; i < rows.size(); ++i) {
    out.mOrder.push_back(rows[i].mRecID);
    if (i == 0 || compareValues(rows[i - 1], rows[i]) != 0) out.mGroupStarts.push_back(static_cast<u32>(i + 1));
  }
  return out;
}

// The callers' sequence over the selection's records, one map and direction per field.
inline SortOutcome SortThroughMaps(const FBL_BitSet& selection, const std::vector<FBL_SM*>& maps,
                                   const std::vector<bool>& ascending) {
  FBL_MapSet set(selection.GetCount());
  set.LoadSet(&selection);
  set.LoadSM(maps[0]);
  if (set.GetCount() != 0) {
    FBL_MapPair* pairs = set.GetPairs();
    if (ascending[0])
      set.qsort(pairs, pairs + set.GetCount() - 1);
    else
      set.qsort_desc(pairs, pairs + set.GetCount() - 1);
  }
  set.Analyse();
  for (size_t f = 1; f < maps.size() && set.TiesRemain(); ++f) set.SortSorted(maps[f], ascending[f]);
  SortOutcome out;
  std::unique_ptr<FBL_BitSet> groups(set.GetGroupMap());
  for (u32 p = 1; p <= set.GetCount(); ++p)
    if (groups->Include(p)) out.mGroupStarts.push_back(p);
  std::unique_ptr<FBL_ArraySet> order(set.GetSelection());
  out.mOrder.assign(order->GetItems(), order->GetItems() + order->GetCount());
  return out;
}

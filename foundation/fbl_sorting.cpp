/*
 * Sorts record numbers with a heap sort and finds positions in sorted arrays by halving. SiftDown
 * serves both phases of the sort, first to build the heap and then to repair it after each
 * removal. The searches narrow a half-open range [lo, hi) until it is empty, so count is a
 * possible result.
 */
#include "foundation/fbl_sorting.h"

namespace {

// Restores the max-heap property below `root` within a heap of `size` items.
void SiftDown(u32* heap, size_t root, size_t size) {
  u32 value = heap[root];
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= size) break;
    if (child + 1 < size && heap[child + 1] > heap[child]) ++child;
    if (heap[child] <= value) break;
    heap[root] = heap[child];
    root = child;
  }
  heap[root] = value;
}

}  // namespace

void qsort_long(u32* first, u32* last) {
  if (!first || !last || last <= first) return;
  size_t size = static_cast<size_t>(last - first) + 1;
  // Items from size / 2 on have no children, so the build starts at the last parent.
  for (size_t i = size / 2; i-- > 0;) SiftDown(first, i, size);
  // The root is the largest item left; it goes behind the shrinking heap, which is then repaired.
  for (size_t end = size - 1; end > 0; --end) {
    u32 top = first[0];
    first[0] = first[end];
    first[end] = top;
    SiftDown(first, 0, end);
  }
}

u32 FBL_BinSearch(u32 value, const u32* items, u32 count) {
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    // Items before lo are below value, items from hi on are not. With {3, 5, 5, 9} and 5, hi falls
    // to 2 and then 1, lo rises to 1: the first 5.
    if (items[mid] < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

u32 FBL_BinSearchDesc(u32 value, const u32* items, u32 count) {
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (items[mid] > value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

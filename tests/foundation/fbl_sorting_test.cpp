/*
 * Checks an in-place heap sort and two binary searches over u32 arrays, using the standard library
 * as the reference. The sort takes pointers to its first and last items, both included. The
 * searches return the position of the first match, or the place where the value would go, which is
 * the count when it lies past the end.
 */
#include "foundation/fbl_sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

TEST(Sorting, HeapSortMatchesStdSort) {
  std::mt19937 rng(7);
  for (size_t n : {1u, 2u, 3u, 8u, 31u, 1000u}) {
    std::vector<u32> v(n);
    for (auto& x : v) x = rng() % (n < 10 ? 4u : 0xFFFFFFFFu);  // small ranges force duplicates
    std::vector<u32> expected = v;
    std::sort(expected.begin(), expected.end());
    // The last pointer is inclusive, hence the - 1, and n starts at 1 because an empty array has
    // no last item.
    qsort_long(v.data(), v.data() + n - 1);
    EXPECT_EQ(v, expected) << "n=" << n;
  }
}

TEST(Sorting, HeapSortKeepsExtremeValuesAndIgnoresOtherItems) {
  u32 v[] = {99, 0xFFFFFFFFu, 0, 5, 0xFFFFFFFFu, 1, 99};
  qsort_long(v + 1, v + 5);  // sorts only the middle five
  EXPECT_EQ(v[0], 99u);
  EXPECT_EQ(v[6], 99u);
  EXPECT_EQ(v[1], 0u);
  EXPECT_EQ(v[2], 1u);
  EXPECT_EQ(v[3], 5u);
  EXPECT_EQ(v[4], 0xFFFFFFFFu);
  EXPECT_EQ(v[5], 0xFFFFFFFFu);
}

TEST(Sorting, BinSearchExamples) {
  u32 asc[] = {1, 3, 5, 7};
  EXPECT_EQ(FBL_BinSearch(5, asc, 4), 2u);
  EXPECT_EQ(FBL_BinSearch(8, asc, 4), 4u);
  EXPECT_EQ(FBL_BinSearch(0, asc, 4), 0u);
  EXPECT_EQ(FBL_BinSearch(5, asc, 0), 0u);
  u32 desc[] = {7, 5, 3};
  EXPECT_EQ(FBL_BinSearchDesc(5, desc, 3), 1u);
  EXPECT_EQ(FBL_BinSearchDesc(2, desc, 3), 3u);
  EXPECT_EQ(FBL_BinSearchDesc(9, desc, 3), 0u);
  EXPECT_EQ(FBL_BinSearchDesc(5, desc, 0), 0u);
}

TEST(Sorting, BinSearchAgreesWithLowerBound) {
  std::mt19937 rng(11);
  for (size_t n : {0u, 1u, 2u, 5u, 64u, 257u}) {
    std::vector<u32> v(n);
    // Items are at most 49, so 50 and 51 test values above everything, and 257 items in 50 values
    // force duplicates.
    for (auto& x : v) x = rng() % 50;
    std::sort(v.begin(), v.end());
    std::vector<u32> d(v.rbegin(), v.rend());
    for (u32 value = 0; value <= 51; ++value) {
      auto asc = std::lower_bound(v.begin(), v.end(), value) - v.begin();
      EXPECT_EQ(FBL_BinSearch(value, v.data(), u32(n)), u32(asc));
      // Descending order needs std::greater, which finds the first item not greater than value.
      auto des = std::lower_bound(d.begin(), d.end(), value, std::greater<u32>()) - d.begin();
      EXPECT_EQ(FBL_BinSearchDesc(value, d.data(), u32(n)), u32(des));
    }
  }
}

/*
 * Checks that memory figures are read from text in the forms Linux gives them, with a false return
 * when the text holds no usable figure.
 */
#include "platform/memory_info.h"

#include <gtest/gtest.h>

TEST(MemoryInfo, ParsesMemAvailableInKilobytes) {
  u64 bytes = 0;
  EXPECT_TRUE(
      ParseMemAvailable("MemTotal:  100 kB\nMemFree: 5 kB\nMemAvailable:    2048 kB\n", bytes));
  EXPECT_EQ(bytes, 2048u * 1024);
  EXPECT_FALSE(ParseMemAvailable("MemTotal: 100 kB\n", bytes));
  EXPECT_FALSE(ParseMemAvailable(nullptr, bytes));
  // Twenty nines exceed 2^64 - 1 even before the kilobytes are multiplied by 1024, so the result
  // saturates instead of failing.
  EXPECT_TRUE(ParseMemAvailable("MemAvailable: 99999999999999999999 kB", bytes));
  EXPECT_EQ(bytes, UINT64_MAX);
}

TEST(MemoryInfo, ParsesCgroupLimits) {
  u64 bytes = 0;
  EXPECT_TRUE(ParseCgroupLimit("536870912\n", bytes));
  EXPECT_EQ(bytes, 536870912u);
  EXPECT_FALSE(ParseCgroupLimit("max\n", bytes));                  // v2: no limit
  EXPECT_FALSE(ParseCgroupLimit("9223372036854771712\n", bytes));  // v1: no limit
  EXPECT_FALSE(ParseCgroupLimit("", bytes));
}

TEST(MemoryInfo, AvailableMemoryIsClampedTo32Bits) {
  u32 available = GetAvailableMemory();
  EXPECT_GT(available, 0u);
}

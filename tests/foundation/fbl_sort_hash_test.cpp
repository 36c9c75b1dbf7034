/*
 * Checks that the hashes reduce a key to a one-byte group number, mostly its leading byte. For
 * signed keys the top bit is flipped, so negative values land in groups 0x00 to 0x7F, below the
 * positive ones. The first test pins single values and the second walks each signed range to see
 * that groups never go down.
 */
#include "foundation/fbl_sort_hash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// T must have the width that f reads, because only the value's address is passed on.
template <class T>
unsigned char Hash(FBL_SortHashFunc f, T v) {
  return f(&v);
}

}  // namespace

TEST(SortHash, ValuesOfEachType) {
  EXPECT_EQ(Hash<i32>(FBL_SortHashOfLong, 5), 0x80);
  EXPECT_EQ(Hash<u32>(FBL_SortHashOfLong, 0xFFFFFFFF), 0x7F);
  EXPECT_EQ(Hash<i32>(FBL_SortHashOfLong, INT32_MIN), 0x00);
  EXPECT_EQ(Hash<i32>(FBL_SortHashOfLong, INT32_MAX), 0xFF);
  EXPECT_EQ(Hash<u32>(FBL_SortHashOfULong, 0x12345678), 0x12);
  EXPECT_EQ(Hash<u32>(FBL_SortHashOfULong, 0x00FFFFFF), 0x00);  // every UMedium key: group 0
  EXPECT_EQ(Hash<u16>(FBL_SortHashOfUShort, 0xAB01), 0xAB);
  EXPECT_EQ(Hash<i16>(FBL_SortHashOfShort, -1), 0x7F);
  EXPECT_EQ(Hash<i16>(FBL_SortHashOfShort, 1), 0x80);
  EXPECT_EQ(Hash<u8>(FBL_SortHashOfByte, 0xC3), 0xC3);
  EXPECT_EQ(Hash<u32>(FBL_SortHashOfUMedium, 0x00AB1234), 0xAB);
  EXPECT_EQ(Hash<i32>(FBL_SortHashOfMedium, -2), 0x7F);
  EXPECT_EQ(Hash<i32>(FBL_SortHashOfMedium, 5), 0x80);
  EXPECT_EQ(Hash<i32>(FBL_SortHashOfMedium, -8388608), 0x00);
  // This one takes the lowest byte, so its groups do not follow value order.
  EXPECT_EQ(Hash<u32>(FBL_NotSortHashOfLong, 0x123456F7), 0xF7);
  const unsigned char str[] = {3, 'x', 'y', 'z'};
  const unsigned char empty[] = {0, 'q'};
  EXPECT_EQ(FBL_SortHashOfString(str), 'x');
  EXPECT_EQ(FBL_SortHashOfString(empty), 0);
}

TEST(SortHash, GroupsFollowValueOrder) {
  unsigned char prevLong = 0, prevShort = 0, prevMedium = 0;
  // The counter is 64-bit because the last step goes past INT32_MAX. The step is below 0x01000000,
  // so no group is skipped.
  for (i64 v = INT32_MIN; v <= INT32_MAX; v += 0x00F00001) {
    unsigned char h = Hash<i32>(FBL_SortHashOfLong, static_cast<i32>(v));
    EXPECT_GE(h, prevLong);
    prevLong = h;
  }
  for (int v = -32768; v <= 32767; v += 97) {
    unsigned char h = Hash<i16>(FBL_SortHashOfShort, static_cast<i16>(v));
    EXPECT_GE(h, prevShort);
    prevShort = h;
  }
  for (i32 v = -8388608; v <= 8388607; v += 4099) {
    unsigned char h = Hash<i32>(FBL_SortHashOfMedium, v);
    EXPECT_GE(h, prevMedium);
    prevMedium = h;
  }
}

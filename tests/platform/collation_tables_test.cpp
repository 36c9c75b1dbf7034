/*
 * Checks the sort tables and the character classes. Each table must give the 256 byte values
 * distinct weights, carry an id no other table has and be found again by that id, while the
 * letter, digit and space tests must follow Windows-1252 for bytes above 0x7F too.
 */
#include "platform/collation_tables.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/char_classes.h"
#include "platform/intl_resources.h"

TEST(CollationTables, EveryTableIsAPermutation) {
  u32 count = 0;
  const SortTable* tables = GetSortTables(count);
  ASSERT_EQ(count, 28u);
  std::set<i16> ids;
  for (u32 i = 0; i < count; ++i) {
    SCOPED_TRACE(tables[i].name);
    EXPECT_TRUE(ids.insert(tables[i].id).second);
    EXPECT_EQ(FindSortTable(tables[i].id), &tables[i]);
    // A set drops repeats, so 256 one-byte weights that all survive mean each value from 0 to 255
    // is used once.
    std::set<u8> weights(tables[i].weights, tables[i].weights + 256);
    EXPECT_EQ(weights.size(), 256u);
    // Digits before letters, and in their own order, in every language.
    for (u8 c = '0'; c < '9'; ++c) EXPECT_LT(tables[i].weights[c], tables[i].weights[c + 1]);
    EXPECT_LT(tables[i].weights['9'], tables[i].weights['a']);
  }
  EXPECT_EQ(FindSortTable(-1), nullptr);
}

TEST(CharClasses, Windows1252) {
  EXPECT_TRUE(IsLetterChar('a'));
  EXPECT_TRUE(IsLetterChar(0xE9));   // é
  EXPECT_TRUE(IsLetterChar(0x8A));   // Š
  EXPECT_TRUE(IsLetterChar(0x83));   // ƒ
  EXPECT_TRUE(IsLetterChar(0xAA));   // ª
  EXPECT_FALSE(IsLetterChar(0xD7));  // ×
  EXPECT_FALSE(IsLetterChar(0xF7));  // ÷
  EXPECT_FALSE(IsLetterChar('5'));
  for (int c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9';
    EXPECT_EQ(IsDigitChar(static_cast<u8>(c)), digit) << c;  // ² ³ ¹ are not Nd
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(IsSpaceChar(static_cast<u8>(c)), space) << c;  // nor is 0xA0
  }
}

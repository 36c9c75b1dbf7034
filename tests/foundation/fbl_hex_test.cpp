/*
 * Checks the hex dump and the hex parser against exact text, then feeds a dump back through the
 * parser to show that the two are inverses. Two helpers carry the traffic: one turns bytes into
 * text, the other turns text into bytes, and both copy the heap result into a standard container
 * before freeing it. The remaining tests pin the digit table, the printable set and the failure on
 * a huge indent.
 */
#include "foundation/fbl_hex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "platform/text_utils.h"

namespace {

std::string Dump(const std::vector<unsigned char>& bytes, bool withChars, u32 tabs) {
  std::unique_ptr<FBL_String> s(
      FBL_DataToHexString(bytes.data(), u32(bytes.size()), withChars, tabs));
  return s->c_str();
}

// The parser takes the length by reference and overwrites it with the number of bytes read, so the
// copy below uses the new value of len, not the text length.
std::vector<unsigned char> Parse(const char* text, u32 len) {
  std::unique_ptr<unsigned char[]> bytes(FBL_DataFromHexString(text, len));
  return std::vector<unsigned char>(bytes.get(), bytes.get() + len);
}

}  // namespace

TEST(Hex, TableHoldsUpperCaseDigits) {
  EXPECT_STREQ(sFBL_Hex[0], "00");
  EXPECT_STREQ(sFBL_Hex[0x0A], "0A");
  EXPECT_STREQ(sFBL_Hex[0xB7], "B7");
  EXPECT_STREQ(sFBL_Hex[255], "FF");
}

TEST(Hex, DumpWithoutCharacters) {
  EXPECT_EQ(Dump({0x01, 0x02, 0xFF}, false, 0), "01 02 FF");
  EXPECT_EQ(Dump({}, false, 0), "");
  std::vector<unsigned char> seventeen(17);
  for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(Dump(seventeen, false, 0), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10");
  // A non-zero indent of n writes n + 1 tabs, here 3 for 2, while 0 writes none.
  EXPECT_EQ(Dump({0xAB, 0xCD}, false, 2), "\t\t\tAB CD");
  std::unique_ptr<FBL_String> none(FBL_DataToHexString(nullptr, 5, false, 0));
  EXPECT_TRUE(none->IsEmpty());
}

TEST(Hex, DumpWithCharactersPadsTheHexColumn) {
  std::string line = Dump({'A', 0x00, 'z', 0x7F, 0x80, 0x81, 0xE9}, true, 0);
  // Each byte takes three columns, so a full row of 16 fills 48; these seven use 21 and need 27
  // spaces.
  std::string hex = "41 00 7A 7F 80 81 E9 ";
  EXPECT_EQ(line, hex + std::string(48 - hex.size(), ' ') + "\tA.z.\x80.\xE9");

  std::vector<unsigned char> bytes(20, 'a');
  std::string two = Dump(bytes, true, 1);
  size_t nl = two.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(two.substr(0, 2), "\t\t");
  // Two tabs, the hex column, one tab and 16 characters put the newline at index 67.
  EXPECT_EQ(nl, 2 + 48 + 1 + 16u);
  EXPECT_EQ(two.substr(nl + 1), "\t\t61 61 61 61 " + std::string(36, ' ') + "\taaaa");
}

TEST(Hex, PrintableCharactersFollowWindows1252) {
  EXPECT_TRUE(IsPrintableChar(' '));
  EXPECT_TRUE(IsPrintableChar('~'));
  EXPECT_TRUE(IsPrintableChar(0x80));  // euro sign
  EXPECT_TRUE(IsPrintableChar(0xA0));
  EXPECT_TRUE(IsPrintableChar(0xFF));
  for (u8 c : {0x00, 0x09, 0x0A, 0x1F, 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_FALSE(IsPrintableChar(c)) << int(c);
}

TEST(Hex, ParseReadsPairsWithOneSeparator) {
  EXPECT_EQ(Parse("0A 1B FF", 8), (std::vector<unsigned char>{0x0A, 0x1B, 0xFF}));
  EXPECT_EQ(Parse("  0A-1B\n FF ", 12), (std::vector<unsigned char>{0x0A, 0x1B, 0xFF}));
  EXPECT_EQ(Parse("ab cd", 5), (std::vector<unsigned char>{0xAB, 0xCD}));
  EXPECT_EQ(Parse("", 0), std::vector<unsigned char>{});
  EXPECT_EQ(Parse("0A 1", 4), std::vector<unsigned char>{0x0A});      // a lone digit is no byte
  EXPECT_EQ(Parse("0A ZZ 1B", 8), std::vector<unsigned char>{0x0A});  // stops at a non-digit
  // After 0A the digit 1 is skipped as the separator, B2 is read, and C is skipped in turn.
  EXPECT_EQ(Parse("0A1B2C", 6), (std::vector<unsigned char>{0x0A, 0xB2}));  // any separator
  // A length beyond the text's NUL does not read past it.
  EXPECT_EQ(Parse("0A", 50), std::vector<unsigned char>{0x0A});
}

TEST(Hex, ParseRoundTripsADump) {
  std::vector<unsigned char> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37);
  std::string dump = Dump(bytes, false, 0);
  EXPECT_EQ(Parse(dump.c_str(), u32(dump.size())), bytes);

  u32 len = 99;
  EXPECT_EQ(FBL_DataFromHexString(nullptr, len), nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(Hex, AnIndentTooLargeForTheTextFailsWithNotEnoughRam) {
  const unsigned char data[20] = {};
  // Twenty bytes need two indented rows. In 32 bits 0xFFFFFFFF + 1 wraps to 0, and two indents of
  // 0x80000001 wrap to 2, so both values probe the size calculation.
  for (u32 tabs : {0xFFFFFFFFu, 0x80000000u}) {
    try {
      delete FBL_DataToHexString(data, sizeof data, false, tabs);
      FAIL() << tabs;
    } catch (const xFBL_Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), ERR_NOT_ENOUGH_RAM);
    }
  }
}

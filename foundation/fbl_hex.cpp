/*
 * Turns bytes into hex text and back. The dump bounds its size first, fills one buffer with pairs
 * from sFBL_Hex and copies that into a new string. The parser alternates between two digits and
 * one separator, skipping blanks, so it can read back a dump made without the character column,
 * including its line feeds and leading tabs.
 */
#include "foundation/fbl_hex.h"

#include <string>

#include "foundation/fbl_errors.h"
#include "platform/text_utils.h"

const char* const sFBL_Hex[256] = {
    "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "0A", "0B", "0C", "0D", "0E", "0F",
    "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "1A", "1B", "1C", "1D", "1E", "1F",
    "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "2A", "2B", "2C", "2D", "2E", "2F",
    "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "3A", "3B", "3C", "3D", "3E", "3F",
    "40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "4A", "4B", "4C", "4D", "4E", "4F",
    "50", "51", "52", "53", "54", "55", "56", "57", "58", "59", "5A", "5B", "5C", "5D", "5E", "5F",
    "60", "61", "62", "63", "64", "65", "66", "67", "68", "69", "6A", "6B", "6C", "6D", "6E", "6F",
    "70", "71", "72", "73", "74", "75", "76", "77", "78", "79", "7A", "7B", "7C", "7D", "7E", "7F",
    "80", "81", "82", "83", "84", "85", "86", "87", "88", "89", "8A", "8B", "8C", "8D", "8E", "8F",
    "90", "91", "92", "93", "94", "95", "96", "97", "98", "99", "9A", "9B", "9C", "9D", "9E", "9F",
    "A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "AA", "AB", "AC", "AD", "AE", "AF",
    "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "BA", "BB", "BC", "BD", "BE", "BF",
    "C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "CA", "CB", "CC", "CD", "CE", "CF",
    "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9", "DA", "DB", "DC", "DD", "DE", "DF",
    "E0", "E1", "E2", "E3", "E4", "E5", "E6", "E7", "E8", "E9", "EA", "EB", "EC", "ED", "EE", "EF",
    "F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "FA", "FB", "FC", "FD", "FE", "FF",
};

namespace {

constexpr u32 kBytesPerLine = 16;
// Two digits and a blank for each byte, 48 columns for a full line.
constexpr u32 kHexColumnWidth = kBytesPerLine * 3;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

FBL_String* FBL_DataToHexString(const unsigned char* data, u32 len, bool withChars, u32 tabs) {
  if (!data || len == 0) return new FBL_String;
  // Built in one buffer: appending to the string piece by piece would copy it each time.
  std::string text;
  // Widened to 64 bits before adding 1, so the largest tabs value cannot wrap to 0.
  const u64 indent = tabs ? u64{tabs} + 1 : 0;
  // An upper bound: the last 2 covers the tab and the line feed. For 20 bytes without indent it is
  // (1 + 1) * (48 + 16 + 2) = 132.
  const u64 size = (u64{len} / kBytesPerLine + 1) * (indent + kHexColumnWidth + kBytesPerLine + 2);
  // FBL_String takes a 32-bit length. The bound is over four times len, so passing this check also
  // means start cannot wrap in the loop below.
  if (size >= UINT32_MAX) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  text.reserve(static_cast<size_t>(size));
  for (u32 start = 0; start < len; start += kBytesPerLine) {
    const u32 count = len - start < kBytesPerLine ? len - start : kBytesPerLine;
    text.append(static_cast<size_t>(indent), '\t');
    for (u32 i = 0; i < count; ++i) {
      text += sFBL_Hex[data[start + i]];
      if (withChars || i + 1 < count) text += ' ';
    }
    if (withChars) {
      // Fills up a short last line so that its characters line up: 4 bytes used 12 columns, so 36
      // blanks follow.
      text.append(kHexColumnWidth - count * 3, ' ');
      text += '\t';
      for (u32 i = 0; i < count; ++i) {
        u8 c = data[start + i];
        text += IsPrintableChar(c) ? static_cast<char>(c) : '.';
      }
    }
    if (start + count < len) text += '\n';
  }
  if (text.size() >= UINT32_MAX) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  return new FBL_String(text.data(), static_cast<u32>(text.size()));
}

unsigned char* FBL_DataFromHexString(const char* text, u32& len) {
  if (!text) {
    len = 0;
    return nullptr;
  }
  const u32 size = len;
  // The last pair needs no separator, hence the + 1: "11 22 33" is 8 characters and gives 8 / 3 +
  // 1 = 3 bytes.
  unsigned char* bytes = new unsigned char[size / 3 + 1];
  u32 count = 0;
  u32 pos = 0;
  while (pos < size && IsBlank(text[pos])) ++pos;
  // Each pair is two digits and one separator, so at most size / 3 + 1 pairs fit.
  while (pos + 1 < size) {
    int high = HexDigit(text[pos]);
    // The second digit is looked at only when the first is valid; either one failing makes low
    // negative.
    int low = high < 0 ? -1 : HexDigit(text[pos + 1]);
    if (low < 0) break;
    bytes[count++] = static_cast<unsigned char>(high << 4 | low);
    if (pos + 2 >= size || text[pos + 2] == '\0') break;  // never step over the text's end
    // The separator is skipped unchecked, so "1A,2B" and "1A-2B" both give two bytes, but in
    // "1A2B" the 2 is lost and reading stops at "B".
    pos += 3;
    while (pos < size && IsBlank(text[pos])) ++pos;
  }
  // Text without a leading pair still returns an allocated array, with len 0, which the caller
  // must delete.
  len = count;
  return bytes;
}

/*
 * Converts case and tests printability for single-byte Windows-1252 text, independent of the
 * host's locale. Two 256-entry tables, built once on first use, serve both the single-character
 * and the in-place text functions.
 */
#include "platform/text_utils.h"

#include <array>

namespace {

struct CaseTables {
  std::array<u8, 256> upper;
  std::array<u8, 256> lower;

  CaseTables() {
    // Bytes without a case partner map to themselves.
    for (int c = 0; c < 256; ++c) upper[c] = lower[c] = static_cast<u8>(c);
    auto pair = [this](int up, int low) {
      upper[low] = static_cast<u8>(up);
      lower[up] = static_cast<u8>(low);
    };
    for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 0x20);
    // Accented capitals sit 0x20 below their small letters: 0xC9 pairs with 0xE9. 0xDF, the sharp
    // s, lies outside the range and stays unchanged.
    for (int c = 0xC0; c <= 0xDE; ++c)
      if (c != 0xD7) pair(c, c + 0x20);  // 0xD7 is the multiplication sign
    pair(0x8A, 0x9A);  // S caron
    pair(0x8C, 0x9C);  // OE ligature
    pair(0x8E, 0x9E);  // Z caron
    pair(0x9F, 0xFF);  // Y diaeresis
  }
};

const CaseTables& Tables() {
  static const CaseTables tables;
  return tables;
}

}  // namespace

u8 UpperChar(u8 c) { return Tables().upper[c]; }
u8 LowerChar(u8 c) { return Tables().lower[c]; }

void UppercaseText(char* text, i16 len, i16 /*script*/) {
  if (!text) return;
  const auto& t = Tables().upper;
  // The cast to u8 keeps bytes from 0x80 up from becoming negative indexes where char is signed. A
  // len of zero or less changes nothing.
  for (i16 i = 0; i < len; ++i) text[i] = static_cast<char>(t[static_cast<u8>(text[i])]);
}

void LowercaseText(char* text, i16 len, i16 /*script*/) {
  if (!text) return;
  const auto& t = Tables().lower;
  for (i16 i = 0; i < len; ++i) text[i] = static_cast<char>(t[static_cast<u8>(text[i])]);
}

bool IsPrintableChar(u8 c) {
  if (c < 0x20 || c == 0x7F) return false;
  switch (c) {
    case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:  // unassigned in Windows-1252
      return false;
    default:
      return true;
  }
}

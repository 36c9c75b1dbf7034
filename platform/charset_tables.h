// The character sets of the two byte orders: text in memory is Windows-1252 here, and a
// data file of the other byte order keeps the text of string and text fields, and their
// index keys, in Mac OS Roman. FBL_MAC_WIN brings a stored byte of 0x80 or above to the
// native set, FBL_WIN_MAC takes it back; both are indexed by byte - 0x80, are exact
// inverses, and leave bytes below 0x80 alone. Made once by scripts/make_charset_tables.py
// (platform/charset_tables.cpp is its output): stored text depends on them.
#pragma once

#include "platform/types.h"

extern const u8 FBL_MAC_WIN[128];
extern const u8 FBL_WIN_MAC[128];

// Copies n bytes from src to dst (which may be src) through a table.
inline void FBL_TranslateBytes(const u8 table[128], const char* src, char* dst, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    dst[i] = static_cast<char>(c < 0x80 ? c : table[c - 0x80]);
  }
}

// Stored (Mac OS Roman) to native (Windows-1252), and back.
inline void FBL_MacToWin(const char* src, char* dst, u32 n) { FBL_TranslateBytes(FBL_MAC_WIN, src, dst, n); }
inline void FBL_WinToMac(const char* src, char* dst, u32 n) { FBL_TranslateBytes(FBL_WIN_MAC, src, dst, n); }

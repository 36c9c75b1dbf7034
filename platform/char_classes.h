// The character classes of Windows-1252 that decide words and white space, in place of
// the process locale's: letters (Unicode's L* categories), digits (Nd) and the six spaces
// of the C locale. The table is made by scripts/make_collation_tables.py
// (platform/char_classes.cpp is its output), so the classes never depend on the host.
#pragma once

#include "platform/types.h"

// Bit 1 letter, bit 2 digit, bit 4 space.
extern const u8 kCharClasses[256];

inline bool IsLetterChar(u8 c) { return (kCharClasses[c] & 1) != 0; }
inline bool IsDigitChar(u8 c) { return (kCharClasses[c] & 2) != 0; }
inline bool IsSpaceChar(u8 c) { return (kCharClasses[c] & 4) != 0; }
// A byte that belongs to a word: a letter or a digit.
inline bool IsWordChar(u8 c) { return (kCharClasses[c] & 3) != 0; }

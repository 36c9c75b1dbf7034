// The password check word pair that the kernel database keeps in its files' headers,
// and a small pseudo-random generator of the same family. The hash is an access check,
// not protection: it is never logged or printed.
#pragma once

#include "platform/types.h"

// Hashes a NUL-terminated password into two 31-bit words; blanks and tabs do not count.
// A null or empty password gives the two seeds.
void OBL_HashPassword(u32* result, const char* password);

// The same hash as 16 lower-case hex digits, first word first; text holds 17 bytes.
void OBL_MakeScrambledPassword(char* text, const char* password);

// A generator that was never given seeds (max_value 0) is seeded on first use.
struct rand_struct {
  u32 seed1 = 0;
  u32 seed2 = 0;
  u32 max_value = 0;
  double max_value_dbl = 0;
};

void OBL_RandomInit(rand_struct* r, u32 seed1, u32 seed2);
// The next value in [0, 1).
double OBL_Rnd(rand_struct* r);

/*
 * Mixes a password's bytes into two running words, and steps a two-seed generator whose whole
 * state lives in the caller's struct.
 */
#include "foundation/fbl_password.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Fixed for good: every stored password hash was made with these.
constexpr u32 kHashSeedA = 0x2F6B1D35;  // 31-bit
constexpr u32 kHashSeedB = 0x1A3C5E71;  // 31-bit
constexpr u32 kHashStartIncrement = 7;
constexpr u32 kHashLowMask = 63;
constexpr unsigned kHashShift = 8;
constexpr u32 kHashResultMask = 0x7FFFFFFF;

constexpr u32 kRandomMax = 0x3FFFFFFF;
constexpr u32 kRandomStep = 33;

}  // namespace

void OBL_HashPassword(u32* result, const char* password) {
  u32 a = kHashSeedA, b = kHashSeedB, d = kHashStartIncrement;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password ? password : "");
       *p; ++p) {
    const u32 c = *p;
    if (c == ' ' || c == '\t') continue;
    // The order matters: a uses d before this byte is added, and b takes in the new a. Stored
    // hashes depend on it and on the 32-bit wrap.
    a ^= ((a & kHashLowMask) + d) * c + (a << kHashShift);
    b += (b << kHashShift) ^ a;
    d += c;
  }
  result[0] = a & kHashResultMask;
  result[1] = b & kHashResultMask;
}

void OBL_MakeScrambledPassword(char* text, const char* password) {
  u32 hash[2];
  OBL_HashPassword(hash, password);
  // Each masked word fits 8 digits, so 17 covers both and the terminator.
  std::snprintf(text, 17, "%08" PRIx32 "%08" PRIx32, hash[0], hash[1]);
}

void OBL_RandomInit(rand_struct* r, u32 seed1, u32 seed2) {
  r->max_value = kRandomMax;
  r->max_value_dbl = static_cast<double>(kRandomMax);
  r->seed1 = seed1 % kRandomMax;
  r->seed2 = seed2 % kRandomMax;
}

double OBL_Rnd(rand_struct* r) {
  if (r->max_value == 0) OBL_RandomInit(r, r->seed1, r->seed2);
  // Seeds reduced below kRandomMax keep this sum under 2^32. The next line uses the new seed1.
  r->seed1 = (r->seed1 * 3 + r->seed2) % r->max_value;
  r->seed2 = (r->seed1 + r->seed2 + kRandomStep) % r->max_value;
  return static_cast<double>(r->seed1) / r->max_value_dbl;
}

// Values for BLOB tests and benchmarks: bytes that compress (runs of words) and bytes
// that do not, each telling apart its seed. Header only, so that benchmarks can use it.
#pragma once

#include <string>

#include "platform/types.h"

inline std::string Compressible(size_t n, u32 seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
  std::string s;
  s.reserve(n + 8);
  for (u32 i = 0; s.size() < n; ++i) s += kWords[(i * 7 + seed + i / 11) % 5];
  s.resize(n);
  return s;
}

inline std::string Noise(size_t n, u32 seed) {
  std::string s(n, '\0');
  u32 x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

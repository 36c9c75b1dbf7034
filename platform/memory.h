// Memory services of the platform layer: overlap-safe block moves.
#pragma once

#include <cstring>

#include "platform/types.h"

// Copies n bytes from src to dst; the ranges may overlap.
inline void BlockMoveData(const void* src, void* dst, size_t n) {
  if (n != 0) std::memmove(dst, src, n);
}

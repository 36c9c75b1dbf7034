/*
 * Both clocks derive from one kind of monotonic reading: TickCount scales it through TicksFromTime
 * down to 32 bits, while Microseconds converts it directly in 64.
 */
#include "platform/ticks.h"

#include <time.h>

namespace {

timespec MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

// 2 s and 500000000 ns give 120 + 30 = 150; part ticks are dropped.
u32 TicksFromTime(u64 seconds, u32 nanoseconds) {
  // Seconds and the fraction separately: nanoseconds * 60 would overflow 64 bits.
  return static_cast<u32>(seconds * kTicksPerSecond + u64{nanoseconds} * kTicksPerSecond / 1000000000u);
}

u32 TickCount() {
  const timespec now = MonotonicNow();
  return TicksFromTime(static_cast<u64>(now.tv_sec), static_cast<u32>(now.tv_nsec));
}

u64 Microseconds() {
  const timespec now = MonotonicNow();
  return static_cast<u64>(now.tv_sec) * 1000000u + static_cast<u64>(now.tv_nsec) / 1000u;
}

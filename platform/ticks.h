// The platform clocks: the tick count of 1/60 second that paces cooperative yields,
// and a microsecond clock for timed waits. Both run from CLOCK_MONOTONIC, so they never
// step back; the tick count wraps, so compare two ticks only by unsigned difference.
#pragma once

#include "platform/types.h"

constexpr u32 kTicksPerSecond = 60;

// Ticks since an arbitrary origin; wraps modulo 2^32.
u32 TickCount();

// The tick count of a monotonic time (whole seconds and nanoseconds), modulo 2^32.
u32 TicksFromTime(u64 seconds, u32 nanoseconds);

// Microseconds since an arbitrary origin; 64 bits, so it does not wrap.
u64 Microseconds();

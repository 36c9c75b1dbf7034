// Fixed-width aliases used throughout the engine.
// The engine's interfaces were 32-bit: every "long" of them is a 32-bit value here,
// and no plain long holds a stored, sized or hashed value.
#pragma once

#include <cstddef>
#include <cstdint>

using i8 = int8_t;
using u8 = uint8_t;
using i16 = int16_t;
using u16 = uint16_t;
using i32 = int32_t;
using u32 = uint32_t;
using i64 = int64_t;
using u64 = uint64_t;

// Platform result codes are negative 32-bit values.
using OSErr = i32;

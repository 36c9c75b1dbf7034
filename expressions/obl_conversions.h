// The conversions between the value kinds of expression items, in one place: text to
// numbers in the C locale, read in 64 bits and clamped (as the original's library
// gave), and doubles to integers by truncation toward zero, saturated, NaN giving 0.
#pragma once

#include <cstdint>

#include "foundation/fbl_number_text.h"
#include "kernel/bf_numeric.h"

// atol: decimal, clamped to 32 bits.
inline i32 OBL_TextToLong(const char* text) { return FBL_ParseLong(text); }
// sscanf "%lli": decimal, "0x" hexadecimal or leading-"0" octal, saturated; 0 when the
// text starts with no number.
inline i64 OBL_TextToLLong(const char* text) { return BF_ParseSigned(text, INT64_MIN, INT64_MAX, true, nullptr); }
// atof.
inline double OBL_TextToDouble(const char* text) { return FBL_ParseDouble(text); }

inline i32 OBL_DoubleToLong(double d) { return BF_SaturateReal<i32>(d); }
inline i64 OBL_DoubleToLLong(double d) { return BF_SaturateReal<i64>(d); }

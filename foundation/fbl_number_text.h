// Decimal text to numbers and back, always in the C locale and with the results the
// original's 32-bit C library gave: numbers are read in 64 bits and then clamped to
// 32 the way its strtol/strtoul saturated. Texts must be NUL-terminated (null reads as
// empty); `end`, when given, receives where the number stopped (the text itself when
// there was none).
#pragma once

#include "platform/types.h"

// atoi/atol/strtol base 10: 0 when there is no number, INT32_MIN/MAX on overflow.
i32 FBL_ParseLong(const char* text, const char** end = nullptr);
// strtoul base 10: a minus sign negates modulo 2^32; 0xFFFFFFFF on overflow.
u32 FBL_ParseULong(const char* text, const char** end = nullptr);
// sscanf "%lld" / "%llu": false (and value untouched) when there is no number.
bool FBL_ScanLLong(const char* text, i64& value, const char** end = nullptr);
bool FBL_ScanULLong(const char* text, u64& value, const char** end = nullptr);
// atof/strtod: decimal and hexadecimal forms, INF and NAN; +-HUGE_VAL on overflow.
double FBL_ParseDouble(const char* text, const char** end = nullptr);

// printf "%.<precision>G" in the C locale into buffer ("%.<precision>g" when not
// upperCase; cut to size - 1 bytes, always terminated when size > 0); returns the length
// written.
u32 FBL_FormatDouble(double value, int precision, char* buffer, u32 size, bool upperCase = true);

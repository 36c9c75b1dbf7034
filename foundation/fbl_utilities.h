// Small services of the kernel: escaping of text literals for dumps and patterns, and
// the memory the process may still use.
#pragma once

#include "platform/types.h"

// A new array (delete[] it) holding text with a backslash before every "'" and every
// backslash, and with pattern true also before ".", "(", ")", "?", "[" and "]". Null
// text gives null.
char* EscapeString(const char* text, bool pattern);

// Bytes the process may still allocate, at most 0xFFFFFFFF.
u32 FBL_GetAvailableRAM();

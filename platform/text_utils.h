// Text utilities of the platform layer: case mapping over Windows-1252.
// The tables are fixed in the source; no locale is ever consulted, so the
// results do not depend on the machine the engine runs on.
#pragma once

#include "platform/types.h"

// The script code that means "the system script".
constexpr i16 kSystemScript = -1;

// Convert len bytes in place; a negative length converts nothing.
void UppercaseText(char* text, i16 len, i16 script);
void LowercaseText(char* text, i16 len, i16 script);

// The single-byte mappings behind the two calls.
u8 UpperChar(u8 c);
u8 LowerChar(u8 c);

// Whether a Windows-1252 byte is a printable character (the blank included); control
// codes and the five unassigned codes of 0x80..0x9F are not.
bool IsPrintableChar(u8 c);

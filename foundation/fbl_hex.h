// Hexadecimal text of bytes: the table of upper-case two-digit texts, dumps for
// reports and VarBinary text, and the parser that reads such text back. Results are
// new objects that the caller deletes.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/types.h"

// "00" .. "FF" for the byte values 0..255.
extern const char* const sFBL_Hex[256];

// A dump of 16 bytes a line, bytes separated by one blank; with tabs not 0 each line
// starts with tabs + 1 tab characters; withChars adds, after a tab, each byte as a
// character when printable, else '.'. No line feed after the last line.
FBL_String* FBL_DataToHexString(const unsigned char* data, u32 len, bool withChars, u32 tabs);

// Reads pairs of hex digits, each pair followed by one separator of any kind, white
// space skipped between them, from the first len bytes of text; len becomes the byte
// count. Reading stops at the first pair that is not two hex digits. Null text gives
// null and len 0.
unsigned char* FBL_DataFromHexString(const char* text, u32& len);

// The wildcard matcher and the name and literal scanners of the SQL and expression
// parsers.
//
// Callers guarantee: texts given as char const* are NUL-terminated (null counts as
// empty); a cursor and its end frame one buffer, cursor <= end. The scanners never read
// at or past end and count in 32 bits, so texts of any length are neither cut nor
// overrun. Nothing here throws except for lack of memory.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/types.h"

// Whether the whole text matches the pattern, byte for byte and case-sensitive: "*" any
// run of bytes (also none), "?" exactly one byte, any other byte itself. Time is at most
// proportional to the product of the two lengths, never exponential.
bool MatchRegularExpr(const char* text, const char* pattern);

// Skips white space, then reads a name and advances the cursor past it. A name in
// brackets runs to the next "]" (consumed) or to end, the brackets not part of it. Any
// other name runs to end or to the first delimiter of ". \t\r\n,()=><*/-+%;:@#^&{}|",
// where the cursor is left, and loses a last byte "]". On a delimiter the name is empty.
FBL_String ExtractName(char*& cursor, char* end);

// The cursor stands on an opening "'": returns a new string (the caller deletes it) with
// the literal's bytes up to the closing "'", where "\'" stands for a quote and "\\" for a
// backslash (what EscapeString writes reads back), every other byte kept as it is; the
// cursor is left after the closing quote. Without a closing quote the value holds every
// byte up to end and the cursor is left at end.
FBL_String* ExtractStringValue(char*& cursor, char* end);

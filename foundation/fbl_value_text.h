// Text forms of field values, driven by the field type code (foundation/fbl_field_types.h):
// SQL literals, import and export, dumps and the application's string access all
// convert through these. Value buffers hold the value in host order (a DateTime is one
// i64, (date word << 32) | time word; Medium and UMedium are 3 bytes, least significant
// first);
// dates and times follow gDTFormat.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/types.h"

// Parses text into the value buffer by type; maxLen bounds the text types (String,
// VarChar) including their NUL. Unknown types leave the value as it is; a null text
// reads as empty.
void FBL_SetString(void* value, u8 type, u32 maxLen, const char* text);

// Writes the value as text into buffer (at most maxLen bytes with the NUL) and returns
// a pointer to the terminating NUL (buffer itself when maxLen is 0).
char* FBL_GetString(const void* value, u8 type, char* buffer, u32 maxLen);

// Display name of a type code; 11 and 16 give an empty name, codes outside 1..29 a
// string with no buffer.
FBL_String FBL_GetTypeName(u8 type);
// The code of a display name, matched exactly; also "ID" (30) and "LDouble" (29); 0 for
// anything else.
u8 FBL_GetTypeFromString(const FBL_String& name);

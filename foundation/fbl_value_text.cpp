/*
 * Converts field values to and from text by a switch on the type code, and type codes to and from
 * their display names. Values pass through Store and Load, or byte by byte for the 3-byte
 * integers, so a value buffer needs no alignment. Number and date parsing is left to the helpers
 * of other modules. FBL_GetString returns the end of what it wrote, so a caller can append there.
 * A type without a case leaves the value untouched when reading text and gives empty text when
 * writing it.
 */
#include "foundation/fbl_value_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/fbl_date_format.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_number_text.h"

namespace {

// A double outside the float range becomes an infinity of its sign: the plain
// conversion of such a value is undefined.
float NarrowToFloat(double d) {
  // The limit is held as a double so that the comparisons lose nothing: 1e39 becomes infinity and
  // -1e39 minus infinity. A NaN fails both comparisons and stays a NaN through the cast.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// T fixes how many bytes are written, so callers name it explicitly instead of leaving it to the
// argument's type.
template <class T>
void Store(void* value, T v) {
  std::memcpy(value, &v, sizeof v);
}

template <class T>
T Load(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// Bits 24 to 31 are dropped: 0x01020304 is stored as the bytes 04 03 02 and reads back as
// 0x020304.
void StoreMedium(void* value, u32 v) {
  u8* b = static_cast<u8*>(value);
  b[0] = static_cast<u8>(v);
  b[1] = static_cast<u8>(v >> 8);
  b[2] = static_cast<u8>(v >> 16);
}

u32 LoadUMedium(const void* value) {
  const u8* b = static_cast<const u8*>(value);
  return u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16);
}

// Bit 23 is the sign and is spread over the top byte: the bytes FF FF FF load as 0x00FFFFFF,
// become 0xFFFFFFFF and give -1, while FF FF 7F stays 8388607.
i32 LoadMedium(const void* value) {
  u32 v = LoadUMedium(value);
  return static_cast<i32>(v & 0x800000u ? v | 0xFF000000u : v);
}

// Only the start of the text decides: "1", "10", "true" and "Trues" are true, while "01", "yes"
// and the empty text are false.
bool StartsTrue(const char* text) {
  if (text[0] == '1') return true;
  static const char kTrue[] = "TRUE";
  // A short text ends the loop at its NUL, which matches no letter, so nothing past the end is
  // read.
  for (int i = 0; i < 4; ++i)
    if ((text[i] & 0xDF) != kTrue[i]) return false;  // clearing 0x20 upper-cases ASCII letters
  return true;
}

// Copies the bytes up to the NUL, at most size - 1 of them, and terminates.
char* CopyText(char* dest, const char* src, u32 size) {
  if (size == 0) return dest;
  // One byte is kept for the NUL: with size 5, "abcdef" is cut to "abcd" and the result is dest +
  // 4.
  u32 n = 0;
  while (n + 1 < size && src[n]) ++n;
  std::memcpy(dest, src, n);
  dest[n] = '\0';
  return dest + n;
}

// snprintf returns the length the whole text would have had, which may pass the buffer. With
// maxLen 4 and the value 12345, n is 5 but the buffer holds "123", so the result is buffer + 3.
// maxLen must not be 0, or maxLen - 1 would wrap; FBL_GetString returns early in that case.
char* Printed(char* buffer, u32 maxLen, int n) {
  if (n < 0) n = 0;
  return buffer + (static_cast<u32>(n) < maxLen ? static_cast<u32>(n) : maxLen - 1);
}

// Names in code order; 11 and 16 name no type.
const char* const kTypeNames[30] = {
    nullptr,       "Enum",      "Boolean",  "Byte",      "Short",      "UShort",
    "Long",        "ULong",     "Float",    "Double",    "String",     "",
    "Date",        "Time",      "DateTime", "ObjectPtr", "",           "Text",
    "Sound",       "Picture",   "Movie",    "BLOB",      "Medium",     "UMedium",
    "FixedBinary", "VarBinary", "VarChar",  "Long Long", "ULong Long", "Long Double"};

}  // namespace

void FBL_SetString(void* value, u8 type, u32 maxLen, const char* text) {
  if (!value) return;
  if (!text) text = "";
  switch (type) {
    case kTypeBoolean:
      Store<u8>(value, StartsTrue(text) ? 1 : 0);
      break;
    case kTypeByte:
      // Only the low 8 bits are kept: a parsed 300 is stored as 44.
      Store<u8>(value, static_cast<u8>(FBL_ParseLong(text)));
      break;
    case kTypeShort:
    case kTypeUShort:
      // One store serves both types because the bits are the same: a parsed -1 becomes 0xFFFF,
      // which FBL_GetString prints as -1 for a Short and as 65535 for a UShort.
      Store<u16>(value, static_cast<u16>(FBL_ParseLong(text)));
      break;
    case kTypeLong:
      Store<i32>(value, FBL_ParseLong(text));
      break;
    case kTypeULong:
    case kTypeObjectPtr:
    case kTypeID:
      Store<u32>(value, FBL_ParseULong(text));
      break;
    case kTypeFloat:
      Store<float>(value, NarrowToFloat(FBL_ParseDouble(text)));
      break;
    case kTypeDouble:
      Store<double>(value, FBL_ParseDouble(text));
      break;
    case kTypeString:
    case kTypeVarChar:
      CopyText(static_cast<char*>(value), text, maxLen);
      break;
    case kTypeDate:
      Store<u32>(value, FBL_TextToDate(text));
      break;
    case kTypeTime:
      Store<u32>(value, FBL_TextToTime(text));
      break;
    case kTypeDateTime: {
      u32 date;
      u32 time;
      FBL_TextToDateTime(text, date, time);
      Store<i64>(value, FBL_PackDateTime(date, time));
      break;
    }
    case kTypeMedium:
      StoreMedium(value, static_cast<u32>(FBL_ParseLong(text)));
      break;
    case kTypeUMedium:
      StoreMedium(value, FBL_ParseULong(text));
      break;
    case kTypeLLong: {
      i64 v;
      // When the scan returns false the buffer keeps its old value, and v, which has no initial
      // value, is not read.
      if (FBL_ScanLLong(text, v)) Store<i64>(value, v);
      break;
    }
    case kTypeULLong: {
      u64 v;
      if (FBL_ScanULLong(text, v)) Store<u64>(value, v);
      break;
    }
    default:
      break;
  }
}

char* FBL_GetString(const void* value, u8 type, char* buffer, u32 maxLen) {
  if (!buffer || maxLen == 0) return buffer;
  if (!value) {
    buffer[0] = '\0';
    return buffer;
  }
  switch (type) {
    case kTypeBoolean:
    case kTypeByte:
      // A Boolean prints as a number; the "1" of a true value is read as true again by StartsTrue.
      return Printed(buffer, maxLen,
                     std::snprintf(buffer, maxLen, "%u", unsigned(Load<u8>(value))));
    case kTypeShort:
      return Printed(buffer, maxLen, std::snprintf(buffer, maxLen, "%d", int(Load<i16>(value))));
    case kTypeUShort:
      return Printed(buffer, maxLen,
                     std::snprintf(buffer, maxLen, "%u", unsigned(Load<u16>(value))));
    case kTypeLong:
      return Printed(buffer, maxLen, std::snprintf(buffer, maxLen, "%" PRId32, Load<i32>(value)));
    case kTypeULong:
    case kTypeObjectPtr:
    case kTypeID:
      return Printed(buffer, maxLen, std::snprintf(buffer, maxLen, "%" PRIu32, Load<u32>(value)));
    case kTypeFloat:
      return buffer + FBL_FormatDouble(Load<float>(value), 6, buffer, maxLen);
    case kTypeDouble:
      return buffer + FBL_FormatDouble(Load<double>(value), 16, buffer, maxLen);
    case kTypeString:
    case kTypeFixedBinary:
    case kTypeVarBinary:
    case kTypeVarChar:
      // Binary values are copied as raw bytes too, and their text ends at the first zero byte.
      return CopyText(buffer, static_cast<const char*>(value), maxLen);
    case kTypeDate:
      return buffer + FBL_DateToText(Load<u32>(value), buffer, maxLen);
    case kTypeTime:
      return buffer + FBL_TimeToText(Load<u32>(value), buffer, maxLen);
    case kTypeDateTime: {
      const i64 v = Load<i64>(value);
      return buffer + FBL_DateTimeToText(FBL_DateTimeDate(v), FBL_DateTimeTime(v), buffer, maxLen);
    }
    case kTypeMedium:
      return Printed(buffer, maxLen, std::snprintf(buffer, maxLen, "%" PRId32, LoadMedium(value)));
    case kTypeUMedium:
      return Printed(buffer, maxLen, std::snprintf(buffer, maxLen, "%" PRIu32, LoadUMedium(value)));
    case kTypeLLong:
      return Printed(buffer, maxLen, std::snprintf(buffer, maxLen, "%" PRId64, Load<i64>(value)));
    case kTypeULLong:
      return Printed(buffer, maxLen, std::snprintf(buffer, maxLen, "%" PRIu64, Load<u64>(value)));
    default:
      buffer[0] = '\0';
      return buffer;
  }
}

FBL_String FBL_GetTypeName(u8 type) {
  // Guards the table, whose last index is 29 and whose entry 0 is a null pointer.
  if (type == 0 || type >= 30) return FBL_String();
  return FBL_String(kTypeNames[type]);
}

u8 FBL_GetTypeFromString(const FBL_String& name) {
  if (name.IsEmpty()) return 0;
  const char* text = name.c_str();
  if (std::strcmp(text, "ID") == 0) return kTypeID;
  if (std::strcmp(text, "LDouble") == 0) return kTypeLDouble;
  // Starts at 1 because strcmp must not be given the null entry 0. The empty names at 11 and 16
  // cannot match, as an empty name has already returned.
  for (u8 code = 1; code < kTypeLDouble; ++code)
    if (std::strcmp(text, kTypeNames[code]) == 0) return code;
  return 0;
}

// The one-byte field type codes shared by every layer: stored in the schema, they
// choose the text conversions, the hash descriptors and the field classes.
#pragma once

#include "platform/types.h"

enum FBL_FieldType : u8 {
  kTypeRecPtr = 0,  // the record pointer between inheritance levels
  kTypeEnum = 1,
  kTypeBoolean = 2,
  kTypeByte = 3,
  kTypeShort = 4,
  kTypeUShort = 5,
  kTypeLong = 6,
  kTypeULong = 7,
  kTypeFloat = 8,
  kTypeDouble = 9,
  kTypeString = 10,
  kTypeDate = 12,
  kTypeTime = 13,
  kTypeDateTime = 14,
  kTypeObjectPtr = 15,
  kTypeText = 17,
  kTypeSound = 18,
  kTypePicture = 19,
  kTypeMovie = 20,
  kTypeBLOB = 21,
  kTypeMedium = 22,
  kTypeUMedium = 23,
  kTypeFixedBinary = 24,
  kTypeVarBinary = 25,
  kTypeVarChar = 26,
  kTypeLLong = 27,
  kTypeULLong = 28,
  kTypeLDouble = 29,
  kTypeID = 30
};

/*
 * Supplies the default key comparison and converts index keys in place between host form and the
 * form of a file with the other byte order. Numbers are reversed by width, and text keys have
 * their characters translated.
 */
#include "storage/fbl_index_field.h"

#include <algorithm>

#include "foundation/fbl_field_types.h"
#include "platform/charset_tables.h"

int FBL_IndexField::Compare(const void* a, const void* b) {
  // The key at a is the current value only until this object goes out of scope, even if the
  // comparison throws.
  FBL_StPointedValue pointed(*this, a);
  return CompareValueWith(b);
}

void FBL_SwapIndexKey(u8 type, char* key) {
  u32 width = 0;
  switch (type) {
    case kTypeShort:
    case kTypeUShort:
      width = 2;
      break;
    case kTypeLong:
    case kTypeULong:
    case kTypeFloat:
    case kTypeDate:
    case kTypeTime:
    case kTypeObjectPtr:
    // RecIDs are 4-byte integers like a ULong.
    case kTypeRecPtr:
    case kTypeID:
      width = 4;
      break;
    case kTypeDouble:
    case kTypeDateTime:
    case kTypeLLong:
    case kTypeULLong:
      width = 8;
      break;
    default:
      return;
  }
  std::reverse(key, key + width);
}

namespace {

bool IsTextKey(u8 type) { return type == kTypeString || type == kTypeText || type == kTypeVarChar; }

}  // namespace

void FBL_IndexKeyToNative(u8 type, char* key) {
  if (!IsTextKey(type)) return FBL_SwapIndexKey(type, key);
  // The length byte is read as unsigned, so 200 characters do not turn into a negative count where
  // char is signed.
  FBL_MacToWin(key + 1, key + 1, static_cast<unsigned char>(key[0]));
}

void FBL_IndexKeyToStored(u8 type, char* key) {
  if (!IsTextKey(type)) return FBL_SwapIndexKey(type, key);
  FBL_WinToMac(key + 1, key + 1, static_cast<unsigned char>(key[0]));
}

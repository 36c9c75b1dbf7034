// One-byte sort hashes of index keys: the secondary index files a key into hash group
// hash(key), so groups follow value order. Keys are in their in-memory form: numbers in
// host order (Medium and UMedium widened to a 4-byte integer), strings length-prefixed.
// The hash is taken from the value, never from a byte address, so it is the same on
// any host.
#pragma once

#include "platform/types.h"

using FBL_SortHashFunc = unsigned char (*)(const void* key);

unsigned char FBL_SortHashOfByte(const void* key);     // the byte
unsigned char FBL_SortHashOfUShort(const void* key);   // high byte
unsigned char FBL_SortHashOfShort(const void* key);    // high byte, sign bit flipped
unsigned char FBL_SortHashOfULong(const void* key);    // high byte
unsigned char FBL_SortHashOfLong(const void* key);     // high byte, sign bit flipped
unsigned char FBL_SortHashOfUMedium(const void* key);  // bits 16..23
unsigned char FBL_SortHashOfMedium(const void* key);   // bits 16..23, sign bit flipped
unsigned char FBL_SortHashOfString(const void* key);   // first character, 0 when empty
// Low byte of a 4-byte key: groups keys without regard to order.
unsigned char FBL_NotSortHashOfLong(const void* key);

/*
 * Reduces an in-memory key to its most significant byte, so that comparing hashes as unsigned
 * bytes follows the order of the keys. KeyValue copies the number out and ByteOf shifts the wanted
 * byte down; the signed variants also flip the sign bit. The last function takes the low byte
 * instead and gives no order.
 */
#include "foundation/fbl_sort_hash.h"

#include <cstring>

namespace {

constexpr unsigned char kSignFlip = 0x80;

template <class T>
T KeyValue(const void* key) {
  T v;
  // Copied rather than dereferenced, so the key may lie at any alignment.
  std::memcpy(&v, key, sizeof v);
  return v;
}

unsigned char ByteOf(u32 v, unsigned shift) { return static_cast<unsigned char>(v >> shift); }

}  // namespace

unsigned char FBL_SortHashOfByte(const void* key) { return KeyValue<u8>(key); }

unsigned char FBL_SortHashOfUShort(const void* key) { return ByteOf(KeyValue<u16>(key), 8); }

// The flip puts negatives first: -1 is 0xFFFF and gives 0x7F, while 0 gives 0x80.
unsigned char FBL_SortHashOfShort(const void* key) {
  return ByteOf(KeyValue<u16>(key), 8) ^ kSignFlip;
}

unsigned char FBL_SortHashOfULong(const void* key) { return ByteOf(KeyValue<u32>(key), 24); }

unsigned char FBL_SortHashOfLong(const void* key) {
  return ByteOf(KeyValue<u32>(key), 24) ^ kSignFlip;
}

unsigned char FBL_SortHashOfUMedium(const void* key) { return ByteOf(KeyValue<u32>(key), 16); }

// Bit 23 is the sign of a 24-bit value, so the flip applies to the third byte, not the top one.
unsigned char FBL_SortHashOfMedium(const void* key) {
  return ByteOf(KeyValue<u32>(key), 16) ^ kSignFlip;
}

unsigned char FBL_SortHashOfString(const void* key) {
  const unsigned char* p = static_cast<const unsigned char*>(key);
  return p[0] ? p[1] : 0;
}

unsigned char FBL_NotSortHashOfLong(const void* key) { return ByteOf(KeyValue<u32>(key), 0); }

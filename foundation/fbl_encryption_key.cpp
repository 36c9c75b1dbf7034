/*
 * Keeps a private copy of the key bytes and zeroes it before freeing.
 */
#include "foundation/fbl_encryption_key.h"

#include <cstring>

FBL_EncryptionKey::FBL_EncryptionKey(const void* bytes, u32 len)
    : mKey(nullptr), mLength(bytes ? len : 0) {
  if (mLength) {
    mKey = new unsigned char[mLength];
    std::memcpy(mKey, bytes, mLength);
  }
}

FBL_EncryptionKey::~FBL_EncryptionKey() {
  FBL_WipeMemory(mKey, mLength);
  delete[] mKey;
}

void FBL_WipeMemory(void* p, size_t n) {
  // Volatile writes must be kept by the compiler, even just before delete.
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

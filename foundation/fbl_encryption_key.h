// The key an application supplies to encrypt a database: a private copy of its bytes,
// shared by the ciphers made from it through FBL_TSharablePtr. The bytes are wiped when
// the key is destroyed.
#pragma once

#include <cstddef>

#include "foundation/fbl_sharable.h"
#include "platform/types.h"

class FBL_EncryptionKey : public FBL_Sharable {
 public:
  // Copies len bytes (none when bytes is null); a length of 0 is allowed.
  FBL_EncryptionKey(const void* bytes, u32 len);
  ~FBL_EncryptionKey() override;
  FBL_EncryptionKey(const FBL_EncryptionKey&) = delete;
  FBL_EncryptionKey& operator=(const FBL_EncryptionKey&) = delete;

  const unsigned char* GetKey() const { return mKey; }
  u32 GetLength() const { return mLength; }

 private:
  unsigned char* mKey;  // owned; null when the length is 0
  u32 mLength;
};

// Overwrites n bytes with zeros in a way the compiler may not drop; for secrets that
// must not outlive their owner in freed memory.
void FBL_WipeMemory(void* p, size_t n);

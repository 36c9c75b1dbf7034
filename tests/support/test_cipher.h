// TestCipher: a small, fast FBL_Encryption for tests of enciphered files. 8-byte
// blocks; every byte is mixed with a key byte and its place in the block, so a missing
// or doubled pass, or a unit enciphered at the wrong place, shows. Not a real cipher.
#pragma once

#include "foundation/fbl_encryption.h"

class TestCipher : public FBL_Encryption {
 public:
  explicit TestCipher(Direction dir, u8 key = 0x5A) : FBL_Encryption(dir), mKey(key) {}

  bool IsEqual(FBL_TSharablePtr<FBL_Encryption> other) const override { return other.get() == this; }
  void ProcessOneBlock(unsigned char* block) const override { DoProcessBlock(block, block); }
  void DoProcessBlock(const unsigned char* in, unsigned char* out) const override {
    for (u32 i = 0; i < 8; ++i) {
      const u8 k = static_cast<u8>(mKey + 29 * i);
      if (GetDirection() == kEncrypt) {
        const u8 x = in[i] ^ k;
        out[i] = static_cast<u8>(((x << 3) | (x >> 5)) + i);
      } else {
        const u8 x = static_cast<u8>(in[i] - i);
        out[i] = static_cast<u8>(((x >> 3) | (x << 5)) ^ k);
      }
    }
  }
  u32 GetBlockSize() const override { return 8; }

 private:
  u8 mKey;
};

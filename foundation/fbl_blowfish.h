// Blowfish, the engine's only cipher: 64-bit blocks whose two words are read and
// written most significant byte first, keys of 1 to 72 bytes (a longer key counts
// only its first 72 bytes, an empty one counts as one zero byte). The decrypting kind
// runs the same rounds over the reversed P-array. Subkeys are wiped on destruction.
#pragma once

#include "foundation/fbl_encryption.h"
#include "foundation/fbl_encryption_key.h"
#include "platform/types.h"

class FBL_Blowfish : public FBL_Encryption {
 public:
  static constexpr u32 kPWords = 18;
  static constexpr u32 kSWords = 1024;  // four boxes of 256, box 0 first
  static constexpr u32 kMaxKeyLength = 72;
  static constexpr u32 kBlockSize = 8;

  static const u32 p_init[kPWords];
  static const u32 s_init[kSWords];

  FBL_Blowfish(FBL_TSharablePtr<FBL_EncryptionKey> key, Direction dir);
  ~FBL_Blowfish() override;

  // The number of key bytes the schedule cycles through: 0 gives 1, more than 72 gives 72.
  static u32 KeyLength(u32 n);

  // Enciphers the two-word block in into out with the present subkeys.
  void Crypt_block(const u32* in, u32* out) const;

  bool IsEqual(FBL_TSharablePtr<FBL_Encryption> other) const override;
  // Called once per block: the qualified call spares a second dispatch.
  void ProcessOneBlock(unsigned char* block) const override { FBL_Blowfish::DoProcessBlock(block, block); }
  void DoProcessBlock(const unsigned char* in, unsigned char* out) const override;
  u32 GetBlockSize() const override { return kBlockSize; }

 private:
  void Rounds(u32& left, u32& right) const;
  u32 F(u32 x) const {
    return ((mS[x >> 24] + mS[256 + ((x >> 16) & 255)]) ^ mS[512 + ((x >> 8) & 255)]) +
           mS[768 + (x & 255)];
  }

  u32 mP[kPWords];
  u32 mS[kSWords];
};

class FBL_BlowfishEncryption : public FBL_Blowfish {
 public:
  explicit FBL_BlowfishEncryption(FBL_TSharablePtr<FBL_EncryptionKey> key)
      : FBL_Blowfish(key, kEncrypt) {}
};

class FBL_BlowfishDecryption : public FBL_Blowfish {
 public:
  explicit FBL_BlowfishDecryption(FBL_TSharablePtr<FBL_EncryptionKey> key)
      : FBL_Blowfish(key, kDecrypt) {}
};

// Direction kEncrypt gives an encryptor, any other a decryptor; count 0, no example string.
FBL_Blowfish* FBL_CreateBlowFish(FBL_TSharablePtr<FBL_EncryptionKey> key,
                                 FBL_Encryption::Direction dir);

/*
 * Expands a key into the P-array and the S-boxes, then runs blocks through sixteen rounds over
 * them. The constructor does all the key work, using the block routine on its own half-built
 * tables; afterwards the tables stay fixed until the destructor wipes them. Encrypting and
 * decrypting share one round function and differ only in the order of the P-array.
 */
#include "foundation/fbl_blowfish.h"

#include <cstring>
#include <utility>

namespace {

u32 ReadBigEndian(const unsigned char* p) {
  return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

void WriteBigEndian(u32 v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

FBL_Blowfish::FBL_Blowfish(FBL_TSharablePtr<FBL_EncryptionKey> key, Direction dir)
    : FBL_Encryption(dir == kEncrypt ? kEncrypt : kDecrypt) {
  std::memcpy(mP, p_init, sizeof mP);
  std::memcpy(mS, s_init, sizeof mS);

  // An empty key is taken as one zero byte, so the schedule never reads past a buffer.
  static const unsigned char kZeroByte = 0;
  const unsigned char* bytes = key && key->GetLength() ? key->GetKey() : &kZeroByte;
  const u32 len = KeyLength(key ? key->GetLength() : 0);
  u32 j = 0;
  // The key bytes repeat across all 18 words: a 3-byte key gives bytes 0,1,2,0 and then 1,2,0,1.
  for (u32 i = 0; i < kPWords; ++i) {
    u32 word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | bytes[j];
      j = j + 1 == len ? 0 : j + 1;
    }
    mP[i] ^= word;
  }

  // Each result is the next input and is stored before the next call, so later blocks depend on
  // the subkeys already replaced. P must be finished before S.
  u32 block[2] = {0, 0};
  for (u32 i = 0; i < kPWords; i += 2) {
    Crypt_block(block, block);
    mP[i] = block[0];
    mP[i + 1] = block[1];
  }
  for (u32 i = 0; i < kSWords; i += 2) {
    Crypt_block(block, block);
    mS[i] = block[0];
    mS[i + 1] = block[1];
  }
  FBL_WipeMemory(block, sizeof block);

  // Reversal comes last because the schedule above needs the encrypting order.
  if (GetDirection() == kDecrypt)
    for (u32 i = 0; i < kPWords / 2; ++i) std::swap(mP[i], mP[kPWords - 1 - i]);
}

FBL_Blowfish::~FBL_Blowfish() {
  FBL_WipeMemory(mP, sizeof mP);
  FBL_WipeMemory(mS, sizeof mS);
}

u32 FBL_Blowfish::KeyLength(u32 n) {
  if (n == 0) return 1;
  return n > kMaxKeyLength ? kMaxKeyLength : n;
}

// Each pass does two rounds with the halves' roles exchanged, which saves the swaps; the crossed
// assignment at the end settles the order.
void FBL_Blowfish::Rounds(u32& left, u32& right) const {
  u32 l = left ^ mP[0];
  u32 r = right;
  for (u32 k = 0; k < 8; ++k) {
    r ^= F(l) ^ mP[2 * k + 1];
    l ^= F(r) ^ mP[2 * k + 2];
  }
  left = r ^ mP[17];
  right = l;
}

void FBL_Blowfish::Crypt_block(const u32* in, u32* out) const {
  u32 l = in[0], r = in[1];
  Rounds(l, r);
  out[0] = l;
  out[1] = r;
}

void FBL_Blowfish::DoProcessBlock(const unsigned char* in, unsigned char* out) const {
  // Both words are read before any byte is written, so in and out may be the same block.
  u32 l = ReadBigEndian(in), r = ReadBigEndian(in + 4);
  Rounds(l, r);
  WriteBigEndian(l, out);
  WriteBigEndian(r, out + 4);
}

bool FBL_Blowfish::IsEqual(FBL_TSharablePtr<FBL_Encryption> other) const {
  const FBL_Blowfish* that = dynamic_cast<const FBL_Blowfish*>(other.get());
  return that && std::memcmp(mP, that->mP, sizeof mP) == 0;
}

FBL_Blowfish* FBL_CreateBlowFish(FBL_TSharablePtr<FBL_EncryptionKey> key,
                                 FBL_Encryption::Direction dir) {
  if (dir == FBL_Encryption::kEncrypt) return new FBL_BlowfishEncryption(key);
  return new FBL_BlowfishDecryption(key);
}

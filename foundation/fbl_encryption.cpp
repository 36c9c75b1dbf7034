/*
 * Runs a block cipher over whole buffers and builds the hex check text that tells keys apart. The
 * factory creates a cipher and has it encipher the check block through ProcessBlock, so an
 * encrypting cipher already carries its example string when returned.
 */
#include "foundation/fbl_encryption.h"

#include <cstring>
#include <memory>

#include "foundation/fbl_blowfish.h"
#include "foundation/fbl_hex.h"

namespace {

// The plaintext of the check block; every database is checked with the same one.
constexpr unsigned char kExampleBlock[] = {0x51, 0x52, 0x4E, 0x2D, 0x43, 0x48, 0x45, 0x4B};

}  // namespace

FBL_Encryption::~FBL_Encryption() { delete[] mExample; }

void FBL_Encryption::ProcessBlock(unsigned char* data, u32 len) const {
  const u32 bs = GetBlockSize();
  if (!data || bs == 0) return;
  // Comparing len - done cannot wrap, as done never passes len; with 8-byte blocks, 20 bytes
  // process 16 and leave 4.
  for (u32 done = 0; len - done >= bs; done += bs) ProcessOneBlock(data + done);
}

void FBL_Encryption::BuildExampleString() {
  if (mDirection != kEncrypt) return;
  const u32 bs = GetBlockSize();
  if (bs == 0) return;
  std::unique_ptr<unsigned char[]> block(new unsigned char[bs]);
  for (u32 i = 0; i < bs; ++i) block[i] = kExampleBlock[i % sizeof kExampleBlock];
  ProcessBlock(block.get(), bs);
  char* text = new char[2 * bs + 1];
  for (u32 i = 0; i < bs; ++i) std::memcpy(text + 2 * i, sFBL_Hex[block[i]], 2);
  text[2 * bs] = '\0';
  // The old text goes only once the new one is complete, so a failed allocation leaves it intact.
  delete[] mExample;
  mExample = text;
}

FBL_Encryption* FBL_CreateEncryptor(FBL_EncryptionTypes type,
                                    FBL_TSharablePtr<FBL_EncryptionKey> key,
                                    FBL_Encryption::Direction dir) {
  if (!key || type != kFBL_Blowfish) return nullptr;
  FBL_Encryption* cipher = FBL_CreateBlowFish(key, dir);
  try {
    cipher->BuildExampleString();
  } catch (...) {
    delete cipher;
    throw;
  }
  return cipher;
}

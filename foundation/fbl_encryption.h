// Ciphers and their keys. FBL_Encryption is the abstract block cipher that caches,
// files, fields and expression functions call through ProcessBlock; ciphers and keys
// are shared through FBL_TSharablePtr. A null cipher means no encryption.
#pragma once

#include "foundation/fbl_encryption_key.h"
#include "foundation/fbl_sharable.h"
#include "platform/types.h"

enum FBL_EncryptionTypes : u32 { kFBL_Blowfish = 1 };

class FBL_Encryption : public FBL_Sharable {
 public:
  enum Direction : u32 { kEncrypt = 0, kDecrypt = 1 };

  explicit FBL_Encryption(Direction dir) : mDirection(dir), mExample(nullptr) {}
  ~FBL_Encryption() override;
  FBL_Encryption(const FBL_Encryption&) = delete;
  FBL_Encryption& operator=(const FBL_Encryption&) = delete;

  virtual bool IsEqual(FBL_TSharablePtr<FBL_Encryption> other) const = 0;
  // Processes one block in place.
  virtual void ProcessOneBlock(unsigned char* block) const = 0;
  // Processes one block from in to out.
  virtual void DoProcessBlock(const unsigned char* in, unsigned char* out) const = 0;
  virtual u32 GetBlockSize() const = 0;

  // Processes len bytes in place in whole blocks (ECB); a trailing part shorter than a
  // block is left as it is.
  void ProcessBlock(unsigned char* data, u32 len) const;
  void ProcessBlock(char* data, u32 len) const {
    ProcessBlock(reinterpret_cast<unsigned char*>(data), len);
  }

  // For the encrypt direction: enciphers the fixed check block and keeps its upper-case
  // hex text as the example string, which tells at open whether a key is the right one.
  void BuildExampleString();

  Direction GetDirection() const { return mDirection; }
  const char* GetExampleString() const { return mExample; }

 private:
  Direction mDirection;
  char* mExample;  // owned; only for the encrypt direction once built
};

// A cipher of the given kind for the key and direction, with its example string built;
// null for a null key or an unknown kind. The caller holds it in an FBL_TSharablePtr.
FBL_Encryption* FBL_CreateEncryptor(FBL_EncryptionTypes type,
                                    FBL_TSharablePtr<FBL_EncryptionKey> key,
                                    FBL_Encryption::Direction dir);

// ENCODE(s, key) and DECODE(s, key): s enciphered or deciphered in place with the
// engine's block cipher (Blowfish, each 8-byte block on its own), keyed by the bytes
// of key's text. A trailing part shorter than a block is kept as it is, so the text
// keeps its length; the result is raw bytes and may hold NULs, which the returned end
// and the string's length count. An empty key uses the cipher's schedule for an empty
// key (one zero byte); key bytes past the 72nd have no effect. A key object and a
// cipher are made for each request and released before it returns.
#pragma once

#include "expressions/obl_item_func_string.h"
#include "foundation/fbl_encryption.h"

class OBL_Item_Func_Cipher : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Cipher(OBL_Item* s, OBL_Item* key, FBL_Encryption::Direction direction)
      : OBL_Item_Func_String(s, key), mDirection(direction) {}

  char* str_val(u32 recID, char* buffer, u32 size) override;
  FBL_String* str_val(u32 recID, u32 maxLength) override;
  // Bounded exactly when s is; the length of s.
  void setup_length_type() override;
  u32 define_length(u32 recID) override;

 private:
  // Asks the key and processes length bytes in place; false (mIsNull set) for a NULL key.
  bool Process(u32 recID, char* bytes, u32 length);

  FBL_Encryption::Direction mDirection;
};

class OBL_Item_Func_Encode final : public OBL_Item_Func_Cipher {
 public:
  OBL_Item_Func_Encode(OBL_Item* s, OBL_Item* key) : OBL_Item_Func_Cipher(s, key, FBL_Encryption::kEncrypt) {}
};

class OBL_Item_Func_Decode final : public OBL_Item_Func_Cipher {
 public:
  OBL_Item_Func_Decode(OBL_Item* s, OBL_Item* key) : OBL_Item_Func_Cipher(s, key, FBL_Encryption::kDecrypt) {}
};

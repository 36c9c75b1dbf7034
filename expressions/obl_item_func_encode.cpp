// Invariants kept here: the text keeps its length; the key object and the cipher live
// only within one request (their smart pointers release them, also when an exception
// passes); the key's bytes are wiped with the key object.
#include "expressions/obl_item_func_encode.h"

#include <memory>

#include "foundation/fbl_encryption_key.h"

bool OBL_Item_Func_Cipher::Process(u32 recID, char* bytes, u32 length) {
  std::unique_ptr<FBL_String> key = StringOf(1, recID, 0xFFFFFFFFu);
  if (!key) return false;
  FBL_TSharablePtr<FBL_EncryptionKey> keyObject(new FBL_EncryptionKey(key->c_str(), key->GetLength()));
  FBL_WipeMemory(key->GetBuffer(), key->GetLength());
  FBL_TSharablePtr<FBL_Encryption> cipher(FBL_CreateEncryptor(kFBL_Blowfish, keyObject, mDirection));
  if (cipher) cipher->ProcessBlock(bytes, length);
  mIsNull = 0;
  return true;
}

char* OBL_Item_Func_Cipher::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  char* end = TextInto(0, recID, buffer, size);
  if (!end || !Process(recID, buffer, static_cast<u32>(end - buffer))) return Null(buffer);
  return end;
}

FBL_String* OBL_Item_Func_Cipher::str_val(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s = StringOf(0, recID, maxLength);
  if (!s || !Process(recID, s->GetBuffer(), s->GetLength())) return NullString();
  return s.release();
}

void OBL_Item_Func_Cipher::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_Cipher::define_length(u32 recID) { return LengthOf(0, recID); }

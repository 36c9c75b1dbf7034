// BF_FixedBinary: the FixedBinary field, up to a fixed number M of raw bytes per record
// together with their count. Its value file holds one slot of M + 2 bytes per record id:
// the data length as a u16 in the file's byte order, then the first M bytes of the value
// buffer. Bytes are never translated to another character set. The text form is
// hexadecimal; SetString takes the bytes of a text as they are.
//
// It is a String field (maximum length, language, index keys and searches come from
// BF_STRING) whose buffer holds M + 2 bytes and whose value is the data length and the
// bytes at the value pointer. The old value holds the old data length (u16, native
// order) and the old bytes. A field is indexed only as a Unique field.
//
// Callers guarantee what BF_STRING asks.
#pragma once

#include <vector>

#include "kernel/bf_binary_value.h"
#include "kernel/bf_string.h"

class BF_FixedBinary : public BF_STRING, public BF_BinaryValue {
 public:
  BF_FixedBinary();
  BF_FixedBinary(const char* name, u16 length, u16 flags);

  // The current bytes: GetDataLength() of them at GetDataBytes().
  const char* GetDataBytes() const {
    Settle();
    return static_cast<const char*>(mValue);
  }
  u16 GetDataLength() const override {
    Settle();
    return mDataLength;
  }
  u32 GetDataRoom() const override { return mMaxLength; }
  // n bytes (at most M are kept) become the value; NULL flag cleared, changed flag set.
  void SetData(const void* bytes, u32 n);

  // Raw bytes up to the text's zero byte, at most M of them.
  BF_FixedBinary& operator=(const char* text);

  void SetBlank() override;
  // A length-prefixed key: its bytes become the value.
  void SetValue(const void* key) override;
  void Assign(FBL_BaseField& source) override;
  // The expression's bytes, at most M of them.
  void DoMethod(u32 recID, void* buffer) override;
  u32 GetBytes() const override { return u32(mMaxLength) + 2; }
  u32 GetMaxTextLength() const override { return mMaxLength; }
  // Hexadecimal text of the first min(data length, max) bytes; empty for NULL.
  FBL_String* GetString(u32 max) override;
  // Hexadecimal lines of the data with indent tabs, between line feeds; empty for NULL
  // or no data.
  FBL_String* GetXMLString(u32 indent) override;
  // min(data length, size) raw bytes (no zero byte after them); returns the end.
  char* GetString(char* buffer, u16 size) override;
  void SetString(const char* text) override;
  // Hexadecimal text; a text that gives no bytes changes nothing.
  void SetXMLString(FBL_String& text) override;
  // Indexed and ByWords are dropped: only Unique (which brings Indexed) indexes the field.
  void SetFlags(u16 flags, bool store) override;
  u32 ReadRecord(u32 recID, char* buffer) override;
  void WriteRecord(u32 recID) override;
  // A slot's data length is reversed; the bytes stay as they are.
  void ConvertToNative(void* value, u32 length) override;
  void ConvertFromNative(void* value, u32 length) override;
  void PutSlot(char* slot) override;
  void TakeSlot(const char* slot) override;
  void CopyValueToOld() override;
  bool NewValueDiffer() override;
  void SwapFromOldValue() override;
  void SwapToOldValue() override;
  // SetMaxLength is the String field's: the column is rewritten into slots of n + 2
  // bytes by assignment, so values and their data lengths are cut to n.

 protected:
  // A buffer of maxLength + 2 zero bytes; data length 0.
  void Resize(u16 maxLength) override;
  BF_STRING* NewOfLength(u16 n) const override;

 private:
  // The old value's data length, cut to M (damage or an old value of a longer M).
  u16 OldLength() const;

  u16 mDataLength = 0;
  u16 mSavedDataLength = 0;
  // A slot's bytes on their way to and from the file, M + 2 of them.
  std::vector<char> mSlot;
};

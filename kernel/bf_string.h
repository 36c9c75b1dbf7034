// BF_STRING: the String field, a text of at most a fixed number of bytes per record. Its
// value file holds one slot of maximum length + 1 bytes per record id (the text, its
// zero byte, zeros to the end of the slot); a slot past the file's end reads as the
// empty text. The value in memory is a zero-terminated text in the value buffer, never
// longer than the maximum length: every write stops there and zero-fills the rest.
//
// Index keys are length-prefixed (one length byte, then at most 255 bytes: the first
// bytes of the text), in FBL_SXString pages, ordered by the field's compare function in
// its language: the language, keys and searches are BF_StringKeys', which the Text
// field shares. For every index operation the value pointer points at the key.
//
// In a data file of the other byte order text is stored in the other character set:
// TranslateFromNative before writing, TranslateToNative after reading.
//
// Callers guarantee what FBL_BaseField asks; a language given is the language manager's
// (it outlives the field).
#pragma once

#include <memory>

#include "foundation/fbl_language.h"
#include "foundation/fbl_word_array.h"
#include "kernel/bf_string_keys.h"
#include "kernel/fbl_base_field.h"

class BF_STRING : public FBL_BaseField {
 public:
  // Maximum length 0, no buffer yet, language "ASCII".
  BF_STRING();
  BF_STRING(const char* name, u16 maxLength, u16 flags);
  ~BF_STRING() override;

  // The current text (the empty text for NULL).
  const char* GetText() const {
    Settle();
    return mBuffer ? mBuffer.get() : "";
  }
  // Copies at most the maximum length of text; changed flag set, NULL flag cleared.
  BF_STRING& operator=(const char* text);
  u16 GetMaxLength() const { return mMaxLength; }

  FBL_Language* GetLanguage() const { return mKeys.GetLanguage(); }
  FBL_CompareFunction GetCompareFunction() const { return mKeys.GetCompareFunction(); }
  void SetLanguage(const char* name, bool store);
  // A change of language throws an Indexed field's index and sort map out, also when
  // the compare function stays the same: the order of the keys is the language's.
  void SetLanguage(FBL_Language* language, bool store);
  // A new function throws an Indexed field's index out (it is rebuilt when next needed).
  void SetCompareFunction(FBL_CompareFunction compare);

  // Raw bytes kept in the value buffer: a u16 count (native order), then the bytes.
  // WriteRawData keeps at most maximum length - 2 bytes (none below 2); ReadRawData
  // gives at most n bytes and never more than the buffer can hold after the count.
  void WriteRawData(const void* src, u16 n);
  u16 ReadRawData(void* dst, u16 n) const;

  // n bytes from src to dst (which may be src): stored text to the native set, and back.
  static void TranslateToNative(const char* src, char* dst, u32 n);
  static void TranslateFromNative(const char* src, char* dst, u32 n);

  // The length-prefixed key of a text: its first min(length, maximum length, 255)
  // bytes. key has room for 256 bytes.
  void MakeKey(const char* text, char* key) const;

  // Hands every kept word of a value (sorted, repeated words once) to the bulk builder
  // as a key with recID; a value without words is handed under its whole text, the key
  // the single add gives it.
  void LoadWords(FBL_FieldSorter* sorter, FBL_WordArray* words, u32 recID);

  using FBL_BaseField::Find;
  using FBL_BaseField::FindAsArraySet;

  void CopyParameters(FBL_BaseField* source) override;
  void Assign(FBL_BaseField& source) override;
  // Takes a length-prefixed key as the text.
  void SetValue(const void* key) override;
  void SetBlank() override;
  u32 PutValueToIndex(void* place) override;
  void DoMethod(u32 recID, void* buffer) override;
  u32 GetBytes() const override { return u32(mMaxLength) + 1; }
  u32 GetMaxTextLength() const override { return mMaxLength; }
  u32 GetValueBytes(char* key) const override;
  u32 GetKeyBytes() const override { return 255; }
  const FBL_HashDS* GetHashDS() const override;
  void SetString(const char* text) override;
  void SetXMLString(FBL_String& text) override;
  // Turning ByWords on or off throws the index out; on, it also drops Unique for good
  // (a word index cannot be unique).
  void SetFlags(u16 flags, bool store) override;
  void ClearFlags(u16 flags, bool store) override;
  bool FindValue(u32* count) override;
  FBL_BitSet* Find(const void* value) override;
  FBL_ArraySet* FindAsArraySet(const void* value) override;
  // Bounds are texts (null: open). The same pointer for both ends, left included and
  // right not, is a prefix search; every same-pointer case includes both ends.
  FBL_BitSet* Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) override;
  FBL_ArraySet* FindAsArraySet(const void* left, bool leftIncluded, const void* right, bool rightIncluded) override;
  FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) override;
  // The records whose text the pattern (a regular expression in both: there is no
  // separate LIKE syntax) matches anywhere; NULLs never match. Every record is read into
  // the field. A pattern that does not compile throws 305 with the library's text.
  FBL_BitSet* SearchLike(const char* pattern, bool caseSensitive) override;
  FBL_BitSet* SearchRegEx(const char* pattern, bool caseSensitive) override;
  FBL_String* GetTokenValue(char*& text) override;
  FBL_SecondaryIndex* NewSXObject(bool unique) override;
  void AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) override;
  void DeleteFromIndex(bool updateSortMap, u32 recID) override;
  int CompareValueWith(const void* key) override;
  int Compare(const void* a, const void* b) override;
  FBL_SM* GetSM(bool build) override;
  FBL_FieldSorter* GetFieldSorter(u32 count, FBL_Task* task) override;
  // The text of the slot: read up to its zero byte, the rest of the buffer zeros.
  u32 ReadRecord(u32 recID, char* buffer) override;
  // The slot's bytes as they are, past a zero byte too (raw data reads back whole);
  // into the field, the buffer's last byte stays 0.
  u32 ReadRecord(u32 recID, char* buffer, u32 length) override;
  void WriteRecord(u32 recID) override;
  void ConvertToNative(void* value, u32 length) override;
  void ConvertFromNative(void* value, u32 length) override;
  // A new maximum length: a column of slots of n + 1 bytes replaces the field's (values
  // cut when shrinking, the index then thrown out), the buffer is made again with the
  // current text cut to n, and with store the "MaxLength" item is written. A type that
  // stores its values otherwise rewrites them its own way.
  virtual void SetMaxLength(u16 n, bool store);
  void ReadSysItem(FBL_SysItemServices* items) override;
  u32 WriteSysItem() override;
  void PutTo(FBL_FileStream& stream) override;
  void GetFrom(FBL_FileStream& stream) override;
  void CopyValueToOld() override;
  bool NewValueDiffer() override;
  // The value pointer is pointed at the key itself (keys are not slot-sized).
  void* ExchangeValuePointer(void* value) override;

 protected:
  // The value buffer (null while there is none).
  char* Buffer() const { return mBuffer.get(); }
  // A new zero-filled buffer of maxLength + 1 bytes, the value pointer at it (a type
  // whose buffer is otherwise sized gives its own, with SetKeyLimit).
  virtual void Resize(u16 maxLength);
  // A new field of this one's class and name with maximum length n, flags 0, not
  // connected: SetMaxLength's temporary column and the value it keeps.
  virtual BF_STRING* NewOfLength(u16 n) const;
  // Bounds of searches keep at most limit bytes.
  void SetKeyLimit(u32 limit) { mKeys.SetKeyLimit(limit); }

  // A text copied into the buffer: cut at the maximum length, the rest zero-filled.
  void Take(const char* text, u32 length);

  u16 mMaxLength = 0;
  std::unique_ptr<char[]> mBuffer;

 private:
  // A read of recID begun: the record made current and, for the field's own buffer
  // (buffer null), the buffer cleared and the NULL flag read. The buffer to read into;
  // null when there is nothing to read (no buffer, a NULL record).
  char* StartRead(u32 recID, char* buffer);
  // The first n bytes of the current record's slot into buffer, the part past the end
  // of the value file as zeros, as stored (not translated); the number of bytes there.
  u32 ReadSlotBytes(char* buffer, u32 n);
  // The length of the current text.
  u32 TextBytes() const;

  // The language, the keys and the searches (bounds cut at the maximum length).
  BF_StringKeys mKeys;
};

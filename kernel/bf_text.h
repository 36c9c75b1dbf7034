// BF_TEXT (type 17): text of any length, stored as the value of a BLOB field, compared and
// sorted in a collation language and indexable as a whole (by its first 255 bytes) or by
// words (ByWords): the keys and searches of the String field (BF_StringKeys) over the
// BLOB field's storage. NULL is the BLOB field's: no reference. An empty text (a chain of
// 0 bytes) is not NULL: it is keyed under the empty key, as an empty String value is.
//
// The value buffer holds the reference. Every key operation works on length-prefixed
// keys: the key buffer while the value buffer is the field's own, the key the value
// pointer points at while an index operation runs.
//
// In a data file of the other byte order the text is stored in the other character set:
// WriteBLOBData translates before storing, ReadBLOBData after reading (GetString reads
// through it, translated once).
//
// Callers guarantee what BF_BLOB asks; a language given is the language manager's.
#pragma once

#include <vector>

#include "kernel/bf_blob.h"
#include "kernel/bf_string_keys.h"
#include "kernel/bf_text_value.h"

// The expression engine and the formula tasks read the text through BF_TextValue.
class BF_TEXT : public BF_BLOB, public BF_TextValue {
 public:
  // Without descriptor (a clone's start); language "ASCII".
  BF_TEXT();
  // Unique is dropped (a text index is never unique); Indexed is kept, and ByWords with it.
  BF_TEXT(const char* name, u16 flags);
  ~BF_TEXT() override;

  FBL_Language* GetLanguage() const { return mKeys.GetLanguage(); }
  FBL_CompareFunction GetCompareFunction() const { return mKeys.GetCompareFunction(); }
  void SetLanguage(const char* name, bool store);
  // A change of language throws an Indexed field's index and sort map out, also when
  // the compare function stays the same; with store "Language" is written.
  void SetLanguage(FBL_Language* language, bool store);
  // A new function throws an Indexed field's index out; it is not stored.
  void SetCompareFunction(FBL_CompareFunction compare);

  // The key buffer: a length-prefixed key.
  const char* GetKey() const { return mKey; }

  using BF_BLOB::Find;
  using BF_BLOB::FindAsArraySet;
  using BF_BLOB::GetString;

  // ---- the value ------------------------------------------------------------------
  // Stored in the file's character set. A zero length stores an empty text (not NULL)
  // in either byte order; null data makes the value NULL. In an Indexed field a write
  // at an offset into the text its record holds makes a new chain of the whole text
  // (the stored one keeps the text its keys were made from until the record's write).
  void WriteBLOBData(const char* data, u32 length, u32 offset) override;
  // As the BLOB field's; in an Indexed field a stored text's new length goes to a new
  // chain, as an offset write does.
  void SetBLOBLength(u32 length) override;
  // The method's length rule for a calculated field; the BLOB field's size otherwise.
  u32 GetDataSize() const override { return BF_BLOB::GetDataSize(); }
  // In the native character set. A calculated field copies at most length bytes of its
  // method's text from offset and returns their number (it writes nothing else).
  u32 ReadBLOBData(char* buffer, u32 length, u32 offset) const override;
  // The read that reports a failure, in the native character set (-39 past the text's
  // end, also for a calculated field's).
  void LoadBLOBData(char* buffer, u32 length, u32 offset) const override;

  // ---- FBL_BaseField ---------------------------------------------------------------
  // Segment size as for every BLOB kind; language and compare function of a Text field.
  void CopyParameters(FBL_BaseField* source) override;
  // Copies a length-prefixed key into the key buffer.
  void SetValue(const void* key) override;
  u32 PutValueToIndex(void* place) override;
  // A calculated field: the method's NULL flag for the record (the text is computed
  // when it is read), so that IsNull follows the method.
  void DoMethod(u32 recID, void* buffer) override;
  // A calculated field has no column: the live records whose text has no key.
  FBL_BitSet* FindNulls() override;
  u32 GetValueBytes(char* key) const override;
  u32 GetKeyBytes() const override { return 255; }
  const FBL_HashDS* GetHashDS() const override;
  // The text (at most max bytes), null for NULL; a calculated field's is its method's,
  // and the reference then follows the method's NULL (1 or 0).
  FBL_String* GetString(u32 max) override;
  // The text, at most size - 1 bytes of it, and its end.
  char* GetString(char* buffer, u16 size) override;
  void SetString(const char* text) override;
  // Turning ByWords on throws the index out and clears Unique; the BLOB field's mask is
  // not applied (a text field can be Indexed), Unique never set.
  void SetFlags(u16 flags, bool store) override;
  void ClearFlags(u16 flags, bool store) override;
  bool FindValue(u32* count) override;
  // An exact search for a text (null: the key buffer's).
  FBL_BitSet* Find(const void* text) override;
  FBL_ArraySet* FindAsArraySet(const void* text) override;
  // As the String field's; both bounds empty texts: the records without text (NULL or
  // empty).
  FBL_BitSet* Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) override;
  FBL_ArraySet* FindAsArraySet(const void* left, bool leftIncluded, const void* right, bool rightIncluded) override;
  FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) override;
  // The records whose whole text the pattern (a regular expression in both) matches
  // anywhere; NULLs never match; 305 for a pattern that does not compile.
  FBL_BitSet* SearchLike(const char* pattern, bool caseSensitive) override;
  FBL_BitSet* SearchRegEx(const char* pattern, bool caseSensitive) override;
  // The run of characters up to the first quote of either kind (or the end); the
  // position stops at the quote.
  FBL_String* GetTokenValue(char*& text) override;
  FBL_SecondaryIndex* NewSXObject(bool unique) override;
  // value, when given, is the record's reference (a slot of the column).
  void AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) override;
  void DeleteFromIndex(bool updateSortMap, u32 recID) override;
  int CompareValueWith(const void* key) override;
  int Compare(const void* a, const void* b) override;
  FBL_SM* GetSM(bool build) override;
  FBL_FieldSorter* GetFieldSorter(u32 count, FBL_Task* task) override;
  void ReadSysItem(FBL_SysItemServices* items) override;
  u32 WriteSysItem() override;
  void PutTo(FBL_FileStream& stream) override;
  void GetFrom(FBL_FileStream& stream) override;
  // The value pointer is pointed at the key itself.
  void* ExchangeValuePointer(void* value) override;
  // A build of the index loads every record into the field and gives the field its
  // value back afterwards: a text written and not stored yet (or an old value swapped
  // in) outlives those loads, which release no chain.
  void IndexRecords(FBL_IndexFile& index) override;
  u32 ReadRecord(u32 recID, char* buffer) override;

 private:
  // The key the key operations read: the key buffer while the value buffer is the
  // field's own.
  const char* CurrentKey() const;
  // A record's text as its keys take it: NULL, or n bytes (only the first 255 without
  // ByWords, on the stack). Each operation has its own: a build that the operation's
  // open runs makes the keys of other records meanwhile.
  struct KeyText {
    bool isNull = true;
    u32 n = 0;
    char small[255];
    std::vector<char> large;
    const char* Data() const { return large.empty() ? small : large.data(); }
  };
  void LoadKeyText(u32 recID, KeyText& text);
  // A calculated field's reference: 1 for a text, 0 for NULL.
  void FollowMethodNull(bool isNull);
  // The field keeps keys and its value is the chain its record's slot names: a change
  // in that chain would leave the keys of the old text behind (the record's update
  // sees the same reference, and the old text is gone for its index step).
  bool HoldsStoredKeyedText() const;

  void* mOwnValue;
  char mKey[256] = {};
  BF_StringKeys mKeys;
  // An index build runs.
  bool mBuilding = false;
};

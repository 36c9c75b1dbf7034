// BF_StringKeys: what the fields of texts (String, Text) share of their index and order:
// the collation language with its compare function, length-prefixed keys (one length
// byte, then at most 255 bytes of text), the upkeep of a whole-value or a word index
// (ByWords) in FBL_SXString pages, and the exact, range and prefix searches over it.
// A field holds one as a member and hands it the text of its current record; the keys
// live on the stack, and the field's value pointer points at the key for each index
// operation (FBL_StPointedValue), so the field's ExchangeValuePointer must point its
// value at the key itself and its PutValueToIndex, Compare and CompareValueWith read
// the key there.
//
// Callers guarantee: the field outlives the object; a language given is the language
// manager's (it outlives the field); texts are at least as long as the lengths given.
#pragma once

#include "foundation/fbl_language.h"
#include "foundation/fbl_word_array.h"
#include "platform/types.h"

struct FBL_HashDS;
class FBL_ArraySet;
class FBL_BaseField;
class FBL_BitSet;
class FBL_FieldSorter;
class FBL_SecondaryIndex;
class FBL_SM;
class FBL_String;
class FBL_SysItemServices;
class FBL_Task;

class BF_StringKeys {
 public:
  // Language "ASCII"; bounds keep at most keyLimit bytes (besides the key's 255).
  BF_StringKeys(FBL_BaseField& field, u32 keyLimit);
  BF_StringKeys(const BF_StringKeys&) = delete;
  BF_StringKeys& operator=(const BF_StringKeys&) = delete;

  FBL_Language* GetLanguage() const { return mLanguage; }
  FBL_CompareFunction GetCompareFunction() const { return mCompare; }
  // A language and compare function taken as they stand (a schema read, parameters
  // copied from another field): the index is not touched.
  void Adopt(FBL_Language* language, FBL_CompareFunction compare);
  // A change of language throws an Indexed field's index and sort map out, also when the
  // compare function stays the same: the order of the keys is the language's. items (not
  // null) receives "Language" for the schema element sysRecID and is flushed.
  void SetLanguage(FBL_Language* language, FBL_SysItemServices* items, u32 sysRecID);
  // A new function throws an Indexed field's index out (it is rebuilt when next needed).
  void SetCompareFunction(FBL_CompareFunction compare);
  void SetKeyLimit(u32 limit) { mKeyLimit = limit; }

  // The "Language" schema item: a text that starts with a decimal digit is a system
  // sort-table id, any other a language name; an unknown one leaves the language.
  void ReadLanguageItem(FBL_SysItemServices* items, u32 sysRecID);
  void WriteLanguageItem(FBL_SysItemServices* items, u32 sysRecID) const;
  // The language in the old schema stream: its sort-table id (0xFFFF for "ASCII" and any
  // language outside the language map), and the language of such an id.
  u16 GetLanguageID() const;
  void SetLanguageID(u16 id);

  // Turning ByWords on throws the index out and drops Unique for good (a word index
  // cannot be unique); returns the flags the field's SetFlags goes on with.
  u16 BeforeSetFlags(u16 flags);
  // Turning ByWords off throws the index out.
  void BeforeClearFlags(u16 flags);

  // The key of n bytes of text (cut at 255 bytes); key has room for 256 bytes.
  static void MakeKey(const char* text, u32 n, char* key);
  // The compare function on two keys, folded to -1, 0, 1.
  int Compare(const void* a, const void* b) const;
  // No hash function, 0 groups: text keys are ordered by the compare function alone.
  static const FBL_HashDS* HashDS();
  // A key copied to place (its length byte and bytes); returns its length byte.
  static u32 PutKey(const void* key, void* place);
  // The bytes of a key, its length byte included (1 for none).
  static u32 KeyBytes(const void* key) { return key ? static_cast<const unsigned char*>(key)[0] + 1u : 1u; }

  // The keys of one record: none for a NULL (the index's pair count still counts the
  // record), the key of the whole text, or with ByWords the key of every word of the
  // text once (a text without words: the key of the whole text). With a sorter the keys
  // go to the bulk builder (a NULL adds nothing there: the builder counts records).
  void AddToIndex(u32 recID, FBL_FieldSorter* sorter, bool isNull, const char* text, u32 n, bool updateSortMap);
  void DeleteFromIndex(u32 recID, bool isNull, const char* text, u32 n, bool updateSortMap);
  // Every kept word of words to the bulk builder as a key with recID; a value without
  // words under the key of its whole text (n bytes).
  void LoadWords(FBL_FieldSorter* sorter, FBL_WordArray* words, u32 recID, const char* text, u32 n);
  // The first record holding the key of the text, and the number of records (0 for a
  // word index); the field becomes Indexed first.
  bool FindValue(const char* text, u32 n, u32* count);

  // The live records whose text the pattern (a regular expression: there is no separate
  // LIKE syntax) matches anywhere, read into the field one by one; NULLs never match. A
  // pattern that does not compile throws 305 with the library's text. The caller owns
  // the set.
  FBL_BitSet* SearchRegEx(const char* pattern, bool caseSensitive);

  // A new bulk builder of length-prefixed keys for the field, its buffers made.
  FBL_FieldSorter* NewSorter(u32 count, FBL_Task* task);
  // No sort map for a word index (words have no rank order of records); otherwise the
  // field base's.
  FBL_SM* GetSM(bool build);

  // Bounds are zero-terminated texts (null: open). The same pointer for both ends, left
  // included and right not, is a prefix search; every same-pointer case includes both
  // ends. The field becomes Indexed first.
  FBL_BitSet* Find(const char* left, bool leftIncluded, const char* right, bool rightIncluded);
  FBL_ArraySet* FindAsArraySet(const char* left, bool leftIncluded, const char* right, bool rightIncluded);
  // The same on strings: a null string is an open bound, the same string for both ends
  // the same text pointer.
  FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded);

 private:
  // The index, opened, for an operation with the value pointer at a key; null without
  // an index. search: the field becomes Indexed first.
  FBL_SecondaryIndex* OpenIndex(bool search);
  // Adds (or deletes) the pairs of every kept word of text inside one open of index;
  // the pair count moves by one record. False when the text has no word.
  bool WordPairs(FBL_SecondaryIndex* index, const char* text, u32 n, u32 recID, bool add);
  // The key of a bound: at most the key limit of its text.
  void BoundKey(const char* text, char* key) const;
  // Bounds made keys (the prefix search's right key), then the field base's search.
  template <class Set, class Run>
  Set* Range(const char* left, bool leftIncluded, const char* right, bool rightIncluded, Run run);

  FBL_BaseField& mField;
  u32 mKeyLimit;
  FBL_Language* mLanguage = nullptr;
  FBL_CompareFunction mCompare = FBL_CompareBytes;
};

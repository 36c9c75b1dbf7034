// FBL_WordArray: the words of a text, for the by-words indexes of string and text fields
// and the searches on them. A word is a maximal run of letters and digits
// (platform/char_classes.h). Lengths are kept in 8 bits: a word of 300 bytes is entered
// with length 44, one of 256 bytes with length 0, and the indexes store words cut so.
//
// Callers guarantee: the text is NUL-terminated and outlives the array (the entries point
// into it); SortWords comes before RemoveRepeatitions, and nothing is sorted after it.
#pragma once

#include "foundation/fbl_language.h"
#include "platform/types.h"

struct FBL_WordEntry {
  const char* start;  // the word's first byte in the caller's text; null once removed
  u8 length;
};

class FBL_WordArray {
 public:
  // Every word of text longer than minLen bytes, in text order.
  FBL_WordArray(const char* text, u8 minLen);
  FBL_WordArray(const FBL_WordArray&) = delete;
  FBL_WordArray& operator=(const FBL_WordArray&) = delete;
  ~FBL_WordArray();

  // The number of words in text (0 for null).
  static u32 CountWords(const char* text);
  // The next word: the first call (end null) searches from start, later ones from past
  // the previous end. False at the text's end; otherwise [start, end) frames the word.
  static bool GetWord(const char*& start, const char*& end);

  // Appends an entry (the storage grows when the text's count is reached).
  void AddWord(const char* start, u8 length);
  // Sorts the entries ascending by compare with lang (a heap sort in place); yields.
  void SortWords(FBL_CompareFunction compare, FBL_Language* lang);
  // After sorting: marks removed every entry equal byte for byte to the last one kept
  // before it. Yields every 10 entries.
  void RemoveRepeatitions(FBL_Language* lang);

  u32 GetMaxCount() const { return mMaxCount; }
  u32 GetCount() const { return mCount; }
  // Entry i (0-based) in the present order (text order until sorted).
  const FBL_WordEntry& GetEntry(u32 i) const { return *mOrder[i]; }

 private:
  void Reserve(u32 capacity);

  u32 mMaxCount;
  u32 mCount;
  FBL_WordEntry* mEntries;
  FBL_WordEntry** mOrder;
  u32 mCapacity;
};

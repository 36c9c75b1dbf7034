/*
 * Splits a text into words, sorts them and marks repeats. The constructor counts the words to size
 * the storage once, then walks the text with GetWord and files each word through AddWord. Entries
 * stay in place in mEntries while sorting swaps only the pointers in mOrder. Removing repeats
 * nulls an entry's start but leaves mCount alone, so readers must skip entries with a null start.
 */
#include "foundation/fbl_word_array.h"

#include <cstring>

#include "foundation/fbl_task.h"
#include "platform/char_classes.h"

// Invariants: mOrder[0 .. mCount) points at the mCount entries of mEntries, each once;
// mCount <= mCapacity; storage exists only when mCapacity > 0.

namespace {

bool IsWordByte(char c) { return IsWordChar(static_cast<u8>(c)); }

}  // namespace

FBL_WordArray::FBL_WordArray(const char* text, u8 minLen)
    : mMaxCount(CountWords(text)), mCount(0), mEntries(nullptr), mOrder(nullptr), mCapacity(0) {
  // The count ignores minLen, so it is an upper bound and the loop below never has to grow the
  // storage. A null text counts 0 and stops here.
  if (!mMaxCount) return;
  Reserve(mMaxCount);
  const char* start = text;
  const char* end = nullptr;
  while (GetWord(start, end)) {
    // The whole length decides; the entry keeps it cut to 8 bits.
    const size_t length = static_cast<size_t>(end - start);
    if (length > minLen) AddWord(start, static_cast<u8>(length));
  }
}

FBL_WordArray::~FBL_WordArray() {
  delete[] mOrder;
  delete[] mEntries;
}

u32 FBL_WordArray::CountWords(const char* text) {
  if (!text) return 0;
  u32 count = 0;
  bool inWord = false;
  for (const char* p = text; *p; ++p) {
    const bool word = IsWordByte(*p);
    if (word && !inWord) ++count;
    inWord = word;
  }
  return count;
}

bool FBL_WordArray::GetWord(const char*& start, const char*& end) {
  const char* p = start;
  if (end) {
    // The previous word ended on a non-word byte or on the text's end; never step over
    // the terminating NUL.
    if (!*end) return false;
    p = end + 1;
  }
  if (!p) return false;
  while (*p && !IsWordByte(*p)) ++p;
  // With no word left, start and end keep their values; both change only when a word is found.
  if (!*p) return false;
  start = p;
  while (IsWordByte(*p)) ++p;
  end = p;
  return true;
}

// Both new arrays exist before anything old is freed, so a failed allocation leaves the object as
// it was.
void FBL_WordArray::Reserve(u32 capacity) {
  auto* entries = new FBL_WordEntry[capacity];
  FBL_WordEntry** order = nullptr;
  try {
    order = new FBL_WordEntry*[capacity];
  } catch (...) {
    delete[] entries;
    throw;
  }
  if (mCount) std::memcpy(entries, mEntries, mCount * sizeof(FBL_WordEntry));
  // Carries the present order over by index: a pointer to mEntries + 3 becomes entries + 3.
  for (u32 i = 0; i < mCount; ++i) order[i] = entries + (mOrder[i] - mEntries);
  delete[] mOrder;
  delete[] mEntries;
  mEntries = entries;
  mOrder = order;
  mCapacity = capacity;
}

void FBL_WordArray::AddWord(const char* start, u8 length) {
  if (mCount == mCapacity) {
    // Doubled in 64 bits, since 0x80000000 doubled in 32 bits would wrap to 0; the result is
    // capped at 0xFFFFFFFF.
    const u64 grown = mCapacity ? 2ull * mCapacity : 8;
    Reserve(grown > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(grown));
  }
  FBL_WordEntry* entry = mEntries + mCount;
  entry->start = start;
  entry->length = length;
  mOrder[mCount++] = entry;
}

void FBL_WordArray::SortWords(FBL_CompareFunction compare, FBL_Language* lang) {
  if (mCount < 2) return;
  FBL_WordEntry** a = mOrder;
  auto less = [&](u32 i, u32 j) {
    return compare(a[i]->start, a[i]->length, a[j]->start, a[j]->length, lang) < 0;
  };
  // Sift the entry at root down within [0, size).
  auto siftDown = [&](u32 root, u32 size) {
    for (;;) {
      u32 child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size && less(child, child + 1)) ++child;
      if (!less(root, child)) return;
      FBL_WordEntry* t = a[root];
      a[root] = a[child];
      a[child] = t;
      // Yields only after a whole swap, so mOrder names each entry once whenever another thread
      // runs.
      FBL_TickYield();
      root = child;
    }
  };
  // Builds a heap with the largest entry at the root, starting from the last parent: with 5
  // entries that is index 1, whose children are 3 and 4.
  for (u32 i = mCount / 2; i-- > 0;) siftDown(i, mCount);
  // Each pass moves the largest remaining entry to the end and repairs the shorter heap, which
  // leaves ascending order.
  for (u32 size = mCount - 1; size > 0; --size) {
    FBL_WordEntry* t = a[0];
    a[0] = a[size];
    a[size] = t;
    siftDown(0, size);
  }
}

void FBL_WordArray::RemoveRepeatitions(FBL_Language* /*lang*/) {
  if (!mCount) return;
  const FBL_WordEntry* kept = mOrder[0];
  for (u32 i = 1; i < mCount; ++i) {
    if (i % 10 == 0) FBL_TickYield();
    FBL_WordEntry* entry = mOrder[i];
    if (!entry->start) continue;  // removed by an earlier walk
    // For "an", "an", "at" the second entry is nulled and "at" becomes the one kept. Words that
    // compare as equal but differ in their bytes both stay.
    if (entry->length == kept->length && std::memcmp(entry->start, kept->start, entry->length) == 0)
      entry->start = nullptr;
    else
      kept = entry;
  }
}

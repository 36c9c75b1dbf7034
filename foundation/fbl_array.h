// FBL_Array: the growable list of pointers behind every in-memory list of the engine.
// Entries are addressed from 1 (0 or an index past the count gives null). An array
// that owns its items deletes what it removes, clears or still holds at destruction;
// callers that take an item out of an owning array remove it with keep = true.
#pragma once

#include <cstring>
#include <type_traits>

#include "foundation/fbl_errors.h"
#include "platform/types.h"

template <class T>
class FBL_Array {
  static_assert(std::is_pointer<T>::value, "FBL_Array holds pointers");

 public:
  explicit FBL_Array(u32 capacity = 10, bool ownsItems = false)
      : mItems(nullptr), mCount(0), mCapacity(0), mOwnsItems(ownsItems) {
    if (capacity) SetCapacity(capacity);
  }
  FBL_Array(const FBL_Array&) = delete;
  FBL_Array& operator=(const FBL_Array&) = delete;
  virtual ~FBL_Array() {
    if (mOwnsItems) DeleteAll();
    delete[] mItems;
  }

  u32 GetCount() const { return mCount; }
  u32 GetCapacity() const { return mCapacity; }
  bool GetOwnsItems() const { return mOwnsItems; }
  void SetOwnsItems(bool owns) { mOwnsItems = owns; }

  T GetItem(u32 i) const { return (i == 0 || i > mCount) ? nullptr : mItems[i - 1]; }
  T operator[](u32 i) const { return GetItem(i); }
  // Replaces entry i (1..count) without deleting the old one.
  void SetItem(u32 i, T p) {
    if (i >= 1 && i <= mCount) mItems[i - 1] = p;
  }

  u32 FindIndex(T p) const {
    for (u32 i = 0; i < mCount; ++i)
      if (mItems[i] == p) return i + 1;
    return 0;
  }

  void Append(T p) {
    Grow();
    mItems[mCount++] = p;
  }

  void InsertAt(T p, u32 pos) {
    if (pos > mCount) pos = mCount;
    Grow();
    std::memmove(static_cast<void*>(mItems + pos + 1), static_cast<const void*>(mItems + pos),
                 (mCount - pos) * sizeof(T));
    mItems[pos] = p;
    ++mCount;
  }

  void RemoveAt(u32 i, bool keep = false) {
    if (i == 0 || i > mCount) return;
    T item = mItems[i - 1];
    std::memmove(static_cast<void*>(mItems + i - 1), static_cast<const void*>(mItems + i),
                 (mCount - i) * sizeof(T));
    mItems[--mCount] = nullptr;
    if (mOwnsItems && !keep && item) delete item;
  }

  void DeleteAll() {
    for (u32 i = 0; i < mCount; ++i) {
      T item = mItems[i];
      mItems[i] = nullptr;
      if (item) delete item;
    }
    mCount = 0;
  }

  // Forgets every entry without deleting any.
  void RemoveAll() {
    for (u32 i = 0; i < mCount; ++i) mItems[i] = nullptr;
    mCount = 0;
  }

  // n = 0 releases the storage (deleting owned items); any other n gives storage of
  // n entries, but never less room than the count needs.
  void SetCapacity(u32 n) {
    if (n == 0) {
      if (!mItems) return;
      if (mOwnsItems) DeleteAll();
      delete[] mItems;
      mItems = nullptr;
      mCount = 0;
      mCapacity = 0;
      return;
    }
    if (n < mCount) n = mCount;
    T* items = new T[n];
    for (u32 i = 0; i < n; ++i) items[i] = i < mCount ? mItems[i] : nullptr;
    delete[] mItems;
    mItems = items;
    mCapacity = n;
  }

 private:
  void Grow() {
    if (mCount < mCapacity) return;
    if (mCount == 0xFFFFFFFFu) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
    u64 n = mCount ? 2ull * mCount : 10;
    SetCapacity(n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(n));
  }

  T* mItems;
  u32 mCount;
  u32 mCapacity;
  bool mOwnsItems;
};

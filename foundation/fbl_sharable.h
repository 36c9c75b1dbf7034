// Intrusive reference counting: FBL_Sharable carries the count, FBL_TSharablePtr
// holds one reference. Objects handed out by factories start at count 0 and live as
// long as some pointer holds them. Counting is not thread-safe: the library runs one
// caller at a time.
#pragma once

#include "platform/types.h"

class FBL_Sharable {
 public:
  FBL_Sharable() : mRefCount(0) {}
  FBL_Sharable(const FBL_Sharable&) : mRefCount(0) {}
  FBL_Sharable& operator=(const FBL_Sharable&) { return *this; }
  virtual ~FBL_Sharable() = default;

  void AddRef() const { ++mRefCount; }
  // Drops one reference and deletes the object with the last one.
  void Release() const {
    if (--mRefCount == 0) delete this;
  }
  u32 GetRefCount() const { return mRefCount; }

 private:
  mutable u32 mRefCount;
};

template <class T>
class FBL_TSharablePtr {
 public:
  FBL_TSharablePtr(T* p = nullptr) : mPtr(p) {
    if (mPtr) mPtr->AddRef();
  }
  FBL_TSharablePtr(const FBL_TSharablePtr& other) : FBL_TSharablePtr(other.mPtr) {}
  template <class U>
  FBL_TSharablePtr(const FBL_TSharablePtr<U>& other) : FBL_TSharablePtr(other.get()) {}
  ~FBL_TSharablePtr() {
    if (mPtr) mPtr->Release();
  }

  // The new object is counted before the old one is released: self-assignment is safe.
  FBL_TSharablePtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = mPtr;
    mPtr = p;
    if (old) old->Release();
    return *this;
  }
  FBL_TSharablePtr& operator=(const FBL_TSharablePtr& other) { return *this = other.mPtr; }

  T* get() const { return mPtr; }
  T* operator->() const { return mPtr; }
  T& operator*() const { return *mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }
  bool operator==(const T* p) const { return mPtr == p; }
  bool operator!=(const T* p) const { return mPtr != p; }
  bool operator==(const FBL_TSharablePtr& o) const { return mPtr == o.mPtr; }
  bool operator!=(const FBL_TSharablePtr& o) const { return mPtr != o.mPtr; }

 private:
  T* mPtr;
};

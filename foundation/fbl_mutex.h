// The engine's locks: FBL_Mutex (the secondary indexes' add-delete and build locks),
// FBL_Critical with its scope guard FBL_StCritical, and the counting semaphore, each over
// a native object made by FBL_CreateMutex, FBL_CreateCritical or FBL_CreateSemaphore.
// Mutexes and critical sections are recursive for their owner thread. Every wait tries and
// yields, so a waiter holding the baton hands it on and never blocks the lock's owner.
// Timeouts are in milliseconds; kFBL_WaitForever waits without limit.
#pragma once

#include <atomic>

#include "platform/threads.h"
#include "platform/types.h"

constexpr i32 kFBL_WaitForever = 0x7FFFFFFF;

// Owner and re-entry count of a recursive lock; the waiting rule above.
class FBL_RecursiveLock {
 public:
  // False when the timeout passed first.
  bool Lock(i32 timeout);
  // By the owner only; anyone else's call does nothing.
  void Unlock();
  bool IsFree() const { return mOwner.load() == kNoThreadID; }

 private:
  std::atomic<ThreadID> mOwner{kNoThreadID};
  u32 mCount = 0;  // touched by the owner only
};

class FBL_SyncObjectNative {
 public:
  virtual ~FBL_SyncObjectNative() = default;
  virtual bool Lock(i32 timeout) = 0;
  virtual void Unlock() = 0;
};

class FBL_MutexNative : public FBL_SyncObjectNative {};

class FBL_MutexMac : public FBL_MutexNative {
 public:
  bool Lock(i32 timeout) override { return mLock.Lock(timeout); }
  void Unlock() override { mLock.Unlock(); }

 private:
  FBL_RecursiveLock mLock;
};

class FBL_SemaphoreNative : public FBL_SyncObjectNative {};

class FBL_SemaphoreMac : public FBL_SemaphoreNative {
 public:
  explicit FBL_SemaphoreMac(u32 count) : mCount(count), mInitialCount(count) {}
  // Takes one unit; false when none came free within the timeout.
  bool Lock(i32 timeout) override;
  void Unlock() override { ++mCount; }

 private:
  std::atomic<u32> mCount;
  u32 mInitialCount;
};

class FBL_CriticalNative {
 public:
  virtual ~FBL_CriticalNative() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class FBL_CriticalMac : public FBL_CriticalNative {
 public:
  void Lock() override { mLock.Lock(kFBL_WaitForever); }
  void Unlock() override { mLock.Unlock(); }

 private:
  FBL_RecursiveLock mLock;
};

// The flag is not used. The caller owns the result.
FBL_MutexNative* FBL_CreateMutex(bool flag = false);
FBL_CriticalNative* FBL_CreateCritical();
FBL_SemaphoreNative* FBL_CreateSemaphore(u32 count);

class FBL_SyncObject {
 public:
  virtual ~FBL_SyncObject() = default;
  virtual bool Lock(i32 timeout) = 0;
  virtual void Unlock() = 0;
};

class FBL_Mutex : public FBL_SyncObject {
 public:
  FBL_Mutex() : mNative(FBL_CreateMutex(false)) {}
  ~FBL_Mutex() override { delete mNative; }
  FBL_Mutex(const FBL_Mutex&) = delete;
  FBL_Mutex& operator=(const FBL_Mutex&) = delete;

  bool Lock(i32 timeout) override { return mNative->Lock(timeout); }
  void Unlock() override { mNative->Unlock(); }

 private:
  FBL_MutexNative* mNative;
};

// Holds a mutex for a scope, waiting without limit.
class FBL_StMutex {
 public:
  explicit FBL_StMutex(FBL_Mutex& mutex) : mMutex(mutex) { mMutex.Lock(kFBL_WaitForever); }
  ~FBL_StMutex() { mMutex.Unlock(); }
  FBL_StMutex(const FBL_StMutex&) = delete;
  FBL_StMutex& operator=(const FBL_StMutex&) = delete;

 private:
  FBL_Mutex& mMutex;
};

class FBL_Critical {
 public:
  FBL_Critical() : mNative(FBL_CreateCritical()) {}
  virtual ~FBL_Critical() { delete mNative; }
  FBL_Critical(const FBL_Critical&) = delete;
  FBL_Critical& operator=(const FBL_Critical&) = delete;

  virtual void Lock() { mNative->Lock(); }
  virtual void Unlock() { mNative->Unlock(); }

 private:
  FBL_CriticalNative* mNative;
};

// Holds a critical section for a scope.
class FBL_StCritical {
 public:
  explicit FBL_StCritical(FBL_Critical& critical) : mCritical(critical) { mCritical.Lock(); }
  virtual ~FBL_StCritical() { mCritical.Unlock(); }
  FBL_StCritical(const FBL_StCritical&) = delete;
  FBL_StCritical& operator=(const FBL_StCritical&) = delete;

 private:
  FBL_Critical& mCritical;
};

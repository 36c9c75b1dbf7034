/*
 * Waiting here is polling: the recursive lock and the semaphore each hand one atomic attempt to a
 * shared loop, which repeats it, yielding between tries, until it succeeds or time runs out.
 */
#include "foundation/fbl_mutex.h"

#include "foundation/fbl_task.h"
#include "foundation/fbl_thread.h"
#include "platform/ticks.h"

namespace {

// Tries until tryOnce succeeds or the timeout has passed, yielding between tries.
template <class Try>
bool TryAndYield(Try tryOnce, i32 timeout) {
  const u64 start = Microseconds();
  // A zero or negative timeout gives a limit of 0, so the loop tries once and gives up.
  const u64 limit = timeout > 0 ? static_cast<u64>(timeout) : 0;
  for (;;) {
    if (tryOnce()) return true;
    if (timeout != kFBL_WaitForever && (Microseconds() - start) / 1000 >= limit) return false;
    FBL_Yield();
  }
}

}  // namespace

bool FBL_RecursiveLock::Lock(i32 timeout) {
  const ThreadID me = FBL_GetCurrentThreadID();
  // Only the owner can find its own id here, so mCount needs no atomic access.
  if (mOwner.load() == me) {
    ++mCount;
    return true;
  }
  const bool taken = TryAndYield(
      [&] {
        ThreadID expected = kNoThreadID;
        return mOwner.compare_exchange_strong(expected, me);
      },
      timeout);
  if (taken) mCount = 1;
  return taken;
}

void FBL_RecursiveLock::Unlock() {
  if (mOwner.load() != FBL_GetCurrentThreadID()) return;
  if (--mCount == 0) mOwner.store(kNoThreadID);
}

bool FBL_SemaphoreMac::Lock(i32 timeout) {
  return TryAndYield(
      [&] {
        u32 count = mCount.load();
        // A failed exchange reloads count, so the loop ends with a unit taken or none left.
        while (count > 0)
          if (mCount.compare_exchange_weak(count, count - 1)) return true;
        return false;
      },
      timeout);
}

FBL_MutexNative* FBL_CreateMutex(bool) { return new FBL_MutexMac; }

FBL_CriticalNative* FBL_CreateCritical() { return new FBL_CriticalMac; }

FBL_SemaphoreNative* FBL_CreateSemaphore(u32 count) { return new FBL_SemaphoreMac(count); }

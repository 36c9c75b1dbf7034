#include "platform/threads.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

struct ThreadRecord {
  ThreadID id = kNoThreadID;
  ThreadEntryProc entry = nullptr;
  void* param = nullptr;
  std::thread thread;
  // Guarded by gThreadsMutex.
  ThreadState state = kStoppedThreadState;
  bool disposing = false;
  bool finished = false;
};

// The baton. Tickets make it fair: a yield puts the holder behind every thread already
// waiting, so a waiting thread really gets its turn.
std::mutex gBatonMutex;
std::condition_variable gBatonTurn;
u64 gNextTicket = 0;
u64 gNowServing = 0;
thread_local u32 tBatonDepth = 0;

// Threads made by NewThread. The map is never destroyed: a std::thread still joinable at
// process exit must not be destroyed either.
std::mutex gThreadsMutex;
std::condition_variable gThreadsChanged;
std::map<ThreadID, std::shared_ptr<ThreadRecord>>& Threads() {
  static auto* threads = new std::map<ThreadID, std::shared_ptr<ThreadRecord>>;
  return *threads;
}

std::atomic<ThreadID> gLastID{kNoThreadID};
thread_local ThreadID tCurrentID = kNoThreadID;
thread_local ThreadRecord* tSelf = nullptr;  // set on threads made by NewThread

ThreadID MakeID() {
  ThreadID id;
  do {
    id = ++gLastID;
  } while (id == kNoThreadID);
  return id;
}

void TakeTurn() {
  std::unique_lock<std::mutex> lock(gBatonMutex);
  const u64 ticket = gNextTicket++;
  gBatonTurn.wait(lock, [&] { return gNowServing == ticket; });
}

void PassTurn() {
  {
    std::lock_guard<std::mutex> lock(gBatonMutex);
    ++gNowServing;
  }
  gBatonTurn.notify_all();
}

// The holder's yield: passes the turn to the first waiter and queues up behind every
// thread already waiting, in one step, so that nobody can slip in between. False, with
// nothing changed, when nobody waits.
bool Requeue() {
  std::unique_lock<std::mutex> lock(gBatonMutex);
  if (gNextTicket - gNowServing <= 1) return false;
  ++gNowServing;
  const u64 ticket = gNextTicket++;
  gBatonTurn.notify_all();
  gBatonTurn.wait(lock, [&] { return gNowServing == ticket; });
  return true;
}

// A disposing thread runs on to its end whatever its state.
bool MayRun(const ThreadRecord& rec) { return rec.state == kReadyThreadState || rec.disposing; }

bool IsStopped(ThreadRecord* self) {
  if (!self) return false;
  std::lock_guard<std::mutex> lock(gThreadsMutex);
  return !MayRun(*self);
}

void WaitUntilReady(ThreadRecord* self) {
  std::unique_lock<std::mutex> lock(gThreadsMutex);
  gThreadsChanged.wait(lock, [&] { return MayRun(*self); });
}

// Takes the baton while not holding it; a stopped thread lets it go again at once and
// waits outside the queue until it is made ready.
void Acquire(u32 depth) {
  for (;;) {
    TakeTurn();
    if (!IsStopped(tSelf)) break;
    PassTurn();
    WaitUntilReady(tSelf);
  }
  tBatonDepth = depth;
}

// Gives the baton up whatever the depth; returns the depth to take it back at.
u32 ReleaseAll() {
  const u32 depth = tBatonDepth;
  if (depth != 0) {
    tBatonDepth = 0;
    PassTurn();
  }
  return depth;
}

void ThreadBody(std::shared_ptr<ThreadRecord> rec) {
  tCurrentID = rec->id;
  tSelf = rec.get();
  bool run;
  {
    std::unique_lock<std::mutex> lock(gThreadsMutex);
    gThreadsChanged.wait(lock, [&] { return MayRun(*rec); });
    run = !rec->disposing;
  }
  if (run) {
    Acquire(1);
    rec->entry(rec->param);
    ReleaseAll();
  }
  {
    std::lock_guard<std::mutex> lock(gThreadsMutex);
    rec->finished = true;
  }
  gThreadsChanged.notify_all();
}

std::shared_ptr<ThreadRecord> FindLocked(ThreadID thread) {
  auto it = Threads().find(thread);
  return it == Threads().end() ? nullptr : it->second;
}

}  // namespace

OSErr NewThread(ThreadEntryProc entry, void* param, u32 /*stackSize*/, ThreadID* made) {
  if (!entry || !made) return threadProtocolErr;
  *made = kNoThreadID;
  try {
    auto rec = std::make_shared<ThreadRecord>();
    rec->id = MakeID();
    rec->entry = entry;
    rec->param = param;
    std::lock_guard<std::mutex> lock(gThreadsMutex);
    Threads()[rec->id] = rec;
    try {
      rec->thread = std::thread(ThreadBody, rec);
    } catch (...) {
      Threads().erase(rec->id);
      throw;
    }
    *made = rec->id;
  } catch (const std::system_error&) {
    return threadTooManyReqsErr;
  } catch (const std::bad_alloc&) {
    return threadTooManyReqsErr;
  }
  return 0;
}

OSErr SetThreadState(ThreadID thread, ThreadState state) {
  if (state != kReadyThreadState && state != kStoppedThreadState) return threadProtocolErr;
  bool stopsItself;
  {
    std::lock_guard<std::mutex> lock(gThreadsMutex);
    auto rec = FindLocked(thread);
    if (!rec) return threadNotFoundErr;
    rec->state = state;
    stopsItself = rec.get() == tSelf && state == kStoppedThreadState;
  }
  gThreadsChanged.notify_all();
  if (stopsItself) {
    const u32 depth = ReleaseAll();
    if (depth != 0)
      Acquire(depth);
    else
      WaitUntilReady(tSelf);
  }
  return 0;
}

OSErr DisposeThread(ThreadID thread) {
  std::shared_ptr<ThreadRecord> rec;
  {
    std::lock_guard<std::mutex> lock(gThreadsMutex);
    rec = FindLocked(thread);
    if (!rec) return threadNotFoundErr;
    Threads().erase(thread);
    if (rec.get() == tSelf) {
      rec->thread.detach();
      return 0;
    }
    rec->disposing = true;
  }
  gThreadsChanged.notify_all();
  const u32 depth = ReleaseAll();
  {
    std::unique_lock<std::mutex> lock(gThreadsMutex);
    gThreadsChanged.wait(lock, [&] { return rec->finished; });
  }
  rec->thread.join();
  if (depth != 0) Acquire(depth);
  return 0;
}

OSErr GetCurrentThread(ThreadID* current) {
  if (!current) return threadProtocolErr;
  if (tCurrentID == kNoThreadID) tCurrentID = MakeID();
  *current = tCurrentID;
  return 0;
}

OSErr YieldToAnyThread() {
  if (tBatonDepth == 0) {
    if (IsStopped(tSelf))
      WaitUntilReady(tSelf);
    else
      std::this_thread::yield();
    return 0;
  }
  if (!Requeue()) std::this_thread::yield();  // nobody to hand over to; one may be on its way
  if (IsStopped(tSelf)) Acquire(ReleaseAll());
  return 0;
}

void BatonAcquire() {
  if (tBatonDepth != 0)
    ++tBatonDepth;
  else
    Acquire(1);
}

void BatonRelease() {
  if (tBatonDepth == 0) return;
  if (--tBatonDepth == 0) PassTurn();
}

bool BatonHeld() { return tBatonDepth != 0; }

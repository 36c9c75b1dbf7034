// FBL_Thread: runs one FBL_Task on a cooperative thread of its own (FBL_ThreadNative, in
// its platform form FBL_ThreadMac) and keeps the code of the failure that ended it in the
// task. The task runs holding the baton, so the creating thread must yield (FBL_Yield,
// FBL_TickYield) for it to make progress.
// Ownership: the application deletes the FBL_Thread, also once the task has ended; until
// then the task and its error stay readable. Deleting it while the task runs asks the task
// to stop and waits for the thread to end. Never delete it from its own task. A task that
// is not the thread's may be deleted first once it has ended (or before it has started):
// the thread forgets it.
#pragma once

#include <atomic>

#include "foundation/fbl_task.h"
#include "platform/threads.h"
#include "platform/types.h"

class FBL_Thread;

class FBL_ThreadNative {
 public:
  explicit FBL_ThreadNative(FBL_Thread* owner) : mOwner(owner) {}
  // Still attached to its FBL_Thread, it deletes that too.
  virtual ~FBL_ThreadNative();
  FBL_ThreadNative(const FBL_ThreadNative&) = delete;
  FBL_ThreadNative& operator=(const FBL_ThreadNative&) = delete;

  virtual void Dispose() { delete this; }
  virtual void Resume() = 0;
  virtual void Suspend() = 0;
  virtual ThreadID GetThreadID() const = 0;

  // Cuts the link to the owner; a thread that has not started its task yet never will.
  void Detach() { mOwner.store(nullptr); }

 protected:
  std::atomic<FBL_Thread*> mOwner;
};

class FBL_ThreadMac : public FBL_ThreadNative {
 public:
  // Made suspended; throws the platform's code when no thread can be made.
  FBL_ThreadMac(FBL_Thread* owner, u32 stackSize);
  // Waits for a started thread to end.
  ~FBL_ThreadMac() override;

  void Resume() override;
  void Suspend() override;
  ThreadID GetThreadID() const override { return mThreadID; }
  // The owner's task; nothing once detached.
  virtual void Run();

  static void InitStaticMembers();
  static void DestroyStaticMembers();
  static ThreadEntryProc sDoEntryUPP;

 private:
  static void DoEntry(void* param);

  ThreadID mThreadID = kNoThreadID;
};

FBL_ThreadNative* FBL_ThreadNative_Create(FBL_Thread* owner, u32 stackSize, u32 unused);
void FBL_ThreadNative_InitStaticMembers();
void FBL_ThreadNative_DestroyStaticMembers();

// The calling thread's id; a platform failure is thrown with its code.
ThreadID FBL_GetCurrentThreadID();

class FBL_Thread {
 public:
  // The thread is made suspended and starts at Resume. When making it fails the
  // exception passes out and the task stays the caller's.
  FBL_Thread(FBL_Task* task, bool ownsTask, u32 stackSize = 0, u16 unused = 0);
  virtual ~FBL_Thread();
  FBL_Thread(const FBL_Thread&) = delete;
  FBL_Thread& operator=(const FBL_Thread&) = delete;

  void Resume() { mNative->Resume(); }
  void Suspend() { mNative->Suspend(); }

  // On the native thread: runs the task, keeping the code of any failure as its error
  // (311 for an allocation failure, 300 for a failure that is not the system's own);
  // the task ends in state kFinished.
  void RunTask();

  FBL_Task* GetTask() const { return mTask; }
  FBL_ThreadNative* GetNative() const { return mNative; }

  static void InitStaticMembers();
  static void DestroyStaticMembers();

 private:
  friend class FBL_ThreadNative;
  friend class FBL_Task;

  // Called by a task going away, so that neither this thread nor its destructor uses it.
  void ForgetTask() {
    mTask = nullptr;
    mOwnsTask = false;
  }

  FBL_ThreadNative* mNative = nullptr;
  FBL_Task* mTask;
  bool mOwnsTask;
  std::atomic<bool> mRunning{false};
};

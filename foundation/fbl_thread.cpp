/*
 * Ties an FBL_Thread to a platform thread and runs its task there. The platform hands DoEntry the
 * native object, whose Run calls RunTask on the owner, and RunTask turns what the task throws into
 * its error code. Owner and native object point at each other, so whichever is destroyed first
 * cuts the link before it deletes the other.
 */
#include "foundation/fbl_thread.h"

#include <new>

#include "foundation/fbl_errors.h"

// Nothing to create or release on this platform: the routine is valid from the start.
ThreadEntryProc FBL_ThreadMac::sDoEntryUPP = &FBL_ThreadMac::DoEntry;

FBL_ThreadNative::~FBL_ThreadNative() {
  if (FBL_Thread* owner = mOwner.exchange(nullptr)) {
    // With mNative null, the owner's destructor skips Dispose, which would delete this object a
    // second time.
    owner->mNative = nullptr;
    delete owner;
  }
}

FBL_ThreadMac::FBL_ThreadMac(FBL_Thread* owner, u32 stackSize) : FBL_ThreadNative(owner) {
  const OSErr err = NewThread(sDoEntryUPP, this, stackSize, &mThreadID);
  if (err != 0) {
    Detach();  // the half-made owner is not ours to delete
    throw xFBL_Exception(err);
  }
}

FBL_ThreadMac::~FBL_ThreadMac() {
  if (mThreadID != kNoThreadID) DisposeThread(mThreadID);
}

void FBL_ThreadMac::Resume() {
  const OSErr err = SetThreadState(mThreadID, kReadyThreadState);
  if (err != 0) throw xFBL_Exception(err);
}

void FBL_ThreadMac::Suspend() {
  if (mThreadID == kNoThreadID) return;
  const OSErr err = SetThreadState(mThreadID, kStoppedThreadState);
  if (err != 0) throw xFBL_Exception(err);
}

void FBL_ThreadMac::Run() {
  if (FBL_Thread* owner = mOwner.load()) owner->RunTask();
}

// The native object stays: its FBL_Thread belongs to the application, which may still
// read the task's error, and deletes both.
void FBL_ThreadMac::DoEntry(void* param) { static_cast<FBL_ThreadMac*>(param)->Run(); }

void FBL_ThreadMac::InitStaticMembers() { sDoEntryUPP = &DoEntry; }

void FBL_ThreadMac::DestroyStaticMembers() {}

FBL_ThreadNative* FBL_ThreadNative_Create(FBL_Thread* owner, u32 stackSize, u32) {
  return new FBL_ThreadMac(owner, stackSize);
}

void FBL_ThreadNative_InitStaticMembers() { FBL_ThreadMac::InitStaticMembers(); }

void FBL_ThreadNative_DestroyStaticMembers() { FBL_ThreadMac::DestroyStaticMembers(); }

ThreadID FBL_GetCurrentThreadID() {
  ThreadID id = kNoThreadID;
  const OSErr err = GetCurrentThread(&id);
  if (err != 0) throw xFBL_Exception(err);
  return id;
}

FBL_Thread::FBL_Thread(FBL_Task* task, bool ownsTask, u32 stackSize, u16 unused)
    : mTask(task), mOwnsTask(ownsTask) {
  mNative = FBL_ThreadNative_Create(this, stackSize, unused);
  // Linked only after the creation worked: if that throws, this destructor never runs, and the
  // task would keep a pointer to a dead thread.
  if (mTask) mTask->SetThread(this);
}

FBL_Thread::~FBL_Thread() {
  if (FBL_ThreadNative* native = mNative) {
    native->Detach();
    // Must come before Dispose, which waits for the thread: the request lets a running task leave
    // early.
    if (mRunning.load() && mTask) mTask->SetState(FBL_Task::kStopRequested);
    mNative = nullptr;
    native->Dispose();  // returns once the thread has ended
  }
  // Unlinked before the delete below, so that the task's destructor does not call back into this
  // object; a task that by now names another thread keeps that link.
  if (mTask && mTask->GetThread() == this) mTask->SetThread(nullptr);
  if (mOwnsTask) delete mTask;
}

void FBL_Thread::RunTask() {
  if (!mTask) return;
  mRunning.store(true);
  mTask->SetState(FBL_Task::kRunning);
  mTask->SetError(0);
  try {
    mTask->Run();
  } catch (const xFBL_Exception& e) {
    mTask->SetError(static_cast<u32>(e.GetErrorCode()));
  } catch (const std::bad_alloc&) {
    mTask->SetError(ERR_NOT_ENOUGH_RAM);
  } catch (...) {
    mTask->SetError(ERR_INTERNAL);
  }
  // Replaces a stop request too, so the state afterwards does not tell a stopped task from a
  // completed one.
  mTask->SetState(FBL_Task::kFinished);
  mRunning.store(false);
}

void FBL_Thread::InitStaticMembers() { FBL_ThreadNative_InitStaticMembers(); }

void FBL_Thread::DestroyStaticMembers() { FBL_ThreadNative_DestroyStaticMembers(); }

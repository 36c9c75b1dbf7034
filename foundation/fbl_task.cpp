/*
 * Keeps a task's name, progress and progresser, and spaces out cooperative yields. SendPercent
 * reports a value without storing it; StepPercent raises the stored percent and then reports it.
 * FBL_TickYield measures from one tick shared by the whole process.
 */
#include "foundation/fbl_task.h"

#include <memory>

#include "foundation/fbl_thread.h"
#include "platform/threads.h"
#include "platform/ticks.h"

std::atomic<u32> FBL_Task::sMaxTicks{8};
std::atomic<u32> FBL_Task::sLastYieldTick{0};

FBL_Task::FBL_Task(const char* name) : mName(name ? name : "") {}

FBL_Task::~FBL_Task() {
  // The thread still points at this task; without this its destructor would use, or delete, a dead
  // object.
  if (mThread) mThread->ForgetTask();
  if (mOwnsProgresser) delete mProgresser;
}

void FBL_Task::SetName(const char* name) {
  mName = name ? name : "";
  if (mProgresser) mProgresser->SetTaskName(mName.c_str());
}

void FBL_Task::SetProgresser(FBL_Progresser* p, bool owns) {
  if (mOwnsProgresser && mProgresser != p) delete mProgresser;
  mProgresser = p;
  mOwnsProgresser = owns && p;
}

void FBL_Task::StepPercent() {
  if (mPercent >= 100) return;
  ++mPercent;
  SendPercent(mPercent);
}

void FBL_Task::SendPercent(u16 value) {
  if (mProgresser) mProgresser->SetPercent(value);
}

void FBL_Yield() { YieldToAnyThread(); }

void FBL_TickYield() {
  const u32 now = TickCount();
  if (!FBL_Task::IsYieldDue(now)) return;
  // Stored before the baton goes, so threads that run meanwhile count from this yield.
  FBL_Task::sLastYieldTick.store(now, std::memory_order_relaxed);
  YieldToAnyThread();
}

u32 FBL_Task::DoIndexing(FBL_Task* task) {
  std::unique_ptr<FBL_Task> owner(task);
  task->Run();
  return task->GetError();
}

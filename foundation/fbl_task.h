// FBL_Task: the base of the engine's long operations (index builds, formulas, import,
// export...), with a state, a percentage reported to an application's FBL_Progresser and
// the error code that ended it; and the cooperative yields those operations make.
// A task runs on one thread at a time; another thread may only ask it to stop
// (SetState(kStopRequested)). Yields hand the baton on (platform/threads.h).
#pragma once

#include <atomic>

#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_Thread;

// The progress receiver, supplied by the application.
class FBL_Progresser {
 public:
  virtual ~FBL_Progresser() = default;
  // 1..100 while the task runs, then 200 when it ends without a stop request.
  virtual void SetPercent(u16 percent) = 0;
  virtual void SetTaskName(const char* name) = 0;
};

class FBL_Task {
 public:
  enum State : i32 { kNotStarted = 0, kRunning = 1, kFinished = 2, kStopRequested = 3 };

  explicit FBL_Task(const char* name);
  virtual ~FBL_Task();
  FBL_Task(const FBL_Task&) = delete;
  FBL_Task& operator=(const FBL_Task&) = delete;

  // The work. Follows the progress protocol: state kRunning as it starts; one percent
  // per hundredth of the work (StepPercent); FBL_TickYield between steps, stopping early
  // when the state is no longer kRunning; with the state still kRunning at the end,
  // SendPercent(100) and SendPercent(200).
  virtual void Run() = 0;

  virtual void SetState(State state) { mState.store(state); }
  State GetState() const { return mState.load(); }

  // A null name gives the empty name; the progresser hears of the new name.
  void SetName(const char* name);
  const FBL_String& GetName() const { return mName; }

  // Deletes an owned previous progresser; owns p when owns is set and p is not null.
  void SetProgresser(FBL_Progresser* p, bool owns);
  FBL_Progresser* GetProgresser() const { return mProgresser; }

  u32 GetError() const { return mError; }
  void SetError(u32 code) { mError = code; }

  u16 GetPercent() const { return mPercent; }
  // Raises the percent by one, never past 100, and reports a raised value (the task's
  // own loop, or a helper that carries its progress on, such as the bulk index builder).
  void StepPercent();

  // Runs the task on the calling thread and deletes it (also when Run throws, the
  // failure passing on); returns the task's error code.
  static u32 DoIndexing(FBL_Task* task);

  // The thread that runs the task, or null; kept by FBL_Thread.
  FBL_Thread* GetThread() const { return mThread; }
  void SetThread(FBL_Thread* thread) { mThread = thread; }

  // Ticks of 1/60 s between two yields of FBL_TickYield, and the tick of the last one.
  static std::atomic<u32> sMaxTicks;
  static std::atomic<u32> sLastYieldTick;

  // Whether FBL_TickYield at tick `now` yields: more than sMaxTicks ticks since the last
  // yield, counted by unsigned difference so that the tick count may wrap.
  static bool IsYieldDue(u32 now) {
    return now - sLastYieldTick.load(std::memory_order_relaxed) > sMaxTicks.load(std::memory_order_relaxed);
  }

 protected:
  // Reports a value (100, 200) to the progresser, if any, without changing the percent.
  void SendPercent(u16 value);

 private:
  u16 mPercent = 0;
  FBL_Thread* mThread = nullptr;
  FBL_String mName;
  std::atomic<State> mState{kNotStarted};
  u32 mError = 0;
  FBL_Progresser* mProgresser = nullptr;
  bool mOwnsProgresser = false;
};

// Yields to the process's other threads.
void FBL_Yield();

// Yields when more than FBL_Task::sMaxTicks ticks have passed since the last yield;
// otherwise returns at once. Long loops call it once per record.
void FBL_TickYield();

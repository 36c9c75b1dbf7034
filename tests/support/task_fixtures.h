// Test helpers for tasks: a progresser that records what it is told, and a task that
// does its work in steps the way the engine's long operations do.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_task.h"

class RecordingProgresser : public FBL_Progresser {
 public:
  explicit RecordingProgresser(int* deletions = nullptr) : mDeletions(deletions) {}
  ~RecordingProgresser() override {
    if (mDeletions) ++*mDeletions;
  }
  void SetPercent(u16 percent) override {
    percents.push_back(percent);
    if (onPercent) onPercent(percent);
  }
  void SetTaskName(const char* name) override { names.push_back(name); }

  std::vector<u16> percents;
  std::vector<std::string> names;
  std::function<void(u16)> onPercent;

 private:
  int* mDeletions;
};

// `steps` units of work following the progress protocol. failAt > 0 throws the chosen
// failure before that step; yieldEachStep makes every step a yield.
class SteppedTask : public FBL_Task {
 public:
  enum class Failure { kSystem344, kNoMemory, kForeign };

  SteppedTask(u32 steps, u32 failAt = 0, Failure failure = Failure::kSystem344)
      : FBL_Task("stepped"), mSteps(steps), mFailAt(failAt), mFailure(failure) {}

  void Run() override {
    SetState(kRunning);
    for (u32 done = 1; done <= mSteps && GetState() == kRunning; ++done) {
      if (done == mFailAt) Fail();
      ++stepsDone;
      while (GetPercent() < u64{done} * 100 / mSteps) StepPercent();
      if (yieldEachStep)
        FBL_Yield();
      else
        FBL_TickYield();
    }
    if (GetState() == kRunning) {
      SendPercent(100);
      SendPercent(200);
    }
    SetState(kFinished);
  }

  u32 stepsDone = 0;
  bool yieldEachStep = false;

 private:
  void Fail() {
    switch (mFailure) {
      case Failure::kSystem344: throw xFBL_FieldIsUnique();
      case Failure::kNoMemory: throw std::bad_alloc();
      case Failure::kForeign: throw std::runtime_error("foreign");
    }
  }

  u32 mSteps;
  u32 mFailAt;
  Failure mFailure;
};

// 1, 2, ... last, then the given values.
inline std::vector<u16> PercentsUpTo(u16 last, std::initializer_list<u16> then = {}) {
  std::vector<u16> v;
  for (u16 p = 1; p <= last; ++p) v.push_back(p);
  v.insert(v.end(), then);
  return v;
}

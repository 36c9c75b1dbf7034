// Injects one failure of the file service for the life of the object: the given
// operation fails with errno err, after `skip` calls of it have passed; fails every
// later call too unless `once`. Counts the calls of the operation and those it failed
// (a skip larger than the calls only counts).
#pragma once

#include "platform/file_service.h"

class DiskFault {
 public:
  DiskFault(FBL_DiskOperation operation, int err, int skip = 0, bool once = false)
      : mOperation(operation), mErr(err), mSkip(skip), mOnce(once) {
    FBL_DiskSetFaultHook(&DiskFault::Hook, this);
  }
  ~DiskFault() { FBL_DiskSetFaultHook(nullptr, nullptr); }
  DiskFault(const DiskFault&) = delete;
  DiskFault& operator=(const DiskFault&) = delete;

  int Failed() const { return mFailed; }
  long Calls() const { return mCalls; }

 private:
  static int Hook(FBL_DiskOperation operation, void* context) {
    DiskFault* self = static_cast<DiskFault*>(context);
    if (operation != self->mOperation) return 0;
    ++self->mCalls;
    if (self->mSkip > 0) {
      --self->mSkip;
      return 0;
    }
    if (self->mOnce && self->mFailed) return 0;
    ++self->mFailed;
    return self->mErr;
  }

  FBL_DiskOperation mOperation;
  int mErr;
  int mSkip;
  bool mOnce;
  int mFailed = 0;
  long mCalls = 0;
};

// A storage device under one file, behind the file service's fault hook: what a good
// sync pushes is kept; a failed sync returns the file to the bytes last kept (the device
// lost whatever that sync had not made durable). A durable write's bytes are kept with
// it. While power losses are recorded, before every write, size change and sync the model
// takes the states a power loss there could leave: the kept bytes with a subset of the
// 4 KiB pages changed since, at the kept or the current size (every subset up to 8
// pages; beyond, each page alone, all but each page, and all). One model at a time (it
// holds the one fault hook).
#pragma once

#include <string>
#include <vector>

#include "platform/file_service.h"
#include "platform/types.h"
#include "tests/support/crash_states.h"

class DeviceModel {
 public:
  // Takes the file as it is now as kept.
  explicit DeviceModel(std::string path);
  ~DeviceModel();
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  // The sync after `skip` further good ones fails, once.
  void FailSync(int skip);
  int FailedSyncs() const { return mFailed; }
  int Syncs() const { return mSyncs; }
  // The bytes the device holds now.
  const std::vector<u8>& Kept();
  // Power-loss states from now on, as crash states of one commit (index 0).
  void RecordPowerLosses(bool on) { mRecording = on; }
  const std::vector<CrashRecorder::State>& PowerLossStates() const { return mStates; }

 private:
  static int Hook(FBL_DiskOperation operation, void* context);
  int OnOperation(FBL_DiskOperation operation);
  void TakePowerLosses();

  std::string mPath;
  std::vector<u8> mKept;
  // A sync just passed: what the next operation finds is kept too (the bytes of a
  // durable write follow its sync).
  bool mKeepNext = false;
  int mFailAfter = -1;
  int mFailed = 0;
  int mSyncs = 0;
  bool mRecording = false;
  std::vector<CrashRecorder::State> mStates;
};

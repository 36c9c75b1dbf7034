/*
 * Works out which bytes of one file could survive a power loss or a failed sync, by comparing the
 * file on disk with a kept copy. OnOperation brings that copy up to date, has TakePowerLosses
 * build the possible states while recording is on, and for a sync either renews the copy or writes
 * it back over the file.
 */
#include "tests/support/device_model.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_service.h"
#include "tests/support/container_check.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kAllSubsetsUpTo = 8;

// Bytes past the end count as zero, so a file grown by zeros alone has no changed page; only its
// size differs.
u8 ByteAt(const std::vector<u8>& bytes, size_t at) { return at < bytes.size() ? bytes[at] : 0; }

}  // namespace

DeviceModel::DeviceModel(std::string path) : mPath(std::move(path)), mKept(ReadWholeFile(mPath)) {
  FBL_DiskSetFaultHook(&DeviceModel::Hook, this);
}

DeviceModel::~DeviceModel() { FBL_DiskSetFaultHook(nullptr, nullptr); }

// FailSync(0) fails the next sync, FailSync(2) the third; -1 means no failure is due.
void DeviceModel::FailSync(int skip) { mFailAfter = skip; }

const std::vector<u8>& DeviceModel::Kept() {
  if (mKeepNext) {
    mKept = ReadWholeFile(mPath);
    mKeepNext = false;
  }
  return mKept;
}

int DeviceModel::Hook(FBL_DiskOperation operation, void* context) {
  return static_cast<DeviceModel*>(context)->OnOperation(operation);
}

int DeviceModel::OnOperation(FBL_DiskOperation operation) {
  // Must come before any state is taken, or bytes already kept after the last sync would be
  // treated as ones that can be lost.
  Kept();
  if (operation == FBL_DiskOperation::kWrite || operation == FBL_DiskOperation::kSetSize) {
    if (mRecording) TakePowerLosses();
    return 0;
  }
  if (operation != FBL_DiskOperation::kFlush) return 0;
  // A power loss just before the sync may keep any of the writes since the last one.
  if (mRecording) TakePowerLosses();
  if (mFailAfter == 0) {
    mFailAfter = -1;
    ++mFailed;
    WriteWholeFile(mPath, mKept);
    return EIO;
  }
  if (mFailAfter > 0) --mFailAfter;
  ++mSyncs;
  mKept = ReadWholeFile(mPath);
  mKeepNext = true;
  return 0;
}

void DeviceModel::TakePowerLosses() {
  const std::vector<u8> now = ReadWholeFile(mPath);
  std::vector<size_t> changed;
  const size_t extent = std::max(now.size(), mKept.size());
  for (size_t page = 0; page * kPage < extent; ++page) {
    for (size_t at = page * kPage; at < std::min(extent, (page + 1) * kPage); ++at) {
      if (ByteAt(now, at) != ByteAt(mKept, at)) {
        changed.push_back(page);
        break;
      }
    }
  }
  std::vector<std::vector<bool>> subsets;
  const size_t n = changed.size();
  if (n <= kAllSubsetsUpTo) {
    // Bit i stands for changed[i]: with two changed pages, mask 2 takes only the second.
    for (u32 mask = 0; mask < (1u << n); ++mask) {
      std::vector<bool> take(n);
      for (size_t i = 0; i < n; ++i) take[i] = (mask >> i) & 1;
      subsets.push_back(take);
    }
  } else {
    // Nine changed pages give 2 + 2 * 9 = 20 subsets here instead of 512.
    subsets.push_back(std::vector<bool>(n, false));
    subsets.push_back(std::vector<bool>(n, true));
    for (size_t i = 0; i < n; ++i) {
      std::vector<bool> one(n, false), allBut(n, true);
      one[i] = true;
      allBut[i] = false;
      subsets.push_back(one);
      subsets.push_back(allBut);
    }
  }
  // The new size may survive without the new pages, or the pages without the size, so each subset
  // is built at both.
  for (const size_t size : {mKept.size(), now.size()}) {
    for (const std::vector<bool>& take : subsets) {
      std::vector<u8> state(size, 0);
      for (size_t at = 0; at < size && at < mKept.size(); ++at) state[at] = mKept[at];
      for (size_t i = 0; i < n; ++i) {
        if (!take[i]) continue;
        for (size_t at = changed[i] * kPage; at < std::min(size, (changed[i] + 1) * kPage); ++at) state[at] = ByteAt(now, at);
      }
      if (mStates.empty() || mStates.back().bytes != state) mStates.push_back(CrashRecorder::State{std::move(state), 0});
    }
    if (now.size() == mKept.size()) break;
  }
}

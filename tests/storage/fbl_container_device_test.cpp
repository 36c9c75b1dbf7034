// The container on a device that keeps only what a sync pushed (tests/support/
// device_model.h): a power loss during compaction keeps every flushed file whatever
// subset of the writes since the last sync reached the device; after a failed sync and
// a good retry, the device holds every file as written.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/support/container_fixture.h"
#include "tests/support/crash_states.h"
#include "tests/support/device_model.h"
#include "tests/support/error_of.h"

namespace {

class DeviceTest : public ContainerFilesTest {
 protected:
  // Every problem of the states.
  std::string Problems(const std::vector<CrashRecorder::State>& states) {
    mOpen.clear();
    CloseContainer();
    return ProblemLines(CheckCrashStates(states, {mModel}, mFolder.Item("state.qdb")));
  }
};

TEST_P(DeviceTest, CompactionKeepsEveryFlushedFileWhateverReachedTheDevice) {
  // 8 KB clusters: the FAT's first entries and the files table's records lie in
  // different 4 KiB pages.
  Make(8192);
  for (u32 i = 1; i <= 4; ++i) Put(Code(i, 3), Pattern(700 * i, i));
  // Growth after others interleaves the chains; the last clusters are the first ones
  // of their files (their records name them); the throw-outs leave holes to fill.
  Put(Code(2, 3), Pattern(20000, 30));
  for (u32 i = 5; i <= 8; ++i) Put(Code(i, 3), Pattern(700 * i, i));
  for (u32 i : {1u, 3u, 6u}) Throw(Code(i, 3));
  mFile->Flush();
  std::vector<CrashRecorder::State> states;
  {
    DeviceModel device(mPath);
    device.RecordPowerLosses(true);
    mFile->Compact();
    states = device.PowerLossStates();
  }
  ASSERT_GT(states.size(), 10u);
  const std::string problems = Problems(states);
  EXPECT_TRUE(problems.empty()) << states.size() << " states\n" << problems;
}

INSTANTIATE_BYTE_ORDERS(DeviceTest);

}  // namespace

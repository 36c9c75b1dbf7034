// The container on a device that keeps only what a sync pushed (tests/support/
// device_model.h): a power loss during compaction keeps every flushed file whatever
// subset of the writes since the last sync reached the device; after a failed sync (in
// a flush or in a compaction) and a good retry, the device holds every file as written.
#include <gtest/gtest.h>

#include <fstream>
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

TEST_P(DeviceTest, AFailedSyncIsMadeGoodByTheNextFlush) {
  Make(1024);
  for (u32 i = 1; i <= 5; ++i) Put(Code(i, 3), Pattern(1200 * i, i));
  mFile->Flush();
  std::vector<u8> kept;
  {
    DeviceModel device(mPath);
    // Since the last sync: a new file, growth, shrinking, a throw-out and a rename.
    Put(Code(9, 3), Pattern(2500, 9));
    Put(Code(1, 3), Pattern(8000, 10));
    Put(Code(3, 3), Pattern(1000, 11));
    Throw(Code(2, 3));
    mOpen.erase(Code(4, 3));
    ASSERT_TRUE(FBL_EmbededFile(mFile.get(), Code(4, 3)).ChangeName(Code(8, 3)));
    mModel[Code(8, 3)] = mModel[Code(4, 3)];
    mModel.erase(Code(4, 3));
    device.FailSync(0);
    EXPECT_NE(ErrorOf([&] { mFile->Flush(); }), 0);
    ASSERT_EQ(device.FailedSyncs(), 1);
    EXPECT_EQ(ErrorOf([&] { mFile->Flush(); }), 0);
    kept = device.Kept();
  }
  ExpectBytesHoldEveryFile(kept);
}

TEST_P(DeviceTest, AFailedSyncInACompactionIsMadeGood) {
  for (int failing = 0;; ++failing) {
    SCOPED_TRACE("failing sync " + std::to_string(failing + 1));
    mOpen.clear();
    mModel.clear();
    Make(1024);
    for (u32 i = 1; i <= 5; ++i) Put(Code(i, 3), Pattern(1200 * i, i));
    Throw(Code(2, 3));
    mFile->Flush();
    std::vector<u8> kept;
    {
      DeviceModel device(mPath);
      // Unsynced changes go with the compaction's first sync.
      Put(Code(4, 3), Pattern(2000, 14));
      Put(Code(9, 3), Pattern(1500, 9));
      device.FailSync(failing);
      ErrorOf([&] { mFile->Compact(); });
      if (device.FailedSyncs() == 0) break;
      EXPECT_EQ(ErrorOf([&] { mFile->Compact(); }), 0);
      EXPECT_EQ(ErrorOf([&] { mFile->Flush(); }), 0);
      kept = device.Kept();
    }
    ExpectBytesHoldEveryFile(kept);
    ASSERT_FALSE(HasFailure());
  }
}

TEST_P(DeviceTest, AFailedSyncOfDataThatLeftTheCacheFailsEveryFlush) {
  Make(1024);
  Put(Code(1, 3), Pattern(3000, 1));
  mFile->Flush();
  {
    DeviceModel device(mPath);
    {
      // Written and gone with its object before the sync.
      FBL_EmbededFile f(mFile.get(), Code(2, 3));
      f.Create();
      f.Open();
      WriteAt(f, 0, Pattern(3000, 2));
      f.Flush();
    }
    device.FailSync(0);
    EXPECT_NE(ErrorOf([&] { mFile->Flush(); }), 0);
    EXPECT_NE(ErrorOf([&] { mFile->Flush(); }), 0) << "the data may be lost";
    // The close fails too and leaves the container marked as not closed cleanly.
    EXPECT_NE(ErrorOf([&] { mFile->Close(); }), 0);
    EXPECT_FALSE(mFile->IsOpen());
  }
  EXPECT_EQ(ReadU32(kFBL_OpenMarkOffset), 1u);
  mCheckAtEnd = false;
}

INSTANTIATE_BYTE_ORDERS(DeviceTest);

}  // namespace

// Every structure change of the container with a write, a size change or a sync failing
// once in turn (a sync also on a device that then loses what it had not kept): the step
// is done again, the container is closed, checked strictly (no
// cluster in two chains or in none, the header's count true) and opened, and every file
// reads back. Steps: FAT growth that moves the files table and that moves a file's first
// cluster, a file growing and shrinking, a throw-out, renames, compaction and the
// conversion of old records.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/file_service.h"
#include "tests/support/container_fixture.h"
#include "tests/support/device_model.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"

namespace {

// A sync that fails on a device that then loses what it had not kept (device_model.h).
constexpr FBL_DiskOperation kDeviceLoss = FBL_DiskOperation::kOpenForWriting;

// The objects of the files written stay open through a step, so that after a failed
// sync the container can write again what their blocks hold.
class FaultSweepTest : public ContainerFilesTest {
 protected:
  bool Exists(u64 code) { return FBL_EmbededFile(mFile.get(), code).ExistsOnDisk(); }
  // Clusters the FAT gives to some chain or to itself.
  u32 ClustersInUse() {
    u32 used = 0;
    for (u32 c = 1; c <= mFile->GetClusterCount(); ++c) used += mFile->GetFATEntry(c) != 0;
    return used;
  }
  u32 Capacity() const { return mFile->GetHeader().mFATClusters * mFile->GetClusterSize() / 4; }

  // For each failing operation and each call of it in turn: a fresh container set up,
  // the step failing there, the step again, then the checks.
  void Sweep(const std::function<void()>& setup, const std::function<void()>& step, bool opened = true) {
    const std::pair<FBL_DiskOperation, const char*> operations[] = {{FBL_DiskOperation::kWrite, "write"},
                                                                     {FBL_DiskOperation::kSetSize, "size change"},
                                                                     {FBL_DiskOperation::kFlush, "sync"},
                                                                     {kDeviceLoss, "sync losing data"}};
    for (const auto& [operation, name] : operations) {
      int calls = 0;
      for (int skip = 0;; ++skip) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(skip + 1) + " fails");
        mOpen.clear();
        CloseContainer();
        std::filesystem::remove(mPath);
        mModel.clear();
        setup();
        // The step starts from a synced container.
        if (opened) mFile->Flush();
        int failed = 0;
        if (operation == kDeviceLoss) {
          // The failed sync loses what the device had not kept; after the step is done
          // again the device holds every file.
          std::vector<u8> kept;
          {
            DeviceModel device(mPath);
            device.FailSync(skip);
            ErrorOf(step);
            failed = device.FailedSyncs();
            if (failed != 0) ASSERT_EQ(ErrorOf(step), 0) << "the step done again";
            kept = device.Kept();
          }
          if (failed != 0) ExpectBytesHoldEveryFile(kept);
        } else {
          DiskFault fault(operation, EIO, skip, true);
          ErrorOf(step);
          failed = fault.Failed();
        }
        if (failed == 0) break;
        ++calls;
        if (operation != kDeviceLoss) ASSERT_EQ(ErrorOf(step), 0) << "the step done again";
        mOpen.clear();
        CloseContainer();
        const std::vector<std::string> problems = CheckContainerFile(mPath);
        ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
        Reopen();
        for (const auto& [code, data] : mModel) {
          FBL_EmbededFile f(mFile.get(), code);
          f.Open();
          ASSERT_TRUE(f.IsOpen()) << "file " << FBL_NameCodeId(code);
          ASSERT_EQ(ReadAll(f), data) << "file " << FBL_NameCodeId(code);
        }
        ASSERT_EQ(mFile->GetFilesTable().CountRecordsInUse(), mModel.size() + 1);
      }
      // Each kind of operation is met by at least one step of the sweep.
      if (operation != FBL_DiskOperation::kSetSize) EXPECT_GT(calls, 0) << name;
    }
    mOpen.clear();
    CloseContainer();
  }
  // Throws the file out unless a failed try already did.
  void ThrowOutOnce(u64 code) {
    if (Exists(code)) {
      Throw(code);
    } else {
      mOpen.erase(code);
      mModel.erase(code);
    }
  }
};

TEST_P(FaultSweepTest, FATGrowthThatMovesTheFilesTable) {
  const u64 a = Code(1, 3);
  Sweep(
      [&] {
        Make(1024);
        Put(a, Pattern(500, 1));
        // The FAT full; the files table is the cluster right after it.
        Put(a, Pattern((Capacity() - ClustersInUse() + 1) * 1024, 2));
        ASSERT_EQ(mFile->GetHeader().mFilesTableCluster, 2u);
        ASSERT_EQ(ClustersInUse(), Capacity());
      },
      [&] {
        Put(Code(2, 3), Pattern(3000, 3));
        mFile->Flush();
        ASSERT_EQ(mFile->GetHeader().mFATClusters, 2u);
      });
}

TEST_P(FaultSweepTest, FATGrowthThatMovesAFilesFirstCluster) {
  const u64 a = Code(1, 3);
  const u64 z = Code(2, 3);
  Sweep(
      [&] {
        Make(1024);
        Put(a, Pattern(500, 1));
        Put(z, Pattern(100, 2));
        // The first growth moves the files table; the next one moves cluster 3, the
        // first cluster of a.
        Put(z, Pattern((Capacity() - ClustersInUse() + 5) * 1024, 3));
        ASSERT_EQ(mFile->GetHeader().mFATClusters, 2u);
        Put(z, Pattern((Capacity() - ClustersInUse() + mModel[z].size() / 1024) * 1024, 4));
        ASSERT_EQ(ClustersInUse(), Capacity());
        FBL_EmbededFile f(mFile.get(), a);
        f.Open();
        ASSERT_EQ(f.GetRecord().mFirstCluster, 3u);
      },
      [&] {
        Put(z, mModel[z].substr(0, mModel[z].size() / 1024 * 1024) + Pattern(4000, 5));
        mFile->Flush();
        ASSERT_EQ(mFile->GetHeader().mFATClusters, 3u);
      });
}

TEST_P(FaultSweepTest, AFileGrowingAndShrinking) {
  const u64 a = Code(1, 3);
  const u64 b = Code(2, 3);
  auto setup = [&] {
    Make(1024);
    Put(a, Pattern(3000, 1));
    Put(b, Pattern(2000, 2));
  };
  // The growth interleaves with b's clusters.
  Sweep(setup, [&] {
    Put(a, Pattern(9000, 3));
    mFile->Flush();
  });
  Sweep(setup, [&] {
    Put(a, Pattern(700, 1));
    mFile->Flush();
  });
}

TEST_P(FaultSweepTest, AThrowOut) {
  Sweep(
      [&] {
        Make(1024);
        for (u32 i = 1; i <= 3; ++i) Put(Code(i, 3), Pattern(2500 * i, i));
      },
      [&] {
        ThrowOutOnce(Code(2, 3));
        mFile->Flush();
      });
}

TEST_P(FaultSweepTest, Renames) {
  auto setup = [&] {
    Make(1024);
    for (u32 i = 1; i <= 3; ++i) Put(Code(i, 3), Pattern(2500 * i, i));
  };
  auto renamed = [&](u64 from, u64 to) {
    if (mModel.count(from)) mModel[to] = mModel[from];
    mModel.erase(from);
  };
  // Renames a file over another one unless a failed try already did.
  auto over = [&](u64 from, u64 to) {
    return [&, from, to] {
      if (Exists(from)) {
        // The objects of both files go first (those of the replaced one would be detached).
        mOpen.clear();
        ASSERT_TRUE(mFile->ChangeNameCode(from, to, true));
      }
      renamed(from, to);
      mFile->Flush();
    };
  };
  Sweep(setup, over(Code(1, 3), Code(2, 3)));
  // The renamed record after the one it replaces.
  Sweep(setup, over(Code(3, 3), Code(1, 3)));
  Sweep(setup, [&] {
    FBL_EmbededFile f(mFile.get(), Code(3, 3));
    if (f.ExistsOnDisk()) ASSERT_TRUE(f.ChangeName(Code(9, 3)));
    renamed(Code(3, 3), Code(9, 3));
    mFile->Flush();
  });
}

TEST_P(FaultSweepTest, Compaction) {
  Sweep(
      [&] {
        Make(1024);
        for (u32 i = 1; i <= 4; ++i) Put(Code(i, 3), Pattern(1500 * i, i));
        Throw(Code(2, 3));
      },
      [&] {
        mFile->Compact();
        mFile->Flush();
      });
}

TEST_P(FaultSweepTest, ConversionOfOldRecords) {
  std::vector<std::pair<u64, std::string>> files;
  for (u32 i = 1; i <= 60; ++i) files.emplace_back(Code(i, 3, 1), Pattern(300 * (i % 7), i));
  Sweep(
      [&] {
        const std::vector<u8> bytes = OldFormatContainer(FBL_RecordedByteOrder(Order()), 120, files);
        WriteWholeFile(mPath, bytes);
        for (const auto& [code, data] : files) mModel[code] = data;
      },
      [&] {
        if (!mFile || !mFile->IsOpen()) Reopen();
        mFile->Flush();
      },
      false);
}

INSTANTIATE_BYTE_ORDERS(FaultSweepTest);

}  // namespace

// The container stopped at every write: each state a stopped process would leave must
// open, hold only sound chains and show every flushed file whole. Scenarios: a chain
// growing and shrinking across a FAT block, FAT growth started by a file and by the
// files table, two compactions with a stop in the first, a rename over another file,
// the conversion of a large old-format table and temporary files after a stop. Also
// the faults found in normal use: FAT growth with a files table of several clusters,
// damaged temporary files, replaced open objects, unflushed length changes, stale
// bytes after growth, and a model of thousands of files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "foundation/fbl_errors.h"
#include "storage/fbl_data_file.h"
#include "tests/support/container_fixture.h"
#include "tests/support/crash_states.h"

namespace {

class ContainerCrashTest : public ContainerFilesTest {
 protected:
  void Commit() {
    mFile->Flush();
    mRecorder->Commit(mModel);
  }
  void Record() { mRecorder = std::make_unique<CrashRecorder>(mPath); }
  // Ends the scenario and checks every state it left.
  void CheckStates(const CrashCheckOptions& options = {}) {
    mRecorder->Stop();
    mOpen.clear();
    CloseContainer();
    const std::vector<std::string> problems = CheckCrashStates(*mRecorder, mFolder.Item("state.qdb"), options);
    EXPECT_TRUE(problems.empty()) << mRecorder->States().size() << " states\n" << ProblemLines(problems);
  }

  std::unique_ptr<CrashRecorder> mRecorder;
};

TEST_P(ContainerCrashTest, AChainGrowingAndShrinkingAcrossAFATBlock) {
  // 2,048-byte clusters: the FAT's first cache block describes clusters 1 to 256.
  Make(2048);
  Put(Code(1, 3), Pattern(250 * 2048, 1));  // clusters 3 to 252
  Put(Code(2, 3), Pattern(3 * 2048, 2));    // 253 to 255
  Record();
  Commit();
  Put(Code(2, 3), Pattern(7 * 2048 - 100, 3));  // on to 259
  Commit();
  Put(Code(2, 3), Pattern(2 * 2048 - 5, 4));  // back to 254
  Commit();
  CheckStates();
}

TEST_P(ContainerCrashTest, FATGrowthStartedByAFile) {
  Make(1024);
  // Enough files for a files table of two clusters when the FAT fills.
  for (u32 i = 1; i <= 45; ++i) Put(Code(i, 3), Pattern(700, i));
  Put(Code(100, 3), Pattern(200 * 1024, 100));
  Record();
  Commit();
  Put(Code(100, 3), Pattern(215 * 1024, 101));
  Commit();
  ASSERT_EQ(mFile->GetHeader().mFATClusters, 2u);
  CheckStates();
}

TEST_P(ContainerCrashTest, FATGrowthStartedByTheFilesTable) {
  Make(1024);
  // 40 files and a large one fill the table's first cluster (42 records of 24 bytes);
  // the large one takes every cluster but one. The next file takes that one, and its
  // record needs the table's second cluster.
  for (u32 i = 1; i <= 40; ++i) Put(Code(i, 3), Pattern(100, i));
  // Clusters in use (the container may hold free ones ahead of need).
  u32 used = 0;
  for (u32 c = 1; c <= mFile->GetClusterCount(); ++c) used += mFile->GetFATEntry(c) != 0;
  Put(Code(100, 3), Pattern((255 - used) * 1024, 100));
  ASSERT_EQ(mFile->GetClusterCount(), 255u);
  Record();
  Commit();
  Put(Code(42, 3), Pattern(100, 42));
  Commit();
  ASSERT_EQ(mFile->GetHeader().mFATClusters, 2u);
  CheckStates();
}

TEST_P(ContainerCrashTest, TwoCompactionsWithAStopInTheFirst) {
  Make(1024);
  const u64 a = Code(1, 3);
  Put(a, Pattern(1000, 1));                                      // cluster 3
  for (u32 i = 1; i <= 6; ++i) Put(Code(10 + i, 3), Pattern(500, i));  // 4 to 9
  Throw(Code(15, 3));
  Put(a, Pattern(2000, 1));  // takes 8
  Throw(Code(14, 3));
  Put(a, Pattern(3000, 1));  // takes 7: the chain runs 3, 8, 7
  for (u32 i : {16u, 11u, 12u, 13u}) Throw(Code(i, 3));
  // The first compaction moves 8 into 4; a stop after the copy got its successor
  // leaves 4 -> 7 beside the live 8 -> 7. The second compaction must not take that
  // orphan for the predecessor of 7.
  Record();
  Commit();
  mFile->Compact();
  Commit();
  CrashCheckOptions options;
  options.afterOpen = [](FBL_DataFile& container) { container.Compact(); };
  CheckStates(options);
}

TEST_P(ContainerCrashTest, RenameOverAnotherFile) {
  Make(1024);
  Put(Code(1, 3), Pattern(5000, 1));
  Put(Code(2, 3), Pattern(3000, 2));
  Put(Code(3, 3), Pattern(2000, 3));
  Record();
  Commit();
  mOpen.erase(Code(1, 3));
  ASSERT_TRUE(mFile->ChangeNameCode(Code(1, 3), Code(2, 3), true));
  mModel[Code(2, 3)] = mModel[Code(1, 3)];
  mModel.erase(Code(1, 3));
  Commit();
  CheckStates();
}

TEST_P(ContainerCrashTest, ConversionOfALargeOldTable) {
  CloseContainer();
  std::vector<std::pair<u64, std::string>> files;
  for (u32 i = 1; i <= 40; ++i) files.emplace_back(Code(i, 3, u16(i)), Pattern(300 * i, i));
  const std::vector<u8> bytes = OldFormatContainer(FBL_RecordedByteOrder(Order()), 10240, files);
  WriteWholeFile(mPath, bytes);
  for (const auto& [code, data] : files) mModel[code] = data;
  mRecorder = std::make_unique<CrashRecorder>(mPath);
  mRecorder->Commit(mModel);
  Reopen();
  Commit();
  // Every state that still has the old table is converted again when it is opened.
  CheckStates();
}

TEST_P(ContainerCrashTest, TemporaryFilesAfterAStop) {
  Make(1024);
  Put(Code(1, 3), Pattern(4000, 1));
  Record();
  Commit();
  // Temporary files come and go; none of them may keep a state from opening.
  auto& t = Put(Code(2, -1), Pattern(9000, 2));
  Put(Code(3, 3), Pattern(3000, 3));
  mModel.erase(Code(2, -1));
  Commit();
  WriteAt(t, 9000, Pattern(6000, 4));
  t.Flush();
  t.SetLength(100);
  t.ThrowOut();
  mOpen.erase(Code(2, -1));
  Commit();
  CheckStates();
}

TEST_P(ContainerCrashTest, RecordsAcrossTheTableBlocks) {
  Make(1024);
  // Records of 24 bytes in 1 KB blocks: 42 and 170 cross an edge after their length,
  // 85 after its cluster count.
  for (u32 i = 1; i <= 180; ++i) Put(Code(i, 3), Pattern(50 + i, i));
  Record();
  Commit();
  for (const u32 r : {42u, 85u, 170u}) {
    ASSERT_EQ(Object(Code(r, 3)).GetRecordIndex(), i32(r));
    Put(Code(r, 3), Pattern(3000, r));
    Commit();
    Put(Code(r, 3), Pattern(1000, r));
    Commit();
    Throw(Code(r, 3));
    Commit();
    // The new file takes the record thrown out.
    Put(Code(1000 + r, 3), Pattern(2000, r));
    ASSERT_EQ(Object(Code(1000 + r, 3)).GetRecordIndex(), i32(r));
    Commit();
  }
  CheckStates();
}

TEST_P(ContainerCrashTest, RandomWorkStoppedAnywhere) {
  Make(1024);
  std::mt19937 random(GetParam() * 31 + 5);
  u32 nextId = 1;
  for (; nextId <= 40; ++nextId) Put(Code(nextId, 3), Pattern(random() % 6000, nextId));
  // A large file brings the FAT near its first growth.
  Put(Code(1000, 3), Pattern(120 * 1024, 1000));
  Record();
  Commit();
  // Growth, shrinking, throw-outs, renames over other files and compaction, each
  // flushed before the next; the FAT grows on the way.
  for (int step = 0; step < 60; ++step) {
    auto it = mModel.begin();
    std::advance(it, random() % mModel.size());
    const u64 code = it->first;
    switch (random() % 6) {
      case 0:
      case 1:
        Put(code, mModel[code] + Pattern(500 + random() % 12000, step));
        break;
      case 2:
        Put(code, mModel[code].substr(0, mModel[code].size() / 3));
        break;
      case 3:
        Throw(code);
        Put(Code(nextId, 3), Pattern(random() % 4000, nextId));
        ++nextId;
        break;
      case 4: {
        const u64 other = std::next(mModel.begin(), random() % mModel.size())->first;
        if (other == code) break;
        mOpen.erase(code);
        mOpen.erase(other);
        ASSERT_TRUE(mFile->ChangeNameCode(code, other, true));
        mModel[other] = mModel[code];
        mModel.erase(code);
        break;
      }
      default:
        mFile->Compact();
        break;
    }
    Commit();
  }
  EXPECT_GT(mFile->GetHeader().mFATClusters, 1u);
  CheckStates();
}

class ContainerFaultTest : public ContainerTest {
 protected:
  std::unique_ptr<FBL_EmbededFile> New(u64 code, const std::string& data) {
    auto f = std::make_unique<FBL_EmbededFile>(mFile.get(), code);
    f->Create();
    f->Open();
    WriteAt(*f, 0, data);
    f->Flush();
    return f;
  }
  std::string ReadBack(u64 code) {
    FBL_EmbededFile f(mFile.get(), code);
    f.Open();
    return f.IsOpen() ? ReadAll(f) : "(absent)";
  }
  // The container as a stop now would leave it, opened on its own.
  std::string ReadInCopy(u64 code) {
    const std::string copy = mFolder.Item("copy.qdb");
    std::filesystem::copy_file(mPath, copy, std::filesystem::copy_options::overwrite_existing);
    FBL_FileSpec location;
    EXPECT_EQ(FBL_PathToFileSpec(copy.c_str(), &location), 0);
    FBL_DataFile container(&location, nullptr);
    container.Open();
    std::string data;
    {
      FBL_EmbededFile f(&container, code);
      f.Open();
      data = ReadAll(f);
    }
    container.Close();
    return data;
  }
};

TEST_P(ContainerFaultTest, FATGrowsWithAFilesTableOfSeveralClusters) {
  Make(1024);
  {
    // Small files written when their objects go: the table has several clusters when
    // the FAT fills.
    for (u32 i = 1; i <= 300; ++i) {
      FBL_EmbededFile f(mFile.get(), Code(i, 3));
      f.Create();
      f.Open();
      WriteAt(f, 0, Pattern(100 + i, i));
    }
  }
  Reopen();
  EXPECT_GT(mFile->GetHeader().mFATClusters, 1u);
  for (u32 i = 1; i <= 300; ++i) ASSERT_EQ(ReadBack(Code(i, 3)), Pattern(100 + i, i)) << i;
}

TEST_P(ContainerFaultTest, ADamagedTemporaryFileEndsTheWalkQuietly) {
  Make(1024);
  const std::string copy = mFolder.Item("unclean.qdb");
  u32 damaged = 0;
  {
    auto keep = New(Code(1, 3), Pattern(3000, 1));
    auto tmp = New(Code(2, -1), Pattern(3000, 2));
    auto bad = New(Code(3, -1), Pattern(3000, 3));
    auto other = New(Code(4, 3), Pattern(2000, 4));
    damaged = bad->GetRecord().mFirstCluster;
    mFile->Flush();
    // A copy taken while the file is open was not closed cleanly.
    std::filesystem::copy_file(mPath, copy);
  }
  CloseContainer();
  mPath = copy;
  ASSERT_EQ(FBL_PathToFileSpec(mPath.c_str(), &mLocation), 0);
  // The second temporary file's first cluster reads as free.
  PatchU32(1024 + 4 * u64(damaged - 1), 0);
  Reopen();
  EXPECT_FALSE(FBL_EmbededFile(mFile.get(), Code(2, -1)).ExistsOnDisk()) << "the sound temporary file goes";
  EXPECT_EQ(ReadBack(Code(1, 3)), Pattern(3000, 1));
  EXPECT_EQ(ReadBack(Code(4, 3)), Pattern(2000, 4));
  CloseContainer();
  mCheckAtEnd = false;
}

TEST_P(ContainerFaultTest, ReplacingAFileDetachesItsOpenObject) {
  Make(1024);
  auto a = New(Code(1, 3), Pattern(3000, 1));
  auto b = New(Code(2, 3), Pattern(5000, 2));
  auto c = New(Code(3, 3), Pattern(100, 3));
  WriteAt(*b, 0, Pattern(2000, 4));  // unwritten changes of the file to be replaced
  WriteAt(*c, 0, Pattern(1500, 5));  // and of a file after it
  a->Close();
  ASSERT_TRUE(mFile->ChangeNameCode(Code(1, 3), Code(2, 3), true));
  EXPECT_NO_THROW(mFile->Close());
  a.reset();
  b.reset();
  c.reset();
  mFile.reset();
  Reopen();
  EXPECT_EQ(ReadBack(Code(2, 3)), Pattern(3000, 1));
  EXPECT_EQ(ReadBack(Code(3, 3)), Pattern(1500, 5));
}

TEST_P(ContainerFaultTest, ALengthChangeThatFreesNoClusterReachesTheDisk) {
  Make(1024);
  auto f = New(Code(1, 3), Pattern(3000, 1));
  mFile->Flush();
  f->SetLength(2500);
  f->Flush();
  f->Close();
  EXPECT_EQ(ReadInCopy(Code(1, 3)), Pattern(2500, 1));
}

TEST_P(ContainerFaultTest, BytesGainedByALengthChangeReadAsZeros) {
  Make(1024);
  auto old = New(Code(1, 3), Pattern(6000, 1));
  auto after = New(Code(3, 3), Pattern(100, 3));
  old->ThrowOut();
  // The new file reuses the thrown-out file's clusters.
  auto f = New(Code(2, 3), "");
  f->SetLength(4096);
  EXPECT_EQ(ReadAll(*f), std::string(4096, '\0'));
  WriteAt(*f, 5000, "tail");
  f->Flush();
  f.reset();
  old.reset();
  after.reset();
  Reopen();
  EXPECT_EQ(ReadBack(Code(2, 3)), std::string(5000, '\0') + "tail");
}

TEST_P(ContainerFaultTest, ConvertingALargeOldTable) {
  CloseContainer();
  std::vector<std::pair<u64, std::string>> files;
  for (u32 i = 1; i <= 30; ++i) files.emplace_back(Code(i, 3, 1), Pattern(500 * i, i));
  const std::vector<u8> bytes = OldFormatContainer(FBL_RecordedByteOrder(Order()), 10240, files);
  WriteWholeFile(mPath, bytes);
  for (int open = 0; open < 2; ++open) {
    Reopen();
    EXPECT_EQ(mFile->GetHeader().mRecordMark, 64);
    for (const auto& [code, data] : files) ASSERT_EQ(ReadBack(code), data);
  }
}

TEST_P(ContainerFaultTest, AnObjectThatOpensAgainSeesWhatAnotherObjectWrote) {
  Make(1024);
  const u64 code = Code(1, 3);
  auto a = New(code, Pattern(1500, 1));
  a->Close();
  {
    // Another object of the same file adds clusters while the first is closed.
    FBL_EmbededFile b(mFile.get(), code);
    b.Open();
    WriteAt(b, 1500, Pattern(5000, 2));
    b.Flush();
    b.Close();
  }
  a->Open();
  EXPECT_EQ(a->GetLength(), 6500u);
  // Its next write must keep what the other object added.
  WriteAt(*a, 0, "x");
  a->Flush();
  a->Close();
  a.reset();
  Reopen();
  EXPECT_EQ(ReadBack(code), "x" + (Pattern(1500, 1) + Pattern(5000, 2)).substr(1));
}

TEST_P(ContainerFaultTest, AnOpenAfterAStopRecountsTheFiles) {
  Make(1024);
  std::vector<std::unique_ptr<FBL_EmbededFile>> files;
  for (u32 i = 1; i <= 3; ++i) files.push_back(New(Code(i, 3), Pattern(100 * i, i)));
  mFile->Flush();
  // Files made after the last flush: the count on disk lags behind.
  for (u32 i = 4; i <= 6; ++i) files.push_back(New(Code(i, 3), Pattern(100 * i, i)));
  const std::string copy = mFolder.Item("stopped.qdb");
  std::filesystem::copy_file(mPath, copy);
  files.clear();
  CloseContainer();
  mPath = copy;
  ASSERT_EQ(FBL_PathToFileSpec(mPath.c_str(), &mLocation), 0);
  ASSERT_NE(ReadU32(16), 7u);
  Reopen();
  EXPECT_EQ(mFile->GetHeader().mFileCount, 7u);
  // The clean close at the end writes it (the strict check).
}

// Thousands of files of mixed sizes in one container, the FAT growing several times
// where the cluster size allows, closed, reopened and compared.
class ContainerModelTest : public ContainerFaultTest {};

TEST_P(ContainerModelTest, ThousandsOfFilesSurviveReopening) {
  for (const u32 size : {1024u, 3072u, 65536u}) {
    SCOPED_TRACE(size);
    Make(size);
    ASSERT_EQ(mFile->GetClusterSize(), size);
    std::mt19937 random(size + GetParam());
    std::map<u64, std::string> model;
    const u32 count = size == 65536 ? 1200 : 2500;
    {
      std::vector<std::unique_ptr<FBL_EmbededFile>> open;
      for (u32 i = 1; i <= count; ++i) {
        const u64 code = Code(i, 3, u16(i % 7));
        const u32 length = random() % 4 == 0 ? 0 : random() % (size == 65536 ? 70000 : 3 * size);
        auto f = std::make_unique<FBL_EmbededFile>(mFile.get(), code);
        f->Create();
        f->Open();
        model[code] = Pattern(length, i);
        WriteAt(*f, 0, model[code]);
        if (i % 3 == 0) f->Flush();
        if (i % 5 == 0) {
          // Some shrink, some are thrown out, some stay open until the end.
          if (i % 10 == 0) {
            f->ThrowOut();
            model.erase(code);
            continue;
          }
          f->SetLength(length / 2);
          model[code].resize(length / 2);
        }
        if (i % 2 == 0) open.push_back(std::move(f));
      }
    }
    if (size != 65536) {
      EXPECT_GE(mFile->GetHeader().mFATClusters, 4u);
    }
    Reopen();
    for (const auto& [code, data] : model) ASSERT_EQ(ReadBack(code), data) << FBL_NameCodeId(code);
    CloseContainer();
    const std::vector<std::string> problems = CheckContainerFile(mPath);
    ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
  }
}

INSTANTIATE_BYTE_ORDERS(ContainerCrashTest);
INSTANTIATE_BYTE_ORDERS(ContainerFaultTest);
INSTANTIATE_BYTE_ORDERS(ContainerModelTest);

}  // namespace

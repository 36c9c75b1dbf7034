// The data-file container: its format on disk in both byte orders, open marks, the
// refusal of damaged files, growing the FAT, compaction, temporary files after an
// unclean close and the conversion of old file records.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "storage/fbl_data_file.h"
#include "tests/support/container_fixture.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"

namespace {

// An embedded file created, opened and filled.
std::unique_ptr<FBL_EmbededFile> MakeFile(FBL_DataFile* container, u64 code, const std::string& data) {
  // The file comes back still open and flushed to the container. It keeps using that container, so
  // tests drop or close it before they close the container.
  auto f = std::make_unique<FBL_EmbededFile>(container, code);
  f->Create();
  f->Open();
  WriteAt(*f, 0, data);
  f->Flush();
  return f;
}

class DataFileTest : public ContainerTest {};

// Clusters are numbered from 1 and cluster n starts at 1024 + (n - 1) * S, after a 1024-byte
// header. A new container with S = 1024 therefore has its FAT at 1024 and its files table at 2048.
// The comparison covers the whole file, so any change to the format on disk fails here.
TEST_P(DataFileTest, NewContainerHasItsGoldenBytes) {
  Make(1024);
  CloseContainer();
  const u8 order = FBL_RecordedByteOrder(Order());
  EXPECT_EQ(order, Order() == 0 ? kFBL_LittleEndianOrder : Order());  // this host is little-endian
  Bytes e(1024 + 2 * 1024, order == 1);
  e.U8(1, order);
  e.U16(2, 32);
  e.U32(4, 0x00010190);
  e.U32(8, 1024);
  e.U32(12, 1);
  e.U32(16, 1);
  e.U32(20, 2);
  e.U32(24, 4);
  // The FAT has one 4-byte entry for each cluster, the one for cluster n at 4 * (n - 1). A FAT
  // cluster's entry holds its own number, 0xFFFFFFFF ends a chain and 0 means free.
  e.U32(1024, 1);
  e.U32(1028, 0xFFFFFFFF);
  // The files table's first record describes the table itself: first cluster 2, one cluster, and a
  // 64-bit length of 24, which is this single record.
  e.U32(2048, 2);
  e.U32(2052, 1);
  e.U64(2056, 24);
  e.U32(2064, 0);
  e.U16(2068, 1);
  e.U16(2070, 0);
  EXPECT_EQ(ReadWholeFile(mPath), e.Get());
}

TEST_P(DataFileTest, ClusterSizeIsSettledAtCreation) {
  // Sizes are rounded down and kept within 1024 to 65536: 5000 becomes 4096, 3071 becomes 2048,
  // 100 and 0 rise to 1024, and 100000 is cut to 65536.
  const struct {
    u32 asked, used;
  } cases[] = {{5000, 4096}, {100, 1024}, {100000, 65536}, {0, 1024}, {65536, 65536}, {3071, 2048}};
  for (const auto& c : cases) {
    Make(c.asked);
    Reopen();
    EXPECT_EQ(mFile->GetClusterSize(), c.used) << c.asked;
    // The header has 1024 bytes whatever the cluster size; one FAT cluster and one files table
    // cluster follow it.
    EXPECT_EQ(mFile->GetLength(), 1024 + 2 * u64(c.used)) << c.asked;
    EXPECT_EQ(mFile->GetClusterCount(), 2u);
    // The search starts at the given cluster and returns the first match, or 0 for none, which
    // works because no cluster has number 0. Cluster 3 is found free although the file ends after
    // cluster 2: the FAT has entries for clusters the file does not contain yet.
    EXPECT_EQ(mFile->FindIndexOfClusterWithValue(0, 1), 3u) << "the FAT describes S / 4 clusters";
    EXPECT_EQ(mFile->FindIndexOfClusterWithValue(0xFFFFFFFF, 3), 0u);
  }
}

// The open mark is the 32-bit header field at offset 36. Opening alone leaves it at 0, the first
// write sets it, and only the close that brings the open count to zero clears it.
TEST_P(DataFileTest, OpenMarkIsSetByTheFirstWriteAndFollowsTheOpenCount) {
  Make(1024);
  EXPECT_EQ(ReadU32(36), 0u) << "nothing written yet";
  MakeFile(mFile.get(), Code(1, 3), Pattern(100, 1));
  EXPECT_EQ(ReadU32(36), 1u);
  // The container is already open, so this pair takes the count from 1 to 2 and back and must not
  // clear the mark.
  mFile->Open();
  mFile->Close();
  EXPECT_EQ(ReadU32(36), 1u) << "still open once";
  mFile->Close();
  EXPECT_EQ(ReadU32(36), 0u);
  mFile->Open();
  EXPECT_FALSE(mFile->WasClosedUncleanly());
  // A stop after a write is seen at the next open.
  MakeFile(mFile.get(), Code(2, 3), Pattern(100, 2));
  const std::string copy = mFolder.Item("stopped.qdb");
  // Copying the file while the container is open with its mark set gives the same bytes as a
  // process that stopped there, without having to kill one.
  std::filesystem::copy_file(mPath, copy);
  FBL_FileSpec location;
  ASSERT_EQ(FBL_PathToFileSpec(copy.c_str(), &location), 0);
  FBL_DataFile stopped(&location, nullptr);
  stopped.Open();
  EXPECT_TRUE(stopped.WasClosedUncleanly());
  stopped.Close();
}

namespace {

// Counts the file service's writes, size changes and syncs.
struct IoCounts {
  int writes = 0;
  int syncs = 0;
  // Size changes count as writes because they alter the file too. Returning 0 lets the operation
  // go ahead, so the hook only observes.
  static int Hook(FBL_DiskOperation operation, void* context) {
    IoCounts* self = static_cast<IoCounts*>(context);
    if (operation == FBL_DiskOperation::kWrite || operation == FBL_DiskOperation::kSetSize) ++self->writes;
    if (operation == FBL_DiskOperation::kFlush) ++self->syncs;
    return 0;
  }
};

}  // namespace

TEST_P(DataFileTest, ASessionThatOnlyReadsWritesAndSyncsNothing) {
  Make(1024);
  for (u32 i = 1; i <= 3; ++i) MakeFile(mFile.get(), Code(i, 3), Pattern(1500 * i, i));
  CloseContainer();
  const std::vector<u8> before = ReadWholeFile(mPath);
  IoCounts counts;
  // The hook goes in before the open and comes out after the close, so the count covers the whole
  // session, including what opening, the explicit flush and closing might write.
  FBL_DiskSetFaultHook(&IoCounts::Hook, &counts);
  Reopen();
  for (u32 i = 1; i <= 3; ++i) {
    FBL_EmbededFile f(mFile.get(), Code(i, 3));
    f.Open();
    EXPECT_EQ(ReadAll(f), Pattern(1500 * i, i));
  }
  mFile->Flush();
  CloseContainer();
  // The hook holds a pointer to the local counter, so it has to be removed before the test
  // returns.
  FBL_DiskSetFaultHook(nullptr, nullptr);
  EXPECT_EQ(counts.writes, 0);
  EXPECT_EQ(counts.syncs, 0);
  EXPECT_EQ(ReadWholeFile(mPath), before);
}

TEST_P(DataFileTest, DamagedHeadersAreRefusedAndLeftUntouched) {
  Make(1024);
  { auto f = MakeFile(mFile.get(), Code(5, 3), Pattern(2000, 1)); }
  CloseContainer();
  const std::vector<u8> good = ReadWholeFile(mPath);
  const u64 table = 2048;  // the files table's cluster
  // Each case damages one thing in a good file. Header fields are patched at their offsets: 4
  // format, 8 cluster size, 12 FAT clusters, 20 files table cluster. The FAT entry of the table's
  // cluster 2 is at 1024 + 4. The table's length has 64 bits, so the half that holds 25 is at
  // offset 8 of the record in host order and at 12 in swapped order.
  const struct {
    const char* what;
    std::function<void()> damage;
    i32 code;
  } cases[] = {
      {"newer format", [&] { PatchU32(4, 0x00010191); }, ERR_CANT_OPEN_NEW_VERSION},
      {"cluster size not whole kilobytes", [&] { PatchU32(8, 1000); }, ERR_DATAFILE},
      {"cluster size 0", [&] { PatchU32(8, 0); }, ERR_DATAFILE},
      {"cluster size too big", [&] { PatchU32(8, 131072); }, ERR_DATAFILE},
      {"no FAT cluster", [&] { PatchU32(12, 0); }, ERR_DATAFILE},
      {"FAT beyond the file", [&] { PatchU32(12, 1000); }, ERR_DATAFILE},
      {"files table at cluster 0", [&] { PatchU32(20, 0); }, ERR_DATAFILE},
      {"files table in the FAT", [&] { PatchU32(20, 1); }, ERR_DATAFILE},
      {"files table beyond the file", [&] { PatchU32(20, 99); }, ERR_DATAFILE},
      {"files table record names another cluster", [&] { PatchU32(table, 3); }, ERR_DATAFILE},
      {"files table length not whole records", [&] { PatchU32(table + (Swapped() ? 12 : 8), 25); }, ERR_DATAFILE},
      {"files table chain ends in a free cluster", [&] { PatchU32(1024 + 4, 0); }, ERR_DATAFILE},
      {"files table chain loops", [&] { PatchU32(1024 + 4, 2); }, ERR_DATAFILE},
      {"files table chain runs into the FAT", [&] { PatchU32(1024 + 4, 1); }, ERR_DATAFILE},
      {"file shorter than its header", [&] { std::filesystem::resize_file(mPath, 500); }, ERR_DATAFILE},
      {"file cut inside the FAT", [&] { std::filesystem::resize_file(mPath, 1500); }, ERR_DATAFILE},
  };
  for (const auto& c : cases) {
    c.damage();
    // Taken after the damage, so the later comparison shows what the refused open did and not what
    // the case did.
    const std::vector<u8> damaged = ReadWholeFile(mPath);
    {
      // The inner scope destroys the object before the file is read again, so a write from its
      // destructor would be noticed as well.
      FBL_DataFile file(&mLocation, nullptr);
      EXPECT_EQ(ErrorOf([&] { file.Open(); }), c.code) << c.what;
      EXPECT_FALSE(file.IsOpen()) << c.what;
    }
    EXPECT_EQ(ReadWholeFile(mPath), damaged) << c.what << ": a refused file is not touched";
    // The length comes first because two cases cut the file short; then all the good bytes are
    // written back, and no case builds on the one before.
    std::filesystem::resize_file(mPath, good.size());
    PatchFile(mPath, 0, good.data(), good.size());
  }
  // The restored file opens and reads normally, which shows that the damage caused the refusals
  // and not the patching itself.
  Reopen();
  FBL_EmbededFile f(mFile.get(), Code(5, 3));
  f.Open();
  EXPECT_EQ(ReadAll(f), Pattern(2000, 1));
}

// A file of three clusters 3, 4 and 5 in a container of 1 KB clusters.
class DamagedChainTest : public ContainerTest {
 protected:
  // With the FAT in cluster 1 and the table in cluster 2, 3000 bytes take the next three clusters,
  // chained 3 to 4 to 5. The container is left closed so that the tests can patch the file on
  // disk.
  void SetUp() override {
    ContainerTest::SetUp();
    Make(1024);
    { auto f = MakeFile(mFile.get(), Code(9, 3), Pattern(3000, 2)); }
    CloseContainer();
    mCheckAtEnd = false;
  }
};

// The entry of cluster 4, in the middle of the chain, is replaced. The container itself still
// opens, since its header and files table are intact; the error must come from the embedded file,
// both when it is opened and when it is thrown out.
TEST_P(DamagedChainTest, DamagedChainsFailWithDataFileError) {
  const std::vector<u8> good = ReadWholeFile(mPath);
  const struct {
    const char* what;
    u32 entryOf4;
  } cases[] = {{"cycle", 3}, {"link into the FAT", 1}, {"link to itself", 4}, {"free cluster", 0}, {"beyond the file", 9999}};
  for (const auto& c : cases) {
    PatchU32(1024 + 4 * 3, c.entryOf4);
    Reopen();
    {
      FBL_EmbededFile f(mFile.get(), Code(9, 3));
      EXPECT_EQ(ErrorOf([&] { f.Open(); }), ERR_DATAFILE) << c.what;
      EXPECT_EQ(ErrorOf([&] { f.ThrowOut(); }), ERR_DATAFILE) << c.what;
      EXPECT_EQ(mFile->GetFATEntry(1), 1u) << c.what << ": the FAT cluster stays a FAT cluster";
      // Entry 3 comes before the damaged link. A deletion that freed clusters while walking would
      // already have set it to 0 when it met the bad entry, so the chain has to be checked before
      // anything is freed.
      EXPECT_EQ(mFile->GetFATEntry(3), 4u) << c.what << ": nothing was freed";
    }
    CloseContainer();
    PatchFile(mPath, 0, good.data(), good.size());
  }
}

// Record 1 (the file in clusters 3 to 5) and the FAT damaged in ways that would let a
// write run away or a deletion free the files table's cluster.
TEST_P(DamagedChainTest, DamagedRecordsAreRefusedAndNeverFreeTheFilesTable) {
  const std::vector<u8> good = ReadWholeFile(mPath);
  // Record 0 is the table's own and takes 24 bytes, so the file's record starts here: first
  // cluster at +0, cluster count at +4, 64-bit length at +8. The three clusters hold 3072 bytes,
  // far less than the length of 2^32 in the first case.
  const u64 record = 2048 + 24;
  const struct {
    const char* what;
    u64 offset;
    u64 value;
    bool wide;
    bool intoTable;
  } cases[] = {
      {"length beyond its clusters", record + 8, u64(1) << 32, true, false},
      {"no cluster", record + 4, 0, false, false},
      {"first cluster is the files table's", record, 2, false, true},
      {"chain runs on into the files table", 1024 + 4 * 4, 2, false, true},
  };
  for (const auto& c : cases) {
    // The length is patched as all 8 bytes in the file's byte order; a 32-bit patch would change
    // only one half of it.
    if (c.wide) {
      u8 bytes[8];
      FBL_StoreU64(bytes, c.value, Swapped());
      PatchFile(mPath, c.offset, bytes, 8);
    } else {
      PatchU32(c.offset, static_cast<u32>(c.value));
    }
    Reopen();
    {
      FBL_EmbededFile f(mFile.get(), Code(9, 3));
      EXPECT_EQ(ErrorOf([&] { f.Open(); }), ERR_DATAFILE) << c.what;
      EXPECT_EQ(ErrorOf([&] { f.ThrowOut(); }), ERR_DATAFILE) << c.what;
      if (c.intoTable) {
        // As a temporary file is thrown out after an unclean close: straight from its record.
        FBL_FileRecord r = mFile->GetFilesTable().GetFileRecord(1);
        EXPECT_EQ(ErrorOf([&] { mFile->ThrowOutEmbeded(&r, 1); }), ERR_DATAFILE) << c.what;
      }
      EXPECT_EQ(mFile->GetFATEntry(2), 0xFFFFFFFFu) << c.what << ": the files table keeps its cluster";
      EXPECT_EQ(mFile->GetClusterCount(), 5u) << c.what;
    }
    CloseContainer();
    // Read again from the disk after the close, because closing also writes and could still free
    // the cluster there.
    EXPECT_EQ(FBL_LoadU32(&ReadWholeFile(mPath)[1024 + 4], Swapped()), 0xFFFFFFFFu) << c.what;
    PatchFile(mPath, 0, good.data(), good.size());
  }
}

// With entry 1 at 0, a plain search for a free cluster would return the FAT's own cluster, and
// file data would overwrite the FAT. The allocation has to pass over it and take cluster 3.
TEST_P(DataFileTest, AFATClusterWhoseEntryReadsFreeIsNeverAllocated) {
  Make(1024);
  CloseContainer();
  PatchU32(1024, 0);
  Reopen();
  {
    auto f = MakeFile(mFile.get(), Code(1, 3), Pattern(3000, 16));
    EXPECT_EQ(f->GetRecord().mFirstCluster, 3u);
    EXPECT_EQ(ReadAll(*f), Pattern(3000, 16));
  }
  CloseContainer();
  mCheckAtEnd = false;
  // The zero entry is still there after the close, and it is the only problem found: opening and
  // writing neither repaired it nor spread the damage.
  EXPECT_EQ(CheckContainerFile(mPath), std::vector<std::string>{"FAT cluster 1 is not marked as one"});
}

TEST_P(DataFileTest, GrowFATPastOneCluster) {
  Make(1024);
  // Clusters 3 to 256 for one file: the FAT's 256 entries are all in use.
  const std::string data = Pattern(254 * 1024, 3);
  auto big = MakeFile(mFile.get(), Code(1, 3), data);
  ASSERT_EQ(mFile->GetClusterCount(), 256u);
  // A 1 KB FAT cluster holds 1024 / 4 = 256 entries, and none is free now, so the next allocation
  // has to grow the FAT first.
  ASSERT_EQ(mFile->FindIndexOfClusterWithValue(0, 1), 0u);

  const std::string more = Pattern(100, 4);
  // These 100 bytes need the file's 255th cluster. The FAT's clusters lie next to each other from
  // cluster 1, so the new one must be cluster 2. The files table there moves to 257, the header
  // and FAT follow it, and the data gets 258.
  WriteAt(*big, data.size(), more);
  big->Flush();
  EXPECT_EQ(mFile->GetHeader().mFATClusters, 2u);
  EXPECT_EQ(mFile->GetHeader().mFilesTableCluster, 257u) << "the cluster after the FAT moved to the end";
  EXPECT_EQ(mFile->GetFATEntry(2), 2u);
  EXPECT_EQ(mFile->GetFATEntry(257), 0xFFFFFFFFu);
  EXPECT_EQ(mFile->FindNthClusterInFile(big.get(), 255), 258u) << "the cluster allocated";
  EXPECT_EQ(mFile->GetFATEntry(258), 0xFFFFFFFFu);
  EXPECT_EQ(mFile->GetFATEntry(259), 0u) << "the new FAT cluster reads as zeros";
  EXPECT_EQ(mFile->GetClusterCount(), 258u);
  // The file is released before the container is reopened, so nothing of it is pending and the
  // next read comes from the disk.
  big.reset();

  Reopen();
  FBL_EmbededFile f(mFile.get(), Code(1, 3));
  f.Open();
  EXPECT_EQ(ReadAll(f), data + more);
  // Cluster 259 is described by the second FAT cluster, so this shows that allocation goes on
  // there after a reopen.
  auto second = MakeFile(mFile.get(), Code(2, 3), Pattern(10, 5));
  EXPECT_EQ(second->GetRecord().mFirstCluster, 259u);
}

TEST_P(DataFileTest, GrowFATThatCannotCopyLeavesTheFileAsItWas) {
  Make(1024);
  const std::string data = Pattern(254 * 1024, 6);
  auto big = MakeFile(mFile.get(), Code(1, 3), data);
  // Brings the disk up to date, so that the snapshot differs from the later state only by what the
  // failed growth wrote.
  mFile->Flush();
  const std::vector<u8> before = ReadWholeFile(mPath);
  {
    // Syncs fail with EIO until the end of this scope. One more byte forces the FAT to grow, and
    // the files table's copy must be synced before the FAT or header may point to it.
    DiskFault fault(FBL_DiskOperation::kFlush, EIO);
    WriteAt(*big, data.size(), "x");
    EXPECT_NE(ErrorOf([&] { big->Flush(); }), 0);
  }
  // The copy never became durable: the cluster that was to move, the FAT, the header
  // and the length are as they were.
  EXPECT_EQ(ReadWholeFile(mPath), before);
  // Once the disk works again the write completes.
  big.reset();
  // The byte was kept when the flush failed. By the time the container is open again it has been
  // written and the FAT has its second cluster.
  Reopen();
  EXPECT_EQ(mFile->GetHeader().mFATClusters, 2u);
  FBL_EmbededFile f(mFile.get(), Code(1, 3));
  f.Open();
  EXPECT_EQ(ReadAll(f), data + "x");
}

TEST_P(DataFileTest, CompactMovesTheLastClustersIntoFreeOnes) {
  Make(1024);
  const std::string a = Pattern(3000, 7), c = Pattern(2500, 8);
  {
    auto fa = MakeFile(mFile.get(), Code(1, 3), a);
    auto fb = MakeFile(mFile.get(), Code(2, 3), Pattern(3000, 9));
    auto fc = MakeFile(mFile.get(), Code(3, 7), c);
    // The files take clusters 3 to 5, 6 to 8 and 9 to 11. Throwing out the middle one leaves a
    // hole but no shorter file, so the count stays at 11 until compaction moves the last three
    // clusters into the hole.
    fb->ThrowOut();
    EXPECT_EQ(mFile->GetClusterCount(), 11u);
    mFile->Compact();
    EXPECT_EQ(mFile->GetClusterCount(), 8u);
    EXPECT_EQ(ReadAll(*fc), c) << "open files follow their moved clusters";
  }
  Reopen();
  FBL_EmbededFile fa(mFile.get(), Code(1, 3)), fc(mFile.get(), Code(3, 7));
  fa.Open();
  fc.Open();
  EXPECT_EQ(ReadAll(fa), a);
  EXPECT_EQ(ReadAll(fc), c);
}

TEST_P(DataFileTest, CompactOfAFullContainerChangesNothing) {
  Make(1024);
  { auto f = MakeFile(mFile.get(), Code(1, 3), Pattern(5000, 10)); }
  // Flushed first, so that pending writes are already in the snapshot and cannot be taken for
  // changes made by the compaction.
  mFile->Flush();
  const std::vector<u8> before = ReadWholeFile(mPath);
  mFile->Compact();
  EXPECT_EQ(ReadWholeFile(mPath), before);
}

TEST_P(DataFileTest, ACompactionThatFailsInAMoveLeavesNoClusterBehind) {
  Make(1024);
  const std::string c = Pattern(2500, 11);
  {
    // This file fills only cluster 3 and the next one clusters 4 to 6, so after the deletion there
    // is one free cluster for the compaction to move the last one into.
    auto fa = MakeFile(mFile.get(), Code(1, 3), Pattern(1000, 12));
    auto fc = MakeFile(mFile.get(), Code(3, 3), c);
    fa->ThrowOut();
    // Declared last, so it is destroyed first: syncs work again before the two files are destroyed
    // and the container closes.
    DiskFault fault(FBL_DiskOperation::kFlush, EIO);
    EXPECT_NE(ErrorOf([&] { mFile->Compact(); }), 0);
  }
  // The copy the failed move made is named by nothing: the clean close frees it (the
  // strict check at the end of the test).
  Reopen();
  FBL_EmbededFile fc(mFile.get(), Code(3, 3));
  fc.Open();
  EXPECT_EQ(ReadAll(fc), c);
}

// The clusters an open object keeps for its chain, against a walk of the FAT by a
// fresh object, and its bytes read straight from the container (past the cache).
void ExpectChainAndBytes(FBL_DataFile* container, FBL_EmbededFile& file, const std::string& data) {
  file.Flush();
  FBL_EmbededFile fresh(container, file.GetNameCode());
  fresh.Open();
  const u32 count = file.GetRecord().mClusterCount;
  ASSERT_EQ(fresh.GetRecord().mClusterCount, count);
  // Cluster positions in a file count from 1. The assertions here only leave this helper; the
  // calling test carries on.
  for (u32 n = count; n >= 1; --n)
    ASSERT_EQ(container->FindNthClusterInFile(&file, n), container->FindNthClusterInFile(&fresh, n)) << "cluster " << n;
  std::string read(data.size(), '\0');
  container->ReadEmbeded(&file, read.data(), 0, static_cast<u32>(read.size()));
  EXPECT_EQ(read, data);
}

// An open file keeps its own list of clusters, which must follow every change to the FAT,
// including those made on behalf of other files. Each step changes the chain in another way and
// then compares the list with the FAT.
TEST_P(DataFileTest, AnOpenFileKeepsItsChainThroughMovesShrinkingAndGrowth) {
  Make(1024);
  auto a = MakeFile(mFile.get(), Code(1, 3), Pattern(3000, 20));
  auto b = MakeFile(mFile.get(), Code(2, 3), Pattern(3000, 21));
  std::string c = Pattern(4500, 22);
  auto fc = MakeFile(mFile.get(), Code(3, 3), c);
  ExpectChainAndBytes(mFile.get(), *fc, c);
  b->ThrowOut();
  // The files take clusters 3 to 5, 6 to 8 and 9 to 13, so the three freed clusters receive 11 to
  // 13, the last three of this five-cluster file.
  mFile->Compact();  // the last clusters of c move into b's
  ExpectChainAndBytes(mFile.get(), *fc, c);
  // 1100 bytes need two clusters, so three are cut from the end of a chain that was just
  // rearranged.
  fc->SetLength(1100);
  c.resize(1100);
  ExpectChainAndBytes(mFile.get(), *fc, c);
  // Growth far enough that the FAT grows twice: the second growth moves a's and c's
  // first clusters out of the way of the new FAT cluster.
  const std::string more = Pattern(600 * 1024, 23);
  WriteAt(*fc, c.size(), more);
  c += more;
  ExpectChainAndBytes(mFile.get(), *fc, c);
  // The file now has 615500 bytes in 602 clusters. With the other file, the table and the FAT that
  // makes more than the 512 clusters two FAT clusters can describe.
  ASSERT_GE(mFile->GetHeader().mFATClusters, 3u);
  // Nothing was written through this object, yet its first cluster moved when the FAT grew, so its
  // list had to be updated from outside.
  ExpectChainAndBytes(mFile.get(), *a, Pattern(3000, 20));
}

TEST_P(DataFileTest, ACleanCloseLeavesNoFreeClustersAtTheEnd) {
  Make(1024);
  // Enough files that the container takes in free clusters ahead of new ones.
  for (u32 i = 1; i <= 300; ++i) MakeFile(mFile.get(), Code(i, 3), Pattern(100 + i, i));
  CloseContainer();
  Reopen();
  const u32 clusters = mFile->GetClusterCount();
  // A free last cluster would have entry 0. Clusters taken in advance and never used must
  // therefore be cut off by the close.
  EXPECT_NE(mFile->GetFATEntry(clusters), 0u) << "the last cluster is in use";
  for (u32 i = 1; i <= 300; i += 37) {
    FBL_EmbededFile f(mFile.get(), Code(i, 3));
    f.Open();
    EXPECT_EQ(ReadAll(f), Pattern(100 + i, i));
  }
}

TEST_P(DataFileTest, TheFileCountReachesTheDiskAtFlush) {
  Make(1024);
  for (u32 i = 1; i <= 3; ++i) MakeFile(mFile.get(), Code(i, 3), Pattern(10, i));
  mFile->Flush();
  const std::vector<u8> bytes = ReadWholeFile(mPath);
  // Decoded from the disk while the container is still open, so the count cannot be waiting for
  // the close.
  EXPECT_EQ(FBL_DecodeHeader(bytes.data(), mFile->IsSwapped()).mFileCount, 4u) << "the table and three files";
}

TEST_P(DataFileTest, AppendClustersChainsNewClustersAtTheEnd) {
  Make(1024);
  auto a = MakeFile(mFile.get(), Code(1, 3), Pattern(100, 14));
  auto b = MakeFile(mFile.get(), Code(2, 3), Pattern(100, 15));
  // The files hold clusters 3 and 4, so the two new ones are 5 and 6, and the first file's chain
  // becomes 3, 5, 6 around its neighbour.
  mFile->AppendClusters(a.get(), 0, 2);
  EXPECT_EQ(a->GetRecord().mClusterCount, 3u);
  EXPECT_EQ(mFile->FindNthClusterInFile(a.get(), 2), 5u);
  EXPECT_EQ(mFile->FindNthClusterInFile(a.get(), 3), 6u);
  EXPECT_EQ(mFile->GetClusterCount(), 6u) << "the new clusters are inside the file";
  // 3 * 1024 bytes fit exactly into the three clusters already chained, so the longer length uses
  // the appended ones and allocates nothing.
  a->SetLength(3 * 1024);
  EXPECT_EQ(a->GetRecord().mClusterCount, 3u);
}

// Files with a negative kind are the temporary ones. They survive a clean close and are removed by
// the first open after an unclean one; positive kinds stay in both cases.
TEST_P(DataFileTest, TemporaryFilesGoAfterAnUncleanClose) {
  Make(1024);
  const i16 kinds[] = {-1, -2, -3, -5, 3, 7, 9, -12};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    auto f = MakeFile(mFile.get(), Code(10 + u32(i), kinds[i], 1), Pattern(1500, u32(i)));
  }
  mFile->Flush();
  // A copy taken while the file is open has its open mark set.
  const std::string copy = mFolder.Item("copy.qdb");
  std::filesystem::copy_file(mPath, copy);

  Reopen();
  EXPECT_FALSE(mFile->WasClosedUncleanly());
  for (size_t i = 0; i < std::size(kinds); ++i) {
    FBL_EmbededFile f(mFile.get(), Code(10 + u32(i), kinds[i], 1));
    EXPECT_TRUE(f.ExistsOnDisk()) << "a clean close keeps kind " << kinds[i];
  }
  CloseContainer();

  FBL_FileSpec location;
  ASSERT_EQ(FBL_PathToFileSpec(copy.c_str(), &location), 0);
  {
    FBL_DataFile unclean(&location, nullptr);
    unclean.Open();
    EXPECT_TRUE(unclean.WasClosedUncleanly());
    // Five of the eight kinds are negative, so three files are left, and the files table counts as
    // the fourth.
    EXPECT_EQ(unclean.GetHeader().mFileCount, 4u);
    for (size_t i = 0; i < std::size(kinds); ++i) {
      FBL_EmbededFile f(&unclean, Code(10 + u32(i), kinds[i], 1));
      EXPECT_EQ(f.ExistsOnDisk(), kinds[i] > 0) << kinds[i];
      if (kinds[i] > 0) {
        f.Open();
        EXPECT_EQ(ReadAll(f), Pattern(1500, u32(i)));
      }
    }
    // The removal has to be complete on disk before the copy is checked for lost clusters.
    unclean.Close();
  }
  const std::vector<std::string> problems = CheckContainerFile(copy);
  EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);
}

// The file is built by hand in the old format, whose records have a 32-bit length and so take 20
// bytes instead of 24. The first open has to convert the table and leave the file's data where it
// is.
TEST_P(DataFileTest, OldFileRecordsAreConverted) {
  CloseContainer();
  const bool big = FBL_RecordedByteOrder(Order()) == 1;
  // Format 0x189: 20-byte records. Files table in cluster 2, one file in clusters 3, 4.
  Bytes e(1024 + 4 * 1024, big);
  e.U8(1, FBL_RecordedByteOrder(Order()));
  e.U16(2, 32);
  e.U32(4, 0x00010189);
  e.U32(8, 1024);
  e.U32(12, 1);
  e.U32(16, 2);
  e.U32(20, 2);
  e.U32(24, 4);
  e.U32(1024, 1);
  e.U32(1028, 0xFFFFFFFF);
  e.U32(1032, 4);
  e.U32(1036, 0xFFFFFFFF);
  const u32 t = 2048;
  // The table's own record: cluster 2, one cluster, and a length of 40 for two old records. The
  // second describes 1500 bytes in clusters 3 and 4.
  e.U32(t + 0, 2), e.U32(t + 4, 1), e.U32(t + 8, 40), e.U32(t + 12, 0), e.U16(t + 16, 1), e.U16(t + 18, 0);
  e.U32(t + 20, 3), e.U32(t + 24, 2), e.U32(t + 28, 1500), e.U32(t + 32, 7), e.U16(t + 36, 3), e.U16(t + 38, 2);
  std::vector<u8> bytes = e.Get();
  const std::string data = Pattern(1500, 13);
  // Cluster 3 starts at 1024 + 2 * 1024 = 3072, and cluster 4 follows directly, so the 1500 bytes
  // can be copied in one piece.
  std::copy(data.begin(), data.end(), bytes.begin() + 3072);
  WriteWholeFile(mPath, bytes);

  Reopen();
  EXPECT_EQ(mFile->GetHeader().mRecordMark, 64);
  EXPECT_EQ(mFile->GetFilesTable().GetRecordCount(), 2u);
  FBL_EmbededFile f(mFile.get(), Code(7, 3, 2));
  f.Open();
  EXPECT_EQ(f.GetRecord().mClusterCount, 2u);
  EXPECT_EQ(ReadAll(f), data);
  f.Close();
  CloseContainer();
  // The converted table was written into a cluster of its own (the first free one, 5)
  // before the header named it; the old one is free.
  EXPECT_EQ(ReadU32(20), 5u);
  EXPECT_EQ(ReadU32(1024 + 4), 0u);
  // Cluster 5 starts at 1024 + 4 * 1024 and the length is at +8 of its first record. In a
  // big-endian file the low half of the 64-bit value comes second, hence the extra 4.
  EXPECT_EQ(ReadU32(1024 + 4 * 1024 + 8 + (big ? 4 : 0)), 48u) << "the table holds two 24-byte records";
  // Opening it again does not convert it again.
  Reopen();
  FBL_EmbededFile again(mFile.get(), Code(7, 3, 2));
  again.Open();
  EXPECT_EQ(ReadAll(again), data);
}

// Parameterized tests run only for suites that are instantiated, and a suite derived from the same
// base needs its own line.
INSTANTIATE_BYTE_ORDERS(DataFileTest);
INSTANTIATE_BYTE_ORDERS(DamagedChainTest);

}  // namespace

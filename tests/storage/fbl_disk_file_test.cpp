/*
 * Drives disk file objects against real files in a scratch folder and compares what the object
 * reads back with what an independent stream finds on disk. Written bytes first live as dirty
 * blocks in a cache shared by the whole suite, and reach the disk by a flush, write-through,
 * eviction or the destructor, so the two views may differ until then. The failure tests arm a disk
 * fault for one scope, check the error code and the kept data, then let the same object try again
 * once the fault is lifted.
 */
#include "storage/fbl_disk_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "storage/fbl_cache.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Reads past the cache with a plain stream, so unflushed changes do not show. A file that cannot
// be opened gives an empty string.
std::string OnDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Since 7 and 26 share no factor, the text runs through all 26 letters before it repeats, and
// neighbouring bytes differ. With seed 1 it starts 'b', 'i', 'p'. Another seed shifts each letter,
// so old and new contents can be told apart at the same offset.
std::string Pattern(size_t n, u32 seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// Walks the file's own chain of cached blocks through their handles and stops at the first dirty
// one. A file with no cached block counts as having none dirty.
bool HasDirtyBlock(const FBL_File& file) {
  for (FBL_Block** h = file.GetFirstBlock(); h; h = (*h)->GetNextInFile())
    if ((*h)->IsDirty()) return true;
  return false;
}

class DiskFileTest : public ::testing::Test {
 protected:
  // One cache of 1 MiB (1048576 bytes) serves all the tests of the suite, so it must exist before
  // the first file is made and outlast the last one.
  static void SetUpTestSuite() { MakeDataBaseCache(1 << 20); }
  static void TearDownTestSuite() { DestroyDataBaseCache(); }

  FBL_FileSpec Spec(const std::string& name) {
    FBL_FileSpec spec;
    spec.folder = mDir.Folder();
    EXPECT_TRUE(spec.SetName(name.c_str()));
    return spec;
  }
  // A new file holding text, written through a disk file and closed.
  std::unique_ptr<FBL_FileMacOS> Made(const std::string& name, const std::string& text) {
    FBL_FileSpec spec = Spec(name);
    auto file = std::make_unique<FBL_FileMacOS>(&spec);
    file->CreateNew(0, 0);
    file->Open();
    file->Write(text.data(), static_cast<u32>(text.size()));
    file->Flush();
    file->Close();
    return file;
  }
  // Sizes the buffer by the file's current length, which includes cached bytes not yet on disk. It
  // moves the position, so callers set it again before they write at a chosen place.
  std::string ReadAll(FBL_FileMacOS& file) {
    std::string s(file.GetLength(), '\0');
    file.SetPosition(0);
    file.Read(&s[0], static_cast<u32>(s.size()));
    return s;
  }

  ScratchFolder mDir;
};

TEST_F(DiskFileTest, CreateWriteAndReopen) {
  const std::string text = Pattern(300000);  // several blocks, past the read-ahead
  Made("a.db", text);
  EXPECT_EQ(OnDisk(mDir.Item("a.db")), text);

  FBL_FileSpec spec = Spec("a.db");
  // The object that wrote the file was a temporary and is already destroyed, so this one starts
  // with nothing but the path.
  FBL_FileMacOS again(&spec);
  EXPECT_TRUE(again.ExistsOnDisk());
  EXPECT_EQ(again.GetLength(), text.size());  // closed: from the disk
  again.Open();
  EXPECT_FALSE(again.IsReadOnly());
  EXPECT_EQ(ReadAll(again), text);

  // Rewrite a run across a block boundary and append.
  again.SetPosition(51000);
  again.Write("XYZXYZ", 6);
  again.SetPosition(text.size());
  again.Write("tail", 4);
  again.Flush();
  again.Close();
  std::string expect = text;
  expect.replace(51000, 6, "XYZXYZ");
  expect += "tail";
  EXPECT_EQ(OnDisk(mDir.Item("a.db")), expect);

  // The name is a counted string: byte 0 holds the length, here 4, and the characters start at
  // byte 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.GetName() + 1), again.GetName()[0]), "a.db");
  EXPECT_STREQ(again.GetFullPath().c_str(), mDir.Item("a.db").c_str());
  EXPECT_FALSE(again.IsVolumeLocked());
}

TEST_F(DiskFileTest, OpenCountsAndCreateNewReplaces) {
  auto file = Made("f", "old contents");
  FBL_FileSpec spec = Spec("f");
  FBL_FileMacOS second(&spec);

  file->Open();
  file->Open();
  file->Close();
  // Opens are counted: two opens and one close leave one, so the file is still held for writing
  // and both calls below are refused.
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(ErrorOf([&] { second.Open(); }), kFBL_OpenForWriting);
  EXPECT_EQ(ErrorOf([&] { file->CreateNew(0, 0); }), kFBL_FileBusy);
  file->Close();
  EXPECT_FALSE(file->IsOpen());
  // The surplus close must not upset the count, or the later calls on this object would find it in
  // a wrong state.
  file->Close();  // nothing left to close

  second.Open();  // the writer left
  EXPECT_EQ(ErrorOf([&] { file->Open(); }), kFBL_OpenForWriting);
  // This object is closed itself; the deletion is refused because the other object still has the
  // file open.
  EXPECT_EQ(ErrorOf([&] { file->ThrowOut(); }), kFBL_FileBusy);
  second.Close();

  file->CreateNew(1, 2);
  EXPECT_TRUE(fs::exists(mDir.Item("f")));
  EXPECT_EQ(fs::file_size(mDir.Item("f")), 0u);
  EXPECT_EQ(file->GetLength(), 0u);

  file->ThrowOut();
  EXPECT_FALSE(file->ExistsOnDisk());
  EXPECT_EQ(ErrorOf([&] { file->ThrowOut(); }), kFBL_FileNotFound);
}

TEST_F(DiskFileTest, ReadPastTheEnd) {
  auto file = Made("f", "abc");
  file->Open();
  char c[4];
  file->SetPosition(3);
  // Reading nothing at the very end is allowed; only asking for a byte that is not there fails.
  file->Read(c, 0);
  EXPECT_EQ(ErrorOf([&] { file->Read(c, 1); }), kFBL_EndOfFile);
  EXPECT_EQ(file->GetPosition(), 3u);
  file->SetPosition(1);
  // Bytes 1 and 2 exist but byte 3 does not. The read fails as a whole and the position stays at
  // 1, so a caller can retry with a smaller count.
  EXPECT_EQ(ErrorOf([&] { file->Read(c, 3); }), kFBL_EndOfFile);
  EXPECT_EQ(file->GetPosition(), 1u);
  file->Close();
}

TEST_F(DiskFileTest, ShrinkCutsCachedBytesAndGrowReadsZeros) {
  auto file = Made("f", Pattern(4000));
  file->Open();
  file->SetPosition(0);
  const std::string fresh = Pattern(10000, 5);
  file->Write(fresh.data(), 10000);  // dirty, not yet on disk

  // The disk has 4000 bytes and the cache 10000. The cut must also drop cached bytes 5000 to 9999,
  // or growing to 8000 would bring 3000 of them back where zeros are expected.
  file->SetLength(5000);
  EXPECT_EQ(file->GetLength(), 5000u);
  file->SetLength(8000);
  file->Flush();
  std::string expect = fresh.substr(0, 5000) + std::string(3000, '\0');
  EXPECT_EQ(OnDisk(mDir.Item("f")), expect);
  EXPECT_EQ(ReadAll(*file), expect);
  file->Close();

  // Past 4 GiB: positions and sizes are 64-bit.
  file->Open();
  // This is 4294967299. Cut to 32 bits it would become 3, so a narrow offset anywhere on the way
  // would put the bytes near the start and the size check would fail.
  const u64 far = (u64{1} << 32) + 3;
  file->SetPosition(far);
  file->Write("far", 3);
  file->Flush();
  file->Close();
  EXPECT_EQ(fs::file_size(mDir.Item("f")), far + 3);
  file->Open();
  char got[3];
  file->SetPosition(far);
  file->Read(got, 3);
  EXPECT_EQ(std::string(got, 3), "far");
  file->SetLength(10);
  file->Close();
  EXPECT_EQ(fs::file_size(mDir.Item("f")), 10u);
}

TEST_F(DiskFileTest, DataWrittenBeforeCloseStaysPartOfTheFile) {
  auto file = Made("f", "");
  file->Open();
  const std::string text = Pattern(120000);
  file->Write(text.data(), static_cast<u32>(text.size()));
  file->Close();  // not write-through: the blocks stay dirty in the cache
  // The disk alone would give too short a length here; the dirty blocks left by the closed file
  // have to be counted too.
  EXPECT_EQ(file->GetLength(), text.size());
  file->Open();
  EXPECT_EQ(file->GetLength(), text.size());
  EXPECT_EQ(ReadAll(*file), text);
  file->Close();
  // Flushing works on the closed file as well, and brings the disk up to date.
  file->Flush();
  EXPECT_EQ(OnDisk(mDir.Item("f")), text);
}

TEST_F(DiskFileTest, AnEmptyBlockPastTheEndDoesNotLengthenTheFile) {
  auto file = Made("f", "abc");
  file->Open();
  // Looked up past the end and never written: it holds no data of the file.
  gCache->GetBlock(file.get(), 10240, 10, false);
  gCache->GetBlockContinuous(file.get(), 20480, 3000, false);
  file->Close();
  EXPECT_EQ(file->GetLength(), 3u);
  file->Open();
  EXPECT_EQ(file->GetLength(), 3u);
  char c;
  file->SetPosition(3);
  EXPECT_EQ(ErrorOf([&] { file->Read(&c, 1); }), kFBL_EndOfFile);
  file->Close();
  file->ThrowOut();
}

TEST_F(DiskFileTest, RefusedWriteMarksReadOnlyAndKeepsTheData) {
  auto file = Made("f", "original");
  {
    DiskFault locked(FBL_DiskOperation::kOpenForWriting, EACCES);
    // Being refused write access is not an error for opening: the file falls back to reading only.
    file->Open();
  }
  EXPECT_TRUE(file->IsReadOnly());
  EXPECT_EQ(ReadAll(*file), "original");

  file->SetPosition(0);
  // Writing to a read-only file still succeeds, because it only changes the cache. The refusal
  // comes when the flush has to reach the disk.
  file->Write("CHANGED!", 8);
  EXPECT_EQ(ErrorOf([&] { file->Flush(); }), kFBL_WritePermission);
  EXPECT_TRUE(file->IsReadOnly());
  EXPECT_TRUE(HasDirtyBlock(*file));
  EXPECT_EQ(ReadAll(*file), "CHANGED!");
  EXPECT_EQ(OnDisk(mDir.Item("f")), "original");
  // Growing is refused the same way.
  EXPECT_EQ(ErrorOf([&] { file->SetLength(100); }), kFBL_WritePermission);

  // Once writing is allowed again the kept data reach the disk.
  file->Close();
  // Write access is settled when the file is opened, so it takes a close and a new open to get it
  // back. The dirty block survives both.
  file->Open();
  EXPECT_FALSE(file->IsReadOnly());
  file->Flush();
  EXPECT_FALSE(HasDirtyBlock(*file));
  file->Close();
  EXPECT_EQ(OnDisk(mDir.Item("f")), "CHANGED!");

  // A refusal met by a file opened for writing marks it read-only too.
  file->Open();
  file->SetPosition(0);
  file->Write("again", 5);
  {
    DiskFault refused(FBL_DiskOperation::kWrite, EPERM);
    EXPECT_EQ(ErrorOf([&] { file->Flush(); }), kFBL_WritePermission);
  }
  EXPECT_TRUE(file->IsReadOnly());
  EXPECT_TRUE(HasDirtyBlock(*file));
  // The read-only mark alone does not stop a flush from trying. The file was opened for writing
  // this time, so the retry succeeds without reopening, and 5 new bytes over 8 old ones give
  // "againED!".
  file->Flush();
  file->Close();
  EXPECT_EQ(OnDisk(mDir.Item("f")), "againED!");
}

TEST_F(DiskFileTest, InjectedFailuresAreReportedAndNothingIsLost) {
  struct Case {
    FBL_DiskOperation operation;
    int err;
    OSErr code;
    bool grow;  // the write extends the file
  } cases[] = {
      {FBL_DiskOperation::kWrite, EIO, kFBL_IOError, false},
      {FBL_DiskOperation::kWrite, ENOSPC, kFBL_DiskFull, true},
      {FBL_DiskOperation::kFlush, EIO, kFBL_IOError, false},
  };
  for (const Case& c : cases) {
    auto file = Made("f", Pattern(2000));
    file->Open();
    std::string expect = Pattern(2000);
    const std::string change = c.grow ? Pattern(3000, 9) : std::string("changed");
    file->SetPosition(c.grow ? 1000 : 10);
    file->Write(change.data(), static_cast<u32>(change.size()));
    // In the growing case only 1000 bytes follow offset 1000, so replace takes those out and puts
    // 3000 in: the expected text is 4000 bytes long. Otherwise 7 bytes change in place.
    expect.replace(c.grow ? 1000 : 10, change.size(), change);
    {
      DiskFault fault(c.operation, c.err);
      EXPECT_EQ(ErrorOf([&] { file->Flush(); }), c.code) << static_cast<int>(c.operation);
      // The flush gives up at the first failure rather than trying further.
      EXPECT_EQ(fault.Failed(), 1);
    }
    if (c.operation != FBL_DiskOperation::kFlush) {
      EXPECT_TRUE(HasDirtyBlock(*file));
    }
    // Only a refusal of permission marks a file read-only; an I/O error or a full disk does not.
    EXPECT_FALSE(file->IsReadOnly());
    EXPECT_EQ(ReadAll(*file), expect);
    file->Flush();
    file->Close();
    EXPECT_EQ(OnDisk(mDir.Item("f")), expect);
  }

  // A failing resize changes neither the length nor the cached data.
  {
    auto file = Made("s", Pattern(3000));
    file->Open();
    file->SetPosition(0);
    file->Write("new", 3);
    {
      // An exhausted quota is reported with the same code as a full disk.
      DiskFault fault(FBL_DiskOperation::kSetSize, EDQUOT);
      EXPECT_EQ(ErrorOf([&] { file->SetLength(1000); }), kFBL_DiskFull);
    }
    EXPECT_EQ(file->GetLength(), 3000u);
    EXPECT_EQ(ReadAll(*file), "new" + Pattern(3000).substr(3));
    file->Flush();
    file->Close();
    EXPECT_EQ(OnDisk(mDir.Item("s")), "new" + Pattern(3000).substr(3));
  }

  // A failing read leaves the position where it was.
  auto file = Made("r", Pattern(5000));
  FBL_FileSpec spec = Spec("r");
  // A second object has no blocks cached yet, so its read must go to the disk, where the fault
  // waits.
  FBL_FileMacOS reader(&spec);
  reader.Open();
  char buffer[10];
  {
    DiskFault fault(FBL_DiskOperation::kRead, EIO);
    reader.SetPosition(4000);
    EXPECT_EQ(ErrorOf([&] { reader.Read(buffer, 10); }), kFBL_IOError);
    EXPECT_EQ(reader.GetPosition(), 4000u);
  }
  // No new SetPosition is needed, since the failed read did not move.
  reader.Read(buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), Pattern(5000).substr(4000, 10));
  reader.Close();
}

TEST_F(DiskFileTest, DestructorNeitherThrowsNorLeaksTheDescriptor) {
  FBL_FileSpec spec = Spec("f");
  {
    auto file = Made("f", "x");
    file->Open();
    file->Write("unsaved", 7);
    DiskFault fault(FBL_DiskOperation::kWrite, EIO);
    // Destroyed by hand, while the fault is still armed. At the end of the scope the fault,
    // declared later, would go first and the write would succeed.
    file.reset();  // open, dirty, and the write fails
    EXPECT_GE(fault.Failed(), 1);
  }
  // The writer's lock and the process's hold on the file are gone.
  FBL_FileMacOS next(&spec);
  // Would fail with kFBL_OpenForWriting if the destroyed writer still held its lock.
  next.Open();
  next.Close();
  next.ThrowOut();
  EXPECT_FALSE(fs::exists(mDir.Item("f")));

  // Without a failure the destructor keeps the changes.
  {
    auto file = Made("g", "x");
    file->Open();
    file->SetPosition(0);
    file->Write("saved", 5);
    // Leaves the change dirty in the cache; the destructor at the end of this scope is what writes
    // it.
    file->Close();
  }
  EXPECT_EQ(OnDisk(mDir.Item("g")), "saved");
}

// Fails the first sync and counts the writes that reach the file service.
struct FailFirstSync {
  int writes = 0;
  int syncs = 0;
  // The hook is handed this object's address, so the destructor has to remove it before the object
  // goes.
  FailFirstSync() { FBL_DiskSetFaultHook(&Hook, this); }
  ~FailFirstSync() { FBL_DiskSetFaultHook(nullptr, nullptr); }
  // Returning 0 lets the operation go ahead; any other value is the errno it fails with.
  static int Hook(FBL_DiskOperation operation, void* context) {
    FailFirstSync* self = static_cast<FailFirstSync*>(context);
    if (operation == FBL_DiskOperation::kWrite) ++self->writes;
    if (operation != FBL_DiskOperation::kFlush) return 0;
    return self->syncs++ == 0 ? EIO : 0;
  }
};

TEST_F(DiskFileTest, AFlushAfterAFailedSyncWritesAgainOrFailsAgain) {
  // The device may drop whatever a failed sync was to push, and a second sync would
  // not say so: a retry must write the data again, or keep failing when it cannot.
  {
    auto file = Made("f", Pattern(3000));
    file->Open();
    file->SetPosition(100);
    file->Write("changed", 7);
    FailFirstSync faults;
    EXPECT_EQ(ErrorOf([&] { file->Flush(); }), kFBL_IOError);
    EXPECT_EQ(faults.writes, 1);
    // The write itself succeeded, but after the failed sync the block counts as dirty again, which
    // is what makes the retry write it.
    EXPECT_TRUE(HasDirtyBlock(*file));
    file->Flush();
    EXPECT_GE(faults.writes, 2) << "the retry wrote the data again";
    EXPECT_EQ(faults.syncs, 2);
    file->Flush();  // nothing left to push
    // With no dirty block and no failure outstanding, a flush does not even sync.
    EXPECT_EQ(faults.syncs, 2);
    file->Close();
    std::string expect = Pattern(3000);
    expect.replace(100, 7, "changed");
    EXPECT_EQ(OnDisk(mDir.Item("f")), expect);
  }
  // Blocks written by eviction before the sync have left the cache: nothing can write
  // them again, so the file keeps the failure until it is made anew.
  {
    // Declared before the file, so it is destroyed after it.
    FBL_Cache small(kMinCacheSize);
    auto file = Made("g", "");
    file->SetCache(&small);
    file->Open();
    const std::string big = Pattern(400000, 3);
    file->Write(big.data(), static_cast<u32>(big.size()));
    FailFirstSync faults;
    EXPECT_EQ(ErrorOf([&] { file->Flush(); }), kFBL_IOError);
    // The hook lets this second sync succeed, so the error comes from what the file remembers of
    // the first one.
    EXPECT_EQ(ErrorOf([&] { file->Flush(); }), kFBL_IOError);
    EXPECT_EQ(faults.syncs, 2) << "the second flush still pushed what it could";
    file->Close();
    file->CreateNew(0, 0);
    file->Open();
    file->Write("fresh", 5);
    file->Flush();
    file->Close();
    EXPECT_EQ(OnDisk(mDir.Item("g")), "fresh");
    file->SetCache(gCache);
  }
}

TEST_F(DiskFileTest, WriteThroughReachesTheDiskAtOnce) {
  auto file = Made("f", "");
  file->Open();
  file->SetWriteChanges(true);
  file->Write("now", 3);
  // Checked before any flush or close, so only the write can have put the bytes there.
  EXPECT_EQ(OnDisk(mDir.Item("f")), "now");
  file->Close();
}

TEST_F(DiskFileTest, MissingAndRefusedFolders) {
  FBL_FileSpec spec;
  spec.folder = mDir.Item("gone");
  spec.SetName("f");
  FBL_FileMacOS file(&spec);
  EXPECT_FALSE(file.ExistsOnDisk());
  EXPECT_EQ(ErrorOf([&] { file.CreateNew(0, 0); }), kFBL_FolderNotFound);
  EXPECT_EQ(ErrorOf([&] { file.Open(); }), kFBL_FolderNotFound);
  EXPECT_EQ(ErrorOf([&] { file.OpenResFork(); }), kFBL_FolderNotFound);
  EXPECT_EQ(file.GetLength(), 0u);

  FBL_FileSpec here = Spec("new");
  FBL_FileMacOS refused(&here);
  {
    DiskFault fault(FBL_DiskOperation::kCreate, EACCES);
    EXPECT_EQ(ErrorOf([&] { refused.CreateNew(0, 0); }), kFBL_NoPermission);
  }
  // The refused creation left nothing behind, so the file is simply not found.
  EXPECT_EQ(ErrorOf([&] { refused.Open(); }), kFBL_FileNotFound);
  refused.CreateNew(0, 0);
  EXPECT_EQ(ErrorOf([&] { refused.OpenResFork(); }), kFBL_FileNotFound);

  // The longest name a file can have here.
  FBL_FileSpec longest = Spec(std::string(255, 'n'));
  FBL_FileMacOS named(&longest);
  named.CreateNew(0, 0);
  EXPECT_TRUE(fs::exists(mDir.Item(std::string(255, 'n'))));
}

}  // namespace

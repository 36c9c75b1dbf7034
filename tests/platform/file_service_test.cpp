/*
 * Exercises the disk calls on real files in a scratch folder and checks the result code of each
 * outcome. A path first becomes a file spec, made of a resolved folder and a name; an open turns
 * the spec into a reference, and reads, writes, sizing and flushes go through that reference until
 * it is closed. Failures that are hard to provoke are injected by a DiskFault for as long as the
 * object lives. Rules between processes are checked with forked children, which report through
 * their exit status. A reference left open makes a later delete or rename of its file fail as
 * busy.
 */
#include "platform/file_service.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_spec.h"
#include "platform/result_codes.h"
#include "platform/temporary_folder.h"
#include "tests/support/disk_faults.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The folder part must exist when this is called, though the file need not. A failed conversion is
// recorded without stopping the test, which then goes on with whatever the spec holds.
FBL_FileSpec SpecOf(const std::string& path) {
  FBL_FileSpec spec;
  EXPECT_EQ(FBL_PathToFileSpec(path.c_str(), &spec), kFBL_NoErr) << path;
  return spec;
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the next line
// already sees the whole text on disk.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that cannot be opened reads as an
  // empty string, not as an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens for writing, expecting success; the caller closes.
FBL_DiskRef OpenWritable(const FBL_FileSpec& spec) {
  FBL_DiskRef ref = 0;
  // Starts as true so that the check below fails unless the open really stores false.
  bool readOnly = true;
  EXPECT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kCurrent, &ref, &readOnly), kFBL_NoErr);
  EXPECT_FALSE(readOnly);
  return ref;
}

TEST(ErrnoMappingTest, EachErrnoGivesItsResultCode) {
  // Only EACCES and EPERM depend on the context: -54 in general, -61 when writing. The codes are
  // given as numbers, so a named constant whose value changes is caught here.
  struct Case {
    int err;
    OSErr other;
    OSErr write;
  } cases[] = {
      {ENOENT, -43, -43},  {EEXIST, -48, -48},       {EACCES, -54, -61},       {EPERM, -54, -61},
      {EROFS, -44, -44},   {ENOSPC, -34, -34},       {EDQUOT, -34, -34},       {EFBIG, -34, -34},
      {EMFILE, -42, -42},  {ENFILE, -42, -42},       {ENAMETOOLONG, -37, -37}, {EBUSY, -47, -47},
      {EINVAL, -50, -50},  {ENOMEM, -108, -108},     {EIO, -36, -36},          {ENOTDIR, -120, -120},
      {EXDEV, -36, -36},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FBL_ResultFromErrno(c.err, FBL_ErrnoContext::kOther), c.other) << c.err;
    EXPECT_EQ(FBL_ResultFromErrno(c.err, FBL_ErrnoContext::kWrite), c.write) << c.err;
  }
}

TEST(FileSpecTest, PathGivesFolderAndName) {
  ScratchFolder dir;
  fs::create_directory(dir.Item("sub"));
  fs::create_directory_symlink(dir.Item("sub"), dir.Item("link"));

  // The file need not exist; the folder is resolved through "..", "." and links.
  FBL_FileSpec spec = SpecOf(dir.Item("sub/../link/./missing.db"));
  // Traced through: "sub/.." leads back to the scratch folder, "link" leads to "sub" and "."
  // changes nothing, so the folder is "sub" itself and the link's name is gone.
  EXPECT_EQ(spec.folder, dir.Item("sub"));
  EXPECT_EQ(spec.GetNameText(), "missing.db");
  EXPECT_EQ(spec.GetPath(), dir.Item("sub/missing.db"));

  // A path ending in "/" names the folder itself.
  spec = SpecOf(dir.Item("sub") + "/");
  EXPECT_EQ(spec.folder, dir.Folder());
  EXPECT_EQ(spec.GetNameText(), "sub");
  spec = SpecOf("/");
  EXPECT_EQ(spec.GetPath(), "/");
}

TEST(FileSpecTest, MissingFoldersAndLongNamesFail) {
  ScratchFolder dir;
  WriteText(dir.Item("plain"), "x");
  FBL_FileSpec spec;
  // A marker: each failing conversion below must leave the caller's spec as it was.
  spec.folder = "untouched";
  struct Case {
    std::string path;
    OSErr result;
  } cases[] = {
      {dir.Item("nowhere/file"), kFBL_FolderNotFound},
      {dir.Item("plain/file"), kFBL_FolderNotFound},  // the folder is a file
      {"no-slash-at-all", kFBL_FolderNotFound},
      {dir.Item(std::string(256, 'n')), kFBL_BadName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FBL_PathToFileSpec(c.path.c_str(), &spec), c.result) << c.path;
    EXPECT_EQ(spec.folder, "untouched");
  }
  spec = SpecOf(dir.Item(std::string(255, 'n')));
  // The first element of the name holds its length. 255 is accepted, and the 256 characters in the
  // table above give kFBL_BadName.
  EXPECT_EQ(spec.name[0], 255);

  // A refused SetName must keep the old name, which the length check after both calls confirms. A
  // slash is refused because it would lead into another folder.
  EXPECT_FALSE(spec.SetName(std::string(256, 'n').c_str()));
  EXPECT_FALSE(spec.SetName("a/b"));
  EXPECT_EQ(spec.name[0], 255);
}

TEST(FileServiceTest, CreateDeleteAndExists) {
  ScratchFolder dir;
  FBL_FileSpec spec = SpecOf(dir.Item("a.db"));
  EXPECT_FALSE(FBL_DiskFileExists(spec));
  EXPECT_EQ(FBL_DiskCreate(spec, 0x51524E63, 0x51524E64), kFBL_NoErr);
  EXPECT_TRUE(FBL_DiskFileExists(spec));
  // Creating over an existing file is refused instead of emptying it.
  EXPECT_EQ(FBL_DiskCreate(spec, 0, 0), kFBL_DuplicateName);

  FBL_DiskInfo info;
  ASSERT_EQ(FBL_DiskGetInfo(spec, &info), kFBL_NoErr);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.dataLength, 0u);
  ASSERT_EQ(FBL_DiskGetInfo(SpecOf(dir.Folder() + "/"), &info), kFBL_NoErr);
  EXPECT_TRUE(info.isDirectory);
  // The exists call answers for files: a folder gives false even though FBL_DiskGetInfo succeeds
  // on it.
  EXPECT_FALSE(FBL_DiskFileExists(SpecOf(dir.Folder() + "/")));

  EXPECT_EQ(FBL_DiskDelete(spec), kFBL_NoErr);
  EXPECT_FALSE(FBL_DiskFileExists(spec));
  EXPECT_EQ(FBL_DiskDelete(spec), kFBL_FileNotFound);
  EXPECT_EQ(FBL_DiskGetInfo(spec, &info), kFBL_FileNotFound);

  // A folder removed under a file spec.
  fs::create_directory(dir.Item("sub"));
  // The spec has to be made while "sub" still exists, since converting the path fails afterwards.
  // Removing the folder next gives a spec whose folder is missing, which must be told apart from a
  // missing file.
  FBL_FileSpec gone = SpecOf(dir.Item("sub/x"));
  fs::remove(dir.Item("sub"));
  EXPECT_EQ(FBL_DiskCreate(gone, 0, 0), kFBL_FolderNotFound);
  EXPECT_EQ(FBL_DiskDelete(gone), kFBL_FolderNotFound);
  EXPECT_EQ(FBL_DiskGetInfo(gone, &info), kFBL_FolderNotFound);
  FBL_DiskRef ref = 0;
  EXPECT_EQ(FBL_DiskOpen(gone, FBL_DiskPermission::kCurrent, &ref, nullptr), kFBL_FolderNotFound);
  // A failed open leaves the reference at 0, the value that FBL_DiskWrite is later shown to
  // refuse.
  EXPECT_EQ(ref, 0);

  // The longest name the file system takes.
  FBL_FileSpec longest = SpecOf(dir.Item(std::string(255, 'L')));
  EXPECT_EQ(FBL_DiskCreate(longest, 0, 0), kFBL_NoErr);
  EXPECT_TRUE(fs::exists(dir.Item(std::string(255, 'L'))));
}

TEST(FileServiceTest, RenameNeverTakesATakenName) {
  ScratchFolder dir;
  WriteText(dir.Item("new"), "made");
  WriteText(dir.Item("taken"), "kept");
  const FBL_FileSpec made = SpecOf(dir.Item("new"));
  const FBL_FileSpec placed = SpecOf(dir.Item("placed"));
  EXPECT_EQ(FBL_DiskRename(made, SpecOf(dir.Item("taken"))), kFBL_DuplicateName);
  EXPECT_EQ(ReadText(dir.Item("taken")), "kept");
  {
    // The fault ends with this block, so the renames after it reach the file system.
    DiskFault fault(FBL_DiskOperation::kRename, EIO);
    EXPECT_EQ(FBL_DiskRename(made, placed), kFBL_IOError);
  }
  FBL_DiskRef ref = OpenWritable(made);
  // An open reference blocks the rename; the same call succeeds once the reference is closed.
  EXPECT_EQ(FBL_DiskRename(made, placed), kFBL_FileBusy);
  EXPECT_EQ(FBL_DiskClose(ref), kFBL_NoErr);
  EXPECT_EQ(FBL_DiskRename(made, placed), kFBL_NoErr);
  EXPECT_FALSE(FBL_DiskFileExists(made));
  EXPECT_EQ(ReadText(dir.Item("placed")), "made");
  // "placed" is taken by now and "new" is gone. The missing source decides the result, not the
  // taken target; the same holds for the missing folder below.
  EXPECT_EQ(FBL_DiskRename(made, placed), kFBL_FileNotFound);
  fs::create_directory(dir.Item("sub"));
  const FBL_FileSpec gone = SpecOf(dir.Item("sub/x"));
  fs::remove(dir.Item("sub"));
  EXPECT_EQ(FBL_DiskRename(gone, placed), kFBL_FolderNotFound);
}

TEST(FileServiceTest, ReadWriteAndSizeAtLargeOffsets) {
  ScratchFolder dir;
  FBL_FileSpec spec = SpecOf(dir.Item("big"));
  ASSERT_EQ(FBL_DiskCreate(spec, 0, 0), kFBL_NoErr);
  FBL_DiskRef ref = OpenWritable(spec);

  // Past 4 GiB: the file stays sparse.
  const u64 far = (u64{1} << 32) + 1000;
  // An offset cut to 32 bits would turn 4294968296 into 1000 and leave a file of 1005 bytes, which
  // the size check below would show.
  ASSERT_EQ(FBL_DiskWrite(ref, far, "hello", 5), kFBL_NoErr);
  u64 size = 0;
  ASSERT_EQ(FBL_DiskGetSize(ref, &size), kFBL_NoErr);
  EXPECT_EQ(size, far + 5);
  char buffer[8] = {};
  u32 actual = 0;
  ASSERT_EQ(FBL_DiskRead(ref, far, buffer, 5, &actual), kFBL_NoErr);
  EXPECT_EQ(std::string(buffer, actual), "hello");

  // A read running past the end gives what there is and -39.
  EXPECT_EQ(FBL_DiskRead(ref, far + 3, buffer, 8, &actual), kFBL_EndOfFile);
  // Five bytes were written at far, so from far + 3 only two remain: eight are asked for, actual
  // becomes 2 and the buffer starts with "lo".
  EXPECT_EQ(std::string(buffer, actual), "lo");
  // Starting exactly at the end is also an end-of-file result, with a count of zero.
  EXPECT_EQ(FBL_DiskRead(ref, far + 5, buffer, 1, &actual), kFBL_EndOfFile);
  EXPECT_EQ(actual, 0u);

  // Shrinking cuts, growing adds zeros.
  ASSERT_EQ(FBL_DiskSetSize(ref, far + 2), kFBL_NoErr);
  // The cut to far + 2 keeps "he". Growing again by two must bring zeros and not the old "ll".
  ASSERT_EQ(FBL_DiskSetSize(ref, far + 4), kFBL_NoErr);
  ASSERT_EQ(FBL_DiskRead(ref, far, buffer, 4, &actual), kFBL_NoErr);
  // The explicit length is needed because a string built from the literal alone would stop at its
  // first zero byte.
  EXPECT_EQ(std::string(buffer, 4), std::string("he\0\0", 4));
  EXPECT_EQ(FBL_DiskFlush(ref), kFBL_NoErr);
  EXPECT_EQ(FBL_DiskClose(ref), kFBL_NoErr);

  // A closed or unknown reference.
  EXPECT_EQ(FBL_DiskRead(ref, 0, buffer, 1, &actual), kFBL_BadReference);
  EXPECT_EQ(FBL_DiskWrite(0, 0, "x", 1), kFBL_BadReference);
  EXPECT_EQ(FBL_DiskClose(ref), kFBL_BadReference);
  EXPECT_EQ(FBL_DiskFlush(12345), kFBL_BadReference);
}

TEST(FileServiceTest, OpenFallsBackToReadOnly) {
  ScratchFolder dir;
  WriteText(dir.Item("f"), "data");
  FBL_FileSpec spec = SpecOf(dir.Item("f"));

  struct Case {
    int err;
    OSErr readWrite;  // what an open that must write gets
  } cases[] = {{EACCES, kFBL_NoPermission}, {EPERM, kFBL_NoPermission}, {EROFS, kFBL_VolumeLocked}};
  for (const Case& c : cases) {
    // Only opens for writing are refused, so the read-only attempt behind kCurrent still gets
    // through, while kReadWrite has nothing to fall back on and reports the error.
    DiskFault refuse(FBL_DiskOperation::kOpenForWriting, c.err);
    FBL_DiskRef ref = 0;
    EXPECT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kReadWrite, &ref, nullptr), c.readWrite);
    bool readOnly = false;
    ASSERT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kCurrent, &ref, &readOnly), kFBL_NoErr);
    EXPECT_TRUE(readOnly);
    char buffer[4];
    EXPECT_EQ(FBL_DiskRead(ref, 0, buffer, 4, nullptr), kFBL_NoErr);
    // Changes through a read-only reference are refused with the write code, whichever errno
    // caused the fallback.
    EXPECT_EQ(FBL_DiskWrite(ref, 0, "x", 1), kFBL_WritePermission);
    EXPECT_EQ(FBL_DiskSetSize(ref, 0), kFBL_WritePermission);
    EXPECT_EQ(FBL_DiskClose(ref), kFBL_NoErr);
  }
  // Other failures do not fall back.
  DiskFault broken(FBL_DiskOperation::kOpenForWriting, EIO);
  FBL_DiskRef ref = 0;
  EXPECT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kCurrent, &ref, nullptr), kFBL_IOError);
  EXPECT_EQ(ref, 0);
}

// Root passes permission bits, so the real refusal is seen from a child that gave up root.
TEST(FileServiceTest, ReadOnlyFileOfAnotherUserOpensReadOnly) {
  ScratchFolder dir;
  // Group and others may pass through the folder but not write to it, so a child that gave up root
  // can open the file by name yet cannot create one beside it.
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  WriteText(dir.Item("locked"), "data");
  fs::permissions(dir.Item("locked"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  FBL_FileSpec spec = SpecOf(dir.Item("locked"));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent's test result, so each step has
  // its own exit code. Leaving by _exit also keeps the child from running destructors of its
  // copied objects or the remaining tests.
  if (child == 0) {
    // Setting the real, effective and saved ids together leaves no way back to root. Code 77 tells
    // the parent to skip the test instead of failing it.
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(77);
    FBL_DiskRef ref = 0;
    bool readOnly = false;
    if (FBL_DiskOpen(spec, FBL_DiskPermission::kReadWrite, &ref, nullptr) != kFBL_NoPermission) _exit(1);
    if (FBL_DiskOpen(spec, FBL_DiskPermission::kCurrent, &ref, &readOnly) != kFBL_NoErr || !readOnly) _exit(2);
    if (FBL_DiskWrite(ref, 0, "x", 1) != kFBL_WritePermission) _exit(3);
    FBL_DiskInfo info;
    if (FBL_DiskGetInfo(spec, &info) != kFBL_NoErr || !info.locked) _exit(4);
    // A folder this user may not write.
    FBL_FileSpec inFolder = spec;
    inFolder.SetName("new");
    if (FBL_DiskCreate(inFolder, 0, 0) != kFBL_NoPermission) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop root here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileServiceTest, OneWriterInTheProcessAndNoDeleteWhileOpen) {
  ScratchFolder dir;
  WriteText(dir.Item("f"), "data");
  FBL_FileSpec spec = SpecOf(dir.Item("f"));
  FBL_FileSpec alias = SpecOf(dir.Item("alias"));
  // The alias is a second name for the same file. Its spec could be made before the link existed,
  // because only the folder has to be there.
  fs::create_hard_link(dir.Item("f"), dir.Item("alias"));

  FBL_DiskRef writer = OpenWritable(spec);
  FBL_DiskRef other = 0;
  EXPECT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kCurrent, &other, nullptr), kFBL_OpenForWriting);
  // The one-writer rule goes by the file and not by its path, so the other name is refused as
  // well.
  EXPECT_EQ(FBL_DiskOpen(alias, FBL_DiskPermission::kReadWrite, &other, nullptr), kFBL_OpenForWriting);
  EXPECT_EQ(other, 0);
  FBL_DiskRef reader = 0;
  ASSERT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kRead, &reader, nullptr), kFBL_NoErr);

  EXPECT_EQ(FBL_DiskDelete(spec), kFBL_FileBusy);
  EXPECT_EQ(FBL_DiskClose(writer), kFBL_NoErr);
  EXPECT_EQ(FBL_DiskDelete(spec), kFBL_FileBusy);  // the reader still has it
  EXPECT_EQ(FBL_DiskClose(reader), kFBL_NoErr);
  // This removes one of two names. The file lives on under the first, which is why it can be
  // opened once more below.
  EXPECT_EQ(FBL_DiskDelete(alias), kFBL_NoErr);

  // Succeeds only if closing the first writer gave up its claim on the file.
  writer = OpenWritable(spec);
  EXPECT_EQ(FBL_DiskClose(writer), kFBL_NoErr);
  EXPECT_EQ(FBL_DiskDelete(spec), kFBL_NoErr);
}

TEST(FileServiceTest, WriterIsExclusiveAcrossProcesses) {
  ScratchFolder dir;
  WriteText(dir.Item("f"), "data");
  FBL_FileSpec spec = SpecOf(dir.Item("f"));
  const std::string path = dir.Item("f");

  // Our writer keeps another process's writer out.
  FBL_DiskRef writer = OpenWritable(spec);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must open the file anew: a descriptor inherited through fork shares the parent's
    // lock and would not conflict with it. LOCK_NB makes the refusal come back at once as
    // EWOULDBLOCK.
    int fd = open(path.c_str(), O_RDWR);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(FBL_DiskClose(writer), kFBL_NoErr);

  // Another process's writer keeps ours out; readers still get in.
  int ready[2], done[2];
  // The first pipe tells the parent that the child has tried for the lock, the second tells the
  // child that it may end.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // Blocks here with the lock held until the parent has made its attempts; the lock goes when
    // the process exits.
    if (read(done[0], &c, 1) != 1) _exit(1);
    _exit(0);
  }
  char c = 0;
  // Without this wait the parent could open the file before the child has locked it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  FBL_DiskRef ref = 0;
  EXPECT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kCurrent, &ref, nullptr), kFBL_OpenForWriting);
  EXPECT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kReadWrite, &ref, nullptr), kFBL_OpenForWriting);
  bool readOnly = false;
  ASSERT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kRead, &ref, &readOnly), kFBL_NoErr);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(FBL_DiskClose(ref), kFBL_NoErr);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  // The child has to be gone before the last open, or its lock could still turn our writer away.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  writer = OpenWritable(spec);
  EXPECT_EQ(FBL_DiskClose(writer), kFBL_NoErr);
}

TEST(FileServiceTest, APipeInPlaceOfAFileDoesNotHang) {
  ScratchFolder dir;
  ASSERT_EQ(mkfifo(dir.Item("pipe").c_str(), 0600), 0);
  FBL_FileSpec spec = SpecOf(dir.Item("pipe"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opening a pipe to read normally waits for a writer. If that happens, the alarm signal kills
    // the child, WIFEXITED is false and the parent's check fails instead of hanging.
    alarm(2);  // a blocked open ends the child here
    FBL_DiskRef ref = 0;
    // Both a refused open and an open followed by a failed read are accepted; only a read that
    // claims success is an error.
    if (FBL_DiskOpen(spec, FBL_DiskPermission::kRead, &ref, nullptr) == kFBL_NoErr) {
      char c;
      if (FBL_DiskRead(ref, 0, &c, 1, nullptr) == kFBL_NoErr) _exit(1);
      FBL_DiskClose(ref);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FileServiceTest, InjectedFailuresGiveTheirCodes) {
  ScratchFolder dir;
  WriteText(dir.Item("f"), "data");
  FBL_FileSpec spec = SpecOf(dir.Item("f"));
  FBL_DiskRef ref = OpenWritable(spec);
  char buffer[4];
  struct Case {
    FBL_DiskOperation operation;
    int err;
    OSErr result;
  } cases[] = {
      {FBL_DiskOperation::kRead, EIO, kFBL_IOError},         {FBL_DiskOperation::kWrite, ENOSPC, kFBL_DiskFull},
      {FBL_DiskOperation::kWrite, EACCES, kFBL_WritePermission}, {FBL_DiskOperation::kSetSize, EDQUOT, kFBL_DiskFull},
      {FBL_DiskOperation::kSetSize, EPERM, kFBL_WritePermission}, {FBL_DiskOperation::kFlush, EIO, kFBL_IOError},
      {FBL_DiskOperation::kFlush, ENOSPC, kFBL_DiskFull},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so one case's fault is gone before the next begins.
    DiskFault fault(c.operation, c.err);
    OSErr result = kFBL_NoErr;
    switch (c.operation) {
      case FBL_DiskOperation::kRead: result = FBL_DiskRead(ref, 0, buffer, 4, nullptr); break;
      case FBL_DiskOperation::kWrite: result = FBL_DiskWrite(ref, 0, "zzzz", 4); break;
      // Were this to reach the file, "data" would shrink to one byte and the read after the loop
      // would fail.
      case FBL_DiskOperation::kSetSize: result = FBL_DiskSetSize(ref, 1); break;
      default: result = FBL_DiskFlush(ref); break;
    }
    EXPECT_EQ(result, c.result) << static_cast<int>(c.operation) << " " << c.err;
    // Exactly one failure means the operation was tried once and not repeated.
    EXPECT_EQ(fault.Failed(), 1);
  }
  // Nothing reached the file.
  ASSERT_EQ(FBL_DiskRead(ref, 0, buffer, 4, nullptr), kFBL_NoErr);
  EXPECT_EQ(std::string(buffer, 4), "data");
  EXPECT_EQ(FBL_DiskClose(ref), kFBL_NoErr);

  DiskFault refuse(FBL_DiskOperation::kCreate, EACCES);
  FBL_FileSpec fresh = SpecOf(dir.Item("fresh"));
  // EACCES on a create gives the general permission code, while the same errno on a write gave
  // kFBL_WritePermission above.
  EXPECT_EQ(FBL_DiskCreate(fresh, 0, 0), kFBL_NoPermission);
  EXPECT_FALSE(FBL_DiskFileExists(fresh));
}

TEST(FileServiceTest, ADurableWriteWritesPastTheEndAndFailsAsWriteOrFlush) {
  ScratchFolder dir;
  WriteText(dir.Item("f"), "data");
  FBL_FileSpec spec = SpecOf(dir.Item("f"));
  FBL_DiskRef ref = OpenWritable(spec);
  // One durable write covers both operations, so a fault in either must come back as its result.
  for (const FBL_DiskOperation operation : {FBL_DiskOperation::kWrite, FBL_DiskOperation::kFlush}) {
    DiskFault fault(operation, EIO);
    EXPECT_EQ(FBL_DiskWriteDurable(ref, 0, "zzzz", 4), kFBL_IOError) << static_cast<int>(operation);
    EXPECT_EQ(fault.Failed(), 1);
  }
  // Refused before anything was written; then a write that grows the file.
  ASSERT_EQ(FBL_DiskWriteDurable(ref, 6, "tail", 4), kFBL_NoErr);
  u64 size = 0;
  ASSERT_EQ(FBL_DiskGetSize(ref, &size), kFBL_NoErr);
  // The write starts at 6, two bytes past the end of the four-byte file, and ends at 6 + 4 = 10.
  EXPECT_EQ(size, 10u);
  char buffer[10];
  ASSERT_EQ(FBL_DiskRead(ref, 0, buffer, 10, nullptr), kFBL_NoErr);
  // The first four bytes show that neither failed call left "zzzz" behind, and the two zeros are
  // the gap at offsets 4 and 5.
  EXPECT_EQ(std::string(buffer, 10), std::string("data\0\0tail", 10));
  EXPECT_EQ(FBL_DiskClose(ref), kFBL_NoErr);
}

TEST(TemporaryFolderTest, PrivateFolderUnderTmpdir) {
  ScratchFolder base;
  // The last argument replaces any value inherited from the environment, so the folder has to
  // appear under the scratch folder.
  ASSERT_EQ(setenv("TMPDIR", base.Folder().c_str(), 1), 0);
  std::string folder;
  ASSERT_EQ(FBL_FindTemporaryFolder(&folder), kFBL_NoErr);
  EXPECT_EQ(fs::path(folder).parent_path(), base.Path());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(FBL_IsTemporaryFolder(folder));
  std::string again;
  ASSERT_EQ(FBL_FindTemporaryFolder(&again), kFBL_NoErr);
  // Asking again gives the same folder, not a new one each time.
  EXPECT_EQ(again, folder);

  FBL_FileSpec spec = SpecOf(folder + "/scratch.tmp");
  ASSERT_EQ(FBL_DiskCreate(spec, 0, 0), kFBL_NoErr);
  // A file created here can be read and written by its owner and by no one else.
  EXPECT_EQ(fs::status(spec.GetPath()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(FBL_DiskCreate(spec, 0, 0), kFBL_DuplicateName);
  EXPECT_EQ(FBL_DiskDelete(spec), kFBL_NoErr);
  fs::remove_all(folder);
}

}  // namespace

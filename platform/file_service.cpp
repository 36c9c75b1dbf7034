/*
 * Provides file access by reference number over Linux descriptors. Opening a file enters its
 * descriptor, device and inode in a process-wide table; reads, writes, size calls and flushes look
 * the descriptor up there and use it after the lock is gone. Delete, rename and opening for
 * writing search the same table by device and inode, so a file is recognised under any path. One
 * non-recursive mutex guards the table and the fault hook, and InjectedFault takes it itself, so
 * it has to be called before a function locks the table.
 */
#include "platform/file_service.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include "platform/result_codes.h"
#include "platform/temporary_folder.h"

namespace {

// Device and inode identify the file itself, so two paths that lead to one file, by a link for
// example, compare equal.
struct OpenFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool readOnly = false;
};

// Slot i holds reference i + 1; a slot with fd -1 is free.
std::mutex gMutex;
// Closing frees a slot but does not shrink the vector, and a later open may get the same reference
// number again.
std::vector<OpenFile> gFiles;
FBL_DiskFaultHook gHook = nullptr;
void* gHookContext = nullptr;

// Returns 0 for no fault, otherwise an errno value that callers treat like a real failure. The
// hook and its context are copied as a pair under the lock and called outside it, so a hook may
// itself call into this service without deadlock.
int InjectedFault(FBL_DiskOperation operation) {
  FBL_DiskFaultHook hook;
  void* context;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    hook = gHook;
    context = gHookContext;
  }
  return hook ? hook(operation, context) : 0;
}

// Writes every byte at offset, looping over short writes.
OSErr WriteAll(int fd, u64 offset, const char* in, u32 count) {
  u32 done = 0;
  while (done < count) {
    // Each call names its own offset, so threads sharing the descriptor do not disturb a common
    // file position. With count 10 and a first write of 6 bytes, the next call writes 4 bytes at
    // offset + 6.
    ssize_t n = pwrite(fd, in + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FBL_ResultFromErrno(errno, FBL_ErrnoContext::kWrite);
    }
    // No progress and no errno: going round again could loop forever.
    if (n == 0) return kFBL_IOError;
    done += static_cast<u32>(n);
  }
  return kFBL_NoErr;
}

// Pushes the file's data to the device.
OSErr SyncData(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    // Special files that cannot be synchronised hold nothing to push.
    if (errno == EINVAL || errno == EROFS) break;
    return FBL_ResultFromErrno(errno, FBL_ErrnoContext::kOther);
  }
  return kFBL_NoErr;
}

bool FolderExists(const FBL_FileSpec& spec) {
  struct stat st;
  return stat(spec.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The result of a failing lookup of the item: a missing folder is told from a missing item.
OSErr LookupResult(int err, const FBL_FileSpec& spec) {
  // ENOENT alone does not say which part of the path is missing, so the folder is looked up
  // separately. That lookup can change errno, which is why the original error comes in as a
  // parameter.
  if (err == ENOENT && !FolderExists(spec)) return kFBL_FolderNotFound;
  return FBL_ResultFromErrno(err, FBL_ErrnoContext::kOther);
}

// The caller must hold gMutex, and the pointer is good only while it does, since an open may grow
// the vector. Zero, negative, too large and closed references all give null.
OpenFile* FindLocked(FBL_DiskRef ref) {
  if (ref <= 0 || static_cast<size_t>(ref) > gFiles.size()) return nullptr;
  OpenFile* file = &gFiles[static_cast<size_t>(ref) - 1];
  return file->fd < 0 ? nullptr : file;
}

// Copies the values out so that slow disk calls run without the lock. A reference must therefore
// not be closed while another thread's call on it is still running.
bool Find(FBL_DiskRef ref, int* fd, bool* readOnly) {
  std::lock_guard<std::mutex> lock(gMutex);
  OpenFile* file = FindLocked(ref);
  if (!file) return false;
  *fd = file->fd;
  *readOnly = file->readOnly;
  return true;
}

// With writersOnly, entries opened read-only are passed over; delete and rename count readers too.
bool IsOpenLocked(dev_t device, ino_t inode, bool writersOnly) {
  for (const OpenFile& f : gFiles)
    if (f.fd >= 0 && f.device == device && f.inode == inode && (!writersOnly || !f.readOnly)) return true;
  return false;
}

// Subtracting from the limit avoids the overflow that offset + count could have. For a count of
// 10, the largest offset accepted is INT64_MAX - 10.
bool RangeFits(u64 offset, u32 count) { return offset <= static_cast<u64>(INT64_MAX) - count; }

}  // namespace

OSErr FBL_DiskGetInfo(const FBL_FileSpec& spec, FBL_DiskInfo* info) {
  if (!info) return kFBL_BadParameter;
  std::string path = spec.GetPath();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return LookupResult(errno, spec);
  info->isDirectory = S_ISDIR(st.st_mode);
  info->dataLength = info->isDirectory ? 0 : static_cast<u64>(st.st_size);
  // The check uses the effective user's rights. Only a refusal for lack of permission counts as
  // locked; on a read-only volume the error is EROFS and the flag stays false.
  info->locked = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
  return kFBL_NoErr;
}

bool FBL_DiskFileExists(const FBL_FileSpec& spec) {
  struct stat st;
  return stat(spec.GetPath().c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

OSErr FBL_DiskIsVolumeReadOnly(const FBL_FileSpec& spec, bool* readOnly) {
  if (!readOnly) return kFBL_BadParameter;
  struct statvfs vfs;
  // The folder is asked, not the item, so the answer is available before the file exists.
  if (statvfs(spec.folder.c_str(), &vfs) != 0) {
    int err = errno;
    return err == ENOENT || err == ENOTDIR ? kFBL_FolderNotFound : FBL_ResultFromErrno(err, FBL_ErrnoContext::kOther);
  }
  *readOnly = (vfs.f_flag & ST_RDONLY) != 0;
  return kFBL_NoErr;
}

OSErr FBL_DiskCreate(const FBL_FileSpec& spec, u32 creator, u32 type) {
  (void)creator;
  (void)type;
  if (int err = InjectedFault(FBL_DiskOperation::kCreate)) return LookupResult(err, spec);
  // Files in the temporary folder are readable and writable by their owner only; elsewhere the
  // process's umask narrows the mode.
  mode_t mode = FBL_IsTemporaryFolder(spec.folder) ? 0600 : 0666;
  // O_EXCL makes the existence check and the creation one step: an existing file gives EEXIST and
  // keeps its contents.
  int fd = open(spec.GetPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return LookupResult(errno, spec);
  close(fd);
  return kFBL_NoErr;
}

OSErr FBL_DiskDelete(const FBL_FileSpec& spec) {
  std::string path = spec.GetPath();
  // Held from the check to the unlink, so no open can enter the file in the table in between.
  std::lock_guard<std::mutex> lock(gMutex);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return LookupResult(errno, spec);
  if (IsOpenLocked(st.st_dev, st.st_ino, false)) return kFBL_FileBusy;
  if (unlink(path.c_str()) != 0) return LookupResult(errno, spec);
  return kFBL_NoErr;
}

OSErr FBL_DiskRename(const FBL_FileSpec& from, const FBL_FileSpec& to) {
  if (int err = InjectedFault(FBL_DiskOperation::kRename)) return LookupResult(err, from);
  const std::string source = from.GetPath();
  const std::string target = to.GetPath();
  std::lock_guard<std::mutex> lock(gMutex);
  struct stat st;
  if (stat(source.c_str(), &st) != 0) return LookupResult(errno, from);
  if (IsOpenLocked(st.st_dev, st.st_ino, false)) return kFBL_FileBusy;
  // The new name is never taken from a file that has it: one step that fails with
  // EEXIST, or, where the file system cannot do that, a second link and the old one
  // removed (a stop in between leaves both names on the one file).
  auto failure = [&](int err) { return LookupResult(err, err == EEXIST ? to : from); };
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return kFBL_NoErr;
  // These two errors mean that the flag or the call is not supported; any other, EEXIST included,
  // is final.
  if (errno != EINVAL && errno != ENOSYS) return failure(errno);
  if (link(source.c_str(), target.c_str()) != 0) return failure(errno);
  if (unlink(source.c_str()) != 0) return failure(errno);
  return kFBL_NoErr;
}

OSErr FBL_DiskOpen(const FBL_FileSpec& spec, FBL_DiskPermission permission, FBL_DiskRef* ref, bool* readOnly) {
  if (!ref) return kFBL_BadParameter;
  *ref = 0;
  std::string path = spec.GetPath();
  bool onlyRead = permission == FBL_DiskPermission::kRead;
  int fd = -1;
  int err = 0;
  // A pipe named in place of a file would block the open until a writer came.
  const int flags = O_CLOEXEC | O_NONBLOCK;
  if (!onlyRead) {
    err = InjectedFault(FBL_DiskOperation::kOpenForWriting);
    // An injected error leaves fd at -1 and takes the same path as a real one, so EACCES from the
    // hook also leads kCurrent to the read-only attempt.
    if (!err) {
      fd = open(path.c_str(), O_RDWR | flags);
      if (fd < 0) err = errno;
    }
    // kCurrent settles for reading only when writing is not permitted; other errors, such as a
    // missing file, are returned.
    if (fd < 0 && permission == FBL_DiskPermission::kCurrent && (err == EACCES || err == EPERM || err == EROFS))
      onlyRead = true;
  }
  if (onlyRead) {
    fd = open(path.c_str(), O_RDONLY | flags);
    err = fd < 0 ? errno : 0;
  }
  // A folder is no file to open.
  if (fd < 0) return err == EISDIR ? kFBL_FileNotFound : LookupResult(err, spec);

  // O_NONBLOCK was wanted for the open alone and is taken off again. The folder check is needed
  // because a read-only open of a folder succeeds, while one for writing fails with EISDIR.
  struct stat st;
  OSErr statResult = kFBL_NoErr;
  const int fdFlags = fcntl(fd, F_GETFL);
  if (fdFlags < 0 || fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0)
    statResult = FBL_ResultFromErrno(errno, FBL_ErrnoContext::kOther);
  else if (fstat(fd, &st) != 0)
    statResult = FBL_ResultFromErrno(errno, FBL_ErrnoContext::kOther);
  else if (S_ISDIR(st.st_mode))
    statResult = kFBL_FileNotFound;
  if (statResult != kFBL_NoErr) {
    close(fd);
    return statResult;
  }

  // Held from the conflict check until the slot is filled, so two threads cannot both become
  // writers of one file. Readers skip both checks and may open a file that is being written.
  std::lock_guard<std::mutex> lock(gMutex);
  if (!onlyRead) {
    // Within the process the table decides; flock keeps other processes out.
    if (IsOpenLocked(st.st_dev, st.st_ino, true)) {
      close(fd);
      return kFBL_OpenForWriting;
    }
    // LOCK_NB makes a conflict fail at once instead of waiting with gMutex held. The lock goes
    // away when the descriptor is closed.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int lockErr = errno;
      close(fd);
      return lockErr == EWOULDBLOCK ? kFBL_OpenForWriting : FBL_ResultFromErrno(lockErr, FBL_ErrnoContext::kOther);
    }
  }
  // The lowest free slot is reused: with slots 0 and 2 taken, the file gets slot 1 and reference
  // 2.
  size_t slot = 0;
  while (slot < gFiles.size() && gFiles[slot].fd >= 0) ++slot;
  if (slot == gFiles.size()) {
    if (slot >= static_cast<size_t>(INT32_MAX)) {
      close(fd);
      return kFBL_TooManyFilesOpen;
    }
    // The exception is caught here because the descriptor, not yet in the table, would otherwise
    // leak along with its lock.
    try {
      gFiles.emplace_back();
    } catch (const std::bad_alloc&) {
      close(fd);
      return kFBL_MemoryFull;
    }
  }
  gFiles[slot] = OpenFile{fd, st.st_dev, st.st_ino, onlyRead};
  *ref = static_cast<FBL_DiskRef>(slot + 1);
  if (readOnly) *readOnly = onlyRead;
  return kFBL_NoErr;
}

OSErr FBL_DiskClose(FBL_DiskRef ref) {
  int fd;
  {
    // The slot is freed before the descriptor is closed, so of two racing closes one gets
    // kFBL_BadReference and the descriptor is closed once.
    std::lock_guard<std::mutex> lock(gMutex);
    OpenFile* file = FindLocked(ref);
    if (!file) return kFBL_BadReference;
    fd = file->fd;
    *file = OpenFile{};
  }
  // Linux releases the descriptor even when close fails; EINTR is no failure then.
  if (close(fd) != 0 && errno != EINTR) return FBL_ResultFromErrno(errno, FBL_ErrnoContext::kOther);
  return kFBL_NoErr;
}

OSErr FBL_DiskRead(FBL_DiskRef ref, u64 offset, void* buffer, u32 count, u32* actual) {
  if (actual) *actual = 0;
  int fd;
  bool readOnly;
  if (!Find(ref, &fd, &readOnly)) return kFBL_BadReference;
  if ((count && !buffer) || !RangeFits(offset, count)) return kFBL_BadParameter;
  if (int err = InjectedFault(FBL_DiskOperation::kRead)) return FBL_ResultFromErrno(err, FBL_ErrnoContext::kOther);
  char* out = static_cast<char*>(buffer);
  u32 done = 0;
  OSErr result = kFBL_NoErr;
  while (done < count) {
    ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = FBL_ResultFromErrno(errno, FBL_ErrnoContext::kOther);
      break;
    }
    // The bytes read so far stay valid. Reading 50 bytes at offset 80 of a 100-byte file gives 20
    // in actual and kFBL_EndOfFile; a read that stops exactly at the end succeeds.
    if (n == 0) {
      result = kFBL_EndOfFile;
      break;
    }
    done += static_cast<u32>(n);
  }
  if (actual) *actual = done;
  return result;
}

namespace {

// The descriptor of a reference that may write count bytes at offset, or the code that
// refuses the write (an injected write failure included).
OSErr PrepareWrite(FBL_DiskRef ref, u64 offset, const void* data, u32 count, int* fd) {
  bool readOnly;
  // The hook is asked last, so it sees only writes that passed the other checks.
  if (!Find(ref, fd, &readOnly)) return kFBL_BadReference;
  if (readOnly) return kFBL_WritePermission;
  if ((count && !data) || !RangeFits(offset, count)) return kFBL_BadParameter;
  if (int err = InjectedFault(FBL_DiskOperation::kWrite)) return FBL_ResultFromErrno(err, FBL_ErrnoContext::kWrite);
  return kFBL_NoErr;
}

}  // namespace

OSErr FBL_DiskWrite(FBL_DiskRef ref, u64 offset, const void* data, u32 count) {
  int fd;
  if (OSErr err = PrepareWrite(ref, offset, data, count, &fd)) return err;
  return WriteAll(fd, offset, static_cast<const char*>(data), count);
}

OSErr FBL_DiskWriteDurable(FBL_DiskRef ref, u64 offset, const void* data, u32 count) {
  int fd;
  if (OSErr err = PrepareWrite(ref, offset, data, count, &fd)) return err;
  // Asked before anything is written, so an injected flush failure leaves the file unchanged.
  if (int err = InjectedFault(FBL_DiskOperation::kFlush)) return FBL_ResultFromErrno(err, FBL_ErrnoContext::kOther);
  // One write that is durable on its own: the rest of the file need not be pushed.
  const char* in = static_cast<const char*>(data);
  u32 done = 0;
  while (done < count) {
    iovec piece{const_cast<char*>(in + done), count - done};
    ssize_t n = pwritev2(fd, &piece, 1, static_cast<off_t>(offset + done), RWF_DSYNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A kernel or file system without per-write durability: write, then sync.
      if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) break;
      return FBL_ResultFromErrno(errno, FBL_ErrnoContext::kWrite);
    }
    if (n == 0) return kFBL_IOError;
    done += static_cast<u32>(n);
  }
  if (done == count) return kFBL_NoErr;
  // Pieces already written durably are kept; only the remainder is written plainly, and SyncData
  // then makes it durable.
  if (OSErr err = WriteAll(fd, offset + done, in + done, count - done)) return err;
  return SyncData(fd);
}

OSErr FBL_DiskGetSize(FBL_DiskRef ref, u64* size) {
  int fd;
  bool readOnly;
  if (!size) return kFBL_BadParameter;
  if (!Find(ref, &fd, &readOnly)) return kFBL_BadReference;
  struct stat st;
  if (fstat(fd, &st) != 0) return FBL_ResultFromErrno(errno, FBL_ErrnoContext::kOther);
  *size = static_cast<u64>(st.st_size);
  return kFBL_NoErr;
}

OSErr FBL_DiskSetSize(FBL_DiskRef ref, u64 size) {
  int fd;
  bool readOnly;
  if (!Find(ref, &fd, &readOnly)) return kFBL_BadReference;
  if (readOnly) return kFBL_WritePermission;
  // A size beyond the signed 64-bit range is reported as a full disk, not as a bad parameter.
  if (size > static_cast<u64>(INT64_MAX)) return kFBL_DiskFull;
  if (int err = InjectedFault(FBL_DiskOperation::kSetSize)) return FBL_ResultFromErrno(err, FBL_ErrnoContext::kWrite);
  // Growing the file fills the new part with zeros. The change is not pushed to the device here;
  // that takes FBL_DiskFlush.
  while (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return FBL_ResultFromErrno(errno, FBL_ErrnoContext::kWrite);
  }
  return kFBL_NoErr;
}

OSErr FBL_DiskFlush(FBL_DiskRef ref) {
  int fd;
  bool readOnly;
  if (!Find(ref, &fd, &readOnly)) return kFBL_BadReference;
  // Read-only references are accepted here, unlike in the writing calls.
  if (int err = InjectedFault(FBL_DiskOperation::kFlush)) return FBL_ResultFromErrno(err, FBL_ErrnoContext::kOther);
  return SyncData(fd);
}

void FBL_DiskSetFaultHook(FBL_DiskFaultHook hook, void* context) {
  // Both values change together, and a null hook turns injection off. A call that copied the old
  // pair may still run it after this returns, so the old context must outlive such calls.
  std::lock_guard<std::mutex> lock(gMutex);
  gHook = hook;
  gHookContext = context;
}

#include "storage/fbl_disk_file.h"

#include <algorithm>

#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "storage/fbl_cache.h"

namespace {

void ThrowOnError(OSErr err) {
  if (err != kFBL_NoErr) throw xFBL_Exception(err);
}

}  // namespace

FBL_FileMacOS::FBL_FileMacOS(const FBL_FileSpec* spec)
    : mSpec(spec ? *spec : FBL_FileSpec()), mRef(0), mReadOnly(false), mUnsynced(false), mSyncFailure(0) {}

FBL_FileMacOS::~FBL_FileMacOS() {
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; callers who must know flush first.
  }
  if (mRef != 0) {
    FBL_DiskClose(mRef);
    mRef = 0;
    mOpenCount = 0;
  }
}

void FBL_FileMacOS::ThrowOut() {
  ThrowOnError(FBL_DiskDelete(mSpec));
  FBL_File::ThrowOut();
  ForgetUnsyncedWrites();
}

void FBL_FileMacOS::Open() {
  if (mOpenCount != 0) {
    ++mOpenCount;
    return;
  }
  FBL_DiskRef ref = 0;
  bool readOnly = false;
  ThrowOnError(FBL_DiskOpen(mSpec, FBL_DiskPermission::kCurrent, &ref, &readOnly));
  u64 size = 0;
  OSErr err = FBL_DiskGetSize(ref, &size);
  if (err != kFBL_NoErr) {
    FBL_DiskClose(ref);
    throw xFBL_Exception(err);
  }
  mRef = ref;
  mReadOnly = readOnly;
  // Blocks written before the last close and not yet flushed belong to the file too.
  mLength = std::max(size, CachedExtent());
  mPosition = 0;
  ++mOpenCount;
}

void FBL_FileMacOS::Close() {
  if (mOpenCount == 0) return;
  if (mOpenCount > 1) {
    --mOpenCount;
    return;
  }
  if (GetWriteChanges()) Flush();
  // The descriptor is gone even when closing fails, so the count falls in any case.
  OSErr err = FBL_DiskClose(mRef);
  mRef = 0;
  mOpenCount = 0;
  ThrowOnError(err);
}

u32 FBL_FileMacOS::Read_disk(char* buffer, u64 offset, u32 count) {
  u32 actual = 0;
  OSErr err = FBL_DiskRead(mRef, offset, buffer, count, &actual);
  // Bytes the cache holds past the end on disk were never written there: the caller
  // gets what the disk has.
  if (err != kFBL_NoErr && err != kFBL_EndOfFile) throw xFBL_Exception(err);
  return actual;
}

u32 FBL_FileMacOS::Write_disk(const char* data, u64 offset, u32 count) { return WriteToDisk(data, offset, count, false); }

u32 FBL_FileMacOS::WriteDurable(const char* data, u64 offset, u32 count) { return WriteToDisk(data, offset, count, true); }

u32 FBL_FileMacOS::WriteToDisk(const char* data, u64 offset, u32 count, bool durable) {
  if (count == 0) return 0;
  WillWrite();
  // Growing cuts nothing: the cache may hold more of the file past this write.
  if (offset + count > mLength) ResizeOnDisk(offset + count);
  OSErr err = durable ? FBL_DiskWriteDurable(mRef, offset, data, count) : FBL_DiskWrite(mRef, offset, data, count);
  MarkReadOnlyOnRefusal(err);
  ThrowOnError(err);
  // A durable write pushes only its own bytes (and the size they need).
  mUnsynced = true;
  return count;
}

void FBL_FileMacOS::SetLength(u64 length) {
  ResizeOnDisk(length);
  // Also when the cached length was below the new one: blocks written before a close
  // may still reach past it.
  CutCachedBlocks(length);
}

u64 FBL_FileMacOS::GetLength() const {
  if (mOpenCount != 0) return mLength;
  FBL_DiskInfo info;
  if (FBL_DiskGetInfo(mSpec, &info) != kFBL_NoErr) return mLength;
  return std::max(info.dataLength, CachedExtent());
}

void FBL_FileMacOS::Flush() {
  FBL_File::Flush();
  SyncToDevice();
  // Data that a failed sync may have lost are gone for good: every flush says so.
  ThrowOnError(mSyncFailure);
}

void FBL_FileMacOS::CreateNew(u32 creator, u32 type) {
  if (mOpenCount != 0) throw xFBL_Exception(kFBL_FileBusy);
  // The blocks go before the fields are reset: the reset forgets the block list.
  if (ExistsOnDisk())
    ThrowOut();
  else
    FBL_File::ThrowOut();
  ClearValues();
  mReadOnly = false;
  ForgetUnsyncedWrites();
  ThrowOnError(FBL_DiskCreate(mSpec, creator, type));
}

bool FBL_FileMacOS::ExistsOnDisk() const { return FBL_DiskFileExists(mSpec); }

const unsigned char* FBL_FileMacOS::GetName() const { return mSpec.name; }

const FBL_String& FBL_FileMacOS::GetFullPath() const {
  if (mFullPath.IsEmpty()) mFullPath = mSpec.GetPath().c_str();
  return mFullPath;
}

bool FBL_FileMacOS::IsVolumeLocked() const {
  bool readOnly = false;
  ThrowOnError(FBL_DiskIsVolumeReadOnly(mSpec, &readOnly));
  return readOnly;
}

void FBL_FileMacOS::OpenResFork() {
  FBL_DiskInfo info;
  ThrowOnError(FBL_DiskGetInfo(mSpec, &info));
  throw xFBL_Exception(kFBL_FileNotFound);
}

void FBL_FileMacOS::SyncToDevice() {
  if (!mUnsynced) return;
  OSErr err;
  if (mRef != 0) {
    err = FBL_DiskFlush(mRef);
  } else {
    // Syncing reaches the file's data through any descriptor; reading is enough.
    FBL_DiskRef ref = 0;
    err = FBL_DiskOpen(mSpec, FBL_DiskPermission::kRead, &ref, nullptr);
    if (err == kFBL_NoErr) {
      err = FBL_DiskFlush(ref);
      OSErr closed = FBL_DiskClose(ref);
      if (err == kFBL_NoErr) err = closed;
    }
  }
  if (err != kFBL_NoErr) {
    // The device may have dropped any page written since the last sync, and a second
    // sync would not tell (the kernel reports a writeback error once). What is still
    // cached is written again by the next flush; what is not is lost, and the file
    // keeps the failure.
    RedirtyWrittenBlocks();
    if (WrittenDataDropped() && mSyncFailure == kFBL_NoErr) mSyncFailure = err;
    throw xFBL_Exception(err);
  }
  ForgetWrittenBlocks();
  mUnsynced = false;
}

void FBL_FileMacOS::ForgetUnsyncedWrites() {
  ForgetWrittenBlocks();
  mUnsynced = false;
  mSyncFailure = kFBL_NoErr;
}

void FBL_FileMacOS::ResizeOnDisk(u64 length) {
  WillWrite();
  OSErr err = FBL_DiskSetSize(mRef, length);
  MarkReadOnlyOnRefusal(err);
  ThrowOnError(err);
  mUnsynced = true;
  mLength = length;
}

void FBL_FileMacOS::MarkReadOnlyOnRefusal(OSErr err) {
  if (err == kFBL_WritePermission) mReadOnly = true;
}

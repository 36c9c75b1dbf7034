// The file service: files named by FBL_FileSpec, opened by reference, read and written at
// 64-bit positions. Results are the platform's codes (result_codes.h). A file open for
// writing is exclusive: a second writer, in this process or another (flock), gets -49;
// readers are not refused. An item this process holds open cannot be deleted (-47).
// Callers close every reference they open.
#pragma once

#include "platform/file_spec.h"
#include "platform/types.h"

// An open file; 0 is no file.
using FBL_DiskRef = i32;

enum class FBL_DiskPermission : u8 {
  kRead,
  kReadWrite,
  // Read-write when the file and its volume allow writing, else read-only.
  kCurrent,
};

struct FBL_DiskInfo {
  bool isDirectory = false;
  // This process may not write the item itself (the volume aside).
  bool locked = false;
  // Bytes of a file; 0 for a folder.
  u64 dataLength = 0;
};

// -43 for a missing item, -120 for a missing folder.
OSErr FBL_DiskGetInfo(const FBL_FileSpec& spec, FBL_DiskInfo* info);
// Whether a file (not a folder) of that name exists.
bool FBL_DiskFileExists(const FBL_FileSpec& spec);
// Whether the volume of the item's folder is mounted read-only.
OSErr FBL_DiskIsVolumeReadOnly(const FBL_FileSpec& spec, bool* readOnly);

// Makes an empty file; -48 when the name is taken. Creator and type are the original's
// Mac codes, accepted and not stored. Files in the temporary-items folder get mode 0600.
OSErr FBL_DiskCreate(const FBL_FileSpec& spec, u32 creator, u32 type);
// -47 while this process has the file open.
OSErr FBL_DiskDelete(const FBL_FileSpec& spec);
// Gives a file a new name (the folders may differ on one volume); -48 when the new name
// is taken (it is never replaced), -47 while this process has the file open.
OSErr FBL_DiskRename(const FBL_FileSpec& from, const FBL_FileSpec& to);

// readOnly (may be null) tells whether the reference can only read.
OSErr FBL_DiskOpen(const FBL_FileSpec& spec, FBL_DiskPermission permission, FBL_DiskRef* ref, bool* readOnly);
// Releases the reference also when closing reports a failure.
OSErr FBL_DiskClose(FBL_DiskRef ref);

// Reads count bytes at offset; actual (may be null) gets the bytes read. -39 when the
// file ends first.
OSErr FBL_DiskRead(FBL_DiskRef ref, u64 offset, void* buffer, u32 count, u32* actual);
// Writes all count bytes at offset. -61 on a read-only reference.
OSErr FBL_DiskWrite(FBL_DiskRef ref, u64 offset, const void* data, u32 count);
// As FBL_DiskWrite, and these bytes (with what is needed to read them back, such as a
// larger size) are on the device when it returns; the file's other unsynced data need
// not be. The fault hook sees a write, then a flush.
OSErr FBL_DiskWriteDurable(FBL_DiskRef ref, u64 offset, const void* data, u32 count);
OSErr FBL_DiskGetSize(FBL_DiskRef ref, u64* size);
// Growing adds zeros. -61 on a read-only reference.
OSErr FBL_DiskSetSize(FBL_DiskRef ref, u64 size);
// Pushes the file's data to the device (fdatasync).
OSErr FBL_DiskFlush(FBL_DiskRef ref);

// Fault injection for tests: the hook is asked before each operation below and returns
// an errno value to fail it with (mapped like a real failure), or 0 to let it run.
enum class FBL_DiskOperation : u8 { kOpenForWriting, kCreate, kRead, kWrite, kSetSize, kFlush, kRename };
using FBL_DiskFaultHook = int (*)(FBL_DiskOperation operation, void* context);
// A null hook ends the injection.
void FBL_DiskSetFaultHook(FBL_DiskFaultHook hook, void* context);

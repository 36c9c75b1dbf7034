// The platform's result codes for file operations, as the original file system gave them,
// and the mapping of errno onto them. Codes are negative 32-bit values; 0 is success.
#pragma once

#include "platform/types.h"

enum : OSErr {
  kFBL_NoErr = 0,
  kFBL_DiskFull = -34,
  kFBL_IOError = -36,
  kFBL_BadName = -37,
  kFBL_EndOfFile = -39,
  kFBL_TooManyFilesOpen = -42,
  kFBL_FileNotFound = -43,
  kFBL_VolumeLocked = -44,
  kFBL_FileLocked = -45,
  kFBL_FileBusy = -47,
  kFBL_DuplicateName = -48,
  kFBL_OpenForWriting = -49,
  kFBL_BadParameter = -50,
  kFBL_BadReference = -51,
  kFBL_NoPermission = -54,
  kFBL_WritePermission = -61,
  kFBL_MemoryFull = -108,
  kFBL_FolderNotFound = -120,
};

// What the failing call did, where the same errno means different results.
enum class FBL_ErrnoContext : u8 {
  kOther,
  kWrite,  // writing or resizing an open file: a refusal is -61
};

// The result code of errno value err. ENOENT is -43: a caller that finds the folder
// itself missing reports -120 instead.
OSErr FBL_ResultFromErrno(int err, FBL_ErrnoContext context);

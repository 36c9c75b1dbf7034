/*
 * Maps errno values onto the platform's result codes, with the context deciding only how a
 * permission refusal is reported.
 */
#include "platform/result_codes.h"

#include <cerrno>

OSErr FBL_ResultFromErrno(int err, FBL_ErrnoContext context) {
  switch (err) {
    case 0:
      return kFBL_NoErr;
    case ENOENT:
      return kFBL_FileNotFound;
    case ENOTDIR:
      // A component of the folder is not a folder.
      return kFBL_FolderNotFound;
    case EEXIST:
      return kFBL_DuplicateName;
    case EACCES:
    case EPERM:
      // EACCES while writing to an open file gives -61, in other calls -54.
      return context == FBL_ErrnoContext::kWrite ? kFBL_WritePermission : kFBL_NoPermission;
    case EROFS:
      return kFBL_VolumeLocked;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kFBL_DiskFull;
    case EMFILE:
    case ENFILE:
      return kFBL_TooManyFilesOpen;
    case ENAMETOOLONG:
      return kFBL_BadName;
    case EBUSY:
      return kFBL_FileBusy;
    case EINVAL:
      return kFBL_BadParameter;
    case ENOMEM:
      return kFBL_MemoryFull;
    default:
      // Values without a case of their own, such as EIO, become the general I/O error.
      return kFBL_IOError;
  }
}

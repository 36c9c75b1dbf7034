/*
 * Splits a path into a folder and a length-prefixed name, and joins the two again.
 * FBL_PathToFileSpec resolves the folder part through the file system but takes the last component
 * as written, so it may be a link or not exist. Names go in through SetName, whose length byte
 * GetNameText and GetPath read back.
 */
#include "platform/file_spec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/result_codes.h"

bool FBL_FileSpec::SetName(const char* text, size_t length) {
  // The length has to fit the single byte at name[0].
  if (length > kFBL_MaxFileNameLength) return false;
  if (length && (std::memchr(text, '/', length) || std::memchr(text, '\0', length))) return false;
  if (length) std::memcpy(name + 1, text, length);
  name[0] = static_cast<unsigned char>(length);
  return true;
}

bool FBL_FileSpec::SetName(const char* text) { return text && SetName(text, std::strlen(text)); }

std::string FBL_FileSpec::GetNameText() const { return std::string(reinterpret_cast<const char*>(name + 1), name[0]); }

std::string FBL_FileSpec::GetPath() const {
  std::string path = folder;
  if (name[0] == 0) return path;
  // The root already ends in a slash, so "/" and "a" give "/a", not "//a".
  if (path.empty() || path.back() != '/') path += '/';
  path.append(reinterpret_cast<const char*>(name + 1), name[0]);
  return path;
}

OSErr FBL_PathToFileSpec(const char* path, FBL_FileSpec* spec) {
  if (!path || !spec) return kFBL_BadParameter;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return kFBL_FolderNotFound;
  const char* name = slash + 1;
  size_t nameLength = std::strlen(name);
  if (nameLength > kFBL_MaxFileNameLength) return kFBL_BadName;

  // The trailing "/" makes the lookup fail with ENOTDIR when the folder is a file.
  std::string folder(path, static_cast<size_t>(slash - path) + 1);
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) {
    int err = errno;
    // ENOENT is caught here because the general mapping would report a missing file, while this
    // lookup was for the folder.
    return err == ENOENT || err == ENOTDIR ? kFBL_FolderNotFound : FBL_ResultFromErrno(err, FBL_ErrnoContext::kOther);
  }

  FBL_FileSpec made;
  if (nameLength == 0) {
    // The folder itself: its parent and its own name, as the original named a folder.
    std::string full(resolved.get());
    size_t last = full.rfind('/');
    if (full.size() > 1 && last != std::string::npos) {
      // "/usr/lib/" gives "/usr" and "lib"; "/usr/" has its last slash at 0 and gives "/" and
      // "usr".
      made.folder = last == 0 ? std::string("/") : full.substr(0, last);
      made.SetName(full.c_str() + last + 1);
    } else {
      made.folder = full;
    }
  } else {
    made.folder = resolved.get();
    if (!made.SetName(name, nameLength)) return kFBL_BadName;
  }
  *spec = made;
  return kFBL_NoErr;
}

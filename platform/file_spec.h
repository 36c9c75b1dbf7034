// FBL_FileSpec names a file in place of the Mac file spec record: the resolved path of
// its folder and a name of at most 255 bytes, kept length-prefixed as the original kept
// it. A plain value; the named item need not exist.
#pragma once

#include <string>

#include "platform/types.h"

constexpr u32 kFBL_MaxFileNameLength = 255;

struct FBL_FileSpec {
  // Absolute, symbolic links resolved; "/" only for the root itself.
  std::string folder;
  // Length byte, then the name; never holds "/" or NUL.
  unsigned char name[kFBL_MaxFileNameLength + 1] = {0};

  // false (the name unchanged) for a name over 255 bytes or one holding "/" or NUL.
  bool SetName(const char* text, size_t length);
  bool SetName(const char* text);
  std::string GetNameText() const;
  // The item's path: folder, "/", name (the folder itself when the name is empty).
  std::string GetPath() const;
};

// The file spec of the item at path: the name is the part after the last "/", the
// folder the part before it, which must exist. A path ending in "/" names the folder
// itself. -120 when the folder is missing (a path without "/" has none), -37 for a name
// of more than 255 bytes, other codes from errno.
OSErr FBL_PathToFileSpec(const char* path, FBL_FileSpec* spec);

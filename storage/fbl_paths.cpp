/*
 * Turns a folder path and a length-prefixed name into a file spec, asks the disk about it and
 * hands back a path, a directory, catalog data or a lock state. The calls that take a folder and a
 * name build their spec in ItemSpec, and its error is returned before the disk is asked. No state
 * is kept between calls. Failures come back as result codes, except in MakePathInTheSameFolder,
 * which throws.
 */
#include "storage/fbl_paths.h"

#include <cstring>
#include <string>

#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"

namespace {

// The file spec of name in folder, the folder resolved.
OSErr ItemSpec(const char* folder, const unsigned char* name, FBL_FileSpec* item) {
  if (!folder || !*folder) return kFBL_FolderNotFound;
  std::string folderPath(folder);
  if (folderPath.back() != '/') folderPath += '/';
  FBL_FileSpec resolved;
  if (OSErr err = FBL_PathToFileSpec(folderPath.c_str(), &resolved)) return err;
  item->folder = resolved.GetPath();
  // The first byte is the count and the text follows it without a NUL: 3, 'a', 'b', 'c' names
  // "abc".
  const char* text = name ? reinterpret_cast<const char*>(name + 1) : "";
  if (!item->SetName(text, name ? name[0] : 0)) return kFBL_BadName;
  return kFBL_NoErr;
}

// info is taken by reference because callers fill it in the same call expression: it is read here,
// after the lookup has run, and only if that succeeded.
OSErr LockResult(OSErr lookup, const FBL_DiskInfo& info) {
  if (lookup != kFBL_NoErr) return lookup;
  return info.locked ? kFBL_FileLocked : kFBL_NoErr;
}

}  // namespace

OSErr FBL_Path2Spec(const char* path, FBL_FileSpec* spec) { return FBL_PathToFileSpec(path, spec); }

OSErr FBL_FSMakeFSRef(const char* folder, const unsigned char* name, FBL_FSRef* ref) {
  if (!ref) return kFBL_BadParameter;
  FBL_FileSpec item;
  FBL_DiskInfo info;
  OSErr err = ItemSpec(folder, name, &item);
  if (err == kFBL_NoErr) err = FBL_DiskGetInfo(item, &info);
  if (err != kFBL_NoErr) return err;
  ref->path = item.GetPath().c_str();
  return kFBL_NoErr;
}

OSErr FBL_FSMakePath(const char* folder, const unsigned char* name, char* buffer, u32 size) {
  if (!buffer || size == 0) return kFBL_BadParameter;
  buffer[0] = 0;
  FBL_FSRef ref;
  if (OSErr err = FBL_FSMakeFSRef(folder, name, &ref)) return err;
  // Equal is already too long, since the NUL needs a byte: a 10-byte path needs size 11.
  if (ref.path.GetLength() >= size) return kFBL_BadName;
  std::memcpy(buffer, ref.path.c_str(), ref.path.GetLength() + 1);
  return kFBL_NoErr;
}

OSErr FBL_GetDirectoryID(const char* folder, const unsigned char* name, FBL_String* directory, bool* isDirectory) {
  FBL_FileSpec item;
  FBL_DiskInfo info;
  OSErr err = ItemSpec(folder, name, &item);
  if (err == kFBL_NoErr) err = FBL_DiskGetInfo(item, &info);
  if (err != kFBL_NoErr) return err;
  if (isDirectory) *isDirectory = info.isDirectory;
  if (directory) *directory = (info.isDirectory ? item.GetPath() : item.folder).c_str();
  return kFBL_NoErr;
}

OSErr FBL_GetCatInfoNoName(const char* folder, const unsigned char* name, FBL_DiskInfo* info) {
  if (!info) return kFBL_BadParameter;
  FBL_FileSpec item;
  OSErr err = ItemSpec(folder, name, &item);
  return err != kFBL_NoErr ? err : FBL_DiskGetInfo(item, info);
}

OSErr FBL_CheckObjectLock(const char* folder, const unsigned char* name) {
  FBL_DiskInfo info;
  return LockResult(FBL_GetCatInfoNoName(folder, name, &info), info);
}

OSErr FBL_FSpCheckObjectLock(const FBL_FileSpec* spec) {
  if (!spec) return kFBL_BadParameter;
  FBL_DiskInfo info;
  return LockResult(FBL_DiskGetInfo(*spec, &info), info);
}

OSErr FBL_FSpGetFullPath(const FBL_FileSpec* spec, FBL_String* path) {
  if (!path) return kFBL_BadParameter;
  *path = "";
  if (!spec) return kFBL_BadParameter;
  FBL_DiskInfo info;
  OSErr err = FBL_DiskGetInfo(*spec, &info);
  // A missing item passes through so that its path can still be built; info is then not consulted.
  if (err != kFBL_NoErr && err != kFBL_FileNotFound) return err;
  std::string full = spec->GetPath();
  if (err == kFBL_NoErr && info.isDirectory && full.back() != '/') full += '/';
  *path = full.c_str();
  return err;
}

const char* ExtractNameFromFullPath(const char* path) {
  if (!path) return path;
  const char* slash = std::strrchr(path, '/');
  // The result points into path, so it lives only as long as that string; "/a/b" gives "b",
  // "/a/b/" an empty name.
  return slash ? slash + 1 : path;
}

void MakePathInTheSameFolder(const FBL_FileSpec* source, FBL_FileSpec* target, const char* name) {
  if (!source || !target) throw xFBL_Exception(kFBL_BadParameter);
  // Working on a copy keeps target intact if SetName refuses, and lets source and target be the
  // same object.
  FBL_FileSpec made = *source;
  if (!made.SetName(name)) throw xFBL_Exception(kFBL_BadName);
  *target = made;
}

// Path helpers: POSIX paths to file specs and back, catalog lookups and lock
// tests, over the platform's file service. An item is named by a folder path and a
// length-prefixed name (null or empty: the folder itself), where the original named it
// by volume and directory id. They return the platform's result codes: -120 for a
// missing folder, -43 for a missing item, -37 for a name that does not fit.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/file_service.h"
#include "platform/file_spec.h"
#include "platform/types.h"

// A reference to an existing item: its path, the folder resolved.
struct FBL_FSRef {
  FBL_String path;
};

// The file spec of the last component of path in its folder, which must exist; the
// item need not. Nothing is filled on failure.
OSErr FBL_Path2Spec(const char* path, FBL_FileSpec* spec);

// The path of an existing item into buffer (size bytes with the NUL); buffer is empty
// on failure, -37 when the path does not fit.
OSErr FBL_FSMakePath(const char* folder, const unsigned char* name, char* buffer, u32 size);
OSErr FBL_FSMakeFSRef(const char* folder, const unsigned char* name, FBL_FSRef* ref);

// Whether the item is a folder, and the folder that holds it as a directory: the item
// itself for a folder, its parent for a file.
OSErr FBL_GetDirectoryID(const char* folder, const unsigned char* name, FBL_String* directory, bool* isDirectory);
OSErr FBL_GetCatInfoNoName(const char* folder, const unsigned char* name, FBL_DiskInfo* info);

// 0 for an item that exists and may be written, -45 for one that may not, else the
// lookup's code.
OSErr FBL_CheckObjectLock(const char* folder, const unsigned char* name);
OSErr FBL_FSpCheckObjectLock(const FBL_FileSpec* spec);

// The item's full path, with a trailing "/" for a folder. A missing item in an existing
// folder still gets its path (and -43); on other failures the path is empty.
OSErr FBL_FSpGetFullPath(const FBL_FileSpec* spec, FBL_String* path);

// The part after the last "/", or the whole path.
const char* ExtractNameFromFullPath(const char* path);
// target becomes source's file spec with the other name; a name of more than
// 255 bytes or one holding "/" throws -37 and leaves target unchanged.
void MakePathInTheSameFolder(const FBL_FileSpec* source, FBL_FileSpec* target, const char* name);

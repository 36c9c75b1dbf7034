// Small helpers for the kernel's handling of file objects around a failure: closing as
// often as opened, closing or throwing out without passing an error on (clean-up while
// another error is in flight: that one is the news), a file opened for a scope, and
// the check that a file about to be written is open.
#pragma once

#include "foundation/fbl_errors.h"
#include "storage/fbl_embedded_file.h"

// Closes a file as often as it was opened; used before a file is thrown out or deleted.
inline void CloseFully(FBL_File* file) {
  while (file->IsOpen()) file->Close();
}

// Closes without passing an error on: for clean-up while another error is in flight,
// or in a destructor.
template <class T>
void CloseQuietly(T* object) {
  try {
    object->Close();
  } catch (...) {
  }
}

// Closes, throws out and deletes a file made for a step that failed, passing no error
// of its own on.
inline void DiscardQuietly(FBL_EmbededFile* file) {
  try {
    CloseFully(file);
  } catch (...) {
  }
  try {
    file->ThrowOut();
  } catch (...) {
  }
  delete file;
}

// Opens a file for the length of a scope; Done() closes it and lets a close error pass.
class OpenedFile {
 public:
  explicit OpenedFile(FBL_File* file) : mFile(file) { mFile->Open(); }
  ~OpenedFile() {
    if (mFile) CloseQuietly(mFile);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  void Done() {
    FBL_File* file = mFile;
    mFile = nullptr;
    file->Close();
  }

 private:
  FBL_File* mFile;
};

// A write into a file that is not open would stay in the cache and be lost: a column
// whose file is missing on disk, or a field used while its table is closed.
inline void RequireOpen(FBL_File* file, const char* what) {
  if (file && !file->IsOpen()) throw xFBL_Exception(ERR_FIELD, what);
}

/*
 * Makes the process's temporary folder on first request, remembers its path in gFolder and tries
 * to remove it at exit. One mutex guards gFolder in the request, the comparison and the exit
 * handler.
 */
#include "platform/temporary_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/result_codes.h"

namespace {

std::mutex gMutex;
std::string gFolder;

void RemoveIfEmpty() {
  std::lock_guard<std::mutex> lock(gMutex);
  // rmdir refuses a folder that still has entries, so leftover files stay.
  if (!gFolder.empty()) rmdir(gFolder.c_str());
}

}  // namespace

OSErr FBL_FindTemporaryFolder(std::string* folder) {
  if (!folder) return kFBL_BadParameter;
  std::lock_guard<std::mutex> lock(gMutex);
  if (gFolder.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base && *base ? base : "/tmp";
    if (pattern.back() != '/') pattern += '/';
    pattern += "qrn-temporary-XXXXXX";
    // mkdtemp writes the final name over the X characters in pattern.
    if (!mkdtemp(&pattern[0])) return FBL_ResultFromErrno(errno, FBL_ErrnoContext::kOther);
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(pattern.c_str(), nullptr), &std::free);
    if (!resolved) {
      // Saved first because rmdir may change errno.
      int err = errno;
      rmdir(pattern.c_str());
      return FBL_ResultFromErrno(err, FBL_ErrnoContext::kOther);
    }
    gFolder = resolved.get();
    static bool registered = false;
    if (!registered) registered = std::atexit(RemoveIfEmpty) == 0;
  }
  *folder = gFolder;
  return kFBL_NoErr;
}

bool FBL_IsTemporaryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  // A plain text comparison, so folder must be a resolved path too.
  return !gFolder.empty() && folder == gFolder;
}

#include "platform/memory_info.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads a small text file whole; false when it cannot be opened.
bool ReadSmallFile(const char* path, char* buf, size_t size) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  size_t n = std::fread(buf, 1, size - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  return n > 0;
}

bool ParseBytes(const char* text, u64 multiplier, u64& bytes) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno == ERANGE || v > UINT64_MAX / multiplier) {
    bytes = UINT64_MAX;
  } else {
    bytes = v * multiplier;
  }
  return true;
}

void TakeLeast(u64& least, u64 candidate) {
  if (candidate < least) least = candidate;
}

}  // namespace

bool ParseMemAvailable(const char* text, u64& bytes) {
  const char* line = text ? std::strstr(text, "MemAvailable:") : nullptr;
  if (!line) return false;
  return ParseBytes(line + std::strlen("MemAvailable:"), 1024, bytes);  // the value is in kB
}

bool ParseCgroupLimit(const char* text, u64& bytes) {
  if (!text) return false;
  if (std::strncmp(text, "max", 3) == 0) return false;
  if (!ParseBytes(text, 1, bytes)) return false;
  // cgroup v1 writes "no limit" as a huge page-aligned number.
  return bytes < (u64(1) << 62);
}

namespace {

// The process's own cgroup path for a controller ("" for the v2 hierarchy), from
// /proc/self/cgroup; false when the process has none.
bool OwnCgroupPath(const char* controller, std::string& path) {
  char buf[4096];
  if (!ReadSmallFile("/proc/self/cgroup", buf, sizeof buf)) return false;
  const std::string wanted = std::string(",") + controller + ",";
  for (const char* line = buf; *line;) {
    const char* eol = std::strchr(line, '\n');
    std::string text(line, eol ? eol : line + std::strlen(line));
    line = eol ? eol + 1 : line + text.size();
    // Lines read "id:controllers:path"; the v2 line has id 0 and no controllers.
    size_t first = text.find(':');
    size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = text.substr(first + 1, second - first - 1);
    bool match = *controller ? ("," + controllers + ",").find(wanted) != std::string::npos
                             : controllers.empty();
    if (match) {
      path = text.substr(second + 1);
      return true;
    }
  }
  return false;
}

// The least limit on the way from the process's cgroup up to the root of a hierarchy.
void TakeCgroupLimits(const std::string& root, const std::string& ownPath, const char* file,
                      u64& least) {
  std::string path = ownPath;
  char buf[256];
  u64 bytes = 0;
  for (;;) {
    std::string dir = root + (path == "/" ? "" : path);
    if (ReadSmallFile((dir + "/" + file).c_str(), buf, sizeof buf) && ParseCgroupLimit(buf, bytes))
      TakeLeast(least, bytes);
    size_t slash = path.find_last_of('/');
    if (path.empty() || path == "/" || slash == std::string::npos) break;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

u32 GetAvailableMemory() {
  u64 least = UINT64_MAX;
  char buf[8192];
  u64 bytes = 0;
  if (ReadSmallFile("/proc/meminfo", buf, sizeof buf) && ParseMemAvailable(buf, bytes))
    TakeLeast(least, bytes);
  std::string path;
  if (OwnCgroupPath("", path)) TakeCgroupLimits("/sys/fs/cgroup", path, "memory.max", least);
  if (OwnCgroupPath("memory", path))
    TakeCgroupLimits("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", least);
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) TakeLeast(least, rl.rlim_cur);
  return least > UINT32_MAX ? UINT32_MAX : static_cast<u32>(least);
}

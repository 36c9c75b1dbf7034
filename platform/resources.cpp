/*
 * Keeps string lists by id in one process-wide map and copies single items out as length-prefixed
 * strings.
 */
#include "platform/resources.h"

#include <cstring>
#include <map>

namespace {

struct StringList {
  const char* const* items;
  u32 count;
};

// Built on first use, so lists can be registered during static initialization.
std::map<i16, StringList>& Lists() {
  static std::map<i16, StringList> lists;
  return lists;
}

}  // namespace

void RegisterStringList(i16 id, const char* const* items, u32 count) {
  // Registering an id again replaces its list.
  Lists()[id] = StringList{items, count};
}

void GetIndString(unsigned char* text, i16 id, i16 index) {
  if (!text) return;
  text[0] = 0;
  auto it = Lists().find(id);
  if (it == Lists().end() || index < 1 || static_cast<u32>(index) > it->second.count) return;
  const char* s = it->second.items[index - 1];
  size_t n = s ? std::strlen(s) : 0;
  if (n > 255) n = 255;
  text[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(text + 1, s, n);
}

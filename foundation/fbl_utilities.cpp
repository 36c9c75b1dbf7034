#include "foundation/fbl_utilities.h"

#include <cstring>

#include "platform/memory_info.h"

namespace {

bool NeedsEscape(char c, bool pattern) {
  // The backslash itself too: a value ending in one would otherwise swallow the
  // closing quote of its literal.
  if (c == '\'' || c == '\\') return true;
  return pattern && std::strchr(".()?[]", c) != nullptr && c != '\0';
}

}  // namespace

char* EscapeString(const char* text, bool pattern) {
  if (!text) return nullptr;
  const size_t len = std::strlen(text);
  char* out = new char[2 * len + 1];
  char* p = out;
  for (size_t i = 0; i < len; ++i) {
    if (NeedsEscape(text[i], pattern)) *p++ = '\\';
    *p++ = text[i];
  }
  *p = '\0';
  return out;
}

u32 FBL_GetAvailableRAM() { return GetAvailableMemory(); }

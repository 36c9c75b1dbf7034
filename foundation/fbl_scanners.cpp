#include "foundation/fbl_scanners.h"

#include <cstring>

#include "platform/char_classes.h"

namespace {

const char kNameDelimiters[] = ". \t\r\n,()=><*/-+%;:@#^&{}|";

bool IsNameDelimiter(char c) { return c != '\0' && std::strchr(kNameDelimiters, c) != nullptr; }

// A string of exactly n bytes: those at s (NUL bytes included), or zeros when s is null.
FBL_String* NewStringOf(const char* s, u32 n) {
  auto* result = new FBL_String(n, '\0');
  if (s && n) std::memcpy(result->GetBuffer(), s, n);
  return result;
}

// Whether the two bytes at p (p + 1 < end) are an escape of a literal.
bool IsEscape(const char* p, const char* end) {
  return p[0] == '\\' && p + 1 < end && (p[1] == '\'' || p[1] == '\\');
}

}  // namespace

bool MatchRegularExpr(const char* text, const char* pattern) {
  const char* t = text ? text : "";
  const char* p = pattern ? pattern : "";
  // The last "*" passed and the text position it was last tried from. A later "*" makes
  // backtracking to an earlier one useless: whatever the earlier one would absorb the
  // later one can absorb too, so only the last is kept and each text byte is tried against
  // it once, which bounds the work by length(text) x length(pattern).
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*t) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;  // a "*" ending the pattern takes the rest at once
      star = p;
      resume = t;
      continue;
    }
    if (*p && (*p == '?' || *p == *t)) {
      ++p;
      ++t;
      continue;
    }
    if (!star) return false;
    p = star;  // the "*" takes one byte more
    t = ++resume;
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

FBL_String ExtractName(char*& cursor, char* end) {
  while (cursor < end && IsSpaceChar(static_cast<u8>(*cursor))) ++cursor;
  if (cursor >= end) return FBL_String("");
  if (*cursor == '[') {
    const char* start = ++cursor;
    while (cursor < end && *cursor != ']') ++cursor;
    FBL_String name(start, static_cast<u32>(cursor - start));
    if (cursor < end) ++cursor;  // past the "]"
    return name;
  }
  const char* start = cursor;
  while (cursor < end && !IsNameDelimiter(*cursor)) ++cursor;
  u32 length = static_cast<u32>(cursor - start);
  if (length && start[length - 1] == ']') --length;
  return FBL_String(start, length);
}

FBL_String* ExtractStringValue(char*& cursor, char* end) {
  if (cursor < end && *cursor == '\'') ++cursor;
  char* start = cursor;
  // First pass: find the closing quote and the unescaped length.
  u32 length = 0;
  bool escaped = false;
  char* p = start;
  while (p < end && *p != '\'') {
    if (IsEscape(p, end)) {
      escaped = true;
      p += 2;
    } else {
      ++p;
    }
    ++length;
  }
  cursor = p < end ? p + 1 : p;
  if (!escaped) return NewStringOf(start, length);
  FBL_String* value = NewStringOf(nullptr, length);
  char* out = value->GetBuffer();
  for (const char* q = start; q < p; ++q) {
    if (IsEscape(q, p)) ++q;
    *out++ = *q;
  }
  return value;
}

#include "foundation/fbl_number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A hexadecimal significand: a digit, or a point and a digit.
bool StartsHexNumber(const char* p) {
  return IsHexDigit(p[0]) || (p[0] == '.' && IsHexDigit(p[1]));
}

// Where the number strtod would read from p ends: digits with at most one point and at
// least one digit, then an exponent only when it is complete (a letter, an optional sign
// and a decimal digit), so "1e+-3" and "0x45p+-3" stop before the letter. p itself when
// p holds no digit (a name such as "inf" is left to the converter).
const char* NumberEnd(const char* p, bool hex) {
  bool (*digit)(char) = hex ? IsHexDigit : IsDigit;
  const char* q = p;
  bool any = false;
  for (; digit(*q); ++q) any = true;
  if (*q == '.')
    for (++q; digit(*q); ++q) any = true;
  if (!any) return p;
  const char mark = hex ? 'p' : 'e';
  if (*q == mark || *q == mark - 'a' + 'A') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (IsDigit(*e)) {
      while (IsDigit(*e)) ++e;
      q = e;
    }
  }
  return q;
}

// What strtoull sees: white space, an optional sign, then decimal digits.
struct DecimalText {
  bool found = false;
  bool negative = false;
  bool overflow = false;  // the magnitude does not fit 64 bits
  u64 magnitude = 0;
  const char* end = nullptr;
};

DecimalText ScanDecimal(const char* text) {
  DecimalText d;
  d.end = text;
  if (!text) return d;
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  if (*p == '+' || *p == '-') d.negative = (*p++ == '-');
  if (!IsDigit(*p)) return d;
  d.found = true;
  for (; IsDigit(*p); ++p) {
    u64 digit = static_cast<u64>(*p - '0');
    if (d.magnitude > (UINT64_MAX - digit) / 10)
      d.overflow = true;
    else
      d.magnitude = d.magnitude * 10 + digit;
  }
  d.end = p;
  return d;
}

void SetEnd(const char** end, const char* at) {
  if (end) *end = at;
}

}  // namespace

i32 FBL_ParseLong(const char* text, const char** end) {
  DecimalText d = ScanDecimal(text);
  SetEnd(end, d.end);
  if (!d.found) return 0;
  if (d.negative) {
    if (d.overflow || d.magnitude > u64(INT32_MAX) + 1) return INT32_MIN;
    return static_cast<i32>(0 - static_cast<i64>(d.magnitude));
  }
  if (d.overflow || d.magnitude > u64(INT32_MAX)) return INT32_MAX;
  return static_cast<i32>(d.magnitude);
}

u32 FBL_ParseULong(const char* text, const char** end) {
  DecimalText d = ScanDecimal(text);
  SetEnd(end, d.end);
  if (!d.found) return 0;
  if (d.overflow || d.magnitude > u64(UINT32_MAX)) return UINT32_MAX;
  u32 v = static_cast<u32>(d.magnitude);
  return d.negative ? 0u - v : v;
}

bool FBL_ScanLLong(const char* text, i64& value, const char** end) {
  DecimalText d = ScanDecimal(text);
  SetEnd(end, d.end);
  if (!d.found) return false;
  if (d.negative) {
    if (d.overflow || d.magnitude > u64(INT64_MAX) + 1)
      value = INT64_MIN;
    else
      value = static_cast<i64>(0 - d.magnitude);  // two's complement wrap gives -magnitude
  } else {
    value =
        (d.overflow || d.magnitude > u64(INT64_MAX)) ? INT64_MAX : static_cast<i64>(d.magnitude);
  }
  return true;
}

bool FBL_ScanULLong(const char* text, u64& value, const char** end) {
  DecimalText d = ScanDecimal(text);
  SetEnd(end, d.end);
  if (!d.found) return false;
  if (d.overflow)
    value = UINT64_MAX;
  else
    value = d.negative ? 0 - d.magnitude : d.magnitude;
  return true;
}

double FBL_ParseDouble(const char* text, const char** end) {
  SetEnd(end, text);
  if (!text) return 0;
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p == '+' || *p == '-') return 0;  // from_chars would take a second sign
  std::chars_format format = std::chars_format::general;
  const char* start = p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    format = std::chars_format::hex;
    start = p + 2;
  }
  // The converter is given exactly the text strtod would read: on its own it also takes
  // an exponent with two signs.
  const char* last = NumberEnd(start, format == std::chars_format::hex);
  if (last == start) last = start + std::strlen(start);
  double v = 0;
  // from_chars would also take a sign, "inf" or "nan" after the "0x"; strtod wants a digit.
  auto r = format == std::chars_format::hex && !StartsHexNumber(start)
               ? std::from_chars_result{start, std::errc::invalid_argument}
               : std::from_chars(start, last, v, format);
  if (r.ec == std::errc::invalid_argument) {
    if (format == std::chars_format::hex) {
      SetEnd(end, p + 1);  // "0x" without hex digits reads as the 0
      return negative ? -0.0 : 0.0;
    }
    return 0;
  }
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod gives +-HUGE_VAL or the nearest
    // denormal or zero, which the wider type lets us tell apart.
    long double wide = 0;
    auto w = std::from_chars(start, last, wide, format);
    if (w.ec == std::errc()) {
      v = static_cast<double>(wide);
    } else {
      const char* e = std::strpbrk(start, format == std::chars_format::hex ? "pP" : "eE");
      v = (e && e < r.ptr && e[1] == '-') ? 0.0 : HUGE_VAL;
    }
  }
  SetEnd(end, r.ptr);
  return negative ? -v : v;
}

u32 FBL_FormatDouble(double value, int precision, char* buffer, u32 size, bool upperCase) {
  if (!buffer || size == 0) return 0;
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
  u32 n = r.ec == std::errc() ? static_cast<u32>(r.ptr - text) : 0;
  if (upperCase)
    for (u32 i = 0; i < n; ++i)
      if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return n;
}

/*
 * Converts dates and times between text and packed values, following a current format that sets
 * field order, separators and the century for short years. Parsing goes through a small scanner
 * that stops for good at its first failure, so fields after a bad one keep the values they had.
 * Writing uses the same format and cuts the text to the caller's buffer. Until the static data is
 * initialised, or after it is destroyed, built-in defaults made from the platform's settings serve
 * instead.
 */
#include "foundation/fbl_date_format.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/fbl_number_text.h"
#include "platform/intl_resources.h"
#include "platform/local_time.h"

// This object is created by InitDateStaticData and deleted by DestroyDateStaticData. gDTFormat
// owns nothing here: it may point to this object or to another format.
FBL_DTFormat* gSystemDTFormat = nullptr;
FBL_DTFormat* gDTFormat = nullptr;

namespace {

constexpr i32 kSystemHighCentury = 1900;
constexpr i32 kSystemLowCentury = 2000;
constexpr u16 kSystemYearBound = 20;

FBL_DTFormat SystemDefaults() {
  IntlDateSettings intl = GetIntlDateSettings();
  FBL_DTFormat f{0, '/', ':', kSystemHighCentury, kSystemLowCentury, kSystemYearBound};
  f.mDateOrder = intl.dateOrder;
  f.mDateSep = intl.dateSep;
  f.mTimeSep = intl.timeSep;
  return f;
}

const FBL_DTFormat& Defaults() {
  // The platform settings are read once, on first use; InitDateStaticData reads them afresh.
  static const FBL_DTFormat defaults = SystemDefaults();
  return defaults;
}

const FBL_DTFormat& CurrentFormat() { return gDTFormat ? *gDTFormat : Defaults(); }

// Reads a text the way sscanf reads "%hu", "%ld", "%lu" and "%c": each number skips
// white space and may carry a sign, "%c" takes any one character, and the first
// conversion that fails ends the scan.
class FormatScanner {
 public:
  explicit FormatScanner(const char* text) : mPos(text ? text : ""), mFailed(false) {}

  bool UShort(u16& v) {
    u32 x = 0;
    if (!ULong(x)) return false;
    // Keeps the low 16 bits: 70000 is stored as 4464.
    v = static_cast<u16>(x);
    return true;
  }
  bool ULong(u32& v) { return Number(FBL_ParseULong, v); }
  bool Long(i32& v) { return Number(FBL_ParseLong, v); }
  // Any character passes as a separator, whatever the format's own separators are; only the end of
  // the text fails.
  bool AnyChar() {
    if (mFailed || *mPos == '\0') {
      mFailed = true;
      return false;
    }
    ++mPos;
    return true;
  }

 private:
  template <class T>
  bool Number(T (*parse)(const char*, const char**), T& v) {
    if (mFailed) return false;
    const char* end = mPos;
    T x = parse(mPos, &end);
    // A parser that did not advance found no number. v is left alone and the failure sticks, so
    // callers can go on calling without checking each step.
    if (end == mPos) {
      mFailed = true;
      return false;
    }
    mPos = end;
    v = x;
    return true;
  }

  const char* mPos;
  bool mFailed;
};

// Negating in unsigned arithmetic avoids signed overflow for the lowest i32.
i32 Negated(i32 year) { return static_cast<i32>(0u - static_cast<u32>(year)); }

// Only years 0 to 99 are completed, and a bound of 0 turns the rule off. With the default bound of
// 20, year 20 becomes 2020 and 21 becomes 1921.
i32 ApplyCenturyRule(i32 year, const FBL_DTFormat& f) {
  if (f.mBound == 0 || year < 0 || year > 99) return year;
  i32 century = year > f.mBound ? f.mHighCentury : f.mLowCentury;
  return static_cast<i32>(static_cast<u32>(year) + static_cast<u32>(century));
}

// Skips the leading minus that negates the year wherever the year stands.
const char* SkipYearSign(const char* text, bool& negative) {
  negative = text && *text == '-';
  return negative ? text + 1 : text;
}

// snprintf returns the length the full text would need, so a cut text counts as size - 1: 10
// characters into 6 bytes gives 5. size must not be 0, or the subtraction wraps.
u32 Written(int n, u32 size) {
  if (n < 0) return 0;
  return static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1;
}

u32 EmptyText(char* buffer, u32 size) {
  if (buffer && size) buffer[0] = '\0';
  return 0;
}

}  // namespace

FBL_DTFormat FBL_GetSystemDTFormat() { return gSystemDTFormat ? *gSystemDTFormat : Defaults(); }

void InitDateStaticData() {
  // An existing object is refilled in place, so pointers to it stay valid across a repeated call.
  // The current format is then set back to the system one.
  if (!gSystemDTFormat) gSystemDTFormat = new FBL_DTFormat;
  *gSystemDTFormat = SystemDefaults();
  gDTFormat = gSystemDTFormat;
}

void DestroyDateStaticData() {
  // The current pointer is cleared before the delete if it shares the object; a different format
  // stays in force.
  if (gDTFormat == gSystemDTFormat) gDTFormat = nullptr;
  delete gSystemDTFormat;
  gSystemDTFormat = nullptr;
}

void FBL_GetCurrentDateTime(FBL_DateTime* dt) {
  if (!dt) return;
  DateTimeRec now;
  GetTime(&now);
  dt->year = now.year;
  dt->month = static_cast<u16>(now.month);
  dt->day = static_cast<u16>(now.day);
  dt->hour = static_cast<u16>(now.hour);
  dt->minute = static_cast<u16>(now.minute);
  dt->second = static_cast<u16>(now.second);
}

// Returns how many of the three fields were read, from 0 to 3. Unread fields keep the caller's
// values, so "2024/5" in year-first order gives 2 and leaves day untouched.
i32 ExtractDate(const char* text, i32& year, u16& month, u16& day) {
  const FBL_DTFormat& f = CurrentFormat();
  bool negative = false;
  FormatScanner s(SkipYearSign(text, negative));
  i32 parts = 0;
  bool gotYear = false;
  switch (f.mDateOrder) {
    case 0:
    case 1: {
      // References let orders 0 and 1 share one scan, with month first for 0 and day first for 1.
      u16& first = f.mDateOrder == 0 ? month : day;
      u16& second = f.mDateOrder == 0 ? day : month;
      parts += s.UShort(first);
      parts += s.AnyChar() && s.UShort(second);
      gotYear = s.AnyChar() && s.Long(year);
      break;
    }
    case 2:
      gotYear = s.Long(year);
      parts += s.AnyChar() && s.UShort(month);
      parts += s.AnyChar() && s.UShort(day);
      break;
    default:
      return 0;
  }
  if (gotYear) {
    // Negation precedes the century rule, which passes negative years through: "-3/4/45" in
    // month-first order gives year -45, not a completed one.
    if (negative) year = Negated(year);
    year = ApplyCenturyRule(year, f);
    ++parts;
  }
  return parts;
}

u32 FBL_TextToDate(const char* text) {
  // Zeros stand in for whatever the text lacks, since the count of fields read is ignored.
  i32 year = 0;
  u16 month = 0, day = 0;
  ExtractDate(text, year, month, day);
  return FBL_PackDate(year, month, day);
}

i32 ExtractTime(const char* text, u16& hour, u16& minute, u16& second) {
  FormatScanner s(text);
  if (!s.UShort(hour)) return 0;
  if (!s.AnyChar() || !s.UShort(minute)) return 1;
  // The result is the number of fields read, so "10:20" gives 2 and leaves second as the caller
  // set it.
  return s.AnyChar() && s.UShort(second) ? 3 : 2;
}

u32 FBL_TextToTime(const char* text) {
  u16 hour = 0, minute = 0, second = 0;
  ExtractTime(text, hour, minute, second);
  return FBL_PackTime(hour, minute, second);
}

void FBL_TextToDateTime(const char* text, u32& date, u32& time) {
  const FBL_DTFormat& f = CurrentFormat();
  bool negative = false;
  FormatScanner s(SkipYearSign(text, negative));
  u32 year = 0;
  u16 month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool gotYear = false;
  switch (f.mDateOrder) {
    case 0:
    case 1: {
      u16& first = f.mDateOrder == 0 ? month : day;
      u16& next = f.mDateOrder == 0 ? day : month;
      s.UShort(first) && s.AnyChar() && s.UShort(next) && s.AnyChar();
      // This is safe after a failed chain above: the scanner has already failed, so the call
      // returns false and year stays 0.
      gotYear = s.ULong(year);
      break;
    }
    case 2:
      gotYear = s.ULong(year);
      s.AnyChar() && s.UShort(month) && s.AnyChar() && s.UShort(day);
      break;
    default:
      break;
  }
  // One character of any kind parts the date from the time. If the text ends after the date, the
  // time fields stay 0.
  s.AnyChar() && s.UShort(hour) && s.AnyChar() && s.UShort(minute) && s.AnyChar() &&
      s.UShort(second);
  i32 y = static_cast<i32>(year);
  if (gotYear) {
    if (negative) y = Negated(y);
    y = ApplyCenturyRule(y, f);
  }
  date = FBL_PackDate(y, month, day);
  time = FBL_PackTime(hour, minute, second);
}

u32 FBL_DateToText(u32 date, char* buffer, u32 size) {
  if (!buffer || size == 0) return 0;
  const FBL_DTFormat& f = CurrentFormat();
  const i32 year = FBL_DateYear(date);
  const unsigned month = FBL_DateMonth(date), day = FBL_DateDay(date);
  const char sep = f.mDateSep;
  int n;
  switch (f.mDateOrder) {
    case 0:
      // The precision pads digits with zeros and does not count a sign: month 3 prints as 03 and
      // year -45 as -0045.
      n = std::snprintf(buffer, size, "%.2u%c%.2u%c%.4" PRId32, month, sep, day, sep, year);
      break;
    case 1:
      n = std::snprintf(buffer, size, "%.2u%c%.2u%c%.4" PRId32, day, sep, month, sep, year);
      break;
    case 2:
      n = std::snprintf(buffer, size, "%.4" PRId32 "%c%.2u%c%.2u", year, sep, month, sep, day);
      break;
    default:
      // A length of 0 also tells FBL_DateTimeToText to add no time.
      return EmptyText(buffer, size);
  }
  return Written(n, size);
}

u32 FBL_TimeToText(u32 time, char* buffer, u32 size) {
  if (!buffer || size == 0) return 0;
  const char sep = CurrentFormat().mTimeSep;
  const unsigned hour = FBL_TimeHour(time), minute = FBL_TimeMinute(time),
                 second = FBL_TimeSecond(time);
  return Written(std::snprintf(buffer, size, "%.2u%c%.2u%c%.2u", hour, sep, minute, sep, second),
                 size);
}

u32 FBL_DateTimeToText(u32 date, u32 time, char* buffer, u32 size) {
  u32 n = FBL_DateToText(date, buffer, size);
  // For a 10-character date, 11 bytes hold just the date and its terminator, while the full text
  // with an 8-character time needs 20. Sizes between cut the time short.
  if (n == 0 || n + 1 >= size) return n;  // no date text, or no room left
  // The space overwrites the date's terminator; the time text that follows writes a new one.
  buffer[n++] = ' ';
  return n + FBL_TimeToText(time, buffer + n, size - n);
}

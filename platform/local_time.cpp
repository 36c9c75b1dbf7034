/*
 * Fills a DateTimeRec from the system clock in local time, with a fixed epoch date when the
 * conversion fails.
 */
#include "platform/local_time.h"

#include <time.h>

void GetTime(DateTimeRec* dt) {
  if (!dt) return;
  time_t now = time(nullptr);
  struct tm parts;
  if (!localtime_r(&now, &parts)) {
    *dt = DateTimeRec{1970, 1, 1, 0, 0, 0, 5};  // the epoch was a Thursday
    return;
  }
  // The C library counts years from 1900, and months and weekdays from 0.
  dt->year = static_cast<i16>(parts.tm_year + 1900);
  dt->month = static_cast<i16>(parts.tm_mon + 1);
  dt->day = static_cast<i16>(parts.tm_mday);
  dt->hour = static_cast<i16>(parts.tm_hour);
  dt->minute = static_cast<i16>(parts.tm_min);
  dt->second = static_cast<i16>(parts.tm_sec);
  dt->dayOfWeek = static_cast<i16>(parts.tm_wday + 1);
}

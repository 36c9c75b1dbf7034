// The system's current local date and time, as the original's date and time utilities
// gave it (GetTime filling a DateTimeRec).
#pragma once

#include "platform/types.h"

struct DateTimeRec {
  i16 year;
  i16 month;      // 1..12
  i16 day;        // 1..31
  i16 hour;       // 0..23
  i16 minute;     // 0..59
  i16 second;     // 0..59 (60 on a leap second)
  i16 dayOfWeek;  // 1 = Sunday .. 7 = Saturday
};

void GetTime(DateTimeRec* dt);

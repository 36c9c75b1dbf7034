// International settings of the platform layer: the date order and the date and time
// separators that the original read from the system's 'itl0' resource. They are fixed
// defaults here, so stored texts and parsed dates never depend on the host's locale.
#pragma once

#include "platform/types.h"

// Date orders as the system numbers them; only the first three are understood by
// the engine's date conversions.
enum IntlDateOrder : u8 {
  kMonthDayYear = 0,
  kDayMonthYear = 1,
  kYearMonthDay = 2,
  kMonthYearDay = 3,
  kDayYearMonth = 4,
  kYearDayMonth = 5
};

struct IntlDateSettings {
  u8 dateOrder;
  char dateSep;
  char timeSep;
};

IntlDateSettings GetIntlDateSettings();

// Invariants kept here: every operation is defined for every argument (products and
// sums in 64 bits, periods in unsigned 32 bits, narrowed as the 32-bit original wrapped);
// get_date_from_daynr gives a real date (month 1..12, day within it) for every day
// number of its range and 0-0-0 outside it.
#include "expressions/obl_date_calc.h"

namespace {

constexpr i32 kFirstDayNr = 366;
constexpr i32 kLastDayNr = 3652499;

i32 Narrow(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

}  // namespace

const u8 days_in_month[13] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0};

i32 calc_daynr(i32 year, u16 month, u16 day) {
  i64 y = year;
  if (y < 200) {
    y += 1900;
    if (y < 1970) y = static_cast<i64>(year) + 2000;
  }
  i64 n = 365 * y + 31 * (static_cast<i64>(month) - 1) + day;
  if (month <= 2)
    --y;
  else
    n -= (4 * static_cast<i64>(month) + 23) / 10;
  return Narrow(n + y / 4 - ((y / 100 + 1) * 3) / 4);
}

i32 calc_days_in_year(i32 year) {
  return (year & 3) == 0 && (year % 100 != 0 || (year % 400 == 0 && year != 0)) ? 366 : 365;
}

void get_date_from_daynr(i32 daynr, i32* year, u16* month, u16* day) {
  if (daynr < kFirstDayNr || daynr > kLastDayNr) {
    *year = 0;
    *month = 0;
    *day = 0;
    return;
  }
  i32 y = static_cast<i32>(static_cast<i64>(daynr) * 100 / 36525);
  i32 d = daynr - 365 * y - (y - 1) / 4 + (((y - 1) / 100 + 1) * 3) / 4;
  for (i32 days; d > (days = calc_days_in_year(y)); ++y) d -= days;
  bool leapDay = false;
  if (calc_days_in_year(y) == 366 && d > 59) {
    leapDay = d == 60;
    --d;
  }
  u16 m = 1;
  for (; m < 12 && d > days_in_month[m - 1]; ++m) d -= days_in_month[m - 1];
  *year = y;
  *month = m;
  *day = static_cast<u16>(d + (leapDay ? 1 : 0));
}

i32 calc_weekday(i32 daynr, bool sundayFirst) {
  // A floored remainder: a day number below 0 still names a weekday 0..6.
  const i64 w = (static_cast<i64>(daynr) + (sundayFirst ? 6 : 5)) % 7;
  return static_cast<i32>(w < 0 ? w + 7 : w);
}

i32 convert_period_to_month(i32 period) {
  if (period == 0) return 0;
  u32 y = static_cast<u32>(period) / 100;
  if (y < 70)
    y += 2000;
  else if (y < 100)
    y += 1900;
  return static_cast<i32>(12 * y + static_cast<u32>(period % 100) - 1);
}

i32 convert_month_to_period(u32 months) {
  if (months == 0) return 0;
  u32 y = months / 12;
  if (y < 100) y += y <= 69 ? 2000 : 1900;
  return static_cast<i32>(100 * y + months % 12 + 1);
}

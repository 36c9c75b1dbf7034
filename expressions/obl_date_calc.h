// Day numbers and periods, the arithmetic of the date items. A day number counts days
// from a year 0 of the proleptic Gregorian calendar (1 January of year 1 is day 366),
// so that differences of day numbers are differences in days; dates are valid for the
// day numbers 366 to 3,652,499. A period is a YYMM or YYYYMM number. Divisions
// truncate toward zero; arithmetic wraps in 32 bits as the original's did, so no input
// is undefined, but only the valid range gives calendar answers.
#pragma once

#include "platform/types.h"

// The days of the months of a year of 365 days, and a 0 after them.
extern const u8 days_in_month[13];

// The day number of a date. Years below 200 get a century: 0..69 read as 2000..2069,
// 70..199 as 1970..2099.
i32 calc_daynr(i32 year, u16 month, u16 day);
// 365 or 366 (year 0 has 365 days).
i32 calc_days_in_year(i32 year);
// The date of a day number; outside 366..3,652,499 the date 0-0-0.
void get_date_from_daynr(i32 daynr, i32* year, u16* month, u16* day);
// 0 for Monday (for Sunday when sundayFirst) to 6, for any day number.
i32 calc_weekday(i32 daynr, bool sundayFirst);
// The months since year 0 of a period (0 for 0); two-digit years 0..69 read as
// 2000..2069, 70..99 as 1970..1999.
i32 convert_period_to_month(i32 period);
// The YYYYMM period of a month count (0 for 0).
i32 convert_month_to_period(u32 months);

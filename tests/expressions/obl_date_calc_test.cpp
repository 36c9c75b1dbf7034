// Day numbers and periods: every day of the years 200 to 9999 against Python's
// datetime (a hash per century of the day number, weekday, day of the week, day of the
// year and quarter as the items give them, with the inverse giving the day back), the
// century rule below 200, the ends of the valid range, the leap rule, weekdays of day
// numbers below 0, the period conversions, and arguments far outside every range (no
// undefined operation, under UBSan).
#include "expressions/obl_date_calc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "expressions/obl_item_func_date.h"
#include "foundation/fbl_date_format.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_date_time.h"
#include "tests/support/date_reference.h"
#include "tests/support/item_trees.h"

namespace {

struct Date {
  i32 year;
  u16 month, day;
};

Date FromDayNr(i32 daynr) {
  Date d{-1, 99, 99};
  get_date_from_daynr(daynr, &d.year, &d.month, &d.day);
  return d;
}

std::string Text(const Date& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

// The Gregorian month lengths, written apart from the code under test.
u16 MonthLength(i32 year, u16 month) {
  static const u16 lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : lengths[month - 1];
}

class Fnv {
 public:
  void Add(u32 v) {
    for (int i = 0; i < 4; ++i) {
      mHash ^= (v >> (8 * i)) & 0xFF;
      mHash *= 0x100000001B3ULL;
    }
  }
  uint64_t mHash = 0xCBF29CE484222325ULL;
};

TEST(DateCalc, EveryDayOfTheYears200To9999AgreesWithPython) {
  // The items read the date from a Date field, so their formulas are checked as well.
  BF_DATE field("d", kFBL_Nullable);
  std::unique_ptr<OBL_Item> items[] = {
      std::make_unique<OBL_Item_Func_WeekDay>(FieldItem(&field), false),
      std::make_unique<OBL_Item_Func_WeekDay>(FieldItem(&field), true),
      std::make_unique<OBL_Item_Func_DayOfYear>(FieldItem(&field)),
      std::make_unique<OBL_Item_Func_Quarter>(FieldItem(&field)),
  };
  i32 previous = calc_daynr(199 + 1900, 12, 31) - 1;  // not used before 200
  bool first = true;
  for (i32 century = 2; century < 100; ++century) {
    Fnv hash;
    for (i32 year = century * 100; year < century * 100 + 100; ++year)
      for (u16 month = 1; month <= 12; ++month)
        for (u16 day = 1; day <= MonthLength(year, month); ++day) {
          field.Put(static_cast<i32>(FBL_PackDate(year, month, day)));
          const i32 n = calc_daynr(year, month, day);
          const Date back = FromDayNr(n);
          // Plain checks: a gtest assertion per day would be most of the time.
          if ((!first && n != previous + 1) || back.year != year || back.month != month || back.day != day)
            FAIL() << year << "-" << month << "-" << day << " is day " << n << " after " << previous
                   << ", which comes back as " << Text(back);
          first = false;
          previous = n;
          hash.Add(static_cast<u32>(n));
          for (auto& item : items) {
            hash.Add(static_cast<u32>(item->long_val(0)));
            if (item->mIsNull) FAIL() << "NULL on " << year << "-" << month << "-" << day;
          }
        }
    EXPECT_EQ(hash.mHash, kDateCenturyHashes[century - 2]) << "years " << century * 100 << " to " << century * 100 + 99;
  }
}

TEST(DateCalc, YearsBelow200GetACentury) {
  struct Case {
    i32 year;
    i32 readAs;
  } cases[] = {{0, 2000}, {1, 2001}, {69, 2069}, {70, 1970}, {99, 1999},  {100, 2000},
               {169, 2069}, {170, 2070}, {199, 2099}, {-1, 1999}, {-70, 1930}, {-71, 1929}};
  for (const Case& c : cases)
    for (u16 month : {1, 2, 3, 12}) {
      SCOPED_TRACE(c.year);
      EXPECT_EQ(calc_daynr(c.year, month, 15), calc_daynr(c.readAs, month, 15));
    }
  // The ones the tables of the language give.
  EXPECT_EQ(calc_daynr(2000, 1, 1), 730485);
  EXPECT_EQ(calc_daynr(0, 1, 1), 730485);
  EXPECT_EQ(calc_daynr(70, 1, 1), 719528);
  EXPECT_EQ(calc_daynr(200, 1, 1), 73049);
  EXPECT_EQ(calc_daynr(2004, 2, 29), 732005);
  EXPECT_EQ(calc_daynr(2004, 3, 1), 732006);
}

TEST(DateCalc, TheEndsOfTheValidRange) {
  struct Case {
    i32 daynr;
    const char* date;
  } cases[] = {{INT32_MIN, "0-0-0"},    {-1, "0-0-0"},          {0, "0-0-0"},
               {365, "0-0-0"},          {366, "1-1-1"},         {730545, "2000-3-1"},
               {3652424, "9999-12-31"}, {3652425, "10000-1-1"}, {3652499, "10000-3-15"},
               {3652500, "0-0-0"},      {INT32_MAX, "0-0-0"}};
  for (const Case& c : cases) EXPECT_EQ(Text(FromDayNr(c.daynr)), c.date) << c.daynr;
  // Every day of the years 1 to 199 comes back (the day numbers themselves are what
  // the calendar gives, though calc_daynr reads these years with a century).
  for (i32 daynr = 366; daynr < calc_daynr(200, 1, 1); ++daynr) {
    const Date d = FromDayNr(daynr);
    ASSERT_TRUE(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= MonthLength(d.year, d.month)) << daynr;
    const Date next = FromDayNr(daynr + 1);
    const bool sameMonth = next.year == d.year && next.month == d.month && next.day == d.day + 1;
    const bool nextMonth = next.day == 1 && d.day == MonthLength(d.year, d.month) &&
                           (next.month == d.month + 1 || (next.month == 1 && d.month == 12 && next.year == d.year + 1));
    ASSERT_TRUE(sameMonth || nextMonth) << daynr << ": " << Text(d) << " then " << Text(next);
  }
}

TEST(DateCalc, LeapYearsAndWeekdays) {
  for (i32 year : {0, 1, 4, 100, 200, 400, 1900, 2000, 2004, 2100, 2400, -4})
    EXPECT_EQ(calc_days_in_year(year),
              year != 0 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365)
        << year;
  EXPECT_EQ(calc_weekday(calc_daynr(2000, 1, 1), false), 5);  // Saturday
  EXPECT_EQ(calc_weekday(calc_daynr(2000, 1, 1), true), 6);
  // Day numbers below 0 (years far before the range) still name a weekday, in step.
  for (i32 daynr = -20; daynr < 20; ++daynr)
    for (bool sunday : {false, true}) {
      const i32 w = calc_weekday(daynr, sunday);
      EXPECT_TRUE(w >= 0 && w < 7);
      EXPECT_EQ(w, (calc_weekday(daynr + 7000, sunday)));
    }
  EXPECT_EQ(calc_weekday(INT32_MAX, false), calc_weekday(INT32_MAX - 7, false));
}

TEST(DateCalc, Periods) {
  struct Case {
    i32 period;
    i32 months;
  } cases[] = {{0, 0},           {9801, 12 * 1998},       {199801, 12 * 1998}, {6912, 12 * 2069 + 11},
               {7001, 12 * 1970}, {9912, 12 * 1999 + 11}, {10001, 12 * 100},   {200812, 12 * 2008 + 11}};
  for (const Case& c : cases) EXPECT_EQ(convert_period_to_month(c.period), c.months) << c.period;
  struct Back {
    u32 months;
    i32 period;
  } back[] = {{0, 0}, {1, 200002}, {11, 200012}, {12, 200101}, {12 * 69, 206901}, {12 * 70, 197001},
              {12 * 99 + 11, 199912}, {12 * 100, 10001}, {12 * 1998 + 2, 199803}, {12 * 2070, 207001}};
  for (const Back& b : back) EXPECT_EQ(convert_month_to_period(b.months), b.period) << b.months;
}

TEST(DateCalc, ArgumentsOutsideEveryRangeAreDefined) {
  // Under UBSan any signed overflow would stop the test.
  for (i32 year : {INT32_MIN, INT32_MIN + 1, -1000000, 1000000, INT32_MAX})
    for (u16 month : {0, 1, 2, 3, 13, 65535})
      for (u16 day : {0, 1, 65535}) (void)calc_daynr(year, month, day);
  for (i32 year : {INT32_MIN, INT32_MAX}) (void)calc_days_in_year(year);
  for (i32 period : {INT32_MIN, -1, 1, INT32_MAX}) (void)convert_period_to_month(period);
  for (u32 months : {1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) (void)convert_month_to_period(months);
  SUCCEED();
}

}  // namespace

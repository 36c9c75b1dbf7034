/*
 * Checks how dates, times and date-times turn from text into packed numbers and back under a
 * format record that sets field order, separators and the century rule. The conversions read that
 * record through the global gDTFormat, so the fixture points it at its own record for each test
 * and restores the old pointer afterwards. Text goes through the set and extract functions to a
 * packed value, whose parts are then read back or formatted again. The tests outside the fixture
 * cover the making and release of the system record and the reading of the local clock.
 */
#include "foundation/fbl_date_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"

namespace {

// Points gDTFormat at a record of the test's own and puts the old one back.
class DateFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    mSaved = gDTFormat;
    // Month comes first, and two-digit years up to the bound of 20 get 2000 added, those above it
    // 1900.
    mFormat = FBL_DTFormat{0, '/', ':', 1900, 2000, 20};
    gDTFormat = &mFormat;
  }
  // Without this the global would go on pointing into a fixture that is about to be destroyed.
  void TearDown() override { gDTFormat = mSaved; }

  // Arguments left out go back to the defaults, not to the values of the previous call. The two
  // centuries are not touched.
  void Use(u8 order, char dateSep = '/', char timeSep = ':', u16 bound = 20) {
    mFormat.mDateOrder = order;
    mFormat.mDateSep = dateSep;
    mFormat.mTimeSep = timeSep;
    mFormat.mBound = bound;
  }

  static u32 Date(const char* text) {
    // The odd starting value exposes a conversion that returns without writing, since text that
    // cannot be read must give 0.
    u32 v = 0xDEADBEEF;
    FBL_SetString(&v, kTypeDate, 4, text);
    return v;
  }
  static std::string DateText(u32 v) {
    char buf[32];
    FBL_GetString(&v, kTypeDate, buf, sizeof buf);
    return buf;
  }

  FBL_DTFormat mFormat;
  FBL_DTFormat* mSaved = nullptr;
};

struct DateCase {
  u8 order;
  const char* text;
  i32 year;
  u16 month, day;
};

}  // namespace

TEST_F(DateFormat, DatesParseInEveryOrderWithTheCenturyRule) {
  // In these rows 20 is within the bound and becomes 2020, while 21 becomes 1921 and 100 stays as
  // written. A leading minus belongs to the year wherever the year stands, and a negative year
  // gets no century: "-5/1/2" is May 1 of year -2. A year that is absent stays 0 and gets no
  // century either. Orders 3 and 5 are unknown and read nothing.
  const DateCase cases[] = {
      {0, "12/31/99", 1999, 12, 31},
      {0, "1/2/05", 2005, 1, 2},
      {0, "1/2/20", 2020, 1, 2},
      {0, "1/2/21", 1921, 1, 2},
      {0, "-5/1/2", -2, 5, 1},
      {0, "3.4.2001", 2001, 3, 4},
      {0, "3/4/100", 100, 3, 4},
      {0, "7/8", 0, 7, 8},
      {0, "", 0, 0, 0},
      {0, "12//31", 0, 12, 0},
      {1, "31.12.1999", 1999, 12, 31},
      {1, "2-1-05", 2005, 1, 2},
      {2, "2001-02-03", 2001, 2, 3},
      {2, "99/1/2", 1999, 1, 2},
      {2, "-44-3-15", -44, 3, 15},
      {3, "1/2/2003", 0, 0, 0},
      {5, "1/2/2003", 0, 0, 0},
  };
  for (const DateCase& c : cases) {
    Use(c.order);
    u32 v = Date(c.text);
    EXPECT_EQ(FBL_DateYear(v), c.year) << int(c.order) << " '" << c.text << "'";
    EXPECT_EQ(FBL_DateMonth(v), c.month) << c.text;
    EXPECT_EQ(FBL_DateDay(v), c.day) << c.text;
  }
}

TEST_F(DateFormat, BoundZeroTurnsTheCenturyRuleOff) {
  Use(0, '/', ':', 0);
  EXPECT_EQ(FBL_DateYear(Date("1/2/05")), 5);
  mFormat.mBound = 50;
  mFormat.mHighCentury = 1800;
  // 51 is above the bound of 50 and takes the high century, 1800 + 51; 50 is not and takes the low
  // one, 2000 + 50.
  EXPECT_EQ(FBL_DateYear(Date("1/2/51")), 1851);
  EXPECT_EQ(FBL_DateYear(Date("1/2/50")), 2050);
}

TEST_F(DateFormat, ExtractDateLeavesPartsItDoesNotFind) {
  i32 year = 1234;
  u16 month = 5, day = 6;
  // The return value is the number of parts found. With the month first, "9" sets the month alone,
  // and day and year keep what the caller put there.
  EXPECT_EQ(ExtractDate("9", year, month, day), 1);
  EXPECT_EQ(month, 9);
  EXPECT_EQ(day, 6);
  EXPECT_EQ(year, 1234);
  EXPECT_EQ(ExtractDate("1/2/3", year, month, day), 3);
  EXPECT_EQ(year, 2003);
  EXPECT_EQ(ExtractDate(nullptr, year, month, day), 0);
}

TEST_F(DateFormat, ExtractTimeLeavesPartsItDoesNotFindAndKeepsWholeNumbers) {
  u16 hour = 1, minute = 2, second = 3;
  EXPECT_EQ(ExtractTime("10", hour, minute, second), 1);
  EXPECT_EQ(hour, 10);
  EXPECT_EQ(minute, 2);
  EXPECT_EQ(ExtractTime("11:75", hour, minute, second), 2);
  EXPECT_EQ(minute, 75);  // not masked as a packed word would be
  EXPECT_EQ(second, 3);
  // The leading space is skipped and dots separate the parts although the record says ':'.
  EXPECT_EQ(ExtractTime(" 838.59.61", hour, minute, second), 3);
  EXPECT_EQ(hour, 838);
  EXPECT_EQ(second, 61);
  EXPECT_EQ(ExtractTime("x", hour, minute, second), 0);
  EXPECT_EQ(ExtractTime(nullptr, hour, minute, second), 0);
  EXPECT_EQ(hour, 838);
}

TEST_F(DateFormat, DatesFormatInEveryOrder) {
  const u32 d = FBL_PackDate(1999, 12, 31);
  Use(0);
  EXPECT_EQ(DateText(d), "12/31/1999");
  Use(1, '.');
  EXPECT_EQ(DateText(d), "31.12.1999");
  Use(2, '-');
  EXPECT_EQ(DateText(d), "1999-12-31");
  // The year is padded to four digits, and a minus sign comes in addition to them.
  EXPECT_EQ(DateText(FBL_PackDate(5, 1, 2)), "0005-01-02");
  EXPECT_EQ(DateText(FBL_PackDate(-2, 5, 1)), "-0002-05-01");
  // An unknown order formats as empty text.
  Use(4);
  EXPECT_EQ(DateText(d), "");
}

TEST_F(DateFormat, PackingMasksMonthAndDayAndKeepsNegativeYears) {
  u32 d = FBL_PackDate(-2, 5, 1);
  EXPECT_EQ(FBL_DateYear(d), -2);
  EXPECT_EQ(FBL_DateMonth(d), 5);
  EXPECT_EQ(FBL_DateDay(d), 1);
  // The month keeps 4 bits and the day 5: 17 & 15 = 1 and 33 & 31 = 1, so out-of-range parts wrap
  // without spilling into their neighbours.
  EXPECT_EQ(FBL_PackDate(2000, 17, 33), FBL_PackDate(2000, 1, 1));
  EXPECT_EQ(FBL_PackDate(1999, 12, 31), (1999u << 9) | (12u << 5) | 31u);
  // Minute and second keep 6 bits each, so 65 becomes 1 and 70 becomes 6. The hour is on top and
  // 100 fits.
  u32 t = FBL_PackTime(100, 65, 70);
  EXPECT_EQ(FBL_TimeHour(t), 100u);
  EXPECT_EQ(FBL_TimeMinute(t), 1);
  EXPECT_EQ(FBL_TimeSecond(t), 6);
}

TEST_F(DateFormat, TimesParseAndFormat) {
  u32 v = 1;
  FBL_SetString(&v, kTypeTime, 4, "7:05:09");
  EXPECT_EQ(v, FBL_PackTime(7, 5, 9));
  FBL_SetString(&v, kTypeTime, 4, "23.59");
  EXPECT_EQ(v, FBL_PackTime(23, 59, 0));
  // The value still holds 23:59 here, so empty text has to write 0, not leave the old time.
  FBL_SetString(&v, kTypeTime, 4, "");
  EXPECT_EQ(v, 0u);
  char buf[16];
  v = FBL_PackTime(7, 5, 9);
  FBL_GetString(&v, kTypeTime, buf, sizeof buf);
  EXPECT_STREQ(buf, "07:05:09");
  Use(0, '/', '.');
  FBL_GetString(&v, kTypeTime, buf, sizeof buf);
  EXPECT_STREQ(buf, "07.05.09");
}

TEST_F(DateFormat, DateTimesRoundTripInEveryOrder) {
  const struct {
    u8 order;
    char dateSep;
    const char* text;
  } cases[] = {
      {2, '-', "2001-02-03 04:05:06"},
      {0, '/', "02/03/2001 04:05:06"},
      {1, '.', "03.02.2001 04:05:06"},
  };
  for (const auto& c : cases) {
    Use(c.order, c.dateSep, ':');
    i64 value = 1;
    FBL_SetString(&value, kTypeDateTime, 8, c.text);
    EXPECT_EQ(FBL_DateTimeDate(value), FBL_PackDate(2001, 2, 3)) << c.text;
    EXPECT_EQ(FBL_DateTimeTime(value), FBL_PackTime(4, 5, 6)) << c.text;
    char buf[32];
    char* end = FBL_GetString(&value, kTypeDateTime, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text);
    // The returned pointer is at the terminator, where a caller can go on appending.
    EXPECT_EQ(end, buf + std::strlen(c.text));
  }
}

TEST_F(DateFormat, DateTimeEdgeCases) {
  Use(0);
  i64 value = 1;
  FBL_SetString(&value, kTypeDateTime, 8, "1/2/05");  // no time part: 0
  EXPECT_EQ(FBL_DateTimeDate(value), FBL_PackDate(2005, 1, 2));
  EXPECT_EQ(FBL_DateTimeTime(value), 0u);
  FBL_SetString(&value, kTypeDateTime, 8, "-1/2/3000 10:00:00");
  EXPECT_EQ(FBL_DateYear(FBL_DateTimeDate(value)), -3000);
  char buf[32];
  FBL_GetString(&value, kTypeDateTime, buf, sizeof buf);
  EXPECT_STREQ(buf, "01/02/-3000 10:00:00");     // a negative year stays negative
  // The date takes 11 characters, so a buffer of 12 holds it and the terminator, and the time is
  // dropped.
  FBL_GetString(&value, kTypeDateTime, buf, 12);  // cut, still terminated
  EXPECT_STREQ(buf, "01/02/-3000");
  // With an unknown order even the valid time part is not kept: the whole value becomes 0.
  Use(3);
  FBL_SetString(&value, kTypeDateTime, 8, "1/2/2003 1:2:3");
  EXPECT_EQ(value, 0);
  value = FBL_PackDateTime(FBL_PackDate(2000, 1, 1), 0);
  FBL_GetString(&value, kTypeDateTime, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

// A negative year sets the top bit of the date, which lands in the sign bit of the 64-bit value,
// so such dates sort before all others. For equal dates the low half, the time, decides.
TEST_F(DateFormat, DateTimeIsOneSixtyFourBitNumberWithTheDateHigh) {
  Use(2, '-', ':');
  // In memory: (date << 32) | time in host order, so values sort as signed numbers.
  const char* ascending[] = {"-0005-01-01 23:59:59", "1999-12-31 23:59:59", "2001-02-03 04:05:06",
                             "2001-02-04 00:00:00", "2001-02-04 00:00:01"};
  i64 previous = INT64_MIN;
  for (const char* text : ascending) {
    i64 value = 0;
    FBL_SetString(&value, kTypeDateTime, 8, text);
    u32 date = 0;
    u32 time = 0;
    FBL_TextToDateTime(text, date, time);
    // The date is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(value, static_cast<i64>((u64(date) << 32) | time)) << text;
    EXPECT_GT(value, previous) << text;
    previous = value;
    char buf[32];
    FBL_GetString(&value, kTypeDateTime, buf, sizeof buf);
    EXPECT_STREQ(buf, text);
  }
}

TEST(DateStatics, SystemRecordIsMadeAndReleased) {
  // The init call replaces the global pointer, and the destroy call clears it, so the old one is
  // put back at the end.
  FBL_DTFormat* saved = gDTFormat;
  InitDateStaticData();
  ASSERT_NE(gSystemDTFormat, nullptr);
  EXPECT_EQ(gDTFormat, gSystemDTFormat);
  EXPECT_EQ(gSystemDTFormat->mDateOrder, 0);
  EXPECT_EQ(gSystemDTFormat->mDateSep, '/');
  EXPECT_EQ(gSystemDTFormat->mTimeSep, ':');
  EXPECT_EQ(gSystemDTFormat->mHighCentury, 1900);
  EXPECT_EQ(gSystemDTFormat->mLowCentury, 2000);
  EXPECT_EQ(gSystemDTFormat->mBound, 20);
  DestroyDateStaticData();
  EXPECT_EQ(gSystemDTFormat, nullptr);
  EXPECT_EQ(gDTFormat, nullptr);  // not left dangling

  // Without any record the conversions use the system defaults.
  u32 v = 0;
  FBL_SetString(&v, kTypeDate, 4, "12/31/99");
  EXPECT_EQ(v, FBL_PackDate(1999, 12, 31));
  gDTFormat = saved;
}

TEST(DateStatics, CurrentDateTimeIsTheLocalClock) {
  // The clock is read before and after the call, so a day, month or year that changes in between
  // is accepted from either side.
  std::time_t before = std::time(nullptr);
  FBL_DateTime dt;
  FBL_GetCurrentDateTime(&dt);
  std::time_t after = std::time(nullptr);
  // localtime returns a pointer to storage that its next call may overwrite, so each result is
  // copied out.
  std::tm a = *std::localtime(&before);
  std::tm b = *std::localtime(&after);
  EXPECT_TRUE(dt.year == a.tm_year + 1900 || dt.year == b.tm_year + 1900);
  EXPECT_TRUE(dt.month == a.tm_mon + 1 || dt.month == b.tm_mon + 1);
  EXPECT_TRUE(dt.day == a.tm_mday || dt.day == b.tm_mday);
  EXPECT_LE(dt.hour, 23);
  EXPECT_LE(dt.minute, 59);
  // 60 allows for a leap second.
  EXPECT_LE(dt.second, 60);
}

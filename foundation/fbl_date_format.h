// Dates and times: the packed words that fields store, the date-format record that
// decides how they read and write as text, and the current date and time.
// gDTFormat is one process-wide pointer that date and time fields re-point at their
// database's record before each conversion; conversions must not interleave.
#pragma once

#include "platform/types.h"

struct FBL_DTFormat {
  u8 mDateOrder;     // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char mDateSep;     // written between date parts
  char mTimeSep;     // written between time parts
  i32 mHighCentury;  // added to a two-digit year above the bound
  i32 mLowCentury;   // added to a two-digit year at or below the bound
  u16 mBound;        // 0 turns the century rule off
};

// The record built from the system's settings, and the one conversions use. A null
// gDTFormat converts with the system defaults.
extern FBL_DTFormat* gSystemDTFormat;
extern FBL_DTFormat* gDTFormat;

// The system's record: *gSystemDTFormat once set up, before that the defaults built from
// the system's settings (never an all-zero record).
FBL_DTFormat FBL_GetSystemDTFormat();

void InitDateStaticData();
void DestroyDateStaticData();

struct FBL_DateTime {
  i32 year;
  u16 month;
  u16 day;
  u16 hour;
  u16 minute;
  u16 second;
};

// Fills dt from the system clock (local time).
void FBL_GetCurrentDateTime(FBL_DateTime* dt);

// Date word: year << 9 | month << 5 | day (the year may be negative); time word:
// hour << 12 | minute << 6 | second. Month, day, minute and second are masked.
inline u32 FBL_PackDate(i32 year, u32 month, u32 day) {
  return (static_cast<u32>(year) << 9) | ((month & 15u) << 5) | (day & 31u);
}
inline u32 FBL_PackTime(u32 hour, u32 minute, u32 second) {
  return (hour << 12) | ((minute & 63u) << 6) | (second & 63u);
}
// A DateTime value in memory: one 64-bit integer, the date word in the high half, so
// that values sort as signed 64-bit numbers; stored as one 8-byte value in the file's
// byte order.
inline i64 FBL_PackDateTime(u32 date, u32 time) {
  return static_cast<i64>((static_cast<u64>(date) << 32) | time);
}
inline u32 FBL_DateTimeDate(i64 value) { return static_cast<u32>(static_cast<u64>(value) >> 32); }
inline u32 FBL_DateTimeTime(i64 value) { return static_cast<u32>(static_cast<u64>(value)); }
inline i32 FBL_DateYear(u32 date) { return static_cast<i32>(date) >> 9; }
inline u16 FBL_DateMonth(u32 date) { return static_cast<u16>((date >> 5) & 15u); }
inline u16 FBL_DateDay(u32 date) { return static_cast<u16>(date & 31u); }
inline u32 FBL_TimeHour(u32 time) { return time >> 12; }
inline u16 FBL_TimeMinute(u32 time) { return static_cast<u16>((time >> 6) & 63u); }
inline u16 FBL_TimeSecond(u32 time) { return static_cast<u16>(time & 63u); }

// Parses a date in the order of gDTFormat: a leading "-" negates the year, any one
// character separates the parts, then the century rule. Parts the text does not give
// are left as they are; returns how many of the three parts were read.
i32 ExtractDate(const char* text, i32& year, u16& month, u16& day);
// Parses a time as hour, any one character, minute, any one character, second (each
// as sscanf reads "%hu"). Parts the text does not give are left as they are; returns
// how many of the three parts were read.
i32 ExtractTime(const char* text, u16& hour, u16& minute, u16& second);

// Text forms of the packed words by gDTFormat. The parsers give 0 for parts the text
// does not hold; the formatters write an empty text for a date order outside 0..2 and
// return the length written (at most size - 1).
u32 FBL_TextToDate(const char* text);
u32 FBL_TextToTime(const char* text);
void FBL_TextToDateTime(const char* text, u32& date, u32& time);
u32 FBL_DateToText(u32 date, char* buffer, u32 size);
u32 FBL_TimeToText(u32 time, char* buffer, u32 size);
u32 FBL_DateTimeToText(u32 date, u32 time, char* buffer, u32 size);

// Invariants kept here: a date or time item answers 0 whenever mIsNull is set; the
// source field is read only through its field item (positioned on, or computed for,
// the record asked for before its NULL state is read); no integer operation is
// undefined (day numbers and periods combine in 64 or unsigned 32 bits); the text
// items never write past their room and their declared length covers every text they
// make.
#include "expressions/obl_item_func_date.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "expressions/obl_date_calc.h"
#include "expressions/obl_item_field.h"
#include "foundation/fbl_date_format.h"
#include "foundation/fbl_field_types.h"
#include "kernel/fbl_base_field.h"

namespace {

// The longest texts FROM_DAYS and SEC_TO_TIME make: "mm/dd/10000", and a sign, the 16
// digits of 2^63 / 3600 and ":mm:ss".
constexpr u32 kFromDaysLength = 11;
// 1 for the sign, 16 for the hours and 6 for ":mm:ss" make 23; the NUL is not counted.
constexpr u32 kSecToTimeLength = 23;
// The room a date or time text argument is read into.
constexpr u32 kTextRoom = 24;

// Keeps the low 32 bits: 2^32 + 5 becomes 5.
i32 Narrow(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// The settings the parser gives the integer items.
void AsInteger(OBL_Item& item) {
  item.mResultType = OBL_Item::kResultInteger;
  item.mLengthType = OBL_Item::kLengthBounded;
  item.mMaxLength = 21;
}

}  // namespace

// ---- the date and time base ------------------------------------------------------------

OBL_Item_Func_DateTime::OBL_Item_Func_DateTime(OBL_Item* date) : OBL_Item_Func(date) { InitSelf(); }

OBL_Item_Func_DateTime::OBL_Item_Func_DateTime(OBL_Item* date, OBL_Item* second) : OBL_Item_Func(date, second) {
  InitSelf();
}

// Chooses once, at construction, where GetDate and GetTime read from. Text is the default; only a
// field item over a Date, Time or DateTime field gets another kind, and only then is mSourceField
// set.
void OBL_Item_Func_DateTime::InitSelf() {
  mLengthType = kLengthBounded;
  mMaxLength = 32;
  mSourceKind = kSourceText;
  mSourceField = nullptr;
  if (mArgCount == 0 || mArgs[0]->GetType() != kField) return;
  FBL_BaseField* field = static_cast<OBL_Item_Field*>(mArgs[0])->GetField();
  switch (field ? field->GetType() : 0) {
    case kTypeDate:
      mSourceKind = kSourceDate;
      break;
    case kTypeTime:
      mSourceKind = kSourceTime;
      break;
    case kTypeDateTime:
      mSourceKind = kSourceDateTime;
      break;
    default:
      return;
  }
  mSourceField = field;
}

char* OBL_Item_Func_DateTime::str_val(u32 recID, char* buffer, u32 size) {
  return TextOf(llong_val(recID), kTypeLLong, buffer, size);
}

bool OBL_Item_Func_DateTime::SourceWord(u32 recID, bool time, u32& word) {
  word = 0;
  // A Time field has no date and a Date field has no time, so asking for the part the field lacks
  // gives NULL. GetDate and GetTime handle the text kind before they call this.
  if (mSourceKind != (time ? kSourceTime : kSourceDate) && mSourceKind != kSourceDateTime) {
    mIsNull = 1;
    return false;
  }
  const void* value = nullptr;
  // ValueFor must run first: its result tells whether the record has a value, and it fills in the
  // pointer. If it succeeds with a null pointer, word stays 0 and the call still returns true.
  mIsNull = static_cast<OBL_Item_Field*>(mArgs[0])->ValueFor(recID, value) ? 0 : 1;
  if (mIsNull) return false;
  if (value && mSourceKind == kSourceDateTime) {
    i64 dateTime;
    std::memcpy(&dateTime, value, sizeof dateTime);
    word = time ? FBL_DateTimeTime(dateTime) : FBL_DateTimeDate(dateTime);
  } else if (value) {
    std::memcpy(&word, value, sizeof word);
  }
  return true;
}

bool OBL_Item_Func_DateTime::SourceText(u32 recID, char* text, u32 size) {
  text[0] = '\0';
  mArgs[0]->str_val(recID, text, size);
  mIsNull = mArgs[0]->mIsNull;
  return !mIsNull;
}

bool OBL_Item_Func_DateTime::GetDate(u32 recID, i32& year, u16& month, u16& day) {
  year = 0;
  month = 0;
  day = 0;
  if (mSourceKind == kSourceText) {
    char text[kTextRoom];
    if (!SourceText(recID, text, sizeof text)) return false;
    ExtractDate(text, year, month, day);
    return true;
  }
  u32 date;
  if (!SourceWord(recID, false, date)) return false;
  year = FBL_DateYear(date);
  month = FBL_DateMonth(date);
  day = FBL_DateDay(date);
  return true;
}

bool OBL_Item_Func_DateTime::GetTime(u32 recID, u16& hour, u16& minute, u16& second) {
  hour = 0;
  minute = 0;
  second = 0;
  if (mSourceKind == kSourceText) {
    char text[kTextRoom];
    if (!SourceText(recID, text, sizeof text)) return false;
    ExtractTime(text, hour, minute, second);
    return true;
  }
  u32 time;
  if (!SourceWord(recID, true, time)) return false;
  hour = static_cast<u16>(FBL_TimeHour(time));
  minute = FBL_TimeMinute(time);
  second = FBL_TimeSecond(time);
  return true;
}

// ---- the date items ------------------------------------------------------------------

#define OBL_DATE_ITEM(Name, result)                      \
  i32 Name::long_val(u32 recID) {                        \
    i32 year;                                            \
    u16 month, day;                                      \
    if (!GetDate(recID, year, month, day)) return 0;     \
    return result;                                       \
  }
// GetDate comes first and a NULL source ends with 0; then the result expression works on year,
// month and day. DayOfYear is the distance from January 1 plus 1: for 1 March 2023, 59 + 1 = 60.
// Quarter rounds up by whole division: month 3 gives 5 / 3 = 1, month 4 gives 6 / 3 = 2, month 12
// gives 14 / 3 = 4. WeekDay counts from 1 when mSundayFirst is set, otherwise from 0.
OBL_DATE_ITEM(OBL_Item_Func_Year, year)
OBL_DATE_ITEM(OBL_Item_Func_Month, month)
OBL_DATE_ITEM(OBL_Item_Func_DayOfMonth, day)
OBL_DATE_ITEM(OBL_Item_Func_DayOfYear,
              static_cast<u16>(static_cast<u32>(calc_daynr(year, month, day)) -
                               static_cast<u32>(calc_daynr(year, 1, 1)) + 1))
OBL_DATE_ITEM(OBL_Item_Func_Quarter, static_cast<u16>((month + 2) / 3))
OBL_DATE_ITEM(OBL_Item_Func_To_Days, calc_daynr(year, month, day))
OBL_DATE_ITEM(OBL_Item_Func_WeekDay,
              calc_weekday(calc_daynr(year, month, day), mSundayFirst != 0) + (mSundayFirst ? 1 : 0))
#undef OBL_DATE_ITEM

#define OBL_TIME_ITEM(Name, result)                         \
  i32 Name::long_val(u32 recID) {                           \
    u16 hour, minute, second;                               \
    if (!GetTime(recID, hour, minute, second)) return 0;    \
    return result;                                          \
  }
OBL_TIME_ITEM(OBL_Item_Func_Hour, hour)
OBL_TIME_ITEM(OBL_Item_Func_Minute, minute)
OBL_TIME_ITEM(OBL_Item_Func_Second, second)
OBL_TIME_ITEM(OBL_Item_Func_Time_To_Sek, 3600 * i32(hour) + 60 * i32(minute) + i32(second))
#undef OBL_TIME_ITEM

i32 OBL_Item_Func_Week::long_val(u32 recID) {
  i32 year;
  u16 month, day;
  if (!GetDate(recID, year, month, day)) return 0;
  bool sundayFirst = true;
  if (mArgCount > 1) {
    // Mode 0 starts the week on Sunday, as a missing second argument does; any other mode clears
    // sundayFirst. A NULL mode makes the result NULL.
    const i32 mode = mArgs[1]->long_val(recID);
    if ((mIsNull = mArgs[1]->mIsNull)) return 0;
    sundayFirst = mode == 0;
  }
  const i64 n = calc_daynr(year, month, day);
  i64 first = calc_daynr(year, 1, 1);
  const i32 w = calc_weekday(static_cast<i32>(first), sundayFirst);
  // The first days of January before a week of four days belong to last year's week.
  if (month == 1 && w > 3 && day <= 7 - w) return 0;
  // Week 1 is the first with at least four days in the year. With w = 4, January 1 has three days
  // left in its week, so first moves on to January 4, and January 1 to 3 have returned 0 above.
  // With w = 2 it moves back two days, to December 30.
  first = w > 3 ? first + 7 - w : first - w;
  // Whole weeks since first, counted from 1. The last days of December are not carried over to
  // week 1 of the next year: with w = 0, December 31 of a common year gives 364 / 7 + 1 = 53.
  return Narrow((n - first) / 7 + 1);
}

// ---- periods -------------------------------------------------------------------------

OBL_Item_Func_Period::OBL_Item_Func_Period(OBL_Item* first, OBL_Item* second) : OBL_Item_Func_Int(first, second) {
  AsInteger(*this);
}

bool OBL_Item_Func_Period::Periods(u32 recID, i32& first, i32& second) {
  first = mArgs[0]->long_val(recID);
  // A first period of 0 ends the work with mIsNull clear, so both items return a plain 0 rather
  // than NULL, and the second argument is not asked.
  if ((mIsNull = mArgs[0]->mIsNull) || first == 0) return false;
  second = mArgs[1]->long_val(recID);
  return !(mIsNull = mArgs[1]->mIsNull);
}

i32 OBL_Item_Func_Period_Add::long_val(u32 recID) {
  i32 period, months;
  if (!Periods(recID, period, months)) return 0;
  // Unsigned addition lets months be negative without signed overflow: month number 100 and -1
  // give 99 after the wrap at 2^32.
  return convert_month_to_period(static_cast<u32>(convert_period_to_month(period)) + static_cast<u32>(months));
}

i32 OBL_Item_Func_Period_Diff::long_val(u32 recID) {
  i32 first, second;
  if (!Periods(recID, first, second)) return 0;
  return static_cast<i32>(static_cast<u32>(convert_period_to_month(first)) -
                          static_cast<u32>(convert_period_to_month(second)));
}

// ---- dates and times as text -----------------------------------------------------------

char* OBL_Item_Func_From_Days::str_val(u32 recID, char* buffer, u32 size) {
  // Asked for even without a buffer, because this call is what brings the argument's NULL state up
  // to date.
  const i64 n = mArgs[0]->llong_val(recID);
  if (!buffer || size == 0) {
    mIsNull = mArgs[0]->mIsNull;
    return buffer;
  }
  if (mArgs[0]->mIsNull) return Null(buffer);
  i32 year;
  u16 month, day;
  get_date_from_daynr(static_cast<i32>(static_cast<u32>(static_cast<u64>(n))), &year, &month, &day);
  return Done(buffer + FBL_DateToText(FBL_PackDate(year, month, day), buffer, size));
}

u32 OBL_Item_Func_From_Days::define_length(u32 recID) {
  (void)recID;
  return kFromDaysLength;
}

char* OBL_Item_Func_Sec_To_Time::str_val(u32 recID, char* buffer, u32 size) {
  const i64 n = mArgs[0]->llong_val(recID);
  if (!buffer || size == 0) {
    mIsNull = mArgs[0]->mIsNull;
    return buffer;
  }
  if (mArgs[0]->mIsNull) return Null(buffer);
  // Negated as an unsigned word: the most negative value has its magnitude too.
  const bool negative = n < 0;
  const u64 seconds = negative ? 0 - static_cast<u64>(n) : static_cast<u64>(n);
  // Hours are not reduced to a day and get at least two digits: 90,000 gives "25:00:00" and -3,661
  // gives "-01:01:01".
  const int written = std::snprintf(buffer, size, "%s%02" PRIu64 ":%02u:%02u", negative ? "-" : "", seconds / 3600,
                                    static_cast<unsigned>(seconds % 3600 / 60), static_cast<unsigned>(seconds % 60));
  // snprintf returns the length the full text needs, not what it wrote: "01:02:03" with size 6
  // returns 8, but 5 characters stand in the buffer. A failure counts as 0.
  const u32 length = written < 0 ? 0 : static_cast<u32>(written) < size ? static_cast<u32>(written) : size - 1;
  return Done(buffer + length);
}

u32 OBL_Item_Func_Sec_To_Time::define_length(u32 recID) {
  (void)recID;
  return kSecToTimeLength;
}

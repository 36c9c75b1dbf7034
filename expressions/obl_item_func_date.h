// The date and time items: YEAR, MONTH, DAYOFMONTH, DAYOFYEAR, QUARTER, TO_DAYS,
// WEEKDAY, DAYOFWEEK, WEEK, HOUR, MINUTE, SECOND and TIME_TO_SEC read a date or a time
// from their first argument; PERIOD_ADD and PERIOD_DIFF compute with YYMM or YYYYMM
// periods; FROM_DAYS and SEC_TO_TIME make a date or a time as text.
//
// OBL_Item_Func_DateTime, the base of the items that read a date or time, takes it
// from the value of a Date, Time or DateTime field when its first argument is a field
// item of such a field (the field positioned on, or computed for, the record asked
// for, as the field items do), else from the argument's text: dates in the order of
// gDTFormat (ExtractDate), times as hour, separator, minute, separator, second; parts
// the text does not give are 0. A Time field given to a date function, a Date field
// given to a time function and a NULL argument make the result NULL (0). Their numbers
// come from long_val: llong_val sign-extends it, double_val converts that, and the text
// is its decimal form. They are bounded to 32 characters.
//
// Callers guarantee what every item needs (one evaluation at a time; the fields
// outlive the tree) and that gDTFormat names the format to use, or is null for the
// system defaults.
#pragma once

#include "expressions/obl_item_func.h"
#include "expressions/obl_item_func_string.h"

class OBL_Item_Func_DateTime : public OBL_Item_Func {
 public:
  enum SourceKind : u8 { kSourceText = 0, kSourceDate = 1, kSourceTime = 2, kSourceDateTime = 3 };

  explicit OBL_Item_Func_DateTime(OBL_Item* date);
  OBL_Item_Func_DateTime(OBL_Item* date, OBL_Item* second);

  i32 long_val(u32 recID) override = 0;
  i64 llong_val(u32 recID) override { return long_val(recID); }
  double double_val(u32 recID) override { return static_cast<double>(llong_val(recID)); }
  // The decimal text of llong_val ("0" for NULL, with mIsNull set), cut to size - 1.
  char* str_val(u32 recID, char* buffer, u32 size) override;
  using OBL_Item::str_val;

  // Bounded to 32 characters; the source kind and field from the first argument.
  void InitSelf();

  u8 mSourceKind = kSourceText;
  FBL_BaseField* mSourceField = nullptr;

 protected:
  // The date or the time of the record; false (mIsNull set) for NULL.
  bool GetDate(u32 recID, i32& year, u16& month, u16& day);
  bool GetTime(u32 recID, u16& hour, u16& minute, u16& second);
  // The date (or time) word of the source field for the record; false (mIsNull set)
  // when NULL or when the field is of the other kind.
  bool SourceWord(u32 recID, bool time, u32& word);
  // The first argument's text for the record; false (mIsNull set) when NULL.
  bool SourceText(u32 recID, char* text, u32 size);
};

#define OBL_DECLARE_DATE_ITEM(Name)                                              \
  class Name final : public OBL_Item_Func_DateTime {                             \
   public:                                                                       \
    explicit Name(OBL_Item* date) : OBL_Item_Func_DateTime(date) {}              \
    i32 long_val(u32 recID) override;                                            \
    using OBL_Item_Func_DateTime::str_val;                                       \
  };
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_Year)
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_Month)
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_DayOfMonth)
// The day of the year, 1 for 1 January.
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_DayOfYear)
// (month + 2) / 3.
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_Quarter)
// The day number (calc_daynr).
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_To_Days)
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_Hour)
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_Minute)
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_Second)
// 3600 x hour + 60 x minute + second.
OBL_DECLARE_DATE_ITEM(OBL_Item_Func_Time_To_Sek)
#undef OBL_DECLARE_DATE_ITEM

// WEEKDAY (mSundayFirst 0): 0 Monday to 6 Sunday; DAYOFWEEK (mSundayFirst 1): 1 Sunday
// to 7 Saturday. The parser sets the flag.
class OBL_Item_Func_WeekDay final : public OBL_Item_Func_DateTime {
 public:
  explicit OBL_Item_Func_WeekDay(OBL_Item* date, bool sundayFirst = false)
      : OBL_Item_Func_DateTime(date), mSundayFirst(sundayFirst ? 1 : 0) {}
  i32 long_val(u32 recID) override;
  using OBL_Item_Func_DateTime::str_val;

  u32 mSundayFirst;
};

// WEEK(date [, mode]): the week of the year, weeks starting on Sunday (no mode, or a
// mode of 0) or on Monday; week 1 is the first with four days or more in the year, days
// before it are in week 0, and late December days may be in week 53.
class OBL_Item_Func_Week final : public OBL_Item_Func_DateTime {
 public:
  explicit OBL_Item_Func_Week(OBL_Item* date) : OBL_Item_Func_DateTime(date) {}
  OBL_Item_Func_Week(OBL_Item* date, OBL_Item* mode) : OBL_Item_Func_DateTime(date, mode) {}
  i32 long_val(u32 recID) override;
  using OBL_Item_Func_DateTime::str_val;
};

// PERIOD_ADD(p, n): the period n months after p; PERIOD_DIFF(p1, p2): the months from
// p2 to p1. A first period of 0 gives 0 without asking the second argument. Every
// request kind answers: llong_val is long_val sign-extended. Integer, bounded to 21
// characters, as the parser makes them.
class OBL_Item_Func_Period : public OBL_Item_Func_Int {
 public:
  OBL_Item_Func_Period(OBL_Item* first, OBL_Item* second);
  i64 llong_val(u32 recID) override { return long_val(recID); }
  using OBL_Item_Func_Int::str_val;

 protected:
  // Both periods in order; false when the first is NULL or 0 (mIsNull from it) or the
  // second is NULL.
  bool Periods(u32 recID, i32& first, i32& second);
};

#define OBL_DECLARE_PERIOD_ITEM(Name)                                                \
  class Name final : public OBL_Item_Func_Period {                                   \
   public:                                                                           \
    Name(OBL_Item* first, OBL_Item* second) : OBL_Item_Func_Period(first, second) {} \
    i32 long_val(u32 recID) override;                                                \
  };
OBL_DECLARE_PERIOD_ITEM(OBL_Item_Func_Period_Add)
OBL_DECLARE_PERIOD_ITEM(OBL_Item_Func_Period_Diff)
#undef OBL_DECLARE_PERIOD_ITEM

// FROM_DAYS(n): the date of day number n (its low 32 bits) as gDTFormat writes a date;
// outside the valid day numbers the zero date. SEC_TO_TIME(n): n seconds as
// [-]hh:mm:ss, the hours in full (at least two digits), for every 64-bit n. Both are
// bounded to the longest text they make (11 and 23 characters), whatever the argument.
#define OBL_DECLARE_DATE_TEXT_ITEM(Name)                                  \
  class Name final : public OBL_Item_Func_String {                        \
   public:                                                                \
    explicit Name(OBL_Item* number) : OBL_Item_Func_String(number) {}     \
    char* str_val(u32 recID, char* buffer, u32 size) override;            \
    using OBL_Item_Func_String::str_val;                                  \
    void setup_length_type() override { mLengthType = kLengthBounded; }   \
    u32 define_length(u32 recID) override;                                \
  };
OBL_DECLARE_DATE_TEXT_ITEM(OBL_Item_Func_From_Days)
OBL_DECLARE_DATE_TEXT_ITEM(OBL_Item_Func_Sec_To_Time)
#undef OBL_DECLARE_DATE_TEXT_ITEM

// The date and time items: texts in the three date orders (parts a text lacks are 0),
// Date, Time and DateTime fields (the wrong kind NULL, the field positioned on the
// record asked for before its NULL state is read, a calculated field computed, a cycle
// NULL), WEEK in both modes around each New Year 1995-2010 against Python, the answers
// in every request kind, the periods (every request kind answers), and FROM_DAYS and
// SEC_TO_TIME in the three date orders with the room of their whole text.
#include "expressions/obl_item_func_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "expressions/obl_date_calc.h"
#include "expressions/obl_item_func_oper.h"
#include "foundation/fbl_date_format.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_date_time.h"
#include "tests/support/calendar_fixture.h"
#include "tests/support/date_format_scope.h"
#include "tests/support/date_reference.h"
#include "tests/support/item_trees.h"
#include "tests/support/text_field_double.h"

namespace {

using std::string;
using Make = std::function<OBL_Item*(OBL_Item*)>;

const std::map<string, Make>& Functions() {
  static const std::map<string, Make> table = {
      {"YEAR", [](OBL_Item* a) { return new OBL_Item_Func_Year(a); }},
      {"MONTH", [](OBL_Item* a) { return new OBL_Item_Func_Month(a); }},
      {"DAYOFMONTH", [](OBL_Item* a) { return new OBL_Item_Func_DayOfMonth(a); }},
      {"DAYOFYEAR", [](OBL_Item* a) { return new OBL_Item_Func_DayOfYear(a); }},
      {"QUARTER", [](OBL_Item* a) { return new OBL_Item_Func_Quarter(a); }},
      {"TO_DAYS", [](OBL_Item* a) { return new OBL_Item_Func_To_Days(a); }},
      {"WEEKDAY", [](OBL_Item* a) { return new OBL_Item_Func_WeekDay(a, false); }},
      {"DAYOFWEEK", [](OBL_Item* a) { return new OBL_Item_Func_WeekDay(a, true); }},
      {"WEEK", [](OBL_Item* a) { return new OBL_Item_Func_Week(a); }},
      {"HOUR", [](OBL_Item* a) { return new OBL_Item_Func_Hour(a); }},
      {"MINUTE", [](OBL_Item* a) { return new OBL_Item_Func_Minute(a); }},
      {"SECOND", [](OBL_Item* a) { return new OBL_Item_Func_Second(a); }},
      {"TIME_TO_SEC", [](OBL_Item* a) { return new OBL_Item_Func_Time_To_Sek(a); }},
  };
  return table;
}
const char* const kDateFunctions[] = {"YEAR",    "MONTH",   "DAYOFMONTH", "DAYOFYEAR", "QUARTER",
                                      "TO_DAYS", "WEEKDAY", "DAYOFWEEK",  "WEEK"};
const char* const kTimeFunctions[] = {"HOUR", "MINUTE", "SECOND", "TIME_TO_SEC"};

std::unique_ptr<OBL_Item> Make1(const string& name, OBL_Item* arg) {
  return std::unique_ptr<OBL_Item>(Functions().at(name)(arg));
}

// "NULL" or the value of long_val.
string Answer(OBL_Item& item, u32 recID = 0) {
  const i32 v = item.long_val(recID);
  return item.mIsNull ? "NULL" : std::to_string(v);
}

string Answer(const string& name, OBL_Item* arg, u32 recID = 0) { return Answer(*Make1(name, arg), recID); }

string Text(OBL_Item& item, u32 recID = 0, u32 size = 64) {
  char buffer[64];
  char* end = item.str_val(recID, buffer, size);
  EXPECT_EQ(end, buffer + std::char_traits<char>::length(buffer));
  return buffer;
}

// The string form without a limit; "NULL" for no string.
string Whole(OBL_Item& item, u32 recID = 0) {
  std::unique_ptr<FBL_String> s(item.str_val(recID, 0xFFFFFFFFu));
  return s ? string(s->c_str(), s->GetLength()) : "NULL";
}

i64 DateTimeValue(i32 y, u32 mo, u32 d, u32 h, u32 mi, u32 s) {
  return FBL_PackDateTime(FBL_PackDate(y, mo, d), FBL_PackTime(h, mi, s));
}

// ---- texts --------------------------------------------------------------------------

TEST(DateItems, ReadATextInEachDateOrder) {
  struct Case {
    u8 order;
    const char* text;
    // YEAR, MONTH, DAYOFMONTH, DAYOFYEAR, QUARTER, TO_DAYS, WEEKDAY, DAYOFWEEK, WEEK
    i32 expected[9];
  } cases[] = {
      {0, "02/29/2004", {2004, 2, 29, 60, 1, 732005, 6, 1, 9}},
      {1, "29.02.2004", {2004, 2, 29, 60, 1, 732005, 6, 1, 9}},
      {2, "2004-02-29", {2004, 2, 29, 60, 1, 732005, 6, 1, 9}},
      {0, "01/01/2000", {2000, 1, 1, 1, 1, 730485, 5, 7, 0}},
      {0, "12/31/1999 23:59:59", {1999, 12, 31, 365, 4, 730484, 4, 6, 52}},
      {1, "1.10.05", {2005, 10, 1, 274, 4, 732585, 5, 7, 39}},     // two digits: the century rule
      {2, "96-7-4", {1996, 7, 4, 186, 3, 729209, 3, 5, 27}},       // 96 > 20: 1900
      {2, "10000-3-15", {10000, 3, 15, 75, 1, 3652499, 2, 4, 11}},  // the last valid day
  };
  for (const Case& c : cases) {
    DateFormatScope format(c.order);
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(Answer(kDateFunctions[i], Txt(c.text)), std::to_string(c.expected[i]))
          << kDateFunctions[i] << "('" << c.text << "') in order " << int(c.order);
  }
  const string times[][5] = {{"10:20:30", "10", "20", "30", "37230"},
                             {"838.59.59", "838", "59", "59", "3020399"},
                             {"65535:0:0", "65535", "0", "0", "235926000"}};
  for (const auto& t : times)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Answer(kTimeFunctions[i], Txt(t[0].c_str())), t[i + 1]) << t[0];
}

TEST(DateItems, APartOfTheTextThatIsMissingIsZero) {
  // The same item over a text field: what one record's text gave is not kept for the
  // next record's shorter text.
  DateFormatScope format(2);
  TextFieldDouble s("s", kTypeString, 30);
  s.mRecords = {string("2004-05-06 07:08:09"), string("2004"), string(""), string("x")};
  for (const char* name : {"MONTH", "DAYOFMONTH", "QUARTER"}) {
    auto item = Make1(name, FieldItem(&s));
    EXPECT_NE(Answer(*item, 1), "0");
    EXPECT_EQ(Answer(*item, 2), "0") << name;
    EXPECT_EQ(Answer(*item, 3), "0") << name;  // an empty text is a value, not NULL
  }
  auto year = Make1("YEAR", FieldItem(&s));
  EXPECT_EQ(Answer(*year, 1), "2004");
  EXPECT_EQ(Answer(*year, 2), "2004");
  EXPECT_EQ(Answer(*year, 4), "0");
  // TO_DAYS and the others compute with the zeros.
  EXPECT_EQ(Answer("TO_DAYS", Txt("2004")), std::to_string(calc_daynr(2004, 0, 0)));
  // Time texts with parts missing.
  s.mRecords = {string("10:20:30"), string("10"), string("10:20")};
  auto minute = Make1("MINUTE", FieldItem(&s));
  auto second = Make1("SECOND", FieldItem(&s));
  EXPECT_EQ(Answer(*second, 1), "30");
  EXPECT_EQ(Answer(*minute, 2), "0");
  EXPECT_EQ(Answer(*second, 2), "0");
  EXPECT_EQ(Answer(*minute, 3), "20");
  EXPECT_EQ(Answer(*second, 3), "0");
}

TEST(DateItems, ANullArgumentIsNullAndEveryResultIsZero) {
  for (const auto& [name, make] : Functions()) {
    std::unique_ptr<OBL_Item> item(make(ProbeItem::Null(OBL_Item::kResultString)));
    EXPECT_EQ(item->long_val(1), 0);
    EXPECT_EQ(item->mIsNull, 1u) << name;
    EXPECT_EQ(item->llong_val(1), 0);
    EXPECT_EQ(item->mIsNull, 1u) << name;
    EXPECT_EQ(item->double_val(1), 0.0);
    EXPECT_EQ(Text(*item, 1), "0");
    EXPECT_EQ(item->mIsNull, 1u) << name;
    // A missing argument is an empty item: NULL too.
    EXPECT_EQ(Answer(name, nullptr), "NULL") << name;
  }
}

TEST(DateItems, EveryRequestKindAnswersFromLongVal) {
  DateFormatScope format(0);
  // A negative year: the 64-bit value is the 32-bit one sign-extended.
  auto year = Make1("YEAR", Txt("-01/02/3000"));
  EXPECT_EQ(year->long_val(0), -3000);
  EXPECT_EQ(year->llong_val(0), -3000);
  EXPECT_EQ(year->double_val(0), -3000.0);
  EXPECT_EQ(Text(*year), "-3000");
  EXPECT_EQ(Text(*year, 0, 3), "-3");
  EXPECT_EQ(Whole(*year), "-3000");
  EXPECT_EQ(year->mIsNull, 0u);
  // Built as the parser builds them: result type left to it, bounded to 32.
  for (const auto& [name, make] : Functions()) {
    std::unique_ptr<OBL_Item> item(make(Txt("1/1/2000")));
    EXPECT_EQ(item->mResultType, OBL_Item::kResultNone) << name;
    EXPECT_EQ(item->mLengthType, u32(OBL_Item::kLengthBounded)) << name;
    EXPECT_EQ(item->mMaxLength, 32u) << name;
    EXPECT_EQ(item->GetType(), OBL_Item::kFunction);
    auto* date = static_cast<OBL_Item_Func_DateTime*>(item.get());
    EXPECT_EQ(date->mSourceKind, OBL_Item_Func_DateTime::kSourceText);
    EXPECT_EQ(date->mSourceField, nullptr);
  }
}

// ---- fields --------------------------------------------------------------------------

// The items over Date, Time and DateTime fields of a table (records written straight
// into the fields' files).
class DateFieldItems : public CalendarFixture {
 protected:
  template <class F>
  F* Add(const char* name) {
    return Adopt(new F(name, kFBL_Nullable));
  }
  // A calculated Date field whose method is the tree given, in the table after it was
  // made (opening the table compiles a method text, which this tree stands in for).
  BF_DATE* AddCalculated(const char* name, std::function<OBL_Item*(BF_DATE*)> tree) {
    BF_DATE* f = Adopt(new BF_DATE(name, kFBL_Nullable), false);
    f->SetMethod("calculated", false, false);
    f->GetDescriptor()->mMethod = tree(f);
    f->ConnectToTable(mTable.get(), true, true);
    return f;
  }
  // Record r of the field: the value (nullopt: NULL), written into the field's files.
  template <class F>
  static void Write(F* field, u32 r, std::optional<typename F::Value> value) {
    if (value)
      field->Put(*value);
    else
      field->SetBlank();
    field->WriteRecord(r);
  }
};

TEST_P(DateFieldItems, DateTimeAndDateTimeFields) {
  BF_DATE* date = Add<BF_DATE>("d");
  BF_TIME* time = Add<BF_TIME>("t");
  BF_DateTime* both = Add<BF_DateTime>("dt");
  mTable->CreateAll();
  Write(date, 1, static_cast<i32>(FBL_PackDate(2004, 2, 29)));
  Write(time, 1, FBL_PackTime(10, 20, 30));
  Write(both, 1, DateTimeValue(2004, 2, 29, 10, 20, 30));
  Write<BF_DATE>(date, 2, std::nullopt);
  Write<BF_TIME>(time, 2, std::nullopt);
  Write<BF_DateTime>(both, 2, std::nullopt);
  struct Source {
    FBL_BaseField* field;
    OBL_Item_Func_DateTime::SourceKind kind;
    bool date, time;
  } sources[] = {{date, OBL_Item_Func_DateTime::kSourceDate, true, false},
                 {time, OBL_Item_Func_DateTime::kSourceTime, false, true},
                 {both, OBL_Item_Func_DateTime::kSourceDateTime, true, true}};
  const std::map<string, string> expected = {
      {"YEAR", "2004"},     {"MONTH", "2"},      {"DAYOFMONTH", "29"}, {"DAYOFYEAR", "60"},
      {"QUARTER", "1"},     {"TO_DAYS", "732005"}, {"WEEKDAY", "6"},   {"DAYOFWEEK", "1"},
      {"WEEK", "9"},        {"HOUR", "10"},      {"MINUTE", "20"},     {"SECOND", "30"},
      {"TIME_TO_SEC", "37230"}};
  for (const Source& s : sources)
    for (const auto& [name, value] : expected) {
      auto item = Make1(name, FieldItem(s.field));
      auto* source = static_cast<OBL_Item_Func_DateTime*>(item.get());
      EXPECT_EQ(source->mSourceKind, s.kind);
      EXPECT_EQ(source->mSourceField, s.field);
      const bool isTime = name == "HOUR" || name == "MINUTE" || name == "SECOND" || name == "TIME_TO_SEC";
      // YEAR of a Time field and HOUR of a Date field are NULL.
      EXPECT_EQ(Answer(*item, 1), (isTime ? s.time : s.date) ? value : "NULL") << name << " of " << s.field->GetName().c_str();
      EXPECT_EQ(Answer(*item, 2), "NULL") << name;
    }
  // Any other field is read as text (no String field class yet: the double).
  TextFieldDouble text("s", kTypeString, 20);
  text.mRecords = {string("02/29/2004")};
  auto year = Make1("YEAR", FieldItem(&text));
  EXPECT_EQ(static_cast<OBL_Item_Func_DateTime*>(year.get())->mSourceKind, OBL_Item_Func_DateTime::kSourceText);
  EXPECT_EQ(Answer(*year, 1), "2004");
  mTable->CloseAll();
}

TEST_P(DateFieldItems, TheFieldStandsOnTheRecordAskedForBeforeItsNullStateIsRead) {
  // As written, the NULL state was taken from the record the field stood on.
  BF_DATE* date = Add<BF_DATE>("d");
  BF_TIME* time = Add<BF_TIME>("t");
  BF_DateTime* both = Add<BF_DateTime>("dt");
  mTable->CreateAll();
  for (u32 r : {1u, 3u}) {
    Write<BF_DATE>(date, r, std::nullopt);
    Write<BF_TIME>(time, r, std::nullopt);
    Write<BF_DateTime>(both, r, std::nullopt);
  }
  Write(date, 2, static_cast<i32>(FBL_PackDate(2001, 3, 4)));
  Write(time, 2, FBL_PackTime(5, 6, 7));
  Write(both, 2, DateTimeValue(2001, 3, 4, 5, 6, 7));
  for (FBL_BaseField* field : {static_cast<FBL_BaseField*>(date), static_cast<FBL_BaseField*>(time),
                               static_cast<FBL_BaseField*>(both)}) {
    const bool isTime = field == time;
    auto item = Make1(isTime ? "HOUR" : "YEAR", FieldItem(field));
    const string answer = isTime ? "5" : "2001";
    field->ReadRecord(1, nullptr);
    EXPECT_EQ(Answer(*item, 2), answer) << field->GetName().c_str();
    EXPECT_EQ(field->GetRecID(), 2u);
    EXPECT_EQ(Answer(*item, 3), "NULL") << field->GetName().c_str();
    EXPECT_EQ(Answer(*item, 2), answer) << field->GetName().c_str();
    // Record 0, and the record the field stands on: the value the field holds now, not
    // read again.
    field->SetString(isTime ? "9:0:0" : "1/1/1999 9:0:0");
    EXPECT_EQ(Answer(*item, 0), isTime ? "9" : "1999");
    EXPECT_EQ(Answer(*item, 2), isTime ? "9" : "1999");
    EXPECT_EQ(Answer(*item, 1), "NULL");
    EXPECT_EQ(Answer(*item, 2), answer);
  }
  mTable->CloseAll();
}

TEST_P(DateFieldItems, ACalculatedDateFieldIsComputedForTheRecordAndACycleIsNull) {
  // The field reads and writes the day number's text in its database's format.
  Format(1, '.');
  DateFormatScope elsewhere(2, '-');
  BF_DATE* stored = Add<BF_DATE>("d");
  mTable->CreateAll();
  Write(stored, 1, static_cast<i32>(FBL_PackDate(2000, 1, 1)));
  Write(stored, 2, static_cast<i32>(FBL_PackDate(2004, 2, 28)));
  Write<BF_DATE>(stored, 3, std::nullopt);
  // next = FROM_DAYS(TO_DAYS(d) + 1), a calculated Date field.
  BF_DATE* next = AddCalculated("next", [&](BF_DATE*) {
    return new OBL_Item_Func_From_Days(new OBL_Item_Func_Plus(new OBL_Item_Func_To_Days(FieldItem(stored)), Num(1)));
  });
  auto day = Make1("DAYOFMONTH", FieldItem(next));
  auto month = Make1("MONTH", FieldItem(next));
  EXPECT_EQ(Answer(*day, 2), "29");
  EXPECT_EQ(Answer(*day, 1), "2");
  EXPECT_EQ(Answer(*month, 2), "2");
  EXPECT_EQ(Answer(*day, 3), "NULL");
  next->DoMethod(2, next->GetValue());
  EXPECT_EQ(next->Get(), static_cast<i32>(FBL_PackDate(2004, 2, 29)));
  char text[32];
  EXPECT_STREQ(next->GetString(text, sizeof text), "");  // the end of the text
  EXPECT_STREQ(text, "29.02.2004");
  EXPECT_EQ(gDTFormat, &elsewhere.mFormat);
  // A field computed from itself ends in NULL, not in a recursion without end.
  BF_DATE* self = AddCalculated("self", [](BF_DATE* f) {
    return new OBL_Item_Func_From_Days(new OBL_Item_Func_To_Days(FieldItem(f)));
  });
  EXPECT_EQ(Answer("YEAR", FieldItem(self), 1), "NULL");
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(DateFieldItems);

// ---- WEEK ----------------------------------------------------------------------------

TEST(DateItems, WeekInBothModesAroundEachNewYearAgreesWithPython) {
  BF_DATE date("d", kFBL_Nullable);
  OBL_Item_Func_Week plain(FieldItem(&date));
  OBL_Item_Func_Week sunday(FieldItem(&date), ProbeItem::Integer(0));
  OBL_Item_Func_Week monday(FieldItem(&date), ProbeItem::Integer(1));
  OBL_Item_Func_Week other(FieldItem(&date), ProbeItem::Integer(-7));
  for (const DateWeekRow& r : kDateWeeks) {
    date.Put(static_cast<i32>(FBL_PackDate(r.year, r.month, r.day)));
    const string when = std::to_string(r.year) + "-" + std::to_string(r.month) + "-" + std::to_string(r.day);
    EXPECT_EQ(Answer(plain), std::to_string(r.sundayWeek)) << when;
    EXPECT_EQ(Answer(sunday), std::to_string(r.sundayWeek)) << when;
    EXPECT_EQ(Answer(monday), std::to_string(r.mondayWeek)) << when;
    EXPECT_EQ(Answer(other), std::to_string(r.mondayWeek)) << when;
  }
  // A NULL mode is NULL; a NULL date leaves the mode unasked.
  OBL_Item_Func_Week nullMode(Txt("1/2/2005"), ProbeItem::Null());
  EXPECT_EQ(Answer(nullMode), "NULL");
  auto* mode = ProbeItem::Integer(1);
  OBL_Item_Func_Week nullDate(ProbeItem::Null(OBL_Item::kResultString), mode);
  EXPECT_EQ(Answer(nullDate), "NULL");
  EXPECT_EQ(mode->mAsked, 0u);
}

// ---- periods -------------------------------------------------------------------------

TEST(PeriodItems, AddAndDiffAnswerEveryRequestKind) {
  struct Case {
    bool add;
    i64 a, b;
    const char* expected;
  } cases[] = {
      {true, 9801, 2, "199803"},    {true, 200812, 1, "200901"},  {true, 6912, 1, "207001"},
      {true, 199803, -3, "199712"}, {true, 0, 5, "0"},            {true, 200001, -1, "199912"},
      {false, 200802, 200703, "11"}, {false, 200703, 200802, "-11"}, {false, 0, 200802, "0"},
      {false, 9802, 199802, "0"},   {false, 6901, 7001, "1188"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(string(c.add ? "PERIOD_ADD(" : "PERIOD_DIFF(") + std::to_string(c.a) + ", " + std::to_string(c.b) + ")");
    auto make = [&]() -> std::unique_ptr<OBL_Item> {
      if (c.add) return std::make_unique<OBL_Item_Func_Period_Add>(ProbeItem::Integer(c.a), ProbeItem::Integer(c.b));
      return std::make_unique<OBL_Item_Func_Period_Diff>(ProbeItem::Integer(c.a), ProbeItem::Integer(c.b));
    };
    auto item = make();
    const i64 v = std::stoll(c.expected);
    EXPECT_EQ(item->long_val(1), v);
    EXPECT_EQ(item->mIsNull, 0u);
    // As written, these were NULL.
    EXPECT_EQ(item->llong_val(1), v);
    EXPECT_EQ(item->mIsNull, 0u);
    EXPECT_EQ(item->double_val(1), static_cast<double>(v));
    EXPECT_EQ(item->mIsNull, 0u);
    EXPECT_EQ(Text(*item, 1), c.expected);
    EXPECT_EQ(item->mIsNull, 0u);
    EXPECT_EQ(Whole(*item, 1), c.expected);
    EXPECT_EQ(item->mResultType, OBL_Item::kResultInteger);
    EXPECT_EQ(item->mMaxLength, 21u);
  }
  // NULL in either argument; a first period of 0 leaves the second unasked.
  OBL_Item_Func_Period_Add nullFirst(ProbeItem::Null(), ProbeItem::Integer(1));
  EXPECT_EQ(Answer(nullFirst), "NULL");
  OBL_Item_Func_Period_Diff nullSecond(ProbeItem::Integer(200001), ProbeItem::Null());
  EXPECT_EQ(Answer(nullSecond), "NULL");
  EXPECT_EQ(nullSecond.llong_val(1), 0);
  EXPECT_EQ(nullSecond.mIsNull, 1u);
  auto* second = ProbeItem::Null();
  OBL_Item_Func_Period_Add zero(ProbeItem::Integer(0), second);
  EXPECT_EQ(Answer(zero), "0");
  EXPECT_EQ(second->mAsked, 0u);
}

// ---- FROM_DAYS and SEC_TO_TIME --------------------------------------------------------

TEST(DateTextItems, FromDaysAndSecToTimeInTheThreeDateOrders) {
  struct Order {
    u8 order;
    char sep;
    const char* y2000;
    const char* first;
    const char* last;
    const char* zero;
  } orders[] = {{0, '/', "01/01/2000", "01/01/0001", "03/15/10000", "00/00/0000"},
                {1, '.', "01.01.2000", "01.01.0001", "15.03.10000", "00.00.0000"},
                {2, '-', "2000-01-01", "0001-01-01", "10000-03-15", "0000-00-00"}};
  for (const Order& o : orders) {
    DateFormatScope format(o.order, o.sep, '.');  // the time separator is not SEC_TO_TIME's
    const std::pair<i64, const char*> days[] = {{730485, o.y2000},           {366, o.first},
                                                {3652499, o.last},          {365, o.zero},
                                                {3652500, o.zero},          {-730485, o.zero},
                                                {(i64(1) << 32) + 730485, o.y2000}};
    for (const auto& [n, expected] : days) {
      OBL_Item_Func_From_Days item(ProbeItem::Integer(n));
      EXPECT_EQ(Text(item), expected) << n;
      EXPECT_EQ(item.mIsNull, 0u);
    }
    const std::pair<i64, const char*> seconds[] = {{3661, "01:01:01"},
                                                   {-3661, "-01:01:01"},
                                                   {0, "00:00:00"},
                                                   {59, "00:00:59"},
                                                   {360000, "100:00:00"},
                                                   {INT64_MAX, "2562047788015215:30:07"},
                                                   {INT64_MIN, "-2562047788015215:30:08"}};
    for (const auto& [n, expected] : seconds) {
      OBL_Item_Func_Sec_To_Time item(ProbeItem::Integer(n));
      EXPECT_EQ(Text(item), expected) << n;
      EXPECT_EQ(Whole(item), expected) << n;
    }
  }
  // NULL: an empty text, and no string.
  OBL_Item_Func_From_Days nullDays(ProbeItem::Null());
  EXPECT_EQ(Text(nullDays), "");
  EXPECT_EQ(nullDays.mIsNull, 1u);
  OBL_Item_Func_Sec_To_Time nullSeconds(ProbeItem::Null());
  EXPECT_EQ(Text(nullSeconds), "");
  EXPECT_EQ(nullSeconds.mIsNull, 1u);
}

TEST(DateTextItems, TheRoomIsThatOfTheWholeTextAndEveryRoomCuts) {
  DateFormatScope format(0);
  // As written the string form took the room of the argument's text: "01/01/" and
  // "100:00".
  OBL_Item_Func_From_Days days(Num(730485));
  EXPECT_EQ(Whole(days), "01/01/2000");
  OBL_Item_Func_Sec_To_Time seconds(Num(360000));
  EXPECT_EQ(Whole(seconds), "100:00:00");
  EXPECT_EQ(days.mLengthType, u32(OBL_Item::kLengthBounded));
  EXPECT_EQ(seconds.mLengthType, u32(OBL_Item::kLengthBounded));
  // The longest texts fit the room they declare.
  OBL_Item_Func_From_Days last(Num(3652499));
  EXPECT_EQ(Whole(last), "03/15/10000");
  OBL_Item_Func_Sec_To_Time most(ProbeItem::Integer(INT64_MIN));
  EXPECT_EQ(Whole(most), "-2562047788015215:30:08");
  EXPECT_LE(Whole(most).size(), most.LengthFor(1));
  EXPECT_LE(Whole(last).size(), last.LengthFor(1));
  // The buffer form at every room keeps to it and ends at its NUL.
  for (OBL_Item* item : {static_cast<OBL_Item*>(&last), static_cast<OBL_Item*>(&most)}) {
    const string whole = Whole(*item);
    for (u32 size = 1; size <= whole.size() + 2; ++size) {
      char buffer[64];
      std::memset(buffer, '#', sizeof buffer);
      char* end = item->str_val(1, buffer, size);
      const size_t n = std::min<size_t>(whole.size(), size - 1);
      EXPECT_EQ(string(buffer, n), whole.substr(0, n)) << size;
      EXPECT_EQ(end, buffer + n);
      EXPECT_EQ(buffer[n], '\0');
      EXPECT_EQ(buffer[size], '#');
      std::unique_ptr<FBL_String> cut(item->str_val(1, size - 1));
      EXPECT_EQ(string(cut->c_str(), cut->GetLength()), whole.substr(0, size - 1));
    }
  }
  // Read back as numbers, as every text item is.
  EXPECT_EQ(days.long_val(1), 1);
  OBL_Item_Func_From_Days iso(Num(730485));
  DateFormatScope isoOrder(2, '-');
  EXPECT_EQ(iso.long_val(1), 2000);
}

}  // namespace

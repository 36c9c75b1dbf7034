// The Date, Time and DateTime fields in containers of each byte order: sampled dates of
// the years 1 to 9999 in the three date orders and two separators against SQLite's
// strftime, written, read back after reopening and parsed back; the format of the
// field's own database whatever is current, and the century window; the calendar order
// through range searches over unique and counted keys (negative years first, the
// date-times of one day by their time); the slot bytes; assignment between the types; tokens, calculated values and
// hash groups.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_date_time.h"
#include "tests/support/calendar_fixture.h"
#include "tests/support/date_format_scope.h"
#include "tests/support/item_trees.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/text_field_double.h"

namespace {

using std::string;

string Text(FBL_BaseField& f) {
  char buffer[64];
  f.GetString(buffer, sizeof buffer);
  return buffer;
}

// The words as the field types define them, written out here rather than taken from
// the engine's packers.
i32 DateWord(i32 year, u32 month, u32 day) {
  return static_cast<i32>((static_cast<u32>(year) << 9) | (month << 5) | day);
}
u32 TimeWord(u32 hour, u32 minute, u32 second) { return (hour << 12) | (minute << 6) | second; }
i64 DateTimeValue(i32 date, u32 time) {
  return static_cast<i64>((static_cast<u64>(static_cast<u32>(date)) << 32) | time);
}

class CalendarFieldTest : public CalendarFixture {
 protected:
  template <class F>
  F* Add(const char* name, u16 flags = kFBL_Nullable, bool connect = true) {
    return Adopt(new F(name, flags), connect);
  }
  // An indexed field: its schema element, Indexed (and Unique) once the table exists.
  template <class F>
  F* AddIndexed(const char* name, bool unique = true) {
    F* f = Add<F>(name);
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    mIndexed.emplace_back(f, unique);
    return f;
  }
  void CreateTable() {
    mTable->CreateAll();
    for (const auto& [f, unique] : mIndexed) f->SetFlags(unique ? kFBL_Unique : kFBL_Indexed, true);
  }
  // The record cycle with each indexed field's key upkeep, as the indexed table keeps it.
  u32 AddRecord() {
    const u32 r = mTable->AddRecord(false);
    for (const auto& indexed : mIndexed) indexed.first->AddToIndex(0, nullptr, nullptr, true);
    return r;
  }

  std::vector<std::pair<FBL_BaseField*, bool>> mIndexed;
};

// A second database over the container, whose system record had the window bound
// given, and a table of it that fields join without files.
class OtherDataBase {
 public:
  OtherDataBase(FBL_DataFile* file, u16 bound) : mDb(WithBound(file, bound)), mTable(mDb.get(), 8) {}
  void Join(FBL_BaseField& field) { field.ConnectToTable(&mTable, false, true); }
  FBL_DataBase& DataBase() { return *mDb; }

 private:
  static std::unique_ptr<TestDataBase> WithBound(FBL_DataFile* file, u16 bound) {
    const u16 saved = gSystemDTFormat->mBound;
    gSystemDTFormat->mBound = bound;
    auto db = std::make_unique<TestDataBase>(file);
    gSystemDTFormat->mBound = saved;
    return db;
  }
  std::unique_ptr<TestDataBase> mDb;
  TestTable mTable;
};

// ---- text forms against SQLite --------------------------------------------------------

// A date and time of the years 1 to 9999: the day after 0001-01-01 and the second of
// that day; SQLite gives its texts.
struct Sample {
  i64 day;
  i64 second;
  i32 year, month, dayOfMonth, hour, minute, secondOfMinute;
};

std::vector<Sample> Samples(SqliteReference& sql) {
  // Both ends, a leap day, the years below 100 (the window) and spread days.
  std::vector<i64> days = {0, 58, 59, 3652058, 3652057, 730119, 36158, 7304, 7670};
  std::mt19937 random(33);
  std::uniform_int_distribution<i64> anyDay(0, 3652058);
  for (int i = 0; i < 150; ++i) days.push_back(anyDay(random));
  std::vector<Sample> samples;
  for (size_t i = 0; i < days.size(); ++i) {
    Sample s{days[i], static_cast<i64>((i * 7919) % 86400), 0, 0, 0, 0, 0, 0};
    const string iso = sql.Eval("strftime('%Y-%m-%d %H:%M:%S', '0001-01-01', '+" + std::to_string(s.day) +
                                " days', '+" + std::to_string(s.second) + " seconds')")
                           .text;
    s.year = std::stoi(iso.substr(0, 4));
    s.month = std::stoi(iso.substr(5, 2));
    s.dayOfMonth = std::stoi(iso.substr(8, 2));
    s.hour = std::stoi(iso.substr(11, 2));
    s.minute = std::stoi(iso.substr(14, 2));
    s.secondOfMinute = std::stoi(iso.substr(17, 2));
    samples.push_back(s);
  }
  return samples;
}

string Strftime(SqliteReference& sql, const string& format, const Sample& s) {
  return sql.Eval("strftime(" + SqlText(format) + ", '0001-01-01', '+" + std::to_string(s.day) + " days', '+" +
                  std::to_string(s.second) + " seconds')")
      .text;
}

// The strftime forms of a date order with its separators.
string DateFormatOf(u8 order, char sep) {
  const string s(1, sep);
  if (order == 0) return "%m" + s + "%d" + s + "%Y";
  if (order == 1) return "%d" + s + "%m" + s + "%Y";
  return "%Y" + s + "%m" + s + "%d";
}
string TimeFormatOf(char sep) { return "%H" + string(1, sep) + "%M" + string(1, sep) + "%S"; }

TEST_P(CalendarFieldTest, SampledDatesReadAsSqliteWritesThemAndParseBack) {
  SqliteReference sql;
  const std::vector<Sample> samples = Samples(sql);
  BF_DATE* d = nullptr;
  BF_TIME* t = nullptr;
  BF_DateTime* dt = nullptr;
  auto addFields = [&] {
    d = Add<BF_DATE>("D");
    t = Add<BF_TIME>("T");
    dt = Add<BF_DateTime>("DT");
  };
  addFields();
  mTable->CreateAll();
  for (u32 r = 1; r <= samples.size(); ++r) {
    const Sample& s = samples[r - 1];
    d->Put(DateWord(s.year, s.month, s.dayOfMonth));
    t->Put(TimeWord(s.hour, s.minute, s.secondOfMinute));
    dt->Put(DateTimeValue(d->Get(), t->Get()));
    for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(d), static_cast<FBL_BaseField*>(t),
                             static_cast<FBL_BaseField*>(dt)})
      f->WriteRecord(r);
  }
  ReopenWorld();
  addFields();
  mTable->OpenAll();
  for (u8 order : {0, 1, 2}) {
    for (char sep : {'/', '.'}) {
      const char timeSep = sep == '/' ? ':' : '.';
      Format(order, sep, timeSep);
      const string dateFormat = DateFormatOf(order, sep);
      for (u32 r = 1; r <= samples.size(); ++r) {
        const Sample& s = samples[r - 1];
        const string date = Strftime(sql, dateFormat, s);
        const string time = Strftime(sql, TimeFormatOf(timeSep), s);
        SCOPED_TRACE(date + " " + time + " in order " + std::to_string(order));
        for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(d), static_cast<FBL_BaseField*>(t),
                                 static_cast<FBL_BaseField*>(dt)})
          f->ReadRecord(r, nullptr);
        const i32 dateWord = DateWord(s.year, s.month, s.dayOfMonth);
        const u32 timeWord = TimeWord(s.hour, s.minute, s.secondOfMinute);
        EXPECT_EQ(d->Get(), dateWord);
        EXPECT_EQ(dt->Get(), DateTimeValue(dateWord, timeWord));
        EXPECT_EQ(Text(*d), date);
        EXPECT_EQ(Text(*t), time);
        std::unique_ptr<FBL_String> whole(dt->GetString(100u));
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(string(whole->c_str()), date + " " + time);
        // Parsed back; a year below 100 goes through the window.
        const i32 year = s.year >= 100 ? s.year : s.year + (s.year > 20 ? 1900 : 2000);
        const i32 expected = DateWord(year, s.month, s.dayOfMonth);
        d->SetString(date.c_str());
        EXPECT_EQ(d->Get(), expected);
        t->SetString(time.c_str());
        EXPECT_EQ(t->Get(), timeWord);
        dt->SetString((date + " " + time).c_str());
        EXPECT_EQ(dt->Get(), DateTimeValue(expected, timeWord));
      }
    }
  }
  // Without the window (a database whose bound is 0) the years below 100 read back as
  // they are written.
  OtherDataBase other(mFile.get(), 0);
  BF_DATE loose("Loose", 0);
  other.Join(loose);
  for (const Sample& s : samples) {
    if (s.year >= 100) continue;
    loose.SetString(Strftime(sql, DateFormatOf(0, '/'), s).c_str());
    EXPECT_EQ(loose.Get(), DateWord(s.year, s.month, s.dayOfMonth)) << s.year;
  }
  mTable->CloseAll();
}

// ---- the format of the field's own database ---------------------------------------------

TEST_P(CalendarFieldTest, EachConversionUsesTheFormatOfTheFieldsOwnDatabase) {
  OtherDataBase other(mFile.get(), 20);
  BF_DATE* d = Add<BF_DATE>("D");
  BF_DateTime* dt = Add<BF_DateTime>("DT");
  Format(1, '.');
  {
    // Another format is current: the field converts in its own and leaves it current.
    DateFormatScope elsewhere(2, '-');
    d->SetString("24.12.2001");
    EXPECT_EQ(d->Get(), (2001 << 9) | (12 << 5) | 24);
    EXPECT_EQ(Text(*d), "24.12.2001");
    EXPECT_EQ(gDTFormat, &elsewhere.mFormat);
  }
  Format(0, '/');
  EXPECT_EQ(Text(*d), "12/24/2001");
  // A field of no database converts in the system's format (month-day-year, "/").
  BF_DATE loose("Loose", 0);
  DateFormatScope elsewhere(1, '-');
  loose.SetString("1/2/2003");
  EXPECT_EQ(loose.Get(), DateWord(2003, 1, 2));
  EXPECT_EQ(Text(loose), "01/02/2003");
  // A database of its own: its format, not that of the other database.
  other.DataBase().SetDateFormat(2);
  other.DataBase().SetDateSep('-');
  other.Join(loose);
  EXPECT_EQ(Text(loose), "2003-01-02");
  EXPECT_EQ(Text(*d), "12/24/2001");

  // The century window of the database: bound 20, centuries 1900 and 2000; a leading
  // minus negates the year wherever it stands, and a negative year keeps its century.
  const std::pair<const char*, i32> years[] = {{"1/2/5", 2005},   {"1/2/05", 2005},     {"1/2/0", 2000},
                                               {"1/2/20", 2020},  {"1/2/21", 1921},     {"1/2/45", 1945},
                                               {"1/2/99", 1999},  {"1/2/100", 100},     {"-1/2/5", -5},
                                               {"-1/2/2001", -2001}, {"1/2/0099", 1999}};
  for (const auto& [text, year] : years) {
    d->SetString(text);
    EXPECT_EQ(d->Get(), DateWord(year, 1, 2)) << text;
    dt->SetString((string(text) + " 10:20:30").c_str());
    EXPECT_EQ(dt->Get(), DateTimeValue(DateWord(year, 1, 2), TimeWord(10, 20, 30))) << text;
  }
  EXPECT_EQ(Text(*d), "01/02/1999");
  d->SetString("-1/2/45");
  EXPECT_EQ(Text(*d), "01/02/-0045");
  // Parts a text does not give are 0; a time of two parts has no seconds.
  d->SetString("3/4");
  EXPECT_EQ(d->Get(), DateWord(0, 3, 4));
  BF_TIME* t = Add<BF_TIME>("T");
  t->SetString("7:5");
  EXPECT_EQ(t->Get(), TimeWord(7, 5, 0));
  EXPECT_EQ(Text(*t), "07:05:00");
  dt->SetString("x");
  EXPECT_EQ(dt->Get(), 0);
  // A NULL value gives the empty text.
  t->SetBlank();
  EXPECT_EQ(Text(*t), "");
  EXPECT_EQ(t->GetString(100u), nullptr);
}

// ---- order --------------------------------------------------------------------------------

// Record ids of a set, ascending.
std::vector<u32> Ids(const FBL_BitSet& set) {
  std::vector<u32> ids;
  for (u32 r = 1; r <= set.GetMaxValue(); ++r)
    if (set.Include(r)) ids.push_back(r);
  return ids;
}

TEST_P(CalendarFieldTest, RangeSearchesFollowTheCalendar) {
  Format(2, '-');
  BF_DATE* d = AddIndexed<BF_DATE>("D");
  BF_DateTime* dt = AddIndexed<BF_DateTime>("DT");
  BF_TIME* t = AddIndexed<BF_TIME>("T");
  BF_DATE* same = AddIndexed<BF_DATE>("Same", false);  // counted keys: dates repeat
  CreateTable();
  struct Row {
    i32 date;
    i64 dateTime;
    u32 time;
  };
  const i32 repeated[] = {DateWord(2001, 1, 1), DateWord(-5, 1, 1), DateWord(2001, 1, 1), DateWord(-5, 1, 1),
                          DateWord(1, 1, 1),    DateWord(2001, 1, 1), DateWord(-500, 1, 1)};
  const i32 day = DateWord(2001, 5, 6);
  const Row rows[] = {
      {DateWord(2001, 1, 1), DateTimeValue(day, TimeWord(23, 59, 59)), TimeWord(0, 0, 1)},
      {DateWord(-500, 6, 15), DateTimeValue(day, TimeWord(0, 0, 0)), TimeWord(23, 59, 59)},
      {DateWord(1, 1, 1), DateTimeValue(DateWord(2001, 5, 7), 0), TimeWord(12, 0, 0)},
      {DateWord(-1, 12, 31), DateTimeValue(day, TimeWord(12, 0, 0)), TimeWord(0, 0, 0)},
      {DateWord(9999, 12, 31), DateTimeValue(day, TimeWord(11, 59, 59)), TimeWord(600000, 0, 0)},
      {DateWord(1999, 12, 31), DateTimeValue(DateWord(-1, 5, 6), TimeWord(12, 0, 0)), TimeWord(100, 0, 0)},
      {DateWord(100, 3, 1), DateTimeValue(DateWord(2001, 5, 5), TimeWord(23, 59, 59)), TimeWord(11, 59, 59)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    d->Put(rows[i].date);
    dt->Put(rows[i].dateTime);
    t->Put(rows[i].time);
    same->Put(repeated[i]);
    AddRecord();
  }
  // Every record in key order.
  auto order = [](FBL_BaseField* f) {
    std::unique_ptr<FBL_ArraySet> all(f->FindAsArraySet(nullptr, false, nullptr, false));
    return std::vector<u32>(all->GetItems(), all->GetItems() + all->GetCount());
  };
  EXPECT_EQ(order(d), (std::vector<u32>{2, 4, 3, 7, 6, 1, 5}));
  EXPECT_EQ(order(dt), (std::vector<u32>{6, 7, 2, 5, 4, 1, 3}));
  // Unsigned: 600000 hours lies above every time of the signed range.
  EXPECT_EQ(order(t), (std::vector<u32>{4, 1, 7, 3, 2, 6, 5}));

  // Text bounds in the database's format.
  auto find = [](FBL_BaseField* f, const char* low, bool lowIn, const char* high, bool highIn) {
    FBL_String l(low ? low : ""), h(high ? high : "");
    std::unique_ptr<FBL_BitSet> set(f->Find(low ? &l : nullptr, lowIn, high ? &h : nullptr, highIn));
    return Ids(*set);
  };
  EXPECT_EQ(find(d, nullptr, false, "0100-03-01", false), (std::vector<u32>{2, 3, 4}));
  EXPECT_EQ(find(d, "-0001-12-31", true, "0100-03-01", true), (std::vector<u32>{3, 4, 7}));
  EXPECT_EQ(find(d, "1999-12-31", false, nullptr, false), (std::vector<u32>{1, 5}));
  EXPECT_EQ(find(dt, "2001-05-06 00:00:00", true, "2001-05-06 23:59:59", true), (std::vector<u32>{1, 2, 4, 5}));
  EXPECT_EQ(find(dt, "2001-05-06 11:59:59", false, "2001-05-07", false), (std::vector<u32>{1, 4}));
  EXPECT_EQ(find(dt, nullptr, false, "0100-01-01", false), (std::vector<u32>{6}));
  EXPECT_EQ(find(t, "11:59:59", true, "100:00:00", false), (std::vector<u32>{2, 3, 7}));
  EXPECT_EQ(order(same), (std::vector<u32>{7, 2, 4, 5, 1, 3, 6}));
  EXPECT_EQ(find(same, nullptr, false, "0100-01-01", false), (std::vector<u32>{2, 4, 5, 7}));
  EXPECT_EQ(find(same, "-0005-01-01", false, "2001-01-01", true), (std::vector<u32>{1, 3, 5, 6}));
  EXPECT_EQ(find(same, "2001-01-01", true, "2001-01-01", true), (std::vector<u32>{1, 3, 6}));
  mTable->CloseAll();
}

// ---- storage --------------------------------------------------------------------------------

TEST_P(CalendarFieldTest, ABigEndianFileHoldsTheDateWordFirst) {
  BF_DATE* d = Add<BF_DATE>("D", 0);
  BF_TIME* t = Add<BF_TIME>("T", 0);
  BF_DateTime* dt = Add<BF_DateTime>("DT", 0);
  mTable->CreateAll();
  const i32 date = DateWord(-2, 3, 4);
  const u32 time = TimeWord(5, 6, 7);
  d->Put(date);
  t->Put(time);
  dt->Put(DateTimeValue(date, time));
  for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(d), static_cast<FBL_BaseField*>(t),
                           static_cast<FBL_BaseField*>(dt)})
    f->WriteRecord(2);
  auto slot = [](FBL_BaseField* f) {
    std::vector<u8> raw(f->GetBytes());
    f->GetValueFile()->SetPosition(f->GetBytes());
    f->GetValueFile()->Read(reinterpret_cast<char*>(raw.data()), f->GetBytes());
    return raw;
  };
  const bool big = FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder;
  Bytes words(8, big);
  if (big) {
    words.U32(0, static_cast<u32>(date));
    words.U32(4, time);
  } else {
    words.U32(0, time);
    words.U32(4, static_cast<u32>(date));
  }
  EXPECT_EQ(slot(dt), words.Get());
  Bytes dateSlot(4, big), timeSlot(4, big);
  dateSlot.U32(0, static_cast<u32>(date));
  timeSlot.U32(0, time);
  EXPECT_EQ(slot(d), dateSlot.Get());
  EXPECT_EQ(slot(t), timeSlot.Get());
  dt->ReadRecord(2, nullptr);
  EXPECT_EQ(dt->Get(), DateTimeValue(date, time));
  EXPECT_EQ(Text(*dt), "03/04/-0002 05:06:07");
  mTable->CloseAll();
}

// ---- assignment ----------------------------------------------------------------------------

TEST_P(CalendarFieldTest, AssignTakesTheWordsItsTypeHas) {
  Format(1, '.');
  BF_DATE date("SD", kFBL_Nullable);
  BF_TIME time("ST", 0);
  BF_DateTime both("SDT", 0);
  BF_LONG number("SL", 0);
  TextFieldDouble text("SS", kTypeString, 30), varchar("SV", kTypeVarChar, 30);
  date.Put(DateWord(2001, 12, 24));
  time.Put(TimeWord(10, 20, 30));
  both.Put(DateTimeValue(DateWord(1999, 1, 2), TimeWord(3, 4, 5)));
  number.Put(12345);
  struct Case {
    u8 target;
    FBL_BaseField* source;
    const char* text;  // for the text sources
    const char* expect;
  };
  const Case cases[] = {
      {kTypeDate, &date, nullptr, "24.12.2001"},
      {kTypeDate, &time, nullptr, "07.06.1950"},
      {kTypeDate, &both, nullptr, "02.01.1999"},
      {kTypeDate, &text, "24.12.01", "24.12.2001"},
      {kTypeDate, &varchar, "3.4", "03.04.0000"},
      {kTypeDate, &number, nullptr, "07.06.1950"},
      {kTypeTime, &time, nullptr, "10:20:30"},
      {kTypeTime, &date, nullptr, "08:09:10"},
      {kTypeTime, &both, nullptr, "03:04:05"},
      {kTypeTime, &text, "7:5", "07:05:00"},
      {kTypeTime, &varchar, "25:70:99", "25:06:35"},
      {kTypeTime, &number, nullptr, "08:09:10"},
      {kTypeDateTime, &date, nullptr, "24.12.2001 08:09:10"},
      {kTypeDateTime, &time, nullptr, "07.06.1950 10:20:30"},
      {kTypeDateTime, &both, nullptr, "02.01.1999 03:04:05"},
      {kTypeDateTime, &text, "1.2.45 1:2:3", "01.02.1945 01:02:03"},
      {kTypeDateTime, &varchar, "-1.2.45", "01.02.-0045 00:00:00"},
      {kTypeDateTime, &number, nullptr, "07.06.1950 08:09:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(string(FBL_GetTypeName(c.source->GetType()).c_str()) + " to " + FBL_GetTypeName(c.target).c_str());
    FBL_BaseField* to = Adopt(NewNumericField(c.target, "To", kFBL_Nullable));
    to->SetString(c.target == kTypeTime ? "8:9:10" : "7.6.1950 8:9:10");
    if (c.text) static_cast<TextFieldDouble*>(c.source)->Put(string(c.text));
    to->SetChanged(false);
    to->Assign(*c.source);
    EXPECT_EQ(Text(*to), c.expect);
    EXPECT_TRUE(to->IsChanged());
    EXPECT_EQ(to->GetType(), c.target);
  }
  // A NULL source gives NULL and 0; a source that is not NULL clears the flag, also
  // where it leaves the value.
  date.SetBlank();
  for (u8 type : {kTypeDate, kTypeTime, kTypeDateTime}) {
    FBL_BaseField* to = Adopt(NewNumericField(type, "To", kFBL_Nullable));
    to->SetString("1.2.2003 4:5:6");
    to->Assign(date);
    EXPECT_TRUE(to->IsNull());
    EXPECT_EQ(std::vector<u8>(static_cast<u8*>(to->GetValue()), static_cast<u8*>(to->GetValue()) + to->GetBytes()),
              std::vector<u8>(to->GetBytes(), 0));
    to->Assign(number);
    EXPECT_FALSE(to->IsNull());
    EXPECT_EQ(Text(*to), type == kTypeTime ? "00:00:00" : type == kTypeDate ? "00.00.0000" : "00.00.0000 00:00:00");
  }
  // From itself: as it was.
  both.Assign(both);
  EXPECT_EQ(both.Get(), DateTimeValue(DateWord(1999, 1, 2), TimeWord(3, 4, 5)));
}

// ---- tokens, calculated values, hashes --------------------------------------------------

TEST_P(CalendarFieldTest, TokensCalculatedValuesAndHashGroups) {
  Format(1, '.');
  struct Token {
    u8 type;
    const char* text;
    string expect;
  };
  const Token tokens[] = {
      {kTypeDate, "24.12.2001 and more", std::to_string(DateWord(2001, 12, 24))},
      {kTypeDate, "-1.1.5", std::to_string(DateWord(-5, 1, 1))},
      {kTypeTime, "600000:0:0", std::to_string(TimeWord(600000 & 0xFFFF, 0, 0))},
      {kTypeTime, "23:59:59", std::to_string(TimeWord(23, 59, 59))},
      {kTypeDateTime, "24.12.2001 10:20:30", std::to_string(DateWord(2001, 12, 24))},
  };
  for (const Token& k : tokens) {
    FBL_BaseField* f = Adopt(NewNumericField(k.type, "K", 0));
    string text(k.text);
    char* p = &text[0];
    std::unique_ptr<FBL_String> token(f->GetTokenValue(p));
    EXPECT_EQ(string(token->c_str()), k.expect) << k.text;
    EXPECT_EQ(p, &text[0]) << k.text;  // the position stays
  }

  // Calculated fields parse the method's text in the database's format; NULL gives 0.
  struct Method {
    u8 type;
    OBL_Item* tree;
    const char* expect;
  };
  const Method methods[] = {{kTypeDate, Txt("24.12.01"), "24.12.2001"},
                            {kTypeTime, Txt("7:5"), "07:05:00"},
                            {kTypeDateTime, Txt("24.12.2001 10:20:30"), "24.12.2001 10:20:30"},
                            {kTypeDateTime, ProbeItem::Null(OBL_Item::kResultString), ""}};
  std::vector<FBL_BaseField*> calculated;
  for (const Method& m : methods) {
    FBL_BaseField* f = Adopt(NewNumericField(m.type, "M", kFBL_Nullable), false);
    f->SetMethod("something", false, false);
    f->GetDescriptor()->mMethod = m.tree;
    f->ConnectToTable(mTable.get(), true, true);
    EXPECT_EQ(f->GetValueFile(), nullptr);
    EXPECT_EQ(Text(*f), m.expect);
    calculated.push_back(f);
  }
  BF_DateTime* nullResult = static_cast<BF_DateTime*>(calculated.back());
  nullResult->Put(DateTimeValue(1, 1));
  nullResult->DoMethod(1, nullResult->GetValue());
  EXPECT_TRUE(nullResult->IsNull());
  EXPECT_EQ(nullResult->Get(), 0);
  // A calculated source is computed by Assign.
  BF_DateTime target("Target", 0);
  target.Assign(*calculated[0]);
  EXPECT_EQ(target.Get(), DateTimeValue(DateWord(2001, 12, 24), 0));

  // The bases' hash groups: every date of the years 0 to 32767 in 128, of negative years
  // in 127; every time of day in 0; a date-time has no groups.
  BF_DATE d;
  for (i32 year : {0, 1, 2001, 32767}) {
    d.Put(DateWord(year, 12, 31));
    EXPECT_EQ(d.GetHashValue(nullptr), 128) << year;
  }
  for (i32 year : {-1, -32768}) {
    d.Put(DateWord(year, 1, 1));
    EXPECT_EQ(d.GetHashValue(nullptr), 127) << year;
  }
  BF_TIME t;
  t.Put(TimeWord(23, 59, 59));
  EXPECT_EQ(t.GetHashValue(nullptr), 0);
  EXPECT_EQ(BF_DateTime().GetHashDS()->mGroups, 0);
  // Widths, text lengths and type codes; the stored flag.
  const struct {
    FBL_BaseField* f;
    u8 type;
    u32 bytes, text;
  } kinds[] = {{calculated[0], kTypeDate, 4, 20},
               {calculated[1], kTypeTime, 4, 10},
               {calculated[2], kTypeDateTime, 8, 20}};
  for (const auto& k : kinds) {
    EXPECT_EQ(k.f->GetType(), k.type);
    EXPECT_EQ(k.f->GetBytes(), k.bytes);
    EXPECT_EQ(k.f->GetMaxTextLength(), k.text);
  }
  EXPECT_TRUE(BF_TIME("T", 0).GetFlags() & kFBL_Stored);
  // No name, no descriptor (as for every field): nothing to give the type code to.
  EXPECT_EQ(BF_DateTime(nullptr, 0).GetDescriptor(), nullptr);
}

INSTANTIATE_BYTE_ORDERS(CalendarFieldTest);

}  // namespace

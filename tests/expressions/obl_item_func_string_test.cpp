// The text functions: a table of cases per function, each also with NULL in every
// argument position, over constants and over String fields; every case is asked in the
// string form without a limit (against the hand-written column), in the buffer form
// at every room from 1 to its length + 2 (the room kept, the text ending at its NUL)
// and in the string form at every limit, each against the std::string reference of
// tests/support; SQLite for the functions whose rules agree on ASCII text. Then the
// length types, the order of asking, the numbers read back, calculated String fields
// of 1, 3 and 255 characters, and the three faults mended (REPEAT ends, SUBSTR's room
// does not depend on the record current when it was settled, REPLACE sizes itself
// from its texts).
#include "expressions/obl_item_func_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "expressions/obl_item_func_measure.h"
#include "tests/support/item_trees.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/string_reference.h"
#include "tests/support/text_field_double.h"

namespace {

using std::string;

using Items = std::vector<OBL_Item*>;
// How to build one function. The flags tell Tree which arguments to pass as numbers when they are
// constants, and tell the SQLite test which ones to write without quotes. For functions with an
// optional last argument they cover the longest form.
struct Function {
  std::vector<bool> counts;  // which argument positions are counts or positions
  std::function<OBL_Item*(const Items&)> make;
};

// The array is local and gone once this returns, so nothing but the item pointers in it may
// outlive the call.
OBL_Item* MakeConcat(const Items& a) {
  FBL_Array<OBL_Item*> args;
  for (OBL_Item* i : a) args.Append(i);
  return new OBL_Item_Func_Concat(&args);
}

// Built on the first call and shared by all tests. The names are also the keys by which the
// reference functions find their rules, so an entry renamed here has to be renamed there and in
// the cases.
const std::map<string, Function>& Functions() {
  static const std::map<string, Function> table = {
      {"CONCAT", {{false, false, false}, MakeConcat}},
      {"HEAD", {{false, false}, [](const Items& a) { return new OBL_Item_Func_Head(a[0], a[1]); }}},
      {"HEAD NOT", {{false, false}, [](const Items& a) { return new OBL_Item_Func_Head(a[0], a[1], true); }}},
      {"TAIL", {{false, false}, [](const Items& a) { return new OBL_Item_Func_Tail(a[0], a[1]); }}},
      {"TAIL NOT", {{false, false}, [](const Items& a) { return new OBL_Item_Func_Tail(a[0], a[1], true); }}},
      {"INSERT",
       {{false, true, true, false}, [](const Items& a) { return new OBL_Item_Func_Insert(a[0], a[1], a[2], a[3]); }}},
      {"LEFT", {{false, true}, [](const Items& a) { return new OBL_Item_Func_Left(a[0], a[1]); }}},
      {"RIGHT", {{false, true}, [](const Items& a) { return new OBL_Item_Func_Right(a[0], a[1]); }}},
      {"LOWER", {{false}, [](const Items& a) { return new OBL_Item_Func_Lower(a[0]); }}},
      {"UPPER", {{false}, [](const Items& a) { return new OBL_Item_Func_Upper(a[0]); }}},
      {"LPAD", {{false, true, false}, [](const Items& a) { return new OBL_Item_Func_LPad(a[0], a[1], a[2]); }}},
      {"RPAD", {{false, true, false}, [](const Items& a) { return new OBL_Item_Func_RPad(a[0], a[1], a[2]); }}},
      {"LTRIM", {{false}, [](const Items& a) { return new OBL_Item_Func_LTrim(a[0]); }}},
      {"RTRIM", {{false}, [](const Items& a) { return new OBL_Item_Func_RTrim(a[0]); }}},
      {"TRIM", {{false}, [](const Items& a) { return new OBL_Item_Func_Trim(a[0]); }}},
      {"REPEAT", {{false, true}, [](const Items& a) { return new OBL_Item_Func_Repeat(a[0], a[1]); }}},
      {"REPLACE", {{false, false, false}, [](const Items& a) { return new OBL_Item_Func_Replace(a[0], a[1], a[2]); }}},
      {"REVERSE", {{false}, [](const Items& a) { return new OBL_Item_Func_Reverse(a[0]); }}},
      {"SPACE", {{true}, [](const Items& a) { return new OBL_Item_Func_Space(a[0]); }}},
      {"SUBSTR",
       {{false, true, true},
        [](const Items& a) -> OBL_Item* {
          return a.size() > 2 ? new OBL_Item_Func_SubStr(a[0], a[1], a[2]) : new OBL_Item_Func_SubStr(a[0], a[1]);
        }}},
      {"LENGTH", {{false}, [](const Items& a) { return new OBL_Item_Func_Length(a[0]); }}},
      {"LOCATE",
       {{false, false, true},
        [](const Items& a) -> OBL_Item* {
          return a.size() > 2 ? new OBL_Item_Func_Locate(a[0], a[1], a[2]) : new OBL_Item_Func_Locate(a[0], a[1]);
        }}},
      {"STRSPN", {{false, false}, [](const Items& a) { return new OBL_Item_Func_StrSpn(a[0], a[1]); }}},
      {"STRCSPN", {{false, false}, [](const Items& a) { return new OBL_Item_Func_StrcSpn(a[0], a[1]); }}},
  };
  return table;
}

// The same case runs over constants, whose values are known when lengths are settled, and over
// fields, whose values are known per record.
enum class Source { kConstants, kFields };

// A tree of one function over its argument values, as constants (NULL: the empty item)
// or as String fields standing on record 1 (counts as their decimal text).
class Tree {
 public:
  // Builds the arguments in order and hands them to the table's maker. A case may leave out
  // trailing arguments but must not have more than the function has flags; an unknown name makes
  // at() throw.
  Tree(const string& fn, const RefArgs& args, Source source) {
    const Function& f = Functions().at(fn);
    Items items;
    for (size_t i = 0; i < args.size(); ++i) items.push_back(Arg(args[i], f.counts[i], source));
    mItem.reset(f.make(items));
  }
  OBL_Item& operator*() { return *mItem; }
  // Gives up the item, for a caller that stores it elsewhere. The fields die with the Tree, so
  // this suits trees over constants; an item over fields would be left pointing to freed ones.
  OBL_Item* Release() { return mItem.release(); }
  OBL_Item* operator->() { return mItem.get(); }
  TextFieldDouble& Field(size_t i) { return *mFields[i]; }

 private:
  OBL_Item* Arg(const RefText& value, bool count, Source source) {
    if (source == Source::kConstants) {
      // A plain OBL_Item is the constant NULL. Texts are passed with their size, so one with a NUL
      // inside arrives whole.
      if (!value) return new OBL_Item();
      return count ? Num(std::strtod(value->c_str(), nullptr)) : new OBL_Item_Str(value->data(), u32(value->size()));
    }
    // The field is exactly as long as its value, with 1 as the least for an empty or NULL one.
    // This is why the length test counts an empty CONCAT argument as 1 over fields.
    const u16 max = static_cast<u16>(std::max<size_t>(value ? value->size() : 0, 1));
    mFields.push_back(std::make_unique<TextFieldDouble>("f", kTypeString, max));
    mFields.back()->mRecords = {value};
    return FieldItem(mFields.back().get());
  }

  // Declared before mItem on purpose: members are destroyed in reverse order, so the item that
  // refers to the fields goes first.
  std::vector<std::unique_ptr<TextFieldDouble>> mFields;
  std::unique_ptr<OBL_Item> mItem;
};

// The expected column is the uncut text of the string form; an empty optional stands for NULL.
struct Case {
  string fn;
  RefArgs args;
  RefText expected;
};

// The bytes run from 0x20 to 0xFF, so the text has many high characters but no NUL that would end
// it early. The seed shifts the start: seed 1 begins with 0x21, 0x28, 0x2F.
string Bytes(size_t n, u32 seed) {
  string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x20 + (i * 7 + seed) % 0xE0);
  return s;
}

// Nine characters that probe the case mapping: UPPER turns 9A into 8A and FF into 9F and leaves D7
// and F7 alone, so a fixed distance between the cases would not do. They also show a signed char
// used as an index or in a comparison.
const string kHigh = "\x80\xE9\xFF\x9A\xD7\xF7\xC9 z";
// Two long texts, one of exactly 30000 characters and one a character longer, to go with the rooms
// around 30000 that Rooms picks.
const string kBig0 = Bytes(30000, 1);
const string kBig1 = Bytes(30001, 2);

// INSERT takes at most count characters of the new text and no more than s has from the position
// on; it removes nothing. For ("abc", 3, 5, "XYZ") one character is left from position 3, so one
// goes in: "abXc".
std::vector<Case> Cases() {
  const RefText null;
  auto rev = [](string s) { return string(s.rbegin(), s.rend()); };
  // Case mapping of the long texts goes through the reference's own table, since a column of 30000
  // characters cannot be written by hand.
  auto upper = [](string s) {
    for (char& c : s) c = static_cast<char>(RefUpper(u8(c)));
    return s;
  };
  // REPLACE scans from left to right without overlap and does not look at its own output again:
  // "aaa" with "aa" to "b" gives "ba", and "abab" with "ab" to "ba" gives "baba". Padding to a
  // length below that of s keeps s, but a length of 0 or less gives an empty text.
  return {
      {"CONCAT", {"ab", "cd", ""}, "abcd"},
      {"CONCAT", {"ab", null, "c"}, null},
      {"CONCAT", {"", "", ""}, ""},
      {"CONCAT", {kHigh, "-", kHigh}, kHigh + "-" + kHigh},
      {"CONCAT", {kBig0, "x", "yz"}, kBig0 + "xyz"},
      {"HEAD", {"aabx", "ab"}, "aab"},
      {"HEAD", {"abc", ""}, ""},
      {"HEAD NOT", {"xyz1", "0123456789"}, "xyz"},
      {"HEAD", {kHigh, "\x80\xE9"}, "\x80\xE9"},
      {"TAIL", {"aabx", "ab"}, "x"},
      {"TAIL", {"abc", ""}, "abc"},
      {"TAIL NOT", {"xyz1", "0123456789"}, "1"},
      {"TAIL NOT", {"abc", ""}, ""},
      {"INSERT", {"abcdef", "3", "2", "XYZ"}, "abXYcdef"},
      {"INSERT", {"abc", "3", "5", "XYZ"}, "abXc"},
      {"INSERT", {"abc", "1", "0", "X"}, "abc"},
      {"INSERT", {"abc", "0", "1", "X"}, "abc"},
      {"INSERT", {"abc", "4", "1", "X"}, "abc"},
      {"INSERT", {"abc", "2", "-1", "X"}, "abc"},
      {"INSERT", {"abc", "2", "2147483647", "XY"}, "aXYbc"},
      {"INSERT", {"abc", "2", "2", ""}, "abc"},
      {"LEFT", {"abc", "0"}, ""},
      {"LEFT", {"abc", "-1"}, ""},
      {"LEFT", {"abc", "5"}, "abc"},
      {"LEFT", {"abc", "2"}, "ab"},
      {"LEFT", {kBig1, "30000"}, kBig1.substr(0, 30000)},
      {"RIGHT", {"abcdef", "2"}, "ef"},
      {"RIGHT", {"abc", "-1"}, ""},
      {"RIGHT", {"abc", "2147483647"}, "abc"},
      {"LOWER", {"AbC" + kHigh}, "abc\x80\xE9\xFF\x9A\xD7\xF7\xE9 z"},
      {"UPPER", {"abc" + kHigh}, "ABC\x80\xC9\x9F\x8A\xD7\xF7\xC9 Z"},
      {"UPPER", {kBig1}, upper(kBig1)},
      {"UPPER", {kBig0}, upper(kBig0)},
      {"UPPER", {""}, ""},
      {"LPAD", {"ab", "5", "xy"}, "xyxab"},
      {"LPAD", {"abcdef", "3", "x"}, "abcdef"},
      {"LPAD", {"ab", "5", ""}, "ab"},
      {"LPAD", {"ab", "0", "x"}, ""},
      {"LPAD", {"", "3", "\xE9"}, "\xE9\xE9\xE9"},
      {"RPAD", {"ab", "5", "xy"}, "abxyx"},
      {"RPAD", {"ab", "-3", "xy"}, ""},
      {"RPAD", {"abc", "3", "xy"}, "abc"},
      {"LTRIM", {"  a b  "}, "a b  "},
      {"RTRIM", {"  a b  "}, "  a b"},
      {"TRIM", {"  a b  "}, "a b"},
      {"TRIM", {"    "}, ""},
      {"TRIM", {"\ta\t "}, "\ta\t"},
      {"LTRIM", {""}, ""},
      {"REPEAT", {"ab", "3"}, "ababab"},
      {"REPEAT", {"ab", "0"}, ""},
      {"REPEAT", {"ab", "-2"}, ""},
      {"REPEAT", {"", "5"}, ""},
      {"REPEAT", {"\xFF", "4"}, "\xFF\xFF\xFF\xFF"},
      {"REPLACE", {"aaa", "aa", "b"}, "ba"},
      {"REPLACE", {"abab", "ab", "ba"}, "baba"},
      {"REPLACE", {"abc", "", "x"}, "abc"},
      {"REPLACE", {"abc", "z", "x"}, "abc"},
      {"REPLACE", {"abcabc", "b", "XYZ"}, "aXYZcaXYZc"},
      {"REPLACE", {"abcabc", "bc", ""}, "aa"},
      {"REPLACE", {"\xE9\xE9", "\xE9", "\xFF\x80"}, "\xFF\x80\xFF\x80"},
      {"REVERSE", {"abc"}, "cba"},
      {"REVERSE", {""}, ""},
      {"REVERSE", {kBig0}, rev(kBig0)},
      {"SPACE", {"3"}, "   "},
      {"SPACE", {"-1"}, ""},
      {"SPACE", {"0"}, ""},
      {"SUBSTR", {"abcdef", "3"}, "cdef"},
      {"SUBSTR", {"abcdef", "3", "2"}, "cd"},
      {"SUBSTR", {"abcdef", "3", "10"}, "cdef"},
      {"SUBSTR", {"abc", "4"}, ""},
      {"SUBSTR", {"abc", "0"}, ""},
      {"SUBSTR", {"abc", "1", "0"}, ""},
      {"SUBSTR", {"abc", "2147483647"}, ""},
      {"SUBSTR", {"abc", "1", "-5"}, ""},
      {"SUBSTR", {kBig1, "29999", "5"}, kBig1.substr(29998)},
      {"SUBSTR", {kHigh, "2", "3"}, kHigh.substr(1, 3)},
  };
}

// The rooms to try: every one for short texts, the ones around the ends for long ones.
std::vector<u32> Rooms(size_t length) {
  std::vector<u32> sizes;
  // A size includes the NUL, so a text of 3 characters gets the sizes 1 to 5: empty, each cut, an
  // exact fit and one spare. Size 0 is left out because the callers use size - 1 as the limit.
  if (length <= 300) {
    for (u32 s = 1; s <= length + 2; ++s) sizes.push_back(s);
  } else {
    for (u32 s : {1u, 3u, 30000u, 30001u, 30002u, u32(length + 1), u32(length + 2)})
      if (s <= length + 2) sizes.push_back(s);
  }
  return sizes;
}

// Long texts are cut to 40 characters, or a failure on one of the big cases would fill the log.
string Show(const RefText& t) { return t ? "'" + (t->size() > 40 ? t->substr(0, 40) + "..." : *t) + "'" : "NULL"; }

string Name(const Case& c, const RefArgs& args) {
  string s = c.fn + "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + Show(args[i]);
  return s + ")";
}

RefText StringForm(OBL_Item& item, u32 maxLength) {
  // The request comes first, because mIsNull is its outcome. The string belongs to the caller and
  // is freed here on all paths.
  std::unique_ptr<FBL_String> s(item.str_val(1, maxLength));
  if (item.mIsNull) {
    EXPECT_EQ(s, nullptr) << "a NULL text gives no string";
    return std::nullopt;
  }
  // A missing string without the NULL flag breaks the contract; the marker text matches no
  // expected value, so the comparison in the caller fails with a readable reason.
  if (!s) return string("<null string without NULL>");
  // Built with the length and not up to the first NUL, so a NUL or surplus bytes inside the result
  // would show.
  return string(s->c_str(), s->GetLength());
}

// The buffer form at one room: within it, ending at its NUL; the text or NULL.
RefText BufferForm(OBL_Item& item, u32 size) {
  // Sixteen guard bytes follow the room. An item that writes past size changes one of them, which
  // the loop below finds without leaving the vector.
  std::vector<char> room(size + 16, '\x5A');
  char* end = item.str_val(1, room.data(), size);
  EXPECT_TRUE(end >= room.data() && end < room.data() + size) << "the end lies outside the room of " << size;
  // The expectation above does not stop the function, so the same condition is tested again before
  // end is read through.
  if (!(end >= room.data() && end < room.data() + size)) return string("<outside>");
  EXPECT_EQ(*end, '\0');
  for (size_t i = size; i < room.size(); ++i) EXPECT_EQ(room[i], '\x5A') << "written past the room of " << size;
  if (item.mIsNull) {
    EXPECT_EQ(room[0], '\0') << "a NULL text is empty";
    return std::nullopt;
  }
  // The text runs to the returned end and not to the first NUL, so a wrong end pointer shows as a
  // wrong text.
  return string(room.data(), end);
}

size_t Longest(const RefArgs& args) {
  size_t n = 0;
  for (const RefText& a : args) n = std::max(n, a ? a->size() : 0);
  return n;
}

// The case itself and one copy per argument with that argument NULL: three arguments make four
// variants. The original case travels along, so that a test can tell by args == c.args whether the
// hand-written result still applies.
std::vector<std::pair<Case, RefArgs>> EveryVariant() {
  std::vector<std::pair<Case, RefArgs>> all;
  for (const Case& c : Cases()) {
    all.push_back({c, c.args});
    for (size_t i = 0; i < c.args.size(); ++i) {
      RefArgs withNull = c.args;
      withNull[i] = std::nullopt;
      all.push_back({c, withNull});
    }
  }
  return all;
}

class StringItems : public ::testing::TestWithParam<Source> {};

// The reference gives the full text first, then the same tree is asked again and again at growing
// rooms, so anything an item wrongly keeps from a smaller room spoils a later one.
TEST_P(StringItems, EveryCaseInBothFormsAtEveryRoomAsTheReference) {
  for (const auto& [c, args] : EveryVariant()) {
    SCOPED_TRACE(Name(c, args));
    const RefText full = RefString(c.fn, args, RefForm::kString, kNoCut);
    // The reference is checked before the item, so a mistake in the reference is reported as such
    // and not as a fault of the item.
    if (args == c.args) ASSERT_EQ(full, c.expected) << "the reference disagrees with the hand-written column";
    Tree tree(c.fn, args, GetParam());
    EXPECT_EQ(StringForm(*tree, 0xFFFFFFFFu), full);
    // Callers size their buffers by LengthFor, so it may promise too much but not too little.
    if (full) EXPECT_GE(tree->LengthFor(1), full->size()) << "the length promises less than the text";
    // A NULL result has no length of its own; 4 gives the rooms 1 to 6, in which NULL has to come
    // out the same.
    const size_t length = full ? full->size() : 4;
    for (u32 size : Rooms(length)) {
      const RefText buffer = BufferForm(*tree, size);
      ASSERT_EQ(buffer, RefString(c.fn, args, RefForm::kBuffer, size - 1)) << "room " << size;
      // The arguments count too, because an item may use the room for an argument before it
      // shortens it: TRIM of a padded text can be cut although its result would fit.
      if (size - 1 >= std::max(length, Longest(args)))
        EXPECT_EQ(buffer, full) << "a room that holds every text does not cut";
      ASSERT_EQ(StringForm(*tree, size - 1), RefString(c.fn, args, RefForm::kString, size - 1)) << "limit " << size - 1;
    }
  }
}

// Only where the reference's cut rules say so do the two forms differ.
TEST(StringForms, DifferOnlyWhereTheirCutsDo) {
  // The expected text of each form for the same number of characters: the buffer gets limit + 1
  // bytes, one of them for the NUL.
  struct Cut {
    string fn;
    RefArgs args;
    u32 limit;
    string buffer, text;
  };
  // The forms differ by what is cut first. REVERSE of "abcdef" at 2 gives "fe" in the buffer,
  // which reverses the whole, and "ba" as a string, which cuts to "ab" and then reverses. For
  // REPLACE it is the other way round: the buffer cuts to "ab" and no longer finds "abcd", the
  // string form finds it and gives "X".
  for (const Cut& c : std::vector<Cut>{{"RIGHT", {"abcdef", "4"}, 2, "ef", "ef"},
                                       {"REVERSE", {"abcdef"}, 2, "fe", "ba"},
                                       {"LPAD", {"ab", "5", "xy"}, 3, "xab", "xab"},
                                       {"TRIM", {"  ab  cd"}, 4, "ab", "ab"},
                                       {"TRIM", {"  abcd"}, 4, "abcd", "ab"},
                                       {"LTRIM", {"  abcd"}, 4, "abcd", "ab"},
                                       {"TAIL", {"aabx", "ab"}, 2, "x", ""},
                                       {"CONCAT", {"ab", "cd", std::nullopt}, 3, "", ""},
                                       {"REPLACE", {"abcd", "abcd", "X"}, 2, "ab", "X"}}) {
    SCOPED_TRACE(c.fn);
    Tree tree(c.fn, c.args, Source::kConstants);
    const RefText b = BufferForm(*tree, c.limit + 1), s = StringForm(*tree, c.limit);
    // The texts in the CONCAT row are not used. Its last argument is NULL: the first two already
    // fill 3 characters, so the string form answers "abc" without reaching it.
    if (c.fn == "CONCAT") {
      EXPECT_EQ(b, std::nullopt);   // the buffer form asks every argument
      EXPECT_EQ(s, string("abc"));  // the string form stops once it is cut
      continue;
    }
    EXPECT_EQ(b, c.buffer);
    EXPECT_EQ(s, c.text);
  }
}

TEST(StringForms, AsSqliteWhereTheRulesAgree) {
  SqliteReference sqlite;
  const std::map<string, string> names = {{"LENGTH", "length"}, {"SUBSTR", "substr"}, {"REPLACE", "replace"},
                                          {"TRIM", "trim"},     {"LTRIM", "ltrim"},   {"RTRIM", "rtrim"},
                                          {"UPPER", "upper"},   {"LOWER", "lower"}};
  std::vector<Case> cases = Cases();
  // The result column of these extra cases is not read, since SQLite supplies the expected value.
  cases.push_back({"LENGTH", {"abc"}, std::nullopt});
  cases.push_back({"LENGTH", {""}, std::nullopt});
  cases.push_back({"LENGTH", {string(30001, 'q')}, std::nullopt});
  cases.push_back({"SUBSTR", {std::nullopt, "1"}, std::nullopt});
  cases.push_back({"UPPER", {std::nullopt}, std::nullopt});
  u32 compared = 0;
  for (const Case& c : cases) {
    auto name = names.find(c.fn);
    if (name == names.end()) continue;
    // Stays true as long as both sides follow the same rule. Bytes from 0x80 up are left out, as
    // SQLite reads its text as UTF-8 and counts characters, while the items count bytes.
    bool agree = true;
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (!c.args[i])
        agree = agree && i == 0;  // SQLite asks every argument; ours may stop
      else
        for (char ch : *c.args[i]) agree = agree && u8(ch) < 0x80;
    }
    // SQLite counts positions below 1 and negative lengths from the other end.
    if (c.fn == "SUBSTR")
      agree = agree && std::atoi(c.args[1]->c_str()) >= 1 && (c.args.size() < 3 || std::atoi(c.args[2]->c_str()) >= 0);
    if (!agree) continue;
    string sql = name->second + "(";
    for (size_t i = 0; i < c.args.size(); ++i) {
      // Counts go in as bare numbers and texts as quoted literals; a quoted count would be a text
      // value in SQLite.
      const bool count = Functions().at(c.fn).counts[i];
      sql += (i ? ", " : "") + (!c.args[i] ? string("NULL") : count ? *c.args[i] : SqlText(*c.args[i]));
    }
    sql += ")";
    // The statement may hold a text of 30001 characters, so the trace shows its beginning.
    SCOPED_TRACE(sql.substr(0, 80));
    const SqlValue expect = sqlite.Eval(sql);
    Tree tree(c.fn, c.args, Source::kConstants);
    if (c.fn == "LENGTH") {
      const i64 v = tree->llong_val(1);
      EXPECT_EQ(tree->mIsNull != 0, expect.kind == SqlValue::kNull);
      if (!tree->mIsNull) EXPECT_EQ(v, expect.integer);
    } else {
      EXPECT_EQ(StringForm(*tree, 0xFFFFFFFFu), expect.kind == SqlValue::kNull ? RefText() : RefText(expect.text));
    }
    ++compared;
  }
  // Guards the filter above: were it to skip nearly all cases, the test would otherwise pass
  // without comparing anything.
  EXPECT_GT(compared, 20u);
}

// The measuring items against the reference and by hand, NULL in each position.
TEST_P(StringItems, MeasuresAsTheReference) {
  const RefText null;
  // The explicit size 5 keeps the NUL and the "cd" behind it. LENGTH counts to the NUL and gives
  // 2.
  const string withNul("ab\0cd", 5);
  struct Measure {
    string fn;
    RefArgs args;
    std::optional<i64> expected;
  };
  // LOCATE takes the text sought, then the text searched, then a start counted from 1. An empty
  // text is found at the start itself, up to one past the end: in "abc" start 4 gives 4 and start
  // 5 gives 0.
  const std::vector<Measure> cases = {
      {"LENGTH", {"abc"}, 3},
      {"LENGTH", {""}, 0},
      {"LENGTH", {withNul}, 2},
      {"LENGTH", {kBig1}, 30001},
      {"LENGTH", {kHigh}, 9},
      {"LOCATE", {"b", "abcb"}, 2},
      {"LOCATE", {"b", "abcb", "3"}, 4},
      {"LOCATE", {"b", "abcb", "5"}, 0},
      {"LOCATE", {"x", "abc"}, 0},
      {"LOCATE", {"abcd", "abc"}, 0},
      {"LOCATE", {"", "abc"}, 1},
      {"LOCATE", {"", "abc", "4"}, 4},
      {"LOCATE", {"", "abc", "5"}, 0},
      {"LOCATE", {"b", "abc", "-1"}, 0},
      {"LOCATE", {"b", "abc", "0"}, 0},
      {"LOCATE", {"\xFF", kHigh, "2"}, 3},
      {"LOCATE", {"z", kBig1 + "z", "30000"}, 30002},
      {"STRSPN", {"aabx", "ab"}, 3},
      {"STRCSPN", {"xyz1", "0123456789"}, 3},
      {"STRSPN", {"abc", ""}, 0},
      {"STRCSPN", {"abc", ""}, 3},
      {"STRSPN", {"\xE9\xE9\x80", "\xE9"}, 2},
  };
  for (const Measure& c : cases) {
    // Round 0 runs the case as written, and round k makes argument k - 1 NULL; the hand-written
    // value applies to round 0.
    for (size_t k = 0; k <= c.args.size(); ++k) {
      RefArgs args = c.args;
      if (k) args[k - 1] = null;
      SCOPED_TRACE(c.fn + " NULL at " + std::to_string(k));
      const std::optional<i64> expected = RefMeasure(c.fn, args);
      if (!k) ASSERT_EQ(expected, c.expected);
      Tree tree(c.fn, args, GetParam());
      const i64 wide = tree->llong_val(1);
      EXPECT_EQ(tree->mIsNull != 0, !expected);
      // A NULL measure reads as 0 in all number kinds and as "0" in text, so mIsNull is checked
      // separately just before.
      EXPECT_EQ(wide, expected.value_or(0));
      EXPECT_EQ(tree->long_val(1), expected.value_or(0));
      EXPECT_EQ(tree->double_val(1), double(expected.value_or(0)));
      char text[32];
      tree->str_val(1, text, sizeof text);
      // The number is written in decimal, so 32 bytes leave ample space.
      EXPECT_EQ(text, std::to_string(expected.value_or(0)));
    }
  }
}

// A String calculated field of maximum length 1, 3 and 255 stores the buffer form of
// its root with its room, read up to the first NUL.
TEST(StringItemsInAField, StoreTheBufferFormWithTheFieldsRoom) {
  // With a maximum of 1 nearly all results are cut, with 3 some, and with 255 just the long ones.
  for (u16 max : {1, 3, 255}) {
    for (const auto& [c, args] : EveryVariant()) {
      SCOPED_TRACE(Name(c, args) + " in a String(" + std::to_string(max) + ")");
      TextFieldDouble field("c", kTypeString, max, kFBL_Nullable | kFBL_Method);
      field.mRecords.resize(1);
      // The temporary Tree ends with this statement, so the item is released from it first. The
      // tree is made of constants and refers to no field that would go with it.
      field.GetDescriptor()->mMethod = Tree(c.fn, args, Source::kConstants).Release();
      // Evaluates the item for record 1 straight into the field's own value, which is how a
      // calculated field gets its text.
      field.DoMethod(1, field.GetValue());
      const RefText expected = RefString(c.fn, args, RefForm::kBuffer, max);
      EXPECT_EQ(field.IsNull(), !expected);
      // One byte more than the maximum, for the NUL.
      std::vector<char> text(max + 1);
      field.GetString(text.data(), max + 1);
      EXPECT_EQ(string(text.data()), expected ? string(expected->c_str()) : string());
    }
  }
  // The Part's own: CONCAT('ab', 'cd') stores 'abc', REPEAT('ab', 3) in a String(5) 'ababa'.
  TextFieldDouble five("c", kTypeString, 5, kFBL_Nullable | kFBL_Method);
  five.GetDescriptor()->mMethod = Tree("REPEAT", {"ab", "3"}, Source::kConstants).Release();
  five.DoMethod(1, five.GetValue());
  EXPECT_STREQ(static_cast<char*>(five.GetValue()), "ababa");
}

// One row of the length test: the item built from args in the given way must settle to lengthType
// and answer length for record 1.
struct Layout {
  string fn;
  RefArgs args;
  Source source;
  u32 lengthType;
  u32 length;
};

// Length types and lengths for constant arguments and for String fields as long as
// their texts (at least 1; their counts are not constants); an unbounded item's
// length is asked for record 1.
TEST(StringItemLengths, FollowTheArgumentsKinds) {
  const Source k = Source::kConstants, f = Source::kFields;
  const u32 B = OBL_Item::kLengthBounded, U = OBL_Item::kLengthUnbounded;
  // Constant counts are used exactly: INSERT of 2 characters into 6 gives 8, over fields the full
  // 6 + 3 = 9. REPLACE assumes as many matches as could fit, 3 * 3 = 9 for "b" to "XYZ" in "abc",
  // and does not go below the length of s. SUBSTR over fields keeps the whole 6.
  for (const Layout& c : std::vector<Layout>{
           {"CONCAT", {"ab", "cd", ""}, k, B, 4},
           {"CONCAT", {"ab", "cd", ""}, f, B, 5},
           {"HEAD", {"aabx", "ab"}, k, B, 4},
           {"TAIL", {"aabx", "ab"}, f, B, 4},
           {"INSERT", {"abcdef", "3", "2", "XYZ"}, k, B, 8},
           {"INSERT", {"abcdef", "3", "0", "XYZ"}, k, B, 6},
           {"INSERT", {"abcdef", "3", "2", "XYZ"}, f, B, 9},
           {"INSERT", {"ab", "1", "2147483647", "XYZ"}, k, B, 4},
           {"LEFT", {"abc", "2"}, k, B, 2},
           {"LEFT", {"abc", "-1"}, k, B, 0},
           {"LEFT", {"abc", "5"}, k, B, 3},
           {"LEFT", {"abc", "2"}, f, B, 3},
           {"RIGHT", {"abcdef", "2"}, k, B, 2},
           {"RIGHT", {"abcdef", "2"}, f, B, 6},
           {"LOWER", {"AbC"}, f, B, 3},
           {"UPPER", {"AbC"}, k, B, 3},
           {"LPAD", {"ab", "5", "xy"}, k, B, 5},
           {"LPAD", {"abcdef", "3", "x"}, k, B, 6},
           {"RPAD", {"ab", "5", "xy"}, f, U, 5},
           {"RPAD", {"ab", "-5", "xy"}, f, U, 2},
           {"LTRIM", {"  a b  "}, k, B, 7},
           {"RTRIM", {"  a b  "}, f, B, 7},
           {"TRIM", {"  a b  "}, k, B, 7},
           {"REPEAT", {"ab", "3"}, k, B, 6},
           {"REPEAT", {"ab", "-2"}, k, B, 0},
           {"REPEAT", {"ab", "3"}, f, U, 6},
           {"REPLACE", {"abc", "b", "XYZ"}, k, U, 9},
           {"REPLACE", {"aaa", "aa", "b"}, k, U, 3},
           {"REPLACE", {"abc", "b", "XYZ"}, f, U, 9},
           {"REVERSE", {"abc"}, f, B, 3},
           {"SPACE", {"3"}, k, B, 3},
           {"SPACE", {"-1"}, k, B, 0},
           {"SPACE", {"3"}, f, U, 3},
           {"SUBSTR", {"abcdef", "3"}, k, B, 4},
           {"SUBSTR", {"abcdef", "3", "2"}, k, B, 2},
           {"SUBSTR", {"abcdef", "3", "10"}, k, B, 4},
           {"SUBSTR", {"abc", "0"}, k, B, 0},
           {"SUBSTR", {"abcdef", "3", "2"}, f, B, 6},
       }) {
    SCOPED_TRACE(Name({c.fn, {}, {}}, c.args) + (c.source == f ? " over fields" : " over constants"));
    Tree tree(c.fn, c.args, c.source);
    // LengthFor is called before mLengthType is read, because the type is settled at the latest by
    // that call.
    EXPECT_EQ(tree->LengthFor(1), c.length);
    EXPECT_EQ(tree->mLengthType, c.lengthType);
  }
  // Over a Text field, which is unbounded, the length is that of each record's text.
  TextFieldDouble t("t", kTypeText, 0);
  t.mRecords = {string("abcdef"), string("ab"), std::nullopt};
  OBL_Item_Func_SubStr substr(FieldItem(&t), Num(3));
  OBL_Item_Func_Upper upper(FieldItem(&t));
  for (u32 r : {1u, 2u, 3u}) {
    // The field has to stand on the record before the length is asked. From position 3, "abcdef"
    // leaves 4 characters, "ab" none, and a NULL text has length 0.
    t.ReadRecord(r, nullptr);
    EXPECT_EQ(substr.LengthFor(r), (std::vector<u32>{4, 0, 0}[r - 1]));
    EXPECT_EQ(upper.LengthFor(r), (std::vector<u32>{6, 2, 0}[r - 1]));
  }
  EXPECT_EQ(substr.mLengthType, U);
}

// LENGTH(REPEAT('ab', n)) is 2n for n read from a field: REPEAT is unbounded then.
TEST(StringItemLengths, RepeatOfAFieldCountIsMeasuredPerRecord) {
  TextFieldDouble n("n", kTypeString, 4);
  n.mRecords = {string("3"), string("0"), string("7"), string("-1"), string("1")};
  OBL_Item_Func_Length length(new OBL_Item_Func_Repeat(Txt("ab"), FieldItem(&n)));
  // The counts 3, 0, 7, -1 and 1 rise and fall on purpose: a length kept from an earlier record
  // would cut the 14 or overstate the 0.
  for (u32 r = 1; r <= 5; ++r) EXPECT_EQ(length.long_val(r), (std::vector<i32>{6, 0, 14, 0, 2}[r - 1]));
}

// The arguments after an early result are not asked.
TEST(StringItemOrder, ArgumentsAfterAnEarlyResultAreNotAsked) {
  auto nullText = [] { return ProbeItem::Null(OBL_Item::kResultString); };
  // The maker places the given probe at one argument. The row says whether that argument may be
  // evaluated and what the item answers; an empty optional is NULL.
  struct Order {
    std::function<OBL_Item*(ProbeItem*)> make;
    bool asked;
    RefText result;
  };
  // The probe is NULL, so wrongly asking it would also show in the result. LEFT with -1 is empty
  // whatever its text is, while LEFT with 1 has to ask and becomes NULL; REPLACE asks for the new
  // text once a match is found.
  for (const Order& c : std::vector<Order>{
           {[](ProbeItem* p) { return new OBL_Item_Func_Left(p, Num(-1)); }, false, ""},
           {[](ProbeItem* p) { return new OBL_Item_Func_Left(p, Num(1)); }, true, std::nullopt},
           {[](ProbeItem* p) { return new OBL_Item_Func_Replace(Txt("abc"), Txt("z"), p); }, false, "abc"},
           {[](ProbeItem* p) { return new OBL_Item_Func_Replace(Txt("abc"), Txt("b"), p); }, true, std::nullopt},
           {[](ProbeItem* p) { return new OBL_Item_Func_Replace(Txt("abc"), Txt(""), p); }, false, "abc"},
           {[](ProbeItem* p) { return new OBL_Item_Func_SubStr(p, Num(0)); }, false, ""},
           {[](ProbeItem* p) { return new OBL_Item_Func_SubStr(p, Num(2), Num(0)); }, false, ""},
           {[](ProbeItem* p) { return new OBL_Item_Func_LPad(p, Num(0), Txt("x")); }, false, ""},
           {[](ProbeItem* p) { return new OBL_Item_Func_Head(new OBL_Item(), p); }, false, std::nullopt},
           {[](ProbeItem* p) { return new OBL_Item_Func_Repeat(p, Num(-3)); }, false, ""},
           {[](ProbeItem* p) { return new OBL_Item_Func_Insert(Txt("ab"), Num(9), p, Txt("x")); }, false, "ab"},
       }) {
    // The pointer stays valid for reading mAsked as long as the item over it lives, that is, to
    // the end of this round.
    ProbeItem* probe = nullText();
    std::unique_ptr<OBL_Item> item(c.make(probe));
    char text[16];
    item->str_val(1, text, sizeof text);
    EXPECT_EQ(probe->mAsked != 0, c.asked);
    EXPECT_EQ(item->mIsNull ? RefText() : RefText(text), c.result);
  }
  // LOCATE with a start below 1 answers 0, not NULL, without asking sub or s.
  ProbeItem* s = nullText();
  OBL_Item_Func_Locate locate(Txt("b"), s, Num(-1));
  EXPECT_EQ(locate.long_val(1), 0);
  EXPECT_FALSE(locate.mIsNull);
  EXPECT_EQ(s->mAsked, 0u);
  // CONCAT's buffer form asks every argument, also after a NULL one.
  ProbeItem* after = ProbeItem::Integer(1);
  // The first argument is NULL and would settle the result; the counter of the second shows that
  // the buffer form goes on regardless.
  OBL_Item* args[] = {new OBL_Item(), after};
  FBL_Array<OBL_Item*> array;
  for (OBL_Item* a : args) array.Append(a);
  OBL_Item_Func_Concat concat(&array);
  char text[8];
  concat.str_val(1, text, sizeof text);
  EXPECT_TRUE(concat.mIsNull);
  EXPECT_EQ(after->mAsked, 1u);
}

// LOCATE after a NULL record gives the right position for the next one.
TEST(StringItemOrder, LocateAfterANullRecord) {
  TextFieldDouble s("s", kTypeString, 8);
  s.mRecords = {std::nullopt, string("xxb")};
  OBL_Item_Func_Locate locate(Txt("b"), FieldItem(&s));
  EXPECT_EQ(locate.long_val(1), 0);
  EXPECT_TRUE(locate.mIsNull);
  EXPECT_EQ(locate.long_val(2), 3);
  EXPECT_FALSE(locate.mIsNull);
}

// A text item read as a number: the leading number of its text, NULL as 0.
TEST(StringItemNumbers, ReadTheirTextBack) {
  OBL_Item_Func_Upper twelve(Txt("12"));
  EXPECT_EQ(twelve.long_val(1), 12);
  EXPECT_EQ(twelve.llong_val(1), 12);
  EXPECT_EQ(twelve.double_val(1), 12.0);
  OBL_Item_Func_Upper x(Txt("x"));
  EXPECT_EQ(x.long_val(1), 0);
  EXPECT_EQ(x.double_val(1), 0.0);
  EXPECT_FALSE(x.mIsNull);
  // 99999999999 is beyond 32 bits, so long_val stops at the largest value instead of wrapping; 64
  // bits hold it. The leading blank is skipped.
  OBL_Item_Func_Lower big(Txt(" 99999999999"));
  EXPECT_EQ(big.long_val(1), INT32_MAX);
  EXPECT_EQ(big.llong_val(1), 99999999999LL);
  // The kind of request decides how much of "-3.5e2xyz" is read: a double takes -3.5e2 = -350, an
  // integer ends at the point with -3. What follows the number is ignored.
  OBL_Item_Func_Trim real(Txt("  -3.5e2xyz "));
  EXPECT_EQ(real.double_val(1), -350.0);
  EXPECT_EQ(real.long_val(1), -3);
  OBL_Item_Func_Upper none(new OBL_Item());
  EXPECT_EQ(none.llong_val(1), 0);
  EXPECT_TRUE(none.mIsNull);
  EXPECT_EQ(none.double_val(1), 0.0);
  EXPECT_TRUE(none.mIsNull);
  // 29 characters for long_val: a number after 29 blanks is not seen.
  OBL_Item_Func_Upper far(Txt((string(29, ' ') + "7").c_str()));
  EXPECT_EQ(far.long_val(1), 0);
  EXPECT_EQ(far.llong_val(1), 7);
}

// Faults mended: REPEAT ends once its room or limit is full or s is empty (as written
// it asked s n times, up to 2^31 per record).
TEST(StringItemFaults, RepeatEndsOnceItsRoomIsFull) {
  TextFieldDouble f("f", kTypeString, 4);
  f.mRecords = {string("ab"), string("")};
  TextFieldDouble c("c", kTypeString, 10, kFBL_Nullable | kFBL_Method);
  // A count of two billion makes a missing stop obvious, as the test would run for a very long
  // time. The field holds 10 characters, so five rounds of "ab" fill it.
  c.GetDescriptor()->mMethod = new OBL_Item_Func_Repeat(FieldItem(&f), Num(2000000000));
  c.DoMethod(1, c.GetValue());
  EXPECT_STREQ(static_cast<char*>(c.GetValue()), "ababababab");
  // An empty text adds nothing and would not fill the room at all, so it needs its own way out of
  // the loop.
  c.DoMethod(2, c.GetValue());
  EXPECT_STREQ(static_cast<char*>(c.GetValue()), "");
  // A probe with a value has the one-character text "P", so the number of times it is asked equals
  // the number of characters written: 10 in a buffer of 11 with its NUL.
  ProbeItem* s = new ProbeItem(0, false, OBL_Item::kResultString);
  OBL_Item_Func_Repeat counted(s, Num(2000000000));
  char text[11];
  EXPECT_EQ(counted.str_val(1, text, sizeof text), text + 10);
  EXPECT_EQ(s->mAsked, 10u);
  // The string form has to stop at its limit in the same way.
  std::unique_ptr<FBL_String> limited(counted.str_val(1, 7));
  EXPECT_STREQ(limited->c_str(), "PPPPPPP");
  OBL_Item_Func_Repeat empty(Txt(""), Num(2000000000));
  // Neither a room nor a limit ends the loop here, so just the empty text can.
  std::unique_ptr<FBL_String> none(empty.str_val(1, 0xFFFFFFFFu));
  EXPECT_EQ(none->GetLength(), 0u);
}

// A SUBSTR whose position or count comes from a field keeps the room of its whole
// text: as written, the length was settled from the record current at that moment,
// so LENGTH(SUBSTR(s, n)) stayed 0 when that record's n lay outside s.
TEST(StringItemFaults, SubstrRoomDoesNotDependOnTheCurrentRecord) {
  TextFieldDouble s("s", kTypeString, 6), n("n", kTypeString, 4);
  s.mRecords = {string("abcdef"), string("abcdef"), string("abcdef")};
  n.mRecords = {string("10"), string("2"), string("6")};
  // Both fields stand on record 1, where the position 10 lies beyond the six characters, when the
  // items are built and first asked. A length settled from that record would be 0.
  s.ReadRecord(1, nullptr);
  n.ReadRecord(1, nullptr);
  OBL_Item_Func_Length length(new OBL_Item_Func_SubStr(FieldItem(&s), FieldItem(&n)));
  OBL_Item_Func_Length counted(new OBL_Item_Func_SubStr(FieldItem(&s), Num(1), FieldItem(&n)));
  // Record 0 stands for the record the fields are on. Position 10 gives nothing there, position 2
  // leaves "bcdef" and position 6 leaves "f".
  EXPECT_EQ(length.long_val(0), 0);
  EXPECT_EQ(length.long_val(2), 5);
  EXPECT_EQ(length.long_val(3), 1);
  // Moves n to the count 6, so the second item is first asked with the full text and then has to
  // shrink to 2 for record 2.
  n.ReadRecord(3, nullptr);
  EXPECT_EQ(counted.long_val(0), 6);
  EXPECT_EQ(counted.long_val(2), 2);
}

// REPLACE sizes its result from the texts it gets: a from shorter than its field's
// length finds more occurrences than the arguments' lengths foresee, and fetching the
// whole result (LENGTH, CONCAT) cut it.
TEST(StringItemFaults, ReplaceSizesItselfFromItsTexts) {
  // The lengths alone suggest 10 / 5 = 2 matches, but the record's "a" matches ten times, and ten
  // times "bb" makes 20 characters.
  TextFieldDouble s("s", kTypeString, 10), from("from", kTypeString, 5);
  s.mRecords = {string("aaaaaaaaaa")};
  from.mRecords = {string("a")};
  OBL_Item_Func_Length length(new OBL_Item_Func_Replace(FieldItem(&s), FieldItem(&from), Txt("bb")));
  EXPECT_EQ(length.long_val(1), 20);
  FBL_Array<OBL_Item*> args;
  args.Append(new OBL_Item_Func_Replace(FieldItem(&s), FieldItem(&from), Txt("bb")));
  // The added "!" stands behind the 20 characters, so a result cut too early would be seen even
  // where just the end is missing.
  args.Append(Txt("!"));
  OBL_Item_Func_Concat concat(&args);
  std::unique_ptr<FBL_String> joined(concat.str_val(1, 0xFFFFFFFFu));
  EXPECT_STREQ(joined->c_str(), (string(20, 'b') + "!").c_str());
}

// One tree over fields asked for records in random order: each record's texts and counts
// differ (NULL among them), so a length or room kept from another record shows.
TEST(StringItemRecords, RandomRecordsInRandomOrderAsTheReference) {
  // A fixed seed, so that a failing record comes up again in the next run.
  std::mt19937 random(3707);
  constexpr u32 kRecordCount = 60;
  // One text in eight is NULL; the others have 0 to 12 characters, which is the length of the
  // fields. The alphabet is small, so that matches, blanks at the ends and repeated characters
  // turn up often.
  auto text = [&random]() -> RefText {
    if (random() % 8 == 0) return std::nullopt;
    string t(random() % 13, ' ');
    for (char& c : t) c = "ab  xY\xE9"[random() % 7];
    return t;
  };
  auto count = [&random]() -> RefText {
    if (random() % 10 == 0) return std::nullopt;
    // From -2 to 14, which covers negative and zero counts as well as ones beyond the longest
    // text.
    return std::to_string(static_cast<int>(random() % 17) - 2);
  };
  for (const auto& [fn, f] : Functions()) {
    // These four give numbers and not texts, so RefString does not apply to them.
    if (fn == "LENGTH" || fn == "LOCATE" || fn == "STRSPN" || fn == "STRCSPN") continue;
    SCOPED_TRACE(fn);
    // Declared before the tree, so that the item is destroyed while its fields still exist.
    std::vector<std::unique_ptr<TextFieldDouble>> fields;
    Items items;
    for (bool isCount : f.counts) {
      fields.push_back(std::make_unique<TextFieldDouble>("f", kTypeString, 12));
      for (u32 r = 0; r < kRecordCount; ++r) fields.back()->mRecords.push_back(isCount ? count() : text());
      items.push_back(FieldItem(fields.back().get()));
    }
    std::unique_ptr<OBL_Item> tree(f.make(items));
    // 180 requests on 60 records in random order, so records are revisited, and short, long and
    // NULL ones follow each other in one tree.
    for (u32 i = 0; i < 3 * kRecordCount; ++i) {
      const u32 r = 1 + random() % kRecordCount;
      RefArgs args;
      for (const auto& field : fields) args.push_back(field->mRecords[r - 1]);
      SCOPED_TRACE(Name({fn, {}, {}}, args));
      // Twelve characters and the NUL, matching the limit 12 given to the reference; padded or
      // repeated results get cut here.
      char room[13];
      char* end = tree->str_val(r, room, sizeof room);
      const RefText buffer = tree->mIsNull ? RefText() : RefText(string(room, end));
      EXPECT_EQ(buffer, RefString(fn, args, RefForm::kBuffer, 12));
      // The uncut string is asked right after the cut buffer, for the same record, so a limit or
      // room left over from the first request would shorten it.
      std::unique_ptr<FBL_String> whole(tree->str_val(r, 0xFFFFFFFFu));
      const RefText full = RefString(fn, args, RefForm::kString, kNoCut);
      EXPECT_EQ(whole ? RefText(string(whole->c_str(), whole->GetLength())) : RefText(), full);
      if (full) EXPECT_GE(tree->LengthFor(r), full->size());
    }
  }
}

// Runs the tests of StringItems once per source, with names ending in Constants or Fields, so a
// failure tells at once which kind of argument is concerned.
INSTANTIATE_TEST_SUITE_P(Sources, StringItems, ::testing::Values(Source::kConstants, Source::kFields),
                         [](const auto& info) { return info.param == Source::kConstants ? "Constants" : "Fields"; });

}  // namespace

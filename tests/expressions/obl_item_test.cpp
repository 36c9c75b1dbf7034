// The item base (the empty item, the length rule, the default string form, CmpType),
// the function-item base and the two constants, with expected values by hand from the
// conversion rules (atol, "%lli", atof; "%g"; truncation toward zero, saturating).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "expressions/obl_item_const.h"
#include "expressions/obl_item_func.h"
#include "tests/support/item_trees.h"
#include "tests/support/text_field_double.h"

namespace {

// These four limits are the expected results where a conversion saturates, as with 1e300 or
// "-99999999999999999999" in the tables below.
constexpr i32 kI32Min = std::numeric_limits<i32>::min();
constexpr i32 kI32Max = std::numeric_limits<i32>::max();
constexpr i64 kI64Min = std::numeric_limits<i64>::min();
constexpr i64 kI64Max = std::numeric_limits<i64>::max();

// Reads an item through the buffer form of str_val, for record 1. The room starts full of '#', so
// a terminator that was not written shows up as a failed check on *end. The result is built from
// the returned end pointer and not by searching for a NUL, so a wrong end gives a wrong text.
std::string Text(OBL_Item& item, u32 size = 64) {
  std::string room(size, '#');
  char* end = item.str_val(1, &room[0], size);
  EXPECT_EQ(*end, '\0');
  return std::string(room.data(), end);
}

TEST(EmptyItem, IsNullForEveryRequestAndWritesAnEmptyText) {
  OBL_Item empty;
  EXPECT_EQ(empty.GetType(), OBL_Item::kEmpty);
  EXPECT_EQ(empty.mIsNull, 0u);
  EXPECT_EQ(empty.mResultType, OBL_Item::kResultNone);
  EXPECT_EQ(empty.long_val(1), 0);
  EXPECT_TRUE(empty.mIsNull);
  // The flag is cleared by hand before each request, so that the next check proves that this very
  // call set it and not an earlier one.
  empty.mIsNull = 0;
  EXPECT_EQ(empty.llong_val(1), 0);
  EXPECT_TRUE(empty.mIsNull);
  empty.mIsNull = 0;
  EXPECT_EQ(empty.double_val(1), 0.0);
  EXPECT_TRUE(empty.mIsNull);
  // The buffer that held the previous record's text is emptied.
  char buffer[8] = "before";
  empty.mIsNull = 0;
  // str_val returns the position of the terminator, so getting the start of the buffer back means
  // that the text is empty.
  EXPECT_EQ(empty.str_val(1, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(empty.mIsNull);
  // With size 0 there is no room even for a terminator; the start of the buffer is still what
  // comes back.
  EXPECT_EQ(empty.str_val(1, buffer, 0), buffer);
  // The string form is never null, also for NULL.
  std::unique_ptr<FBL_String> s(empty.str_val(1, 0xFFFFFFFFu));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_TRUE(empty.mIsNull);
  EXPECT_FALSE(empty.IsConstant());
  EXPECT_FALSE(empty.IsDirty());
  EXPECT_FALSE(empty.DependOn(nullptr));
}

TEST(ItemBase, CmpTypeIsStringOrIntegerOnlyWhenBothAre) {
  using R = OBL_Item::ResultType;
  const R all[] = {OBL_Item::kResultNone, OBL_Item::kResultInteger, OBL_Item::kResultDouble, OBL_Item::kResultString};
  for (R a : all) {
    for (R b : all) {
      // Integer with integer stays integer and string with string stays string. Every other pair
      // compares as double, including string with integer and none with none.
      const R expect =
          (a == b && (a == OBL_Item::kResultString || a == OBL_Item::kResultInteger)) ? a : OBL_Item::kResultDouble;
      EXPECT_EQ(OBL_Item::CmpType(a, b), expect) << a << " " << b;
    }
  }
}

// An item whose length is settled on first use, bounded or not, and whose text is
// the letter 'a' repeated up to its length for the record (record r: r letters), with
// a NUL byte inside when asked.
class LengthItem : public OBL_Item {
 public:
  LengthItem(bool bounded, u32 bound) : mBounded(bounded), mBound(bound) {}
  // Counts its calls, so that a test can tell whether the rule was settled once or again for each
  // request.
  void setup_length_type() override {
    ++mSetups;
    mLengthType = mBounded ? kLengthBounded : kLengthUnbounded;
  }
  // A bounded item gives one length for all records; an unbounded one gives the record number,
  // matching the text that str_val writes. Each record asked about is noted in mAsked.
  u32 define_length(u32 recID) override {
    mAsked.push_back(recID);
    return mBounded ? mBound : recID;
  }
  char* str_val(u32 recID, char* buffer, u32 size) override {
    // Record 99 stands for NULL. The flag is set anew on every call, and the text is written all
    // the same.
    mIsNull = recID == 99;
    if (!size) return buffer;
    // One byte is kept for the terminator: record 12 with size 4 gives three letters.
    u32 n = std::min<u32>(recID, size - 1);
    std::memset(buffer, 'a', n);
    // With n of 1, buffer[1] is the terminator's own place, so only longer texts can have a NUL
    // inside.
    if (mNulInside && n > 1) buffer[1] = '\0';
    buffer[n] = '\0';
    return buffer + n;
  }
  using OBL_Item::str_val;
  bool mBounded;
  u32 mBound;
  bool mNulInside = false;
  u32 mSetups = 0;
  std::vector<u32> mAsked;
};

TEST(ItemBase, TheLengthRuleSettlesOnceAndAsksPerRecordWhenUnbounded) {
  LengthItem bounded(true, 7);
  EXPECT_EQ(bounded.LengthFor(5), 7u);
  EXPECT_EQ(bounded.LengthFor(6), 7u);
  EXPECT_EQ(bounded.mSetups, 1u);
  // Two requests led to a single question, put with record 0 and not 5 or 6, because a bounded
  // length holds for all records; the answer is then kept in mMaxLength.
  EXPECT_EQ(bounded.mAsked, std::vector<u32>{0});
  EXPECT_EQ(bounded.mMaxLength, 7u);
  LengthItem unbounded(false, 0);
  EXPECT_EQ(unbounded.LengthFor(5), 5u);
  EXPECT_EQ(unbounded.LengthFor(9), 9u);
  EXPECT_EQ(unbounded.mSetups, 1u);
  EXPECT_EQ(unbounded.mAsked, (std::vector<u32>{5, 9}));
  // A length of 0xFFFFFFFF is capped, so that a room of length + 1 does not wrap.
  LengthItem huge(true, 0xFFFFFFFFu);
  EXPECT_EQ(huge.LengthFor(1), kOBL_MaxLength);
}

TEST(ItemBase, TheDefaultStringFormFollowsTheLengthRule) {
  LengthItem unbounded(false, 0);
  // The two-argument str_val returns a new string that the caller must delete. With the largest
  // limit the length rule alone decides: 12 letters for record 12.
  std::unique_ptr<FBL_String> s(unbounded.str_val(12, 0xFFFFFFFFu));
  EXPECT_EQ(std::string(s->c_str()), std::string(12, 'a'));
  // Here the limit counts letters without the terminator, so 4 gives four letters, where a buffer
  // of size 4 would hold three.
  s.reset(unbounded.str_val(12, 4));
  EXPECT_EQ(std::string(s->c_str()), "aaaa");
  // Bounded below the record's text: cut to the bound.
  LengthItem bounded(true, 3);
  s.reset(bounded.str_val(12, 100));
  EXPECT_EQ(s->GetLength(), 3u);
  // NULL still gives a string; bytes after a NUL stay part of the value.
  s.reset(unbounded.str_val(99, 5));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(unbounded.mIsNull);
  unbounded.mNulInside = true;
  s.reset(unbounded.str_val(4, 100));
  EXPECT_EQ(s->GetLength(), 4u);
  // The length is passed on both sides, since a string built from the bare pointer would stop at
  // the first NUL and compare just "a".
  EXPECT_EQ(std::string(s->c_str(), 4), std::string("a\0aa", 4));
}

// Counts how many of its kind are alive.
class CountedItem : public OBL_Item {
 public:
  CountedItem() { ++sLive; }
  ~CountedItem() override { --sLive; }
  static int sLive;
};
int CountedItem::sLive = 0;

TEST(FunctionItem, OwnsItsArgumentsAndPutsEmptyItemsForMissingOnes) {
  {
    FBL_Array<OBL_Item*> args;
    args.Append(new CountedItem);
    args.Append(nullptr);
    args.Append(new CountedItem);
    OBL_Item_Func f(&args);
    EXPECT_EQ(f.GetType(), OBL_Item::kFunction);
    EXPECT_EQ(f.mResultType, OBL_Item::kResultNone);
    EXPECT_EQ(f.mLengthType, OBL_Item::kLengthNotSettled);
    ASSERT_EQ(f.GetArgCount(), 3);
    // GetArg counts from 0 and the array from 1, so argument 0 is array item 1.
    EXPECT_EQ(f.GetArg(0), args.GetItem(1));
    EXPECT_EQ(f.GetArg(1)->GetType(), OBL_Item::kEmpty);
    EXPECT_EQ(f.GetArg(2), args.GetItem(3));
    // The function takes over the items but leaves the caller's array as it was: the null entry is
    // replaced only in the function's own list.
    EXPECT_EQ(args.GetCount(), 3u);
    EXPECT_EQ(args.GetItem(2), nullptr);
    EXPECT_EQ(CountedItem::sLive, 2);
  }
  // Zero shows that the function deleted its arguments when it went out of scope.
  EXPECT_EQ(CountedItem::sLive, 0);
  {
    OBL_Item_Func four(new CountedItem, nullptr, new CountedItem, nullptr);
    EXPECT_EQ(four.GetArgCount(), 4);
    EXPECT_EQ(four.GetArg(3)->GetType(), OBL_Item::kEmpty);
    // A typed null is needed for a single argument, because a bare nullptr would fit both the item
    // and the array constructor.
    OBL_Item* missing = nullptr;
    OBL_Item_Func one(missing);
    EXPECT_EQ(one.GetArgCount(), 1);
    EXPECT_TRUE((OBL_Item_Func(nullptr, nullptr, nullptr).GetArgCount() == 3));
    OBL_Item_Func none(static_cast<FBL_Array<OBL_Item*>*>(nullptr));
    EXPECT_EQ(none.GetArgCount(), 0);
    EXPECT_FALSE(none.IsDirty());
  }
  EXPECT_EQ(CountedItem::sLive, 0);
}

TEST(FunctionItem, IsDirtyAndDependOnAskTheArgumentsInOrder) {
  // The function deletes both probes, so they are made with new and used through these pointers
  // only while f lives.
  auto* a = new ProbeItem(1);
  auto* b = new ProbeItem(1);
  TextFieldDouble stored("S", kTypeString, 1);
  FBL_BaseField* field = &stored;
  OBL_Item_Func f(a, b);
  EXPECT_FALSE(f.IsDirty());
  // Only the second argument is dirty, so the answer must come from going past the first one.
  b->mDirty = true;
  EXPECT_TRUE(f.IsDirty());
  EXPECT_FALSE(f.DependOn(field));
  b->mDependsOn = field;
  EXPECT_TRUE(f.DependOn(field));
  // The integer base gives its double and text from llong_val.
  OBL_Item* missing = nullptr;
  OBL_Item_Func_Int i(missing);
  EXPECT_EQ(i.double_val(1), 0.0);
}

struct DoubleCase {
  double value;
  i32 asLong;
  i64 asLLong;
  const char* text;
};

TEST(Constants, NumberGivesEveryKindAndItsGText) {
  // Truncation goes toward zero, so -2.7 gives -2 and not -3. 4294967301 is 2^32 + 5: the 32-bit
  // result stops at its maximum instead of wrapping to 5, while the 64-bit one holds it exactly.
  // "%g" keeps six significant digits, hence 1.23457e+08 for 123456789.
  const DoubleCase cases[] = {
      {2.7, 2, 2, "2.7"},
      {-2.7, -2, -2, "-2.7"},
      {0.5, 0, 0, "0.5"},
      {1e300, kI32Max, kI64Max, "1e+300"},
      {-1e300, kI32Min, kI64Min, "-1e+300"},
      {4294967301.0, kI32Max, 4294967301LL, "4.29497e+09"},
      {std::nan(""), 0, 0, "nan"},
      {-0.0, 0, 0, "-0"},
      {123456789.0, 123456789, 123456789, "1.23457e+08"},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.text);
    OBL_Item_Double d(c.value);
    EXPECT_EQ(d.GetType(), OBL_Item::kNumber);
    EXPECT_EQ(d.mResultType, OBL_Item::kResultDouble);
    EXPECT_EQ(d.mLengthType, OBL_Item::kLengthBounded);
    // The length is already known before any value is asked for.
    EXPECT_EQ(d.mMaxLength, std::strlen(c.text));
    EXPECT_TRUE(d.IsConstant());
    EXPECT_EQ(d.long_val(1), c.asLong);
    EXPECT_EQ(d.llong_val(1), c.asLLong);
    const double v = d.double_val(1);
    // NaN is unequal to itself and needs its own test. -0.0 equals 0.0, so the sign of zero is
    // checked only by the text "-0".
    EXPECT_TRUE(v == c.value || (std::isnan(v) && std::isnan(c.value)));
    EXPECT_EQ(Text(d), c.text);
    EXPECT_FALSE(d.mIsNull);
  }
  OBL_Item_Double d(2.7);
  // Size includes the terminator: 2 leaves one character of "2.7" and 1 leaves none.
  EXPECT_EQ(Text(d, 2), "2");
  EXPECT_EQ(Text(d, 1), "");
  EXPECT_EQ(std::string(std::unique_ptr<FBL_String>(d.str_val(0, 2))->c_str()), "2.");
}

struct TextCase {
  const char* text;
  i32 asLong;
  i64 asLLong;
  double asDouble;
};

TEST(Constants, TextConvertsLikeAtolScanfAndAtof) {
  // The three conversions read the same text differently. "0x1F" is 0 for atol, which stops at the
  // x, but 31 for the other two; "010" is octal 8 only for "%lli". In "2.9e2" the integer forms
  // stop at the point and give 2, while atof gives 290.
  const TextCase cases[] = {
      {"12abc", 12, 12, 12.0},
      {"abc", 0, 0, 0.0},
      {"", 0, 0, 0.0},
      {"  -7 ", -7, -7, -7.0},
      {"0x1F", 0, 31, 31.0},
      {"010", 10, 8, 10.0},
      {"99999999999", kI32Max, 99999999999LL, 99999999999.0},
      {"-99999999999999999999", kI32Min, kI64Min, -1e20},
      {"2.9e2", 2, 2, 290.0},
      {"1e400", 1, 1, HUGE_VAL},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    OBL_Item_Str s(c.text);
    EXPECT_EQ(s.GetType(), OBL_Item::kText);
    EXPECT_EQ(s.mResultType, OBL_Item::kResultString);
    EXPECT_EQ(s.mMaxLength, std::strlen(c.text));
    EXPECT_EQ(s.long_val(1), c.asLong);
    EXPECT_EQ(s.llong_val(1), c.asLLong);
    EXPECT_EQ(s.double_val(1), c.asDouble);
    EXPECT_EQ(Text(s), c.text);
    // Text without a number, such as "abc" or "", converts to 0 and is not NULL.
    EXPECT_FALSE(s.mIsNull);
  }
  OBL_Item_Str s("hello");
  EXPECT_EQ(Text(s, 4), "hel");
  EXPECT_EQ(std::string(std::unique_ptr<FBL_String>(s.str_val(0, 3))->c_str()), "hel");
  // A limit of 0 still yields a string object, an empty one.
  EXPECT_EQ(std::unique_ptr<FBL_String>(s.str_val(0, 0))->GetLength(), 0u);
}

}  // namespace

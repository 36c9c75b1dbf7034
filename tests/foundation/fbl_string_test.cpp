/*
 * Exercises a byte string that owns its buffer, where capacity counts the terminating zero and
 * length does not. The tests follow the buffer through construction, assignment, growth and
 * editing, then cover searching, comparison, number text, character conversion and length-prefixed
 * strings. Several cases pass a string a pointer into its own buffer, which must be read correctly
 * even while that buffer moves or is replaced. Two tests change process-wide state, the case
 * switch and the numeric locale, and put it back before they end.
 */
#include "foundation/fbl_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include <cstring>
#include <string>

#include "foundation/fbl_errors.h"

namespace {

std::string Text(const FBL_String& s) { return std::string(s.c_str(), s.GetLength()); }

TEST(FBL_StringTest, ConstructionGivesTheStatedBuffers) {
  // A default string has no buffer at all, unlike one made from "" or null, which owns a single
  // zero byte.
  FBL_String none;
  EXPECT_EQ(none.GetBuffer(), nullptr);
  EXPECT_EQ(none.GetCapacity(), 0u);

  for (const char* src : {"", static_cast<const char*>(nullptr)}) {
    FBL_String s(src);
    ASSERT_NE(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetCapacity(), 1u);
    EXPECT_EQ(s.GetLength(), 0u);
  }

  FBL_String zeroed(static_cast<u32>(5));
  EXPECT_EQ(zeroed.GetCapacity(), 6u);
  EXPECT_EQ(zeroed.GetLength(), 0u);
  EXPECT_EQ(Text(FBL_String(3, 'x')), "xxx");
  EXPECT_EQ(Text(FBL_String("abcdef", 3)), "abc");
  // The length is an upper limit: copying stops at the terminator, so 10 still gives "ab".
  EXPECT_EQ(Text(FBL_String("ab", 10)), "ab");
  // The first byte is the length, so the 's' after the three counted characters is left out.
  const unsigned char pascal[] = {3, 'p', 'q', 'r', 's'};
  EXPECT_EQ(Text(FBL_String(pascal)), "pqr");

  FBL_String copy(none);  // a copy of a string without a buffer has one byte
  EXPECT_EQ(copy.GetCapacity(), 1u);
  FBL_String big("hello world");
  FBL_String other(big);
  EXPECT_NE(other.GetBuffer(), big.GetBuffer());
  EXPECT_EQ(other.GetCapacity(), 12u);
}

TEST(FBL_StringTest, AssignAndAppendGrowExactly) {
  FBL_String s(static_cast<u32>(100));
  s.AssignCopy("abc", 3);
  EXPECT_EQ(s.GetCapacity(), 101u);  // fits: the buffer is kept
  s.AssignCopy("x", 0);
  EXPECT_EQ(s.GetCapacity(), 1u);  // length 0 takes a fresh 1-byte buffer
  // A null source counts as empty whatever length comes with it.
  s.AssignCopy(nullptr, 5);
  EXPECT_EQ(s.GetCapacity(), 1u);

  FBL_String t(static_cast<u32>(8));
  t.AssignCopy("12345", 5);
  // 5 + 3 characters and the terminator need exactly the 9 bytes there are, so the buffer stays.
  // The next case needs 10 and grows to just that, with no spare room.
  t.ConcatInPlace("678", 3);
  EXPECT_EQ(t.GetCapacity(), 9u);
  EXPECT_EQ(Text(t), "12345678");
  FBL_String u(static_cast<u32>(8));
  u.AssignCopy("12345", 5);
  u.ConcatInPlace("6789", 4);
  EXPECT_EQ(u.GetCapacity(), 10u);
  EXPECT_EQ(Text(u), "123456789");

  FBL_String sum = FBL_String("ab") + "cd";
  EXPECT_EQ(Text(sum), "abcd");
  EXPECT_EQ(sum.GetCapacity(), 5u);
}

TEST(FBL_StringTest, OperationsOnItsOwnBytes) {
  FBL_String s("abcdef");
  // Source and destination overlap in one buffer, so the copy must cope with reading bytes 2 to 4
  // while writing bytes 0 to 2.
  s.AssignCopy(s.GetBuffer() + 2, 3);
  EXPECT_EQ(Text(s), "cde");

  FBL_String a("xyz");
  a.ConcatInPlace(a.GetBuffer(), a.GetLength());  // grows while reading its old buffer
  EXPECT_EQ(Text(a), "xyzxyz");

  FBL_String b("hello");
  b.Insert(b.GetBuffer() + 1, 2);  // inserts "ello" into itself
  EXPECT_EQ(Text(b), "heellollo");
  FBL_String c(static_cast<u32>(40));
  c.AssignCopy("abc", 3);
  // The whole "abc" goes in at position 1, giving "a" + "abc" + "bc". Shifting the tail overwrites
  // part of the source, so the source must be preserved first.
  c.Insert(c.GetBuffer(), 1);  // no growth: the move must not disturb the source
  EXPECT_EQ(Text(c), "aabcbc");

  FBL_String d("caf\xC3\xA9 ok");
  // The four bytes from offset 2 are 'f', the pair C3 A9 and a space; the pair becomes the single
  // byte E9.
  d.UTF8_Latin1(d.GetBuffer() + 2, 4);
  EXPECT_EQ(Text(d), "f\xE9 ");
  FBL_String e("\xE9t\xE9");
  // Each E9 turns into two bytes, so three characters become five and the result outgrows the
  // buffer being read.
  e.Latin1_UTF8(e.GetBuffer(), 3);
  EXPECT_EQ(Text(e), "\xC3\xA9t\xC3\xA9");
}

// For an insert, a is the position; for a delete, a is the start and b the count; for a truncate,
// a is the new length. Values past the end are clipped: an insert at 10 into "xyz" appends, and
// deleting 100 from position 2 removes the rest.
TEST(FBL_StringTest, EditingCases) {
  struct Case {
    const char* start;
    int op;  // 0 insert, 1 delete, 2 truncate
    u32 a, b;
    const char* ins;
    const char* want;
  } cases[] = {
      {"xyz", 0, 10, 0, "ab", "xyzab"},
      {"xyz", 0, 0, 0, "ab", "abxyz"},
      {"xyz", 0, 1, 0, "", "xyz"},
      {"xyz", 0, 1, 0, nullptr, "xyz"},
      {"abcdef", 1, 2, 100, nullptr, "ab"},
      {"abcdef", 1, 6, 1, nullptr, "abcdef"},
      {"abcdef", 1, 1, 2, nullptr, "adef"},
      {"abcdef", 1, 1, 0, nullptr, "abcdef"},
      {"abcdef", 2, 3, 0, nullptr, "abc"},
      {"abcdef", 2, 9, 0, nullptr, "abcdef"},
  };
  for (const auto& c : cases) {
    FBL_String s(c.start);
    if (c.op == 0) s.Insert(c.ins, c.a);
    if (c.op == 1) s.Delete(c.a, c.b);
    if (c.op == 2) s.Truncate(c.a);
    EXPECT_EQ(Text(s), c.want) << c.start << " op " << c.op;
    // The terminator must sit right after the last character, or later length-based edits would
    // work on the wrong range.
    EXPECT_EQ(std::strlen(s.c_str()), s.GetLength());
  }

  FBL_String exact(static_cast<u32>(4));  // capacity 5
  exact.AssignCopy("abc", 3);
  // 3 + 2 characters and the terminator need 6 bytes, one more than there are, so this insert has
  // to reallocate.
  exact.Insert("de", 3);
  EXPECT_EQ(Text(exact), "abcde");
  EXPECT_EQ(exact.GetCapacity(), 6u);
}

TEST(FBL_StringTest, ExtractionAndSearch) {
  FBL_String s("abcdef");
  EXPECT_EQ(Text(s.Mid(2, 100)), "cdef");
  EXPECT_EQ(Text(s.Mid(7, 1)), "");
  EXPECT_EQ(Text(s.Left(2)), "ab");
  EXPECT_EQ(Text(s.Left(99)), "abcdef");
  EXPECT_EQ(Text(s.Right(2)), "ef");
  EXPECT_EQ(Text(s.Right(99)), "abcdef");
  // The result is the leading run of characters found in the set, so it ends at 'c'. SpanExcluding
  // is the reverse and ends before the first character that is in the set.
  EXPECT_EQ(Text(FBL_String("aabbc").SpanIncluding("ab")), "aabb");
  EXPECT_EQ(Text(FBL_String("aabbc").SpanExcluding("c")), "aabb");

  FBL_String abc("abcabc");
  // The calls run while the table is being filled; the loop below only compares, and its index
  // tells which entry failed. Positions count from 0, and -1 means not found, including when the
  // start lies past the end or there is no buffer.
  struct Case {
    i32 got, want;
  } cases[] = {
      {FBL_String("abc").Find('z', 0), -1}, {FBL_String("abc").Find('c', 50), -1},
      {abc.Find('b', 0), 1},                {abc.Find('b', 2), 4},
      {abc.Find("ca", 0), 2},               {abc.Find("abc", 1), 3},
      {abc.Find("zz", 0), -1},              {abc.FindOneOf("xc", 0), 2},
      {abc.FindOneOf("xy", 0), -1},         {abc.ReverseFind('a'), 3},
      {abc.ReverseFind('q'), -1},           {FBL_String().Find('a', 0), -1},
      {FBL_String().FindOneOf("a", 0), -1}, {FBL_String().ReverseFind('a'), -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
  EXPECT_EQ(Text(FBL_String().Mid(0, 3)), "");
}

TEST(FBL_StringTest, Comparison) {
  FBL_String abc("abc");
  EXPECT_GT(abc.Compare("ABC"), 0);
  EXPECT_LT(abc.Compare("abd"), 0);
  EXPECT_EQ(abc.Compare("abc"), 0);
  EXPECT_GT(abc.Compare(nullptr), 0);
  // A string without a buffer equals null but sorts before "", so the two kinds of empty string
  // are told apart.
  EXPECT_EQ(FBL_String().Compare(nullptr), 0);
  EXPECT_LT(FBL_String().Compare(""), 0);

  // This switch is shared by the whole process and must be set back, or later comparisons would
  // ignore case too. The checks in between are non-fatal, so the reset is always reached.
  FBL_String::sCaseSensetive = false;
  EXPECT_EQ(abc.Compare("ABC"), 0);
  EXPECT_LT(abc.Compare("ABD"), 0);
  FBL_String::sCaseSensetive = true;

  EXPECT_EQ(FBL_String::CompareNoCase("Hello", "hELLO", 0xFFFFFFFF), 0);
  // The limit of 3 stops before 'X' and 'y'; 0xFFFFFFFF compares up to the terminators.
  EXPECT_EQ(FBL_String::CompareNoCase("abcX", "ABCy", 3), 0);
  EXPECT_LT(FBL_String::CompareNoCase("abc", "abcd", 0xFFFFFFFF), 0);
  EXPECT_GT(FBL_String::CompareNoCase("b", nullptr, 0xFFFFFFFF), 0);
  EXPECT_EQ(FBL_String::CompareNoCase("\xE9t\xE9", "\xC9T\xC9", 0xFFFFFFFF), 0);  // Windows-1252 letters
}

TEST(FBL_StringTest, CaseConversion) {
  // Bytes above 0x7F follow Windows-1252: E9 maps to C9, FF to 9F and 9A to 8A, while F7 is the
  // division sign and has no case.
  FBL_String s("Hello \xE9\xFF\x9A w\xF7rld");
  s.MakeUpper();
  EXPECT_EQ(Text(s), "HELLO \xC9\x9F\x8A W\xF7RLD");
  s.MakeLower();
  EXPECT_EQ(Text(s), "hello \xE9\xFF\x9A w\xF7rld");

  FBL_String longText(40000, 'a');  // past the platform's 16-bit length
  longText.MakeUpper();
  EXPECT_EQ(Text(longText), std::string(40000, 'A'));
  FBL_String none;
  none.MakeUpper();
  EXPECT_EQ(none.GetBuffer(), nullptr);
}

TEST(FBL_StringTest, NumberText) {
  FBL_String s;
  EXPECT_EQ(Text(s.SetULLong(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(Text(s.SetDouble(0.5)), "0.5");
  EXPECT_EQ(Text(s.SetLLong(-1)), "-1");
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(Text(s.SetInt(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Text(s.SetUInt(4294967295u)), "4294967295");
  EXPECT_EQ(Text(s.SetDouble(1e300)), "1e+300");
  s.SetInt(7);
  // Each call appends text and does no arithmetic: "7", "-3", "2", "-9", "1" and "2.25" run
  // together.
  s.AddInt(-3).AddUInt(2).AddLLong(-9).AddULLong(1).AddDouble(2.25);
  EXPECT_EQ(Text(s), "7-32-912.25");
}

TEST(FBL_StringTest, DoubleTextIgnoresTheProcessLocale) {
  // Under a locale with a decimal comma the text still has the C form.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8"))
    GTEST_SKIP() << "no de_DE locale on this machine";
  FBL_String s;
  const std::string set = Text(s.SetDouble(0.5));
  s.SetInt(1);
  const std::string added = Text(s.AddDouble(-2.25));
  const std::string large = Text(s.SetDouble(1.5e-7));
  // The locale is restored before anything is checked, so a failed check cannot leave the decimal
  // comma in force for other tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(set, "0.5");
  EXPECT_EQ(added, "1-2.25");
  EXPECT_EQ(large, "1.5e-07");
}

TEST(FBL_StringTest, Latin1AndUtf8) {
  struct Case {
    std::string in, want;
  } toLatin1[] = {
      {"\xC3\xA9", "\xE9"},
      {"plain ascii", "plain ascii"},
      {"\xE2\x82\xAC", "?"},             // a 3-byte sequence above 0xFF
      {"\xF0\x9F\x98\x80x", "?x"},       // a 4-byte sequence
      {"a\xC3", "a?"},                   // a cut sequence at the end
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},  // the top of Latin-1
      {"\xA9", "\xA9"},                  // a lone follower byte stays as it is
  };
  for (const auto& c : toLatin1) {
    FBL_String s;
    s.UTF8_Latin1(c.in.c_str(), static_cast<u32>(c.in.size()));
    EXPECT_EQ(Text(s), c.want) << c.in;
    FBL_String self(c.in.c_str());
    // Null with length 0 converts the string's own content, which must give the same text as
    // converting from an outside source.
    self.UTF8_Latin1(nullptr, 0);
    EXPECT_EQ(Text(self), c.want) << c.in;
  }

  FBL_String u;
  // With a source given, length 0 means up to its terminator.
  u.Latin1_UTF8("\xE9", 0);
  EXPECT_EQ(Text(u), "\xC3\xA9");
  u.Latin1_UTF8("plain", 0);
  EXPECT_EQ(Text(u), "plain");
  FBL_String self("\xFF\x41");
  self.Latin1_UTF8(nullptr, 0);
  EXPECT_EQ(Text(self), "\xC3\xBF\x41");

  char out[3];
  const char in[] = "a\xE9";
  // The limit leaves two bytes. 'a' takes one, and E9 needs two where one is left, so writing
  // stops there and no half pair is written.
  char* end = FBL_Latin1ToUTF8(in, in + 2, out, out + 2);  // no room for the second byte's pair
  EXPECT_EQ(end - out, 1);
}

TEST(FBL_StringTest, XmlEscaping) {
  FBL_String s("a<b & c>d");
  s.AddXmlEncoding();
  EXPECT_EQ(Text(s), "a&lt;b &amp; c&gt;d");
  s.RemoveXmlEncoding();
  EXPECT_EQ(Text(s), "a<b & c>d");
  FBL_String plain("a & b");
  plain.RemoveXmlEncoding();
  EXPECT_EQ(Text(plain), "a & b");
  // Decoding is a single pass: the '&' made from "&amp;" is not read again with the "lt;" after
  // it. Names are case-sensitive and need their semicolon, so "&AMP;" and "&gt" stay.
  FBL_String odd("&amp;lt; &AMP; &gt&lt;");
  odd.RemoveXmlEncoding();
  EXPECT_EQ(Text(odd), "&lt; &AMP; &gt<");
}

TEST(FBL_StringTest, PascalForms) {
  unsigned char p[1001];
  std::string long300(300, 'q');
  // The length byte holds at most 255, so the text is cut there even though the limit is 1000.
  FBL_c2pstrcpy(long300.c_str(), p, 1000);
  EXPECT_EQ(p[0], 255);
  FBL_c2pstrcpy(long300.c_str(), p, 10);
  EXPECT_EQ(p[0], 10);
  // After a null source the length byte still reads 10, as the call above left it.
  FBL_c2pstrcpy(nullptr, p, 10);
  EXPECT_EQ(p[0], 10);

  unsigned char d[8] = {3, 'a', 'b', 'c'};
  const unsigned char def[] = {3, 'd', 'e', 'f'};
  // The limit of 6 includes the length byte, leaving 5 characters, so only "de" of "def" fits
  // after "abc".
  FBL_AppendPStr(d, def, 6);
  EXPECT_EQ(d[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 1), d[0]), "abcde");
  FBL_AppendPStr(d, def, 6);  // full: nothing more fits
  EXPECT_EQ(d[0], 5);

  // The limit of 3 counts characters only; the fourth byte is for the terminator.
  char c[4];
  const unsigned char src[] = {5, 'h', 'e', 'l', 'l', 'o'};
  FBL_p2cstrcpy(src, c, 3);
  EXPECT_STREQ(c, "hel");
}

TEST(FBL_StringTest, SharedEmptyString) {
  EXPECT_EQ(FBL_String::sEmpty.GetLength(), 0u);
  EXPECT_EQ(FBL_String::sEmpty.GetCapacity(), 1u);
}

TEST(FBL_StringTest, SizesPastThirtyTwoBitsFail) {
  FBL_String s("abc");
  try {
    // 3 + 0xFFFFFFFF does not fit 32 bits. This must be noticed before the source is read, since
    // "x" has nowhere near that many bytes, and before the string is changed.
    s.ConcatInPlace("x", 0xFFFFFFFFu);
    FAIL() << "no error";
  } catch (const xFBL_Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), ERR_NOT_ENOUGH_RAM);
  }
  EXPECT_EQ(Text(s), "abc");
  // Adding one byte for the terminator would wrap the size to 0.
  EXPECT_THROW(FBL_String(0xFFFFFFFFu), xFBL_Exception);
}

}  // namespace

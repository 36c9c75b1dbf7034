/*
 * Covers the wildcard matcher and two scanners that read a name or a quoted literal and move a
 * cursor past it. Matching is compared with a simple table-based reference on random input, and
 * with long texts that would expose exponential backtracking. The scanner cases run through one
 * helper that copies the text into a tight buffer, calls the scanner and returns both the value
 * and the unread rest. Escaped strings are also read back, so that writer and reader are held to
 * the same rules.
 */
#include "foundation/fbl_scanners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_utilities.h"

namespace {

// Whether text matches pattern, by the table of every prefix pair.
bool ReferenceMatch(const std::string& text, const std::string& pattern) {
  const size_t n = text.size(), m = pattern.size();
  // match[i][j]: text[0, i) matches pattern[0, j).
  std::vector<std::vector<bool>> match(n + 1, std::vector<bool>(m + 1, false));
  match[0][0] = true;
  // An empty text matches only a pattern made entirely of stars, so the first other character
  // turns the rest of the row false.
  for (size_t j = 1; j <= m; ++j) match[0][j] = pattern[j - 1] == '*' && match[0][j - 1];
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const char p = pattern[j - 1];
      // A star either takes nothing, leaving the pattern one shorter, or takes one more byte and
      // stays. For "ab" against "a*", match[2][2] comes from match[1][2], which comes from
      // match[1][1].
      if (p == '*')
        match[i][j] = match[i][j - 1] || match[i - 1][j];
      else
        match[i][j] = (p == '?' || p == text[i - 1]) && match[i - 1][j - 1];
    }
  }
  return match[n][m];
}

struct Scanned {
  std::string value;
  std::string rest;  // what follows the cursor
};

// Runs a scanner over the bytes of text (a buffer of exactly that size, so a read past
// the end is caught) with end after the first `limit` bytes (all when npos).
template <class Scan>
Scanned ScanOver(const std::string& text, Scan scan, size_t limit = std::string::npos) {
  std::unique_ptr<char[]> buffer(new char[text.size() ? text.size() : 1]);
  std::memcpy(buffer.get(), text.data(), text.size());
  char* cursor = buffer.get();
  // A limit at or past the size, npos included, means the whole text.
  char* end = buffer.get() + (limit < text.size() ? limit : text.size());
  std::string value = scan(cursor, end);
  EXPECT_LE(cursor, end);
  // The rest stops at end, so bytes beyond a limit are not part of it.
  return {value, std::string(cursor, end)};
}

Scanned Name(const std::string& text, size_t limit = std::string::npos) {
  return ScanOver(
      text,
      [](char*& c, char* e) {
        FBL_String name = ExtractName(c, e);
        return std::string(name.c_str(), name.GetLength());
      },
      limit);
}

Scanned Literal(const std::string& text, size_t limit = std::string::npos) {
  return ScanOver(
      text,
      [](char*& c, char* e) {
        std::unique_ptr<FBL_String> value(ExtractStringValue(c, e));
        // The length is passed explicitly because a literal may contain a NUL byte, which would
        // otherwise cut the value short.
        return std::string(value->c_str(), value->GetLength());
      },
      limit);
}

// A scanner's input, the value it reads and what it leaves after the cursor.
struct ScanCase {
  std::string text;
  std::string value;
  std::string rest;
};

void ExpectScans(Scanned (*scan)(const std::string&, size_t), const std::vector<ScanCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Default arguments are not part of a function pointer's type, so the limit has to be given
    // here.
    Scanned s = scan(c.text, std::string::npos);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.rest, c.rest);
  }
}

}  // namespace

TEST(MatchRegularExpr, Cases) {
  // In "abcbd" against "a*b?" the star must first be tried empty and then grow to "bc", since
  // stopping at the first b leaves "bd" over. A star in the text is an ordinary byte.
  static const struct {
    const char* text;
    const char* pattern;
    bool match;
  } kCases[] = {
      {"hello", "h*o", true},  {"hello", "h?llo", true}, {"hello", "h*x", false},
      {"", "*", true},         {"", "", true},           {"a", "", false},
      {"", "?", false},        {"hello", "*", true},     {"hello", "hello*", true},
      {"hello", "*llo", true}, {"hello", "h**o", true},  {"hello", "Hello", false},
      {"ab", "a?b", false},    {"abcbd", "a*b?", true},  {"mississippi", "m*iss*ppi", true},
      {"h\xE9", "h?", true},   {"a*b", "a*b", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchRegularExpr(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  }
  // A null text or pattern counts as empty, so a null pattern matches the empty text and nothing
  // else.
  EXPECT_TRUE(MatchRegularExpr(nullptr, "*"));
  EXPECT_TRUE(MatchRegularExpr("", nullptr));
  EXPECT_FALSE(MatchRegularExpr("a", nullptr));
}

TEST(MatchRegularExpr, AgreesWithTheReferenceOnRandomPatterns) {
  std::mt19937 rng(28);
  // Just two letters make accidental matches frequent, so both outcomes are well represented in
  // the random rounds.
  const char kTextBytes[] = "ab";
  const char kPatternBytes[] = "ab*?";
  for (int round = 0; round < 20000; ++round) {
    std::string text, pattern;
    for (size_t i = rng() % 10; i > 0; --i) text += kTextBytes[rng() % 2];
    for (size_t i = rng() % 8; i > 0; --i) pattern += kPatternBytes[rng() % 4];
    ASSERT_EQ(MatchRegularExpr(text.c_str(), pattern.c_str()), ReferenceMatch(text, pattern))
        << "'" << text << "' ~ '" << pattern << "'";
  }
}

TEST(MatchRegularExpr, ManyStarsOverALongTextEndQuickly) {
  // Trying every split of every star would take longer than the universe has.
  const std::string text(20000, 'a');
  // The final b occurs nowhere in the text, so the matcher can't stop early with a success.
  EXPECT_FALSE(MatchRegularExpr(text.c_str(), "*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchRegularExpr((text + "b").c_str(), "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(ExtractName, Cases) {
  // A closing bracket is consumed even without an opening one, as "abc]=1" leaves "=1". Inside
  // brackets, spaces belong to the name.
  ExpectScans(&Name, {
      {"  [Order Items].x", "Order Items", ".x"},
      {"price>10", "price", ">10"},
      {"\t\r\n name, b", "name", ", b"},
      {"[unclosed name", "unclosed name", ""},
      {"[]x", "", "x"},
      {"abc]", "abc", ""},
      {"abc]=1", "abc", "=1"},
      {",x", "", ",x"},
      {"   ", "", ""},
      {"", "", ""},
      {"a.b", "a", ".b"},
      {"caf\xE9 au lait", "caf\xE9", " au lait"},
  });
  // These delimiters end a bare name but stay unread, so the caller sees them next.
  for (char d : std::string(". \t\r\n,()=><*/-+%;:@#^&{}|")) {
    SCOPED_TRACE(std::string(1, d));
    Scanned s = Name(std::string("ab") + d + "c");
    EXPECT_EQ(s.value, "ab");
    EXPECT_EQ(s.rest, std::string(1, d) + "c");
  }
}

TEST(ExtractName, StopsAtEnd) {
  EXPECT_EQ(Name("abcdef", 3).value, "abc");
  // The limit leaves "[ab", which is read like an unclosed bracket.
  EXPECT_EQ(Name("[abc]def", 3).value, "ab");
  EXPECT_EQ(Name("   x", 2).value, "");
  // Names past 16-bit lengths are kept whole.
  const std::string longName(70000, 'n');
  Scanned s = Name(longName + " rest");
  EXPECT_EQ(s.value.size(), 70000u);
  EXPECT_EQ(s.rest, " rest");
  EXPECT_EQ(Name("[" + longName + "]x").value.size(), 70000u);
}

TEST(ExtractStringValue, Cases) {
  ExpectScans(&Literal, {
      {"'it\\'s' rest", "it's", " rest"},
      {"'plain' x", "plain", " x"},
      {"''", "", ""},
      {"'C:\\\\dir\\\\' x", "C:\\dir\\", " x"},  // a value ending in a backslash
      {"'a\\.b'", "a\\.b", ""},                  // other escapes are kept
      {"'unclosed", "unclosed", ""},             // every byte up to end
      {"'a\\'", "a'", ""},                       // an escaped quote does not close
      {"'ab\\", "ab\\", ""},                     // a lone backslash at end
      {std::string("'a\0b' z", 7), std::string("a\0b", 3), " z"},
      {"'caf\xE9'", "caf\xE9", ""},
  });
  // end before the closing quote keeps everything before end.
  EXPECT_EQ(Literal("'abcdef'", 4).value, "abc");
  // The limit falls between the backslash and the quote it would escape, so the backslash is kept
  // as a plain character.
  EXPECT_EQ(Literal("'ab\\'cd'", 4).value, "ab\\");
}

TEST(ExtractStringValue, ReadsBackWhatEscapeStringWrites) {
  std::mt19937 rng(7);
  // Quotes and backslashes are frequent here, so runs of both and values ending in a backslash
  // come up often.
  const std::string alphabet = "ab'\\ .?\xE9";
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    for (size_t i = rng() % 12; i > 0; --i) value += alphabet[rng() % alphabet.size()];
    std::unique_ptr<char[]> escaped(EscapeString(value.c_str(), false));
    Scanned s = Literal("'" + std::string(escaped.get()) + "' tail");
    ASSERT_EQ(s.value, value);
    ASSERT_EQ(s.rest, " tail");
  }
}

TEST(ExtractStringValue, LongLiteralsAreNeitherCutNorOverrun) {
  std::string body(70000, 'x');
  Scanned unclosed = Literal("'" + body);
  EXPECT_EQ(unclosed.value.size(), 70000u);
  EXPECT_EQ(unclosed.rest, "");
  // The backslash replaces one x and the quote is inserted after it, so the body has 70,001 bytes
  // but decodes to 70,000, with the quote at index 100.
  body[100] = '\\';
  body.insert(101, "'");
  Scanned closed = Literal("'" + body + "'!");
  EXPECT_EQ(closed.value.size(), 70000u);
  EXPECT_EQ(closed.value[100], '\'');
  EXPECT_EQ(closed.rest, "!");
}

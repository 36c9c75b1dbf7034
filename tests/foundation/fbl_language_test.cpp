/*
 * Exercises language lookup by name and by id, and the text comparison that each language object
 * carries. A lookup builds a language on first use, adds it to a static list and returns the same
 * object afterwards; names or ids without a table give the ASCII entry, which compares plain
 * bytes. Because list, map and case flag are static, the fixture starts the manager before each
 * test and destroys it afterwards. Comparison results are checked against fixed alphabets, a slow
 * reference and the weight tables themselves.
 */
#include "foundation/fbl_language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/collation_tables.h"

namespace {

// Gives each test a freshly started manager whose list holds just the ASCII language, which is why
// the tests can state exact language counts.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { FBL_LanguageManager::InitStaticMembers(); }
  void TearDown() override {
    // The flag is process-wide, and a failed ASSERT leaves a test early, so it is put back here
    // and not at the end of the test that clears it.
    FBL_String::sCaseSensetive = true;
    FBL_LanguageManager::DestroyStaticMembers();
  }

  static u32 LanguageCount() { return FBL_LanguageManager::sLanguages->GetCount(); }
  // List items count from 1, and start-up puts ASCII first, ahead of any language built on demand.
  static FBL_Language* Ascii() { return FBL_LanguageManager::sLanguages->GetItem(1); }
};

// Lengths are narrowed to 16 bits, so callers must keep both texts at 65,535 bytes or fewer.
i16 CompareIn(FBL_Language* lang, const std::string& a, const std::string& b) {
  return lang->Compare(a.data(), static_cast<u16>(a.size()), b.data(), static_cast<u16>(b.size()));
}

// The rule of the frozen tables, said the slow way: the weights of the first differing
// byte, else the lengths.
int ReferenceCompare(const u8* weights, const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const u8 wa = weights[static_cast<u8>(a[i])];
    const u8 wb = weights[static_cast<u8>(b[i])];
    // Two different bytes of equal weight do not decide the order; the loop moves on to the next
    // pair.
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace

TEST_F(LanguageTest, MapHoldsTheSystemLanguagesInOrder) {
  // Rows follow the order of the map, not that of the ids: Czech (30776) stands before Slovakian
  // (30766). The loop below pairs row i with map item i + 1, so moving a row breaks the test.
  static const struct {
    const char* name;
    i32 id;
  } kMap[] = {{"English", 0},
              {"French", 1},
              {"German", 3},
              {"Italian", 4},
              {"Dutch", 5},
              {"Swedish", 7},
              {"Spanish", 8},
              {"Danish", 9},
              {"Canadian French", 11},
              {"Norwegian", 12},
              {"Finnish", 17},
              {"Icelandic", 21},
              {"Faroese", 47},
              {"Brazilian", 71},
              {"Japanese", 16384},
              {"Traditional Chinese", 16896},
              {"Korean", 17408},
              {"Arabic", 17920},
              {"Hebrew", 18432},
              {"Russian", 19456},
              {"Ukrainian", 19518},
              {"Bulgarian", 19528},
              {"Gujarati", 21504},
              {"Polish", 30762},
              {"Hungarian", 30763},
              {"Czech", 30776},
              {"Slovakian", 30766},
              {"Simplified Chinese", 28672}};
  const auto* map = FBL_LanguageManager::sLanguageMap;
  ASSERT_EQ(map->GetCount(), 28u);
  for (u32 i = 0; i < 28; ++i) {
    SCOPED_TRACE(kMap[i].name);
    EXPECT_STREQ(map->GetItem(i + 1)->name.c_str(), kMap[i].name);
    EXPECT_EQ(map->GetItem(i + 1)->id, kMap[i].id);
    EXPECT_EQ(FBL_LanguageManager::DoGetLanguageID(FBL_String(kMap[i].name)), kMap[i].id);
    // Every language of the map has a table, and it is the one its id names.
    FBL_Language* lang = FBL_LanguageManager::GetLanguage(kMap[i].name);
    EXPECT_STREQ(lang->GetName().c_str(), kMap[i].name);
    EXPECT_EQ(FBL_LanguageManager::GetLanguage(static_cast<i16>(kMap[i].id)), lang);
    // The language may hold its own copy of the table, so the 256 weights are compared by content
    // and not by address.
    EXPECT_EQ(std::memcmp(lang->GetSortTable(), FBL_LanguageManager::DoGetItl2(kMap[i].id), 256), 0);
  }
  // The 28 lookups by name each added one language to the ASCII entry; the lookups by id found
  // those same objects and added none.
  EXPECT_EQ(LanguageCount(), 29u);
}

TEST_F(LanguageTest, DisplayNamesAreIndependentOfTheMap) {
  // Display names are indexed from 0, unlike the list items, so 46 is the last valid index and 47
  // already gives null.
  ASSERT_EQ(FBL_LanguageManager::GetLanguageCount(), 47);
  EXPECT_STREQ(FBL_LanguageManager::GetLanguageName(0), "Afrikaans");
  EXPECT_STREQ(FBL_LanguageManager::GetLanguageName(18), "French Canadian");
  EXPECT_STREQ(FBL_LanguageManager::GetLanguageName(46), "Vietnamese");
  EXPECT_EQ(FBL_LanguageManager::GetLanguageName(47), nullptr);
  EXPECT_EQ(FBL_LanguageManager::GetLanguageName(0xFFFF), nullptr);
  // Display names the map lacks fall back to "ASCII".
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("French Canadian"), Ascii());
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("Portuguese"), Ascii());
  // Falling back returns the existing ASCII object and stores nothing under the unknown name.
  EXPECT_EQ(LanguageCount(), 1u);
}

TEST_F(LanguageTest, NamesWithoutATableGiveAscii) {
  FBL_Language* ascii = Ascii();
  EXPECT_STREQ(ascii->GetName().c_str(), "ASCII");
  EXPECT_EQ(ascii->GetCompareFunction(), &FBL_CompareBytes);
  EXPECT_EQ(ascii->GetSortTable(), nullptr);
  // The cast lets the braced list deduce one element type, since a bare nullptr would have a type
  // of its own. The lower-case "english" misses because name comparison is case-sensitive here.
  for (const char* name : {static_cast<const char*>(nullptr), "", "ASCII", "Klingon", "english"}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(FBL_LanguageManager::GetLanguage(name), ascii);
  }
  EXPECT_EQ(LanguageCount(), 1u);
  // Ids the system has no table of: 0xFFFF (what the old schema stream writes for
  // "ASCII") and ids between the map's.
  for (i32 id : {0xFFFF, -1, 2, 999, 30000}) {
    SCOPED_TRACE(id);
    // The cast turns 0xFFFF into -1, so the first two ids are the same lookup here, while the
    // table call below receives them as different 32-bit values.
    EXPECT_EQ(FBL_LanguageManager::GetLanguage(static_cast<i16>(id)), ascii);
    EXPECT_EQ(FBL_LanguageManager::DoGetItl2(id), nullptr);
  }
  EXPECT_EQ(FBL_LanguageManager::DoGetLanguageID(FBL_String("ASCII")), -1);
  EXPECT_EQ(LanguageCount(), 1u);
}

TEST_F(LanguageTest, LanguagesAreBuiltOnceAndKept) {
  FBL_Language* english = FBL_LanguageManager::GetLanguage("English");
  // Must stop the test on failure: if English fell back to ASCII, the identity checks below would
  // still pass and prove nothing.
  ASSERT_NE(english, Ascii());
  EXPECT_EQ(english->GetCompareFunction(), &FBL_InternationalCompare);
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("English"), english);
  EXPECT_EQ(LanguageCount(), 2u);
  // The id is narrowed to 16 bits, as the system's resource ids are.
  EXPECT_EQ(FBL_LanguageManager::DoGetItl2(0x10007), FBL_LanguageManager::DoGetItl2(7));
  // A second start-up keeps what was built.
  FBL_LanguageManager::InitStaticMembers();
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("English"), english);
  EXPECT_EQ(LanguageCount(), 2u);
}

TEST_F(LanguageTest, CaseInsensitiveNamesFindTheMap) {
  FBL_String::sCaseSensetive = false;
  FBL_Language* lower = FBL_LanguageManager::GetLanguage("swedish");
  ASSERT_NE(lower, Ascii());
  EXPECT_EQ(std::memcmp(lower->GetSortTable(), FBL_LanguageManager::DoGetItl2(7), 256), 0);
  // The second spelling returns the object built for the first, so the search of already built
  // languages ignores case as well, not just the map.
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("SWEDISH"), lower);
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("ascii"), Ascii());
}

TEST_F(LanguageTest, NothingBeforeStartUp) {
  // The fixture has already started the manager, so it is taken down first. TearDown then destroys
  // it again, which means destruction has to tolerate being repeated.
  FBL_LanguageManager::DestroyStaticMembers();
  EXPECT_EQ(FBL_LanguageManager::GetLanguage(nullptr), nullptr);
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("English"), nullptr);
  EXPECT_EQ(FBL_LanguageManager::GetLanguage(static_cast<i16>(0)), nullptr);
  EXPECT_EQ(FBL_LanguageManager::DoGetLanguageID(FBL_String("English")), -1);
}

TEST_F(LanguageTest, AlphabetOrders) {
  // Each row ascends in its language (Windows-1252 bytes).
  static const struct {
    const char* language;
    std::vector<std::string> ascending;
  } kOrders[] = {
      {"Swedish", {"z", "\xE5", "\xE4", "\xF6"}},              // z < å < ä < ö
      {"Finnish", {"z", "\xE5", "\xE4", "\xF6"}},
      {"Danish", {"z", "\xE6", "\xF8", "\xE5"}},               // z < æ < ø < å
      {"Norwegian", {"z", "\xE6", "\xF8", "\xE5"}},
      {"Spanish", {"n", "\xF1", "o"}},                         // n < ñ < o
      {"German", {"a", "\xE4", "b"}},                          // a < ä < b
      {"English", {"a", "A", "\xE0", "b", "z", "Z"}},
      {"French", {"0", "9", "a", "e", "\xE9", "f"}},
      {"Czech", {"c", "\x9A", "t"}},                           // š (0x9A) after s
      {"Polish", {"l", "o", "\xF3", "p"}},                     // ó after o
      {"English", {"abc", "abd", "abda", "b"}},
  };
  for (const auto& row : kOrders) {
    FBL_Language* lang = FBL_LanguageManager::GetLanguage(row.language);
    ASSERT_NE(lang, Ascii()) << row.language;
    // Neighbours are compared in both directions and each text but the last with itself. The bound
    // is written i + 1 < size so that it can't wrap below zero for an empty row.
    for (size_t i = 0; i + 1 < row.ascending.size(); ++i) {
      SCOPED_TRACE(std::string(row.language) + " at " + std::to_string(i));
      EXPECT_LT(CompareIn(lang, row.ascending[i], row.ascending[i + 1]), 0);
      EXPECT_GT(CompareIn(lang, row.ascending[i + 1], row.ascending[i]), 0);
      EXPECT_EQ(CompareIn(lang, row.ascending[i], row.ascending[i]), 0);
    }
  }
  // Bytes put æ (0xE6) after å (0xE5), where Danish puts it before.
  EXPECT_GT(CompareIn(Ascii(), "\xE6", "\xE5"), 0);
}

TEST_F(LanguageTest, LastBytes) {
  EXPECT_EQ(Ascii()->GetLastByte(), 255);
  u32 count = 0;
  const SortTable* tables = GetSortTables(count);
  for (u32 i = 0; i < count; ++i) {
    SCOPED_TRACE(tables[i].name);
    FBL_Language* lang = FBL_LanguageManager::GetLanguage(tables[i].name);
    const u8 last = lang->GetLastByte();
    // The last byte must have weight 255, and the loop below requires every other byte to sort
    // strictly before it, so no second byte may share that weight.
    EXPECT_EQ(tables[i].weights[last], 255);
    for (u32 v = 0; v < 256; ++v) {
      const u8 byte = static_cast<u8>(v);
      if (byte != last) {
        EXPECT_LT(lang->Compare(&byte, 1, &last, 1), 0) << v;
      }
    }
  }
  // The micro sign sorts with the Greek letters, after every Latin one.
  EXPECT_EQ(FBL_LanguageManager::GetLanguage("English")->GetLastByte(), 0xB5);
}

TEST(CompareBytes, Cases) {
  // The exact results are part of the contract: a differing byte gives -1 or 1, while a prefix
  // gives the difference of the lengths, as in 5 - 2 = 3 for "abcde" and "ab". Bytes count as
  // unsigned, so 0xE9 (233) sorts after 'e' (101).
  static const struct {
    const char* a;
    const char* b;
    i16 result;
  } kCases[] = {
      {"abc", "abd", -1}, {"ab", "abc", -1},   {"abcde", "ab", 3}, {"abd", "abc", 1},
      {"", "", 0},        {"abc", "abc", 0},   {"", "abc", -3},    {"\xE9", "e", 1},
      {"e", "\xE9", -1},  {"\x80", "\x7F", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(FBL_CompareBytes(c.a, static_cast<u16>(std::strlen(c.a)), c.b,
                               static_cast<u16>(std::strlen(c.b)), nullptr),
              c.result);
  }
}

TEST(CompareBytes, LongLengthDifferenceKeepsItsSign) {
  // 40,000 - 0 does not fit 16 bits; the longer text must still sort after.
  const std::string longText(40000, 'a');
  // Cut to 16 bits, 40,000 would become -25,536 and reverse the order.
  EXPECT_GT(FBL_CompareBytes(longText.data(), 40000, "", 0, nullptr), 0);
  EXPECT_LT(FBL_CompareBytes("", 0, longText.data(), 40000, nullptr), 0);
  // The true difference is -65,435, which would wrap to 101. The second length exceeds the 40,000
  // bytes held, so this call relies on the comparison reading no further than the shorter length
  // of 100.
  EXPECT_LT(FBL_CompareBytes(longText.data(), 100, longText.data(), 65535, nullptr), 0);
}

TEST_F(LanguageTest, InternationalCompareFollowsTheWeights) {
  // Texts of one alphabet with long common prefixes, so that the first difference falls
  // anywhere, within a word of eight bytes and past it.
  std::mt19937 rng(1234);
  const std::string alphabet = "aAbz\xE4\xE5\xF6\xE6\xF8\xE9 0\x01\xFF";
  auto randomText = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (const char* name : {"Swedish", "Danish", "German"}) {
    FBL_Language* lang = FBL_LanguageManager::GetLanguage(name);
    for (int round = 0; round < 2000; ++round) {
      // A shared prefix of 0 to 39 bytes with tails of 0 to 3 moves the deciding byte across word
      // boundaries, and often leaves one text a prefix of the other or equal to it.
      const std::string prefix = randomText(rng() % 40);
      const std::string a = prefix + randomText(rng() % 4);
      const std::string b = prefix + randomText(rng() % 4);
      const int expected = ReferenceCompare(lang->GetSortTable(), a, b);
      const i16 got = CompareIn(lang, a, b);
      // Only the sign is compared when weights decide, because the size of such a result is not
      // fixed; the exact value is required further down for prefixes.
      ASSERT_EQ(got < 0, expected < 0) << name << " " << a << " / " << b;
      ASSERT_EQ(got == 0, expected == 0) << name << " " << a << " / " << b;
      const bool onePrefixesTheOther = a.compare(0, b.size(), b) == 0 || b.compare(0, a.size(), a) == 0;
      if (onePrefixesTheOther) {
        ASSERT_EQ(got, expected);  // the difference of the lengths
      }
    }
  }
  // A language without a table (built directly) compares bytes.
  FBL_Language klingon("Klingon");
  EXPECT_EQ(klingon.GetSortTable(), nullptr);
  EXPECT_EQ(klingon.GetLastByte(), 255);
  EXPECT_EQ(CompareIn(&klingon, "\xE6", "\xE5"), 1);
}

TEST_F(LanguageTest, SetItl2HandleKeepsAPrivateCopy) {
  FBL_Language lang("Swedish");
  u8 table[256];
  // Reversed weights turn the alphabet round: 'a' (97) gets 158 and 'b' (98) gets 157, so "a" must
  // sort after "b".
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(255 - i);
  lang.SetItl2Handle(table);
  // Changing the caller's table after the call shows whether the language kept a pointer to it;
  // the stored weight must still be 255.
  table[0] = 0;
  EXPECT_EQ(lang.GetSortTable()[0], 255);
  EXPECT_GT(CompareIn(&lang, "a", "b"), 0);
  lang.SetItl2Handle(nullptr);
  EXPECT_EQ(lang.GetSortTable(), nullptr);
}

/*
 * Exercises the splitting of text into words, the sorting of the entries by bytes or by a
 * language, and the marking of repetitions. Entries are a start and a length, and Words turns them
 * into strings so that whole arrays can be compared at once. The tests sort before they remove
 * repetitions, which puts equal words side by side. A removed entry keeps its place and its share
 * of the count, with a null start.
 */
#include "foundation/fbl_word_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace {

// The kept words in the array's present order; removed ones as "-".
std::vector<std::string> Words(const FBL_WordArray& words) {
  std::vector<std::string> out;
  for (u32 i = 0; i < words.GetCount(); ++i) {
    const FBL_WordEntry& e = words.GetEntry(i);
    // The length is needed because a word is followed by the rest of the text, not by a NUL.
    out.push_back(e.start ? std::string(e.start, e.length) : "-");
  }
  return out;
}

using List = std::vector<std::string>;

class WordArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { FBL_LanguageManager::InitStaticMembers(); }
  void TearDown() override { FBL_LanguageManager::DestroyStaticMembers(); }
  // As a member it is constructed before SetUp and destroyed after TearDown, so it is held for the
  // whole test.
  StBaton mBaton;  // the sort yields
};

}  // namespace

TEST_F(WordArrayTest, WordsLongerThanTheMinimum) {
  // The minimum is exclusive: with 1, "a" is dropped and "bb" stays. Some literals are split in
  // two because a hex escape would otherwise swallow a following letter such as a or b.
  static const struct {
    const char* text;
    u8 minLen;
    u32 maxCount;
    List words;
  } kCases[] = {
      {"a bb ccc", 1, 3, {"bb", "ccc"}},
      {"a bb ccc", 0, 3, {"a", "bb", "ccc"}},
      {"  ,;  ", 0, 0, {}},
      {"", 0, 0, {}},
      {"x2y, 42 -7", 0, 3, {"x2y", "42", "7"}},
      {"na\xEFve caf\xE9 l'\xE9t\xE9", 0, 4, {"na\xEFve", "caf\xE9", "l", "\xE9t\xE9"}},
      {"\x8A" "a\x9Cuvre \xAA\xBA", 0, 2, {"\x8A" "a\x9Cuvre", "\xAA\xBA"}},  // Š, œ, ª, º
      {"a\xA0" "b a\xD7" "b \xB2", 0, 4, {"a", "b", "a", "b"}},  // no-break space, ×, ²
      {"tab\there\nline\rend", 0, 4, {"tab", "here", "line", "end"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    FBL_WordArray words(c.text, c.minLen);
    // The maximum counts the words of the text whatever the minimum: "a bb ccc" with minimum 1
    // keeps two words but still reports 3.
    EXPECT_EQ(words.GetMaxCount(), c.maxCount);
    EXPECT_EQ(FBL_WordArray::CountWords(c.text), c.maxCount);
    EXPECT_EQ(Words(words), c.words);
  }
  FBL_WordArray none(nullptr, 0);
  EXPECT_EQ(none.GetMaxCount(), 0u);
  EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(WordArrayTest, LengthsAreKeptInEightBits) {
  const std::string text = std::string(300, 'x') + " " + std::string(256, 'y') + " z";
  FBL_WordArray words(text.c_str(), 0);
  ASSERT_EQ(words.GetCount(), 3u);
  // 300 - 256 = 44, and 256 itself becomes 0. Such an entry still has a start, so it differs from
  // a removed one.
  EXPECT_EQ(words.GetEntry(0).length, 44);
  EXPECT_EQ(words.GetEntry(1).length, 0);  // entered: its whole length exceeds 0
  EXPECT_EQ(words.GetEntry(2).length, 1);
  // The minimum is weighed against the whole length, not the cut one.
  FBL_WordArray longOnly(text.c_str(), 200);
  EXPECT_EQ(longOnly.GetCount(), 2u);
}

TEST_F(WordArrayTest, GetWordNeverStepsPastTheText) {
  // A buffer of exactly the text, so that a read past its NUL is caught.
  for (const char* text : {"ab", "ab ", " ab", "a b"}) {
    SCOPED_TRACE(text);
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> buffer(new char[n]);
    std::memcpy(buffer.get(), text, n);
    const char* start = buffer.get();
    const char* end = nullptr;
    u32 found = 0;
    // Both pointers are handed back as the last call left them, since the walk goes on from there.
    // "ab" ends right at the NUL, where skipping one separator after the word would leave the
    // buffer.
    while (FBL_WordArray::GetWord(start, end)) {
      ++found;
      EXPECT_LT(start, end);
    }
    EXPECT_EQ(found, FBL_WordArray::CountWords(text));
  }
}

TEST_F(WordArrayTest, SortAndRemoveRepetitions) {
  FBL_WordArray words("b a b", 0);
  words.SortWords(&FBL_CompareBytes, nullptr);
  EXPECT_EQ(Words(words), (List{"a", "b", "b"}));
  // The first word of a run stays and the later ones are marked in place, so the count remains 3.
  words.RemoveRepeatitions(nullptr);
  EXPECT_EQ(Words(words), (List{"a", "b", "-"}));
  words.RemoveRepeatitions(nullptr);  // a second walk changes nothing
  EXPECT_EQ(Words(words), (List{"a", "b", "-"}));

  // Repetitions are byte for byte: a and A stay apart; runs of three and more collapse.
  FBL_WordArray mixed("A a b b b a A c", 0);
  FBL_Language* english = FBL_LanguageManager::GetLanguage("English");
  // The order must keep a and A apart; if they compared equal they could interleave, and equal
  // words would no longer be neighbours.
  mixed.SortWords(english->GetCompareFunction(), english);
  mixed.RemoveRepeatitions(english);
  EXPECT_EQ(Words(mixed), (List{"a", "-", "A", "-", "b", "-", "-", "c"}));
}

TEST_F(WordArrayTest, SortsByTheLanguage) {
  FBL_Language* swedish = FBL_LanguageManager::GetLanguage("Swedish");
  // Byte order would put E4 before E5; Swedish wants E5 first, so a plain byte sort fails here.
  FBL_WordArray words("\xF6 \xE5 z \xE4 a", 0);
  words.SortWords(swedish->GetCompareFunction(), swedish);
  EXPECT_EQ(Words(words), (List{"a", "z", "\xE5", "\xE4", "\xF6"}));
}

TEST_F(WordArrayTest, HeapSortAgreesWithAReferenceSort) {
  // The fixed seed gives the same text on every run. Up to four letters out of seven make 2800
  // different words, so 3000 words are sure to contain repetitions.
  std::mt19937 rng(5);
  const std::string letters = "abcz\xE4\xE5\xF6";
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    for (size_t n = 1 + rng() % 4; n > 0; --n) text += letters[rng() % letters.size()];
    text += ' ';
  }
  FBL_Language* danish = FBL_LanguageManager::GetLanguage("Danish");
  FBL_WordArray words(text.c_str(), 0);
  // Copied before SortWords, which reorders the array itself.
  List expected = Words(words);
  std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
    return danish->Compare(a.data(), static_cast<u16>(a.size()), b.data(),
                           static_cast<u16>(b.size())) < 0;
  });
  words.SortWords(danish->GetCompareFunction(), danish);
  EXPECT_EQ(Words(words), expected);
}

TEST_F(WordArrayTest, AddWordGrowsPastTheCount) {
  const char text[] = "one two";
  FBL_WordArray words(text, 0);
  // The text holds two words, so these twenty go beyond its count and the array has to grow
  // without losing the first entries.
  for (int i = 0; i < 20; ++i) words.AddWord(text + 4, 3);
  EXPECT_EQ(words.GetCount(), 22u);
  EXPECT_EQ(Words(words).front(), "one");
  EXPECT_EQ(Words(words).back(), "two");
  words.SortWords(&FBL_CompareBytes, nullptr);
  EXPECT_EQ(Words(words).front(), "one");
}

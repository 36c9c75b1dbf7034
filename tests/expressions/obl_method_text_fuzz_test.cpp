// A bounded mutation run over method texts, as CI runs the fuzzer: from the seeds, a
// fixed number of texts made by inserting tokens, deleting, repeating and splicing
// (fixed seed), each compiled and its tree asked for every request kind on every record
// (tests/support/method_text_fuzz.h): a tree or an error from 604 to 619, never another
// exception, a crash or a write outside a room.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/fbl_cache.h"
#include "tests/support/method_text_fuzz.h"

namespace {

const char* const kTokens[] = {"(", ")", ",", " ", "+", "-", "*", "/", "%", "<<", ">>", "=", "<", ">", "<=",
                               ">=", "<>", "!=", "!", " AND ", " OR ", " NOT ", " IS ", " NULL ", "'", "\\'",
                               "[", "]", "1", "0", "-1", "2147483648", "1e5", ".", "9e999", "L", "D", "Str",
                               "Txt", "Dt", "CL", "ABS(", "CONCAT(", "IF(", "LEFT(", "SPACE(", "REPEAT(",
                               "WEEK(", "HEAD(", "LOCATE(", "ROUND(", "FROM_DAYS(", "SEC_TO_TIME(", "\xE9",
                               "\xA0", "&", "#"};

std::string Mutate(std::string text, const std::vector<std::string>& pool, std::mt19937& random) {
  const auto pick = [&random](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(random) : 0; };
  const size_t steps = 1 + pick(4);
  for (size_t i = 0; i < steps; ++i) {
    const size_t at = pick(text.size() + 1);
    switch (pick(5)) {
      case 0: text.insert(at, kTokens[pick(sizeof kTokens / sizeof kTokens[0])]); break;
      case 1: text.erase(at, pick(8)); break;
      case 2: text.insert(at, text.substr(pick(text.size() + 1), pick(12))); break;
      case 3: text.insert(at, pool[pick(pool.size())].substr(0, pick(40))); break;
      default:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
    }
  }
  if (text.size() > 400) text.resize(400);
  return text;
}

TEST(MethodTextFuzz, MutatedTextsGiveATreeOrAParserError) {
  MakeDataBaseCache(8 << 20);
  MethodTextFuzzWorld world;
  size_t count = 0;
  const char* const* seeds = MethodTextSeeds(count);
  std::vector<std::string> pool(seeds, seeds + count);
  std::mt19937 random(38);
  u32 trees = 0, errors = 0;
  constexpr u32 kRuns = 20000;
  for (u32 i = 0; i < kRuns; ++i) {
    const std::string text = i < count ? pool[i] : Mutate(pool[random() % pool.size()], pool, random);
    try {
      if (world.Run(reinterpret_cast<const u8*>(text.data()), text.size())) {
        ++trees;
        if (pool.size() < 2000) pool.push_back(text);
      } else {
        ++errors;
      }
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what();
    }
  }
  std::printf("%u trees, %u errors or none\n", trees, errors);
  // Both outcomes are reached often.
  EXPECT_GT(trees, kRuns / 10);
  EXPECT_GT(errors, kRuns / 10);
}

}  // namespace

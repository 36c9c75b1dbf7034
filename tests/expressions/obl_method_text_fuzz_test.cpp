// A bounded mutation run over method texts, as CI runs the fuzzer: from the seeds, a
// fixed number of texts made by inserting tokens, deleting, repeating and splicing
// (fixed seed), each compiled and its tree asked for every request kind on every record
// (tests/support/method_text_fuzz.h): a tree or an error from 604 to 619, never another
// exception, a crash or a write outside a room.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/fbl_cache.h"
#include "tests/support/method_text_fuzz.h"
#include "tests/support/text_mutation.h"

namespace {

const std::vector<std::string> kTokens = {
    "(", ")", ",", " ", "+", "-", "*", "/", "%", "<<", ">>", "=", "<", ">", "<=", ">=", "<>", "!=", "!", " AND ",
    " OR ", " NOT ", " IS ", " NULL ", "'", "\\'", "[", "]", "1", "0", "-1", "2147483648", "1e5", ".", "9e999", "L",
    "D", "Str", "Txt", "Dt", "CL", "ABS(", "CONCAT(", "IF(", "LEFT(", "SPACE(", "REPEAT(", "WEEK(", "HEAD(",
    "LOCATE(", "ROUND(", "FROM_DAYS(", "SEC_TO_TIME(", "\xE9", "\xA0", "&", "#"};

TEST(MethodTextFuzz, MutatedTextsGiveATreeOrAParserError) {
  MakeDataBaseCache(8 << 20);
  MethodTextFuzzWorld world;
  size_t count = 0;
  const char* const* seeds = MethodTextSeeds(count);
  u32 trees = 0, errors = 0;
  constexpr u32 kRuns = 20000;
  RunTextMutations(std::vector<std::string>(seeds, seeds + count), kTokens, kRuns, 38, 400,
                   [&](const std::string& text) {
                     try {
                       if (world.Run(reinterpret_cast<const u8*>(text.data()), text.size())) {
                         ++trees;
                         return true;
                       }
                       ++errors;
                     } catch (const std::logic_error& e) {
                       ADD_FAILURE() << e.what();
                     }
                     return false;
                   });
  std::printf("%u trees, %u errors or none\n", trees, errors);
  // Both outcomes are reached often.
  EXPECT_GT(trees, kRuns / 10);
  EXPECT_GT(errors, kRuns / 10);
}

}  // namespace

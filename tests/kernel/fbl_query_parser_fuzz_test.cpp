// A bounded mutation run over condition texts, as CI runs the fuzzer: from the seeds, a
// fixed number of texts made by inserting tokens, deleting, repeating, splicing and
// changing bytes (fixed seed), each searched on every field of a small table
// (tests/support/condition_text_fuzz.h): a set of live records, no set, or one of the
// errors 380-382 (305 for a String field's pattern) with the condition kept; never
// another error, a crash or a hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/fbl_cache.h"
#include "tests/support/condition_text_fuzz.h"
#include "tests/support/text_mutation.h"

namespace {

const std::vector<std::string> kTokens = {
    " ", "\t", "=", "==", ">", ">=", "<", "<=", " AND ", " OR ", " NOT ", " NULL ", "and", "Or", "nOt", "null", "'",
    "\\'", "\\", ",", "(", ")", "5", "-3", "0", "1e5", "9e999", "Sm", "red", "x", "\xE9", "\xFF", "\xB5", "2000",
    "/", "02/29/2000", "1.5", ".", "-", "true", "TRUE", "'Sm'", "S.*", "[a-", std::string(1, '\0')};

TEST(ConditionTextFuzz, MutatedTextsGiveASetOrAConditionError) {
  MakeDataBaseCache(8 << 20);
  ConditionTextFuzzWorld world;
  size_t count = 0;
  const char* const* seeds = ConditionTextSeeds(count);
  // Texts that gave a set on some field, and texts that failed on some field.
  u32 sets = 0, errors = 0;
  constexpr u32 kRuns = 20000;
  RunTextMutations(std::vector<std::string>(seeds, seeds + count), kTokens, kRuns, 30, 400,
                   [&](const std::string& text) {
                     try {
                       const ConditionTextFuzzWorld::Outcome outcome =
                           world.Run(reinterpret_cast<const u8*>(text.data()), text.size());
                       sets += outcome.sets > 0;
                       errors += outcome.errors > 0;
                       return outcome.sets > 0;
                     } catch (const std::logic_error& e) {
                       ADD_FAILURE() << e.what();
                     }
                     return false;
                   });
  std::printf("%u texts gave a set, %u failed\n", sets, errors);
  // Both outcomes are reached: most mutations of a text that gives a set give one too.
  EXPECT_GT(sets, kRuns / 2);
  EXPECT_GT(errors, kRuns / 100);
}

}  // namespace

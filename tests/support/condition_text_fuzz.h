// Field condition texts as hostile input: a small table in the scope of which one text
// is set as the condition of every field in turn and searched (FBL_BaseField::MakeSearch,
// that is FBL_QueryParser), for the libFuzzer target (tests/fuzz/condition_text_fuzzer.cpp)
// and the bounded mutation run of the tests.
//
// The world: a kernel table in a scratch folder with a Nullable Long, a Double, a
// Nullable String(12), an Indexed ByWords String(24), a Nullable Date and a Boolean
// field; six records with NULLs, extreme and non-ASCII values, record 4 deleted. The
// cache must exist (MakeDataBaseCache) before the world is made.
//
// Run takes the input up to its first NUL as the text. A search must give a set of live records only or no set, and take the
// condition away; it may fail only with 380, 381 or 382, or on a String field with 305
// (an "==" pattern that does not compile); the condition then stays, the same text. Anything else (another error, a set with a deleted or unknown record, a
// condition lost or kept wrongly) is reported as std::logic_error with the text.
#pragma once

#include <memory>

#include "platform/types.h"

class ConditionTextFuzzWorld {
 public:
  ConditionTextFuzzWorld();
  ~ConditionTextFuzzWorld();
  ConditionTextFuzzWorld(const ConditionTextFuzzWorld&) = delete;
  ConditionTextFuzzWorld& operator=(const ConditionTextFuzzWorld&) = delete;

  // How the text fared on the fields: how many gave a set and how many failed.
  struct Outcome {
    u32 sets = 0;
    u32 errors = 0;
  };
  Outcome Run(const u8* data, size_t size);

 private:
  struct Parts;
  std::unique_ptr<Parts> mParts;
};

// Condition texts that reach every token and every branch of an interval.
const char* const* ConditionTextSeeds(size_t& count);

// Method texts as hostile input: a world of three records in the scope of which a text
// is compiled and its tree asked for every request kind, for the libFuzzer target
// (tests/fuzz/method_text_fuzzer.cpp) and the bounded mutation run of the tests.
//
// The world: a kernel table in a scratch folder with a stored field of every numeric
// type (the Long one nullable), calculated Long, Medium and Double fields (one of them
// over another), String, Text, Date, Time and DateTime fields (the in-memory doubles
// until those classes exist) and the record-id field. Three records, with extreme
// values and NULLs. The cache must exist (MakeDataBaseCache) before the world is made.
//
// Run compiles one text (its bytes up to the first NUL) and, when it gives a tree, asks
// it for records 0 to 3: long_val, llong_val, double_val, the buffer form in rooms of
// 0, 1, 2, 9 and 300 bytes (with guard bytes after the room), the string form cut at 0,
// 5 and 4,000 characters, the length, IsDirty and DependOn for every field. A parse
// that fails must fail with xOBL_ParserError of a code from 604 to 619; a tree may fail
// only with 311 (a room it cannot have). Anything else (another exception, a write past
// a room, a returned end outside it) is reported as std::logic_error with the text.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

class MethodTextFuzzWorld {
 public:
  MethodTextFuzzWorld();
  ~MethodTextFuzzWorld();
  MethodTextFuzzWorld(const MethodTextFuzzWorld&) = delete;
  MethodTextFuzzWorld& operator=(const MethodTextFuzzWorld&) = delete;

  // Whether the text gave a tree (false: no tree, or a parser error).
  bool Run(const u8* data, size_t size);

 private:
  struct Parts;
  std::unique_ptr<Parts> mParts;
};

// Method texts that reach every rule and function, for seeding a fuzzer.
const char* const* MethodTextSeeds(size_t& count);

// libFuzzer target: field condition texts searched on every field of the world of
// tests/support/condition_text_fuzz.h. Built with clang when QRN_FUZZ is on
// (scripts/fuzz.sh); the tests run the same world under a bounded mutation run.
#include <cstddef>
#include <cstdint>

#include "storage/fbl_cache.h"
#include "tests/support/condition_text_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConditionTextFuzzWorld* world = [] {
    MakeDataBaseCache(8 << 20);
    return new ConditionTextFuzzWorld;
  }();
  world->Run(data, size);
  return 0;
}

// libFuzzer target: method texts compiled and evaluated in the world of
// tests/support/method_text_fuzz.h. Built with clang when QRN_FUZZ is on
// (scripts/fuzz.sh); the tests run the same world under a bounded mutation run.
#include <cstddef>
#include <cstdint>

#include "storage/fbl_cache.h"
#include "tests/support/method_text_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MethodTextFuzzWorld* world = [] {
    MakeDataBaseCache(8 << 20);
    return new MethodTextFuzzWorld;
  }();
  world->Run(data, size);
  return 0;
}

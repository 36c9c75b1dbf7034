// libFuzzer target: the JPEG header scan over any bytes, in a buffer of their exact
// size (ASan catches a read past the end); what the scan takes is decompressed as well
// when its frame is small, so the fuzzer also walks the library behind the platform's
// JPEG service. Built with clang when QRN_FUZZ is on (scripts/fuzz.sh).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernel/fbl_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> exact(data, data + size);
  FBL_JPEGDescription desc;
  if (!ScanJPEG(exact.data(), static_cast<u32>(exact.size()), desc)) return 0;
  u16 width = 0, height = 0;
  i32 hRes = 0, vRes = 0;
  i16 depth = 0;
  const char* after = MarkerDetect(exact.data(), exact.data() + exact.size(), &width, &height, &hRes, &vRes, &depth);
  if (!after || after > exact.data() + exact.size()) std::abort();
  if (u32(desc.width) * desc.height <= 1u << 20) JFIF_QTPict(exact.data(), static_cast<u32>(exact.size()));
  return 0;
}

// Blowfish throughput over cache-sized blocks, and the cost of making a cipher (the key
// schedule runs 521 block encipherments).
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/fbl_blowfish.h"
#include "foundation/fbl_encryption_key.h"

namespace {

// A multiple of Blowfish's 8-byte block: one call covers 512 of them with no remainder.
constexpr u32 kBlockBytes = 4096;

// A fixed 16-byte key, so each run does the same work.
FBL_TSharablePtr<FBL_EncryptionKey> BenchKey() {
  static const unsigned char bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  return new FBL_EncryptionKey(bytes, sizeof bytes);
}

void ProcessBlocks(benchmark::State& state, FBL_Encryption::Direction dir) {
  // Made outside the loop, which keeps the key schedule out of the throughput figure.
  FBL_TSharablePtr<FBL_Encryption> cipher = FBL_CreateBlowFish(BenchKey(), dir);
  std::vector<unsigned char> block(kBlockBytes);
  for (u32 i = 0; i < kBlockBytes; ++i) block[i] = static_cast<unsigned char>(i * 31);
  for (auto _ : state) {
    // Works in place, so each pass takes the previous pass's output as its input; the starting
    // pattern is used only once.
    cipher->ProcessBlock(block.data(), kBlockBytes);
    benchmark::DoNotOptimize(block.data());
    // Together with the line above, makes the compiler treat the buffer as read, so the work
    // cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

void BM_BlowfishEncrypt4K(benchmark::State& state) {
  ProcessBlocks(state, FBL_Encryption::kEncrypt);
}
void BM_BlowfishDecrypt4K(benchmark::State& state) {
  ProcessBlocks(state, FBL_Encryption::kDecrypt);
}

void BM_BlowfishKeySchedule(benchmark::State& state) {
  FBL_TSharablePtr<FBL_EncryptionKey> key = BenchKey();
  for (auto _ : state) {
    // The cipher goes out of scope on each pass, so its release is timed along with its creation;
    // the key is shared by all passes.
    FBL_TSharablePtr<FBL_Encryption> cipher = FBL_CreateBlowFish(key, FBL_Encryption::kEncrypt);
    benchmark::DoNotOptimize(cipher.get());
  }
}

}  // namespace

BENCHMARK(BM_BlowfishEncrypt4K);
BENCHMARK(BM_BlowfishDecrypt4K);
BENCHMARK(BM_BlowfishKeySchedule);

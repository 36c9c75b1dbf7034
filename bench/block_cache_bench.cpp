// The block cache's hit path, and a sequential scan of a file larger than the cache
// (every block missed, loaded and evicted), plain and enciphered.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "storage/fbl_cache.h"
// The tests' in-memory file; benchmarks do not link the test support library.
#include "tests/support/memory_file.cpp"
#include "tests/support/test_cipher.h"

namespace {

std::vector<u8> Bytes(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 131 + i / 997);
  return v;
}

void BM_CacheHit(benchmark::State& state) {
  FBL_Cache cache(4 * 1024 * 1024);
  MemoryFile file(&cache);
  file.SetLogWrites(false);
  file.SetMedium(Bytes(1024 * 1024));
  // Warm: the whole file is cached, in 256 blocks of 4 KB.
  std::vector<char> warm(4096);
  for (u64 at = 0; at < 1024 * 1024; at += 4096) cache.Read(&file, at, 4096, warm.data(), nullptr);
  char buf[64];
  u64 at = 0;
  for (auto _ : state) {
    at = (at + 40961) % (1024 * 1024 - 64);
    file.SetPosition(at);
    file.Read(buf, static_cast<u32>(state.range(0)));
    benchmark::DoNotOptimize(buf[0]);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CacheHit)->Arg(8)->Arg(64);

// Small reads in order: each lookup is answered by the file's hint.
void BM_CacheHitSequential(benchmark::State& state) {
  FBL_Cache cache(4 * 1024 * 1024);
  MemoryFile file(&cache);
  file.SetLogWrites(false);
  file.SetMedium(Bytes(256 * 1024));
  char buf[64];
  file.SetPosition(0);
  for (auto _ : state) {
    if (file.GetPosition() + sizeof buf > 256 * 1024) file.SetPosition(0);
    file.Read(buf, sizeof buf);
    benchmark::DoNotOptimize(buf[0]);
  }
  state.SetBytesProcessed(state.iterations() * sizeof buf);
}
BENCHMARK(BM_CacheHitSequential);

void BM_SequentialScan(benchmark::State& state) {
  const bool enciphered = state.range(0) != 0;
  const size_t kFile = 8 * 1024 * 1024;
  FBL_Cache cache(1024 * 1024);
  MemoryFile file(&cache);
  file.SetLogWrites(false);
  if (enciphered) file.AssignDecryptor(new TestCipher(FBL_Encryption::kDecrypt));
  file.SetMedium(Bytes(kFile));
  std::vector<char> buf(4096);
  for (auto _ : state) {
    file.SetPosition(0);
    for (size_t at = 0; at < kFile; at += buf.size()) file.Read(buf.data(), static_cast<u32>(buf.size()));
    benchmark::DoNotOptimize(buf[0]);
  }
  state.SetBytesProcessed(state.iterations() * kFile);
}
BENCHMARK(BM_SequentialScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteAndEvict(benchmark::State& state) {
  const size_t kFile = 8 * 1024 * 1024;
  FBL_Cache cache(1024 * 1024);
  MemoryFile file(&cache);
  file.SetLogWrites(false);
  std::vector<char> buf(4096, 'w');
  for (auto _ : state) {
    file.SetPosition(0);
    for (size_t at = 0; at < kFile; at += buf.size()) file.Write(buf.data(), static_cast<u32>(buf.size()));
    file.Flush();
  }
  state.SetBytesProcessed(state.iterations() * kFile);
}
BENCHMARK(BM_WriteAndEvict)->Unit(benchmark::kMillisecond);

}  // namespace

// The zlib compressor on 16 MB in the calling order of BLOB values (51,200-byte chunks)
// against zlib's one-shot compress2/uncompress at the same level, in the same run.
// Counters: seconds of each side, and ratio = compressor / zlib (target at most 1.1).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>

#include "foundation/fbl_compressor.h"
#include "tests/support/compressor_steps.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSize = 16u << 20;
constexpr u32 kFieldBuffer = 51200;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Text-like bytes with noise: compresses to about a third.
const std::string& Data() {
  static const std::string data = [] {
    std::mt19937 random(7);
    static const char* const words[] = {"record ", "value ", "field ", "table ", "index ", "blob ", "\n"};
    std::string s;
    while (s.size() < kSize) {
      s += words[random() % 7];
      s += char('a' + random() % 26);
    }
    s.resize(kSize);
    return s;
  }();
  return data;
}

// Seconds of the better of `runs` runs.
template <class Op>
double Best(int runs, Op op) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    op();
    best = std::min(best, Since(start));
  }
  return best;
}

void BM_Compress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string& data = Data();
  FBL_ZipCompressor z(static_cast<i16>(level), kFieldBuffer);
  std::string stored;
  std::string peer(compressBound(data.size()), '\0');
  uLongf peerSize = 0;
  for (auto _ : state) {
    // Level 9 takes seconds a run: one run each is steady enough.
    const int runs = level >= 9 ? 1 : 3;
    const double engine = Best(runs, [&] { stored = CompressInChunks(z, data); });
    const double zlib = Best(runs, [&] {
      peerSize = peer.size();
      if (compress2(reinterpret_cast<Bytef*>(&peer[0]), &peerSize, reinterpret_cast<const Bytef*>(data.data()),
                    data.size(), level) != Z_OK)
        throw std::runtime_error("compress2");
    });
    state.counters["engine_s"] = engine;
    state.counters["zlib_s"] = zlib;
    state.counters["ratio"] = engine / zlib;
    state.counters["stored_MB"] = double(stored.size()) / (1 << 20);
  }
}

void BM_Uncompress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string& data = Data();
  FBL_ZipCompressor z(static_cast<i16>(level), kFieldBuffer);
  const std::string stored = CompressInChunks(z, data);
  std::string out;
  std::string peer(data.size(), '\0');
  for (auto _ : state) {
    const double engine = Best(5, [&] { out = UncompressInChunks(z, stored, u32(data.size())); });
    const double zlib = Best(5, [&] {
      uLongf size = peer.size();
      if (uncompress(reinterpret_cast<Bytef*>(&peer[0]), &size, reinterpret_cast<const Bytef*>(stored.data()),
                     stored.size()) != Z_OK)
        throw std::runtime_error("uncompress");
    });
    if (out != data || peer != data) throw std::runtime_error("values differ");
    state.counters["engine_s"] = engine;
    state.counters["zlib_s"] = zlib;
    state.counters["ratio"] = engine / zlib;
  }
}

BENCHMARK(BM_Compress)->Arg(1)->Arg(6)->Arg(9)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uncompress)->Arg(1)->Arg(6)->Arg(9)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

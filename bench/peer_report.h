// Timing against a peer measured in the same iteration: milliseconds since a point, and
// the counters a comparison reports (ours_ms, <peer>_ms and ratio = ours / peer).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/types.h"

using BenchClock = std::chrono::steady_clock;

inline double MillisecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

inline void ReportAgainstPeer(benchmark::State& state, const char* peer, double ours, double theirs, u32 iterations,
                              u64 items) {
  state.counters["ours_ms"] = ours / iterations;
  state.counters[std::string(peer) + "_ms"] = theirs / iterations;
  state.counters["ratio"] = ours / theirs;
  state.SetItemsProcessed(static_cast<int64_t>(iterations * items));
}

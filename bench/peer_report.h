// Timing against a peer measured in the same iteration: milliseconds since a point, and
// the counters a comparison reports (ours_ms, <peer>_ms and ratio = ours / peer).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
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

// Runs ours() and theirs() one after the other, ours first in even iterations and the
// peer first in odd ones, so that neither always finds the machine as the other left it.
template <class Ours, class Theirs>
void RunAlternating(u32 iteration, Ours ours, Theirs theirs) {
  if (iteration % 2 == 0) {
    ours();
    theirs();
  } else {
    theirs();
    ours();
  }
}

// One step of both sides in an iteration (step(side) gives the side's result), the side
// that goes first alternating: each side's time is added to its total, ours is the
// iteration's manual time, and same(ours, theirs) must hold for the results.
template <class Ours, class Theirs, class Step, class Same>
void StepBothSides(benchmark::State& state, u32 iteration, Ours& ours, Theirs& theirs, double& oursMs,
                   double& theirsMs, Step step, Same same) {
  decltype(step(ours)) mine{}, expect{};
  double took = 0, peerTook = 0;
  auto timed = [&step](auto& side, auto& result, double& ms) {
    const BenchClock::time_point start = BenchClock::now();
    result = step(side);
    ms = MillisecondsSince(start);
  };
  RunAlternating(
      iteration, [&] { timed(ours, mine, took); }, [&] { timed(theirs, expect, peerTook); });
  oursMs += took;
  theirsMs += peerTook;
  if (!same(mine, expect)) state.SkipWithError("the two sides differ");
  state.SetIterationTime(took / 1000.0);
}

// The same, the results compared with ==.
template <class Ours, class Theirs, class Step>
void StepBothSides(benchmark::State& state, u32 iteration, Ours& ours, Theirs& theirs, double& oursMs,
                   double& theirsMs, Step step) {
  StepBothSides(state, iteration, ours, theirs, oursMs, theirsMs, step,
                [](const auto& a, const auto& b) { return a == b; });
}

// Each iteration sums the same rows by ours() and by theirs() (timed apart, in turns at
// going first, ours as the manual iteration time), checks that the sums agree within the
// relative tolerance and reports both.
template <class Ours, class Theirs>
void SumAgainstPeer(benchmark::State& state, const char* peer, u64 items, double tolerance, Ours ours, Theirs theirs) {
  double oursMs = 0, theirsMs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    StepBothSides(
        state, iterations, ours, theirs, oursMs, theirsMs, [](auto& side) { return static_cast<double>(side()); },
        [tolerance](double mine, double expect) { return std::fabs(mine - expect) <= tolerance * std::fabs(expect); });
    ++iterations;
  }
  ReportAgainstPeer(state, peer, oursMs, theirsMs, iterations, items);
}

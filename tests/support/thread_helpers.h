// Test helpers for threads: yielding until a condition holds (the limit is generous and
// only keeps a broken build from hanging the suite), and counting overlaps of preemptive
// threads inside a section that should exclude them.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/threads.h"

template <class Condition>
bool YieldUntil(Condition done, int seconds = 60) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    YieldToAnyThread();
  }
  return true;
}

// Runs `rounds` times enter(), a check, leave() on each of four std::threads; returns how
// often a thread found another inside.
template <class Enter, class Leave>
int CountOverlaps(int rounds, Enter enter, Leave leave) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        enter();
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        inside.fetch_sub(1);
        leave();
      }
    });
  for (auto& t : threads) t.join();
  return overlaps.load();
}

// Cost of the per-record yield check of long loops when no yield is due, next to the
// tick read it is made of.
#include <benchmark/benchmark.h>

#include "foundation/fbl_task.h"
#include "platform/threads.h"
#include "platform/ticks.h"

namespace {

void BM_TickYieldNotDue(benchmark::State& state) {
  StBaton hold;
  const u32 maxTicks = FBL_Task::sMaxTicks;
  FBL_Task::sMaxTicks = 0xFFFFFFFFu;  // never due
  FBL_Task::sLastYieldTick = TickCount();
  for (auto _ : state) FBL_TickYield();
  FBL_Task::sMaxTicks = maxTicks;
}
BENCHMARK(BM_TickYieldNotDue);

void BM_TickCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TickCount());
}
BENCHMARK(BM_TickCount);

// With the default interval: almost every call is not due; about one in eight ticks
// yields, alone, without anyone to hand over to.
void BM_TickYieldDefaultInterval(benchmark::State& state) {
  StBaton hold;
  for (auto _ : state) FBL_TickYield();
}
BENCHMARK(BM_TickYieldDefaultInterval);

}  // namespace

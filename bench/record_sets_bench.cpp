// Record-set speed: union, intersection, count and iteration of 10-million-bit sets,
// sparse (one id in a thousand) and dense (one in two), and sorting and merging of
// array sets of a million ids.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"

namespace {

constexpr u32 kBits = 10000000;
constexpr u32 kIds = 1000000;

// range(0) is the density in ids per thousand.
std::unique_ptr<FBL_BitSet> RandomBits(u32 perThousand, u32 seed) {
  auto s = std::make_unique<FBL_BitSet>(kBits);
  std::mt19937 g(seed);
  std::uniform_int_distribution<u32> pick(0, 999);
  for (u32 id = 1; id <= kBits; ++id)
    if (pick(g) < perThousand) s->SetBit(id);
  return s;
}

// Ids are drawn with replacement and left in draw order, so the set is unsorted and may repeat
// ids: a million draws from 10 million values give roughly 950,000 distinct ones. Callers that
// need order sort it themselves.
std::unique_ptr<FBL_ArraySet> RandomIds(u32 seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<u32> pick(1, kBits);
  std::vector<u32> v(kIds);
  for (u32& x : v) x = pick(g);
  auto s = std::make_unique<FBL_ArraySet>(kIds);
  s->AppendItems(v.data(), kIds);
  return s;
}

// A new set made of two: the free functions.
template <FBL_BitSet* (*Make)(const FBL_BitSet&, const FBL_BitSet&)>
void BM_BitSetMade(benchmark::State& state) {
  // Different seeds keep the operands independent; with one seed both sets would be identical.
  auto a = RandomBits(state.range(0), 1), b = RandomBits(state.range(0), 2);
  for (auto _ : state) {
    // Make hands over a new set, so the pointer frees it each iteration, and that freeing is part
    // of the measured time.
    std::unique_ptr<FBL_BitSet> r(Make(*a, *b));
    benchmark::DoNotOptimize(r.get());
  }
  state.SetBytesProcessed(state.iterations() * 2 * int64_t(a->GetByteCount()));
}

// The set a is built once and keeps each result, so from the second iteration on b is applied to a
// set that has already taken it in.
template <void (FBL_BitSet::*Apply)(const FBL_BitSet&)>
void BM_BitSetInPlace(benchmark::State& state) {
  auto a = RandomBits(state.range(0), 1), b = RandomBits(state.range(0), 2);
  for (auto _ : state) {
    ((*a).*Apply)(*b);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * int64_t(a->GetByteCount()));
}

void BM_BitSetCount(benchmark::State& state) {
  auto a = RandomBits(state.range(0), 1);
  for (auto _ : state) benchmark::DoNotOptimize(a->GetCount());
  state.SetBytesProcessed(state.iterations() * int64_t(a->GetByteCount()));
}

void BM_BitSetIterate(benchmark::State& state) {
  auto a = RandomBits(state.range(0), 1);
  const u32 n = a->GetCount();
  for (auto _ : state) {
    std::unique_ptr<FBL_SetIterator> it(a->GetIterator());
    // The sum needs 64 bits: 5 million ids averaging 5 million add up to about 2.5e13. Using it
    // afterwards keeps the walk from being optimised away.
    u64 sum = 0;
    for (bool more = it->First(); more; more = it->Next()) sum += it->GetCurrentItem();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}

void BM_BitSetToArraySet(benchmark::State& state) {
  auto a = RandomBits(state.range(0), 1);
  for (auto _ : state) {
    FBL_ArraySet s(*a);
    benchmark::DoNotOptimize(s.GetItems());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(a->GetCount()));
}

void BM_ArraySetSort(benchmark::State& state) {
  auto ids = RandomIds(3);
  for (auto _ : state) {
    // Sort works in place, so each iteration needs a fresh unsorted copy, made with the clock
    // stopped.
    state.PauseTiming();
    FBL_ArraySet s(*ids);
    state.ResumeTiming();
    s.Sort();
    benchmark::DoNotOptimize(s.GetItems());
  }
  state.SetItemsProcessed(state.iterations() * kIds);
}

template <FBL_ArraySet* (FBL_ArraySet::*Merge)(FBL_ArraySet*)>
void BM_ArraySetMerge(benchmark::State& state) {
  auto a = RandomIds(4), b = RandomIds(5);
  // Sorting happens before the loop, so only the merge is timed.
  a->Sort();
  b->Sort();
  for (auto _ : state) {
    std::unique_ptr<FBL_ArraySet> r(((*a).*Merge)(b.get()));
    benchmark::DoNotOptimize(r.get());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kIds);
}

}  // namespace

// Follows a registration's arrow; each Arg becomes state.range(0), the perThousand given to
// RandomBits.
#define DENSITIES ArgName("per_mille")->Arg(1)->Arg(500)->Unit(benchmark::kMicrosecond)
BENCHMARK_TEMPLATE(BM_BitSetMade, Union)->Name("BM_BitSetUnion")->DENSITIES;
BENCHMARK_TEMPLATE(BM_BitSetMade, Intersection)->Name("BM_BitSetIntersection")->DENSITIES;
BENCHMARK_TEMPLATE(BM_BitSetInPlace, &FBL_BitSet::Union)->Name("BM_BitSetUnionInPlace")->DENSITIES;
BENCHMARK_TEMPLATE(BM_BitSetInPlace, &FBL_BitSet::Intersection)->Name("BM_BitSetIntersectionInPlace")->DENSITIES;
BENCHMARK(BM_BitSetCount)->DENSITIES;
BENCHMARK(BM_BitSetIterate)->DENSITIES;
BENCHMARK(BM_BitSetToArraySet)->DENSITIES;
BENCHMARK(BM_ArraySetSort)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ArraySetMerge, &FBL_ArraySet::Union)->Name("BM_ArraySetUnion")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ArraySetMerge, &FBL_ArraySet::Intersection)
    ->Name("BM_ArraySetIntersection")
    ->Unit(benchmark::kMillisecond);

// Sorting the words of a text by a language's collation, next to sorting them by bytes:
// the cost a by-words index pays for its language. 1M words of 3 to 10 letters, some of
// them accented, sorted by FBL_WordArray::SortWords (its heap sort, its yields).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "foundation/fbl_language.h"
#include "foundation/fbl_word_array.h"
#include "platform/threads.h"

namespace {

constexpr u32 kWords = 1000000;

const std::string& Text() {
  static const std::string text = [] {
    std::mt19937 rng(105);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xE5\xE4\xF6\xE9\xFC";
    std::string s;
    s.reserve(kWords * 8);
    for (u32 i = 0; i < kWords; ++i) {
      for (u32 n = 3 + rng() % 8; n > 0; --n) s += letters[rng() % letters.size()];
      s += ' ';
    }
    return s;
  }();
  return text;
}

void SortBy(benchmark::State& state, FBL_Language* lang) {
  StBaton hold;
  const std::string& text = Text();
  std::unique_ptr<FBL_WordArray> words;
  for (auto _ : state) {
    state.PauseTiming();  // making and releasing the array are not the sort's
    words.reset();
    words.reset(new FBL_WordArray(text.c_str(), 0));
    state.ResumeTiming();
    words->SortWords(lang->GetCompareFunction(), lang);
    benchmark::DoNotOptimize(words->GetEntry(0).start);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
}

FBL_Language* LanguageOf(const char* name) {
  FBL_LanguageManager::InitStaticMembers();
  return FBL_LanguageManager::GetLanguage(name);
}

void BM_SortWords_Bytes(benchmark::State& state) { SortBy(state, LanguageOf("ASCII")); }
BENCHMARK(BM_SortWords_Bytes)->Unit(benchmark::kMillisecond);

void BM_SortWords_Swedish(benchmark::State& state) { SortBy(state, LanguageOf("Swedish")); }
BENCHMARK(BM_SortWords_Swedish)->Unit(benchmark::kMillisecond);

void BM_SortWords_English(benchmark::State& state) { SortBy(state, LanguageOf("English")); }
BENCHMARK(BM_SortWords_English)->Unit(benchmark::kMillisecond);

}  // namespace

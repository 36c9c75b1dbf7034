// A bounded mutation run over texts, as CI runs a fuzzer: the seeds first, then a fixed
// number of texts made from the pool (the seeds and every text kept so far) by
// inserting tokens, deleting, repeating, splicing and changing bytes, with a fixed
// random seed so that every run feeds the same texts.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "platform/types.h"

// One to four random edits of text; the result is cut at maxLength bytes.
inline std::string MutateText(std::string text, const std::vector<std::string>& tokens,
                              const std::vector<std::string>& pool, std::mt19937& random, size_t maxLength) {
  const auto pick = [&random](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(random) : 0; };
  const size_t steps = 1 + pick(4);
  for (size_t i = 0; i < steps; ++i) {
    const size_t at = pick(text.size() + 1);
    switch (pick(5)) {
      case 0:
        text.insert(at, tokens[pick(tokens.size())]);
        break;
      case 1:
        text.erase(at, pick(8));
        break;
      case 2:
        text.insert(at, text.substr(pick(text.size() + 1), pick(12)));
        break;
      case 3:
        text.insert(at, pool[pick(pool.size())].substr(0, pick(40)));
        break;
      default:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
    }
  }
  if (text.size() > maxLength) text.resize(maxLength);
  return text;
}

// Feeds runs texts to run(text), which returns whether the text joins the pool (the
// pool stops growing at 2,000 texts).
template <class Run>
void RunTextMutations(const std::vector<std::string>& seeds, const std::vector<std::string>& tokens, u32 runs,
                      u32 randomSeed, size_t maxLength, Run run) {
  std::vector<std::string> pool(seeds);
  std::mt19937 random(randomSeed);
  for (u32 i = 0; i < runs; ++i) {
    const std::string text =
        i < seeds.size() ? seeds[i] : MutateText(pool[random() % pool.size()], tokens, pool, random, maxLength);
    if (run(text) && pool.size() < 2000) pool.push_back(text);
  }
}

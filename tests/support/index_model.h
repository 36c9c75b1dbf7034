// A model test of a unique secondary index against a std::map: random adds (a refused
// duplicate changes nothing), NULLs that only count, deletes, finds, min/max, first and
// last n and range loads with every kind of bound, the index's own invariant check and
// its pair count (pairs + NULLs) after every step, and reopening every few hundred
// steps. What the index is over is the subject's business; a subject gives
//   FBL_SXUnique& Index();             the index, open while the model runs
//   void Set(T key);                   the field's value the index reads
//   u32 AddRecord(std::optional<T>);   the table gets a record (NULL: none); its id
//   void DeleteRecord(u32 recID);      the table loses it
//   void Open(); void Reopen(); void Close();   the index (and its table) opened,
//                                      closed and opened again, closed
// Keys are drawn from a pool: group boundaries and their neighbours (KeyPool).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_index_file.h"
#include "tests/support/error_of.h"

// The RecIDs of a set, which is deleted.
inline std::vector<u32> SetItems(FBL_ArraySet* set) {
  std::unique_ptr<FBL_ArraySet> owner(set);
  return std::vector<u32>(set->GetItems(), set->GetItems() + set->GetCount());
}

// Keys around the boundaries of a few hash groups, and a spread between.
template <class T>
std::vector<T> KeyPool(const std::vector<T>& centres, T step, u32 spread) {
  std::vector<T> pool;
  for (T c : centres)
    for (u32 i = 0; i < spread; ++i) {
      pool.push_back(c + T(i) * step);
      pool.push_back(c - T(i + 1) * step);
    }
  return pool;
}

template <class T, class Subject>
class IndexModel {
 public:
  IndexModel(Subject& subject, std::vector<T> pool, u32 seed)
      : mSubject(subject), mPool(std::move(pool)), mRandom(seed) {}

  // Steps, with a reopen every reopenEvery of them; at least minPages logical pages
  // are reached.
  void Run(u32 steps, u32 reopenEvery, u32 minPages) {
    mSubject.Open();
    for (u32 step = 1; step <= steps; ++step) {
      const u32 roll = mRandom() % 100;
      if (roll < 55)
        Add();
      else if (roll < 75)
        Delete();
      else if (roll < 85)
        Find();
      else
        Range();
      ASSERT_NO_FATAL_FAILURE(Check()) << "step " << step;
      if (step % reopenEvery == 0) {
        mSubject.Reopen();
        ASSERT_NO_FATAL_FAILURE(Check()) << "reopened at step " << step;
      }
    }
    EXPECT_GE(Index().GetLogicalPageCount(), minPages);
    mSubject.Close();
  }

 private:
  FBL_SXUnique& Index() { return mSubject.Index(); }
  T Key() { return mPool[mRandom() % mPool.size()]; }

  void Add() {
    if (mRandom() % 10 == 0) {
      // A NULL has no pair: only the count changes.
      mRecords[mSubject.AddRecord(std::nullopt)] = std::nullopt;
      Index().Open();
      Index().SetPairCount(Index().GetPairCount() + 1);
      Index().Close();
      return;
    }
    const T key = Key();
    // The table has the record when the index hears of it.
    const u32 recID = mSubject.AddRecord(key);
    mSubject.Set(key);
    if (mByKey.count(key)) {
      const u32 pairs = Index().GetPairCount();
      const std::vector<u32> before = All();
      ASSERT_EQ(ErrorOf([&] { Index().AddPair(recID); }), ERR_FIELD_IS_UNIQUE);
      ASSERT_EQ(Index().GetPairCount(), pairs);
      ASSERT_EQ(All(), before);
      mSubject.DeleteRecord(recID);
      return;
    }
    mRecords[recID] = key;
    Index().AddPair(recID);
    mByKey[key] = recID;
  }

  void Delete() {
    if (mRecords.empty()) return;
    auto it = mRecords.begin();
    std::advance(it, mRandom() % mRecords.size());
    const u32 recID = it->first;
    if (!it->second) {
      Index().Open();
      Index().SetPairCount(Index().GetPairCount() - 1);
      Index().Close();
    } else {
      mSubject.Set(*it->second);
      Index().DeletePair(recID);
      mByKey.erase(*it->second);
    }
    mSubject.DeleteRecord(recID);
    mRecords.erase(it);
  }

  void Find() {
    const T key = Key();
    mSubject.Set(key);
    u32 count = 7;
    ASSERT_EQ(Index().FindValue(&count), mByKey.count(key) == 1);
    ASSERT_EQ(count, mByKey.count(key));
    u32 recID = 12345;
    ASSERT_EQ(Index().FindMinValue(recID), !mByKey.empty());
    ASSERT_EQ(recID, mByKey.empty() ? 12345u : mByKey.begin()->second);
    recID = 12345;
    ASSERT_EQ(Index().FindMaxValue(recID), !mByKey.empty());
    ASSERT_EQ(recID, mByKey.empty() ? 12345u : mByKey.rbegin()->second);
    const u32 n = mRandom() % 300;
    std::vector<u32> first, last;
    for (auto i = mByKey.begin(); i != mByKey.end() && first.size() < n; ++i) first.push_back(i->second);
    for (auto i = mByKey.rbegin(); i != mByKey.rend() && last.size() < n; ++i) last.push_back(i->second);
    ASSERT_EQ(SetItems(Index().LoadFirstN(n, true)), first);
    ASSERT_EQ(SetItems(Index().LoadFirstN(n, false)), last);
  }

  void Range() {
    const T a = Key(), b = Key();
    const T low = a < b ? a : b, high = a < b ? b : a;
    const u32 shape = mRandom() % 9;
    const bool hasLeft = shape % 3 != 0, hasRight = shape / 3 != 0;
    const bool leftIncl = mRandom() % 2, rightIncl = mRandom() % 2;
    auto from = !hasLeft ? mByKey.begin() : leftIncl ? mByKey.lower_bound(low) : mByKey.upper_bound(low);
    std::vector<u32> expected;
    for (auto i = from; i != mByKey.end(); ++i) {
      if (hasRight && (rightIncl ? high < i->first : !(i->first < high))) break;
      expected.push_back(i->second);
    }
    const T* left = hasLeft ? &low : nullptr;
    const T* right = hasRight ? &high : nullptr;
    ASSERT_EQ(SetItems(Index().LoadRangeAsArraySet(leftIncl, left, right, rightIncl)), expected)
        << "left " << (hasLeft ? std::to_string(low) : "open") << (leftIncl ? " incl" : " excl") << ", right "
        << (hasRight ? std::to_string(high) : "open") << (rightIncl ? " incl" : " excl");
    std::unique_ptr<FBL_BitSet> bits(Index().LoadRangeAsBitSet(leftIncl, left, right, rightIncl, 0));
    ASSERT_EQ(bits->GetCount(), expected.size());
    for (u32 r : expected) ASSERT_TRUE(bits->Include(r));
  }

  std::vector<u32> All() { return SetItems(Index().LoadFirstN(0xFFFFFFFFu, true)); }

  void Check() {
    Index().Open();
    const std::string problem = Index().CheckIndex();
    Index().Close();
    ASSERT_EQ(problem, "");
    ASSERT_EQ(Index().GetPairCount(), mRecords.size());
    std::vector<u32> expected;
    for (const auto& [key, recID] : mByKey) expected.push_back(recID);
    if (mRandom() % 8 == 0) ASSERT_EQ(All(), expected);
  }

  Subject& mSubject;
  std::vector<T> mPool;
  std::mt19937 mRandom;
  std::map<u32, std::optional<T>> mRecords;  // the table as the index must count it
  std::map<T, u32> mByKey;
};

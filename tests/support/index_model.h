// A model test of a unique secondary index against a std::map: random adds (a refused
// duplicate changes nothing), NULLs that only count, deletes, finds, min/max, first and
// last n and range loads with every kind of bound, the index's own invariant check and
// its pair count (pairs + NULLs) after every step, and reopening every few hundred
// steps. What the index is over is the subject's business; a subject gives
//   FBL_IndexFile& Index();            the index, open while the model runs
//   void Set(T key);                   the field's value the index reads
//   u32 AddRecord(std::optional<T>);   the table gets a record (NULL: none); its id
//   void DeleteRecord(u32 recID);      the table loses it
//   void Open(); void Reopen(); void Close();   the index (and its table) opened,
//                                      closed and opened again, closed
// Keys are drawn from a pool: group boundaries and their neighbours (KeyPool).
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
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

// A key as a failure message shows it: numbers as numbers, strings as their bytes.
template <class Key>
std::string ShowKey(const Key& key) {
  if constexpr (std::is_arithmetic_v<Key>) {
    return std::to_string(+key);
  } else {
    static const char kHex[] = "0123456789abcdef";
    std::string s = "\"";
    for (unsigned char c : key) {
      if (c >= 0x20 && c < 0x7F) {
        s += char(c);
      } else {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      }
    }
    return s + "\" (" + std::to_string(key.size()) + ")";
  }
}

// Min, max and the first and last n of an index against pairs, an ordered container of
// (key, RecID) in index order.
template <class Pairs>
void ExpectEnds(FBL_IndexFile& index, const Pairs& pairs, u32 n) {
  u32 recID = 12345;
  ASSERT_EQ(index.FindMinValue(recID), !pairs.empty());
  ASSERT_EQ(recID, pairs.empty() ? 12345u : pairs.begin()->second);
  recID = 12345;
  ASSERT_EQ(index.FindMaxValue(recID), !pairs.empty());
  ASSERT_EQ(recID, pairs.empty() ? 12345u : pairs.rbegin()->second);
  std::vector<u32> first, last;
  for (auto i = pairs.begin(); i != pairs.end() && first.size() < n; ++i) first.push_back(i->second);
  for (auto i = pairs.rbegin(); i != pairs.rend() && last.size() < n; ++i) last.push_back(i->second);
  ASSERT_EQ(SetItems(index.LoadFirstN(n, true)), first);
  ASSERT_EQ(SetItems(index.LoadFirstN(n, false)), last);
}

// A range load, as an array and as a bit set, against pairs (as above); shape 0 ... 8
// says which bounds are open; left and right are the keys' in-memory forms.
template <class Pairs, class Key>
void ExpectRange(FBL_IndexFile& index, const Pairs& pairs, u32 shape, const Key& low, bool leftIncl, const void* left,
                 const Key& high, bool rightIncl, const void* right) {
  const bool hasLeft = shape % 3 != 0, hasRight = shape / 3 != 0;
  auto from = !hasLeft ? pairs.begin() : leftIncl ? pairs.lower_bound(low) : pairs.upper_bound(low);
  std::vector<u32> expected;
  for (auto i = from; i != pairs.end(); ++i) {
    if (hasRight && (rightIncl ? high < i->first : !(i->first < high))) break;
    expected.push_back(i->second);
  }
  if (!hasLeft) left = nullptr;
  if (!hasRight) right = nullptr;
  const std::string bounds = "left " + (hasLeft ? ShowKey(low) : std::string("open")) + (leftIncl ? " incl" : " excl") +
                             ", right " + (hasRight ? ShowKey(high) : std::string("open")) +
                             (rightIncl ? " incl" : " excl");
  ASSERT_EQ(SetItems(index.LoadRangeAsArraySet(leftIncl, left, right, rightIncl)), expected) << bounds;
  std::unique_ptr<FBL_BitSet> bits(index.LoadRangeAsBitSet(leftIncl, left, right, rightIncl, 0));
  ASSERT_EQ(bits->GetCount(), expected.size()) << bounds;
  for (u32 r : expected) ASSERT_TRUE(bits->Include(r)) << bounds;
}

// A NULL value of the table has no pair: the index only counts it (delta +1 or -1).
inline void CountNull(FBL_IndexFile& index, int delta) {
  index.Open();
  index.SetPairCount(index.GetPairCount() + delta);
  index.Close();
}

// A record of the table drawn at random and deleted as a table deletes it: its pair
// leaves the index (a NULL is only counted off) and forget(key, recID) drops it from the
// model, then the table loses the record. Nothing for an empty table.
template <class Key, class Subject, class Forget>
void DeleteDrawnRecord(Subject& subject, std::map<u32, std::optional<Key>>& records, std::mt19937& random,
                       Forget forget) {
  if (records.empty()) return;
  auto it = records.begin();
  std::advance(it, random() % records.size());
  const u32 recID = it->first;
  FBL_IndexFile& index = subject.Index();
  if (!it->second) {
    CountNull(index, -1);
  } else {
    subject.Set(*it->second);
    index.DeletePair(recID);
    forget(*it->second, recID);
  }
  subject.DeleteRecord(recID);
  records.erase(it);
}

// The index against the model after a step: its own check and its pair count (pairs and
// NULLs: the table's records); with whole, also every RecID in index order against the
// model's pairs (a map or multimap from key to RecID, in index order).
template <class Pairs>
void ExpectIndexOfModel(FBL_IndexFile& index, size_t records, const Pairs& pairs, bool whole) {
  index.Open();
  const std::string problem = index.CheckIndex();
  index.Close();
  ASSERT_EQ(problem, "");
  ASSERT_EQ(index.GetPairCount(), records);
  if (!whole) return;
  std::vector<u32> expected;
  for (const auto& pair : pairs) expected.push_back(pair.second);
  ASSERT_EQ(SetItems(index.LoadFirstN(0xFFFFFFFFu, true)), expected);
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
  FBL_IndexFile& Index() { return mSubject.Index(); }
  T Key() { return mPool[mRandom() % mPool.size()]; }

  void Add() {
    if (mRandom() % 10 == 0) {
      // A NULL has no pair: only the count changes.
      mRecords[mSubject.AddRecord(std::nullopt)] = std::nullopt;
      CountNull(Index(), 1);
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
    DeleteDrawnRecord(mSubject, mRecords, mRandom, [this](const T& key, u32) { mByKey.erase(key); });
  }

  void Find() {
    const T key = Key();
    mSubject.Set(key);
    u32 count = 7;
    ASSERT_EQ(Index().FindValue(&count), mByKey.count(key) == 1);
    ASSERT_EQ(count, mByKey.count(key));
    ASSERT_NO_FATAL_FAILURE((ExpectEnds<std::map<T, u32>>(Index(), mByKey, mRandom() % 300)));
  }

  void Range() {
    const T a = Key(), b = Key();
    const T low = a < b ? a : b, high = a < b ? b : a;
    const u32 shape = mRandom() % 9;
    const bool leftIncl = mRandom() % 2, rightIncl = mRandom() % 2;
    ASSERT_NO_FATAL_FAILURE(ExpectRange(Index(), mByKey, shape, low, leftIncl, &low, high, rightIncl, &high));
  }

  std::vector<u32> All() { return SetItems(Index().LoadFirstN(0xFFFFFFFFu, true)); }

  // The whole order now and then.
  void Check() { ExpectIndexOfModel(Index(), mRecords.size(), mByKey, mRandom() % 8 == 0); }

  Subject& mSubject;
  std::vector<T> mPool;
  std::mt19937 mRandom;
  std::map<u32, std::optional<T>> mRecords;  // the table as the index must count it
  std::map<T, u32> mByKey;
};

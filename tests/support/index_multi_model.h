// A model test of a secondary index whose keys repeat, against a
// std::multimap<key, RecID> kept in index order (by key, then by RecID): random adds of
// chosen RecIDs and deletes over few distinct keys, so that a key's RecIDs fill runs of
// pages; NULLs that only count; counts, min/max, first and last n and range loads with
// every kind of bound; the index's own invariant check and its pair count (pairs +
// NULLs) after every step, and reopening every few hundred steps. A subject gives
//   FBL_IndexFile& Index();               the index, open while the model runs
//   void Set(const Key& key);             the field's value the index reads
//   u32 AddRecord(u32 recID, const std::optional<Key>& value);  the table gets it, at
//                                         recID or (a real table) where it puts it
//   void DeleteRecord(u32 recID);         the table loses it
//   std::vector<char> Bound(const Key&);  the key in the field's in-memory form
//   void Open(); void Reopen(); void Close();
// Keys come from a drawing function, so a test decides how few and how skewed they are.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "storage/fbl_index_file.h"
#include "tests/support/index_model.h"

template <class Key, class Subject>
class MultiIndexModel {
 public:
  using Draw = std::function<Key(std::mt19937&)>;

  // RecIDs are drawn from 1 ... maxRecID.
  MultiIndexModel(Subject& subject, Draw draw, u32 maxRecID, u32 seed)
      : mSubject(subject), mDraw(std::move(draw)), mMaxRecID(maxRecID), mRandom(seed) {}

  // Steps with a reopen every reopenEvery of them: the first three fifths mostly add,
  // the rest mostly delete, so that long runs form and go again.
  void Run(u32 steps, u32 reopenEvery) {
    mSubject.Open();
    for (u32 step = 1; step <= steps; ++step) {
      const bool growing = step <= steps / 5 * 3;
      const u32 roll = mRandom() % 100;
      if (roll < (growing ? 67 : 22))
        Add();
      else if (roll < 75)
        Delete();
      else if (roll < 87)
        Find();
      else
        Range();
      ASSERT_NO_FATAL_FAILURE(Check(step % 16 == 0)) << "step " << step;
      if (step % reopenEvery == 0) {
        mSubject.Reopen();
        ASSERT_NO_FATAL_FAILURE(Check(true)) << "reopened at step " << step;
      }
    }
    mSubject.Close();
  }

  // The most RecIDs one key has had.
  size_t LongestList() const { return mLongest; }
  const std::multimap<Key, u32>& Pairs() const { return mPairs; }

 private:
  FBL_IndexFile& Index() { return mSubject.Index(); }

  u32 FreeRecID() {
    // Now and then above every RecID, as loads in record order are.
    if (mRandom() % 4 == 0 && (mRecords.empty() || mRecords.rbegin()->first < mMaxRecID))
      return mRecords.empty() ? 1 : mRecords.rbegin()->first + 1;
    for (;;) {
      const u32 r = 1 + mRandom() % mMaxRecID;
      if (!mRecords.count(r)) return r;
    }
  }

  void Add() {
    if (mRecords.size() + 1 >= mMaxRecID) return;
    const u32 wanted = FreeRecID();
    if (mRandom() % 12 == 0) {
      // A NULL has no pair: only the count changes.
      const u32 recID = mSubject.AddRecord(wanted, std::nullopt);
      mRecords[recID] = std::nullopt;
      CountNull(Index(), 1);
      return;
    }
    const Key key = mDraw(mRandom);
    const u32 recID = mSubject.AddRecord(wanted, key);
    mRecords[recID] = key;
    mSubject.Set(key);
    Index().AddPair(recID);
    // In RecID order among the pairs of the key.
    auto [from, to] = mPairs.equal_range(key);
    size_t length = 1;
    while (from != to && from->second < recID) {
      ++from;
      ++length;
    }
    for (auto i = from; i != to; ++i) ++length;
    mPairs.insert(from, {key, recID});
    if (length > mLongest) mLongest = length;
  }

  void Delete() {
    DeleteDrawnRecord(mSubject, mRecords, mRandom, [this](const Key& key, u32 recID) {
      auto from = mPairs.equal_range(key).first;
      while (from->second != recID) ++from;
      mPairs.erase(from);
    });
  }

  void Find() {
    const Key key = mDraw(mRandom);
    mSubject.Set(key);
    u32 count = 7;
    const u32 expected = static_cast<u32>(mPairs.count(key));
    ASSERT_EQ(Index().FindValue(&count), expected != 0) << ShowKey(key);
    ASSERT_EQ(count, expected) << ShowKey(key);
    ASSERT_NO_FATAL_FAILURE(ExpectEnds(Index(), mPairs, mRandom() % 2 ? mRandom() % 40 : mRandom() % 1500));
  }

  void Range() {
    const Key a = mDraw(mRandom), b = mDraw(mRandom);
    const Key low = a < b ? a : b, high = a < b ? b : a;
    const u32 shape = mRandom() % 9;
    const bool leftIncl = mRandom() % 2, rightIncl = mRandom() % 2;
    const std::vector<char> left = mSubject.Bound(low), right = mSubject.Bound(high);
    ASSERT_NO_FATAL_FAILURE(
        ExpectRange(Index(), mPairs, shape, low, leftIncl, left.data(), high, rightIncl, right.data()));
  }

  void Check(bool whole) { ExpectIndexOfModel(Index(), mRecords.size(), mPairs, whole); }

  Subject& mSubject;
  Draw mDraw;
  u32 mMaxRecID;
  std::mt19937 mRandom;
  std::map<u32, std::optional<Key>> mRecords;  // the table as the index must count it
  std::multimap<Key, u32> mPairs;              // by key, then by RecID
  size_t mLongest = 0;
};

/*
 * Pins down a growable list of u32 items that may hold duplicates and carries a flag saying
 * whether it is in ascending order. The helpers fill a set from a vector, optionally sort it, and
 * read its storage back, so most expectations compare plain vectors. Searches count positions from
 * 1 while insertion and the iterator's GoTo count from 0, a difference the tests fix with numbers.
 * Sorting raises the flag; appending and inserting drop it. The set operations sort their operands
 * in place and return a new set that the caller must delete, which is why results go straight into
 * unique_ptr.
 */
#include "foundation/fbl_array_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"

namespace {

// Copies the items in storage order and neither sorts nor drops duplicates, so a test sees the
// actual layout. An empty set without storage gives an empty vector.
std::vector<u32> Items(const FBL_ArraySet& s) { return std::vector<u32>(s.GetItems(), s.GetItems() + s.GetCount()); }

// Appends to what the set already holds; calling it twice on one set adds the second run behind
// the first.
void Fill(FBL_ArraySet& s, std::vector<u32> items) { s.AppendItems(items.data(), static_cast<u32>(items.size())); }

// Returns by value, so the tests using it also rely on items and sorted flag surviving the return.
FBL_ArraySet Sorted(std::vector<u32> items) {
  FBL_ArraySet s;
  Fill(s, items);
  s.Sort();
  return s;
}

TEST(ArraySetIterator, MovesOverTheItemsInStorageOrder) {
  FBL_ArraySet s;
  Fill(s, {7, 3, 9});
  std::unique_ptr<FBL_ArraySetIterator> it(s.GetIterator());
  EXPECT_EQ(7u, it->GetCurrentItem());
  // LastItem moves the iterator as well as reading: from 9 the next two steps back give 3 and 7,
  // and a third has nowhere to go and returns 0.
  EXPECT_EQ(9u, it->LastItem());
  EXPECT_EQ(3u, it->PrevItem());
  EXPECT_EQ(7u, it->PrevItem());
  EXPECT_EQ(0u, it->PrevItem());
  EXPECT_EQ(7u, it->GetCurrentItem());  // a failed move stays put
  EXPECT_TRUE(it->GoTo(0));
  EXPECT_EQ(7u, it->GetCurrentItem());
  EXPECT_EQ(3u, it->NextItem());
  EXPECT_EQ(9u, it->NextItem());
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(9u, it->GetCurrentItem());
  // GoTo counts from 0, so 3 is one past the last of three items. Unlike a failed step, this
  // leaves no current item, and Next and Prev keep failing until First gives the iterator a
  // position again.
  EXPECT_FALSE(it->GoTo(3));
  EXPECT_EQ(0u, it->GetCurrentItem());
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Prev());
  EXPECT_EQ(7u, it->FirstItem());
}

TEST(ArraySetIterator, EmptyAndDetached) {
  FBL_ArraySet s;
  FBL_ArraySetIterator it(s);
  EXPECT_EQ(0u, it.GetCurrentItem());
  EXPECT_FALSE(it.First());
  EXPECT_FALSE(it.Last());
  EXPECT_FALSE(it.Next());
  // A default-constructed iterator has no set behind it, so moves and reads must answer false or 0
  // without following a set pointer.
  FBL_ArraySetIterator none;
  EXPECT_FALSE(none.First());
  EXPECT_FALSE(none.GoTo(0));
  EXPECT_EQ(0u, none.GetCurrentItem());
}

TEST(ArraySetIterator, SurvivesGrowthOfTheSet) {
  FBL_ArraySet s;
  Fill(s, {1, 2});
  FBL_ArraySetIterator it(s);
  ASSERT_TRUE(it.GoTo(1));
  // Growing from 2 to 5002 items moves the storage. The iterator must therefore reach items
  // through the set and its position, as a kept item pointer would dangle here.
  std::vector<u32> more(5000, 8);
  Fill(s, more);
  EXPECT_EQ(2u, it.GetCurrentItem());
  EXPECT_EQ(8u, it.NextItem());
}

TEST(ArraySet, FindIndexAndInclude) {
  FBL_ArraySet s = Sorted({2, 4, 6});
  // The second and third arguments are the first and last position to search, counted from 1, with
  // a last of 0 meaning the end. The result counts from the start of that range: in [4, 6] the 6
  // is item 2, while in the whole set it is item 3.
  EXPECT_EQ(2u, s.FindIndex(6, 2, 0));
  EXPECT_EQ(3u, s.FindIndex(6));
  EXPECT_EQ(0u, s.FindIndex(6, 1, 2));
  EXPECT_EQ(0u, s.FindIndex(2, 2, 3));
  EXPECT_EQ(0u, s.FindIndex(5));
  // A first position behind the last finds nothing, whereas a first of 0 counts as 1 and a last of
  // 99 is cut to the count.
  EXPECT_EQ(0u, s.FindIndex(4, 3, 2));
  EXPECT_EQ(2u, s.FindIndex(4, 0, 99));
  EXPECT_TRUE(s.Include(4));
  EXPECT_FALSE(s.Include(5));
  EXPECT_FALSE(s.Include(7));

  FBL_ArraySet u;
  Fill(u, {9, 1, 5, 1});
  EXPECT_EQ(2u, u.FindIndex(1));
  EXPECT_EQ(2u, u.FindIndex(1, 3, 0));  // the searched items are [5, 1]
  EXPECT_TRUE(u.Include(5));
  EXPECT_FALSE(u.Include(2));
  FBL_ArraySet e;
  EXPECT_FALSE(e.Include(0));
  EXPECT_EQ(0u, e.FindIndex(0));
}

TEST(ArraySet, RemoveItem) {
  FBL_ArraySet s = Sorted({2, 4, 6});
  s.RemoveItem(5);
  EXPECT_EQ((std::vector<u32>{2, 4, 6}), Items(s));
  s.RemoveItem(4);
  EXPECT_EQ((std::vector<u32>{2, 6}), Items(s));
  EXPECT_TRUE(s.IsSorted());
  FBL_ArraySet u;
  Fill(u, {3, 8, 3});
  // Only the first match goes: of the two 3s the one behind the 8 stays.
  u.RemoveItem(3);
  EXPECT_EQ((std::vector<u32>{8, 3}), Items(u));
}

TEST(ArraySet, RemoveAtOutOfRangeChangesNothing) {
  // Positions count from 1, and a run that does not fit is refused whole, not shortened: three
  // items from position 3 would end at 5 of 4. In the last case position plus count wraps to 1 in
  // 32 bits, so a bounds check on that sum would let it through.
  const struct {
    u32 pos, n;
    std::vector<u32> want;
  } cases[] = {
      {1, 1, {20, 30, 40}}, {2, 2, {10, 40}}, {4, 1, {10, 20, 30}}, {1, 4, {}},
      {0, 1, {10, 20, 30, 40}}, {5, 1, {10, 20, 30, 40}}, {3, 3, {10, 20, 30, 40}},
      {2, 0, {10, 20, 30, 40}}, {2, 0xFFFFFFFFu, {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    FBL_ArraySet s;
    Fill(s, {10, 20, 30, 40});
    s.RemoveAt(c.pos, c.n);
    EXPECT_EQ(c.want, Items(s)) << c.pos << "," << c.n;
  }
}

TEST(ArraySet, AppendGrowsForTheWholeRun) {
  FBL_ArraySet s;
  Fill(s, {1, 2, 3});
  EXPECT_EQ(100u, s.GetCapacity());
  std::vector<u32> run(250);
  for (u32 i = 0; i < 250; ++i) run[i] = 1000 + i;
  // 3 + 250 = 253 items exceed even twice the capacity of 100, so a single doubling would not make
  // enough room for the run.
  Fill(s, run);
  EXPECT_EQ(253u, s.GetCount());
  EXPECT_GE(s.GetCapacity(), 253u);
  EXPECT_EQ(1249u, s.GetItems()[252]);
  EXPECT_FALSE(s.IsSorted());

  FBL_ArraySet e;
  // An empty run must not allocate: the capacity stays 0 and the null source is never read.
  e.AppendItems(nullptr, 0);
  EXPECT_EQ(0u, e.GetCapacity());
}

TEST(ArraySet, AppendReverseAndFromItsOwnStorage) {
  FBL_ArraySet s;
  const u32 run[] = {1, 2, 3, 4};
  // The pointer names the last item of the run, and copying walks down from it: run + 3 gives 4,
  // 3, 2, 1.
  s.AppendItemsReverse(run + 3, 4);
  EXPECT_EQ((std::vector<u32>{4, 3, 2, 1}), Items(s));
  // Appending its own items across a growth of the storage.
  s.Resize(4);
  // Capacity equals count here, so the append must reallocate while its source lies in the old
  // block. Releasing that block before the copy would read freed memory.
  s.AppendItems(s.GetItems(), 4);
  EXPECT_EQ((std::vector<u32>{4, 3, 2, 1, 4, 3, 2, 1}), Items(s));
  s.Resize(8);
  s.AppendItemsReverse(s.GetItems() + 7, 8);
  EXPECT_EQ((std::vector<u32>{4, 3, 2, 1, 4, 3, 2, 1, 1, 2, 3, 4, 1, 2, 3, 4}), Items(s));
}

TEST(ArraySet, InsertItemGrowsWhenFull) {
  FBL_ArraySet s(2);
  Fill(s, {1});
  s.InsertItem(0, 9);
  EXPECT_EQ(2u, s.GetCapacity());
  // Both places are taken by [9, 1], so this insertion has to grow the storage before shifting the
  // 1 up.
  s.InsertItem(1, 5);
  EXPECT_EQ((std::vector<u32>{9, 5, 1}), Items(s));
  EXPECT_GE(s.GetCapacity(), 3u);
  // A position past the end appends instead of leaving a gap or failing.
  s.InsertItem(99, 7);
  EXPECT_EQ((std::vector<u32>{9, 5, 1, 7}), Items(s));
  FBL_ArraySet e;
  e.InsertItem(0, 4);
  EXPECT_EQ(std::vector<u32>{4}, Items(e));
  EXPECT_FALSE(e.IsSorted());
}

TEST(ArraySet, TuneResizeAndCount) {
  FBL_ArraySet s(100);
  Fill(s, std::vector<u32>(99, 1));
  s.Tune(1000);
  EXPECT_EQ(100u, s.GetCapacity());  // not full: nothing
  // Writes straight into the storage past the count, then takes the item in by raising the count.
  // This is allowed only below the capacity.
  s.GetItems()[99] = 1;
  s.SetItemsCount(100);
  EXPECT_EQ(100u, s.GetCount());
  // Tune acts on a full set only, and its argument is a limit, not a target: 100 grows to 200 with
  // a limit of 1000, but to 150 with a limit of 150. A limit below the capacity cuts the items
  // too, as 20 does below.
  s.Tune(1000);
  EXPECT_EQ(200u, s.GetCapacity());
  s.SetItemsCount(200);
  s.Resize(100);
  s.Tune(150);
  EXPECT_EQ(150u, s.GetCapacity());
  s.SetItemsCount(150);
  s.Tune(20);
  EXPECT_EQ(20u, s.GetCount());
  EXPECT_EQ(20u, s.GetCapacity());
  // A count above the capacity is ignored, since it would expose memory outside the storage.
  s.SetItemsCount(999);
  EXPECT_EQ(20u, s.GetCount());

  FBL_ArraySet e;
  e.Tune(1000);
  EXPECT_EQ(10u, e.GetCapacity());
  e.Resize(0);
  EXPECT_EQ(nullptr, e.GetItems());
  EXPECT_EQ(0u, e.GetCount());
}

TEST(ArraySet, SortedFlag) {
  FBL_ArraySet s;
  Fill(s, {5, 1, 3});
  EXPECT_FALSE(s.IsSorted());
  s.Sort();
  EXPECT_TRUE(s.IsSorted());
  EXPECT_EQ((std::vector<u32>{1, 3, 5}), Items(s));
  s.SetItemsCount(2);
  EXPECT_TRUE(s.IsSorted());  // a prefix stays in order
  s.GetItems()[2] = 0;
  s.SetItemsCount(3);
  EXPECT_FALSE(s.IsSorted());  // what was written past the count is unknown
  // The items are now [1, 3, 0], so a binary search would miss the 0. With the flag down the
  // search has to look through the items one by one.
  EXPECT_TRUE(s.Include(0));

  FBL_ArraySet c(s);
  EXPECT_EQ(s.GetCapacity(), c.GetCapacity());
  EXPECT_EQ(Items(s), Items(c));
  s.Sort();
  FBL_ArraySet d(s);
  EXPECT_TRUE(d.IsSorted());
  s.InitSelf(5);
  EXPECT_EQ(0u, s.GetCount());
  EXPECT_EQ(5u, s.GetCapacity());
  EXPECT_FALSE(s.IsSorted());
}

TEST(ArraySet, FromBitSet) {
  FBL_BitSet b(200);
  // Bits are set from high to low, yet the array comes out ascending and already flagged as
  // sorted, with a capacity of exactly the three ids.
  b.SetBit(200);
  b.SetBit(33);
  b.SetBit(1);
  FBL_ArraySet s(b);
  EXPECT_EQ((std::vector<u32>{1, 33, 200}), Items(s));
  EXPECT_TRUE(s.IsSorted());
  EXPECT_EQ(3u, s.GetCapacity());
  FBL_ArraySet e{FBL_BitSet(50)};
  EXPECT_EQ(0u, e.GetCount());
  EXPECT_FALSE(e.IsSorted());
}

TEST(ArraySet, IntersectionSortsBothOperands) {
  FBL_ArraySet a, b;
  Fill(a, {3, 1, 2});
  Fill(b, {2, 3, 3});
  // The merge needs ascending input, so it reorders a and b themselves, and callers lose the
  // original order. The 3 appears once in a and twice in b, and the result keeps the smaller
  // number.
  std::unique_ptr<FBL_ArraySet> r(a.Intersection(&b));
  EXPECT_EQ((std::vector<u32>{2, 3}), Items(*r));
  EXPECT_TRUE(r->IsSorted());
  EXPECT_TRUE(a.IsSorted());
  EXPECT_TRUE(b.IsSorted());
  EXPECT_EQ((std::vector<u32>{1, 2, 3}), Items(a));
  EXPECT_EQ((std::vector<u32>{2, 3, 3}), Items(b));
}

TEST(ArraySet, MultisetMerges) {
  FBL_ArraySet a, b;
  // Counts per value decide the results. With 5 three times in a and twice in b, the union keeps
  // three, the difference one and the symmetric difference one; with 1 once in a and twice in b
  // they keep two, none and one.
  Fill(a, {5, 1, 5, 5, 2});
  Fill(b, {5, 5, 3, 1, 1});
  std::unique_ptr<FBL_ArraySet> u(a.Union(&b)), d(a.Difference(&b)), x(a.SymmetricDifference(&b)),
      self(a.Intersection(&a));
  EXPECT_EQ((std::vector<u32>{1, 1, 2, 3, 5, 5, 5}), Items(*u));
  EXPECT_EQ((std::vector<u32>{2, 5}), Items(*d));
  EXPECT_EQ((std::vector<u32>{1, 2, 3, 5}), Items(*x));
  EXPECT_EQ(Items(a), Items(*self));
  EXPECT_EQ(nullptr, a.Union(nullptr));
  EXPECT_EQ(nullptr, a.Difference(nullptr));
}

TEST(ArraySet, MakeOperation) {
  FBL_ArraySet a, b;
  Fill(a, {1, 2});
  Fill(b, {2, 3});
  const struct {
    u32 op;
    std::vector<u32> want;
  } cases[] = {{1, {2}}, {2, {1, 2, 3}}, {3, {1}}, {4, {1, 3}}};
  for (const auto& c : cases) {
    std::unique_ptr<FBL_ArraySet> r(FBL_ArraySet::MakeOperation(&a, FBL_SetOperation(c.op), &b));
    ASSERT_NE(nullptr, r) << c.op;
    EXPECT_EQ(c.want, Items(*r)) << c.op;
  }
  // An unknown operation code returns null, while a null operand raises the assertion error below;
  // callers must handle both.
  EXPECT_EQ(nullptr, FBL_ArraySet::MakeOperation(&a, FBL_SetOperation(5), &b));
  EXPECT_EQ(nullptr, FBL_ArraySet::MakeOperation(&a, FBL_SetOperation(0), &b));
  for (auto [x, y] : {std::pair<FBL_ArraySet*, FBL_ArraySet*>{nullptr, &b}, {&a, nullptr}}) {
    try {
      FBL_ArraySet::MakeOperation(x, kUnion, y);
      ADD_FAILURE() << "no exception";
    } catch (const xFBL_Exception& e) {
      EXPECT_EQ(ERR_ASSERTION_NULL, e.GetErrorCode());
    }
  }
}

}  // namespace

/*
 * Exercises a pointer array that can own its items, together with a scope guard that deletes a
 * pointer variable's object and a reference-counting pointer. Test objects count their live
 * instances, so a leak or a double delete appears as a wrong number. Array positions count from 1,
 * and reads outside the range give null. An owning array deletes what it removes unless told to
 * keep it, and deletes the rest when it is destroyed or its capacity is set to 0.
 */
#include "foundation/fbl_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/fbl_deleter.h"
#include "foundation/fbl_sharable.h"

namespace {

// Counts its live instances so ownership mistakes show up as a count.
struct Tracked {
  static int sLive;
  int value;
  explicit Tracked(int v = 0) : value(v) { ++sLive; }
  virtual ~Tracked() { --sLive; }
};
int Tracked::sLive = 0;

// Counted separately from Tracked, so the fixture's TearDown does not cover it and its test has to
// check the count itself.
struct Shared : FBL_Sharable {
  static int sLive;
  Shared() { ++sLive; }
  ~Shared() override { --sLive; }
};
int Shared::sLive = 0;

std::vector<int> Values(const FBL_Array<Tracked*>& a) {
  std::vector<int> v;
  for (u32 i = 1; i <= a.GetCount(); ++i) v.push_back(a.GetItem(i)->value);
  return v;
}

class ArrayTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so arrays have already deleted what they own and
  // anything still alive has leaked.
  void TearDown() override { EXPECT_EQ(Tracked::sLive, 0); }
};

TEST_F(ArrayTest, GrowthDoublesFromTen) {
  FBL_Array<Tracked*> a(0, true);
  EXPECT_EQ(a.GetCapacity(), 0u);
  a.Append(new Tracked(1));
  EXPECT_EQ(a.GetCapacity(), 10u);
  // The eleventh item no longer fits in 10 and brings the capacity to 20.
  for (int i = 2; i <= 11; ++i) a.Append(new Tracked(i));
  EXPECT_EQ(a.GetCapacity(), 20u);
  EXPECT_EQ(a.GetItem(0), nullptr);
  EXPECT_EQ(a.GetItem(12), nullptr);
  EXPECT_EQ(a.GetItem(11)->value, 11);
}

TEST_F(ArrayTest, HoldsMoreThanSixteenBitsOfItems) {
  // A 16-bit count would wrap at 65536 and report 70000 items as 4464.
  const u32 n = 70000;
  FBL_Array<Tracked*> a(0, true);
  for (u32 i = 0; i < n; ++i) a.Append(new Tracked(static_cast<int>(i)));
  EXPECT_EQ(a.GetCount(), n);
  EXPECT_EQ(a.GetItem(n)->value, static_cast<int>(n - 1));
  EXPECT_EQ(a.FindIndex(a.GetItem(65537)), 65537u);
  // The item at position p holds p - 1, so this deletes value 65999 and value 66000 moves down to
  // position 66000.
  a.RemoveAt(66000);
  EXPECT_EQ(a.GetCount(), n - 1);
  EXPECT_EQ(a.GetItem(66000)->value, 66000);
}  // the destructor deletes all 69,999 (TearDown checks)

TEST_F(ArrayTest, InsertRemoveAndFind) {
  FBL_Array<Tracked*> a(10, true);
  Tracked* x = new Tracked(1);
  a.Append(x);
  a.Append(new Tracked(2));
  a.InsertAt(new Tracked(0), 0);
  EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2}));
  // Position 7 lies past the three items, so the new one goes to the end.
  a.InsertAt(new Tracked(9), 7);
  EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2, 9}));

  a.Append(x);  // held twice
  EXPECT_EQ(a.FindIndex(x), 2u);
  // Drops the second reference to x without deleting it; a plain removal would leave position 2
  // pointing at a dead object.
  a.RemoveAt(5, true);
  EXPECT_EQ(a.FindIndex(nullptr), 0u);

  a.RemoveAt(2, true);  // keep: x survives
  EXPECT_EQ(Tracked::sLive, 4);
  EXPECT_EQ(Values(a), (std::vector<int>{0, 2, 9}));
  a.RemoveAt(2);  // deleted
  EXPECT_EQ(Tracked::sLive, 3);
  EXPECT_EQ(Values(a), (std::vector<int>{0, 9}));
  // Positions 0 and 3 lie outside the two remaining items and must neither remove nor delete
  // anything.
  a.RemoveAt(0);
  a.RemoveAt(3);
  EXPECT_EQ(a.GetCount(), 2u);
  // The array gave x up when it was removed with the keep flag, so the test has to delete it.
  delete x;
}

TEST_F(ArrayTest, CapacityChanges) {
  FBL_Array<Tracked*> a(10, true);
  for (int i = 0; i < 5; ++i) a.Append(new Tracked(i));
  a.SetCapacity(2);  // below the count: the count's room stays
  EXPECT_EQ(a.GetCapacity(), 5u);
  EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2, 3, 4}));
  a.SetCapacity(0);
  EXPECT_EQ(Tracked::sLive, 0);
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_EQ(a.GetCapacity(), 0u);
  a.Append(new Tracked(7));
  EXPECT_EQ(a.GetCapacity(), 10u);
}

TEST_F(ArrayTest, NonOwningArrayDeletesNothing) {
  // These objects live on the stack, so a single delete by the array would be invalid, not just a
  // miscount.
  Tracked a(1), b(2);
  {
    FBL_Array<Tracked*> list(10, false);
    list.Append(&a);
    list.Append(&b);
    list.RemoveAt(1);
    list.SetCapacity(0);
  }
  EXPECT_EQ(Tracked::sLive, 2);
}

TEST_F(ArrayTest, DeleterGuardsItsVariable) {
  Tracked* p = new Tracked(1);
  { FBL_Deleter<Tracked> guard(p); }
  EXPECT_EQ(p, nullptr);

  Tracked* q = new Tracked(2);
  Tracked* kept = q;
  {
    // The guard refers to the variable and reads it when the scope ends. Setting q to null
    // therefore takes the object out of its hands, and in the case above p itself became null.
    FBL_Deleter<Tracked> guard(q);
    q = nullptr;  // handed on
  }
  EXPECT_EQ(Tracked::sLive, 1);
  delete kept;

  try {
    Tracked* r = new Tracked(3);
    FBL_Deleter<Tracked> guard(r);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(Tracked::sLive, 0);
}

TEST_F(ArrayTest, SharedPointerCountsReferences) {
  {
    FBL_TSharablePtr<Shared> a(new Shared);
    EXPECT_EQ(a->GetRefCount(), 1u);
    {
      FBL_TSharablePtr<Shared> b(a);
      EXPECT_EQ(a->GetRefCount(), 2u);
    }
    // Releasing the old pointer before taking the new one would drop the count from 1 to 0 and
    // delete the object being assigned.
    a = a.get();  // self-assignment keeps it alive
    EXPECT_EQ(Shared::sLive, 1);
    FBL_TSharablePtr<Shared> c;
    EXPECT_FALSE(c);
    c = a;
    a = nullptr;
    EXPECT_EQ(Shared::sLive, 1);
    EXPECT_EQ(c->GetRefCount(), 1u);
    c = new Shared;  // releases the first
    EXPECT_EQ(Shared::sLive, 1);
  }
  EXPECT_EQ(Shared::sLive, 0);
}

}  // namespace

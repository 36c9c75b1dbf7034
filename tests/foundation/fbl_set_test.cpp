// The set algebra of both record-set kinds checked against std::set on random sets,
// sparse and dense, with sizes around the 32-bit word boundaries.
#include "foundation/fbl_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"

namespace {

using Ref = std::set<u32>;

// The sizes sit just below, on and just above multiples of 8 and 32, where a bit set's last byte
// or word is nearly full, full or barely begun.
const u32 kSizes[] = {1, 7, 8, 9, 24, 25, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 255, 256, 257, 1000};
// Second operands: fewer sizes, still on both sides of the word boundaries.
const u32 kOtherSizes[] = {1, 31, 32, 33, 64, 65, 97, 257, 1000};
// The ends 0.0 and 1.0 give an empty and a full set whatever the generator yields, so those edge
// cases don't depend on luck.
const double kDensities[] = {0.0, 0.01, 0.1, 0.5, 0.9, 1.0};

// Ids run from 1 to max and 0 is never drawn, because FindNth_1_Bit returns 0 when there is no
// such member.
Ref Random(std::mt19937& g, u32 max, double density) {
  Ref r;
  std::bernoulli_distribution pick(density);
  for (u32 id = 1; id <= max; ++id)
    if (pick(g)) r.insert(id);
  return r;
}

// upper_bound finds the first id greater than max, so max itself is kept: {3, 8, 9} cut at 8 gives
// {3, 8}.
Ref Upto(const Ref& r, u32 max) { return Ref(r.begin(), r.upper_bound(max)); }

// The standard algorithms need ascending input, which std::set guarantees, so the reference never
// depends on the sorting code under test.
Ref Apply(FBL_SetOperation op, const Ref& a, const Ref& b) {
  Ref out;
  auto ins = std::inserter(out, out.end());
  switch (op) {
    case kIntersection:
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), ins);
      break;
    case kUnion:
      std::set_union(a.begin(), a.end(), b.begin(), b.end(), ins);
      break;
    case kDifference:
      std::set_difference(a.begin(), a.end(), b.begin(), b.end(), ins);
      break;
    case kSymmetricDifference:
      std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), ins);
      break;
  }
  return out;
}

// max must be at least the largest id in r; callers pass the same max they gave to Random.
FBL_BitSet Bits(u32 max, const Ref& r) {
  FBL_BitSet s(max);
  for (u32 id : r) s.SetBit(id);
  return s;
}

// Unsorted storage, so that every operation has to sort.
std::unique_ptr<FBL_ArraySet> Array(std::mt19937& g, const Ref& r) {
  std::vector<u32> v(r.begin(), r.end());
  std::shuffle(v.begin(), v.end(), g);
  auto s = std::make_unique<FBL_ArraySet>();
  s->AppendItems(v.data(), static_cast<u32>(v.size()));
  return s;
}

// Going through a std::set drops order and repeats, so this compares membership only. Tests that
// care about order compare vectors instead.
Ref Members(const FBL_ArraySet& s) { return Ref(s.GetItems(), s.GetItems() + s.GetCount()); }

// Checks a bit set against its reference through every reading operation.
void ExpectBits(const Ref& want, const FBL_BitSet& s, const std::string& what) {
  SCOPED_TRACE(what);
  std::unique_ptr<FBL_BitSetIterator> it(s.GetIterator());
  std::vector<u32> forward, backward;
  for (bool more = it->First(); more; more = it->Next()) forward.push_back(it->GetCurrentItem());
  for (bool more = it->Last(); more; more = it->Prev()) backward.push_back(it->GetCurrentItem());
  std::reverse(backward.begin(), backward.end());
  // A fatal failure leaves only this helper, not the calling test. It comes first because the
  // later checks would add nothing once the members differ.
  ASSERT_EQ(std::vector<u32>(want.begin(), want.end()), forward);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(want.size(), s.GetCount());
  EXPECT_EQ(want.empty(), s.IsEmpty());
  if (!want.empty()) {
    EXPECT_EQ(*want.begin(), s.FindNth_1_Bit(1));
    EXPECT_EQ(*want.rbegin(), s.FindNth_1_Bit(static_cast<u32>(want.size())));
    // Ranks count from 1. With five members, size / 2 is 2, so the third member is expected at
    // rank 3.
    EXPECT_EQ(*std::next(want.begin(), want.size() / 2), s.FindNth_1_Bit(static_cast<u32>(want.size() / 2 + 1)));
  }
  // A rank one past the last member must give 0, which also covers rank 1 of an empty set.
  EXPECT_EQ(0u, s.FindNth_1_Bit(static_cast<u32>(want.size() + 1)));
  const u8* b = s.GetBuffer();
  // Bit i stands for id i + 1, so the bits from index max up to the end of the buffer belong to no
  // id and must stay clear. With max 33 the check starts at byte 4, bit 1. The byte count is
  // widened to u64 so that multiplying by 8 cannot overflow.
  for (u64 i = s.GetMaxValue(); i < u64(s.GetByteCount()) * 8; ++i)
    ASSERT_FALSE(b[i >> 3] & (1u << (i & 7))) << "stale bit " << i + 1;
}

void InPlace(FBL_BitSet& s, FBL_SetOperation op, const FBL_BitSet& other) {
  switch (op) {
    case kIntersection: s.Intersection(other); break;
    case kUnion: s.Union(other); break;
    case kDifference: s.Difference(other); break;
    case kSymmetricDifference: s.SymmetricDifference(other); break;
  }
}

const FBL_SetOperation kOps[] = {kIntersection, kUnion, kDifference, kSymmetricDifference};

TEST(SetAlgebra, EveryOperationOnRandomPairsMatchesStdSet) {
  // A fixed seed makes the same build draw the same sets on each run, so a failure can be
  // repeated.
  std::mt19937 g(20240607);
  std::uniform_int_distribution<size_t> density(0, std::size(kDensities) - 1);
  for (u32 maxA : kSizes) {
    for (u32 maxB : kOtherSizes) {
      const Ref ra = Random(g, maxA, kDensities[density(g)]);
      const Ref rb = Random(g, maxB, kDensities[density(g)]);
      const FBL_BitSet a = Bits(maxA, ra), b = Bits(maxB, rb);
      const std::string tag = std::to_string(maxA) + "/" + std::to_string(ra.size()) + " with " +
                              std::to_string(maxB) + "/" + std::to_string(rb.size()) + " op ";
      for (FBL_SetOperation op : kOps) {
        const Ref want = Apply(op, ra, rb);
        const std::string t = tag + std::to_string(op);

        // In place: the result keeps this set's size.
        FBL_BitSet in(a);
        InPlace(in, op, b);
        ASSERT_EQ(maxA, in.GetMaxValue());
        // The reference result is cut to maxA because an in-place result cannot hold larger ids: a
        // union of sizes 7 and 31 loses ids 8 to 31.
        ExpectBits(Upto(want, maxA), in, "in place " + t);

        // Free functions: a new set sized by the table of results.
        std::unique_ptr<FBL_BitSet> made;
        switch (op) {
          case kIntersection: made.reset(Intersection(a, b)); break;
          case kUnion: made.reset(Union(a, b)); break;
          case kDifference: made.reset(Difference(a, b)); break;
          case kSymmetricDifference: made.reset(SymmetricDifference(a, b)); break;
        }
        // An intersection has no id above the smaller maximum, so it takes that size; the other
        // three operations take the larger one. The result is therefore compared with the uncut
        // reference.
        ASSERT_EQ(op == kIntersection ? std::min(maxA, maxB) : std::max(maxA, maxB), made->GetMaxValue());
        ExpectBits(want, *made, "free " + t);

        // Array sets, unsorted on entry.
        auto aa = Array(g, ra), ab = Array(g, rb);
        std::unique_ptr<FBL_ArraySet> arr(FBL_ArraySet::MakeOperation(aa.get(), op, ab.get()));
        ASSERT_TRUE(arr->IsSorted());
        ASSERT_EQ(std::vector<u32>(want.begin(), want.end()),
                  std::vector<u32>(arr->GetItems(), arr->GetItems() + arr->GetCount()))
            << "array " << t;

        // Mixed: bit operands turned into arrays and back.
        FBL_ArraySet fromBits(b);
        // By now aa has been sorted by the call above, so this case joins a sorted array with one
        // built from bits.
        std::unique_ptr<FBL_ArraySet> mixed(FBL_ArraySet::MakeOperation(aa.get(), op, &fromBits));
        ASSERT_EQ(want, Members(*mixed)) << "array with bits " << t;
        // Building with maxA drops the ids of ab above maxA, so both bit sets have the same size
        // and the reference uses rb cut in the same way.
        FBL_BitSet narrowed(maxA, *ab);
        FBL_BitSet in2(a);
        InPlace(in2, op, narrowed);
        ExpectBits(Apply(op, ra, Upto(rb, maxA)), in2, "bits with array " + t);
      }
    }
  }
}

TEST(SetAlgebra, RangesInvertAndAssignmentMatchStdSet) {
  std::mt19937 g(77);
  for (u32 max : kSizes) {
    for (double d : kDensities) {
      Ref ref = Random(g, max, d);
      FBL_BitSet s = Bits(max, ref);
      // Bounds reach from 0 to 40 past max, so the draws include zero, reversed ranges and ranges
      // partly or wholly beyond the set.
      std::uniform_int_distribution<u32> bound(0, max + 40);
      // Set and clear alternate on the same bit set and reference, so each round starts from what
      // the earlier ones left.
      for (int k = 0; k < 6; ++k) {
        u32 from = bound(g), to = bound(g);
        bool set = k % 2 == 0;
        if (set) s.SetBits(from, to); else s.ClearBits(from, to);
        // A bound of 0 counts as 1; nothing when from > to or from > max; to cut to max.
        const u32 f = std::max(from, 1u), t = std::max(to, 1u);
        if (f <= t && f <= max)
          for (u32 id = f; id <= std::min(t, max); ++id) {
            if (set) ref.insert(id); else ref.erase(id);
          }
        ExpectBits(ref, s, "range " + std::to_string(max) + " " + std::to_string(from) + ".." + std::to_string(to));
      }
      // The complement is taken within 1 to max only; ExpectBits also fails if inverting whole
      // bytes leaves bits set past max.
      s.Invert();
      Ref inv;
      for (u32 id = 1; id <= max; ++id)
        if (!ref.count(id)) inv.insert(id);
      ExpectBits(inv, s, "invert " + std::to_string(max));

      for (u32 other : {max / 2 + 1, max, max + 33}) {
        FBL_BitSet t(other);
        // The target starts full, so a bit that the assignment fails to overwrite shows up as an
        // extra member.
        t.SetBits(1, other);
        t = s;
        // Ids above other are dropped when the target is smaller, and a larger target must be
        // empty above max.
        ExpectBits(Upto(inv, other), t, "assigned into " + std::to_string(other));
      }
    }
  }
}

TEST(SetAlgebra, ArrayMultisetMergesMatchCounts) {
  std::mt19937 g(5);
  // Up to 60 entries are drawn from 40 ids, so repeats are common and certain beyond 40 entries. A
  // length of 0 covers empty operands.
  std::uniform_int_distribution<u32> id(1, 40), len(0, 60);
  for (int round = 0; round < 200; ++round) {
    std::vector<u32> va(len(g)), vb(len(g));
    for (u32& x : va) x = id(g);
    for (u32& x : vb) x = id(g);
    std::map<u32, int> ca, cb;
    for (u32 x : va) ++ca[x];
    for (u32 x : vb) ++cb[x];
    for (FBL_SetOperation op : kOps) {
      FBL_ArraySet a, b;
      a.AppendItems(va.data(), static_cast<u32>(va.size()));
      b.AppendItems(vb.data(), static_cast<u32>(vb.size()));
      std::unique_ptr<FBL_ArraySet> r(FBL_ArraySet::MakeOperation(&a, op, &b));
      std::vector<u32> want;
      for (u32 x = 1; x <= 40; ++x) {
        int k = ca[x], m = cb[x];
        // Repeats are counted, not collapsed. An id held 3 times in a and once in b appears once
        // in the intersection, 3 times in the union and twice in either difference.
        int n = op == kIntersection ? std::min(k, m)
                : op == kUnion      ? std::max(k, m)
                : op == kDifference ? std::max(k - m, 0)
                                    : std::abs(k - m);
        want.insert(want.end(), n, x);
      }
      EXPECT_EQ(want, std::vector<u32>(r->GetItems(), r->GetItems() + r->GetCount())) << "op " << op;
      EXPECT_LE(r->GetCount(), r->GetCapacity());
      // An empty array is exempt, since it need not report itself sorted.
      EXPECT_TRUE(a.IsSorted() || va.empty());
      EXPECT_TRUE(b.IsSorted() || vb.empty());
    }
  }
}

TEST(SetAlgebra, BitSetToArrayAndBackAcrossSizes) {
  std::mt19937 g(11);
  for (u32 max : kSizes) {
    for (double d : kDensities) {
      const Ref ref = Random(g, max, d);
      const FBL_BitSet s = Bits(max, ref);
      FBL_ArraySet a(s);
      EXPECT_EQ(std::vector<u32>(ref.begin(), ref.end()), std::vector<u32>(a.GetItems(), a.GetItems() + a.GetCount()));
      // Arrays built from bits are filled in ascending order and report themselves sorted, except
      // when there is nothing to store.
      EXPECT_EQ(!ref.empty(), a.IsSorted());
      ExpectBits(ref, FBL_BitSet(max, a), "round trip " + std::to_string(max));
      std::unique_ptr<FBL_SetIterator> it(a.GetIterator());
      const FBL_Set& as = a;
      EXPECT_EQ(s.GetCount(), as.GetCount());
      EXPECT_EQ(s.IsEmpty(), as.IsEmpty());
      u32 n = 0;
      // First must return false on an empty array, otherwise the count would come out as 1 instead
      // of 0.
      for (bool more = it->First(); more; more = it->Next()) ++n;
      EXPECT_EQ(ref.size(), n);
    }
  }
}

}  // namespace

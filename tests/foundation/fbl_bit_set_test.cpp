/*
 * Pins down a set of record ids from 1 to a fixed maximum, kept as one bit per id in a buffer of
 * whole 32-bit words. Bits above the maximum must stay clear, because counting and combining work
 * on whole words and would take them for members. In-place operations keep the target's own size
 * whatever the operand's size, while the free functions return a new set owned by the caller.
 * Results are mostly read back through the iterator, so its walk underlies most of the tests.
 */
#include "foundation/fbl_bit_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/fbl_array_set.h"

namespace {

// Walks with First and Next, so the ids come out ascending; an empty set fails at First and gives
// an empty vector.
std::vector<u32> Ids(const FBL_BitSet& s) {
  std::vector<u32> out;
  FBL_BitSetIterator it(s);
  for (bool more = it.First(); more; more = it.Next()) out.push_back(it.GetCurrentItem());
  return out;
}

// Every bit of the buffer above the set's size must be clear.
bool SpareBitsClear(const FBL_BitSet& s) {
  // Bit i stands for id i + 1, so the first spare bit has the index of the maximum itself: for 10
  // ids in 4 bytes, bits 10 to 31 are tested.
  const u8* b = s.GetBuffer();
  for (u64 i = s.GetMaxValue(); i < u64(s.GetByteCount()) * 8; ++i)
    if (b[i >> 3] & (1u << (i & 7))) return false;
  return true;
}

FBL_BitSet Full(u32 max) {
  FBL_BitSet s(max);
  s.SetBits(1, max);
  return s;
}

TEST(BitSetLayout, ByteCountFollowsSize) {
  // The sizes fit the bytes needed for the ids plus one, rounded up to a multiple of 4: 24 ids
  // take 3 + 1 = 4 bytes, 25 take 4 + 1 = 5 and so 8. Size 0 has no buffer at all.
  const struct {
    u32 max, bytes;
  } cases[] = {{0, 0}, {1, 4}, {24, 4}, {25, 8}, {32, 8}, {56, 8}, {57, 12}, {88, 12}, {89, 16}, {1000, 128}};
  for (auto c : cases) {
    FBL_BitSet s(c.max);
    EXPECT_EQ(c.bytes, s.GetByteCount()) << c.max;
    EXPECT_EQ(c.max, s.GetMaxValue());
    EXPECT_EQ(c.max == 0, s.GetBuffer() == nullptr);
  }
}

// Id r sits in byte (r - 1) / 8 at bit (r - 1) % 8: id 10 gives byte 1, bit 1, thus 0x02, and id
// 32 gives byte 3, bit 7, thus 0x80.
TEST(BitSetLayout, RecordIdIsLowBitFirstInItsByte) {
  FBL_BitSet s(40);
  s.SetBit(1);
  s.SetBit(10);
  s.SetBit(32);
  s.SetBit(33);
  const u8* b = s.GetBuffer();
  EXPECT_EQ(0x01, b[0]);
  EXPECT_EQ(0x02, b[1]);
  EXPECT_EQ(0x80, b[3]);
  EXPECT_EQ(0x01, b[4]);
  EXPECT_TRUE(s.Include(33));
  EXPECT_FALSE(s.Include(34));
}

TEST(BitSetLayout, StaticTables) {
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(1u << i, FBL_BitSet::sMasks[i]);
  for (u32 v = 0; v < 256; ++v) EXPECT_EQ(u32(__builtin_popcount(v)), FBL_BitSet::sBitsCount[v]) << v;
}

TEST(BitSet, SizeZeroHoldsNothing) {
  FBL_BitSet s(0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(0u, s.GetCount());
  // There is no buffer behind size 0, so changes and searches must stop before touching memory.
  s.SetBits(1, 5);
  s.SetBit(1);
  s.Invert();
  EXPECT_EQ(0u, s.GetCount());
  EXPECT_FALSE(s.Include(1));
  EXPECT_EQ(0u, s.FindNth_1_Bit(1));
  std::unique_ptr<FBL_BitSetIterator> it(s.GetIterator());
  EXPECT_FALSE(it->First());
  EXPECT_FALSE(it->Last());
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(0u, it->GetCurrentItem());
  // Starts from 7 to show that the bound is written even when the call returns false.
  u32 first = 7, last = 7;
  EXPECT_FALSE(s.GetNonZeroBounds(first, last));
  EXPECT_EQ(0u, first);
}

TEST(BitSet, SingleBitsOutsideTheSizeAreIgnored) {
  FBL_BitSet s(10);
  // Ids count from 1, so 0 would turn into bit -1 and wrap to a huge index if it were not refused.
  s.SetBit(0);
  s.SetBit(11);
  s.SetBit(0xFFFFFFFFu);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_FALSE(s.Include(0));
  EXPECT_FALSE(s.Include(11));
  s.SetBit(10);
  s.ClearBit(0);
  s.ClearBit(11);
  EXPECT_EQ(std::vector<u32>{10}, Ids(s));
  s.ClearBit(10);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(BitSet, RangesAreCutToTheSizeAndInvertKeepsSpareBitsClear) {
  FBL_BitSet s(10);
  s.SetBits(3, 100);
  EXPECT_EQ(8u, s.GetCount());
  EXPECT_EQ((std::vector<u32>{3, 4, 5, 6, 7, 8, 9, 10}), Ids(s));
  // Eight of ten ids are set, so two remain. Flipping the whole 32-bit word without masking its
  // upper part would count 24.
  s.Invert();
  EXPECT_EQ((std::vector<u32>{1, 2}), Ids(s));
  EXPECT_EQ(2u, s.GetCount());
  EXPECT_TRUE(SpareBitsClear(s));
}

TEST(BitSet, ClearBitsKeepsTheOutside) {
  FBL_BitSet s = Full(40);
  s.ClearBits(5, 30);
  std::vector<u32> want = {1, 2, 3, 4};
  for (u32 r = 31; r <= 40; ++r) want.push_back(r);
  EXPECT_EQ(want, Ids(s));
}

TEST(BitSet, RangeBoundsTable) {
  // Each range is tried twice, setting it in an empty set and clearing it in a full one, so both
  // calls must treat the bounds alike: 0 as 1, the end cut to the maximum, and a reversed or
  // outlying range as nothing.
  const struct {
    u32 max, from, to;
    std::vector<u32> want;
  } cases[] = {
      {40, 0, 0, {1}},                  // 0 counts as 1
      {40, 5, 4, {}},                   // from > to
      {40, 41, 50, {}},                 // from > max
      {40, 40, 0xFFFFFFFFu, {40}},      // to cut to max
      {64, 31, 34, {31, 32, 33, 34}},   // across a word boundary
      {96, 32, 33, {32, 33}},
      {8, 8, 8, {8}},
  };
  for (const auto& c : cases) {
    FBL_BitSet s(c.max);
    s.SetBits(c.from, c.to);
    EXPECT_EQ(c.want, Ids(s)) << c.max << " " << c.from << ".." << c.to;
    FBL_BitSet f = Full(c.max);
    f.ClearBits(c.from, c.to);
    EXPECT_EQ(c.max - c.want.size(), f.GetCount()) << c.max << " " << c.from << ".." << c.to;
    for (u32 r : c.want) EXPECT_FALSE(f.Include(r));
  }
}

TEST(BitSet, FindNthSetBit) {
  FBL_BitSet s(100);
  s.SetBits(1, 2);
  // Answers with the id of the n-th set bit, counting n from 1. Since no id is 0, a result of 0
  // can mean that n is 0 or above the count.
  EXPECT_EQ(2u, s.FindNth_1_Bit(2));
  EXPECT_EQ(0u, s.FindNth_1_Bit(3));
  EXPECT_EQ(0u, s.FindNth_1_Bit(0));
  s.SetBit(64);
  s.SetBit(65);
  s.SetBit(100);
  EXPECT_EQ(64u, s.FindNth_1_Bit(3));
  EXPECT_EQ(65u, s.FindNth_1_Bit(4));
  EXPECT_EQ(100u, s.FindNth_1_Bit(5));
  EXPECT_EQ(0u, s.FindNth_1_Bit(6));
}

TEST(BitSetIterator, WalksBothWays) {
  FBL_BitSet s(20);
  s.SetBit(5);
  s.SetBit(9);
  std::unique_ptr<FBL_BitSetIterator> it(s.GetIterator());
  // A new iterator stands on id 1 whether or not that bit is set; only a move brings it to a
  // member.
  EXPECT_EQ(1u, it->GetCurrentItem());
  EXPECT_EQ(5u, it->FirstItem());
  EXPECT_EQ(9u, it->NextItem());
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(9u, it->PrevItem());  // a failed Next leaves the position past the last item
  EXPECT_EQ(9u, it->LastItem());
  EXPECT_EQ(5u, it->PrevItem());
  EXPECT_FALSE(it->Prev());
  EXPECT_EQ(5u, it->NextItem());  // and a failed Prev before the first
  // GoTo takes the ordinal of a member, not an id: the second member is 9.
  EXPECT_TRUE(it->GoTo(2));
  EXPECT_EQ(9u, it->GetCurrentItem());
  EXPECT_EQ(5u, it->PrevItem());
  // With only two members this fails and leaves the position before the first, so Next finds 5
  // again.
  EXPECT_FALSE(it->GoTo(3));
  EXPECT_EQ(0u, it->GetCurrentItem());
  EXPECT_EQ(5u, it->NextItem());
}

TEST(BitSetIterator, GoToBitPositionsOnAnyId) {
  FBL_BitSet s(20);
  s.SetBit(5);
  s.SetBit(9);
  FBL_BitSetIterator it(s);
  // Takes an id and stands on it even if it is not a member; the neighbouring members are then
  // found from there in either direction.
  EXPECT_TRUE(it.GoToBit(7));
  EXPECT_EQ(7u, it.GetCurrentItem());
  EXPECT_EQ(9u, it.NextItem());
  EXPECT_TRUE(it.GoToBit(7));
  EXPECT_EQ(5u, it.PrevItem());
  // Ids outside 1 to 20 are refused and the position stays where it was, on 5.
  EXPECT_FALSE(it.GoToBit(21));
  EXPECT_FALSE(it.GoToBit(0));
  EXPECT_EQ(5u, it.GetCurrentItem());
  EXPECT_TRUE(it.GoToBit(20));
  EXPECT_FALSE(it.Next());
  EXPECT_EQ(9u, it.PrevItem());
}

TEST(BitSetIterator, EmptyAndEdgeIds) {
  FBL_BitSet s(64);
  FBL_BitSetIterator it(s);
  EXPECT_FALSE(it.First());
  EXPECT_FALSE(it.Last());
  s.SetBit(1);
  // Id 64 is the top bit of its word, so stepping on from it must end the walk instead of running
  // into spare bits.
  s.SetBit(64);
  EXPECT_EQ(1u, it.FirstItem());
  EXPECT_EQ(64u, it.NextItem());
  EXPECT_EQ(0u, it.NextItem());
  EXPECT_EQ(64u, it.LastItem());
  EXPECT_EQ(1u, it.PrevItem());
  EXPECT_EQ(0u, it.PrevItem());
}

TEST(BitSet, AssignmentLeavesNoStaleBits) {
  // From a larger set: only ids up to this set's size arrive.
  FBL_BitSet small(10);
  FBL_BitSet big = Full(100);
  small = big;
  EXPECT_EQ(10u, small.GetMaxValue());
  EXPECT_EQ(10u, small.GetCount());
  EXPECT_TRUE(SpareBitsClear(small));

  // From a smaller set: what lay past the other's buffer is cleared.
  FBL_BitSet two(10);
  two.SetBit(2);
  // Assignment copies members but not the size: big still holds 100 ids afterwards.
  big = two;
  EXPECT_EQ(100u, big.GetMaxValue());
  EXPECT_EQ(std::vector<u32>{2}, Ids(big));
}

TEST(BitSet, InPlaceOperationsWithALargerOperandStayInTheSize) {
  FBL_BitSet big = Full(100);
  FBL_BitSet u(10);
  u.Union(big);
  EXPECT_EQ(10u, u.GetCount());
  EXPECT_TRUE(SpareBitsClear(u));
  FBL_BitSet x(10);
  x.SetBit(3);
  // The operand has all ten ids set, so each one flips: 3 goes out and the nine others come in.
  x.SymmetricDifference(big);
  EXPECT_EQ(9u, x.GetCount());
  EXPECT_FALSE(x.Include(3));
  EXPECT_TRUE(SpareBitsClear(x));
}

TEST(BitSet, InPlaceIntersectionClearsPastTheOtherBuffer) {
  FBL_BitSet a = Full(200);
  FBL_BitSet b = Full(40);
  // The shorter operand counts as zeros past its buffer. Intersection must clear those words of a,
  // while Difference must leave them alone, giving 200 - 40 = 160 ids from 41 on.
  a.Intersection(b);
  EXPECT_EQ(40u, a.GetCount());
  FBL_BitSet c = Full(200);
  c.Difference(b);
  EXPECT_EQ(160u, c.GetCount());
  EXPECT_EQ(41u, c.FindNth_1_Bit(1));
  c.Union(b);
  EXPECT_EQ(200u, c.GetCount());
}

TEST(BitSet, FreeFunctionsOfDifferentSizes) {
  FBL_BitSet a(10), b(1000);
  a.SetBit(3);
  b.SetBit(999);
  std::unique_ptr<FBL_BitSet> u(Union(a, b)), x(SymmetricDifference(a, b)), i(Intersection(a, b)),
      d(Difference(a, b)), e(Difference(b, a));
  EXPECT_EQ(1000u, u->GetMaxValue());
  EXPECT_EQ((std::vector<u32>{3, 999}), Ids(*u));
  EXPECT_EQ((std::vector<u32>{3, 999}), Ids(*x));
  // An intersection takes the smaller size, since no common id can lie above it; the union takes
  // the larger. The difference of a and b also has the larger size, though its ids come from a
  // alone.
  EXPECT_EQ(10u, i->GetMaxValue());
  EXPECT_TRUE(i->IsEmpty());
  EXPECT_EQ(1000u, d->GetMaxValue());
  EXPECT_EQ(std::vector<u32>{3}, Ids(*d));
  EXPECT_EQ(std::vector<u32>{999}, Ids(*e));
  EXPECT_EQ(std::vector<u32>{3}, Ids(a));
  EXPECT_EQ(std::vector<u32>{999}, Ids(b));
}

TEST(BitSet, FreeFunctionsWithEmptyOperands) {
  // One empty operand has no buffer and the other a zeroed one; both must act as the empty set on
  // either side.
  FBL_BitSet none(0), empty(100), one(50);
  one.SetBit(50);
  for (const FBL_BitSet* e : {&none, &empty}) {
    std::unique_ptr<FBL_BitSet> u(Union(*e, one)), v(Union(one, *e)), i(Intersection(*e, one)),
        d(Difference(one, *e)), z(Difference(*e, one)), x(SymmetricDifference(*e, one));
    EXPECT_EQ(std::vector<u32>{50}, Ids(*u));
    EXPECT_EQ(std::vector<u32>{50}, Ids(*v));
    EXPECT_TRUE(i->IsEmpty());
    EXPECT_EQ(std::vector<u32>{50}, Ids(*d));
    EXPECT_TRUE(z->IsEmpty());
    EXPECT_EQ(std::vector<u32>{50}, Ids(*x));
  }
  std::unique_ptr<FBL_BitSet> nn(Union(none, none));
  EXPECT_EQ(0u, nn->GetMaxValue());
}

TEST(BitSet, NonZeroBounds) {
  FBL_BitSet s(300);  // 40 bytes, 10 words
  u32 first = 0, last = 0;
  EXPECT_FALSE(s.GetNonZeroBounds(first, last));
  // With no bit set the bounds cross, first 10 and last 9, so a loop from first to last over the
  // words does not run.
  EXPECT_EQ(10u, first);
  EXPECT_EQ(9u, last);
  s.SetBit(70);   // word 2
  s.SetBit(192);  // word 5
  // Word indexes count from 0: id 70 is bit 69, in word 69 / 32 = 2, and id 192 is bit 191, the
  // last one of word 5.
  EXPECT_TRUE(s.GetNonZeroBounds(first, last));
  EXPECT_EQ(2u, first);
  EXPECT_EQ(5u, last);
}

TEST(BitSet, FromArraySetSkipsIdsOutsideTheSize) {
  FBL_ArraySet a;
  // Order and duplicates do not matter to the bits: 5 appears twice and counts once, while 0 and
  // 11 lie outside 1 to 10.
  const u32 items[] = {0, 5, 11, 3, 5, 10};
  a.AppendItems(items, 6);
  FBL_BitSet s(10, a);
  EXPECT_EQ((std::vector<u32>{3, 5, 10}), Ids(s));
  FBL_BitSet n(10, static_cast<const FBL_ArraySet*>(nullptr));
  EXPECT_TRUE(n.IsEmpty());
}

TEST(BitSet, CopyAndAssignBytes) {
  FBL_BitSet s(20);
  s.SetBits(4, 6);
  FBL_BitSet c(s);
  // Clearing the original afterwards shows that the copy has a buffer of its own.
  s.ClearBits(1, 20);
  EXPECT_EQ((std::vector<u32>{4, 5, 6}), Ids(c));

  const u8 bytes[] = {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  FBL_BitSet t(12);
  t.SetBit(12);
  // Six bytes go into a 4-byte buffer, so the input is cut both at the buffer and at id 12. 0x81
  // gives ids 1 and 8, and the next byte gives 9 to 12.
  t.AssignBytes(bytes, sizeof bytes);
  EXPECT_EQ((std::vector<u32>{1, 8, 9, 10, 11, 12}), Ids(t));
  EXPECT_TRUE(SpareBitsClear(t));
  // A shorter input clears the rest of the buffer, so ids 9 to 12 from the previous call
  // disappear.
  t.AssignBytes(bytes, 1);
  EXPECT_EQ((std::vector<u32>{1, 8}), Ids(t));
}

TEST(BitSet, InitSelfStartsAgain) {
  FBL_BitSet s = Full(50);
  s.InitSelf(70);
  EXPECT_EQ(70u, s.GetMaxValue());
  EXPECT_TRUE(s.IsEmpty());
  s.InitSelf(0);
  EXPECT_EQ(0u, s.GetByteCount());
}

}  // namespace

// The count reads 256 bits a step and the rest word by word: sizes around the step and
// word bounds, with bits in every word and at both ends, agree with a bit-by-bit count.
TEST(BitSet, CountAgreesWithTheBitsAcrossStepBounds) {
  for (u32 max : {1u, 31u, 32u, 33u, 255u, 256u, 257u, 511u, 512u, 513u, 1000u, 4099u}) {
    FBL_BitSet s(max);
    // The step changes with r, giving 1, 3, 7, 8, 10, 14, 15 and so on, so the words do not all
    // hold the same pattern.
    for (u32 r = 1; r <= max; r += 1 + r % 7) s.SetBit(r);
    s.SetBit(max);
    u32 want = 0;
    // Include tests one id at a time, which makes this sum independent of the wide steps it is
    // compared with.
    for (u32 r = 1; r <= max; ++r) want += s.Include(r) ? 1 : 0;
    EXPECT_EQ(want, s.GetCount()) << max;
    FBL_BitSet full = Full(max);
    // A full set must count exactly its maximum; one more would mean that a spare bit was counted.
    EXPECT_EQ(max, full.GetCount()) << max;
  }
}

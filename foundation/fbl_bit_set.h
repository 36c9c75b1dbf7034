// FBL_BitSet: a record set of one bit per record id 1..max of a table, and its
// iterator. Record id r is bit (r - 1) mod 8 of byte (r - 1) div 8, least significant
// bit first, the layout the bit-map files share. Bits above max are always clear, so
// no id that was never selected can appear. Algebra runs on 32-bit words over the
// populated span only. An iterator reads its set's buffer: the set must outlive it.
#pragma once

#include "foundation/fbl_set.h"
#include "platform/types.h"

class FBL_ArraySet;
class FBL_BitSet;

class FBL_BitSetIterator : public FBL_SetIterator {
 public:
  // Starts on record id 1 (0 for a set of size 0).
  explicit FBL_BitSetIterator(const FBL_BitSet& set);

  u32 GetCurrentItem() const override { return mCurrent; }
  bool First() override;
  bool Last() override;
  bool Next() override;
  bool Prev() override;
  // To the n-th set bit, counted from 1; position 0 when there is none.
  bool GoTo(u32 n) override;
  u32 FirstItem() override { return First() ? mCurrent : 0; }
  u32 LastItem() override { return Last() ? mCurrent : 0; }
  u32 NextItem() override { return Next() ? mCurrent : 0; }
  u32 PrevItem() override { return Prev() ? mCurrent : 0; }

  // To record id r (1..max) whether or not its bit is set; false, and no move, otherwise.
  bool GoToBit(u32 r);

 private:
  const FBL_BitSet* mSet;
  u32 mCurrent;  // record id, 0 = before the first
};

class FBL_BitSet : public FBL_Set {
 public:
  static const u8 sMasks[8];
  static const u8 sBitsCount[256];

  explicit FBL_BitSet(u32 max = 0);
  FBL_BitSet(const FBL_BitSet& other);
  // Holds every item r of the array set with 1 <= r <= max (a null set gives none).
  FBL_BitSet(u32 max, const FBL_ArraySet* set);
  FBL_BitSet(u32 max, const FBL_ArraySet& set);
  // Takes the other's bits up to this set's size, which does not change.
  FBL_BitSet& operator=(const FBL_BitSet& other);
  ~FBL_BitSet() override;

  // Drops the contents and makes an empty set of the given size.
  void InitSelf(u32 max);

  bool IsEmpty() const override;
  u32 GetCount() const override { return GetBits_1_Count(); }
  FBL_BitSetIterator* GetIterator() const override;
  u32 GetBits_1_Count() const;

  // The size: the highest record id the set can hold.
  u32 GetMaxValue() const { return mMax; }
  // The buffer in the shared layout; GetByteCount() bytes, a multiple of 4 (null when 0).
  const u8* GetBuffer() const { return reinterpret_cast<const u8*>(mWords); }
  u32 GetByteCount() const { return mByteCount; }
  // Loads the buffer from bytes of the shared layout (the rest cleared, bits above max dropped).
  void AssignBytes(const u8* bytes, u32 n);

  // Single bits; ids outside 1..max read as absent and are not stored.
  bool Include(u32 r) const {
    u32 i = r - 1;
    return i < mMax && (Bytes()[i >> 3] & sMasks[i & 7]) != 0;
  }
  void SetBit(u32 r) {
    u32 i = r - 1;
    if (i < mMax) Bytes()[i >> 3] |= sMasks[i & 7];
  }
  void ClearBit(u32 r) {
    u32 i = r - 1;
    if (i < mMax) Bytes()[i >> 3] &= static_cast<u8>(~sMasks[i & 7]);
  }

  // Inclusive ranges; a bound of 0 counts as 1, to is cut to max.
  void SetBits(u32 from, u32 to);
  void ClearBits(u32 from, u32 to);
  // Record id of the n-th set bit (from 1); 0 when there are fewer or n is 0.
  u32 FindNth_1_Bit(u32 n) const;
  void Invert();

  // In place, word by word over the shorter buffer.
  void Union(const FBL_BitSet& other);
  void Intersection(const FBL_BitSet& other);
  void Difference(const FBL_BitSet& other);
  void SymmetricDifference(const FBL_BitSet& other);

  // 0-based indexes of the first and last non-zero 32-bit word; without one, first is
  // the word count and last one less (wrapping for an empty buffer) and false is returned.
  bool GetNonZeroBounds(u32& first, u32& last) const;

 private:
  friend class FBL_BitSetIterator;
  friend FBL_BitSet* Union(const FBL_BitSet& a, const FBL_BitSet& b);
  friend FBL_BitSet* Intersection(const FBL_BitSet& a, const FBL_BitSet& b);
  friend FBL_BitSet* Difference(const FBL_BitSet& a, const FBL_BitSet& b);
  friend FBL_BitSet* SymmetricDifference(const FBL_BitSet& a, const FBL_BitSet& b);

  static constexpr u32 kNone = 0xFFFFFFFFu;

  // A stored word read with bit k meaning bit index 32 * w + k, on any host.
  static u32 Ordered(u32 w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(w);
#else
    return w;
#endif
  }

  u8* Bytes() const { return reinterpret_cast<u8*>(mWords); }
  u32 WordCount() const { return mByteCount >> 2; }
  // Replaces the contents by a buffer for max, cleared only when asked.
  void Allocate(u32 max, bool clear);
  void Release();
  // A new set of size max whose words lo..hi are op of the operands' words and whose
  // other words are 0; with no span (any false) the set is empty.
  template <class Op>
  static FBL_BitSet* Combined(const FBL_BitSet& a, const FBL_BitSet& b, u32 max, bool any, u32 lo, u32 hi, Op op);
  void ClearSpareBits();
  void ChangeBits(u32 from, u32 to, bool set);
  // 0-based bit index of the first set bit at or after i, or mMax.
  u32 NextSetBit(u32 i) const;
  // 0-based bit index of the last set bit at or before i (i < mMax), or kNone.
  u32 PrevSetBit(u32 i) const;

  u32* mWords;
  u32 mByteCount;
  u32 mMax;
};

// New sets, owned by the caller; neither operand changes.
FBL_BitSet* Union(const FBL_BitSet& a, const FBL_BitSet& b);
FBL_BitSet* Intersection(const FBL_BitSet& a, const FBL_BitSet& b);
FBL_BitSet* Difference(const FBL_BitSet& a, const FBL_BitSet& b);
FBL_BitSet* SymmetricDifference(const FBL_BitSet& a, const FBL_BitSet& b);

// ---------------------------------------------------------------------------------
// Scans and iterator moves, inline: they run once per visited record.

inline u32 FBL_BitSet::NextSetBit(u32 i) const {
  if (i >= mMax) return mMax;
  u32 w = i >> 5;
  const u32 last = (mMax - 1) >> 5;
  u32 word = Ordered(mWords[w]) & (~0u << (i & 31));
  while (word == 0) {
    if (w == last) return mMax;
    word = Ordered(mWords[++w]);
  }
  u32 found = (w << 5) + static_cast<u32>(__builtin_ctz(word));
  return found < mMax ? found : mMax;
}

inline u32 FBL_BitSet::PrevSetBit(u32 i) const {
  u32 w = i >> 5;
  u32 word = Ordered(mWords[w]) & ((2u << (i & 31)) - 1);
  while (word == 0) {
    if (w == 0) return kNone;
    word = Ordered(mWords[--w]);
  }
  return (w << 5) + 31 - static_cast<u32>(__builtin_clz(word));
}

inline FBL_BitSetIterator::FBL_BitSetIterator(const FBL_BitSet& set)
    : mSet(&set), mCurrent(set.mMax ? 1 : 0) {}

inline bool FBL_BitSetIterator::Next() {
  const u32 max = mSet->mMax;
  if (mCurrent >= max) return false;
  // The bit index of record id mCurrent + 1 is mCurrent.
  u32 i = mSet->NextSetBit(mCurrent);
  if (i >= max) {
    mCurrent = max;
    return false;
  }
  mCurrent = i + 1;
  return true;
}

inline bool FBL_BitSetIterator::Prev() {
  if (mCurrent <= 1) return false;
  u32 i = mSet->PrevSetBit(mCurrent - 2);
  if (i == FBL_BitSet::kNone) {
    mCurrent = 1;
    return false;
  }
  mCurrent = i + 1;
  return true;
}

inline bool FBL_BitSetIterator::First() {
  if (mSet->mByteCount == 0) return false;
  mCurrent = 0;
  return Next();
}

inline bool FBL_BitSetIterator::Last() {
  if (mSet->mByteCount == 0 || mSet->mMax == 0) return false;
  u32 i = mSet->PrevSetBit(mSet->mMax - 1);
  if (i == FBL_BitSet::kNone) {
    mCurrent = 1;
    return false;
  }
  mCurrent = i + 1;
  return true;
}

inline bool FBL_BitSetIterator::GoTo(u32 n) {
  mCurrent = mSet->FindNth_1_Bit(n);
  return mCurrent != 0;
}

inline bool FBL_BitSetIterator::GoToBit(u32 r) {
  if (r == 0 || r > mSet->mMax) return false;
  mCurrent = r;
  return true;
}

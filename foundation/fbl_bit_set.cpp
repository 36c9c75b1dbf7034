/*
 * Holds a set of record ids as bits in an array of 32-bit words, id r being bit r - 1. Ordered
 * converts between a word as stored and a value whose lowest bit is the lowest id; it is needed
 * wherever a bit's position matters, while counting and whole-word logic work on the stored form.
 * Bits above mMax are kept 0, and operations that could set them end in ClearSpareBits, because
 * IsEmpty, the count and GetNonZeroBounds look at whole words. The in-place operations keep this
 * set's size; the free functions find the span of words that can be non-zero and let Combined
 * build a new set from it.
 */
#include "foundation/fbl_bit_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"

const u8 FBL_BitSet::sMasks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

namespace {

// The word count: ((max - 1) div 8 + 1) bytes rounded down to 4, plus 4.
u32 WordsFor(u32 max) { return max ? (((max - 1) / 8 + 1) >> 2) + 1 : 0; }

// Counts 256 bits a step in four independent sums (one chain of adds would hold the
// population-count unit to one word per add's latency), then the rest word by word. On
// x86-64 a clone with the population-count instruction is picked at load time, the
// plain form serving older processors and other targets. The words are read in pairs
// through memcpy: the buffer is only known to be 4-byte aligned.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
u64 CountWords(const u32* w, u32 n) {
  u64 s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  u32 i = 0;
  // For 20 words, two steps take 16 and the loop below adds the last 4.
  for (; i + 8 <= n; i += 8) {
    u64 q[4];
    std::memcpy(q, w + i, sizeof q);
    s0 += static_cast<u64>(__builtin_popcountll(q[0]));
    s1 += static_cast<u64>(__builtin_popcountll(q[1]));
    s2 += static_cast<u64>(__builtin_popcountll(q[2]));
    s3 += static_cast<u64>(__builtin_popcountll(q[3]));
  }
  for (; i < n; ++i) s0 += static_cast<u64>(__builtin_popcount(w[i]));
  return s0 + s1 + s2 + s3;
}

// The word span of the words either set has non-zero; false when neither has one.
bool SpanOfEither(const FBL_BitSet& a, const FBL_BitSet& b, u32& lo, u32& hi) {
  u32 fa, la, fb, lb;
  bool ha = a.GetNonZeroBounds(fa, la), hb = b.GetNonZeroBounds(fb, lb);
  if (!ha && !hb) return false;
  // An empty set reports bounds that are no real span, so the other set's are taken alone.
  // Otherwise 2..5 and 4..9 give 2..9.
  lo = !ha ? fb : !hb ? fa : std::min(fa, fb);
  hi = !ha ? lb : !hb ? la : std::max(la, lb);
  return true;
}

}  // namespace

const u8 FBL_BitSet::sBitsCount[256] = {
#define FBL_B2(n) n, n + 1, n + 1, n + 2
#define FBL_B4(n) FBL_B2(n), FBL_B2(n + 1), FBL_B2(n + 1), FBL_B2(n + 2)
#define FBL_B6(n) FBL_B4(n), FBL_B4(n + 1), FBL_B4(n + 1), FBL_B4(n + 2)
    FBL_B6(0), FBL_B6(1), FBL_B6(1), FBL_B6(2)
#undef FBL_B6
#undef FBL_B4
#undef FBL_B2
};

FBL_BitSet::FBL_BitSet(u32 max) : mWords(nullptr), mByteCount(0), mMax(0) { InitSelf(max); }

FBL_BitSet::FBL_BitSet(const FBL_BitSet& other) : FBL_Set(other), mWords(nullptr), mByteCount(0), mMax(0) {
  InitSelf(other.mMax);
  if (mByteCount) std::memcpy(mWords, other.mWords, mByteCount);
}

FBL_BitSet::FBL_BitSet(u32 max, const FBL_ArraySet* set) : mWords(nullptr), mByteCount(0), mMax(0) {
  InitSelf(max);
  // The room is made before this test, so a null set gives an empty set of size max.
  if (!set) return;
  const u32* p = set->GetItems();
  for (u32 n = set->GetCount(); n; --n) SetBit(*p++);
}

FBL_BitSet::FBL_BitSet(u32 max, const FBL_ArraySet& set) : FBL_BitSet(max, &set) {}

FBL_BitSet& FBL_BitSet::operator=(const FBL_BitSet& other) {
  // Only the contents are taken over, not the size: ids above this set's mMax are dropped, and
  // room the other set does not reach becomes 0. The copy constructor, in contrast, takes the size
  // too.
  if (this != &other) AssignBytes(other.GetBuffer(), other.mByteCount);
  return *this;
}

FBL_BitSet::~FBL_BitSet() { Release(); }

void FBL_BitSet::Release() {
  std::free(mWords);
  mWords = nullptr;
  mByteCount = 0;
  mMax = 0;
}

void FBL_BitSet::InitSelf(u32 max) { Allocate(max, true); }

void FBL_BitSet::Allocate(u32 max, bool clear) {
  Release();
  if (max == 0) return;
  u32 words = WordsFor(max);
  mWords = static_cast<u32*>(clear ? std::calloc(words, sizeof(u32)) : std::malloc(size_t(words) * sizeof(u32)));
  // Release has already zeroed the size fields, so a failure here leaves a valid empty set.
  // Without clear the words are undefined, and the caller must write every one of them.
  if (!mWords) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  mByteCount = words * 4;
  mMax = max;
}

void FBL_BitSet::ClearSpareBits() {
  const u32 nw = WordCount();
  if (nw == 0) return;
  // For mMax = 40, word 1 keeps its low 8 bits. For mMax = 32 there is no partial word, but
  // WordsFor gives 2 words, so the loop clears word 1.
  u32 w = mMax >> 5;
  if (mMax & 31) {
    mWords[w] &= Ordered((1u << (mMax & 31)) - 1);
    ++w;
  }
  for (; w < nw; ++w) mWords[w] = 0;
}

void FBL_BitSet::AssignBytes(const u8* bytes, u32 n) {
  n = std::min(n, mByteCount);
  if (n) std::memcpy(mWords, bytes, n);
  if (mByteCount > n) std::memset(Bytes() + n, 0, mByteCount - n);
  ClearSpareBits();
}

bool FBL_BitSet::IsEmpty() const {
  const u32 nw = WordCount();
  for (u32 i = 0; i < nw; ++i)
    if (mWords[i]) return false;
  return true;
}

FBL_BitSetIterator* FBL_BitSet::GetIterator() const { return new FBL_BitSetIterator(*this); }

u32 FBL_BitSet::GetBits_1_Count() const {
  return static_cast<u32>(std::min<u64>(CountWords(mWords, WordCount()), mMax));
}

void FBL_BitSet::SetBits(u32 from, u32 to) { ChangeBits(from, to, true); }

void FBL_BitSet::ClearBits(u32 from, u32 to) { ChangeBits(from, to, false); }

// Ids are 1-based and inclusive, and a 0 at either end counts as 1. A range that runs past mMax is
// cut there; one that starts past it changes nothing.
void FBL_BitSet::ChangeBits(u32 from, u32 to, bool set) {
  if (from == 0) from = 1;
  if (to == 0) to = 1;
  if (mMax == 0 || from > to || from > mMax) return;
  if (to > mMax) to = mMax;
  const u32 lo = from - 1, hi = to - 1;
  const u32 wl = lo >> 5, wh = hi >> 5;
  // For ids 3 to 40, lo = 2 and hi = 39: ml is 0xFFFFFFFC in word 0 and mh is 0xFF in word 1.
  // Shifting 2u rather than 1u keeps the shift below 32; for bit 31 the value wraps to 0 and the
  // mask becomes all ones.
  u32 ml = ~0u << (lo & 31), mh = (2u << (hi & 31)) - 1;
  // Within one word both limits apply at once: ids 3 to 5 give 0x1C.
  if (wl == wh) ml = mh = ml & mh;
  auto apply = [&](u32 w, u32 mask) { mWords[w] = set ? mWords[w] | Ordered(mask) : mWords[w] & ~Ordered(mask); };
  apply(wl, ml);
  if (wl == wh) return;
  // All-ones and all-zero words look the same in any byte order, so the words between need no
  // Ordered.
  if (wh > wl + 1) std::memset(mWords + wl + 1, set ? 0xFF : 0, size_t(wh - wl - 1) * sizeof(u32));
  apply(wh, mh);
}

u32 FBL_BitSet::FindNth_1_Bit(u32 n) const {
  // A 0 would wrap in the --n below.
  if (n == 0) return 0;
  const u32 nw = WordCount();
  for (u32 w = 0; w < nw; ++w) {
    u32 word = Ordered(mWords[w]);
    u32 c = static_cast<u32>(__builtin_popcount(word));
    if (n > c) {
      // n becomes the rank among the words still ahead: for n = 5 and 3 bits here, the 2nd bit of
      // the rest is wanted.
      n -= c;
      continue;
    }
    while (--n) word &= word - 1;
    // The loop has dropped the n - 1 lowest bits, so the lowest one left is the answer: bit 4 of
    // word 1 is id 32 + 4 + 1 = 37.
    u32 r = (w << 5) + static_cast<u32>(__builtin_ctz(word)) + 1;
    return r <= mMax ? r : 0;
  }
  return 0;
}

void FBL_BitSet::Invert() {
  const u32 nw = WordCount();
  for (u32 i = 0; i < nw; ++i) mWords[i] = ~mWords[i];
  // The flip also turned on the bits above mMax.
  ClearSpareBits();
}

void FBL_BitSet::Union(const FBL_BitSet& other) {
  const u32 n = std::min(WordCount(), other.WordCount());
  const u32* b = other.mWords;
  for (u32 i = 0; i < n; ++i) mWords[i] |= b[i];
  // The other set may hold ids above this set's size.
  ClearSpareBits();
}

void FBL_BitSet::Intersection(const FBL_BitSet& other) {
  const u32 nw = WordCount();
  const u32 n = std::min(nw, other.WordCount());
  const u32* b = other.mWords;
  for (u32 i = 0; i < n; ++i) mWords[i] &= b[i];
  // Words the other set does not have count as 0. No spare bit can appear, since an AND only
  // clears.
  for (u32 i = n; i < nw; ++i) mWords[i] = 0;
}

void FBL_BitSet::Difference(const FBL_BitSet& other) {
  const u32 n = std::min(WordCount(), other.WordCount());
  const u32* b = other.mWords;
  for (u32 i = 0; i < n; ++i) mWords[i] &= ~b[i];
}

void FBL_BitSet::SymmetricDifference(const FBL_BitSet& other) {
  if (this == &other) {
    if (mByteCount) std::memset(mWords, 0, mByteCount);
    return;
  }
  const u32 n = std::min(WordCount(), other.WordCount());
  const u32* b = other.mWords;
  for (u32 i = 0; i < n; ++i) mWords[i] ^= b[i];
  // The other set may be larger and bring in ids above mMax.
  ClearSpareBits();
}

bool FBL_BitSet::GetNonZeroBounds(u32& first, u32& last) const {
  const u32 nw = WordCount();
  u32 f = 0;
  while (f < nw && mWords[f] == 0) ++f;
  // With no words at all, last wraps around, so callers go by the return value before using the
  // bounds.
  if (f == nw) {
    first = nw;
    last = nw - 1;
    return false;
  }
  // Needs no lower limit: word f is non-zero and stops the loop.
  u32 l = nw - 1;
  while (mWords[l] == 0) --l;
  first = f;
  last = l;
  return true;
}

template <class Op>
FBL_BitSet* FBL_BitSet::Combined(const FBL_BitSet& a, const FBL_BitSet& b, u32 max, bool any, u32 lo, u32 hi,
                                 Op op) {
  // Frees the half-built set if Allocate throws; release then hands it to the caller, who deletes
  // it.
  std::unique_ptr<FBL_BitSet> r(new FBL_BitSet());
  r->Allocate(max, !any);
  if (!any) return r.release();
  // Every operand word past the span is 0, so is the result's: only the span is computed.
  u32* dst = r->mWords;
  const u32 nw = r->WordCount();
  const u32 *wa = a.mWords, *wb = b.mWords;
  const u32 na = a.WordCount(), nb = b.WordCount();
  const u32 end = hi + 1;
  // With a of 2 words, b of 4 and a span of 1..3, word 1 is read from both sets, and words 2 and 3
  // take 0 for a.
  const u32 common = std::min(std::min(na, nb), end);
  std::memset(dst, 0, size_t(lo) * sizeof(u32));
  u32 i = lo;
  for (; i < common; ++i) dst[i] = op(wa[i], wb[i]);
  for (; i < end; ++i) dst[i] = op(i < na ? wa[i] : 0u, i < nb ? wb[i] : 0u);
  std::memset(dst + end, 0, size_t(nw - end) * sizeof(u32));
  r->ClearSpareBits();
  return r.release();
}

FBL_BitSet* Union(const FBL_BitSet& a, const FBL_BitSet& b) {
  u32 lo = 0, hi = 0;
  bool any = SpanOfEither(a, b, lo, hi);
  return FBL_BitSet::Combined(a, b, std::max(a.mMax, b.mMax), any, lo, hi, [](u32 x, u32 y) { return x | y; });
}

FBL_BitSet* Intersection(const FBL_BitSet& a, const FBL_BitSet& b) {
  u32 fa, la, fb, lb;
  // Spans 2..5 and 4..9 leave 4..5 to compute, while 0..1 and 3..4 do not meet. When a is empty,
  // the bounds of b are never set, which is why the arguments below test any first.
  bool any = a.GetNonZeroBounds(fa, la) && b.GetNonZeroBounds(fb, lb) && std::max(fa, fb) <= std::min(la, lb);
  return FBL_BitSet::Combined(a, b, std::min(a.mMax, b.mMax), any, any ? std::max(fa, fb) : 0,
                              any ? std::min(la, lb) : 0, [](u32 x, u32 y) { return x & y; });
}

FBL_BitSet* Difference(const FBL_BitSet& a, const FBL_BitSet& b) {
  u32 fa = 0, la = 0;
  // The span of a is enough, since x & ~y is 0 wherever x is 0. Past the end of b, y is 0 and the
  // word of a is kept.
  bool any = a.GetNonZeroBounds(fa, la);
  return FBL_BitSet::Combined(a, b, std::max(a.mMax, b.mMax), any, fa, la, [](u32 x, u32 y) { return x & ~y; });
}

FBL_BitSet* SymmetricDifference(const FBL_BitSet& a, const FBL_BitSet& b) {
  u32 lo = 0, hi = 0;
  bool any = SpanOfEither(a, b, lo, hi);
  return FBL_BitSet::Combined(a, b, std::max(a.mMax, b.mMax), any, lo, hi, [](u32 x, u32 y) { return x ^ y; });
}

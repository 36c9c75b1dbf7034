/*
 * Implements the engine's byte string on one owned heap buffer, described by a capacity that
 * counts the NUL and a length that does not. Constructors, assignments and appends end in a few
 * primitives that allocate, copy and terminate; editing, extraction and conversion build on these.
 * Where a source may lie in the string's own buffer, the old buffer is kept until the bytes have
 * been copied. Sizes are computed in 64 bits and narrowed by CheckedSize, which throws before the
 * buffer is touched. The length-prefixed helpers at the end work on plain caller memory.
 */
#include "foundation/fbl_string.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_number_text.h"
#include "platform/memory.h"
#include "platform/text_utils.h"

FBL_String FBL_String::sEmpty("");
// Process-wide switch: Compare reads it, and through it the == and != operators of every string.
bool FBL_String::sCaseSensetive = true;

namespace {

// A byte count that must fit the 32-bit size fields; anything larger is an allocation
// the engine cannot describe, so it fails like one.
u32 CheckedSize(u64 n) {
  // The bound itself is refused too, so the largest size let through is 0xFFFFFFFE and adding 1
  // for a NUL cannot wrap to 0.
  if (n >= 0xFFFFFFFFull) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  return static_cast<u32>(n);
}

// Whether p lies within the buffer's capacity. The addresses are compared as integers because
// ordering pointers into unrelated blocks has no defined result in C++.
bool PointsInto(const char* p, const char* buffer, u32 capacity) {
  if (!p || !buffer) return false;
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t b = reinterpret_cast<std::uintptr_t>(buffer);
  return a >= b && a < b + capacity;
}

}  // namespace

// The case calls take a signed 16-bit length; longer texts go in pieces.
void FBL_ConvertCase(char* text, u32 len, bool upper) {
  constexpr u32 kPiece = 30000;
  while (len > 0) {
    // A piece of 30000 stays below the signed 16-bit limit of 32767; 70000 bytes go as 30000,
    // 30000 and 10000.
    i16 n = static_cast<i16>(len > kPiece ? kPiece : len);
    if (upper)
      UppercaseText(text, n, kSystemScript);
    else
      LowercaseText(text, n, kSystemScript);
    text += n;
    len -= static_cast<u32>(n);
  }
}

namespace {

i16 Sign(int r) { return static_cast<i16>(r < 0 ? -1 : (r > 0 ? 1 : 0)); }

}  // namespace

FBL_String::FBL_String(const FBL_String& other) {
  Init();
  other.AllocCopy(*this, other.mLength, 0, 0);
}

// Reserves room for n bytes, all zero, but the length stays 0: the string counts as empty until
// something is stored through its methods.
FBL_String::FBL_String(u32 n) {
  Init();
  AllocBuffer(n, true);
}

FBL_String::FBL_String(u32 n, char c) {
  Init();
  AllocBuffer(n, false);
  std::memset(mBuffer, static_cast<unsigned char>(c), n);
  mLength = n;
}

void FBL_String::InitCopy(const char* s, u32 n) {
  Init();
  AllocBuffer(n, false);
  if (n) std::memcpy(mBuffer, s, n);
  mLength = n;
}

FBL_String::FBL_String(const char* s) { InitCopy(s, s ? CheckedSize(std::strlen(s)) : 0); }

// Takes at most n bytes but stops at a NUL among them: five bytes "ab", NUL, "cd" give length 2.
// Use the fill constructor and its buffer when NUL bytes must be kept.
FBL_String::FBL_String(const char* s, u32 n) {
  u32 len = 0;
  if (s) {
    const void* nul = std::memchr(s, 0, n);
    len = nul ? static_cast<u32>(static_cast<const char*>(nul) - s) : n;
  }
  InitCopy(s, len);
}

FBL_String::FBL_String(const unsigned char* pascal) {
  InitCopy(reinterpret_cast<const char*>(pascal ? pascal + 1 : nullptr), pascal ? pascal[0] : 0);
}

FBL_String::~FBL_String() { delete[] mBuffer; }

FBL_String& FBL_String::operator=(const FBL_String& other) {
  if (this != &other) AssignCopy(other.c_str(), other.mLength);
  return *this;
}

// A null pointer leaves the string as it is rather than emptying it.
FBL_String& FBL_String::operator=(const char* s) {
  if (s) AssignCopy(s, CheckedSize(std::strlen(s)));
  return *this;
}

FBL_String& FBL_String::operator+=(const FBL_String& other) {
  ConcatInPlace(other.c_str(), other.mLength);
  return *this;
}

FBL_String& FBL_String::operator+=(const char* s) {
  if (s) ConcatInPlace(s, CheckedSize(std::strlen(s)));
  return *this;
}

FBL_String& FBL_String::operator+=(char c) {
  ConcatInPlace(&c, 1);
  return *this;
}

FBL_String operator+(const FBL_String& a, const FBL_String& b) {
  FBL_String r;
  r.ConcatCopy(a.c_str(), a.mLength, b.c_str(), b.mLength);
  return r;
}

FBL_String operator+(const FBL_String& a, const char* b) {
  FBL_String r;
  r.ConcatCopy(a.c_str(), a.mLength, b ? b : "", b ? CheckedSize(std::strlen(b)) : 0);
  return r;
}

// Gives the buffer back, so GetBuffer returns null afterwards, unlike Truncate(0), which keeps it.
void FBL_String::Clear() {
  delete[] mBuffer;
  Init();
}

// Takes over the other string's buffer pointer without copying bytes or freeing its own. The
// caller must have dealt with the old buffer and must call Init on the other string, or both would
// delete the same block.
void FBL_String::CopyObject(const FBL_String& other) {
  mBuffer = other.mBuffer;
  mCapacity = other.mCapacity;
  mLength = other.mLength;
}

// Overwrites mBuffer without freeing it, so a caller that has a buffer saves the pointer first.
// The members change only after the allocation succeeded, which leaves the string intact if new
// throws. The length is reset to 0 and the caller sets it.
void FBL_String::AllocBuffer(u32 n, bool zeroFill) {
  u32 cap = CheckedSize(static_cast<u64>(n) + 1);
  mBuffer = new char[cap];
  if (zeroFill)
    std::memset(mBuffer, 0, cap);
  else
    mBuffer[n] = 0;
  mCapacity = cap;
  mLength = 0;
}

// Gives dest a new buffer with len bytes of this string from pos, plus room for extra more. The
// range is not checked here; Mid clamps it beforehand.
FBL_String& FBL_String::AllocCopy(FBL_String& dest, u32 len, u32 pos, u32 extra) const {
  u32 total = CheckedSize(static_cast<u64>(len) + extra);
  FBL_String tmp;  // built aside, so dest may be this string
  tmp.AllocBuffer(total, false);
  if (len) std::memcpy(tmp.mBuffer, mBuffer + pos, len);
  tmp.mBuffer[len] = 0;
  tmp.mLength = len;
  delete[] dest.mBuffer;
  dest.CopyObject(tmp);
  // The buffer now belongs to dest; without this the destructor of tmp would free it.
  tmp.Init();
  return dest;
}

void FBL_String::AssignCopy(const char* s, u32 len) {
  if (!s) return;
  // The strict comparison leaves one byte for the NUL: a capacity of 8 takes up to 7 bytes in
  // place. An empty text goes the other way and swaps the buffer for one of a single byte.
  if (len > 0 && len < mCapacity) {
    BlockMoveData(s, mBuffer, len);
  } else {
    char* old = mBuffer;
    AllocBuffer(len, false);
    if (len) std::memcpy(mBuffer, s, len);  // s may lie in the old buffer: free it after
    delete[] old;
  }
  mLength = len;
  mBuffer[len] = 0;
}

// Replaces the content with a followed by b. The old buffer is freed last, so either part may come
// from this string.
void FBL_String::ConcatCopy(const char* a, u32 alen, const char* b, u32 blen) {
  u32 total = CheckedSize(static_cast<u64>(alen) + blen);
  char* old = mBuffer;
  AllocBuffer(total, false);
  if (alen) std::memcpy(mBuffer, a, alen);
  if (blen) std::memcpy(mBuffer + alen, b, blen);
  mLength = total;
  mBuffer[total] = 0;
  delete[] old;
}

void FBL_String::ConcatInPlace(const char* s, u32 n) {
  // The 1 is for the NUL: length 5 plus 3 bytes needs 9. Growth is to exactly that size, so a run
  // of appends beyond the capacity reallocates each time.
  u32 needed = CheckedSize(static_cast<u64>(mLength) + n + 1);
  if (needed > mCapacity) {
    char* old = mBuffer;
    u32 len = mLength;
    mBuffer = new char[needed];
    mCapacity = needed;
    if (len) std::memcpy(mBuffer, old, len);
    if (n) std::memcpy(mBuffer + len, s, n);  // s may lie in the old buffer
    delete[] old;
  } else if (n) {
    // Appending the string to itself overwrites its old NUL here, which does no harm because n was
    // measured before.
    BlockMoveData(s, mBuffer + mLength, n);
  }
  mLength += n;
  mBuffer[mLength] = 0;
}

void FBL_String::Insert(const char* s, u32 pos) {
  if (!s || !*s) return;
  std::string own;  // an insertion of the string's own bytes works from a copy
  if (PointsInto(s, mBuffer, mCapacity)) {
    own.assign(s);
    s = own.c_str();
  }
  u32 n = CheckedSize(std::strlen(s));
  // A position past the end turns the insertion into an append.
  if (pos > mLength) pos = mLength;
  u32 newLen = CheckedSize(static_cast<u64>(mLength) + n);
  if (static_cast<u64>(newLen) + 1 > mCapacity) {
    char* old = mBuffer;
    u32 len = mLength;
    AllocBuffer(newLen, false);
    if (len) std::memcpy(mBuffer, old, len);
    // AllocBuffer terminated only the far end of the new buffer; the text needs its own NUL, which
    // the move below carries along.
    mBuffer[len] = 0;
    mLength = len;
    delete[] old;
  }
  // The tail moves with its NUL before the gap is filled. Inserting "cd" at 2 into "abef" moves 3
  // bytes from 2 to 4, and the ranges may overlap.
  BlockMoveData(mBuffer + pos, mBuffer + pos + n, mLength - pos + 1);
  std::memcpy(mBuffer + pos, s, n);
  mLength = newLen;
}

void FBL_String::Delete(u32 pos, u32 count) {
  if (count == 0 || pos >= mLength) return;
  // The sum is taken in 64 bits so that a huge count, meaning "to the end", cannot wrap. Delete(1,
  // 2) on "abcdef" moves "def" and its NUL, 4 bytes, to 1 and leaves "adef".
  if (static_cast<u64>(pos) + count < mLength) {
    BlockMoveData(mBuffer + pos + count, mBuffer + pos, mLength - pos - count + 1);
    mLength -= count;
  } else {
    mLength = pos;
    mBuffer[pos] = 0;
  }
}

void FBL_String::Truncate(u32 n) {
  if (n < mLength) {
    mLength = n;
    mBuffer[n] = 0;
  }
}

FBL_String FBL_String::Mid(u32 pos, u32 count) const {
  FBL_String r;
  if (pos > mLength) pos = mLength;
  // Compared with the remaining length instead of adding pos and count, which could overflow.
  if (count > mLength - pos) count = mLength - pos;
  if (!mBuffer) return FBL_String("");
  AllocCopy(r, count, pos, 0);
  return r;
}

FBL_String FBL_String::Left(u32 n) const { return Mid(0, n); }

FBL_String FBL_String::Right(u32 n) const {
  // Clamped first, or the subtraction below would wrap for n above the length.
  if (n > mLength) n = mLength;
  return Mid(mLength - n, n);
}

FBL_String FBL_String::SpanIncluding(const char* set) const {
  u32 n = (mBuffer && set) ? static_cast<u32>(std::strspn(mBuffer, set)) : 0;
  return Mid(0, n);
}

// The scan ends at a NUL byte even if the length goes further; a null set excludes nothing and
// gives the whole string.
FBL_String FBL_String::SpanExcluding(const char* set) const {
  u32 n = mBuffer ? static_cast<u32>(set ? std::strcspn(mBuffer, set) : mLength) : 0;
  return Mid(0, n);
}

i32 FBL_String::Find(char c, u32 start) const {
  // strchr would match the terminator itself for a zero byte, so that search is answered with -1.
  if (!mBuffer || c == 0) return -1;
  if (start > mLength) start = mLength;
  const char* p = std::strchr(mBuffer + start, c);
  return p ? static_cast<i32>(p - mBuffer) : -1;
}

i32 FBL_String::Find(const char* s, u32 start) const {
  if (!mBuffer || !s) return -1;
  if (start > mLength) start = mLength;
  const char* p = std::strstr(mBuffer + start, s);
  return p ? static_cast<i32>(p - mBuffer) : -1;
}

i32 FBL_String::FindOneOf(const char* set, u32 start) const {
  if (!mBuffer || !set) return -1;
  if (start > mLength) start = mLength;
  const char* p = std::strpbrk(mBuffer + start, set);
  return p ? static_cast<i32>(p - mBuffer) : -1;
}

i32 FBL_String::ReverseFind(char c) const {
  if (!mBuffer || c == 0) return -1;
  const char* p = std::strrchr(mBuffer, c);
  return p ? static_cast<i32>(p - mBuffer) : -1;
}

// With case sensitivity on, a string without a buffer equals only a null s and sorts before any
// other, even "". The case-blind path counts null as empty on both sides.
i16 FBL_String::Compare(const char* s) const {
  if (!sCaseSensetive) return CompareNoCase(mBuffer, s, 0xFFFFFFFF);
  if (!mBuffer) return static_cast<i16>(s ? -1 : 0);
  if (!s) return 1;
  return Sign(std::strcmp(mBuffer, s));
}

i16 FBL_String::CompareNoCase(const char* a, const char* b, u32 n) {
  // The same as comparing upper-cased copies of at most n bytes, without the copies.
  if (!a) a = "";
  if (!b) b = "";
  for (u32 i = 0; i < n; ++i) {
    u8 ca = UpperChar(static_cast<u8>(a[i]));
    u8 cb = UpperChar(static_cast<u8>(b[i]));
    if (ca != cb) return static_cast<i16>(ca < cb ? -1 : 1);
    // Both bytes are equal at this point, so a zero means that both texts end here.
    if (ca == 0) break;
  }
  return 0;
}

FBL_String& FBL_String::MakeUpper() {
  if (mBuffer) FBL_ConvertCase(mBuffer, mLength, true);
  return *this;
}

FBL_String& FBL_String::MakeLower() {
  if (mBuffer) FBL_ConvertCase(mBuffer, mLength, false);
  return *this;
}

// Large enough for any "%g" text and any 64-bit decimal.
constexpr size_t kNumberTextSize = 64;

// Each expansion defines a setter that replaces the content and an adder that appends. The text is
// formatted in a local array first, and the count from snprintf serves as its length.
#define FBL_NUMBER_OPS(SetName, AddName, Type, Format)            \
  FBL_String& FBL_String::SetName(Type v) {                      \
    char text[kNumberTextSize];                                   \
    int n = std::snprintf(text, sizeof text, Format, v);          \
    AssignCopy(text, static_cast<u32>(n));                        \
    return *this;                                                 \
  }                                                               \
  FBL_String& FBL_String::AddName(Type v) {                      \
    char text[kNumberTextSize];                                   \
    int n = std::snprintf(text, sizeof text, Format, v);          \
    ConcatInPlace(text, static_cast<u32>(n));                     \
    return *this;                                                 \
  }

FBL_NUMBER_OPS(SetInt, AddInt, i32, "%" PRIi32)
FBL_NUMBER_OPS(SetUInt, AddUInt, u32, "%" PRIu32)
FBL_NUMBER_OPS(SetLLong, AddLLong, i64, "%" PRIi64)
FBL_NUMBER_OPS(SetULLong, AddULLong, u64, "%" PRIu64)

#undef FBL_NUMBER_OPS

// "%g" in the C locale whatever the process's locale: a decimal point, never a comma.
FBL_String& FBL_String::SetDouble(double v) {
  char text[kNumberTextSize];
  AssignCopy(text, FBL_FormatDouble(v, 6, text, sizeof text, false));
  return *this;
}

FBL_String& FBL_String::AddDouble(double v) {
  char text[kNumberTextSize];
  ConcatInPlace(text, FBL_FormatDouble(v, 6, text, sizeof text, false));
  return *this;
}

// A len of 0 means "measure s", so an empty piece of a longer text cannot be passed by length
// alone.
void FBL_String::ConversionInput(const char* s, u32 len, const char*& in, u32& inLen) const {
  if (s) {
    in = s;
    inLen = len ? len : CheckedSize(std::strlen(s));
  } else {
    in = c_str();
    inLen = mLength;
  }
}

// The present buffer is reused only for foreign input that fits with its NUL. Otherwise mBuffer is
// new on return while the input pointer still refers to the old block, so the old block must be
// freed after the pass and not before.
char* FBL_String::ReserveForConversion(const char* s, u64 outBytes) {
  // Input that is our own text stays readable in the old buffer until the pass ends.
  if (s && !PointsInto(s, mBuffer, mCapacity) && outBytes + 1 <= mCapacity) return nullptr;
  char* old = mBuffer;
  AllocBuffer(CheckedSize(outBytes), false);
  return old;
}

void FBL_String::UTF8_Latin1(const char* s, u32 len) {
  const char* in;
  u32 inLen;
  ConversionInput(s, len, in, inLen);
  char* old = ReserveForConversion(s, static_cast<u64>(inLen) + 1);
  const u8* p = reinterpret_cast<const u8*>(in);
  const u8* end = p + inLen;
  u32 w = 0;
  while (p < end) {
    u8 b = *p++;
    if (b < 0xC0) {  // ASCII, or a byte that starts no sequence: kept as it is
      mBuffer[w++] = static_cast<char>(b);
      continue;
    }
    // The lead byte tells how many bytes follow and which of its own bits count. C3 A9 gives 3 *
    // 64 + 0x29 = 0xE9, one Latin-1 byte; E2 82 AC gives 0x20AC, which does not fit and becomes
    // "?".
    u32 extra = b >= 0xF0 ? 3 : (b >= 0xE0 ? 2 : 1);
    u32 cp = b & (b >= 0xF0 ? 0x07 : (b >= 0xE0 ? 0x0F : 0x1F));
    u32 got = 0;
    // Stops at the first byte that is no continuation, leaving it to be read as the start of the
    // next character.
    while (got < extra && p < end && (*p & 0xC0) == 0x80) {
      cp = (cp << 6) | (*p++ & 0x3F);
      ++got;
    }
    if (got < extra) cp = 0xFFFFFFFF;  // a cut sequence is not a character
    mBuffer[w++] = cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  mLength = w;
  mBuffer[w] = 0;
  delete[] old;
}

// E9 becomes C3 A9: the top two bits go into the first byte, the low six into the second. A
// two-byte character is written whole or not at all.
char* FBL_Latin1ToUTF8(const char* in, const char* inEnd, char* out, char* outEnd) {
  while (in < inEnd) {
    u8 b = static_cast<u8>(*in);
    if (b < 0x80) {
      if (outEnd - out < 1) break;
      *out++ = static_cast<char>(b);
    } else {
      if (outEnd - out < 2) break;
      *out++ = static_cast<char>(0xC0 | (b >> 6));
      *out++ = static_cast<char>(0x80 | (b & 0x3F));
    }
    ++in;
  }
  return out;
}

void FBL_String::Latin1_UTF8(const char* s, u32 len) {
  const char* in;
  u32 inLen;
  ConversionInput(s, len, in, inLen);
  // No Latin-1 byte takes more than two in UTF-8, so the converter never stops early for lack of
  // room.
  const u32 outSize = CheckedSize(2 * static_cast<u64>(inLen));
  char* old = ReserveForConversion(s, outSize);
  char* end = FBL_Latin1ToUTF8(in, in + inLen, mBuffer, mBuffer + outSize);
  mLength = static_cast<u32>(end - mBuffer);
  mBuffer[mLength] = 0;
  delete[] old;
}

void FBL_String::AddXmlEncoding() {
  if (!mBuffer) return;
  u64 size = 0;
  for (u32 i = 0; i < mLength; ++i) {
    char c = mBuffer[i];
    size += c == '&' ? 5 : (c == '<' || c == '>') ? 4 : 1;
  }
  // Every replacement is longer than its character, so an equal size means there is nothing to
  // replace. For "a<b&c" the size is 1 + 4 + 1 + 5 + 1 = 12 against a length of 5.
  if (size == mLength) return;
  FBL_String out(CheckedSize(size));
  char* w = out.mBuffer;
  for (u32 i = 0; i < mLength; ++i) {
    char c = mBuffer[i];
    const char* rep = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
    if (rep) {
      size_t n = std::strlen(rep);
      std::memcpy(w, rep, n);
      w += n;
    } else {
      *w++ = c;
    }
  }
  out.mLength = static_cast<u32>(size);
  out.mBuffer[size] = 0;
  delete[] mBuffer;
  // The finished buffer changes owner; out is then emptied so that its destructor frees nothing.
  CopyObject(out);
  out.Init();
}

void FBL_String::RemoveXmlEncoding() {
  if (!mBuffer) return;
  // The text only shrinks, so the pass writes behind the reading position.
  static const struct { const char* entity; u32 len; char c; } kEntities[] = {
      {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}};
  u32 w = 0;
  for (u32 r = 0; r < mLength;) {
    char c = mBuffer[r];
    u32 used = 1;
    if (c == '&') {
      for (const auto& e : kEntities) {
        // The remaining length is checked before the bytes, so an "&" near the end is kept as it
        // is.
        if (mLength - r >= e.len && std::memcmp(mBuffer + r, e.entity, e.len) == 0) {
          c = e.c;
          used = e.len;
          break;
        }
      }
    }
    mBuffer[w++] = c;
    // Reading continues after the whole entity and the output is not scanned again: "&amp;lt;"
    // becomes "&lt;", not "<".
    r += used;
  }
  mLength = w;
  mBuffer[w] = 0;
}

const char* FBL_c2pstrcpy(const char* src, unsigned char* dst, u16 maxLen) {
  if (!src || !dst) return src;
  // The length byte can hold no more than 255; longer text is cut. dst needs one byte more than
  // the limit.
  u32 limit = maxLen < 255 ? maxLen : 255;
  u32 n = 0;
  while (n < limit && src[n]) ++n;
  std::memcpy(dst + 1, src, n);
  dst[0] = static_cast<unsigned char>(n);
  return src;
}

void FBL_p2cstrcpy(const unsigned char* src, char* dst, u16 maxLen) {
  if (!src || !dst) return;
  // maxLen counts text bytes without the NUL, so dst must have room for maxLen + 1.
  u32 n = src[0] < maxLen ? src[0] : maxLen;
  BlockMoveData(src + 1, dst, n);
  dst[n] = 0;
}

unsigned char* FBL_AppendPStr(unsigned char* dst, const unsigned char* src, i16 maxLen) {
  if (!dst || !src || maxLen < 1) return dst;
  // Here maxLen is the size of dst including its length byte: with 64 and 60 bytes present, 3 more
  // fit. A full or overfull dst gives zero or less and stays unchanged.
  i32 room = static_cast<i32>(maxLen) - 1 - dst[0];
  if (room > 255 - dst[0]) room = 255 - dst[0];
  i32 n = src[0] < room ? src[0] : room;
  if (n > 0) {
    BlockMoveData(src + 1, dst + 1 + dst[0], static_cast<size_t>(n));
    dst[0] = static_cast<unsigned char>(dst[0] + n);
  }
  return dst;
}

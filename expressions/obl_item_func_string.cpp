// Invariants kept here: a buffer form never writes past size bytes and ends at the NUL
// it returns; a string form's result has at most maxLength characters; a bounded item's
// length holds for every record (a count or position that comes from a field never
// shortens it); every scratch room is an OBL_WholeText on the request's stack.
#include "expressions/obl_item_func_string.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "expressions/obl_whole_text.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"

namespace {

// The leading bytes of s that occur in set (invert: that do not).
u32 Span(const char* s, const char* set, u32 invert) {
  return static_cast<u32>(invert ? std::strcspn(s, set) : std::strspn(s, set));
}

u32 LeadingBlanks(const char* s, u32 n) {
  u32 k = 0;
  while (k < n && s[k] == ' ') ++k;
  return k;
}

// n without its trailing blanks.
u32 WithoutTrailingBlanks(const char* s, u32 n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// count bytes at out of copies of pad, the last copy cut; nothing for an empty pad.
void FillWith(char* out, u32 count, const char* pad, u32 padLength) {
  if (!padLength) return;
  for (u32 done = 0; done < count;) {
    const u32 n = std::min(padLength, count - done);
    std::memcpy(out + done, pad, n);
    done += n;
  }
}

// The first occurrence of what in [text + from, text + length), or npos.
size_t FindIn(const char* text, u32 length, u32 from, const char* what, u32 whatLength) {
  return std::string_view(text, length).find(std::string_view(what, whatLength), from);
}

u32 Room(u32 size) { return size - 1; }

}  // namespace

// ---- the base ------------------------------------------------------------------------

// The item's own text, in a room of size bytes, converted as a value of the type; 0
// for NULL, with mIsNull kept.
template <class V, u32 size>
V OBL_Item_Func_String::TextAsNumber(u32 recID, u8 type) {
  char text[size];
  text[0] = '\0';
  str_val(recID, text, size);
  const u32 isNull = mIsNull;
  V v = 0;
  FBL_SetString(&v, type, 0, isNull ? "" : text);
  mIsNull = isNull;
  return v;
}

i32 OBL_Item_Func_String::long_val(u32 recID) { return TextAsNumber<i32, 30>(recID, kTypeLong); }

i64 OBL_Item_Func_String::llong_val(u32 recID) { return TextAsNumber<i64, 50>(recID, kTypeLLong); }

double OBL_Item_Func_String::double_val(u32 recID) { return TextAsNumber<double, 50>(recID, kTypeDouble); }

u32 OBL_Item_Func_String::define_length(u32 recID) { return mArgCount ? LengthOf(0, recID) : 0; }

char* OBL_Item_Func_String::Null(char* buffer) {
  mIsNull = 1;
  buffer[0] = '\0';
  return buffer;
}

char* OBL_Item_Func_String::Done(char* end) {
  mIsNull = 0;
  *end = '\0';
  return end;
}

FBL_String* OBL_Item_Func_String::NullString() {
  mIsNull = 1;
  return nullptr;
}

FBL_String* OBL_Item_Func_String::Result(const char* bytes, u32 n) {
  mIsNull = 0;
  auto* s = new FBL_String();
  s->AssignCopy(n ? bytes : "", n);
  return s;
}

FBL_String* OBL_Item_Func_String::ThroughBuffer(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s(OBL_Item::str_val(recID, maxLength));
  return mIsNull ? NullString() : s.release();
}

bool OBL_Item_Func_String::CountOf(u16 i, u32 recID, i32& n) {
  n = mArgs[i]->long_val(recID);
  return !(mIsNull = mArgs[i]->mIsNull);
}

char* OBL_Item_Func_String::TextInto(u16 i, u32 recID, char* buffer, u32 size) {
  char* end = OBL_CheckedEnd(buffer, size, mArgs[i]->str_val(recID, buffer, size));
  if ((mIsNull = mArgs[i]->mIsNull)) return nullptr;
  *end = '\0';
  return end;
}

bool OBL_Item_Func_String::Whole(u16 i, u32 recID, OBL_WholeText& text, u32 limit) {
  const bool got = text.Fetch(*mArgs[i], recID, limit);
  mIsNull = got ? 0 : 1;
  return got;
}

std::unique_ptr<FBL_String> OBL_Item_Func_String::StringOf(u16 i, u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s(mArgs[i]->str_val(recID, maxLength));
  if ((mIsNull = (mArgs[i]->mIsNull || !s) ? 1 : 0)) return nullptr;
  if (!s->GetBuffer()) s->AssignCopy("", 0);
  s->Truncate(maxLength);
  return s;
}

bool OBL_Item_Func_String::IsBounded(u16 i) {
  mArgs[i]->SettleLengthType();
  return mArgs[i]->mLengthType == kLengthBounded;
}

i64 OBL_Item_Func_String::CountForLength(u16 i, u32 recID) {
  const i64 n = mArgs[i]->long_val(mArgs[i]->IsConstant() ? 0 : recID);
  return mArgs[i]->mIsNull ? 0 : n;
}

// ---- CONCAT --------------------------------------------------------------------------

// Every argument is asked, each into the room the previous ones left.
char* OBL_Item_Func_Concat::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  buffer[0] = '\0';
  char* end = buffer;
  bool isNull = false;
  for (u16 i = 0; i < mArgCount; ++i) {
    char* e = TextInto(i, recID, end, size - static_cast<u32>(end - buffer));
    if (e)
      end = e;
    else
      isNull = true;
  }
  return isNull ? Null(buffer) : Done(end);
}

FBL_String* OBL_Item_Func_Concat::str_val(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> joined(Result("", 0));
  for (u16 i = 0; i < mArgCount; ++i) {
    std::unique_ptr<FBL_String> a = StringOf(i, recID, maxLength);
    if (!a) return NullString();
    const u32 room = maxLength - joined->GetLength();
    joined->ConcatInPlace(a->GetBuffer(), std::min(a->GetLength(), room));
    if (a->GetLength() > room) break;
  }
  mIsNull = 0;
  return joined.release();
}

void OBL_Item_Func_Concat::setup_length_type() {
  mLengthType = kLengthBounded;
  for (u16 i = 0; i < mArgCount; ++i)
    if (!IsBounded(i)) mLengthType = kLengthUnbounded;
}

u32 OBL_Item_Func_Concat::define_length(u32 recID) {
  u64 sum = 0;
  for (u16 i = 0; i < mArgCount; ++i) sum += LengthOf(i, recID);
  return OBL_CapLength(sum);
}

// ---- HEAD and TAIL -------------------------------------------------------------------

char* OBL_Item_Func_Head::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  const u32 room = static_cast<u32>(std::min<u64>(size, u64(LengthOf(0, recID)) + 1));
  if (!TextInto(0, recID, buffer, room)) return Null(buffer);
  OBL_WholeText set;
  if (!Whole(1, recID, set)) return Null(buffer);
  return Done(buffer + Span(buffer, set.Data(), mInvert));
}

FBL_String* OBL_Item_Func_Head::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }

void OBL_Item_Func_Head::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_Head::define_length(u32 recID) { return LengthOf(0, recID); }

char* OBL_Item_Func_Tail::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  OBL_WholeText s, set;
  if (!Whole(0, recID, s) || !Whole(1, recID, set)) return Null(buffer);
  const u32 k = Span(s.Data(), set.Data(), mInvert);
  const u32 n = std::min(s.Length() - k, Room(size));
  std::memcpy(buffer, s.Data() + k, n);
  return Done(buffer + n);
}

// The span is counted on s as cut to maxLength.
FBL_String* OBL_Item_Func_Tail::str_val(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s = StringOf(0, recID, maxLength);
  if (!s) return NullString();
  OBL_WholeText set;
  if (!Whole(1, recID, set)) return NullString();
  s->Delete(0, Span(s->c_str(), set.Data(), mInvert));
  mIsNull = 0;
  return s.release();
}

void OBL_Item_Func_Tail::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_Tail::define_length(u32 recID) { return LengthOf(0, recID); }

// ---- INSERT --------------------------------------------------------------------------

char* OBL_Item_Func_Insert::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  char* end = TextInto(0, recID, buffer, size);
  if (!end) return Null(buffer);
  const u32 length = static_cast<u32>(end - buffer);
  i32 pos, n;
  if (!CountOf(1, recID, pos)) return Null(buffer);
  if (pos < 1 || static_cast<u32>(pos) > length) return Done(end);
  if (!CountOf(2, recID, n)) return Null(buffer);
  if (n < 0) return Done(end);
  // n cut so that pos - 1 + n does not pass the end of s.
  const u32 count = static_cast<u32>(std::min<i64>(n, i64(length) - pos + 1));
  OBL_WholeText text;
  if (!Whole(3, recID, text, count)) return Null(buffer);
  const u32 keep = static_cast<u32>(pos - 1);
  const u32 added = std::min(text.Length(), Room(size) - keep);
  const u32 tail = std::min(length - keep, Room(size) - keep - added);
  std::memmove(buffer + keep + added, buffer + keep, tail);
  std::memcpy(buffer + keep, text.Data(), added);
  return Done(buffer + keep + added + tail);
}

FBL_String* OBL_Item_Func_Insert::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }

void OBL_Item_Func_Insert::setup_length_type() {
  mLengthType = IsBounded(0) && IsBounded(3) ? kLengthBounded : kLengthUnbounded;
}

// Never more than new has, nor more than s has (n is cut to the end of s), so a count
// of 2^31 does not promise a room of 2^31.
u32 OBL_Item_Func_Insert::define_length(u32 recID) {
  const u64 length = LengthOf(0, recID);
  u64 added = std::min<u64>(LengthOf(3, recID), length);
  if (mArgs[2]->IsConstant()) {
    const i64 n = CountForLength(2, recID);
    added = std::min<u64>(added, n >= 1 ? u64(n) : 0);
  }
  return OBL_CapLength(length + added);
}

// ---- LEFT and RIGHT ------------------------------------------------------------------

namespace {

// LEFT's and RIGHT's length: a constant n below 1 gives 0, else at most n; any other n
// gives the length of s.
u32 CutByCount(OBL_Item* n, u32 length) {
  if (!n->IsConstant()) return length;
  const i64 count = n->long_val(0);
  return count < 1 ? 0 : static_cast<u32>(std::min<i64>(count, length));
}

}  // namespace

char* OBL_Item_Func_Left::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  i32 n;
  if (!CountOf(1, recID, n)) return Null(buffer);
  if (n < 1) return Done(buffer);
  char* end = TextInto(0, recID, buffer, static_cast<u32>(std::min<u64>(size, u64(n) + 1)));
  return end ? Done(end) : Null(buffer);
}

FBL_String* OBL_Item_Func_Left::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }

void OBL_Item_Func_Left::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_Left::define_length(u32 recID) { return CutByCount(mArgs[1], LengthOf(0, recID)); }

char* OBL_Item_Func_Right::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  OBL_WholeText s;
  i32 n;
  if (!Whole(0, recID, s) || !CountOf(1, recID, n)) return Null(buffer);
  if (n < 1) return Done(buffer);
  const u32 k = std::min({static_cast<u32>(n), Room(size), s.Length()});
  std::memcpy(buffer, s.Data() + s.Length() - k, k);
  return Done(buffer + k);
}

FBL_String* OBL_Item_Func_Right::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }

void OBL_Item_Func_Right::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_Right::define_length(u32 recID) { return CutByCount(mArgs[1], LengthOf(0, recID)); }

// ---- LOWER and UPPER -----------------------------------------------------------------

#define OBL_DEFINE_CASE(Name, upper)                                                              \
  char* Name::str_val(u32 recID, char* buffer, u32 size) {                                        \
    if (!buffer || !size) return buffer;                                                          \
    char* end = TextInto(0, recID, buffer, size);                                                 \
    if (!end) return Null(buffer);                                                                \
    FBL_ConvertCase(buffer, static_cast<u32>(end - buffer), upper);                               \
    return Done(end);                                                                             \
  }                                                                                               \
  FBL_String* Name::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); } \
  void Name::setup_length_type() { BoundedAs(0); }                                                \
  u32 Name::define_length(u32 recID) { return LengthOf(0, recID); }
OBL_DEFINE_CASE(OBL_Item_Func_Lower, false)
OBL_DEFINE_CASE(OBL_Item_Func_Upper, true)
#undef OBL_DEFINE_CASE

// ---- LPAD and RPAD -------------------------------------------------------------------

namespace {

// The padded text into buffer: s (length bytes at text, which may be buffer itself for
// RPAD) padded to width characters with pad, before s (left) or after it; s kept whole
// when it is as long as width or longer; everything cut to room.
char* Pad(bool left, char* buffer, u32 room, const char* text, u32 length, u32 width, const char* pad, u32 padLength) {
  const u32 kept = std::min(length, room);
  if (!padLength || width <= length) {
    std::memmove(buffer, text, kept);
    return buffer + kept;
  }
  const u32 fill = width - length;  // width <= room, so s fits after the fill
  if (left) {
    std::memmove(buffer + fill, text, length);
    FillWith(buffer, fill, pad, padLength);
  } else {
    std::memmove(buffer, text, length);
    FillWith(buffer + length, fill, pad, padLength);
  }
  return buffer + width;
}

}  // namespace

#define OBL_DEFINE_PAD(Name, left)                                                                    \
  char* Name::str_val(u32 recID, char* buffer, u32 size) {                                            \
    if (!buffer || !size) return buffer;                                                              \
    i32 n;                                                                                            \
    if (!CountOf(1, recID, n)) return Null(buffer);                                                   \
    if (n < 1) return Done(buffer);                                                                   \
    const u32 width = std::min(static_cast<u32>(n), Room(size));                                      \
    OBL_WholeText s, pad;                                                                             \
    const char* text = buffer;                                                                        \
    u32 length;                                                                                       \
    if (left) {                                                                                       \
      if (!Whole(0, recID, s)) return Null(buffer);                                                   \
      text = s.Data();                                                                                \
      length = s.Length();                                                                            \
    } else {                                                                                          \
      char* end = TextInto(0, recID, buffer, size);                                                   \
      if (!end) return Null(buffer);                                                                  \
      length = static_cast<u32>(end - buffer);                                                        \
    }                                                                                                 \
    if (!Whole(2, recID, pad)) return Null(buffer);                                                   \
    return Done(Pad(left, buffer, Room(size), text, length, width, pad.Data(), pad.Length()));        \
  }                                                                                                   \
  FBL_String* Name::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }     \
  void Name::setup_length_type() {                                                                    \
    mLengthType = mArgs[1]->IsConstant() && IsBounded(0) ? kLengthBounded : kLengthUnbounded;         \
  }                                                                                                   \
  u32 Name::define_length(u32 recID) {                                                                \
    return OBL_CapLength(std::max<i64>({i64(LengthOf(0, recID)), CountForLength(1, recID), i64(0)})); \
  }
OBL_DEFINE_PAD(OBL_Item_Func_LPad, true)
OBL_DEFINE_PAD(OBL_Item_Func_RPad, false)
#undef OBL_DEFINE_PAD

// ---- LTRIM, RTRIM and TRIM -----------------------------------------------------------

// A room shorter than s takes s whole, so that the blanks go before the cut.
char* OBL_Item_Func_LTrim::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  if (size < u64(LengthOf(0, recID)) + 1) {
    OBL_WholeText s;
    if (!Whole(0, recID, s)) return Null(buffer);
    const u32 k = LeadingBlanks(s.Data(), s.Length());
    const u32 n = std::min(s.Length() - k, Room(size));
    std::memcpy(buffer, s.Data() + k, n);
    return Done(buffer + n);
  }
  char* end = TextInto(0, recID, buffer, size);
  if (!end) return Null(buffer);
  const u32 length = static_cast<u32>(end - buffer);
  const u32 k = LeadingBlanks(buffer, length);
  std::memmove(buffer, buffer + k, length - k);
  return Done(buffer + length - k);
}

// Cut first, the blanks removed after.
FBL_String* OBL_Item_Func_LTrim::str_val(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s = StringOf(0, recID, maxLength);
  if (!s) return NullString();
  s->Delete(0, LeadingBlanks(s->c_str(), s->GetLength()));
  mIsNull = 0;
  return s.release();
}

void OBL_Item_Func_LTrim::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_LTrim::define_length(u32 recID) { return LengthOf(0, recID); }

char* OBL_Item_Func_RTrim::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  char* end = TextInto(0, recID, buffer, size);
  if (!end) return Null(buffer);
  return Done(buffer + WithoutTrailingBlanks(buffer, static_cast<u32>(end - buffer)));
}

FBL_String* OBL_Item_Func_RTrim::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }

void OBL_Item_Func_RTrim::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_RTrim::define_length(u32 recID) { return LengthOf(0, recID); }

// s whole, the leading blanks removed, cut, then the trailing blanks of what is left.
char* OBL_Item_Func_Trim::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  OBL_WholeText s;
  if (!Whole(0, recID, s)) return Null(buffer);
  const u32 k = LeadingBlanks(s.Data(), s.Length());
  const u32 n = WithoutTrailingBlanks(s.Data() + k, std::min(s.Length() - k, Room(size)));
  std::memcpy(buffer, s.Data() + k, n);
  return Done(buffer + n);
}

// s cut to maxLength, then both ends trimmed.
FBL_String* OBL_Item_Func_Trim::str_val(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s = StringOf(0, recID, maxLength);
  if (!s) return NullString();
  s->Truncate(WithoutTrailingBlanks(s->c_str(), s->GetLength()));
  s->Delete(0, LeadingBlanks(s->c_str(), s->GetLength()));
  mIsNull = 0;
  return s.release();
}

void OBL_Item_Func_Trim::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_Trim::define_length(u32 recID) { return LengthOf(0, recID); }

// ---- REPEAT --------------------------------------------------------------------------

// s is asked again for each copy, into the room left; the copies stop once the room is
// full or s is empty, so a count of 2^31 costs no more than the room.
char* OBL_Item_Func_Repeat::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  i32 n;
  if (!CountOf(1, recID, n)) return Null(buffer);
  buffer[0] = '\0';
  char* end = buffer;
  for (i32 copy = 0; copy < n; ++copy) {
    char* e = TextInto(0, recID, end, size - static_cast<u32>(end - buffer));
    if (!e) return Null(buffer);
    if (e == end) break;
    end = e;
    if (end == buffer + Room(size)) break;
  }
  return Done(end);
}

// s once; copies appended while they fit in maxLength, the last one cut.
FBL_String* OBL_Item_Func_Repeat::str_val(u32 recID, u32 maxLength) {
  i32 n;
  if (!CountOf(1, recID, n)) return NullString();
  if (n < 1) return Result("", 0);
  std::unique_ptr<FBL_String> s = StringOf(0, recID, maxLength);
  if (!s) return NullString();
  const u32 length = s->GetLength();
  const u32 total = length ? static_cast<u32>(std::min<u64>(u64(length) * u32(n), maxLength)) : 0;
  std::unique_ptr<FBL_String> copies(new FBL_String(total));
  FillWith(copies->GetBuffer(), total, s->c_str(), length);
  copies->AssignCopy(copies->GetBuffer(), total);
  mIsNull = 0;
  return copies.release();
}

void OBL_Item_Func_Repeat::setup_length_type() {
  mLengthType = mArgs[1]->IsConstant() && IsBounded(0) ? kLengthBounded : kLengthUnbounded;
}

u32 OBL_Item_Func_Repeat::define_length(u32 recID) {
  const i64 n = CountForLength(1, recID);
  return n < 1 ? 0 : OBL_CapLength(u64(LengthOf(0, recID)) * u64(n));
}

// ---- REPLACE -------------------------------------------------------------------------

// s is written into the caller's room (so it is cut already); each occurrence gets to
// in its place, the text after it moved and cut to the room; a to that reaches the end
// of the room is cut there and ends the text.
char* OBL_Item_Func_Replace::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  char* end = TextInto(0, recID, buffer, size);
  if (!end) return Null(buffer);
  u32 length = static_cast<u32>(end - buffer);
  OBL_WholeText from, to;
  if (!Whole(1, recID, from)) return Null(buffer);
  size_t at = from.Length() ? FindIn(buffer, length, 0, from.Data(), from.Length()) : std::string_view::npos;
  if (at == std::string_view::npos) return Done(end);
  if (!Whole(2, recID, to)) return Null(buffer);
  const u32 room = Room(size);
  while (at != std::string_view::npos) {
    const u32 q = static_cast<u32>(at);
    if (u64(q) + to.Length() >= room) {
      std::memcpy(buffer + q, to.Data(), room - q);
      length = room;
      break;
    }
    const u32 after = q + from.Length();
    const u32 tail = std::min(length - after, room - q - to.Length());
    std::memmove(buffer + q + to.Length(), buffer + after, tail);
    std::memcpy(buffer + q, to.Data(), to.Length());
    length = q + to.Length() + tail;
    at = FindIn(buffer, length, q + to.Length(), from.Data(), from.Length());
  }
  return Done(buffer + length);
}

// s and from cut to maxLength; the text before each occurrence and to appended until
// maxLength is passed, then the rest of s.
FBL_String* OBL_Item_Func_Replace::str_val(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s = StringOf(0, recID, maxLength);
  if (!s) return NullString();
  std::unique_ptr<FBL_String> from = StringOf(1, recID, maxLength);
  if (!from) return NullString();
  const char* text = s->c_str();
  const u32 length = s->GetLength();
  size_t at = from->GetLength() ? FindIn(text, length, 0, from->c_str(), from->GetLength()) : std::string_view::npos;
  if (at == std::string_view::npos) {
    mIsNull = 0;
    return s.release();
  }
  std::unique_ptr<FBL_String> to = StringOf(2, recID, maxLength);
  if (!to) return NullString();
  std::unique_ptr<FBL_String> result(Result("", 0));
  u32 done = 0;
  for (; at != std::string_view::npos; at = FindIn(text, length, done, from->c_str(), from->GetLength())) {
    result->ConcatInPlace(text + done, static_cast<u32>(at) - done);
    result->ConcatInPlace(to->c_str(), to->GetLength());
    done = static_cast<u32>(at) + from->GetLength();
    if (result->GetLength() > maxLength) break;
  }
  if (result->GetLength() <= maxLength) result->ConcatInPlace(text + done, length - done);
  result->Truncate(maxLength);
  mIsNull = 0;
  return result.release();
}

void OBL_Item_Func_Replace::setup_length_type() { mLengthType = kLengthUnbounded; }

// From the texts of the record, not from the arguments' lengths: a from shorter than
// its length allows makes more occurrences.
u32 OBL_Item_Func_Replace::define_length(u32 recID) {
  OBL_WholeText s, from, to;
  s.Fetch(*mArgs[0], recID);
  from.Fetch(*mArgs[1], recID);
  to.Fetch(*mArgs[2], recID);
  const u64 length = s.Length();
  if (!from.Length() || to.Length() <= from.Length()) return OBL_CapLength(length);
  return OBL_CapLength(length + (length / from.Length()) * (to.Length() - from.Length()));
}

// ---- REVERSE -------------------------------------------------------------------------

// A room shorter than s takes the reverse of its last size - 1 characters.
char* OBL_Item_Func_Reverse::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  OBL_WholeText s;
  if (!Whole(0, recID, s)) return Null(buffer);
  const u32 k = std::min(s.Length(), Room(size));
  for (u32 i = 0; i < k; ++i) buffer[i] = s.Data()[s.Length() - 1 - i];
  return Done(buffer + k);
}

// The reverse of the first maxLength characters.
FBL_String* OBL_Item_Func_Reverse::str_val(u32 recID, u32 maxLength) {
  std::unique_ptr<FBL_String> s = StringOf(0, recID, maxLength);
  if (!s) return NullString();
  std::reverse(s->GetBuffer(), s->GetBuffer() + s->GetLength());
  mIsNull = 0;
  return s.release();
}

void OBL_Item_Func_Reverse::setup_length_type() { BoundedAs(0); }

u32 OBL_Item_Func_Reverse::define_length(u32 recID) { return LengthOf(0, recID); }

// ---- SPACE ---------------------------------------------------------------------------

char* OBL_Item_Func_Space::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  i32 n;
  if (!CountOf(0, recID, n)) return Null(buffer);
  const u32 k = n < 1 ? 0 : std::min(static_cast<u32>(n), Room(size));
  std::memset(buffer, ' ', k);
  return Done(buffer + k);
}

FBL_String* OBL_Item_Func_Space::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }

void OBL_Item_Func_Space::setup_length_type() {
  mLengthType = mArgs[0]->IsConstant() ? kLengthBounded : kLengthUnbounded;
}

u32 OBL_Item_Func_Space::define_length(u32 recID) { return OBL_CapLength(std::max<i64>(CountForLength(0, recID), 0)); }

// ---- SUBSTR --------------------------------------------------------------------------

// s is read only as far as the result needs: up to position pos + len - 1.
char* OBL_Item_Func_SubStr::str_val(u32 recID, char* buffer, u32 size) {
  if (!buffer || !size) return buffer;
  i32 pos, len = 0x7FFFFFFF;
  if (!CountOf(1, recID, pos)) return Null(buffer);
  if (pos < 1) return Done(buffer);
  if (mArgCount >= 3) {
    if (!CountOf(2, recID, len)) return Null(buffer);
    if (len < 1) return Done(buffer);
  }
  const u32 count = std::min(static_cast<u32>(len), Room(size));
  OBL_WholeText s;
  if (!Whole(0, recID, s, OBL_CapLength(u64(pos) - 1 + count))) return Null(buffer);
  if (s.Length() < static_cast<u32>(pos)) return Done(buffer);
  const u32 n = std::min(count, s.Length() - static_cast<u32>(pos) + 1);
  std::memcpy(buffer, s.Data() + pos - 1, n);
  return Done(buffer + n);
}

FBL_String* OBL_Item_Func_SubStr::str_val(u32 recID, u32 maxLength) { return ThroughBuffer(recID, maxLength); }

void OBL_Item_Func_SubStr::setup_length_type() { BoundedAs(0); }

// A bounded SUBSTR keeps one length for every record: a position or count that is not
// a constant leaves the length of s, since their values for the record that happens to
// be current when the length is settled say nothing of the others.
u32 OBL_Item_Func_SubStr::define_length(u32 recID) {
  SettleLengthType();
  const u64 length = LengthOf(0, recID);
  const bool perRecord = mLengthType != kLengthBounded;
  u64 result = length;
  if (mArgs[1]->IsConstant() || perRecord) {
    const i64 p = CountForLength(1, recID) - 1;
    result = (p >= 0 && u64(p) < length) ? length - u64(p) : 0;
  }
  if (mArgCount >= 3 && (mArgs[2]->IsConstant() || perRecord))
    result = std::min<u64>(result, u64(std::max<i64>(CountForLength(2, recID), 0)));
  return OBL_CapLength(result);
}

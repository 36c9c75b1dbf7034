// The function items with a text result. OBL_Item_Func_String is their base: its
// numbers read its own text back (FBL_SetString: Long from 29 characters, Long Long
// and Double from 49), and its length is that of its first argument. The eighteen
// text functions derive from it: CONCAT, HEAD, TAIL, INSERT, LEFT, RIGHT, LOWER,
// UPPER, LPAD, RPAD, LTRIM, RTRIM, TRIM, REPEAT, REPLACE, REVERSE, SPACE and SUBSTR.
//
// Text is bytes: one byte a character, positions from 1, the space the only blank. An
// item asks its arguments in order and the first NULL one ends the request (CONCAT's
// buffer form asks them all); a count or position that makes the result empty gives
// the empty text at once without asking the arguments after it. The buffer form
// writes at most size - 1 bytes and a NUL and returns the address of that NUL (NULL:
// mIsNull set and an empty text); the string form returns a new string of at most
// maxLength characters, or null for NULL. Counts and positions are read with long_val
// and combined in 64 bits. Each item settles its length type on first use and, when
// bounded, keeps the length it gives for every record.
#pragma once

#include <memory>

#include "expressions/obl_item_func.h"

class OBL_WholeText;

class OBL_Item_Func_String : public OBL_Item_Func {
 public:
  // Result type string, as the parser makes them.
  template <class... Args>
  explicit OBL_Item_Func_String(Args... args) : OBL_Item_Func(args...) {
    mResultType = kResultString;
  }

  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  double double_val(u32 recID) override;
  using OBL_Item_Func::str_val;
  // The length of the first argument by the length rule.
  u32 define_length(u32 recID) override;

 protected:
  template <class V, u32 size>
  V TextAsNumber(u32 recID, u8 type);

  // The request's end: mIsNull 1 and an empty text; mIsNull 0 and a NUL at end.
  char* Null(char* buffer);
  char* Done(char* end);
  FBL_String* NullString();
  // A new string of n bytes (NULs inside kept), mIsNull 0.
  FBL_String* Result(const char* bytes, u32 n);
  // The string form as the buffer form gives it, into a room of min(maxLength, the
  // length by the length rule) + 1; null for NULL. For the items whose string form
  // cuts as their buffer form does.
  FBL_String* ThroughBuffer(u32 recID, u32 maxLength);

  // Argument i as a count or position; false (mIsNull set) when NULL.
  bool CountOf(u16 i, u32 recID, i32& n);
  // Argument i in the buffer form: the end it wrote, null (mIsNull set) when NULL.
  char* TextInto(u16 i, u32 recID, char* buffer, u32 size);
  // Argument i whole (or at most limit characters); false (mIsNull set) when NULL.
  bool Whole(u16 i, u32 recID, OBL_WholeText& text, u32 limit = kOBL_MaxLength);
  // Argument i in the string form, cut to maxLength; null (mIsNull set) when NULL.
  std::unique_ptr<FBL_String> StringOf(u16 i, u32 recID, u32 maxLength);

  // Argument i's length by the length rule, and whether it is bounded.
  u32 LengthOf(u16 i, u32 recID) { return mArgs[i]->LengthFor(recID); }
  bool IsBounded(u16 i);
  // Bounded exactly when argument i is.
  void BoundedAs(u16 i) { mLengthType = IsBounded(i) ? kLengthBounded : kLengthUnbounded; }
  // The count argument i for the length: its value for record 0 when it is a constant,
  // for recID otherwise (0 when NULL).
  i64 CountForLength(u16 i, u32 recID);
};

#define OBL_DECLARE_TEXT_SLOTS                               \
  char* str_val(u32 recID, char* buffer, u32 size) override; \
  FBL_String* str_val(u32 recID, u32 maxLength) override;    \
  void setup_length_type() override;                         \
  u32 define_length(u32 recID) override;

// CONCAT(a, ...): the texts joined. The string form stops asking once it is cut.
class OBL_Item_Func_Concat final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_Concat(FBL_Array<OBL_Item*>* args) : OBL_Item_Func_String(args) {}
  OBL_DECLARE_TEXT_SLOTS
};

// HEAD(s, set) and TAIL(s, set): the leading part of s made of bytes of set (with
// mInvert, of bytes not in set), and what follows it.
class OBL_Item_Func_Head final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Head(OBL_Item* s, OBL_Item* set, bool invert = false)
      : OBL_Item_Func_String(s, set), mInvert(invert ? 1 : 0) {}
  OBL_DECLARE_TEXT_SLOTS
  u32 mInvert;
};

class OBL_Item_Func_Tail final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Tail(OBL_Item* s, OBL_Item* set, bool invert = false)
      : OBL_Item_Func_String(s, set), mInvert(invert ? 1 : 0) {}
  OBL_DECLARE_TEXT_SLOTS
  u32 mInvert;
};

// INSERT(s, pos, n, new): the first n characters of new (n cut so that they would not
// pass the end of s) put before position pos, all of s kept; a pos outside 1 to the
// length of s, or an n below 0, gives s.
class OBL_Item_Func_Insert final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Insert(OBL_Item* s, OBL_Item* pos, OBL_Item* n, OBL_Item* text)
      : OBL_Item_Func_String(s, pos, n, text) {}
  OBL_DECLARE_TEXT_SLOTS
};

// LEFT(s, n) and RIGHT(s, n): the first or last n characters.
class OBL_Item_Func_Left final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Left(OBL_Item* s, OBL_Item* n) : OBL_Item_Func_String(s, n) {}
  OBL_DECLARE_TEXT_SLOTS
};

class OBL_Item_Func_Right final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Right(OBL_Item* s, OBL_Item* n) : OBL_Item_Func_String(s, n) {}
  OBL_DECLARE_TEXT_SLOTS
};

// LOWER(s) and UPPER(s): the system script's case mapping, byte for byte.
class OBL_Item_Func_Lower final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_Lower(OBL_Item* s) : OBL_Item_Func_String(s) {}
  OBL_DECLARE_TEXT_SLOTS
};

class OBL_Item_Func_Upper final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_Upper(OBL_Item* s) : OBL_Item_Func_String(s) {}
  OBL_DECLARE_TEXT_SLOTS
};

// LPAD(s, n, pad) and RPAD(s, n, pad): s padded with copies of pad to n characters; s
// is kept whole when it has n characters or more.
class OBL_Item_Func_LPad final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_LPad(OBL_Item* s, OBL_Item* n, OBL_Item* pad) : OBL_Item_Func_String(s, n, pad) {}
  OBL_DECLARE_TEXT_SLOTS
};

class OBL_Item_Func_RPad final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_RPad(OBL_Item* s, OBL_Item* n, OBL_Item* pad) : OBL_Item_Func_String(s, n, pad) {}
  OBL_DECLARE_TEXT_SLOTS
};

// LTRIM(s), RTRIM(s), TRIM(s): s without its leading, trailing or both blanks.
class OBL_Item_Func_LTrim final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_LTrim(OBL_Item* s) : OBL_Item_Func_String(s) {}
  OBL_DECLARE_TEXT_SLOTS
};

class OBL_Item_Func_RTrim final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_RTrim(OBL_Item* s) : OBL_Item_Func_String(s) {}
  OBL_DECLARE_TEXT_SLOTS
};

class OBL_Item_Func_Trim final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_Trim(OBL_Item* s) : OBL_Item_Func_String(s) {}
  OBL_DECLARE_TEXT_SLOTS
};

// REPEAT(s, n): n copies of s, as many as fit.
class OBL_Item_Func_Repeat final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Repeat(OBL_Item* s, OBL_Item* n) : OBL_Item_Func_String(s, n) {}
  OBL_DECLARE_TEXT_SLOTS
};

// REPLACE(s, from, to): every occurrence of from, left to right and not overlapping,
// replaced by to; text that to brought in is not searched again.
class OBL_Item_Func_Replace final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_Replace(OBL_Item* s, OBL_Item* from, OBL_Item* to) : OBL_Item_Func_String(s, from, to) {}
  OBL_DECLARE_TEXT_SLOTS
};

// REVERSE(s): s backwards.
class OBL_Item_Func_Reverse final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_Reverse(OBL_Item* s) : OBL_Item_Func_String(s) {}
  OBL_DECLARE_TEXT_SLOTS
};

// SPACE(n): n blanks.
class OBL_Item_Func_Space final : public OBL_Item_Func_String {
 public:
  explicit OBL_Item_Func_Space(OBL_Item* n) : OBL_Item_Func_String(n) {}
  OBL_DECLARE_TEXT_SLOTS
};

// SUBSTR(s, pos [, len]): len characters of s from pos (all of them without len).
class OBL_Item_Func_SubStr final : public OBL_Item_Func_String {
 public:
  OBL_Item_Func_SubStr(OBL_Item* s, OBL_Item* pos) : OBL_Item_Func_String(s, pos) {}
  OBL_Item_Func_SubStr(OBL_Item* s, OBL_Item* pos, OBL_Item* len) : OBL_Item_Func_String(s, pos, len) {}
  OBL_DECLARE_TEXT_SLOTS
};

#undef OBL_DECLARE_TEXT_SLOTS

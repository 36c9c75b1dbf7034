// The condition-text parser. It reads the text once, left to right, one token ahead; it
// never reads at or past mEnd (the text may hold a NUL before it, which ends it too).
// Every token is read by GetToken, which replaces the value of the one before; an
// interval takes its bounds over from the token value, so each bound string is owned
// exactly once and freed when the interval ends, also when a search throws.
#include "kernel/fbl_query_parser.h"

#include <cstring>
#include <memory>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_scanners.h"
#include "kernel/fbl_base_field.h"
#include "platform/char_classes.h"

namespace {

// White space of any kind ends a word too, not only the blank: a keyword followed by a
// tab or a line break is still the keyword.
bool EndsWord(char c) { return c == '\0' || std::strchr(",()=><", c) != nullptr || IsSpaceChar(static_cast<u8>(c)); }

bool IsKeyword(const FBL_String& word, const char* keyword) {
  const u32 n = static_cast<u32>(std::strlen(keyword));
  return word.GetLength() == n && FBL_String::CompareNoCase(word.c_str(), keyword, n) == 0;
}

bool IsStringType(u8 type) { return type == kTypeString || type == kTypeVarChar || type == kTypeText; }

// AND and OR of two interval results; where one side gives no set the other side stands,
// as a WHERE tree treats a condition without set.
FBL_BitSet* Combine(std::unique_ptr<FBL_BitSet> a, std::unique_ptr<FBL_BitSet> b, bool isAnd) {
  if (!a) return b.release();
  if (!b) return a.release();
  return isAnd ? Intersection(*a, *b) : Union(*a, *b);
}

}  // namespace

FBL_QueryParser::FBL_QueryParser(FBL_BaseField* field)
    : mField(field), mPosition(nullptr), mEnd(nullptr), mToken(kEnd) {
  const FBL_String* text = field ? field->GetCondition() : nullptr;
  if (!text) return;
  // An empty text has no buffer: it reads as the end at once.
  static char empty[1] = {'\0'};
  mPosition = text->GetBuffer() ? text->GetBuffer() : empty;
  mEnd = mPosition + text->GetLength();
}

FBL_QueryParser::~FBL_QueryParser() = default;

FBL_BitSet* FBL_QueryParser::MakeSearch() {
  if (!mPosition) return nullptr;
  if (GetToken() == kEnd) return nullptr;
  return Expr();
}

FBL_BitSet* FBL_QueryParser::Expr() {
  std::unique_ptr<FBL_BitSet> result(Interval());
  if (mToken == kValue) GetToken();
  while (mToken == kAnd || mToken == kOr) {
    const bool isAnd = mToken == kAnd;
    GetToken();
    std::unique_ptr<FBL_BitSet> next(Interval());
    result.reset(Combine(std::move(result), std::move(next), isAnd));
    if (mToken == kValue) GetToken();
  }
  // Any other token ends the expression; the rest of the text is not read.
  return result.release();
}

FBL_BitSet* FBL_QueryParser::Interval() {
  std::unique_ptr<FBL_String> left;
  std::unique_ptr<FBL_String> rightOwned;
  FBL_String* right = nullptr;  // rightOwned, or left itself for a single value
  bool leftIncluded = false;
  bool rightIncluded = false;
  auto range = [&] { return mField->Find(left.get(), leftIncluded, right, rightIncluded); };
  auto single = [&](bool rightOpen) {
    left.reset(TakeValue());
    right = left.get();
    leftIncluded = true;
    rightIncluded = !rightOpen;
  };
  for (;;) {
    switch (mToken) {
      case kGreater:
      case kGreaterEqual: {
        const bool included = mToken == kGreaterEqual;
        if (GetToken() != kValue) throw xFBL_NeedValue();
        left.reset(TakeValue());
        leftIncluded = included;
        GetToken();
        continue;
      }
      case kLess:
      case kLessEqual: {
        const bool included = mToken == kLessEqual;
        if (GetToken() != kValue) throw xFBL_NeedValue();
        rightOwned.reset(TakeValue());
        right = rightOwned.get();
        rightIncluded = included;
        GetToken();
        return range();
      }
      case kAnd:
        if (!left) throw xFBL_NeedLeftBound();
        GetToken();
        if (mToken != kLess && mToken != kLessEqual) throw xFBL_NeedRightBound();
        continue;
      case kValue:
        // A lone value of a string type is a prefix: its upper bound stays open.
        if (!left) single(IsStringType(mField->GetType()));
        GetToken();
        return range();
      case kEqual:
        GetToken();
        if (mToken == kNull) {
          GetToken();
          return mField->FindNulls();
        }
        if (mToken != kValue) throw xFBL_NeedValue();
        if (!left) single(false);
        GetToken();
        return range();
      case kEqualEqual:
        if (GetToken() != kValue) throw xFBL_NeedValue();
        // The pattern stays the current token, for Expr to step over.
        if (!IsStringType(mField->GetType())) return nullptr;
        return mField->SearchLike(mTokenValue->c_str(), true);
      case kNull:
        GetToken();
        return mField->FindNulls();
      case kNot:
        GetToken();
        if (mToken == kNull) {
          GetToken();
          return mField->Find(static_cast<FBL_String*>(nullptr), false, nullptr, false);
        }
        if (mToken != kValue) throw xFBL_NeedValue();
        return mField->FindNotEqual(mTokenValue.get());
      default:
        return range();
    }
  }
}

u32 FBL_QueryParser::GetToken() {
  mTokenValue.reset();
  char*& p = mPosition;
  SkipSpace(p);
  if (p >= mEnd || *p == '\0') return mToken = kEnd;
  const bool equalNext = p + 1 < mEnd && p[1] == '=';
  switch (*p) {
    case '=':
      p += equalNext ? 2 : 1;
      return mToken = equalNext ? kEqualEqual : kEqual;
    case '>':
      p += equalNext ? 2 : 1;
      return mToken = equalNext ? kGreaterEqual : kGreater;
    case '<':
      p += equalNext ? 2 : 1;
      return mToken = equalNext ? kLessEqual : kLess;
    case '\'':
      mTokenValue.reset(ExtractStringValue(p, mEnd));
      return mToken = kValue;
    default: break;
  }
  std::unique_ptr<FBL_String> word(ExtractToken(p));
  if (IsKeyword(*word, "AND")) return mToken = kAnd;
  if (IsKeyword(*word, "OR")) return mToken = kOr;
  if (IsKeyword(*word, "NOT")) return mToken = kNot;
  if (IsKeyword(*word, "NULL")) return mToken = kNull;
  mTokenValue = std::move(word);
  return mToken = kValue;
}

FBL_String* FBL_QueryParser::ExtractToken(char*& p) {
  SkipSpace(p);
  char* start = p;
  while (p < mEnd && !EndsWord(*p)) ++p;
  return new FBL_String(start, static_cast<u32>(p - start));
}

void FBL_QueryParser::SkipSpace(char*& p) const {
  while (p < mEnd && IsSpaceChar(static_cast<u8>(*p))) ++p;
}

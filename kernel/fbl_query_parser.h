// FBL_QueryParser: the search-condition text of one field, such as "> 10 AND <= 20",
// "'Smith'", "NOT NULL" or "= 5 OR = 7", turned into one bit set of record ids through the
// field's own searches; the pieces are combined left to right, AND and OR of equal rank.
//
// Tokens (GetToken): 0 a value (a quoted literal, or a word up to NUL, white space or one
// of ",()=><" that is no keyword), 1 "=", 2 "==", 3 ">", 4 ">=", 5 "<", 6 "<=", 7 "AND",
// 8 "OR", 9 "NOT", 10 "NULL" (keywords in any case), 11 the end. A comma or parenthesis
// only ends a word: on one the parser reads an empty value and stays there.
// Errors: 380 an operator without its value, 381 AND in an interval without lower bound,
// 382 AND after a lower bound not followed by "<" or "<="; the field's search errors pass
// through.
//
// Callers guarantee: the field outlives the parser and its condition text is not changed
// while the parser lives; MakeSearch is called once. Every returned set is new and the
// caller's.
#pragma once

#include <memory>

#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_BaseField;
class FBL_BitSet;

class FBL_QueryParser {
 public:
  enum Token : u32 {
    kValue = 0,
    kEqual = 1,
    kEqualEqual = 2,
    kGreater = 3,
    kGreaterEqual = 4,
    kLess = 5,
    kLessEqual = 6,
    kAnd = 7,
    kOr = 8,
    kNot = 9,
    kNull = 10,
    kEnd = 11
  };

  explicit FBL_QueryParser(FBL_BaseField* field);
  virtual ~FBL_QueryParser();
  FBL_QueryParser(const FBL_QueryParser&) = delete;
  FBL_QueryParser& operator=(const FBL_QueryParser&) = delete;

  // The records the whole text selects; null without a text, for a text without a
  // token, and where the text gives no set (an "==" on a field that is no string).
  FBL_BitSet* MakeSearch();
  // Intervals joined by AND and OR; null when none of them gives a set.
  FBL_BitSet* Expr();
  // One condition on the field; null for an "==" on a field that is no string.
  FBL_BitSet* Interval();
  // Reads the next token and returns its kind (also kept, as its value for a value).
  u32 GetToken();
  // Skips white space at p, then returns the word up to NUL, the end of the text, white
  // space or one of ",()=><", leaving p behind it.
  FBL_String* ExtractToken(char*& p);

  u32 GetCurrentToken() const { return mToken; }
  const FBL_String* GetTokenValue() const { return mTokenValue.get(); }

 private:
  void SkipSpace(char*& p) const;
  // The value of the current token, handed over to the caller.
  FBL_String* TakeValue() { return mTokenValue.release(); }

  FBL_BaseField* mField;
  char* mPosition;
  char* mEnd;
  u32 mToken;
  std::unique_ptr<FBL_String> mTokenValue;
};

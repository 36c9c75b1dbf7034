// The text functions with an integer result: LENGTH(s), LOCATE(sub, s [, start]),
// STRSPN(s, set) and STRCSPN(s, set). Each fetches its text arguments whole into
// scratch rooms freed before the request returns, and reads their text up to its
// first NUL; a NULL argument gives 0 with mIsNull set. Built with the settings the
// parser gives them: integer result, bounded to 21 characters.
#pragma once

#include "expressions/obl_item_func.h"

class OBL_Item_Func_Measure : public OBL_Item_Func_Int {
 public:
  template <class... Args>
  explicit OBL_Item_Func_Measure(Args... args) : OBL_Item_Func_Int(args...) {
    mResultType = kResultInteger;
    mLengthType = kLengthBounded;
    mMaxLength = 21;
  }

  i32 long_val(u32 recID) override { return static_cast<i32>(llong_val(recID)); }
};

// The bytes of s before its first NUL.
class OBL_Item_Func_Length final : public OBL_Item_Func_Measure {
 public:
  explicit OBL_Item_Func_Length(OBL_Item* s) : OBL_Item_Func_Measure(s) {}
  i64 llong_val(u32 recID) override;
};

// The 1-based position of the first sub in s at or after start (1 without a third
// argument), or 0. A start below 1 gives 0 at once, not NULL, without asking sub and s.
class OBL_Item_Func_Locate final : public OBL_Item_Func_Measure {
 public:
  OBL_Item_Func_Locate(OBL_Item* sub, OBL_Item* s) : OBL_Item_Func_Measure(sub, s) {}
  OBL_Item_Func_Locate(OBL_Item* sub, OBL_Item* s, OBL_Item* start) : OBL_Item_Func_Measure(sub, s, start) {}
  // The start from long_val of the third argument.
  i32 long_val(u32 recID) override { return static_cast<i32>(Position(recID, false)); }
  // The start from the low 32 bits of its llong_val.
  i64 llong_val(u32 recID) override { return Position(recID, true); }

 private:
  i64 Position(u32 recID, bool wide);
};

// The number of leading bytes of s that occur in set.
class OBL_Item_Func_StrSpn final : public OBL_Item_Func_Measure {
 public:
  OBL_Item_Func_StrSpn(OBL_Item* s, OBL_Item* set) : OBL_Item_Func_Measure(s, set) {}
  i64 llong_val(u32 recID) override;
};

// The number of leading bytes of s that do not occur in set.
class OBL_Item_Func_StrcSpn final : public OBL_Item_Func_Measure {
 public:
  OBL_Item_Func_StrcSpn(OBL_Item* s, OBL_Item* set) : OBL_Item_Func_Measure(s, set) {}
  i64 llong_val(u32 recID) override;
};

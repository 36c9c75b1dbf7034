// Invariants kept here: the NULL flag is taken right after each argument is asked, and
// a NULL argument ends the request; counts and positions are computed in 64 bits.
#include "expressions/obl_item_func_measure.h"

#include <cstring>

#include "expressions/obl_whole_text.h"

namespace {

// Argument item whole into text; false (the item's NULL flag set) when NULL.
bool Fetch(OBL_Item* arg, u32 recID, OBL_WholeText& text, u32& isNull) {
  isNull = text.Fetch(*arg, recID) ? 0 : 1;
  return !isNull;
}

}  // namespace

i64 OBL_Item_Func_Length::llong_val(u32 recID) {
  OBL_WholeText s;
  if (!Fetch(mArgs[0], recID, s, mIsNull)) return 0;
  return static_cast<i64>(std::strlen(s.Data()));
}

// A start of 0 gives 0 like a negative one: the search would begin before the text.
i64 OBL_Item_Func_Locate::Position(u32 recID, bool wide) {
  mIsNull = 0;
  i64 start = 1;
  if (mArgCount >= 3) {
    start = wide ? static_cast<i32>(static_cast<u32>(mArgs[2]->llong_val(recID))) : mArgs[2]->long_val(recID);
    if ((mIsNull = mArgs[2]->mIsNull)) return 0;
    if (start < 1) return 0;
  }
  OBL_WholeText sub, s;
  if (!Fetch(mArgs[0], recID, sub, mIsNull) || !Fetch(mArgs[1], recID, s, mIsNull)) return 0;
  if (start > static_cast<i64>(s.Length()) - static_cast<i64>(sub.Length()) + 1) return 0;
  if (sub.Data()[0] == '\0') return start;
  const char* hit = std::strstr(s.Data() + (start - 1), sub.Data());
  return hit ? hit - s.Data() + 1 : 0;
}

i64 OBL_Item_Func_StrSpn::llong_val(u32 recID) {
  OBL_WholeText s, set;
  if (!Fetch(mArgs[0], recID, s, mIsNull) || !Fetch(mArgs[1], recID, set, mIsNull)) return 0;
  return static_cast<i64>(std::strspn(s.Data(), set.Data()));
}

i64 OBL_Item_Func_StrcSpn::llong_val(u32 recID) {
  OBL_WholeText s, set;
  if (!Fetch(mArgs[0], recID, s, mIsNull) || !Fetch(mArgs[1], recID, set, mIsNull)) return 0;
  return static_cast<i64>(std::strcspn(s.Data(), set.Data()));
}

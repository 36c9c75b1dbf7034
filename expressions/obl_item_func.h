// OBL_Item_Func: the base of every function and operator item, which owns its argument
// items (never null: a missing argument is an empty item) and answers IsDirty and
// DependOn over them in order. OBL_Item_Func_Int: the base of items with an integer
// result, which give their double and text from llong_val. OBL_Item_Func_Double: the
// base of items with a double result, which give their integers (truncated toward zero,
// saturating, NaN 0) and text ("%.16G") from double_val.
#pragma once

#include "foundation/fbl_array.h"
#include "foundation/fbl_value_text.h"
#include "kernel/obl_item.h"

class OBL_Item_Func : public OBL_Item {
 public:
  // Takes over the array's items in order (the array stays the caller's, unchanged),
  // each null one replaced by an empty item; at most 65,535 arguments, the items past
  // them are deleted.
  explicit OBL_Item_Func(FBL_Array<OBL_Item*>* args);
  explicit OBL_Item_Func(OBL_Item* a);
  OBL_Item_Func(OBL_Item* a, OBL_Item* b);
  OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c);
  OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c, OBL_Item* d);
  ~OBL_Item_Func() override;

  bool IsDirty() override;
  bool DependOn(FBL_BaseField* field) override;

  u16 GetArgCount() const { return mArgCount; }
  // 0-based.
  OBL_Item* GetArg(u16 i) const { return mArgs[i]; }
  // Gives argument i up to the caller, an empty item taking its place.
  OBL_Item* ReleaseArg(u16 i);

 protected:
  // The first two arguments by one request, in order; false (mIsNull set) at the first
  // NULL one, which ends the asking.
  template <class V>
  bool TwoArgs(u32 recID, V (OBL_Item::*get)(u32), V& a, V& b) {
    a = (mArgs[0]->*get)(recID);
    if ((mIsNull = mArgs[0]->mIsNull)) return false;
    b = (mArgs[1]->*get)(recID);
    return !(mIsNull = mArgs[1]->mIsNull);
  }

  // The text of a number as the kernel writes a value of that field type.
  template <class V>
  static char* TextOf(V value, u8 type, char* buffer, u32 size) {
    return buffer ? FBL_GetString(&value, type, buffer, size) : buffer;
  }

  u16 mArgCount;
  OBL_Item** mArgs;

 private:
  void TakeArgs(OBL_Item* const* items, u32 count);
};

class OBL_Item_Func_Int : public OBL_Item_Func {
 public:
  using OBL_Item_Func::OBL_Item_Func;

  double double_val(u32 recID) override { return static_cast<double>(llong_val(recID)); }
  // The decimal text of llong_val ("0" for NULL, with mIsNull set), cut to size - 1.
  char* str_val(u32 recID, char* buffer, u32 size) override;
  using OBL_Item::str_val;
};

class OBL_Item_Func_Double : public OBL_Item_Func {
 public:
  using OBL_Item_Func::OBL_Item_Func;

  i32 long_val(u32 recID) override;
  i64 llong_val(u32 recID) override;
  // The "%.16G" text of double_val ("0" for NULL, with mIsNull set), cut to size - 1.
  char* str_val(u32 recID, char* buffer, u32 size) override;
  using OBL_Item::str_val;
};

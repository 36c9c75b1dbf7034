// OBL_Item_Func: the base of every function and operator item, which owns its argument
// items (never null: a missing argument is an empty item) and answers IsDirty and
// DependOn over them in order. OBL_Item_Func_Int: the base of items with an integer
// result, which give their double and text from llong_val.
#pragma once

#include "foundation/fbl_array.h"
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

 protected:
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

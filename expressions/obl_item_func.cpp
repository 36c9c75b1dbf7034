// Invariants kept here: mArgs holds mArgCount items, none null, all owned.
#include "expressions/obl_item_func.h"

#include <algorithm>

#include "expressions/obl_conversions.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"

// Ownership of the items passes to mArgs, but the items array is only read, so the constructors
// can pass a local array or free their own afterwards.
void OBL_Item_Func::TakeArgs(OBL_Item* const* items, u32 count) {
  // mArgCount is a u16, so the count is capped before the cast: of 70,000 items 65,535 are kept,
  // where the cast alone would leave 4,464.
  const u32 kept = std::min<u32>(count, 0xFFFF);
  for (u32 i = kept; i < count; ++i) delete items[i];
  mArgCount = static_cast<u16>(kept);
  mArgs = new OBL_Item*[kept ? kept : 1];
  for (u32 i = 0; i < kept; ++i) mArgs[i] = items[i] ? items[i] : new OBL_Item(kEmpty);
}

OBL_Item_Func::OBL_Item_Func(FBL_Array<OBL_Item*>* args) : OBL_Item(kFunction), mArgCount(0), mArgs(nullptr) {
  const u32 count = args ? args->GetCount() : 0;
  OBL_Item** items = new OBL_Item*[count ? count : 1];
  // The array is read from 1 and mArgs from 0, so array item 1 becomes argument 0.
  for (u32 i = 0; i < count; ++i) items[i] = args->GetItem(i + 1);
  TakeArgs(items, count);
  delete[] items;
}

OBL_Item_Func::OBL_Item_Func(OBL_Item* a) : OBL_Item(kFunction) {
  OBL_Item* items[] = {a};
  TakeArgs(items, 1);
}

OBL_Item_Func::OBL_Item_Func(OBL_Item* a, OBL_Item* b) : OBL_Item(kFunction) {
  OBL_Item* items[] = {a, b};
  TakeArgs(items, 2);
}

OBL_Item_Func::OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c) : OBL_Item(kFunction) {
  OBL_Item* items[] = {a, b, c};
  TakeArgs(items, 3);
}

OBL_Item_Func::OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c, OBL_Item* d) : OBL_Item(kFunction) {
  OBL_Item* items[] = {a, b, c, d};
  TakeArgs(items, 4);
}

OBL_Item* OBL_Item_Func::ReleaseArg(u16 i) {
  OBL_Item* arg = mArgs[i];
  // The slot gets a new item at once because IsDirty, DependOn and the destructor use each
  // argument without a null test; i must be below mArgCount.
  mArgs[i] = new OBL_Item(kEmpty);
  return arg;
}

OBL_Item_Func::~OBL_Item_Func() {
  for (u16 i = 0; i < mArgCount; ++i) delete mArgs[i];
  delete[] mArgs;
}

bool OBL_Item_Func::IsDirty() {
  for (u16 i = 0; i < mArgCount; ++i)
    if (mArgs[i]->IsDirty()) return true;
  return false;
}

bool OBL_Item_Func::DependOn(FBL_BaseField* field) {
  for (u16 i = 0; i < mArgCount; ++i)
    if (mArgs[i]->DependOn(field)) return true;
  return false;
}

char* OBL_Item_Func_Int::str_val(u32 recID, char* buffer, u32 size) {
  // llong_val runs before TextOf tests the buffer, so the value is worked out even when buffer is
  // null.
  return TextOf(llong_val(recID), kTypeLLong, buffer, size);
}

i32 OBL_Item_Func_Double::long_val(u32 recID) { return OBL_DoubleToLong(double_val(recID)); }

i64 OBL_Item_Func_Double::llong_val(u32 recID) { return OBL_DoubleToLLong(double_val(recID)); }

char* OBL_Item_Func_Double::str_val(u32 recID, char* buffer, u32 size) {
  return TextOf(double_val(recID), kTypeDouble, buffer, size);
}

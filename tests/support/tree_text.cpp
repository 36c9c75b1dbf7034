/*
 * Walks an expression tree depth first and builds one string from it. Leaves are told apart by
 * dynamic casts and end the recursion; a function item adds its run-time class name, a flag if
 * set, and its arguments' texts in order.
 */
#include "tests/support/tree_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "expressions/obl_item_const.h"
#include "expressions/obl_item_field.h"
#include "expressions/obl_item_func.h"
#include "expressions/obl_item_func_date.h"
#include "expressions/obl_item_func_math.h"
#include "expressions/obl_item_func_string.h"
#include "kernel/fbl_base_field.h"

namespace {

std::string ClassName(const OBL_Item& item) {
  int status = 0;
  // The demangled name is a malloc'ed buffer, so free releases it; on failure it is null and the
  // raw type name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(item).name(), nullptr, nullptr, &status),
                                              std::free);
  std::string text = status == 0 ? name.get() : typeid(item).name();
  const std::string prefix = "OBL_Item_Func_";
  // "OBL_Item_Func_Plus" gives "Plus"; a name without the prefix, even a shorter one, stays whole.
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// The flag an item of a few classes carries, as "[1]".
std::string FlagOf(OBL_Item* item) {
  // Zero stands for both a clear flag and a class without one, and prints nothing.
  u32 flag = 0;
  if (auto* round = dynamic_cast<OBL_Item_Func_Round*>(item)) flag = round->mTruncate;
  if (auto* head = dynamic_cast<OBL_Item_Func_Head*>(item)) flag = head->mInvert;
  if (auto* tail = dynamic_cast<OBL_Item_Func_Tail*>(item)) flag = tail->mInvert;
  if (auto* weekday = dynamic_cast<OBL_Item_Func_WeekDay*>(item)) flag = weekday->mSundayFirst;
  return flag ? "[" + std::to_string(flag) + "]" : "";
}

}  // namespace

std::string TreeText(OBL_Item* item) {
  if (!item) return "none";
  if (auto* field = dynamic_cast<OBL_Item_Field*>(item)) return field->GetField()->GetName().c_str();
  if (auto* number = dynamic_cast<OBL_Item_Double*>(item)) return number->GetText().c_str();
  if (auto* text = dynamic_cast<OBL_Item_Str*>(item)) return "'" + std::string(text->GetText().c_str()) + "'";
  auto* function = dynamic_cast<OBL_Item_Func*>(item);
  // Items that are neither leaves nor functions show their class name without parentheses.
  if (!function) return item->GetType() == OBL_Item::kEmpty ? "_" : ClassName(*item);
  std::string out = ClassName(*item) + FlagOf(item) + "(";
  // A null argument shows as "none", so positions stay visible.
  for (u16 i = 0; i < function->GetArgCount(); ++i) out += (i ? ", " : "") + TreeText(function->GetArg(i));
  return out + ")";
}

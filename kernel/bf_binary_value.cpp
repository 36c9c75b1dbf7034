#include "kernel/bf_binary_value.h"

#include <algorithm>

#include "kernel/fbl_base_field.h"
#include "kernel/obl_item.h"

u32 BF_BinarySourceLength(FBL_BaseField& source) {
  const auto* binary = dynamic_cast<const BF_BinaryValue*>(&source);
  if (!binary) return 0;
  OBL_Item* method = source.IsMethod() ? source.GetMethod() : nullptr;
  if (!method) return std::min<u32>(binary->GetDataLength(), binary->GetDataRoom());
  // A bounded expression keeps its maximum length (taken with record 0), an unbounded
  // one is asked for the record.
  const u32 length = method->LengthFor(source.GetRecID()) & 0xFFFFu;
  return std::min(length, binary->GetDataRoom());
}

// A Date (12), Time (13) or DateTime (14) field held in memory, for the date items
// until those field classes exist. It answers what the items ask of a kernel field as
// the kernel's fields do: ReadRecord (records 1..n, each a packed value or NULL), IsNull
// and GetValue (the kernel field's own members), the text through the kernel field's
// GetString (FBL_GetString by type), and for a calculated field DoMethod as the kernel
// computes a date: the tree's text into 64 bytes, then FBL_SetString. The value buffer
// holds the current value in host order: a u32 word, a DateTime one i64.
#pragma once

#include <cstring>
#include <optional>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"
#include "kernel/obl_item.h"
#include "tests/support/record_field_double.h"

class DateFieldDouble : public RecordFieldDouble<std::optional<i64>> {
 public:
  // A packed date or time word, or a DateTime value; nullopt for NULL.
  using Record = std::optional<i64>;

  DateFieldDouble(const char* name, u8 type, u16 flags = kFBL_Nullable) : RecordFieldDouble(name, type, flags) {
    mValue = mBuffer;
  }

  void DoMethod(u32 recID, void* buffer) override {
    OBL_Item* tree = TreeFor(recID, buffer);
    if (!tree) return;
    char text[64];
    text[0] = '\0';
    tree->str_val(recID, text, sizeof text);
    mIsNull = tree->mIsNull;
    if (mIsNull) return;
    std::memset(buffer, 0, GetBytes());
    FBL_SetString(buffer, GetType(), 0, text);
  }

  u32 GetBytes() const override { return GetType() == kTypeDateTime ? 8 : 4; }
  u32 GetMaxTextLength() const override { return GetType() == kTypeTime ? 10 : 20; }

 private:
  void Take(const Record& value) override {
    mIsNull = value ? 0 : 1;
    Pack(value, mBuffer);
  }
  // The value in the buffer's layout (zeros for NULL).
  void Pack(const Record& value, char* into) const override {
    const i64 v = value.value_or(0);
    if (GetType() == kTypeDateTime) {
      std::memcpy(into, &v, sizeof v);
    } else {
      const u32 word = static_cast<u32>(v);
      std::memcpy(into, &word, sizeof word);
    }
  }
  Record Current() const override {
    if (IsNull()) return Record();
    if (GetType() == kTypeDateTime) {
      i64 v;
      std::memcpy(&v, mBuffer, sizeof v);
      return v;
    }
    u32 word;
    std::memcpy(&word, mBuffer, sizeof word);
    return word;
  }

  alignas(8) char mBuffer[8] = {};
};

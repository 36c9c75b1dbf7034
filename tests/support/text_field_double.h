// A String (type 10) or Text (type 17) field held in memory, for the expression items
// until those field classes exist. It answers what the items ask of a kernel field as
// the kernel's fields do: ReadRecord (records 1..n, each a text or NULL), IsNull, both
// forms of GetString (a calculated field computes its value first), GetMaxTextLength
// (the maximum length; 0xFFFFFFFF for Text), and for Text the length and bytes of the
// value. Header only, so that benchmarks can use it too. Counts the loads.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "kernel/bf_text_value.h"
#include "kernel/obl_item.h"
#include "tests/support/record_field_double.h"

class TextFieldDouble : public RecordFieldDouble<std::optional<std::string>>, public BF_TextValue {
 public:
  using Record = std::optional<std::string>;

  TextFieldDouble(const char* name, u8 type, u16 maxLength, u16 flags = kFBL_Nullable)
      : RecordFieldDouble(name, type, flags), mMaxLength(maxLength), mBuffer(size_t(maxLength) + 1, '\0') {
    mValue = mBuffer.data();
  }

  char* GetString(char* buffer, u16 size) override {
    if (!buffer || size == 0) return buffer;
    if (IsMethod()) DoMethod(mRecID, mValue);
    const u32 n = IsNull() ? 0 : std::min<u32>(u32(mText.size()), size - 1u);
    std::memcpy(buffer, mText.data(), n);
    buffer[n] = '\0';
    return buffer + n;
  }
  FBL_String* GetString(u32 max) override {
    if (IsMethod()) DoMethod(mRecID, mValue);
    if (IsNull()) return nullptr;
    return new FBL_String(mText.data(), std::min<u32>(u32(mText.size()), max));
  }
  // A calculated String field: the tree's text into the buffer, maximum length + 1.
  void DoMethod(u32 recID, void* buffer) override {
    OBL_Item* tree = TreeFor(recID, buffer);
    if (!tree) return;
    char* start = static_cast<char*>(buffer);
    tree->str_val(recID, start, mMaxLength + 1);
    mIsNull = tree->mIsNull;
    mText.assign(start, std::strlen(start));
  }

  u32 GetDataSize() const override { return IsNull() ? 0 : u32(mText.size()); }
  u32 ReadBLOBData(char* buffer, u32 count, u32 offset) const override {
    if (offset >= mText.size()) return 0;
    const u32 n = static_cast<u32>(std::min<size_t>(count, mText.size() - offset));
    std::memcpy(buffer, mText.data() + offset, n);
    return n;
  }

  u32 GetBytes() const override { return mMaxLength + 1; }
  u32 GetMaxTextLength() const override { return GetType() == kTypeText ? 0xFFFFFFFFu : mMaxLength; }

 private:
  // A String value keeps at most its maximum length, NUL-terminated in the buffer.
  void Take(const Record& value) override {
    mIsNull = value ? 0 : 1;
    mText = value ? *value : std::string();
    if (GetType() != kTypeText && mText.size() > mMaxLength) mText.resize(mMaxLength);
    const size_t n = std::min(mText.size(), mBuffer.size() - 1);
    std::memcpy(mBuffer.data(), mText.data(), n);
    mBuffer[n] = '\0';
  }
  Record Current() const override { return IsNull() ? Record() : Record(mText); }

  u32 mMaxLength;
  std::string mText;
  std::vector<char> mBuffer;
};

// A field double of length-prefixed string keys (a length byte, then at most 255 bytes)
// compared byte by byte, shorter first on a common prefix, with the String type code
// (so that a file of the other byte order stores their characters in the other set)
// and no hash. The records of its "table" (RecID -> text, or none for NULL) are what the
// index is judged by and built from. Header-only.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "storage/fbl_index_file.h"
#include "tests/support/index_build_frame.h"

class StringFieldDouble : public FBL_IndexField {
 public:
  StringFieldDouble() : mOwn(Form("")) {}

  void Set(const std::string& text) { mOwn = Form(text); }
  // A key as the index takes it: its in-memory form (texts past 255 bytes are cut).
  static std::vector<char> Form(const std::string& text) {
    const size_t n = text.size() < 255 ? text.size() : 255;
    std::vector<char> form(n + 1);
    form[0] = static_cast<char>(n);
    std::memcpy(form.data() + 1, text.data(), n);
    return form;
  }
  static std::string Text(const void* key) {
    const char* k = static_cast<const char*>(key);
    return std::string(k + 1, static_cast<unsigned char>(k[0]));
  }
  std::map<u32, std::optional<std::string>>& Records() { return mRecords; }

  const FBL_HashDS* GetHashDS() const override { return &mDS; }
  u8 GetHashValue(char*) override { return 0; }
  int CompareValueWith(const void* key) override { return Compare(Current(), key); }
  int Compare(const void* a, const void* b) override {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    const int c = std::memcmp(x + 1, y + 1, x[0] < y[0] ? x[0] : y[0]);
    if (c != 0) return c < 0 ? -1 : 1;
    return x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0;
  }
  // Returns the length byte, as string fields do.
  u32 PutValueToIndex(void* place) override {
    const char* k = Current();
    std::memcpy(place, k, static_cast<unsigned char>(k[0]) + 1u);
    return static_cast<unsigned char>(k[0]);
  }
  u32 GetBytes() const override { return 256; }
  u32 GetKeyBytes() const override { return 255; }
  u8 GetIndexKeyType() const override { return kTypeString; }
  void* ExchangeValuePointer(void* value) override {
    void* old = mPointer;
    mPointer = static_cast<char*>(value);
    return old;
  }
  bool NamesIndex(const FBL_SecondaryIndex*) const override { return true; }
  u32 GetIndexedRecordCount() override { return static_cast<u32>(mRecords.size()) + mHidden; }
  u32 GetIndexedMaxRecID() override { return mRecords.empty() ? 0 : mRecords.rbegin()->first; }
  void IndexRecords(FBL_IndexFile& index) override {
    BuildFromRecords(index, mRecords, [&](const std::string& value) { Set(value); });
  }
  FBL_IndexFile* GetIndexFile() override { return mIndexFile; }
  void SetIndexFile(FBL_IndexFile* index) { mIndexFile = index; }
  // Records the table counts but a build never sees.
  void SetHiddenRecords(u32 n) { mHidden = n; }
  FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const override { return {}; }
  FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const override { return {}; }

 private:
  const char* Current() const { return mPointer ? mPointer : mOwn.data(); }

  FBL_HashDS mDS{nullptr, 0};
  std::vector<char> mOwn;
  char* mPointer = nullptr;
  FBL_IndexFile* mIndexFile = nullptr;
  u32 mHidden = 0;
  std::map<u32, std::optional<std::string>> mRecords;
};

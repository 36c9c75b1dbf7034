// A field double for secondary indexes: a fixed-size key of type T with the type code
// and hash descriptor of a field type, and the records of its "table" (RecID -> value,
// or none for NULL) that the index is judged by and built from. Keys it is pointed at
// may lie unaligned (items of a bulk build). Header-only.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "storage/fbl_index_file.h"
#include "tests/support/index_build_frame.h"

template <class T>
class IndexFieldDouble : public FBL_IndexField {
 public:
  IndexFieldDouble(u8 type, FBL_SortHashFunc hash, u16 groups) : mDS{hash, groups}, mType(type) {}

  void Set(T value) { mValue = value; }
  // A key as the index takes a bound: its in-memory form.
  static std::vector<char> Form(T key) {
    std::vector<char> form(sizeof key);
    std::memcpy(form.data(), &key, sizeof key);
    return form;
  }
  std::map<u32, std::optional<T>>& Records() { return mRecords; }

  const FBL_HashDS* GetHashDS() const override { return &mDS; }
  u8 GetHashValue(char* key) override { return mDS.mHashFunc ? mDS.mHashFunc(key ? key : mPointer) : 0; }
  int CompareValueWith(const void* key) override { return Order(Load(mPointer), Load(key)); }
  int Compare(const void* a, const void* b) override {
    if (onCompare) onCompare();
    return Order(Load(a), Load(b));
  }
  u32 PutValueToIndex(void* place) override {
    std::memcpy(place, mPointer, sizeof(T));
    return sizeof(T);
  }
  u32 GetBytes() const override { return sizeof(T); }
  u8 GetIndexKeyType() const override { return mType; }
  void* ExchangeValuePointer(void* value) override {
    void* old = mPointer;
    mPointer = value ? value : &mValue;
    if (onPoint && mPointer != &mValue) onPoint(mPointer);
    return old;
  }
  // Whether the current value is the field's own (not a key it was pointed at).
  bool HoldsOwnValue() const { return mPointer == &mValue; }
  bool NamesIndex(const FBL_SecondaryIndex*) const override { return mNamesIndex; }
  u32 GetIndexedRecordCount() override { return static_cast<u32>(mRecords.size()) + mHidden; }
  u32 GetIndexedMaxRecID() override { return mRecords.empty() ? 0 : mRecords.rbegin()->first; }
  void IndexRecords(FBL_IndexFile& index) override {
    BuildFromRecords(index, mRecords, [&](const T& value) { mValue = value; });
  }
  FBL_IndexFile* GetIndexFile() override { return mIndexFile; }
  void SetIndexFile(FBL_IndexFile* index) { mIndexFile = index; }
  FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const override { return mEncryptor; }
  FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const override { return mDecryptor; }
  void SetCiphers(FBL_TSharablePtr<FBL_Encryption> encryptor, FBL_TSharablePtr<FBL_Encryption> decryptor) {
    mEncryptor = encryptor;
    mDecryptor = decryptor;
  }
  // Records the table counts but a build never sees (an index that cannot be made good).
  void SetHiddenRecords(u32 n) { mHidden = n; }
  // Whether the field still names the index it is asked about.
  void SetNamesIndex(bool names) { mNamesIndex = names; }

  // Told of every comparison of two keys, and of every key the field is pointed at.
  std::function<void()> onCompare;
  std::function<void(const void* key)> onPoint;

 private:
  FBL_HashDS mDS;
  u8 mType;
  static T Load(const void* key) {
    T k;
    std::memcpy(&k, key, sizeof k);
    return k;
  }
  static int Order(T a, T b) { return a < b ? -1 : b < a ? 1 : 0; }

  T mValue{};
  void* mPointer = &mValue;
  FBL_IndexFile* mIndexFile = nullptr;
  std::map<u32, std::optional<T>> mRecords;
  u32 mHidden = 0;
  bool mNamesIndex = true;
  FBL_TSharablePtr<FBL_Encryption> mEncryptor;
  FBL_TSharablePtr<FBL_Encryption> mDecryptor;
};

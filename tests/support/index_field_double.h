// A field double for secondary indexes: a fixed-size key of type T with the type code
// and hash descriptor of a field type, and the records of its "table" (RecID -> value,
// or none for NULL) that the index is judged by and built from. Header-only.
#pragma once

#include <cstring>
#include <map>
#include <optional>

#include "storage/fbl_index_file.h"

template <class T>
class IndexFieldDouble : public FBL_IndexField {
 public:
  IndexFieldDouble(u8 type, FBL_SortHashFunc hash, u16 groups) : mDS{hash, groups}, mType(type) {}

  void Set(T value) { mValue = value; }
  std::map<u32, std::optional<T>>& Records() { return mRecords; }

  const FBL_HashDS* GetHashDS() const override { return &mDS; }
  u8 GetHashValue(char* key) override { return mDS.mHashFunc ? mDS.mHashFunc(key ? static_cast<const void*>(key) : static_cast<const void*>(mPointer)) : 0; }
  int CompareValueWith(const void* key) override {
    T k;
    std::memcpy(&k, key, sizeof k);
    return *mPointer < k ? -1 : k < *mPointer ? 1 : 0;
  }
  u32 PutValueToIndex(void* place) override {
    std::memcpy(place, mPointer, sizeof(T));
    return sizeof(T);
  }
  u32 GetBytes() const override { return sizeof(T); }
  u8 GetIndexKeyType() const override { return mType; }
  void* ExchangeValuePointer(void* value) override {
    void* old = mPointer;
    mPointer = value ? static_cast<T*>(value) : &mValue;
    return old;
  }
  bool NamesIndex(const FBL_SecondaryIndex*) const override { return mNamesIndex; }
  u32 GetIndexedRecordCount() override { return static_cast<u32>(mRecords.size()) + mHidden; }
  u32 GetIndexedMaxRecID() override { return mRecords.empty() ? 0 : mRecords.rbegin()->first; }
  void IndexRecords(FBL_IndexFile& index) override {
    for (const auto& [recID, value] : mRecords) {
      if (value) {
        mValue = *value;
        index.AddPairFast(recID);
      } else {
        index.SetPairCount(index.GetPairCount() + 1);
      }
    }
  }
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

 private:
  FBL_HashDS mDS;
  u8 mType;
  T mValue{};
  T* mPointer = &mValue;
  std::map<u32, std::optional<T>> mRecords;
  u32 mHidden = 0;
  bool mNamesIndex = true;
  FBL_TSharablePtr<FBL_Encryption> mEncryptor;
  FBL_TSharablePtr<FBL_Encryption> mDecryptor;
};

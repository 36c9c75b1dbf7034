// A secondary index of kind Kind over a field double in a container of the test's byte
// order, with the least cache so that pages come and go. DoubleSubject drives the
// index models (index_multi_model.h) over it: the double's records are the table.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "storage/fbl_cache.h"
#include "storage/fbl_index_file.h"
#include "tests/support/container_fixture.h"

constexpr u64 kTestIndexCode = (u64{21} << 32) | (u64{5} << 16) | 2;

template <class Kind>
class IndexTest : public ContainerTest {
 public:
  void SetUp() override {
    ContainerTest::SetUp();
    gCache->SetMaxBytes(kMinCacheSize);
    Make();
  }
  void TearDown() override {
    mIndex.reset();
    ContainerTest::TearDown();
  }
  void OpenIndex(FBL_IndexField& field) {
    mIndex = std::make_unique<Kind>(mFile.get(), kTestIndexCode, &field);
    mIndex->Open();
  }
  // Index and container closed and opened again.
  void ReopenIndex(FBL_IndexField& field) {
    mIndex->Close();
    mIndex.reset();
    Reopen();
    OpenIndex(field);
  }
  // A pair through a field double whose records are the table: the record first.
  template <class Field, class Key>
  void AddPairOf(Field& field, u32 recID, const Key& key) {
    field.Records()[recID] = key;
    field.Set(key);
    mIndex->AddPair(recID);
  }
  template <class Field>
  void DeletePairOf(Field& field, u32 recID) {
    field.Set(*field.Records().at(recID));
    mIndex->DeletePair(recID);
    field.Records().erase(recID);
  }
  // FindValue's count of a key, and whether it was found.
  template <class Field, class Key>
  u32 CountOf(Field& field, const Key& key, bool* found = nullptr) {
    field.Set(key);
    u32 count = 99;
    const bool f = mIndex->FindValue(&count);
    if (found) *found = f;
    return count;
  }
  void ExpectSound() {
    mIndex->Open();
    EXPECT_EQ(mIndex->CheckIndex(), "");
    mIndex->Close();
  }
  // The index file's bytes, flushed.
  std::vector<u8> IndexBytes() {
    mIndex->Flush();
    std::vector<u8> bytes(static_cast<size_t>(mIndex->GetLength()));
    mIndex->SetPosition(0);
    mIndex->Read(reinterpret_cast<char*>(bytes.data()), static_cast<u32>(bytes.size()));
    return bytes;
  }
  // Runs change (a refused or idle add or removal), which must leave the index file as
  // it was, byte for byte: pages, hash table and the header's pair count.
  template <class Change>
  void ExpectIndexUnchangedBy(Change change) {
    const std::vector<u8> before = IndexBytes();
    change();
    EXPECT_EQ(IndexBytes(), before);
  }

  std::unique_ptr<Kind> mIndex;
};

// Field is a field double with Records() (RecID -> optional value), Set(Key) and, for
// range bounds, Form(Key) (the key in its in-memory form).
template <class Kind, class Field, class Key>
class FieldDoubleSubject {
 public:
  FieldDoubleSubject(IndexTest<Kind>& test, Field& field) : mTest(test), mField(field) {}

  FBL_IndexFile& Index() { return *mTest.mIndex; }
  void Set(const Key& key) { mField.Set(key); }
  u32 AddRecord(u32 recID, const std::optional<Key>& value) {
    mField.Records()[recID] = value;
    return recID;
  }
  void DeleteRecord(u32 recID) { mField.Records().erase(recID); }
  std::vector<char> Bound(const Key& key) { return mField.Form(key); }
  void Open() { mTest.OpenIndex(mField); }
  void Reopen() { mTest.ReopenIndex(mField); }
  void Close() { mTest.mIndex->Close(); }

 private:
  IndexTest<Kind>& mTest;
  Field& mField;
};

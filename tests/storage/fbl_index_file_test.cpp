// Secondary indexes over unique fixed-size keys: random adds, deletes, finds, min/max,
// first and last n and range loads with every kind of bound, against a std::map, with
// the index's invariants checked after every step, in both byte orders, in a small cache
// and across reopening, for 256, 1 and 0 hash groups; the bytes of a new index; a
// refused duplicate that changes nothing; rebuilds of an index that disagrees with its
// table; damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "storage/fbl_index_file.h"
#include "tests/support/container_check.h"
#include "tests/support/container_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/index_field_double.h"
#include "tests/support/index_fixture.h"
#include "tests/support/index_model.h"
#include "tests/support/test_cipher.h"

namespace {

constexpr u64 kIndexCode = kTestIndexCode;

class IndexFileTest : public IndexTest<FBL_SXUnique> {};

// ---------------------------------------------------------------------------------
// The model, over a field double whose records are the table

template <class T>
class DoubleSubject {
 public:
  DoubleSubject(IndexFileTest& test, u8 type, FBL_SortHashFunc hash, u16 groups)
      : mTest(test), mField(type, hash, groups) {}

  FBL_SXUnique& Index() { return *mTest.mIndex; }
  void Set(T key) { mField.Set(key); }
  u32 AddRecord(const std::optional<T>& value) {
    mField.Records()[mNextRecID] = value;
    return mNextRecID++;
  }
  void DeleteRecord(u32 recID) { mField.Records().erase(recID); }
  void Open() { mTest.OpenIndex(mField); }
  void Reopen() { mTest.ReopenIndex(mField); }
  void Close() { mTest.mIndex->Close(); }

 private:
  IndexFileTest& mTest;
  IndexFieldDouble<T> mField;
  u32 mNextRecID = 1;
};

class IndexModelTest : public IndexFileTest {
 protected:
  template <class T>
  void RunModel(u8 type, FBL_SortHashFunc hash, u16 groups, std::vector<T> pool, u32 seed) {
    DoubleSubject<T> subject(*this, type, hash, groups);
    IndexModel<T, DoubleSubject<T>>(subject, std::move(pool), seed).Run(2500, 300, 5);
  }
};

TEST_P(IndexModelTest, UniqueLongsInTwoHundredFiftySixGroups) {
  const std::vector<i32> centres = {0, 1 << 24, -(1 << 24), 5 << 24, std::numeric_limits<i32>::min() + 300,
                                    std::numeric_limits<i32>::max() - 300};
  RunModel<i32>(kTypeLong, FBL_SortHashOfLong, 256, KeyPool<i32>(centres, 1, 150), GetParam() + 1);
}

TEST_P(IndexModelTest, UniqueDoublesInOneGroup) {
  RunModel<double>(kTypeDouble, nullptr, 1, KeyPool<double>({0.0, -1e9, 1e9, 3.25}, 0.5, 200), GetParam() + 2);
}

TEST_P(IndexModelTest, UniqueLongLongsWithoutHashTable) {
  RunModel<i64>(kTypeLLong, nullptr, 0, KeyPool<i64>({0, i64(1) << 40, -(i64(1) << 50)}, 3, 300), GetParam() + 3);
}

INSTANTIATE_BYTE_ORDERS(IndexModelTest);

// ---------------------------------------------------------------------------------
// Cases

class IndexCaseTest : public IndexFileTest {
 protected:
  IndexFieldDouble<i32> mLongs{kTypeLong, FBL_SortHashOfLong, 256};

  void Add(u32 recID, i32 key) {
    mLongs.Records()[recID] = key;
    mLongs.Set(key);
    mIndex->AddPair(recID);
  }
};

TEST_P(IndexCaseTest, ANewIndexIsAHeaderAHashTableAndOneInventoryPage) {
  OpenIndex(mLongs);
  EXPECT_TRUE(mIndex->IsEmpty());
  mIndex->Close();
  mIndex.reset();
  CloseContainer();
  std::vector<u8> bytes;
  ASSERT_TRUE(ReadEmbeddedFileOnDisk(mPath, kIndexCode, &bytes));
  ::Bytes expected(kFBL_NewIndexFileSize, FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder);
  expected.U16(0, 1);
  expected.U32(8, 1024);
  EXPECT_EQ(bytes, expected.Get());
  Make();
}

TEST_P(IndexCaseTest, ADuplicateOnAFullLastPageChangesNothing) {
  OpenIndex(mLongs);
  // Ascending keys fill whole pages of one group.
  u32 r = 1;
  for (; r <= 3 * 127 + 127; ++r) Add(r, i32(r));
  ASSERT_EQ(mIndex->GetLogicalPageCount(), 4u);
  const u32 pairs = mIndex->GetPairCount();
  mLongs.Records()[r] = i32(r - 1);
  ExpectIndexUnchangedBy([&] {
    mLongs.Set(i32(r - 1));
    EXPECT_EQ(ErrorOf([&] { mIndex->AddPair(r); }), ERR_FIELD_IS_UNIQUE);
  });
  mLongs.Records().erase(r);
  EXPECT_EQ(mIndex->GetPairCount(), pairs);
  // One more ascending key starts a page of its own.
  Add(r, i32(r));
  EXPECT_EQ(mIndex->GetLogicalPageCount(), 5u);
  EXPECT_EQ(mIndex->CheckIndex(), "");
  mIndex->Close();
}

TEST_P(IndexCaseTest, AnIndexThatDisagreesWithItsTableIsRebuilt) {
  OpenIndex(mLongs);
  for (u32 r = 1; r <= 300; ++r) Add(r, i32(r * 7));
  mIndex->Close();
  mIndex.reset();
  // Records the index never heard of.
  mLongs.Records()[301] = 5;
  mLongs.Records()[302] = std::nullopt;
  OpenIndex(mLongs);
  EXPECT_EQ(mIndex->GetPairCount(), 302u);
  mLongs.Set(5);
  u32 count = 0;
  EXPECT_TRUE(mIndex->FindValue(&count));
  EXPECT_EQ(mIndex->CheckIndex(), "");
  // An open that rebuilt does not add its record twice.
  mIndex->Close();
  mIndex.reset();
  mLongs.Records()[303] = 6;
  mIndex = std::make_unique<FBL_SXUnique>(mFile.get(), kIndexCode, &mLongs);
  mLongs.Set(6);
  mIndex->AddPair(303);
  mIndex->Open();
  EXPECT_EQ(mIndex->GetPairCount(), 303u);
  mIndex->Close();
  // A table whose count no build can reach: two rebuilds, then 371.
  mIndex.reset();
  mLongs.SetHiddenRecords(1);
  mIndex = std::make_unique<FBL_SXUnique>(mFile.get(), kIndexCode, &mLongs);
  EXPECT_EQ(ErrorOf([&] { mIndex->Open(); }), ERR_CANNOT_BUILD_INDEX);
  mLongs.SetHiddenRecords(0);
  mIndex->Open();
  EXPECT_EQ(mIndex->GetPairCount(), 303u);
  mIndex->Close();
  // An index its field no longer names is not judged by the table: no rebuild.
  mIndex.reset();
  mLongs.Records()[304] = 7;
  mLongs.SetNamesIndex(false);
  mIndex = std::make_unique<FBL_SXUnique>(mFile.get(), kIndexCode, &mLongs);
  mIndex->Open();
  EXPECT_TRUE(mIndex->IsGood());
  EXPECT_EQ(mIndex->GetPairCount(), 303u);
  mIndex->Close();
}

TEST_P(IndexCaseTest, DamagedFilesGive370) {
  // A file of only the header area.
  {
    FBL_EmbededFile raw(mFile.get(), kIndexCode);
    raw.Create();
    raw.Open();
    WriteAt(raw, 0, std::string(2048, '\0'));
    raw.Close();
  }
  mIndex = std::make_unique<FBL_SXUnique>(mFile.get(), kIndexCode, &mLongs);
  EXPECT_EQ(ErrorOf([&] { mIndex->Open(); }), ERR_INDEX_CORRUPTED);
  EXPECT_EQ(ErrorOf([&] { mIndex->IsEmpty(); }), ERR_INDEX_CORRUPTED);
  mIndex.reset();
  {
    FBL_EmbededFile raw(mFile.get(), kIndexCode);
    raw.ThrowOut();
  }
  // A page whose count does not fit it.
  OpenIndex(mLongs);
  for (u32 r = 1; r <= 10; ++r) Add(r, i32(r));
  const u32 physical = mIndex->GetInventory().LogicalToPhysical(1);
  mIndex->Close();
  mIndex.reset();
  {
    FBL_EmbededFile raw(mFile.get(), kIndexCode);
    raw.Open();
    char count[4];
    FBL_StoreU32(count, 500, Swapped());
    WriteAt(raw, 2048 + u64(physical - 1) * 1024, std::string(count, 4));
    raw.Close();
  }
  OpenIndex(mLongs);
  mLongs.Set(3);
  EXPECT_EQ(ErrorOf([&] { mIndex->FindValue(nullptr); }), ERR_INDEX_CORRUPTED);
  mIndex->Close();
}

TEST_P(IndexCaseTest, APointedSelectionIsAMergeOfKeysAndRecIDs) {
  // An index over a pointer field: its keys are RecIDs of another table.
  IndexFieldDouble<u32> pointers(kTypeULong, FBL_SortHashOfULong, 256);
  mIndex = std::make_unique<FBL_SXUnique>(mFile.get(), kIndexCode, &pointers);
  EXPECT_EQ(mIndex->ConvertPointedSelection(nullptr), nullptr);  // no file: empty
  mIndex->Open();
  const u32 keys[] = {10, 20, 30, 40, 50};
  for (u32 r = 1; r <= 5; ++r) {
    pointers.Records()[r] = keys[r - 1];
    pointers.Set(keys[r - 1]);
    mIndex->AddPair(r);
  }
  // 5 and 15 have no key: the later matches are found all the same.
  FBL_ArraySet wanted(4);
  for (u32 r : {40u, 15u, 5u, 20u, 50u}) wanted.AppendItems(&r, 1);
  EXPECT_EQ(SetItems(mIndex->ConvertPointedSelection(&wanted)), (std::vector<u32>{2, 4, 5}));
  mIndex->Close();
}

TEST_P(IndexCaseTest, AnIndexIsEncipheredWhenItsFieldIs) {
  mLongs.SetCiphers(FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kEncrypt)),
                    FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kDecrypt)));
  OpenIndex(mLongs);
  for (u32 r = 1; r <= 400; ++r) Add(r, i32(r * 11));
  mIndex->Close();
  mIndex.reset();
  CloseContainer();
  std::vector<u8> bytes;
  ASSERT_TRUE(ReadEmbeddedFileOnDisk(mPath, kIndexCode, &bytes));
  ::Bytes plain(12, FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder);
  plain.U16(0, 1);
  plain.U32(4, 400);
  plain.U32(8, 1024);
  EXPECT_NE(std::vector<u8>(bytes.begin(), bytes.begin() + 12), plain.Get());
  Reopen();
  OpenIndex(mLongs);
  EXPECT_EQ(mIndex->GetPairCount(), 400u);
  EXPECT_EQ(mIndex->CheckIndex(), "");
  mLongs.Set(11 * 250);
  EXPECT_TRUE(mIndex->FindValue(nullptr));
  mIndex->Close();
}

INSTANTIATE_BYTE_ORDERS(IndexCaseTest);

}  // namespace

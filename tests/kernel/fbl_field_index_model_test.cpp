// The index of a real numeric field in a real table, run by the index models: a
// record is added to the table and then to the index (the field's own index upkeep is
// not there yet, so the test drives the index), deleted from the index and then from
// the table; NULLs of the nullable field are counted; the table and the index are
// closed and opened again. Long keys fall into 256 hash groups, Double keys into one,
// LLong keys have no hash table; keys sit around group boundaries. A non-unique Long field
// repeats few values, so that runs of big pages form and go. Small cache.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <optional>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_not_unique.h"
#include "tests/support/field_fixture.h"
#include "tests/support/index_model.h"
#include "tests/support/index_multi_model.h"

namespace {

class FieldIndexModelTest : public FieldFixture {
 protected:
  // The models' subject: a nullable indexed field F of values T in the fixture's table,
  // unique or not.
  template <class F, class T>
  class Subject {
   public:
    Subject(FieldIndexModelTest& test, bool unique) : mTest(test), mUnique(unique) {}

    FBL_IndexFile& Index() { return *mIndex; }
    void Set(T key) { mField->Put(key); }
    u32 AddRecord(const std::optional<T>& value) {
      if (value)
        mField->Put(*value);
      else
        mField->SetBlank();
      return mTest.mTable->AddRecord(false);
    }
    // The table chooses the RecID.
    u32 AddRecord(u32, const std::optional<T>& value) { return AddRecord(value); }
    std::vector<char> Bound(T key) {
      std::vector<char> form(sizeof key);
      std::memcpy(form.data(), &key, sizeof key);
      return form;
    }
    void DeleteRecord(u32 recID) {
      EXPECT_TRUE(mTest.mTable->GoToRecord(recID));
      mTest.mTable->DeleteRecord(false);
    }
    void Open() {
      mField = mTest.Adopt(new F("Key", kFBL_Nullable));
      mField->GetDescriptor()->mSysRecID = mField->WriteSysItem();
      mTest.mTable->CreateAll();
      mField->SetFlags(mUnique ? kFBL_Unique : kFBL_Indexed, true);
      OpenIndex();
    }
    // Everything closed, the container too, and opened again as a new session would.
    void Reopen() {
      mIndex->Close();
      mTest.ReopenWorld();
      mField = mTest.Adopt(new F("Key", kFBL_Nullable | kFBL_Indexed | (mUnique ? kFBL_Unique : 0)));
      mTest.mTable->OpenAll();
      OpenIndex();
    }
    void Close() {
      mIndex->Close();
      mTest.mTable->CloseAll();
    }

   private:
    void OpenIndex() {
      mIndex = dynamic_cast<FBL_IndexFile*>(mField->GetIndex());
      ASSERT_NE(mIndex, nullptr);
      ASSERT_EQ(mIndex->IsUnique(), mUnique);
      ASSERT_EQ(dynamic_cast<FBL_SXNotUnique*>(mIndex) != nullptr, !mUnique);
      mIndex->Open();
    }

    FieldIndexModelTest& mTest;
    bool mUnique;
    F* mField = nullptr;
    FBL_IndexFile* mIndex = nullptr;
  };

  template <class F, class T>
  void RunModel(std::vector<T> pool, u32 seed) {
    gCache->SetMaxBytes(kMinCacheSize);
    Subject<F, T> subject(*this, true);
    IndexModel<T, Subject<F, T>>(subject, std::move(pool), seed).Run(1000, 250, 3);
  }
};

TEST_P(FieldIndexModelTest, UniqueLongField) {
  // Values whose top byte changes: the neighbours of group boundaries.
  const std::vector<i32> centres = {0, 1 << 24, -(1 << 24), std::numeric_limits<i32>::min() + 100,
                                    std::numeric_limits<i32>::max() - 100};
  RunModel<BF_LONG, i32>(KeyPool<i32>(centres, 1, 60), GetParam() + 11);
}

TEST_P(FieldIndexModelTest, UniqueDoubleField) {
  RunModel<BF_DOUBLE, double>(KeyPool<double>({0.0, -1e9, 1e9}, 0.5, 80), GetParam() + 12);
}

TEST_P(FieldIndexModelTest, UniqueLLongField) {
  RunModel<BF_LLong, i64>(KeyPool<i64>({0, i64(1) << 40, -(i64(1) << 50)}, 3, 80), GetParam() + 13);
}

TEST_P(FieldIndexModelTest, NonUniqueLongField) {
  // Few values, one of them drawn far more often, so that its records fill runs of three
  // pages and more; values on both sides of a group boundary.
  gCache->SetMaxBytes(kMinCacheSize);
  Subject<BF_LONG, i32> subject(*this, false);
  const std::vector<i32> keys = {7, (1 << 24) - 1, 1 << 24, -1, std::numeric_limits<i32>::max()};
  const auto draw = [&keys](std::mt19937& random) {
    return random() % 100 < 60 ? keys.front() : keys[random() % keys.size()];
  };
  MultiIndexModel<i32, decltype(subject)> model(subject, draw, 4000, GetParam() + 14);
  model.Run(3500, 700);
  EXPECT_GT(model.LongestList(), 3u * (1024 - 12) / 4);
}

INSTANTIATE_BYTE_ORDERS(FieldIndexModelTest);

}  // namespace

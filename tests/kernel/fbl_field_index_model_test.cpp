// The unique index of a real numeric field in a real table, run by the index model: a
// record is added to the table and then to the index (the field's own index upkeep is
// not there yet, so the test drives the index), deleted from the index and then from
// the table; NULLs of the nullable field are counted; the table and the index are
// closed and opened again. Long keys fall into 256 hash groups, Double keys into one,
// LLong keys have no hash table; keys sit around group boundaries. Small cache.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_index_file.h"
#include "tests/support/field_fixture.h"
#include "tests/support/index_model.h"

namespace {

class FieldIndexModelTest : public FieldFixture {
 protected:
  // The model's subject: a nullable unique field F of values T in the fixture's table.
  template <class F, class T>
  class Subject {
   public:
    explicit Subject(FieldIndexModelTest& test) : mTest(test) {}

    FBL_SXUnique& Index() { return *mIndex; }
    void Set(T key) { mField->Put(key); }
    u32 AddRecord(const std::optional<T>& value) {
      if (value)
        mField->Put(*value);
      else
        mField->SetBlank();
      return mTest.mTable->AddRecord(false);
    }
    void DeleteRecord(u32 recID) {
      EXPECT_TRUE(mTest.mTable->GoToRecord(recID));
      mTest.mTable->DeleteRecord(false);
    }
    void Open() {
      mField = mTest.Adopt(new F("Key", kFBL_Nullable));
      mField->GetDescriptor()->mSysRecID = mField->WriteSysItem();
      mTest.mTable->CreateAll();
      mField->SetFlags(kFBL_Unique, true);
      OpenIndex();
    }
    // Everything closed, the container too, and opened again as a new session would.
    void Reopen() {
      mIndex->Close();
      mTest.ReopenWorld();
      mField = mTest.Adopt(new F("Key", kFBL_Nullable | kFBL_Unique | kFBL_Indexed));
      mTest.mTable->OpenAll();
      OpenIndex();
    }
    void Close() {
      mIndex->Close();
      mTest.mTable->CloseAll();
    }

   private:
    void OpenIndex() {
      mIndex = dynamic_cast<FBL_SXUnique*>(mField->GetIndex());
      ASSERT_NE(mIndex, nullptr);
      mIndex->Open();
    }

    FieldIndexModelTest& mTest;
    F* mField = nullptr;
    FBL_SXUnique* mIndex = nullptr;
  };

  template <class F, class T>
  void RunModel(std::vector<T> pool, u32 seed) {
    gCache->SetMaxBytes(kMinCacheSize);
    Subject<F, T> subject(*this);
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

INSTANTIATE_BYTE_ORDERS(FieldIndexModelTest);

}  // namespace

// A real numeric field fed to the bulk index builder: the builder finds the field's index
// through the field (made when the field is indexed), compares the field's keys, takes
// each stored key through the field's value and leaves the field's own value as it was;
// the index it fills answers as the one the field built pair by pair. The field's value
// pointed at keys comes back whatever the nesting (a store inside a key the field holds,
// a check inside a store).
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "storage/fbl_field_sorter.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_not_unique.h"
#include "tests/support/field_fixture.h"
#include "tests/support/index_model.h"

namespace {

class FieldBulkBuildTest : public FieldFixture {
 protected:
  // Every pair in index order and the count of each value.
  struct Answers {
    std::vector<u32> pairs;
    std::map<i32, u32> counts;
    bool operator==(const Answers& other) const { return pairs == other.pairs && counts == other.counts; }
  };
  Answers Ask(FBL_IndexFile& index, BF_LONG& field, const std::vector<i32>& values) {
    Answers answers;
    EXPECT_EQ(index.CheckIndex(), "");
    answers.pairs = SetItems(index.LoadFirstN(0xFFFFFFFFu, true));
    for (i32 v : values) {
      field.Put(v);
      index.FindValue(&answers.counts[v]);
    }
    return answers;
  }
};

TEST_P(FieldBulkBuildTest, ARealFieldBuiltInBulkAnswersAsBuiltPairByPair) {
  gCache->SetMaxBytes(kMinCacheSize);
  BF_LONG* f = Adopt(new BF_LONG("Key", 0));
  f->GetDescriptor()->mSysRecID = f->WriteSysItem();
  mTable->CreateAll();
  const std::vector<i32> values = {7, -1, (1 << 24) - 1, 1 << 24, std::numeric_limits<i32>::max(), 8};
  std::mt19937 random(GetParam() + 5);
  std::vector<std::optional<i32>> records;
  for (u32 r = 0; r < 3000; ++r) records.push_back(random() % 2 ? values[0] : values[random() % 5]);
  Fill(f, records);
  f->SetFlags(kFBL_Indexed, true);

  // The field's index, the one its flags made and built pair by pair.
  FBL_IndexFile* index = f->GetIndexFile();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index, dynamic_cast<FBL_IndexFile*>(f->GetIndex()));
  ASSERT_NE(dynamic_cast<FBL_SXNotUnique*>(index), nullptr);
  index->Open();
  const Answers byPairs = Ask(*index, *f, values);
  index->Close();
  EXPECT_EQ(byPairs.pairs.size(), 3000u);

  // Built again in bulk, in several loads, as the indexing task feeds the builder.
  index->ThrowOut();
  index->Create();
  index->FBL_PageFile::Open();
  {
    FBL_FieldSorter sorter(*f, 3000, nullptr);
    sorter.SetMemoryBudget(700 * 12);
    sorter.InitBuffers();
    for (u32 r = 1; r <= 3000; ++r) {
      f->ReadRecord(r, nullptr);
      f->PutValueToIndex(sorter.GetWritePosition());
      sorter.Add(r);
    }
    sorter.StoreToIndex();
  }
  // The field holds the last record's value again.
  EXPECT_EQ(f->Get(), *records.back());
  index->Close();
  index->Open();
  EXPECT_EQ(index->GetPairCount(), 3000u);
  EXPECT_TRUE(Ask(*index, *f, values) == byPairs);
  index->Close();
  mTable->CloseAll();
}

TEST_P(FieldBulkBuildTest, PointingTheValueAtKeysNests) {
  BF_LONG* f = Adopt(new BF_LONG("Key", 0));
  mTable->CreateAll();
  f->Put(1);
  i32 slot = 2, item = 3, check = 4;
  {
    FBL_StPointedValue inSlot(*f, &slot);
    EXPECT_EQ(f->Get(), 2);
    for (i32 round = 0; round < 2; ++round) {
      FBL_StPointedValue inItem(*f, &item);
      {
        FBL_StPointedValue inCheck(*f, &check);
        EXPECT_EQ(f->Get(), 4);
      }
      EXPECT_EQ(f->Get(), 3);
    }
    EXPECT_EQ(f->Get(), 2);
  }
  EXPECT_EQ(f->Get(), 1);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FieldBulkBuildTest);

}  // namespace

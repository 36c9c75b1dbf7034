// Secondary indexes over fixed-size keys that repeat (counted pages, runs of big pages):
// random adds and deletes over few distinct keys against a std::multimap, with counts,
// min/max, first and last n, range loads with every kind of bound and the index's
// invariants after every step, in both byte orders, in the least cache and across
// reopening.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "storage/fbl_sx_not_unique.h"
#include "tests/support/index_field_double.h"
#include "tests/support/index_fixture.h"
#include "tests/support/index_multi_model.h"

namespace {

// RecIDs a 1 KB page of one 4-byte key holds.
constexpr u32 kPerBigPage = (1024 - 4 - 8) / 4;

class CountedModelTest : public IndexTest<FBL_SXNotUnique> {
 protected:
  // Few distinct keys, the first drawn far more often, so that its RecIDs fill runs of
  // three pages and more, which the later deletes empty again.
  template <class T>
  void RunModel(u8 type, FBL_SortHashFunc hash, u16 groups, std::vector<T> keys, u32 seed) {
    IndexFieldDouble<T> field(type, hash, groups);
    FieldDoubleSubject<FBL_SXNotUnique, IndexFieldDouble<T>, T> subject(*this, field);
    const auto draw = [keys](std::mt19937& random) {
      return random() % 100 < 60 ? keys.front() : keys[random() % keys.size()];
    };
    MultiIndexModel<T, decltype(subject)> model(subject, draw, 6000, seed);
    model.Run(5000, 600);
    EXPECT_GE(model.LongestList(), 3 * kPerBigPage + 1);
  }
};

TEST_P(CountedModelTest, LongsInTwoHundredFiftySixGroups) {
  // Keys on both sides of group boundaries.
  RunModel<i32>(kTypeLong, FBL_SortHashOfLong, 256,
                {(1 << 24) - 1, 1 << 24, 0, -1, 7, std::numeric_limits<i32>::max()}, GetParam() + 1);
}

TEST_P(CountedModelTest, DoublesInOneGroup) {
  RunModel<double>(kTypeDouble, nullptr, 1, {2.5, -1e9, 0.0, 1e9, 3.0}, GetParam() + 2);
}

TEST_P(CountedModelTest, LongLongsWithoutHashTable) {
  RunModel<i64>(kTypeLLong, nullptr, 0, {i64(1) << 40, 0, -(i64(1) << 50), 5}, GetParam() + 3);
}

INSTANTIATE_BYTE_ORDERS(CountedModelTest);

}  // namespace

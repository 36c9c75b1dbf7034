// Byte-value indexes: random adds and deletes over all 256 values, a few of them hot so
// that their RecIDs fill runs of pages, against a std::multimap, with the page
// invariants checked after every step, in both byte orders, in the least cache and
// across reopening; the layout of a page on disk; the cases of the page class as one
// table; damaged pages; each write and size change of a step of adds and deletes
// failing once, and every stop in one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "storage/fbl_adressed_page.h"
#include "storage/fbl_sx_on_byte.h"
#include "tests/support/error_of.h"
#include "tests/support/index_field_double.h"
#include "tests/support/index_failures.h"
#include "tests/support/index_fixture.h"
#include "tests/support/index_multi_model.h"

namespace {

using ByteField = IndexFieldDouble<u8>;
using ByteIndexTest = IndexTest<FBL_SXOnBYTE>;

// 256 covers the values 0 to 255, and the tests pass a value straight to GetEntry() of the hash
// table as the number of its group.
ByteField MakeByteField() { return ByteField(kTypeByte, FBL_SortHashOfByte, 256); }

// RecIDs a 1 KB page holds.
constexpr u32 kPerPage = (1024 - 8) / 4;

class ByteIndexModelTest : public ByteIndexTest {};

TEST_P(ByteIndexModelTest, RandomAddsAndDeletesOverEveryByteValue) {
  ByteField field = MakeByteField();
  FieldDoubleSubject<FBL_SXOnBYTE, ByteField, u8> subject(*this, field);
  // Three hot values (the first, a middle and the last group) fill runs of pages; the
  // rest spread over all 256 values.
  // The first 256 draws are every value once.
  const auto draw = [next = 0u](std::mt19937& random) mutable -> u8 {
    // The counter lives in the closure, hence the mutable lambda; the random generator is not
    // touched until all 256 values are out.
    if (next < 256) return static_cast<u8>(next++);
    const u32 roll = random() % 100;
    // Of the later draws about 65 in 100 give 0, 7 give 131 and 5 give 255; the other 23 are
    // spread evenly over all values, the hot ones included.
    if (roll < 65) return 0;
    if (roll < 72) return 131;
    if (roll < 77) return 255;
    return static_cast<u8>(random());
  };
  MultiIndexModel<u8, decltype(subject)> model(subject, draw, 9000, GetParam() + 11);
  model.Run(4000, 700);
  // Shows that the draws did what they are for: a list of 3 * 254 = 762 RecIDs cannot fit on fewer
  // than three pages.
  EXPECT_GE(model.LongestList(), 3 * kPerPage);
}

INSTANTIATE_BYTE_ORDERS(ByteIndexModelTest);

// ---------------------------------------------------------------------------------
// Cases

class ByteIndexCaseTest : public ByteIndexTest {
 public:
  ByteField mBytes = MakeByteField();

  void Add(u32 recID, u8 value) { AddPairOf(mBytes, recID, value); }
  void Delete(u32 recID) { DeletePairOf(mBytes, recID); }
  u32 Count(u8 value, bool* found = nullptr) { return CountOf(mBytes, value, found); }
  // The flags stand outside the bounds in the call: lowIncl first, highIncl last. The forms are
  // made within the call expression, so the pointers to their bytes hold until SetItems has taken
  // the result.
  std::vector<u32> Range(u8 low, bool lowIncl, u8 high, bool highIncl) {
    return SetItems(mIndex->LoadRangeAsArraySet(lowIncl, ByteField::Form(low).data(), ByteField::Form(high).data(),
                                                highIncl));
  }
  // The cast is unchecked and relies on this index using addressed pages. The page object is moved
  // by GoToPage(), so callers open the index and go to a page before they read from it.
  FBL_AdressedPage& Page() { return static_cast<FBL_AdressedPage&>(mIndex->GetLogicalPage()); }
  // The logical pages of a value's group.
  u32 GroupPages(u8 value) {
    mIndex->Open();
    const FBL_HashTable& table = mIndex->GetHashTable();
    // An entry of 0 means that the value has no group, since logical pages count from 1. Otherwise
    // the pages of a group are consecutive: first page 4 and last page 6 give 6 - 4 + 1 = 3.
    const u32 pages = table.GetEntry(value) == 0 ? 0 : table.GetLastPageOfGroup(value) - table.GetEntry(value) + 1;
    mIndex->Close();
    return pages;
  }
  // Meant for the first page of a group, where the tests expect the total for all its pages, as
  // opposed to GetCount(), which counts the RecIDs of the one page.
  u32 TotalOnPage(u32 page) {
    mIndex->Open();
    Page().GoToPage(page);
    const u32 total = Page().GetGroupTotal();
    mIndex->Close();
    return total;
  }
};

struct ByteCase {
  const char* name;
  std::function<void(ByteIndexCaseTest&)> run;
};

const ByteCase kByteCases[] = {
    {"FindValue gives the group total, also over several pages; an unused value false and 0",
     [](ByteIndexCaseTest& t) {
       // At 254 RecIDs a page, 600 fill two pages and leave 92 on a third, so a count of 600 can
       // come from the group total but not from a single page.
       for (u32 r = 1; r <= 600; ++r) t.Add(r, 40);
       t.Add(601, 41);
       EXPECT_EQ(t.GroupPages(40), 3u);
       bool found = false;
       EXPECT_EQ(t.Count(40, &found), 600u);
       EXPECT_TRUE(found);
       EXPECT_EQ(t.Count(41, &found), 1u);
       EXPECT_TRUE(found);
       // found is still true from the call before, so this also checks that FindValue writes false
       // instead of leaving the variable alone.
       EXPECT_EQ(t.Count(39, &found), 0u);
       EXPECT_FALSE(found);
     }},
    {"RecIDs in ascending order fill whole pages and never split one",
     [](ByteIndexCaseTest& t) {
       // 762 RecIDs are exactly three full pages. Had a full page been split in halves on the way,
       // the group would have more pages and some would hold fewer than 254.
       for (u32 r = 1; r <= 3 * kPerPage; ++r) t.Add(r, 7);
       EXPECT_EQ(t.GroupPages(7), 3u);
       t.mIndex->Open();
       for (u32 page = 1; page <= 3; ++page) {
         t.Page().GoToPage(page);
         EXPECT_EQ(t.Page().GetCount(), kPerPage) << "page " << page;
       }
       t.mIndex->Close();
     }},
    {"A RecID the page holds already changes neither the page, the group total nor the pair count",
     [](ByteIndexCaseTest& t) {
       for (u32 r = 10; r <= 50; r += 10) t.Add(r, 3);
       t.ExpectIndexUnchangedBy([&] {
         // AddPair takes just the RecID and reads the value from the field, so the field is set
         // first. 30 lies in the middle of 10 ... 50, not at an end where a simple comparison
         // would find it.
         t.mBytes.Set(3);
         t.mIndex->AddPair(30);
       });
       EXPECT_EQ(t.Count(3), 5u);
     }},
    {"Deleting every RecID of a group's first page moves the group total to its next page",
     [](ByteIndexCaseTest& t) {
       // Groups lie in the order of their values: 2 takes page 1, 5 takes pages 2 and 3 with 508
       // RecIDs, and 9 takes page 4. The neighbours show whether the entries around the removed
       // page stay right.
       t.Add(1, 2);
       for (u32 r = 1; r <= 2 * kPerPage; ++r) t.Add(100 + r, 5);
       t.Add(9000, 9);
       ASSERT_EQ(t.GroupPages(5), 2u);
       t.mIndex->Open();
       const u32 first = t.mIndex->GetHashTable().GetEntry(5);
       const u32 nine = t.mIndex->GetHashTable().GetEntry(9);
       t.mIndex->Close();
       // Removes 101 ... 354, the 254 RecIDs of the first page, and so empties that page exactly.
       for (u32 r = 1; r <= kPerPage; ++r) t.Delete(100 + r);
       EXPECT_EQ(t.GroupPages(5), 1u);
       t.mIndex->Open();
       // The second page of the group moves down into the number of the removed one, so the entry
       // of 5 stays, while the group of 9 behind it moves down by one.
       EXPECT_EQ(t.mIndex->GetHashTable().GetEntry(5), first);
       EXPECT_EQ(t.mIndex->GetHashTable().GetEntry(9), nine - 1);
       t.mIndex->Close();
       EXPECT_EQ(t.TotalOnPage(first), kPerPage);
       EXPECT_EQ(t.Count(5), kPerPage);
       t.ExpectSound();
     }},
    {"A range from 10 inclusive to 20 exclusive gives the values 10 ... 19, each one's RecIDs ascending",
     [](ByteIndexCaseTest& t) {
       std::vector<u32> expected;
       std::vector<std::pair<u32, u8>> adds;
       // RecIDs fall as values rise: 10 gets 900, 899, 898 and 11 gets 890, 889, 888. A result
       // sorted by RecID alone would therefore differ from one sorted by value first.
       for (u32 v = 8; v <= 22; ++v)
         for (u32 k = 0; k < 3; ++k) adds.push_back({1000 - v * 10 - k, u8(v)});
       for (const auto& [r, v] : adds) t.Add(r, v);
       // k runs 2, 1, 0, which turns the order of adding into ascending RecIDs: 898, 899, 900 for
       // the value 10. The values 8, 9 and 20 ... 22 lie outside the range.
       for (u32 v = 10; v < 20; ++v)
         for (u32 k = 3; k-- > 0;) expected.push_back(1000 - v * 10 - k);
       EXPECT_EQ(t.Range(10, true, 20, false), expected);
       // Exclusive of 9 and inclusive of 19 is the same; an empty range between values too.
       EXPECT_EQ(t.Range(9, false, 19, true), expected);
       EXPECT_EQ(t.Range(30, true, 40, true), std::vector<u32>());
       EXPECT_EQ(t.Range(12, false, 13, false), std::vector<u32>());
     }},
    {"Bounds in the first and the last group, and at open ends",
     [](ByteIndexCaseTest& t) {
       t.Add(5, 0);
       t.Add(6, 255);
       EXPECT_EQ(t.Range(0, false, 255, false), std::vector<u32>());
       EXPECT_EQ(t.Range(0, true, 255, true), (std::vector<u32>{5, 6}));
       // A null bound leaves that end open. Nothing lies above 255 or below 0, so the search must
       // stop at the edge of the table and not step to a group beyond it.
       EXPECT_EQ(SetItems(t.mIndex->LoadRangeAsArraySet(false, ByteField::Form(255).data(), nullptr, false)),
                 std::vector<u32>());
       EXPECT_EQ(SetItems(t.mIndex->LoadRangeAsArraySet(false, nullptr, ByteField::Form(0).data(), false)),
                 std::vector<u32>());
     }},
    {"Removing a RecID the index does not hold fails with 370 and changes nothing",
     [](ByteIndexCaseTest& t) {
       t.Add(4, 1);
       t.Add(8, 1);
       t.ExpectIndexUnchangedBy([&] {
         // 6 falls between the stored 4 and 8, so the value has a group and the failure comes from
         // the RecID alone.
         t.mBytes.Set(1);
         EXPECT_EQ(ErrorOf([&] { t.mIndex->DeletePair(6); }), ERR_INDEX_CORRUPTED);
       });
       EXPECT_EQ(t.Count(1), 2u);
     }},
    {"Min and max are the smallest RecID of the smallest value and the largest of the largest",
     [](ByteIndexCaseTest& t) {
       u32 r = 0;
       EXPECT_FALSE(t.mIndex->FindMinValue(r));
       t.Add(50, 9);
       t.Add(20, 9);
       t.Add(70, 3);
       t.Add(60, 3);
       // RecID 10 is the smallest of all but belongs to the largest value, so it must be neither
       // answer: the value decides first, then the RecID within its group.
       t.Add(10, 200);
       t.Add(90, 200);
       EXPECT_TRUE(t.mIndex->FindMinValue(r));
       EXPECT_EQ(r, 60u);
       EXPECT_TRUE(t.mIndex->FindMaxValue(r));
       EXPECT_EQ(r, 90u);
     }},
};

TEST_P(ByteIndexCaseTest, Cases) {
  for (const ByteCase& c : kByteCases) {
    SCOPED_TRACE(c.name);
    // The records are cleared before the index is opened, so that each case starts from an empty
    // table; ThrowOut() below removes the index file, as the next case uses the same code.
    mBytes.Records().clear();
    OpenIndex(mBytes);
    c.run(*this);
    ExpectSound();
    mIndex->Close();
    mIndex->ThrowOut();
    mIndex.reset();
  }
}

TEST_P(ByteIndexCaseTest, APageOnDiskIsItsCountTheGroupTotalAndTheRecIDs) {
  OpenIndex(mBytes);
  Add(30, 77);
  Add(10, 77);
  Add(20, 77);
  mIndex->Open();
  const u32 physical = mIndex->GetInventory().LogicalToPhysical(1);
  mIndex->Close();
  const std::vector<u8> bytes = IndexBytes();
  ::Bytes page(1024, FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder);
  // The RecIDs were added as 30, 10, 20 but are stored ascending. The count and the group total
  // are both 3 because the group has one page. The whole 1024 bytes are compared, the unused tail
  // too.
  page.U32(0, 3);
  page.U32(4, 3);
  page.U32(8, 10);
  page.U32(12, 20);
  page.U32(16, 30);
  // Physical pages count from 1 and start at byte 2048 of the index file: page 1 at 2048, page 2
  // at 3072.
  const size_t at = 2048 + size_t(physical - 1) * 1024;
  EXPECT_EQ(std::vector<u8>(bytes.begin() + at, bytes.begin() + at + 1024), page.Get());
  mIndex->Close();
}

TEST_P(ByteIndexCaseTest, DamagedCountsGive370) {
  OpenIndex(mBytes);
  for (u32 r = 1; r <= 10; ++r) Add(r, 4);
  mIndex->Open();
  const u32 physical = mIndex->GetInventory().LogicalToPhysical(1);
  mIndex->Close();
  // The first Close() pairs with the Open() just above, this one with OpenIndex(). The index has
  // to let go of its file before the raw writes below.
  mIndex->Close();
  mIndex.reset();
  const u64 page = 2048 + u64(physical - 1) * 1024;
  // 255 is one more than the 254 RecIDs a page holds; 0xFFFFFFFF would overflow a 32-bit size
  // computed as count * 4.
  for (u32 count : {255u, 0xFFFFFFFFu}) {
    {
      FBL_EmbededFile raw(mFile.get(), kTestIndexCode);
      raw.Open();
      char word[4];
      FBL_StoreU32(word, count, Swapped());
      WriteAt(raw, page, std::string(word, 4));
      raw.Close();
    }
    OpenIndex(mBytes);
    mBytes.Set(4);
    u32 r = 0;
    EXPECT_EQ(ErrorOf([&] { mIndex->FindMinValue(r); }), ERR_INDEX_CORRUPTED) << count;
    // The table gets the row before the add and loses it after the failure, so that records and
    // index agree again for the next round.
    mBytes.Records()[11] = 4;
    EXPECT_EQ(ErrorOf([&] { mIndex->AddPair(11); }), ERR_INDEX_CORRUPTED) << count;
    mBytes.Records().erase(11);
    EXPECT_EQ(ErrorOf([&] { mIndex->LoadFirstN(100, true); }), ERR_INDEX_CORRUPTED) << count;
    mIndex->Close();
    mIndex.reset();
  }
  // A page left with no RecID (a stop between a new page and its first RecID).
  {
    FBL_EmbededFile raw(mFile.get(), kTestIndexCode);
    raw.Open();
    // Four zero bytes read as 0 in both byte orders, so this write needs no swapping.
    WriteAt(raw, page, std::string(4, '\0'));
    raw.Close();
  }
  OpenIndex(mBytes);
  u32 r = 0;
  EXPECT_EQ(ErrorOf([&] { mIndex->FindMaxValue(r); }), ERR_INDEX_CORRUPTED);
  EXPECT_NE(mIndex->CheckIndex(), "");
  mIndex->Close();
}

INSTANTIATE_BYTE_ORDERS(ByteIndexCaseTest);


// ---------------------------------------------------------------------------------
// Failing disk operations and stops

class ByteIndexFailureTest : public IndexFailureTest<FBL_SXOnBYTE, ByteField, u8> {
 protected:
  std::unique_ptr<ByteField> MakeField() override {
    return std::make_unique<ByteField>(kTypeByte, FBL_SortHashOfByte, 256);
  }
  // Two hot values: their RecIDs fill runs of pages.
  u8 Draw(std::mt19937& random) override { return random() % 2 ? 5 : 200; }
};

TEST_P(ByteIndexFailureTest, EachWriteAndSizeChangeFailingOnceInAStepOfAddsAndDeletes) { RunFaultSweep(); }

TEST_P(ByteIndexFailureTest, EveryStopInAStepOfAddsAndDeletesOpensAsTheIndexOfTheTable) { RunCrashStates(5); }

INSTANTIATE_BYTE_ORDERS(ByteIndexFailureTest);

}  // namespace

// The Boolean field in containers of each byte order: a column of bits checked against
// a model through adds, writes and deletes and across reopening (searches both ways,
// the range table, the column's length and the sort map), assignment from every kind
// of number, text, the raw column and the diagnosis of a column of the wrong length.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_string.h"
#include "kernel/bf_bool.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_sort_map.h"
#include "tests/support/field_fixture.h"
#include "tests/support/test_cipher.h"

namespace {

using RecIDs = std::set<u32>;

RecIDs Members(const FBL_BitSet& set) {
  RecIDs ids;
  for (u32 r = 1; r <= set.GetMaxValue(); ++r)
    if (set.Include(r)) ids.insert(r);
  return ids;
}

RecIDs Taken(FBL_BitSet* set) {
  std::unique_ptr<FBL_BitSet> owned(set);
  return Members(*owned);
}

RecIDs Taken(FBL_ArraySet* set) {
  std::unique_ptr<FBL_ArraySet> owned(set);
  FBL_BitSet bits(1u << 12, *owned);
  return Members(bits);
}

class BoolTest : public FieldFixture {
 protected:
  BF_BOOL* AddBool() { return Adopt(new BF_BOOL("B", 0)); }

  // Live records and their values.
  std::map<u32, bool> mModel;

  RecIDs Having(std::optional<bool> low, bool lowIn, std::optional<bool> high, bool highIn) const {
    RecIDs ids;
    for (const auto& [r, v] : mModel) {
      if (low && !(v > *low || (lowIn && v == *low))) continue;
      if (high && !(v < *high || (highIn && v == *high))) continue;
      ids.insert(r);
    }
    return ids;
  }

  void Check(BF_BOOL* f) {
    const u32 t = 1, n = 0;
    EXPECT_EQ(Taken(f->Find(&t)), Having(true, true, true, true));
    EXPECT_EQ(Taken(f->Find(&n)), Having(false, true, false, true));
    EXPECT_EQ(Taken(f->FindAsArraySet(&t)), Having(true, true, true, true));
    EXPECT_EQ(Taken(f->FindAsArraySet(&n)), Having(false, true, false, true));
    // Every range: each bound missing, false or true, included or not.
    const std::optional<bool> bounds[] = {std::nullopt, false, true};
    for (const auto& low : bounds)
      for (const auto& high : bounds)
        for (int in = 0; in < 4; ++in) {
          const bool lowIn = in & 1, highIn = in & 2;
          const u32 l = low && *low, h = high && *high;
          SCOPED_TRACE(testing::Message() << "low " << (low ? int(*low) : -1) << lowIn << " high "
                                          << (high ? int(*high) : -1) << highIn);
          const RecIDs expect = Having(low, lowIn, high, highIn);
          EXPECT_EQ(Taken(f->Find(low ? &l : nullptr, lowIn, high ? &h : nullptr, highIn)), expect);
          EXPECT_EQ(Taken(f->FindAsArraySet(low ? &l : nullptr, lowIn, high ? &h : nullptr, highIn)), expect);
          FBL_String lt(low && *low ? "TRUE" : "0"), ht(high && *high ? "1" : "false");
          EXPECT_EQ(Taken(f->Find(low ? &lt : nullptr, lowIn, high ? &ht : nullptr, highIn)), expect);
        }
    const u32 max = mTable->GetMaxRecID();
    EXPECT_EQ(f->GetColumn()->GetLength(), max ? (max - 1) / 8 + 1 : 0u);
    FBL_String report;
    if (max) EXPECT_TRUE(f->Diagnose_ForNotEmptyTable(report, true)) << report.c_str();
    for (const auto& [r, v] : mModel) {
      EXPECT_EQ(f->ReadRecord(r, nullptr), 1u);
      EXPECT_EQ(f->Get(), v) << r;
      EXPECT_FALSE(f->IsNull());
    }
    // A sort map built now ranks every record.
    f->DropSortMap(true);
    FBL_SM* map = f->GetSM(true);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(f->GetSM(false), map);
    ASSERT_EQ(map->GetCount(), max + 1);
    EXPECT_EQ(map->Get(0), mModel.size() > 2 ? 1u : 0u);
    for (u32 r = 1; r <= max; ++r) {
      auto it = mModel.find(r);
      EXPECT_EQ(map->Get(r), it != mModel.end() && it->second ? 2u : 1u) << r;
    }
  }
};

// Adds, writes and deletes in a seeded order, each step and each reopening checked
// against the model; the ninth record makes a column of 2 bytes.
TEST_P(BoolTest, RecordCyclesMatchTheModel) {
  BF_BOOL* f = AddBool();
  EXPECT_EQ(f->GetFlags() & (kFBL_Indexed | kFBL_Stored | kFBL_Unique | kFBL_Nullable), kFBL_Indexed | kFBL_Stored);
  mTable->CreateAll();
  Check(f);
  std::mt19937 random(33);
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    const u32 pick = random() % 10;
    const bool value = random() % 2;
    if (mModel.size() < 3 || pick < 5) {
      f->Put(value);
      mModel[mTable->AddRecord(false)] = value;
    } else {
      auto it = mModel.begin();
      std::advance(it, random() % mModel.size());
      ASSERT_TRUE(mTable->GoToRecord(it->first));
      if (pick < 8) {
        f->Put(value);
        mTable->UpdateRecord(false);
        it->second = value;
      } else {
        mTable->DeleteRecord(true);
        mModel.erase(it);
      }
    }
    Check(f);
    if (mTable->GetMaxRecID() == 9) EXPECT_EQ(f->GetColumn()->GetLength(), 2u);
    if (step % 15 == 14) {
      ReopenWorld();
      f = AddBool();
      mTable->OpenAll();
      Check(f);
    }
  }
  mTable->CloseAll();
}

// Record 9 is bit 0 of the second byte; SetColumn writes raw bits (what a read cached
// before is not served again) and never lengthens the column.
TEST_P(BoolTest, ColumnBitsAndSetColumn) {
  BF_BOOL* f = AddBool();
  mTable->CreateAll();
  for (u32 r = 1; r <= 9; ++r) {
    f->Put(r == 9 || r == 2);
    mModel[mTable->AddRecord(false)] = r == 9 || r == 2;
  }
  u8 raw[2];
  f->GetColumn()->SetPosition(0);
  f->GetColumn()->Read(reinterpret_cast<char*>(raw), 2);
  EXPECT_EQ(raw[0], 0x02);
  EXPECT_EQ(raw[1], 0x01);
  f->ReadRecord(1, nullptr);
  EXPECT_FALSE(f->Get());
  const u8 bits[] = {0xFD, 0x00, 0xFF};
  f->SetColumn(bits, 3);
  EXPECT_EQ(f->GetColumn()->GetLength(), 2u);
  for (u32 r = 1; r <= 9; ++r) mModel[r] = r != 2 && r != 9;
  Check(f);
  mTable->CloseAll();
}

// Taking the cipher off cuts the column back to its bits (2 bytes for 9 records), not to
// four bytes a record.
TEST_P(BoolTest, APlainColumnAgainHoldsOneBitARecord) {
  BF_BOOL* f = AddBool();
  mTable->CreateAll();
  for (u32 r = 1; r <= 9; ++r) {
    f->Put(r % 3 == 0);
    mModel[mTable->AddRecord(false)] = r % 3 == 0;
  }
  const FBL_TSharablePtr<FBL_Encryption> none;
  const FBL_TSharablePtr<FBL_Encryption> enc(new TestCipher(FBL_Encryption::kEncrypt));
  const FBL_TSharablePtr<FBL_Encryption> dec(new TestCipher(FBL_Encryption::kDecrypt));
  f->ChangeEncryption(none, enc, dec);
  f->ChangeEncryption(dec, none, none);
  EXPECT_EQ(f->GetColumn()->GetLength(), 2u);
  Check(f);
  mTable->CloseAll();
}

// A column longer than the table is read only as far as the table goes; one of the
// wrong length fails the diagnosis with both lengths.
TEST_P(BoolTest, ColumnOfTheWrongLength) {
  BF_BOOL* f = AddBool();
  mTable->CreateAll();
  for (u32 r = 1; r <= 3; ++r) {
    f->Put(r != 2);
    mModel[mTable->AddRecord(false)] = r != 2;
  }
  f->GetColumn()->Set(200, true);
  const u32 t = 1, n = 0;
  EXPECT_EQ(Taken(f->Find(&t)), (RecIDs{1, 3}));
  EXPECT_EQ(Taken(f->Find(&n)), (RecIDs{2}));
  FBL_String report;
  EXPECT_FALSE(f->Diagnose_ForNotEmptyTable(report, false));
  EXPECT_STREQ(report.c_str(), "");
  EXPECT_FALSE(f->Diagnose_ForNotEmptyTable(report, true));
  EXPECT_STREQ(report.c_str(),
               "(!) Table has 3 physical records so Bool field must have length = 1 but it is = 25\n");
  for (u32 r = 4; r <= 9; ++r) {
    f->Put(false);
    mModel[mTable->AddRecord(false)] = false;
  }
  f->GetColumn()->SetItemsCount(9);
  f->GetColumn()->SetLength(1);
  report = FBL_String();
  EXPECT_FALSE(f->Diagnose_ForNotEmptyTable(report, true));
  EXPECT_STREQ(report.c_str(),
               "(!) Table has 9 physical records so Bool field must have length = 2 but it is = 1\n");
  // Record 9 lies past the short column: false.
  f->ReadRecord(9, nullptr);
  EXPECT_FALSE(f->Get());
  mTable->CloseAll();
}

// Truth from every kind of source: the low-order byte of its value.
TEST_P(BoolTest, AssignTakesTheLowOrderByte) {
  BF_BOOL* f = AddBool();
  struct Case {
    u8 type;
    const char* text;
    bool expect;
  };
  const Case cases[] = {
      {kTypeLong, "256", false},   {kTypeLong, "257", true},    {kTypeLong, "0", false},
      {kTypeULong, "4294967041", true},  // 0xFFFFFF01
      {kTypeByte, "1", true},      {kTypeShort, "512", false},  {kTypeShort, "-255", true},
      {kTypeUShort, "768", false}, {kTypeMedium, "256", false}, {kTypeMedium, "-1", true},
      {kTypeLLong, "1099511627776", false},  // 2^40
      {kTypeULLong, "1099511627777", true},  {kTypeFloat, "256", false},  {kTypeFloat, "1.9", true},
      {kTypeDouble, "0.9", false}, {kTypeDouble, "257.5", true},  {kTypeDouble, "nan", false},
      {kTypeDate, "1.1.2001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.text);
    std::unique_ptr<FBL_BaseField> source(NewNumericField(c.type, "S", 0));
    source->SetString(c.text);
    if (c.type == kTypeDouble && std::string(c.text) == "nan") {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      source->SetValue(&nan);
    }
    f->Put(!c.expect);
    f->SetChanged(false);
    f->Assign(*source);
    EXPECT_EQ(f->Get(), c.expect);
    EXPECT_TRUE(f->IsChanged());
    EXPECT_FALSE(f->IsNull());
  }
  BF_BOOL other("O", 0);
  other.Put(true);
  f->Assign(other);
  EXPECT_TRUE(f->Get());
  // A NULL source (a Boolean never is one) gives false and the NULL flag.
  std::unique_ptr<FBL_BaseField> blank(NewNumericField(kTypeLong, "S", kFBL_Nullable));
  blank->SetString("7");
  blank->SetBlank();
  f->Put(true);
  f->Assign(*blank);
  EXPECT_FALSE(f->Get());
  EXPECT_TRUE(f->GetNullFlag());
}

TEST_P(BoolTest, TextTokensAndOldValues) {
  BF_BOOL* f = AddBool();
  for (const char* yes : {"true", "True", "TRUE", "1", "1abc", "truest"}) {
    f->SetBlank();
    f->SetString(yes);
    EXPECT_TRUE(f->Get()) << yes;
    EXPECT_FALSE(f->IsNull());
    EXPECT_TRUE(f->IsChanged());
  }
  for (const char* no : {"yes", "0", "", "tru", " true", "false"}) {
    f->SetString(no);
    EXPECT_FALSE(f->Get()) << no;
  }
  char buffer[8];
  f->Put(true);
  f->GetString(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "1");
  f->Put(false);
  f->GetString(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "0");
  EXPECT_EQ(f->GetBytes(), 4u);
  EXPECT_EQ(f->GetMaxTextLength(), 5u);
  EXPECT_EQ(f->GetHashDS()->mGroups, 2);
  char text[] = "42 rest";
  char* at = text;
  std::unique_ptr<FBL_String> token(f->GetTokenValue(at));
  EXPECT_STREQ(token->c_str(), "42");
  EXPECT_STREQ(at, " rest");
  // Flags: Unique and Nullable never come, Indexed never goes.
  f->SetFlags(kFBL_Unique | kFBL_Nullable, false);
  f->ClearFlags(kFBL_Indexed, false);
  EXPECT_EQ(f->GetFlags() & (kFBL_Indexed | kFBL_Unique | kFBL_Nullable), kFBL_Indexed);
  EXPECT_EQ(f->GetNullFile(), nullptr);
  EXPECT_EQ(f->GetIndex(), nullptr);

  mTable->CreateAll();
  f->Put(true);
  const u32 r = mTable->AddRecord(false);
  f->Put(false);
  mTable->AddRecord(false);
  ASSERT_TRUE(mTable->GoToRecord(r));
  f->LoadOldValue();
  EXPECT_FALSE(f->NewValueDiffer());
  f->Put(false);
  EXPECT_TRUE(f->NewValueDiffer());
  mTable->CloseAll();
}

// A calculated Boolean is true for every value of its expression but 0, has no column,
// and is computed for the record when it is read as text or assigned from.
TEST_P(BoolTest, ACalculatedBooleanIsItsExpressionNotZero) {
  BF_BOOL* f = Adopt(new BF_BOOL("Calc", 0), false);
  f->SetMethod("something", false, false);
  f->GetDescriptor()->mMethod = new FixedItem(0);
  f->ConnectToTable(mTable.get(), true, true);
  EXPECT_EQ(f->GetValueFile(), nullptr);
  auto* item = static_cast<FixedItem*>(f->GetDescriptor()->mMethod);
  struct Case {
    double value;
    bool isNull;
    bool expect;
  };
  const Case cases[] = {{1, false, true}, {0, false, false}, {-5, false, true}, {256, false, true}, {0, true, false}};
  for (const Case& c : cases) {
    item->mValue = c.value;
    item->mNull = c.isNull;
    f->DoMethod(3, f->GetValue());
    EXPECT_EQ(f->Get(), c.expect) << c.value;
    EXPECT_EQ(f->GetNullFlag(), c.isNull) << c.value;
    EXPECT_EQ(f->GetRecID(), 3u);
    std::unique_ptr<FBL_String> text(f->GetString(10u));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->c_str(), c.expect ? "1" : "0");
    BF_BOOL target("T", 0);
    item->mValue = c.value;
    target.Assign(*f);
    EXPECT_EQ(target.Get(), c.expect) << c.value;
  }
}

// Only the sort map follows records: a new record drops it, a deleted one ranks 0.
TEST_P(BoolTest, SortMapUpkeep) {
  BF_BOOL* f = AddBool();
  mTable->CreateAll();
  for (bool v : {true, false, true}) {
    f->Put(v);
    mTable->AddRecord(false);
  }
  FBL_SM* map = f->GetSM(true);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Get(0), 1u);
  f->DeleteFromIndex(true, 2);
  EXPECT_EQ(map->Get(2), 0u);
  f->AddToIndex(4, nullptr, nullptr, true);
  EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
  EXPECT_EQ(f->GetSM(false), nullptr);
  f->Put(true);
  mTable->AddRecord(false);
  map = f->GetSM(true);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetCount(), 5u);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(BoolTest);

}  // namespace

// The formulas and their tasks: aggregates of every numeric type against a model, the
// Boolean stops, the regular-expression search (case folding of Windows-1252, a pattern
// that does not compile, the retry limit), the replace over a share of the table below
// and at 30 % (per-record index upkeep against drop and rebuild, the index then what a
// fresh build gives), locked records, failures in the walk and in the key upkeep, and
// the progress.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/fbl_formula.h"
#include "kernel/fbl_formula_task.h"
#include "kernel/fbl_table.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/task_fixtures.h"
#include "tests/support/text_field_double.h"

namespace {

FBL_BitSet* Records(u32 from, u32 to, u32 max) {
  auto* set = new FBL_BitSet(max);
  set->SetBits(from, to);
  return set;
}

// Runs a read-only formula over records 1..n of a field; the task is gone afterwards.
template <class Formula>
double Use(FBL_BaseField* f, Formula* formula, u32 n, FBL_Progresser* progresser = nullptr) {
  FBL_UseFormula task(f, formula, Records(1, n, n), true);
  if (progresser) task.SetProgresser(progresser, false);
  task.Run();
  return static_cast<Formula*>(task.GetFormula())->GetResult();
}

// Counts the values handed over (the counter outlives the task, which deletes the formula).
template <class Base>
class Counted : public Base {
 public:
  Counted(u8 type, u32* calls) : Base(type), mCalls(calls) {}
  bool DoFormula(u32 recID, const void* value, bool isNull) override {
    ++*mCalls;
    return Base::DoFormula(recID, value, isNull);
  }

 private:
  u32* mCalls;
};

class FormulaTest : public FieldFixture {};

struct TypeRange {
  u8 type;
  i64 low;
  u64 high;  // the draws are low + [0, high - low]
};

TEST_P(FormulaTest, AggregatesOfEveryNumericTypeFollowTheModel) {
  const TypeRange types[] = {{kTypeByte, 0, 255},
                             {kTypeShort, -32768, 32767},
                             {kTypeUShort, 0, 65535},
                             {kTypeMedium, -(1 << 23), (1 << 23) - 1},
                             {kTypeUMedium, 0, (1 << 24) - 1},
                             {kTypeLong, INT32_MIN, INT32_MAX},
                             {kTypeULong, 0, UINT32_MAX},
                             {kTypeLLong, INT64_MIN / 2, INT64_MAX / 2},
                             {kTypeULLong, 0, UINT64_MAX},
                             {kTypeFloat, -1000000, 1000000},
                             {kTypeDouble, INT64_MIN / 4, INT64_MAX / 4}};
  std::mt19937_64 random(28);
  for (const TypeRange& t : types) {
    SCOPED_TRACE(int(t.type));
    ReopenWorld();
    FBL_BaseField* f = Adopt(NewNumericField(t.type, "V", kFBL_Nullable));
    mTable->CreateAll();
    const u32 n = 300;
    std::vector<std::optional<double>> model;
    for (u32 r = 1; r <= n; ++r) {
      if (random() % 5 == 0) {
        f->SetBlank();
        model.emplace_back();
      } else {
        const u64 span = t.high - u64(t.low);
        const u64 draw = span == UINT64_MAX ? random() : random() % (span + 1);
        const u64 bits = u64(t.low) + draw;
        std::string text;
        double expected;
        if (t.type == kTypeULLong) {
          text = std::to_string(bits);
          expected = double(bits);
        } else if (t.type == kTypeDouble) {
          expected = double(i64(bits)) + 0.25;
          char buffer[64];
          std::snprintf(buffer, sizeof buffer, "%.17g", expected);
          text = buffer;
        } else {
          text = std::to_string(i64(bits));
          expected = t.type == kTypeFloat ? double(float(i64(bits))) : double(i64(bits));
        }
        f->SetString(text.c_str());
        model.emplace_back(expected);
      }
      f->WriteRecord(r);
    }
    mTable->MarkRecords(n);
    double max = 0, min = 0, sum = 0;
    bool first = true;
    for (const auto& v : model) {
      if (!v) continue;
      max = first || *v > max ? *v : max;
      min = first || *v < min ? *v : min;
      sum += *v;
      first = false;
    }
    EXPECT_EQ(Use(f, new FBL_MaxFormula(t.type), n), max);
    EXPECT_EQ(Use(f, new FBL_MinFormula(t.type), n), min);
    EXPECT_EQ(Use(f, new FBL_SumFormula(t.type), n), sum);
    mTable->CloseAll();
  }
}

TEST_P(FormulaTest, TypesWithoutNumberAndEmptySetsGiveZero) {
  BF_LONG* f = Adopt(new BF_LONG("V", 0));
  mTable->CreateAll();
  Fill(f, {5, 7});
  EXPECT_EQ(Use(f, new FBL_SumFormula(kTypeDate), 2), 0);
  FBL_MaxFormula* max = new FBL_MaxFormula(kTypeLong);
  FBL_UseFormula task(f, max, new FBL_BitSet(2), true);
  task.Run();
  EXPECT_EQ(max->GetResult(), 0);
  EXPECT_EQ(task.GetState(), FBL_Task::kFinished);
  mTable->CloseAll();
}

// Over a Boolean column the walk stops at the first deciding value after the first value.
TEST_P(FormulaTest, BooleanMaximumAndMinimumStopTheWalk) {
  struct Case {
    std::vector<std::optional<u32>> values;
    bool max;
    double result;
    u32 calls;
  };
  const Case cases[] = {
      {{0, 0, 1, 0, 1}, true, 1, 3},
      {{1, 0, 1, 0}, true, 1, 3},  // a true first value does not stop
      {{0, 0, 0}, true, 0, 3},
      {{1, std::nullopt, 0, 1}, false, 0, 3},
      {{0, 1, 0, 1}, false, 0, 3},
      {{1, 1}, false, 1, 2},
  };
  for (const Case& c : cases) {
    ReopenWorld();
    BF_ULONG* f = Adopt(new BF_ULONG("Flag", kFBL_Nullable));
    mTable->CreateAll();
    Fill(f, c.values);
    const u32 n = u32(c.values.size());
    RecordingProgresser progress;
    u32 calls = 0;
    const double result = c.max ? Use(f, new Counted<FBL_MaxFormula>(kTypeBoolean, &calls), n, &progress)
                                : Use(f, new Counted<FBL_MinFormula>(kTypeBoolean, &calls), n, &progress);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls, c.calls);
    // A stop sends neither 100 nor 200.
    const bool stopped = c.calls < n;
    EXPECT_EQ(!progress.percents.empty() && progress.percents.back() == 200, !stopped);
    mTable->CloseAll();
  }
}

TEST_P(FormulaTest, ProgressRunsOnePercentPerRecordThenHundredAndTwoHundred) {
  BF_LONG* f = Adopt(new BF_LONG("V", 0));
  mTable->CreateAll();
  Fill(f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  RecordingProgresser use;
  EXPECT_EQ(Use(f, new FBL_SumFormula(kTypeLong), 10, &use), 55);
  EXPECT_EQ(use.percents, PercentsUpTo(10, {100, 200}));
  const i32 v = 3;
  RecordingProgresser apply;
  FBL_ApplyFormula task(f, new FBL_ReplaceFormula(&v, 4), Records(1, 10, 10), true);
  task.SetProgresser(&apply, false);
  task.Run();
  EXPECT_EQ(apply.percents, PercentsUpTo(10, {100, 200}));
  mTable->CloseAll();
}

// ---- replace and the indexes ---------------------------------------------------------

// An Indexed Long field that counts the keys taken out of its index one by one, and can
// be made to fail its key insertion.
class WatchedLong : public BF_LONG {
 public:
  using BF_LONG::BF_LONG;
  void DeleteFromIndex(bool updateSortMap, u32 recID) override {
    ++deletes;
    BF_LONG::DeleteFromIndex(updateSortMap, recID);
  }
  void AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) override {
    if (!sorter && failAdds) throw xFBL_IndexError(ERR_INDEX, "key upkeep failed");
    BF_LONG::AddToIndex(recID, sorter, value, updateSortMap);
  }
  u32 deletes = 0;
  bool failAdds = false;
};

// Fails on record failAt.
class FailingFormula : public FBL_ReplaceFormula {
 public:
  FailingFormula(const i32* value, u32 failAt) : FBL_ReplaceFormula(value, 4), mFailAt(failAt) {}
  bool DoFormula(u32 recID, void* value, bool& isNull) override {
    if (recID == mFailAt) throw xFBL_FieldError(ERR_FIELD, "formula failed");
    return FBL_ReplaceFormula::DoFormula(recID, value, isNull);
  }

 private:
  u32 mFailAt;
};

class ReplaceTest : public FieldFixture {
 protected:
  static constexpr u32 kRecords = 100;

  void Make() {
    mF = Adopt(new WatchedLong("V", kFBL_Indexed));
    mF->GetDescriptor()->mSysRecID = mF->WriteSysItem();
    mTable->CreateAll();
    for (u32 r = 1; r <= kRecords; ++r) {
      mF->Put(i32(r % 7));
      mF->WriteRecord(r);
      mModel.push_back(i32(r % 7));
    }
    mTable->MarkRecords(kRecords);
    mF->Reindex();
  }
  // Replaces records 1..count by value; what the model then holds (locked records kept).
  void Replace(u32 count, i32 value, FBL_Formula* formula = nullptr) {
    FBL_ApplyFormula task(mF, formula ? formula : new FBL_ReplaceFormula(&value, 4), Records(1, count, kRecords),
                          true);
    task.Run();
    Expect(count, value);
  }
  void Expect(u32 count, i32 value) {
    for (u32 r = 1; r <= count; ++r)
      if (!mTable->IsLocked(r)) mModel[r - 1] = value;
  }
  // The disk holds the model, and the index finds by every value what a build from the
  // disk would: the records with that value.
  void CheckAgainstModel() {
    for (u32 r = 1; r <= kRecords; ++r) {
      mF->ReadRecord(r, nullptr);
      ASSERT_EQ(mF->Get(), mModel[r - 1]) << r;
    }
    ASSERT_TRUE(mF->GetFlags() & kFBL_Indexed);
    for (i32 v : {0, 1, 2, 3, 4, 5, 6, 42}) EXPECT_EQ(Found(*mF, v), RecordsWith(v)) << "value " << v;
  }
  // The records the model gives value v.
  std::vector<u32> RecordsWith(i32 v) const {
    std::vector<u32> records;
    for (u32 r = 1; r <= kRecords; ++r)
      if (mModel[r - 1] == v) records.push_back(r);
    return records;
  }
  // The records the field's index finds by key, ascending.
  static std::vector<u32> Found(FBL_BaseField& field, i32 key) {
    std::unique_ptr<FBL_ArraySet> found(field.FindAsArraySet(&key));
    if (!found) return {};
    found->Sort();
    return std::vector<u32>(found->GetItems(), found->GetItems() + found->GetCount());
  }

  WatchedLong* mF = nullptr;
  std::vector<i32> mModel;
};

TEST_P(ReplaceTest, BelowThirtyPercentTheIndexIsKeptPerRecordFromThirtyItIsBuiltOnce) {
  Make();
  Replace(29, 42);
  EXPECT_EQ(mF->deletes, 29u);
  CheckAgainstModel();
  mF->deletes = 0;
  Replace(30, 9);
  EXPECT_EQ(mF->deletes, 0u);
  CheckAgainstModel();
  mTable->CloseAll();
}

// Twice the source's value of the record, read unless the source holds that record
// already (as a field item reads its field); depends on the source only.
class TwiceItem : public OBL_Item {
 public:
  explicit TwiceItem(BF_LONG* source) : mSource(source) {}
  i32 long_val(u32 recID) override {
    if (mSource->GetRecID() != recID) mSource->ReadRecord(recID, nullptr);
    mIsNull = false;
    return 2 * mSource->Get();
  }
  bool DependOn(FBL_BaseField* field) override { return field == mSource; }

 private:
  BF_LONG* mSource;
};

// The Indexed calculated fields that depend on the field are kept in step too, by record
// and by the rebuild; one that does not depend on it is left alone.
TEST_P(ReplaceTest, DependentCalculatedIndexesFollow) {
  Make();
  BF_LONG* twice = Adopt(new BF_LONG("Twice", kFBL_Method));
  twice->GetDescriptor()->mMethod = new TwiceItem(mF);
  BF_LONG* fixed = Adopt(new BF_LONG("Fixed", kFBL_Method));
  fixed->GetDescriptor()->mMethod = new FixedItem(5);
  twice->SetFlags(kFBL_Indexed, false);
  fixed->SetFlags(kFBL_Indexed, false);
  auto check = [&] {
    for (i32 v : {0, 3, 10, 40, 6}) EXPECT_EQ(Found(*twice, 2 * v), RecordsWith(v)) << "value " << v;
  };
  check();
  for (u32 count : {10u, 40u}) {
    SCOPED_TRACE(count);
    const i32 value = i32(count);
    FBL_ApplyFormula task(mF, new FBL_ReplaceFormula(&value, 4), Records(1, count, kRecords), true);
    task.Run();
    Expect(count, value);
    const auto& affected = task.GetAffectedFields();
    ASSERT_EQ(affected.GetCount(), 2u);
    EXPECT_EQ(affected[1], mF);
    EXPECT_EQ(affected[2], twice);
    EXPECT_TRUE(twice->GetFlags() & kFBL_Indexed);
    check();
  }
  CheckAgainstModel();
  mTable->CloseAll();
}

TEST_P(ReplaceTest, ALockedRecordKeepsItsValue) {
  Make();
  mTable->LockRecord(5, kFBL_ExclusiveLock, 1);
  mTable->LockRecord(60, kFBL_SharedLock, 2);
  Replace(kRecords, 42);
  CheckAgainstModel();
  mF->ReadRecord(5, nullptr);
  EXPECT_EQ(mF->Get(), 5);
  mTable->CloseAll();
}

TEST_P(ReplaceTest, ANullValueMakesEveryVisitedRecordNull) {
  Make();
  mF->SetFlags(kFBL_Nullable, true);
  FBL_ApplyFormula task(mF, new FBL_ReplaceFormula(nullptr, 0), Records(3, 4, kRecords), true);
  task.Run();
  for (u32 r = 2; r <= 5; ++r) {
    mF->ReadRecord(r, nullptr);
    EXPECT_EQ(mF->IsNull(), r == 3 || r == 4) << r;
  }
  mTable->CloseAll();
}

// The fields switched off come back Indexed, their index what the disk holds, when the
// walk fails part-way.
TEST_P(ReplaceTest, IndexesComeBackWhenTheWalkFails) {
  Make();
  const i32 v = 42;
  FBL_ApplyFormula task(mF, new FailingFormula(&v, 20), Records(1, 50, kRecords), true);
  EXPECT_EQ(ErrorOf([&] { task.Run(); }), ERR_FIELD);
  Expect(19, 42);
  CheckAgainstModel();
  mTable->CloseAll();
}

// A key insertion that fails takes the index out (built again from the disk when next
// needed); the walk goes on.
TEST_P(ReplaceTest, AFailingKeyUpkeepThrowsThatIndexOut) {
  Make();
  mF->failAdds = true;
  Replace(10, 42);
  mF->failAdds = false;
  EXPECT_FALSE(mF->GetIndex()->ExistsOnDisk());
  mF->CheckIndexFile();
  CheckAgainstModel();
  mTable->CloseAll();
}

TEST_P(ReplaceTest, AConstantFieldIsRefused) {
  BF_LONG* f = Adopt(new BF_LONG("C", kFBL_Constant));
  const i32 v = 1;
  // The refused task deletes what it was given to own (no leak under ASan).
  EXPECT_EQ(ErrorOf([&] { FBL_ApplyFormula task(f, new FBL_ReplaceFormula(&v, 4), new FBL_BitSet(1), true); }),
            ERR_FIELD_IS_CONSTANT);
}

// An array set the caller keeps is walked in record-id order from a copy.
TEST_P(ReplaceTest, ACallersArraySetIsWalkedInOrder) {
  Make();
  FBL_ArraySet set;
  const u32 items[] = {40, 3, 17};
  set.AppendItems(items, 3);
  const i32 v = 42;
  {
    FBL_ApplyFormula task(mF, new FBL_ReplaceFormula(&v, 4), &set, false);
    task.Run();
  }
  EXPECT_EQ(set.GetItems()[0], 40u);
  for (u32 r : items) mModel[r - 1] = 42;
  CheckAgainstModel();
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FormulaTest);
INSTANTIATE_BYTE_ORDERS(ReplaceTest);

// ---- regular expressions ----------------------------------------------------------------

// Runs a search over texts (NULL where missing); the records found.
std::vector<u32> Search(const std::vector<std::optional<std::string>>& texts, const char* pattern,
                        bool caseSensitive, bool useBlobData = false, std::string* error = nullptr) {
  TextFieldDouble field("T", kTypeText, 200);
  field.mRecords = texts;
  const u32 n = u32(texts.size());
  FBL_BitSet result(n);
  auto* formula = new FBL_RegExprFormula(&result, pattern, caseSensitive, nullptr);
  if (error) *error = formula->GetError() ? formula->GetError() : "";
  FBL_UseFormula task(&field, formula, Records(1, n, n), true, nullptr, useBlobData);
  task.Run();
  std::vector<u32> found;
  for (u32 r = 1; r <= n; ++r)
    if (result.Include(r)) found.push_back(r);
  return found;
}

TEST(RegExprFormula, CaseFoldsWindows1252Letters) {
  struct Case {
    const char* pattern;
    bool caseSensitive;
    const char* value;
    bool match;
  };
  const Case cases[] = {
      {"abc", false, "xxABCxx", true},   {"abc", true, "ABC", false},       {"ABC", true, "ABC", true},
      {"\xE9t\xE9", false, "\xC9T\xC9", true},  // été / ÉTÉ
      {"\xC9", true, "\xE9", false},
      {"\x9A", false, "\x8A", true},  // š / Š
      {"\x8A", false, "\x9A", true},     {"\x8A", true, "\x9A", false},     {"\x8C\x8E", false, "\x9C\x9E", true},
      {"\xFF", false, "\x9F", true},  // ÿ / Ÿ
      {"^a.c$", false, "AbC", true},     {"[a-c]+d", false, "xBCAD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Search({std::string(c.value)}, c.pattern, c.caseSensitive).size(), c.match ? 1u : 0u);
  }
}

TEST(RegExprFormula, NullsAreSkippedAndBlobDataSkipsEmptyRecords) {
  const std::vector<std::optional<std::string>> texts = {"apple", std::nullopt, "", "pineapple", "pear"};
  EXPECT_EQ(Search(texts, "apple", true), (std::vector<u32>{1, 4}));
  EXPECT_EQ(Search(texts, "apple", true, true), (std::vector<u32>{1, 4}));
  EXPECT_EQ(Search(texts, "^$", true), (std::vector<u32>{3}));
  // Records without data are not handed over at all.
  EXPECT_EQ(Search(texts, "^$", true, true), (std::vector<u32>{}));
}

TEST(RegExprFormula, APatternThatDoesNotCompileMatchesNothingAndKeepsTheText) {
  std::string error;
  EXPECT_EQ(Search({std::string("a("), std::string("a")}, "a(", false, false, &error), (std::vector<u32>{}));
  EXPECT_NE(error, "");
  FBL_BitSet result(1);
  FBL_RegExprFormula good(&result, "a", false, nullptr);
  EXPECT_EQ(good.GetError(), nullptr);
}

// Catastrophic backtracking is cut off by the retry limit and reported, never "no match".
TEST(RegExprFormula, RunawayBacktrackingThrows305) {
  TextFieldDouble field("T", kTypeText, 200);
  field.mRecords = {std::string("aaa"), std::string(40, 'a') + "b"};
  FBL_BitSet result(2);
  FBL_UseFormula task(&field, new FBL_RegExprFormula(&result, "(a+)+$", true, nullptr), Records(1, 2, 2), true);
  try {
    task.Run();
    FAIL() << "no error";
  } catch (const xFBL_Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), ERR_PARSER);
    ASSERT_NE(e.GetMessage(), nullptr);
    EXPECT_NE(std::string(e.GetMessage()), "");
  }
  EXPECT_TRUE(result.Include(1));
  EXPECT_NE(task.GetState(), FBL_Task::kFinished);
}

TEST(RegExprFormula, CaseTableHoldsTheCapitals) {
  reg_init_lookup_tables(nullptr);
  EXPECT_EQ(re_translate_table[0], 0);
  EXPECT_EQ(re_translate_table[u8('a')], u8('A'));
  EXPECT_EQ(re_translate_table[0xE9], 0xC9);
  EXPECT_EQ(re_translate_table[0x9A], 0x8A);
  EXPECT_EQ(re_translate_table[u8('1')], u8('1'));
}

}  // namespace

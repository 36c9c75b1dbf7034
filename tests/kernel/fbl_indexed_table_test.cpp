// The indexed table: its indexes kept in step through seeded adds, updates and deletes
// (edits left unwritten before a delete among them) and its WHERE trees, checked against
// the same rows in SQLite after every batch and after reopening, in both byte orders;
// unique values refused with everything as it was; the field-condition search; key
// failures that throw an index out; malformed trees.
//
// The table: U, a Nullable unique Long; N, a Nullable Indexed Long with repeated values
// (the place of a text column); C, an Indexed Long calculated from N (N / 3, -1 for a
// NULL N) by a hand-built expression; D, a Double without index.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/fbl_indexed_table.h"
#include "kernel/fbl_method_parser.h"
#include "kernel/obl_field_constraints.h"
#include "kernel/obl_item.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_index_file.h"
#include "tests/support/cursor_double.h"
#include "tests/support/error_of.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/table_fixture.h"

namespace {

using Value = std::optional<i32>;

// A Long whose key steps can be made to fail once, and whose condition search answers
// with a set the test gives (or fails).
class KeyFaultLong : public BF_LONG {
 public:
  using BF_LONG::BF_LONG;
  void AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) override {
    if (std::exchange(mFailAdd, false)) throw xFBL_Exception(ERR_INDEX_CORRUPTED, "key insertion made to fail");
    BF_LONG::AddToIndex(recID, sorter, value, updateSortMap);
  }
  void DeleteFromIndex(bool updateSortMap, u32 recID) override {
    if (std::exchange(mFailDelete, false)) throw xFBL_Exception(ERR_INDEX_CORRUPTED, "key removal made to fail");
    BF_LONG::DeleteFromIndex(updateSortMap, recID);
  }
  FBL_BitSet* MakeSearch() override {
    ++mSearches;
    if (mFailSearch) throw xFBL_Exception(ERR_ASSERTION_FAIL, "condition search made to fail");
    return mAnswer ? new FBL_BitSet(*mAnswer) : nullptr;
  }
  using BF_LONG::MakeSearch;

  bool mFailAdd = false;
  bool mFailDelete = false;
  bool mFailSearch = false;
  std::unique_ptr<FBL_BitSet> mAnswer;
  u32 mSearches = 0;
};

// C = N / 3, and -1 where N is NULL: the value N holds for its own record (its buffer,
// which holds the old value while old keys go), read from N's files for other records.
class ThirdOf : public OBL_Item {
 public:
  explicit ThirdOf(BF_LONG* input) : OBL_Item(kFunction), mInput(input) { mResultType = kResultInteger; }
  i32 long_val(u32 recID) override {
    mIsNull = 0;
    bool isNull;
    i32 v;
    if (!recID || recID == mInput->GetRecID()) {
      isNull = mInput->IsNull();
      v = mInput->Get();
    } else {
      isNull = mInput->GetNullFile()->Get(recID);
      mInput->ReadRecord(recID, reinterpret_cast<char*>(&v));
    }
    return isNull ? -1 : v / 3;
  }
  i64 llong_val(u32 recID) override { return long_val(recID); }
  double double_val(u32 recID) override { return long_val(recID); }
  bool IsDirty() override { return mInput->IsChanged(); }
  bool DependOn(FBL_BaseField* field) override { return field == mInput; }

 private:
  BF_LONG* mInput;
};

// Compiles every method text to C's expression over the fixture's N.
class ThirdOfParser : public FBL_MethodParser {
 public:
  explicit ThirdOfParser(BF_LONG*& input) : mInput(input) { FBL_SetMethodParser(this); }
  ~ThirdOfParser() override { FBL_SetMethodParser(nullptr); }
  OBL_Item* Parse(FBL_BaseObjectServices*, char*) override { return new ThirdOf(mInput); }

 private:
  BF_LONG*& mInput;
};

struct Row {
  Value u, n;
  double d = 0;
};

std::string Sql(const Value& v) { return v ? std::to_string(*v) : "NULL"; }

std::vector<u32> Ids(const FBL_BitSet* set) {
  std::vector<u32> ids;
  if (!set) return ids;
  for (u32 r = 1; r <= set->GetMaxValue(); ++r)
    if (set->Include(r)) ids.push_back(r);
  return ids;
}

class IndexedTableTest : public TableWorldTest {
 protected:
  void OpenWorld() override {
    OpenDatabase();
    auto* table = new FBL_IndexedTable(mDb.get(), kTableCode);
    mTable.reset(table);
    mU = Connect(new KeyFaultLong("U", kFBL_Nullable | kFBL_Indexed | kFBL_Unique));
    mN = Connect(new KeyFaultLong("N", kFBL_Nullable | kFBL_Indexed));
    mInputOfC = mN;
    mC = new BF_LONG("C", kFBL_Indexed);
    mC->SetMethod("N / 3", false, false);
    Connect(mC);
    mD = Connect(new BF_DOUBLE("D", 0));
    mTable->Init();
  }
  FBL_IndexedTable& Table() { return static_cast<FBL_IndexedTable&>(*mTable); }

  void Put(const Row& r) {
    if (r.u)
      mU->Put(*r.u);
    else
      mU->SetBlank();
    if (r.n)
      mN->Put(*r.n);
    else
      mN->SetBlank();
    mD->Put(r.d);
  }
  static i32 Third(const Value& n) { return n ? *n / 3 : -1; }
  bool UniqueTaken(const Value& u, u32 except = 0) const {
    if (!u) return false;
    for (const auto& [id, row] : mRows)
      if (id != except && row.u == u) return true;
    return false;
  }
  void MirrorPut(u32 id, const Row& r) {
    mSql.Exec("INSERT OR REPLACE INTO t VALUES(" + std::to_string(id) + ", " + Sql(r.u) + ", " + Sql(r.n) + ", " +
              std::to_string(Third(r.n)) + ", " + SqlReal(r.d) + ")");
    mRows[id] = r;
  }

  Row Draw(std::mt19937& random) {
    Row r;
    if (random() % 6) r.u = static_cast<i32>(random() % 400) - 200;
    if (random() % 5) r.n = static_cast<i32>(random() % 41) - 20;
    r.d = static_cast<double>(random() % 1000) / 8;
    return r;
  }
  u32 AnyLive(std::mt19937& random) const {
    auto it = mRows.begin();
    std::advance(it, random() % mRows.size());
    return it->first;
  }

  // The pair counts, the file left as it was (for a refused step).
  std::vector<u32> PairCounts() {
    std::vector<u32> counts;
    for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(mU), static_cast<FBL_BaseField*>(mN), static_cast<FBL_BaseField*>(mC)}) {
      auto* index = dynamic_cast<FBL_IndexFile*>(f->GetIndex());
      counts.push_back(index && index->ExistsOnDisk() ? index->GetPairCount() : ~0u);
    }
    return counts;
  }
  std::vector<u8> FlushedBytes() {
    mTable->Flush();
    mFile->Flush();
    return ReadWholeFile(mPath);
  }

  void Step(std::mt19937& random) {
    const u32 roll = random() % 10;
    if (mRows.empty() || roll < 4) {
      Row r = Draw(random);
      if (random() % 4 == 0 && !mRows.empty()) r.u = mRows.at(AnyLive(random)).u;
      Put(r);
      if (UniqueTaken(r.u)) {
        EXPECT_EQ(ErrorOf([&] { mTable->AddRecord(true); }), ERR_FIELD_IS_UNIQUE);
        return;
      }
      MirrorPut(mTable->AddRecord(true), r);
      return;
    }
    const u32 id = AnyLive(random);
    ASSERT_TRUE(mTable->GoToRecord(id));
    Row r = mRows.at(id);
    Row edited = Draw(random);
    const u32 which = random() % 8;
    if (which & 1) r.u = random() % 3 ? edited.u : mRows.at(AnyLive(random)).u;
    if (which & 2) r.n = edited.n;
    if (which & 4) r.d = edited.d;
    if (roll < 8) {
      Put(r);
      if (UniqueTaken(r.u, id)) {
        EXPECT_EQ(ErrorOf([&] { mTable->UpdateRecord(true); }), ERR_FIELD_IS_UNIQUE);
        return;
      }
      mTable->UpdateRecord(true);
      MirrorPut(id, r);
      return;
    }
    // A delete, at times after edits that are never written: the stored keys go.
    if (roll == 9) Put(r);
    mTable->DeleteRecord(false);
    mRows.erase(id);
    mSql.Exec("DELETE FROM t WHERE id = " + std::to_string(id));
  }

  // ---- trees and their SQL --------------------------------------------------------------

  struct Tree {
    std::unique_ptr<OBL_FieldConstraints> node;
    std::string sql;
  };
  std::string Column(FBL_BaseField* f) const { return f == mU ? "u" : f == mN ? "n" : "c"; }
  FBL_BaseField* AnyIndexed(std::mt19937& random) const {
    FBL_BaseField* fields[] = {mU, mN, mC};
    return fields[random() % 3];
  }
  i32 Probe(FBL_BaseField* f, std::mt19937& random) const {
    return f == mU ? static_cast<i32>(random() % 420) - 210
                   : f == mN ? static_cast<i32>(random() % 45) - 22 : static_cast<i32>(random() % 17) - 8;
  }
  // NOT is the complement within the table's records (NULL rows included).
  Tree Negated(Tree t) {
    t.node->SetNot(true);
    t.sql = "id NOT IN (SELECT id FROM t WHERE " + t.sql + ")";
    return t;
  }
  Tree Leaf(std::mt19937& random) {
    FBL_BaseField* f = AnyIndexed(random);
    const std::string col = Column(f);
    const std::string v = std::to_string(Probe(f, random));
    static const struct {
      OBL_SQLtoken op;
      const char* sql;
    } kOps[] = {{kSQL_Equal, " = "}, {kSQL_Less, " < "},          {kSQL_Greater, " > "}, {kSQL_LessEqual, " <= "},
                {kSQL_GreaterEqual, " >= "}, {kSQL_NotEqual, " <> "}, {kSQL_Null, ""},      {kSQL_IsNotNull, ""}};
    const auto& op = kOps[random() % 8];
    Tree t{std::make_unique<OBL_FieldConstraints>(op.op, nullptr, f, v.c_str()), ""};
    if (op.op == kSQL_Null)
      t.sql = col + " IS NULL";
    else if (op.op == kSQL_IsNotNull)
      t.sql = col + " IS NOT NULL";
    else if (op.op == kSQL_NotEqual)
      t.sql = "(" + col + " <> " + v + " OR " + col + " IS NULL)";
    else
      t.sql = col + op.sql + v;
    return t;
  }
  Tree InList(std::mt19937& random) {
    FBL_BaseField* f = AnyIndexed(random);
    auto* list = new OBL_FieldConstraints::ValueList(4, true);
    std::string sql;
    for (u32 k = 1 + random() % 3; k; --k) {
      const std::string v = std::to_string(Probe(f, random));
      list->Append(new FBL_String(v.c_str()));
      sql += (sql.empty() ? "" : ", ") + v;
    }
    Tree t{std::make_unique<OBL_FieldConstraints>(kSQL_Or, nullptr, nullptr), Column(f) + " IN (" + sql + ")"};
    t.node->SetField(f);
    t.node->SetInList(list);
    return t;
  }
  // The sub-select's rows, NULLs among them, through a cursor over a column of its own.
  Tree InSubSelect(std::mt19937& random) {
    FBL_BaseField* f = AnyIndexed(random);
    auto rows = std::make_shared<std::vector<Value>>();
    std::string sql;
    for (u32 k = random() % 4; k; --k) {
      Value v;
      if (random() % 4) v = Probe(f, random);
      rows->push_back(v);
      sql += (sql.empty() ? "VALUES(" : "), (") + Sql(v);
    }
    auto* cursor = new TestCursor(&mSubColumn, static_cast<u32>(rows->size()));
    cursor->mLoad = [this, rows](u32 row) {
      const Value& v = (*rows)[row - 1];
      if (v)
        mSubColumn.Put(*v);
      else
        mSubColumn.SetBlank();
    };
    Tree t{std::make_unique<OBL_FieldConstraints>(kSQL_End, nullptr, f, nullptr),
           rows->empty() ? "0" : Column(f) + " IN (" + sql + "))"};
    t.node->SetSubSelect(cursor);
    return t;
  }
  // NOT is read on the leaves, IN lists and sub-selects, not on AND and OR nodes.
  Tree Any(std::mt19937& random, int depth) {
    const u32 kind = random() % (depth ? 7 : 3);
    if (kind > 3) return Joined(random, depth);
    Tree t = kind == 0 ? InList(random) : kind == 1 ? InSubSelect(random) : Leaf(random);
    return random() % 4 == 0 ? Negated(std::move(t)) : std::move(t);
  }
  Tree Joined(std::mt19937& random, int depth) {
    Tree a = Any(random, depth - 1);
    Tree b = Any(random, depth - 1);
    const bool isAnd = random() % 2;
    std::string sql = "(" + a.sql + (isAnd ? " AND " : " OR ") + b.sql + ")";
    return {std::make_unique<OBL_FieldConstraints>(isAnd ? kSQL_And : kSQL_Or, a.node.release(), b.node.release()),
            sql};
  }

  std::vector<u32> SqliteIds(const std::string& condition) {
    std::vector<u32> ids;
    for (i64 id : mSql.Integers("SELECT id FROM t WHERE " + condition + " ORDER BY id"))
      ids.push_back(static_cast<u32>(id));
    return ids;
  }

  // Values, pair counts and a round of trees, each evaluated twice (the tree is left as
  // it was: its lists and cursors serve again).
  void ExpectAgreement(std::mt19937& random, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(mTable->GetRecordCount(), mRows.size());
    for (const auto& [id, row] : mRows) {
      ASSERT_TRUE(mTable->GoToRecord(id));
      EXPECT_EQ(mU->IsNull() ? Value() : Value(mU->Get()), row.u) << id;
      EXPECT_EQ(mN->IsNull() ? Value() : Value(mN->Get()), row.n) << id;
      mC->DoMethod(id, mC->GetValue());
      EXPECT_EQ(mC->Get(), Third(row.n)) << id;
      EXPECT_EQ(mD->Get(), row.d) << id;
    }
    EXPECT_EQ(PairCounts(), std::vector<u32>(3, mTable->GetRecordCount()));
    const u32 cursors = TestCursor::sLive;
    for (int k = 0; k < 25; ++k) {
      Tree t = Any(random, 2);
      const std::vector<u32> expected = SqliteIds(t.sql);
      for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<FBL_BitSet> found(Table().MakeSearch(t.node.get()));
        EXPECT_EQ(Ids(found.get()), expected) << t.sql << " pass " << pass;
      }
    }
    EXPECT_EQ(TestCursor::sLive, cursors);
  }

  void SetUp() override {
    TableWorldTest::SetUp();
    mSql.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, u INTEGER, n INTEGER, c INTEGER, d REAL)");
  }

  BF_LONG* mInputOfC = nullptr;
  ThirdOfParser mParser{mInputOfC};
  KeyFaultLong* mU = nullptr;
  KeyFaultLong* mN = nullptr;
  BF_LONG* mC = nullptr;
  BF_DOUBLE* mD = nullptr;
  BF_LONG mSubColumn{"S", kFBL_Nullable};
  std::map<u32, Row> mRows;
  SqliteReference mSql;
};

TEST_P(IndexedTableTest, SeededRecordCycleAgreesWithSqlite) {
  std::mt19937 random(GetParam() * 31 + 7);
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 60; ++i) {
      Step(random);
      if (HasFatalFailure()) return;
    }
    ExpectAgreement(random, "batch");
    if (batch % 3 == 2) {
      ReopenWorld();
      ExpectAgreement(random, "reopened");
    }
  }
}

// 344 from the add check and from an update, before anything is written: the table, the
// indexes and the file are as they were. NULLs never conflict; a value updated to itself
// is not a duplicate.
TEST_P(IndexedTableTest, DuplicateUniqueValueChangesNothing) {
  for (const Row& r : {Row{5, 1, 0.5}, Row{6, 2, 1.5}, Row{{}, 3, 2.5}, Row{{}, {}, 3.5}}) {
    Put(r);
    MirrorPut(mTable->AddRecord(true), r);
  }
  const std::vector<u8> before = FlushedBytes();
  const std::vector<u32> pairs = PairCounts();
  Put({5, 9, 9.5});
  EXPECT_EQ(ErrorOf([&] { mTable->AddRecord(true); }), ERR_FIELD_IS_UNIQUE);
  ASSERT_TRUE(mTable->GoToRecord(2));
  mU->Put(5);
  mN->Put(12);
  EXPECT_EQ(ErrorOf([&] { mTable->UpdateRecord(true); }), ERR_FIELD_IS_UNIQUE);
  EXPECT_EQ(PairCounts(), pairs);
  EXPECT_EQ(FlushedBytes(), before);
  std::mt19937 random(GetParam());
  ExpectAgreement(random, "after the refusals");

  // The same value again, and NULLs, pass.
  ASSERT_TRUE(mTable->GoToRecord(1));
  mU->Put(5);
  mTable->UpdateRecord(true);
  EXPECT_FALSE(mU->IsChanged());
  Put({{}, 4, 4.5});
  MirrorPut(mTable->AddRecord(true), {{}, 4, 4.5});
  ASSERT_TRUE(mTable->GoToRecord(1));
  mU->SetBlank();
  mTable->UpdateRecord(true);
  mRows[1].u.reset();
  mSql.Exec("UPDATE t SET u = NULL WHERE id = 1");
  ExpectAgreement(random, "after NULLs");
}

// A delete after edits that were never written removes the keys of the stored values
// (the input of the calculated field included), so no key outlives its record.
TEST_P(IndexedTableTest, DeleteAfterAnUnwrittenEditRemovesTheStoredKeys) {
  for (const Row& r : {Row{1, 9, 0}, Row{2, 10, 0}, Row{3, 11, 0}}) {
    Put(r);
    MirrorPut(mTable->AddRecord(true), r);
  }
  ASSERT_TRUE(mTable->GoToRecord(2));
  mU->Put(7);
  mN->Put(-30);
  mTable->DeleteRecord(false);
  mRows.erase(2);
  mSql.Exec("DELETE FROM t WHERE id = 2");
  std::mt19937 random(GetParam() + 3);
  ExpectAgreement(random, "after the delete");
  FBL_String ten("10");
  std::unique_ptr<FBL_BitSet> found(mN->Find(&ten, true, &ten, true));
  EXPECT_TRUE(found->IsEmpty());
}

// A key that cannot be removed or inserted during an update throws that field's index
// out, as add and delete do, instead of leaving a stale key or a missing one: the record
// is written and the index, built again from the records, answers for the new value.
TEST_P(IndexedTableTest, FailedKeyStepOfAnUpdateThrowsTheIndexOut) {
  for (const Row& r : {Row{1, 4, 0}, Row{2, 5, 0}}) {
    Put(r);
    MirrorPut(mTable->AddRecord(true), r);
  }
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault ? "insertion" : "removal");
    ASSERT_TRUE(mTable->GoToRecord(1));
    Row r = mRows.at(1);
    const Row old = r;
    r.u = *r.u + 10;
    r.n = *r.n + 10;
    Put(r);
    KeyFaultLong* failed = fault ? mU : mN;
    (fault ? mU->mFailAdd : mN->mFailDelete) = true;
    mTable->UpdateRecord(true);
    MirrorPut(1, r);
    for (const auto& [value, ids] : {std::pair{fault ? old.u : old.n, std::vector<u32>{}},
                                     std::pair{fault ? r.u : r.n, std::vector<u32>{1}}}) {
      const std::string text = std::to_string(*value);
      OBL_FieldConstraints leaf(kSQL_Equal, nullptr, failed, text.c_str());
      std::unique_ptr<FBL_BitSet> found(Table().MakeSearch(&leaf));
      EXPECT_EQ(Ids(found.get()), ids) << text;
    }
    ReopenWorld();
    std::mt19937 random(GetParam() + 5);
    ExpectAgreement(random, "reopened");
  }
}

// The conditions set on the fields: their intersection; null without any; an empty set
// of the table's size when one matches nothing; the conditions are used up, those of
// fields not reached too, also when a search fails.
TEST_P(IndexedTableTest, FieldConditionsIntersectAndAreUsedUp) {
  for (i32 i = 1; i <= 6; ++i) {
    Put({i, i, 0});
    mTable->AddRecord(true);
  }
  EXPECT_EQ(Table().MakeSearch(), nullptr);
  auto answer = [](std::initializer_list<u32> ids) {
    auto set = std::make_unique<FBL_BitSet>(6);
    for (u32 r : ids) set->SetBit(r);
    return set;
  };
  mU->mAnswer = answer({1, 2, 3, 4});
  mN->mAnswer = answer({2, 4, 6});
  mU->SetCondition(new FBL_String("u"));
  mN->SetCondition(new FBL_String("n"));
  std::unique_ptr<FBL_BitSet> both(Table().MakeSearch());
  EXPECT_EQ(Ids(both.get()), (std::vector<u32>{2, 4}));
  EXPECT_EQ(mU->GetCondition(), nullptr);
  EXPECT_EQ(mN->GetCondition(), nullptr);

  // The first field matches nothing: the result is empty, not "no condition", and D
  // (whose condition search would fail) is never asked.
  mU->mAnswer = answer({});
  mU->SetCondition(new FBL_String("u"));
  mN->SetCondition(new FBL_String("n"));
  mD->SetCondition(new FBL_String("d"));
  const u32 searches = mN->mSearches;
  std::unique_ptr<FBL_BitSet> none(Table().MakeSearch());
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->IsEmpty());
  EXPECT_EQ(none->GetMaxValue(), mTable->GetMaxRecID());
  EXPECT_EQ(mN->mSearches, searches);
  EXPECT_EQ(mN->GetCondition(), nullptr);
  EXPECT_EQ(mD->GetCondition(), nullptr);

  // A failing search passes on, the conditions cleared.
  mU->mFailSearch = true;
  mU->SetCondition(new FBL_String("u"));
  mN->SetCondition(new FBL_String("n"));
  EXPECT_EQ(ErrorOf([&] { delete Table().MakeSearch(); }), ERR_ASSERTION_FAIL);
  EXPECT_EQ(mU->GetCondition(), nullptr);
  EXPECT_EQ(mN->GetCondition(), nullptr);
}

// An IN sub-select: a NULL row matches nothing (it does not select every record); no
// rows give an empty set, with NOT every live record; the cursor stays the node's.
// Malformed trees fail with their codes.
TEST_P(IndexedTableTest, SubSelectsAndMalformedTrees) {
  for (const Row& r : {Row{1, 1, 0}, Row{2, 2, 0}, Row{3, {}, 0}, Row{4, 4, 0}}) {
    Put(r);
    MirrorPut(mTable->AddRecord(true), r);
  }
  ASSERT_TRUE(mTable->GoToRecord(4));
  mTable->DeleteRecord(false);
  std::vector<Value> rows = {Value(), Value(2)};
  auto* cursor = new TestCursor(&mSubColumn, 2);
  cursor->mLoad = [&](u32 row) {
    if (rows[row - 1])
      mSubColumn.Put(*rows[row - 1]);
    else
      mSubColumn.SetBlank();
  };
  OBL_FieldConstraints in(kSQL_End, nullptr, mN, nullptr);
  in.SetSubSelect(cursor);
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<FBL_BitSet> found(Table().MakeSearch(&in));
    EXPECT_EQ(Ids(found.get()), std::vector<u32>{2});
  }
  EXPECT_EQ(cursor->mExecutions, 2u);
  cursor->mRows = 0;
  std::unique_ptr<FBL_BitSet> empty(Table().MakeSearch(&in));
  EXPECT_TRUE(empty->IsEmpty());
  in.SetNot(true);
  std::unique_ptr<FBL_BitSet> all(Table().MakeSearch(&in));
  EXPECT_EQ(Ids(all.get()), (std::vector<u32>{1, 2, 3}));

  OBL_FieldConstraints halfAnd(kSQL_And, new OBL_FieldConstraints(kSQL_Equal, nullptr, mU, "1"), nullptr);
  EXPECT_EQ(ErrorOf([&] { delete Table().MakeSearch(&halfAnd); }), ERR_ASSERTION_NULL);
  OBL_FieldConstraints noField(kSQL_Equal, nullptr, nullptr, "1");
  EXPECT_EQ(ErrorOf([&] { delete Table().MakeSearch(&noField); }), ERR_ASSERTION_FAIL);
}

// The index life cycle with the table: indexes that are not unique dropped and made
// again, every index file thrown out and built again by the next open, the table
// emptied with its indexes.
TEST_P(IndexedTableTest, IndexesFollowTheTable) {
  std::mt19937 random(GetParam() + 9);
  for (int i = 0; i < 80; ++i) Step(random);
  EXPECT_TRUE(Table().ThrowOutAllNotUniqueIndexes());
  EXPECT_NE(mU->GetIndex(), nullptr);
  EXPECT_EQ(mN->GetIndex(), nullptr);
  EXPECT_EQ(mC->GetIndex(), nullptr);
  Table().MakeIndexes();
  ASSERT_NE(mN->GetIndex(), nullptr);
  EXPECT_FALSE(mN->GetIndex()->ExistsOnDisk());
  Table().InitIndexes();
  ExpectAgreement(random, "made again");

  Table().ThrowOutAllIndexes();
  for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(mU), static_cast<FBL_BaseField*>(mN), static_cast<FBL_BaseField*>(mC)})
    EXPECT_FALSE(f->GetIndex()->ExistsOnDisk());
  ReopenWorld();
  ExpectAgreement(random, "built by the open");

  mTable->DeleteAllRecords();
  mRows.clear();
  mSql.Exec("DELETE FROM t");
  EXPECT_EQ(PairCounts(), std::vector<u32>(3, 0));
  for (int i = 0; i < 40; ++i) Step(random);
  ExpectAgreement(random, "emptied and filled");
}

INSTANTIATE_BYTE_ORDERS(IndexedTableTest);

}  // namespace

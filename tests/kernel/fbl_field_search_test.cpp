// A field's searches and index upkeep in a real table: the leaf conditions of WHERE
// nodes on Nullable numeric fields (unique, Indexed and plain Long, Double and Byte)
// checked against SQLite over the same rows (records added, changed and deleted, NULLs
// among them, deleted NULL records too); what a search does to a field that is not
// Indexed; NULL records counted in the pair count; a unique duplicate refused with the
// index as it was; keys through the bulk builder; the index file's life cycle; the NULL
// searches over a NULL bitmap shorter than the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/obl_field_constraints.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_field_sorter.h"
#include "storage/fbl_index_file.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/test_cipher.h"

namespace {

using Value = std::optional<double>;

std::string Text(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::vector<u32> Ids(const FBL_BitSet& set) {
  std::vector<u32> ids;
  for (u32 r = 1; r <= set.GetMaxValue(); ++r)
    if (set.Include(r)) ids.push_back(r);
  return ids;
}

class FieldSearchTest : public FieldFixture {
 protected:
  // A column of the table under test and its values by record id.
  enum Kind { kPlain, kIndexed, kUnique };
  struct Column {
    FBL_BaseField* field;
    Kind kind;
    std::map<u32, Value> rows;
  };

  // Indexed and unique columns are so before the first record.
  Column& AddColumn(FBL_BaseField* field, Kind kind) {
    Adopt(field);
    field->GetDescriptor()->mSysRecID = field->WriteSysItem();
    mColumns.push_back({field, kind, {}});
    return mColumns.back();
  }
  void CreateTable() {
    mTable->CreateAll();
    for (Column& c : mColumns)
      if (c.kind != kPlain) c.field->SetFlags(c.kind == kUnique ? kFBL_Unique : kFBL_Indexed, true);
  }

  // The record cycle with each field's key upkeep, as the indexed table keeps it.
  static void Put(FBL_BaseField* f, const Value& v) {
    if (v)
      f->SetString(Text(*v).c_str());
    else
      f->SetBlank();
  }
  u32 AddRecord(const std::vector<Value>& values) {
    for (size_t i = 0; i < mColumns.size(); ++i) Put(mColumns[i].field, values[i]);
    const u32 r = mTable->AddRecord(false);
    for (size_t i = 0; i < mColumns.size(); ++i) {
      mColumns[i].field->AddToIndex(0, nullptr, nullptr, true);
      mColumns[i].rows[r] = values[i];
    }
    return r;
  }
  void UpdateRecord(u32 r, size_t column, const Value& v) {
    ASSERT_TRUE(mTable->GoToRecord(r));
    FBL_BaseField* f = mColumns[column].field;
    f->DeleteFromIndex(true, 0);  // the key of the record as loaded
    Put(f, v);
    mTable->UpdateRecord(false);
    f->AddToIndex(0, nullptr, nullptr, true);
    mColumns[column].rows[r] = v;
  }
  void DeleteRecord(u32 r) {
    ASSERT_TRUE(mTable->GoToRecord(r));
    for (Column& c : mColumns) {
      c.field->DeleteFromIndex(true, 0);
      c.rows.erase(r);
    }
    mTable->DeleteRecord(false);
  }

  // The same rows in SQLite: table t(id, c0, c1, ...).
  void MirrorInSqlite() {
    std::string create = "CREATE TABLE t(id INTEGER PRIMARY KEY";
    for (size_t i = 0; i < mColumns.size(); ++i) create += ", c" + std::to_string(i) + " REAL";
    mSql.Exec(create + ")");
    for (const auto& [r, v] : mColumns[0].rows) {
      std::string row = "INSERT INTO t VALUES(" + std::to_string(r);
      for (Column& c : mColumns) row += ", " + (c.rows[r] ? Text(*c.rows[r]) : std::string("NULL"));
      mSql.Exec(row + ")");
    }
  }
  std::vector<u32> SqliteIds(const std::string& condition, const std::string& order = "id") {
    std::vector<u32> ids;
    for (i64 id : mSql.Integers("SELECT id FROM t WHERE " + condition + " ORDER BY " + order))
      ids.push_back(static_cast<u32>(id));
    return ids;
  }

  // Values to compare with: each present value, and values between and beyond them (of
  // the column's type: a number's text is parsed by the field's type).
  static std::vector<double> Probes(const Column& c) {
    const bool real = c.field->GetType() == kTypeDouble;
    std::vector<double> present;
    for (const auto& [r, v] : c.rows)
      if (v) present.push_back(*v);
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    std::vector<double> probes;
    if (present.empty()) return {0};
    // Byte values lie in 1..254, so that both of these are Byte values too.
    probes.push_back(present.front() - 1);
    probes.push_back(present.back() + 1);
    for (size_t i = 0; i < present.size(); i += std::max<size_t>(1, present.size() / 6)) {
      probes.push_back(present[i]);
      if (i + 1 < present.size() && (real || present[i] + 1 < present[i + 1]))
        probes.push_back(real ? (present[i] + present[i + 1]) / 2 : present[i] + 1);
    }
    return probes;
  }

  FBL_IndexFile& IndexOf(const Column& c) {
    auto* index = dynamic_cast<FBL_IndexFile*>(c.field->GetIndex());
    EXPECT_NE(index, nullptr);
    return *index;
  }

  std::vector<Column> mColumns;
  SqliteReference mSql;
};

struct Condition {
  OBL_SQLtoken token;
  const char* sql;  // with %s for the column and %v for the value
};

std::string Spell(const char* pattern, const std::string& column, const std::string& value) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += column;
      ++p;
    } else if (p[0] == '%' && p[1] == 'v') {
      out += value;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

TEST_P(FieldSearchTest, LeafConditionsSelectWhatSqliteSelects) {
  gCache->SetMaxBytes(kMinCacheSize);
  AddColumn(new BF_LONG("UniqueLong", kFBL_Nullable), kUnique);
  AddColumn(new BF_DOUBLE("UniqueDouble", kFBL_Nullable), kUnique);
  AddColumn(new BF_LONG("IndexedLong", kFBL_Nullable), kIndexed);
  AddColumn(new BF_DOUBLE("Double", kFBL_Nullable), kPlain);
  AddColumn(new BF_BYTE("IndexedByte", kFBL_Nullable), kIndexed);
  AddColumn(new BF_BYTE("Byte", kFBL_Nullable), kPlain);
  CreateTable();

  // Unique columns draw without replacement, the others with many repeats; every fifth
  // value is NULL.
  std::mt19937 random(GetParam() + 26);
  std::vector<double> pool;
  for (int i = -300; i < 300; ++i) pool.push_back(i);
  std::shuffle(pool.begin(), pool.end(), random);
  auto draw = [&](size_t column) -> Value {
    if (random() % 5 == 0) return std::nullopt;
    const Column& c = mColumns[column];
    if (c.field->GetType() == kTypeByte) return double(1 + random() % 40 * 6);
    if (c.kind != kUnique) return double(i32(random() % 30) - 15) * (c.field->GetType() == kTypeDouble ? 0.75 : 7);
    const double v = pool.back();
    pool.pop_back();
    return mColumns[column].field->GetType() == kTypeDouble ? v / 4 : v;
  };
  auto row = [&] {
    std::vector<Value> values;
    for (size_t i = 0; i < mColumns.size(); ++i) values.push_back(draw(i));
    return values;
  };
  for (int i = 0; i < 160; ++i) AddRecord(row());
  for (int i = 0; i < 60; ++i) {
    const size_t column = random() % mColumns.size();
    UpdateRecord(1 + random() % 160, column, draw(column));
  }
  // Deleted records, NULL ones among them, and the highest; a new record takes a hole.
  for (u32 r : {3u, 5u, 17u, 40u, 41u, 42u, 99u, 160u}) DeleteRecord(r);
  std::vector<Value> last = row();
  last[0] = std::nullopt;
  AddRecord(last);
  MirrorInSqlite();

  const Condition conditions[] = {{kSQL_Equal, "%s = %v"},
                                  {kSQL_Less, "%s < %v"},
                                  {kSQL_Greater, "%s > %v"},
                                  {kSQL_LessEqual, "%s <= %v"},
                                  {kSQL_GreaterEqual, "%s >= %v"},
                                  {kSQL_NotEqual, "(%s <> %v OR %s IS NULL)"},
                                  {kSQL_Null, "%s IS NULL"},
                                  {kSQL_IsNotNull, "%s IS NOT NULL"}};
  for (size_t i = 0; i < mColumns.size(); ++i) {
    const Column& c = mColumns[i];
    const std::string column = "c" + std::to_string(i);
    for (const Condition& condition : conditions) {
      for (double probe : Probes(c)) {
        const std::string value = Text(probe);
        OBL_FieldConstraints node(condition.token, nullptr, c.field, value.c_str());
        std::unique_ptr<FBL_BitSet> found(c.field->MakeSearch(&node));
        ASSERT_NE(found, nullptr);
        const std::string sql = Spell(condition.sql, column, value);
        EXPECT_EQ(Ids(*found), SqliteIds(sql)) << c.field->GetName().c_str() << ": " << sql;
      }
    }
    // The value searches: how many records have the current value, and every pair in
    // index order (equal values by record id).
    for (double probe : Probes(c)) {
      const std::string value = Text(probe);
      c.field->SetString(value.c_str());
      u32 count = 0;
      const bool found = c.field->FindValue(&count);
      const i64 expected = mSql.Integers("SELECT count(*) FROM t WHERE " + column + " = " + value)[0];
      EXPECT_EQ(found, expected != 0) << column << " = " << value;
      EXPECT_EQ(count, u32(expected)) << column << " = " << value;
    }
    std::unique_ptr<FBL_ArraySet> order(c.field->FindAsArraySet(nullptr, false, nullptr, false));
    EXPECT_EQ(std::vector<u32>(order->GetItems(), order->GetItems() + order->GetCount()),
              SqliteIds(column + " IS NOT NULL", column + ", id"));
    // The searches made the plain column Indexed for good.
    EXPECT_TRUE(c.field->GetFlags() & kFBL_Indexed);
    EXPECT_EQ(mStore.Value(c.field->GetDescriptor()->mSysRecID, kOBL_PropIndexed), "1");
    EXPECT_EQ(IndexOf(c).GetPairCount(), mTable->GetRecordCount());
  }
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, PatternAndPrefixConditionsOnANumberGiveNoSet) {
  Column& c = AddColumn(new BF_LONG("Count", kFBL_Nullable), kUnique);
  CreateTable();
  AddRecord({5});
  for (OBL_SQLtoken token : {kSQL_Like, kSQL_RegEx, kSQL_Left, kSQL_None, kSQL_Link}) {
    OBL_FieldConstraints node(token, nullptr, c.field, "5");
    node.SetWord(1);
    EXPECT_EQ(c.field->MakeSearch(&node), nullptr) << token;
  }
  EXPECT_EQ(c.field->MakeSearch(nullptr), nullptr);
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, NotEqualToAValueEveryRecordHasIsEmpty) {
  Column& c = AddColumn(new BF_LONG("Count", kFBL_Nullable), kUnique);
  CreateTable();
  AddRecord({7});
  OBL_FieldConstraints node(kSQL_NotEqual, nullptr, c.field, "7");
  std::unique_ptr<FBL_BitSet> found(c.field->MakeSearch(&node));
  EXPECT_TRUE(found->IsEmpty());
  EXPECT_EQ(found->GetMaxValue(), 1u);
  AddRecord({std::nullopt});
  found.reset(c.field->MakeSearch(&node));
  EXPECT_EQ(Ids(*found), std::vector<u32>{2});
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, NullsAreCountedAndAUniqueDuplicateChangesNothing) {
  Column& c = AddColumn(new BF_LONG("Count", kFBL_Nullable), kUnique);
  CreateTable();
  FBL_IndexFile& index = IndexOf(c);
  AddRecord({10});
  AddRecord({std::nullopt});
  AddRecord({std::nullopt});
  AddRecord({20});
  // NULLs raise the count, not the pairs.
  EXPECT_EQ(index.GetPairCount(), 4u);
  std::unique_ptr<FBL_ArraySet> pairs(c.field->FindAsArraySet(nullptr, false, nullptr, false));
  EXPECT_EQ(pairs->GetCount(), 2u);
  DeleteRecord(2);
  EXPECT_EQ(index.GetPairCount(), 3u);
  UpdateRecord(3, 0, 30);  // NULL to a value
  UpdateRecord(1, 0, std::nullopt);
  EXPECT_EQ(index.GetPairCount(), 3u);
  pairs.reset(c.field->FindAsArraySet(nullptr, false, nullptr, false));
  EXPECT_EQ(std::vector<u32>(pairs->GetItems(), pairs->GetItems() + pairs->GetCount()), (std::vector<u32>{4, 3}));
  index.Open();
  EXPECT_EQ(index.CheckIndex(), "");
  index.Close();

  // A duplicate: the record is in the table, its key refused, the index as it was.
  auto bytes = [&] {
    index.Open();
    std::string all(index.GetLength(), '\0');
    index.SetPosition(0);
    index.Read(all.data(), static_cast<u32>(all.size()));
    index.Close();
    return all;
  };
  const std::string before = bytes();
  c.field->SetString("20");
  const u32 r = mTable->AddRecord(false);
  EXPECT_EQ(ErrorOf([&] { c.field->AddToIndex(r, nullptr, nullptr, true); }), ERR_FIELD_IS_UNIQUE);
  EXPECT_EQ(index.GetPairCount(), 3u);
  EXPECT_EQ(bytes(), before);
  u32 count = 0;
  EXPECT_TRUE(c.field->FindValue(&count));
  EXPECT_EQ(count, 1u);
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, AnOpenThatBuildsTheIndexHasCountedTheNewRecordAlready) {
  Column& c = AddColumn(new BF_LONG("Count", kFBL_Nullable), kUnique);
  CreateTable();
  FBL_IndexFile& index = IndexOf(c);
  AddRecord({1});
  for (const Value& v : std::vector<Value>{std::nullopt, 2}) {
    // Without file, the record's add opens the index, which builds it from the table.
    index.ThrowOut();
    AddRecord({v});
    EXPECT_EQ(index.GetPairCount(), mTable->GetRecordCount());
  }
  index.Open();
  EXPECT_EQ(index.CheckIndex(), "");
  index.Close();
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, FindValueOfANullNeitherLooksNorIndexes) {
  Column& c = AddColumn(new BF_LONG("Count", kFBL_Nullable), kPlain);
  CreateTable();
  AddRecord({std::nullopt});
  c.field->SetBlank();
  u32 count = 9;
  EXPECT_FALSE(c.field->FindValue(&count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(c.field->GetFlags() & kFBL_Indexed);
  EXPECT_EQ(mStore.Value(c.field->GetDescriptor()->mSysRecID, kOBL_PropIndexed), "0");
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, RecordsPastTheEndOfTheNullBitmapAreNotNull) {
  // Nullable set on a table with holes: the bitmap holds as many bits as live records
  // (rounded to bytes), fewer than the highest record id.
  Column& c = AddColumn(new BF_LONG("Count", 0), kPlain);
  CreateTable();
  for (i32 v = 1; v <= 40; ++v) AddRecord({double(v)});
  for (u32 r = 1; r <= 20; ++r) DeleteRecord(r);
  c.field->SetFlags(kFBL_Nullable, false);
  ASSERT_EQ(c.field->GetNullFile()->GetAreaBytes(), 3u);
  ASSERT_TRUE(mTable->GoToRecord(22));
  c.field->SetBlank();
  mTable->UpdateRecord(false);

  std::unique_ptr<FBL_BitSet> nulls(c.field->FindNulls());
  EXPECT_EQ(nulls->GetMaxValue(), 24u);  // the bitmap's bytes, not the highest id
  EXPECT_EQ(Ids(*nulls), std::vector<u32>{22});
  std::unique_ptr<FBL_BitSet> notNulls(c.field->FindNotNulls());
  std::vector<u32> expected;
  for (u32 r = 21; r <= 40; ++r)
    if (r != 22) expected.push_back(r);
  EXPECT_EQ(Ids(*notNulls), expected);
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, KeysGivenToTheBulkBuilderReachTheIndexInOrder) {
  Column& c = AddColumn(new BF_LONG("Count", kFBL_Nullable), kUnique);
  CreateTable();
  const std::vector<Value> values = {40, std::nullopt, -3, 17, std::nullopt, 1 << 20, 0, 8};
  for (const Value& v : values) AddRecord({v});
  // A build as the indexing task makes it: an empty file held open, every record's key
  // through the field into the builder, read into the field or handed as the slot.
  FBL_IndexFile& index = IndexOf(c);
  index.ThrowOut();
  index.Create();
  index.FBL_EmbededFile::Open();
  const u32 n = mTable->GetRecordCount();
  std::unique_ptr<FBL_FieldSorter> sorter(c.field->GetFieldSorter(n, nullptr));
  for (u32 r = 1; r <= n; ++r) {
    c.field->ReadRecord(r, nullptr);
    if (r % 2 || c.field->IsNull()) {
      c.field->AddToIndex(r, sorter.get(), nullptr, false);
    } else {
      const i32 slot = static_cast<BF_LONG*>(c.field)->Get();
      c.field->SetString("999");  // the slot is the key, not the value buffer
      c.field->AddToIndex(r, sorter.get(), reinterpret_cast<const char*>(&slot), false);
      EXPECT_EQ(static_cast<BF_LONG*>(c.field)->Get(), 999);
    }
  }
  EXPECT_EQ(sorter->GetItemCount(), 6u);  // NULLs have no item
  sorter->StoreToIndex();
  index.SetPairCount(n);
  index.WriteHeader();
  index.FBL_PageFile::Close();

  std::unique_ptr<FBL_ArraySet> order(c.field->FindAsArraySet(nullptr, false, nullptr, false));
  EXPECT_EQ(std::vector<u32>(order->GetItems(), order->GetItems() + order->GetCount()),
            (std::vector<u32>{3, 7, 8, 4, 1, 6}));
  index.Open();
  EXPECT_EQ(index.CheckIndex(), "");
  EXPECT_EQ(index.GetPairCount(), n);
  index.Close();
  mTable->CloseAll();
}

TEST_P(FieldSearchTest, TheIndexFileIsMadeThrownOutAndRebuiltByTheField) {
  // The base object is encrypted: its index takes its ciphers.
  mObject->mEncryptor = new TestCipher(FBL_Encryption::kEncrypt);
  mObject->mDecryptor = new TestCipher(FBL_Encryption::kDecrypt);
  Column& c = AddColumn(new BF_LONG("Count", kFBL_Nullable), kUnique);
  CreateTable();
  FBL_IndexFile& index = IndexOf(c);
  EXPECT_EQ(index.FBL_PageFile::GetEncryptor(), mObject->mEncryptor);
  EXPECT_EQ(index.GetLength(), kFBL_NewIndexFileSize);
  for (const Value& v : std::vector<Value>{5, std::nullopt, 9}) AddRecord({v});

  c.field->ThrowOutIndex(true);
  EXPECT_FALSE(index.ExistsOnDisk());
  EXPECT_EQ(c.field->GetIndex(), &index);  // the object stays
  EXPECT_TRUE(c.field->CheckIndexFile());  // builds the missing file
  EXPECT_TRUE(index.ExistsOnDisk());
  EXPECT_EQ(index.GetPairCount(), 3u);
  c.field->ThrowOutIndex(false);
  c.field->CreateIndex();  // an empty file: the next first open finds the count wrong
  EXPECT_EQ(index.GetLength(), kFBL_NewIndexFileSize);
  c.field->Reindex();
  EXPECT_EQ(index.GetPairCount(), 3u);
  std::unique_ptr<FBL_ArraySet> order(c.field->FindAsArraySet(nullptr, false, nullptr, false));
  EXPECT_EQ(std::vector<u32>(order->GetItems(), order->GetItems() + order->GetCount()), (std::vector<u32>{1, 3}));
  // Without a condition text there is nothing to search.
  EXPECT_EQ(c.field->MakeSearch(), nullptr);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FieldSearchTest);

}  // namespace

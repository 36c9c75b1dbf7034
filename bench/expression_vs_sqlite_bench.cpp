// Calculated fields computed by DoMethod for each of a million records, against SQLite
// computing the same expression in SELECT sum(...) FROM t over the same rows, in the
// same iteration (both caches hold the data); the sums are checked equal.
// - "a < 500000 AND s = 'x'" in a Long field (Long a, String(20) s). The String field is
//   not built yet, so s is the in-memory String field double of the tests (its records
//   are copied from memory, not read through the cache); "a < 500000 AND 'x' = 'x'"
//   is the Long part with a comparison of constant texts.
// - "ROUND(a * 2 + b / 3, 2) + ABS(a - 500)" in a Double field (Long a, Double b).
// Reports ours_ms, sqlite_ms and ratio (ours / SQLite; the goal is at most 1).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bench/peer_report.h"
#include "expressions/obl_item_func_math.h"
#include "expressions/obl_item_func_oper.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_cache.h"
#include "tests/support/item_trees.h"
#include "tests/support/one_file_database.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
#include "tests/support/text_field_double.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;

i32 ValueOfA(u32 r) { return static_cast<i32>((r * 2654435761u) % 1000000u); }
double ValueOfB(u32 r) { return r * 0.37 - 1000.5; }
const char* ValueOfS(u32 r) { return r % 3 == 0 ? "x" : (r % 3 == 1 ? "xy" : "y"); }

// The stored fields a and b in a container's table, s in memory, and a calculated
// field C whose tree the maker builds over them. The block cache exists already.
template <class C>
class Records {
 public:
  using Tree = std::function<OBL_Item*(FBL_BaseField* a, FBL_BaseField* b, FBL_BaseField* s)>;

  Records(const ScratchFolder& folder, const Tree& tree)
      : mContainer(folder.Item("bench.dat")), mS("s", kTypeString, 20) {
    mDb = std::make_unique<TestDataBase>(&mContainer.File());
    mTable = std::make_unique<TestTable>(mDb.get());
    mA = std::make_unique<BF_LONG>("a", 0);
    mA->ConnectToTable(mTable.get(), true, true);
    mB = std::make_unique<BF_DOUBLE>("b", 0);
    mB->ConnectToTable(mTable.get(), true, true);
    mC = std::make_unique<C>("c", 0);
    mC->SetMethod("the expression", false, false);
    mC->ConnectToTable(mTable.get(), true, true);
    mTable->CreateAll();
    for (u32 r = 1; r <= kRecords; ++r) {
      mA->Put(ValueOfA(r));
      mA->WriteRecord(r);
      mB->Put(ValueOfB(r));
      mB->WriteRecord(r);
      mS.mRecords.emplace_back(std::string(ValueOfS(r)));
    }
    mA->Flush();
    mB->Flush();
    mC->GetDescriptor()->mMethod = tree(mA.get(), mB.get(), &mS);
  }
  ~Records() {
    mTable->CloseAll();
    mC.reset();
    mB.reset();
    mA.reset();
    mTable.reset();
    mDb.reset();
  }
  double Sum() {
    double sum = 0;
    for (u32 r = 1; r <= kRecords; ++r) {
      mC->DoMethod(r, mC->GetValue());
      sum += mC->Get();
    }
    return sum;
  }

 private:
  OneFileContainer mContainer;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<TestTable> mTable;
  std::unique_ptr<BF_LONG> mA;
  std::unique_ptr<BF_DOUBLE> mB;
  std::unique_ptr<C> mC;
  TextFieldDouble mS;
};

class SqliteRows {
 public:
  explicit SqliteRows(const ScratchFolder& folder) {
    mDb = OpenSqlitePeer(folder.Item("peer.sqlite"), 65536);
    Exec("CREATE TABLE t(a INTEGER, b REAL, s TEXT)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(mDb, "INSERT INTO t(rowid, a, b, s) VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      sqlite3_bind_int64(insert, 2, ValueOfA(r));
      sqlite3_bind_double(insert, 3, ValueOfB(r));
      sqlite3_bind_text(insert, 4, ValueOfS(r), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }
  ~SqliteRows() { sqlite3_close(mDb); }
  void Exec(const char* sql) {
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "sqlite: %s\n", sql);
  }
  double Sum(const char* sql) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(mDb, sql, -1, &select, nullptr);
    double sum = -1;
    if (sqlite3_step(select) == SQLITE_ROW) sum = sqlite3_column_double(select, 0);
    sqlite3_finalize(select);
    return sum;
  }

 private:
  sqlite3* mDb = nullptr;
};

template <class C>
void Run(benchmark::State& state, const typename Records<C>::Tree& tree, const char* sql) {
  ScratchFolder folder;
  MakeDataBaseCache(64 << 20);
  Records<C> records(folder, tree);
  SqliteRows peer(folder);
  // Sums of doubles in another order of rounding: equal to 1e-12.
  SumAgainstPeer(
      state, "sqlite", kRecords, 1e-12, [&] { return records.Sum(); }, [&] { return peer.Sum(sql); });
}

// As the parser builds them: numbers are doubles, so "a < 500000" compares doubles.
void BM_LongAndStringField(benchmark::State& state) {
  Run<BF_LONG>(
      state,
      [](FBL_BaseField* a, FBL_BaseField*, FBL_BaseField* s) {
        return And({Cmp(FieldItem(a), kSQL_Less, Num(500000)), Cmp(FieldItem(s), kSQL_Equal, Txt("x"))});
      },
      "SELECT sum(a < 500000 AND s = 'x') FROM t");
}

void BM_LongAndConstantText(benchmark::State& state) {
  Run<BF_LONG>(
      state,
      [](FBL_BaseField* a, FBL_BaseField*, FBL_BaseField*) {
        return And({Cmp(FieldItem(a), kSQL_Less, Num(500000)), Cmp(Txt("x"), kSQL_Equal, Txt("x"))});
      },
      "SELECT sum(a < 500000 AND 'x' = 'x') FROM t");
}

void BM_RoundAndAbs(benchmark::State& state) {
  FBL_DataBase::InitStaticMembers();
  Run<BF_DOUBLE>(
      state,
      [](FBL_BaseField* a, FBL_BaseField* b, FBL_BaseField*) -> OBL_Item* {
        OBL_Item* sum = new OBL_Item_Func_Plus(new OBL_Item_Func_Mult(FieldItem(a), Num(2)),
                                               new OBL_Item_Func_Div(FieldItem(b), Num(3)));
        return new OBL_Item_Func_Plus(new OBL_Item_Func_Round(sum, Num(2)),
                                      new OBL_Item_Func_Abs(new OBL_Item_Func_Minus(FieldItem(a), Num(500))));
      },
      "SELECT sum(round(a * 2 + b / 3.0, 2) + abs(a - 500)) FROM t");
  FBL_DataBase::DestroyStaticMembers();
}

BENCHMARK(BM_LongAndStringField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LongAndConstantText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RoundAndAbs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// A Long calculated field "a < 500000 AND s = 'x'" computed by DoMethod for each of a
// million records, against SQLite's SELECT sum(a < 500000 AND s = 'x') FROM t over the
// same rows, in the same iteration (both caches hold the data). Long a is a stored
// field in a container; the String(20) field is not built yet, so s is the in-memory
// String field double of the tests (its records are copied from memory, not read
// through the cache). A second run has no field s: "a < 500000 AND 'x' = 'x'", the
// Long part with a comparison of constant texts. Reports ours_ms, sqlite_ms and ratio
// (ours / SQLite; the goal is at most 1).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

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

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

i32 ValueOfA(u32 r) { return static_cast<i32>((r * 2654435761u) % 1000000u); }
const char* ValueOfS(u32 r) { return r % 3 == 0 ? "x" : (r % 3 == 1 ? "xy" : "y"); }

// The container with a table of a stored Long a and a calculated Long c; s in memory.
class Records {
 public:
  // The block cache exists already.
  Records(const ScratchFolder& folder, bool withField)
      : mContainer(folder.Item("bench.dat")), mS("s", kTypeString, 20) {
    mDb = std::make_unique<TestDataBase>(&mContainer.File());
    mTable = std::make_unique<TestTable>(mDb.get());
    mA = std::make_unique<BF_LONG>("a", 0);
    mA->ConnectToTable(mTable.get(), true, true);
    mC = std::make_unique<BF_LONG>("c", 0);
    mC->SetMethod("a < 500000 AND s = 'x'", false, false);
    mC->ConnectToTable(mTable.get(), true, true);
    mTable->CreateAll();
    for (u32 r = 1; r <= kRecords; ++r) {
      mA->Put(ValueOfA(r));
      mA->WriteRecord(r);
      mS.mRecords.emplace_back(std::string(ValueOfS(r)));
    }
    mA->Flush();
    // As the parser builds it: the number is a double, so "a < 500000" compares doubles.
    OBL_Item* right = withField ? Cmp(FieldItem(&mS), kSQL_Equal, Txt("x")) : Cmp(Txt("x"), kSQL_Equal, Txt("x"));
    mC->GetDescriptor()->mMethod = And({Cmp(FieldItem(mA.get()), kSQL_Less, Num(500000)), right});
  }
  ~Records() {
    mTable->CloseAll();
    mC.reset();
    mA.reset();
    mTable.reset();
    mDb.reset();
  }
  i64 Sum() {
    i64 sum = 0;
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
  std::unique_ptr<BF_LONG> mC;
  TextFieldDouble mS;
};

class SqliteRows {
 public:
  explicit SqliteRows(const ScratchFolder& folder) {
    mDb = OpenSqlitePeer(folder.Item("peer.sqlite"), 65536);
    Exec("CREATE TABLE t(a INTEGER, s TEXT)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(mDb, "INSERT INTO t(rowid, a, s) VALUES(?, ?, ?)", -1, &insert, nullptr);
    Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      sqlite3_bind_int64(insert, 2, ValueOfA(r));
      sqlite3_bind_text(insert, 3, ValueOfS(r), -1, SQLITE_STATIC);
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
  i64 Sum(const char* sql) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(mDb, sql, -1, &select, nullptr);
    i64 sum = -1;
    if (sqlite3_step(select) == SQLITE_ROW) sum = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    return sum;
  }

 private:
  sqlite3* mDb = nullptr;
};

void Run(benchmark::State& state, bool withField, const char* sql) {
  ScratchFolder folder;
  MakeDataBaseCache(64 << 20);
  Records records(folder, withField);
  SqliteRows peer(folder);
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const i64 mine = records.Sum();
    const double mineMs = MillisecondsSince(start);
    ours += mineMs;
    start = Clock::now();
    const i64 expect = peer.Sum(sql);
    theirs += MillisecondsSince(start);
    if (mine != expect) state.SkipWithError("the two sums differ");
    state.SetIterationTime(mineMs / 1000.0);
    ++iterations;
  }
  state.counters["ours_ms"] = ours / iterations;
  state.counters["sqlite_ms"] = theirs / iterations;
  state.counters["ratio"] = ours / theirs;
  state.SetItemsProcessed(static_cast<int64_t>(iterations) * kRecords);
}

void BM_LongAndStringField(benchmark::State& state) {
  Run(state, true, "SELECT sum(a < 500000 AND s = 'x') FROM t");
}
void BM_LongAndConstantText(benchmark::State& state) {
  Run(state, false, "SELECT sum(a < 500000 AND 'x' = 'x') FROM t");
}

BENCHMARK(BM_LongAndStringField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LongAndConstantText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// A million values of a Long and of a Double column written and read by record id, and
// the same values in an SQLite table of one column (one transaction for the writes and
// one for the reads, journal_mode=OFF, synchronous=OFF) in the same iteration. Each
// benchmark reports our time as its own and the counters ours_ms, sqlite_ms and ratio
// (ours / SQLite; at most 1 is the goal). Writing ends with the column's blocks written
// to the container (no disk sync), as SQLite's commit without sync ends with its pages
// handed to the file system. Both caches are large enough to hold the column.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "kernel/bf_numeric.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A container with one table and one field of type F, its files created and open.
template <class F>
class Column {
 public:
  explicit Column(const ScratchFolder& folder) {
    MakeDataBaseCache(64 << 20);
    FBL_PathToFileSpec(folder.Item("bench.dat").c_str(), &mLocation);
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, 0);
    mFile->Open();
    mDb = std::make_unique<TestDataBase>(mFile.get());
    mTable = std::make_unique<TestTable>(mDb.get());
    mField = std::make_unique<F>("Value", 0);
    mField->ConnectToTable(mTable.get(), true, true);
    mTable->CreateAll();
  }
  ~Column() {
    mTable->CloseAll();
    mField.reset();
    mTable.reset();
    mDb.reset();
    mFile->Close();
  }
  F& Field() { return *mField; }

 private:
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<TestTable> mTable;
  std::unique_ptr<F> mField;
};

class SqliteColumn {
 public:
  SqliteColumn(const ScratchFolder& folder, const char* type) {
    mDb = OpenSqlitePeer(folder.Item("peer.sqlite"), 65536);
    Exec((std::string("CREATE TABLE t(v ") + type + ")").c_str());
    sqlite3_prepare_v2(mDb, "INSERT INTO t(rowid, v) VALUES(?, ?)", -1, &mInsert, nullptr);
    sqlite3_prepare_v2(mDb, "SELECT v FROM t WHERE rowid = ?", -1, &mSelect, nullptr);
  }
  ~SqliteColumn() {
    sqlite3_finalize(mInsert);
    sqlite3_finalize(mSelect);
    sqlite3_close(mDb);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "sqlite: %s\n", sql);
  }
  template <class Bind>
  void Insert(u32 id, Bind bind) {
    sqlite3_bind_int64(mInsert, 1, id);
    bind(mInsert);
    sqlite3_step(mInsert);
    sqlite3_reset(mInsert);
  }
  template <class Take>
  void Select(u32 id, Take take) {
    sqlite3_bind_int64(mSelect, 1, id);
    if (sqlite3_step(mSelect) == SQLITE_ROW) take(mSelect);
    sqlite3_reset(mSelect);
  }

 private:
  sqlite3* mDb = nullptr;
  sqlite3_stmt* mInsert = nullptr;
  sqlite3_stmt* mSelect = nullptr;
};

void Report(benchmark::State& state, double ours, double peer, u32 iterations) {
  state.counters["ours_ms"] = ours / iterations;
  state.counters["sqlite_ms"] = peer / iterations;
  state.counters["ratio"] = ours / peer;
  state.SetItemsProcessed(static_cast<int64_t>(iterations) * kRecords);
}

// Long and Double differ only in the value type and how SQLite binds and reads it.
struct LongColumn {
  using Field = BF_LONG;
  static constexpr const char* kSqlType = "INTEGER";
  static i32 Value(u32 r) { return static_cast<i32>(r * 2654435761u); }
  static void Bind(sqlite3_stmt* s, u32 r) { sqlite3_bind_int64(s, 2, Value(r)); }
  static i64 Take(sqlite3_stmt* s) { return sqlite3_column_int64(s, 0); }
};
struct DoubleColumn {
  using Field = BF_DOUBLE;
  static constexpr const char* kSqlType = "REAL";
  static double Value(u32 r) { return r * 0.37 - 1000.5; }
  static void Bind(sqlite3_stmt* s, u32 r) { sqlite3_bind_double(s, 2, Value(r)); }
  static double Take(sqlite3_stmt* s) { return sqlite3_column_double(s, 0); }
};

template <class C>
void WriteBoth(typename C::Field& field, SqliteColumn& peer, double& ours, double& theirs) {
  Clock::time_point start = Clock::now();
  for (u32 r = 1; r <= kRecords; ++r) {
    field.Put(C::Value(r));
    field.WriteRecord(r);
  }
  field.Flush();
  ours += MillisecondsSince(start);

  start = Clock::now();
  peer.Exec("BEGIN");
  for (u32 r = 1; r <= kRecords; ++r) peer.Insert(r, [r](sqlite3_stmt* s) { C::Bind(s, r); });
  peer.Exec("COMMIT");
  theirs += MillisecondsSince(start);
}

template <class C>
void BM_Write(benchmark::State& state) {
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    Column<typename C::Field> column(folder);
    SqliteColumn peer(folder, C::kSqlType);
    const double before = ours;
    WriteBoth<C>(column.Field(), peer, ours, theirs);
    state.SetIterationTime((ours - before) / 1000.0);
    ++iterations;
  }
  Report(state, ours, theirs, iterations);
}

template <class C>
void BM_Read(benchmark::State& state) {
  ScratchFolder folder;
  Column<typename C::Field> column(folder);
  SqliteColumn peer(folder, C::kSqlType);
  double ignored = 0;
  WriteBoth<C>(column.Field(), peer, ignored, ignored);
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    double mineSum = 0, peerSum = 0;
    Clock::time_point start = Clock::now();
    for (u32 r = 1; r <= kRecords; ++r) {
      column.Field().ReadRecord(r, nullptr);
      mineSum += column.Field().Get();
    }
    const double mine = MillisecondsSince(start);
    ours += mine;
    start = Clock::now();
    peer.Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) peer.Select(r, [&peerSum](sqlite3_stmt* s) { peerSum += C::Take(s); });
    peer.Exec("COMMIT");
    theirs += MillisecondsSince(start);
    // Both sides read the same values in the same order.
    if (mineSum != peerSum) state.SkipWithError("the two columns differ");
    benchmark::DoNotOptimize(mineSum);
    state.SetIterationTime(mine / 1000.0);
    ++iterations;
  }
  Report(state, ours, theirs, iterations);
}

BENCHMARK_TEMPLATE(BM_Write, LongColumn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_Write, DoubleColumn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_Read, LongColumn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_TEMPLATE(BM_Read, DoubleColumn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

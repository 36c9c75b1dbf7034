// Sum and maximum of a million records of a Long and of a Double field by FBL_UseFormula
// (one task per aggregate over all records) against SQLite's SELECT sum(v), max(v) over
// the same rows, in the same iteration, the two sides taking turns at going first. With
// reopened, both databases are closed and opened again before each iteration (the column
// then comes from the files, not from the caches). Journal and sync off; both caches 64 MB.
// Reports ours_ms, sqlite_ms and ratio (ours / SQLite; the goal is at most 1.5).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/one_column.h"
#include "bench/peer_report.h"
#include "foundation/fbl_bit_set.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_formula.h"
#include "kernel/fbl_formula_task.h"
#include "storage/fbl_cache.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;
constexpr int kCacheKiB = 64 << 10;

struct LongColumn {
  using Field = BF_LONG;
  static constexpr u8 kType = kTypeLong;
  static constexpr const char* kSqlType = "INTEGER";
  static i32 Value(u32 r) { return static_cast<i32>(r * 2654435761u) / 4096; }
  static void Bind(sqlite3_stmt* s, u32 r) { sqlite3_bind_int64(s, 2, Value(r)); }
};
struct DoubleColumn {
  using Field = BF_DOUBLE;
  static constexpr u8 kType = kTypeDouble;
  static constexpr const char* kSqlType = "REAL";
  static double Value(u32 r) { return static_cast<i32>(r * 2654435761u) * 0.25; }
  static void Bind(sqlite3_stmt* s, u32 r) { sqlite3_bind_double(s, 2, Value(r)); }
};

struct Aggregates {
  double sum;
  double max;
};

// The column and the two aggregates over all its records.
template <class C>
class Engine {
 public:
  explicit Engine(const std::string& path) : mColumn(path, 0, 0) { mColumn.Fill(kRecords, C::Value); }
  void Reopen() { mColumn.Reopen(); }
  Aggregates Run() {
    auto* sum = new FBL_SumFormula(C::kType);
    auto* max = new FBL_MaxFormula(C::kType);
    FBL_UseFormula sumTask(&mColumn.Field(), sum, mColumn.Table().SelectAllRecords(), true);
    sumTask.Run();
    FBL_UseFormula maxTask(&mColumn.Field(), max, mColumn.Table().SelectAllRecords(), true);
    maxTask.Run();
    return {sum->GetResult(), max->GetResult()};
  }

 private:
  OneColumn<typename C::Field> mColumn;
};

template <class C>
class Peer {
 public:
  explicit Peer(const std::string& path) : mPath(path) {
    sqlite3_close(OpenSqlitePeer(path, kCacheKiB));
    Open();
    mDb->Exec(std::string("CREATE TABLE t(v ") + C::kSqlType + ")");
    sqlite3_stmt* insert = mDb->Prepare("INSERT INTO t(rowid, v) VALUES(?, ?)");
    mDb->Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      C::Bind(insert, r);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    mDb->Exec("COMMIT");
    mSelect = mDb->Prepare("SELECT sum(v), max(v) FROM t");
  }
  void Reopen() {
    mDb.reset();
    Open();
    mSelect = mDb->Prepare("SELECT sum(v), max(v) FROM t");
  }
  Aggregates Run() {
    Aggregates a{0, 0};
    if (sqlite3_step(mSelect) == SQLITE_ROW) a = {sqlite3_column_double(mSelect, 0), sqlite3_column_double(mSelect, 1)};
    sqlite3_reset(mSelect);
    return a;
  }

 private:
  void Open() { mDb = std::make_unique<SqlitePeer>(mPath, kCacheKiB); }

  std::string mPath;
  std::unique_ptr<SqlitePeer> mDb;
  sqlite3_stmt* mSelect = nullptr;
};

template <class C>
void BM_SumAndMax(benchmark::State& state) {
  const bool reopen = state.range(0) == 1;
  ScratchFolder folder;
  MakeDataBaseCache(kCacheKiB * 1024u);
  Engine<C> engine(folder.Item("bench.dat"));
  Peer<C> peer(folder.Item("peer.sqlite"));
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    if (reopen) {
      engine.Reopen();
      peer.Reopen();
    }
    StepBothSides(
        state, iterations, engine, peer, ours, theirs, [](auto& side) { return side.Run(); },
        [](const Aggregates& a, const Aggregates& b) { return a.sum == b.sum && a.max == b.max; });
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRecords);
}

void Configure(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ArgName("reopened")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
}

BENCHMARK_TEMPLATE(BM_SumAndMax, LongColumn)->Apply(Configure);
BENCHMARK_TEMPLATE(BM_SumAndMax, DoubleColumn)->Apply(Configure);

}  // namespace

// A search for the true records of a million-record Boolean column (Find(true), whose
// set is the column's bits) against SQLite's SELECT count(*) FROM t WHERE b = 1 over the
// same rows without an index, in the same iteration, the two sides taking turns at going
// first. With reopened, both databases are closed and opened again before each iteration
// (the column then comes from the file, not from the caches). Journal and sync off; both
// caches 64 MB. Reports ours_ms, sqlite_ms and ratio (ours / SQLite; the goal is at most
// 0.2, five times faster).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/one_column.h"
#include "bench/peer_report.h"
#include "foundation/fbl_bit_set.h"
#include "kernel/bf_bool.h"
#include "storage/fbl_cache.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;
constexpr int kCacheKiB = 64 << 10;

// About a third of the records are true, in no regular pattern.
bool Value(u32 r) { return (r * 2654435761u) % 3 == 0; }

class Engine {
 public:
  explicit Engine(const std::string& path) : mColumn(path, 0, 0) { mColumn.Fill(kRecords, Value); }
  void Reopen() { mColumn.Reopen(); }
  u64 Run() {
    const u32 yes = 1;
    std::unique_ptr<FBL_BitSet> found(mColumn.Field().Find(&yes));
    return found->GetCount();
  }

 private:
  OneColumn<BF_BOOL> mColumn;
};

class Peer {
 public:
  explicit Peer(const std::string& path) : mPath(path) {
    sqlite3_close(OpenSqlitePeer(path, kCacheKiB));
    Open();
    mDb->Exec("CREATE TABLE t(b INTEGER)");
    sqlite3_stmt* insert = mDb->Prepare("INSERT INTO t(rowid, b) VALUES(?, ?)");
    mDb->Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      sqlite3_bind_int(insert, 2, Value(r) ? 1 : 0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    mDb->Exec("COMMIT");
    Prepare();
  }
  void Reopen() {
    mDb.reset();
    Open();
    Prepare();
  }
  u64 Run() {
    u64 n = 0;
    if (sqlite3_step(mCount) == SQLITE_ROW) n = static_cast<u64>(sqlite3_column_int64(mCount, 0));
    sqlite3_reset(mCount);
    return n;
  }

 private:
  void Open() { mDb = std::make_unique<SqlitePeer>(mPath, kCacheKiB); }
  void Prepare() { mCount = mDb->Prepare("SELECT count(*) FROM t WHERE b = 1"); }

  std::string mPath;
  std::unique_ptr<SqlitePeer> mDb;
  sqlite3_stmt* mCount = nullptr;
};

void BM_FindTrue(benchmark::State& state) {
  const bool reopen = state.range(0) == 1;
  ScratchFolder folder;
  MakeDataBaseCache(kCacheKiB * 1024u);
  Engine engine(folder.Item("bench.dat"));
  Peer peer(folder.Item("peer.sqlite"));
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    if (reopen) {
      engine.Reopen();
      peer.Reopen();
    }
    StepBothSides(state, iterations, engine, peer, ours, theirs, [](auto& side) { return side.Run(); });
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRecords);
}

BENCHMARK(BM_FindTrue)->Arg(0)->Arg(1)->ArgName("reopened")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

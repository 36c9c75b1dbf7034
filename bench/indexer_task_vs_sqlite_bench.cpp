// The indexing task (FBL_IndexerTask, run by the field's Reindex) over a million records
// of a Long field against SQLite's CREATE INDEX over the same rows, in the same iteration,
// in turns at going first. Arguments: the container's byte order (0: the machine's, keys read in place
// from pinned cache blocks; 1: the other, keys read record by record and swapped), the
// index (0: unique over distinct keys, against CREATE UNIQUE INDEX; 1: 1,000 values,
// against CREATE INDEX), and whether both databases are closed and opened again before
// each build (the column then comes from the files, not from the caches). Journal and
// sync off; both build into their files without a sync (our task flushes the index and
// its container, SQLite commits). Both caches are 64 MB. Reports ours_ms, sqlite_ms and
// ratio (ours / SQLite; the goal is at most 1.5).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/one_column.h"
#include "bench/peer_report.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_index_file.h"
#include "tests/support/one_file_database.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;
constexpr u32 kValues = 1000;
constexpr int kCacheKiB = 64 << 10;

i32 KeyOf(u32 r, bool unique) {
  return unique ? static_cast<i32>(r * 2654435761u) : static_cast<i32>((r * 2654435761u) % kValues * 4294967u);
}

// One table with the indexed Long field v in a container of its own.
class Engine {
 public:
  Engine(const std::string& path, u8 byteOrder, bool unique)
      : mColumn(path, byteOrder, unique ? kFBL_Unique | kFBL_Indexed : kFBL_Indexed) {
    mColumn.Fill(kRecords, [unique](u32 r) { return KeyOf(r, unique); });
  }
  void Reopen() { mColumn.Reopen(); }
  // The index made again from the column; its pair count.
  double Build() {
    mColumn.Field().Reindex();
    auto* index = dynamic_cast<FBL_IndexFile*>(mColumn.Field().GetIndex());
    return index ? index->GetPairCount() : -1;
  }

 private:
  OneColumn<BF_LONG> mColumn;
};

class Peer {
 public:
  Peer(const std::string& path, bool unique) : mPath(path), mUnique(unique) {
    sqlite3_close(OpenSqlitePeer(path, kCacheKiB));
    mDb = std::make_unique<SqlitePeer>(path, kCacheKiB);
    mDb->Exec("CREATE TABLE t(v INTEGER)");
    sqlite3_stmt* insert = mDb->Prepare("INSERT INTO t(rowid, v) VALUES(?, ?)");
    mDb->Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      sqlite3_bind_int64(insert, 2, KeyOf(r, unique));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    mDb->Exec("COMMIT");
  }
  void Reopen() {
    mDb.reset();
    mDb = std::make_unique<SqlitePeer>(mPath, kCacheKiB);
  }
  double Build() {
    mDb->Exec("DROP INDEX IF EXISTS i");
    mDb->Exec(mUnique ? "CREATE UNIQUE INDEX i ON t(v)" : "CREATE INDEX i ON t(v)");
    return kRecords;
  }

 private:
  std::string mPath;
  bool mUnique;
  std::unique_ptr<SqlitePeer> mDb;
};

void BM_IndexerTask(benchmark::State& state) {
  const u8 order = state.range(0) == 0 ? 0 : 1;
  const bool unique = state.range(1) == 0;
  const bool reopen = state.range(2) == 1;
  ScratchFolder folder;
  MakeDataBaseCache(kCacheKiB * 1024u);
  Engine engine(folder.Item("bench.dat"), order, unique);
  Peer peer(folder.Item("peer.sqlite"), unique);
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    if (reopen) {
      engine.Reopen();
      peer.Reopen();
    }
    // The index holds every record: as many pairs as the peer's index has rows.
    StepBothSides(state, iterations, engine, peer, ours, theirs, [](auto& side) { return side.Build(); });
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRecords);
}

BENCHMARK(BM_IndexerTask)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"swapped", "counted", "reopened"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

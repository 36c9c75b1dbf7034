// Defragmenting a VarChar file of about 100 MB against SQLite's VACUUM of the same rows.
// Both sides are given a million values of 40 to 160 bytes in record order and then 3 %
// of them rewritten at 200 bytes at random, which splits our pages (the new pages land
// at the end of the file, out of logical order) and leaves SQLite's pages part-empty.
// Timed: our DefragmentLogical (the copy in logical order, synced, and the switch)
// against VACUUM (journal_mode=OFF, synchronous=OFF, the cache of the size of gCache),
// each after its side has written everything. Values are checked after both. Counters:
// ours and SQLite's milliseconds, the ratio (the goal is at most 1.5), the VarChar
// file's size after the switch, and the sizes of the container (which keeps the freed
// clusters of the old file for reuse) and of SQLite's file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_report.h"
#include "bench/sqlite_peer.h"
#include "bench/varchar_values.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr u32 kRecords = 1000000;
constexpr u32 kMaxLength = 200;
constexpr u32 kCacheBytes = 64 << 20;

void BM_DefragmentAgainstVacuum(benchmark::State& state) {
  std::mt19937 random(108);
  std::vector<std::string> data(kRecords + 1);
  for (u32 r = 1; r <= kRecords; ++r) data[r].assign(40 + random() % 121, char('a' + r % 26));
  std::vector<u32> rewritten(kRecords * 3 / 100);
  for (u32& r : rewritten) {
    r = 1 + random() % kRecords;
    data[r].assign(kMaxLength, char('A' + r % 26));
  }
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    VarCharValues values(folder, kCacheBytes, kMaxLength);
    sqlite3* db = OpenSQLitePeer(folder.Item("peer.sqlite"), kCacheBytes, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
    sqlite3_stmt* write = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t(id, v) VALUES(?, ?)", -1, &write, nullptr);
    auto peerWrite = [&](u32 r, const std::string& v) {
      sqlite3_bind_int64(write, 1, r);
      sqlite3_bind_blob(write, 2, v.data(), int(v.size()), SQLITE_STATIC);
      sqlite3_step(write);
      sqlite3_reset(write);
    };
    for (u32 r = 1; r <= kRecords; ++r) {
      const std::string first(data[r].size() == kMaxLength ? 40 + r % 121 : data[r].size(), data[r][0]);
      values.Write(r, first);
      peerWrite(r, first);
    }
    for (const u32 r : rewritten) {
      values.Write(r, data[r]);
      peerWrite(r, data[r]);
    }
    values.Flush();
    values.Container().Flush();
    ExecSQL(db, "COMMIT");
    sqlite3_finalize(write);

    BenchClock::time_point start = BenchClock::now();
    values.File().DefragmentLogical();
    const double mine = MillisecondsSince(start);
    start = BenchClock::now();
    ExecSQL(db, "VACUUM");
    const double peer = MillisecondsSince(start);
    ours += mine;
    theirs += peer;

    values.File().Open();
    state.counters["ours_file_mb"] = double(values.File().GetLength()) / (1 << 20);
    for (u32 i = 0; i < 2000; ++i) {
      const u32 r = 1 + random() % kRecords;
      const bool rewrittenHere = data[r].size() == kMaxLength;
      const std::string got = values.ReadText(r);
      if (rewrittenHere ? got != data[r] : got.size() != data[r].size()) state.SkipWithError("a value changed");
    }
    sqlite3_close(db);
    state.counters["ours_container_mb"] = double(std::filesystem::file_size(folder.Item("bench.dat"))) / (1 << 20);
    state.counters["sqlite_mb"] = double(std::filesystem::file_size(folder.Item("peer.sqlite"))) / (1 << 20);
    state.SetIterationTime(mine / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRecords);
}
BENCHMARK(BM_DefragmentAgainstVacuum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// A VarChar file of a million values of random length (VarChar(100)) against SQLite, in
// the same iteration: writing them in record order, reading them in order and at
// random, and rewriting a tenth of them longer. SQLite keeps (id INTEGER PRIMARY KEY,
// v BLOB) in one transaction with journal_mode=OFF, synchronous=OFF and a cache of the
// size of gCache. Counters: ours and SQLite's milliseconds and the ratio of each phase
// (the goal is at most 2 each).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_report.h"
#include "bench/sqlite_peer.h"
#include "bench/varchar_values.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr u32 kRecords = 1000000;
constexpr u32 kMaxLength = 100;
constexpr u32 kCacheBytes = 64 << 20;

class Peer {
 public:
  explicit Peer(const ScratchFolder& folder)
      : mDb(OpenSQLitePeer(folder.Item("peer.sqlite"), kCacheBytes, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)")) {
    sqlite3_prepare_v2(mDb, "INSERT OR REPLACE INTO t(id, v) VALUES(?, ?)", -1, &mWrite, nullptr);
    sqlite3_prepare_v2(mDb, "SELECT v FROM t WHERE id = ?", -1, &mRead, nullptr);
  }
  ~Peer() {
    ExecSQL(mDb, "COMMIT");
    sqlite3_finalize(mWrite);
    sqlite3_finalize(mRead);
    sqlite3_close(mDb);
  }
  void Write(u32 r, const std::string& v) {
    sqlite3_bind_int64(mWrite, 1, r);
    sqlite3_bind_blob(mWrite, 2, v.data(), int(v.size()), SQLITE_STATIC);
    sqlite3_step(mWrite);
    sqlite3_reset(mWrite);
  }
  u32 Read(u32 r) {
    sqlite3_bind_int64(mRead, 1, r);
    u32 n = 0;
    if (sqlite3_step(mRead) == SQLITE_ROW) n = u32(sqlite3_column_bytes(mRead, 0));
    sqlite3_reset(mRead);
    return n;
  }
  void Flush() {
    ExecSQL(mDb, "COMMIT");
    ExecSQL(mDb, "BEGIN");
  }

 private:
  sqlite3* mDb;
  sqlite3_stmt* mWrite = nullptr;
  sqlite3_stmt* mRead = nullptr;
};

// Times one phase on both sides and reports it under `name`.
template <class Phase>
void Measure(benchmark::State& state, const char* name, VarCharValues& values, Peer& peer, Phase phase) {
  BenchClock::time_point start = BenchClock::now();
  phase(values);
  values.Flush();
  const double ours = MillisecondsSince(start);
  start = BenchClock::now();
  phase(peer);
  peer.Flush();
  const double theirs = MillisecondsSince(start);
  state.counters[std::string(name) + "_ours_ms"] = ours;
  state.counters[std::string(name) + "_sqlite_ms"] = theirs;
  state.counters[std::string(name) + "_ratio"] = ours / theirs;
}

void BM_VarCharValues(benchmark::State& state) {
  std::mt19937 random(1);
  std::vector<std::string> data(kRecords + 1);
  for (u32 r = 1; r <= kRecords; ++r) data[r].assign(random() % (kMaxLength - 19), char('a' + r % 26));
  std::vector<u32> order(kRecords / 5);
  for (u32& r : order) r = 1 + random() % kRecords;
  std::vector<u32> longer(kRecords / 10);
  for (u32& r : longer) r = 1 + random() % kRecords;
  for (auto _ : state) {
    ScratchFolder folder;
    VarCharValues values(folder, kCacheBytes, kMaxLength);
    Peer peer(folder);
    u64 sink = 0;
    Measure(state, "write", values, peer, [&](auto& side) {
      for (u32 r = 1; r <= kRecords; ++r) side.Write(r, data[r]);
    });
    Measure(state, "read_in_order", values, peer, [&](auto& side) {
      for (u32 r = 1; r <= kRecords; ++r) sink += side.Read(r);
    });
    Measure(state, "read_at_random", values, peer, [&](auto& side) {
      for (const u32 r : order) sink += side.Read(r);
    });
    const std::string grown(kMaxLength, 'z');
    Measure(state, "rewrite_longer", values, peer, [&](auto& side) {
      for (const u32 r : longer) side.Write(r, grown);
    });
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_VarCharValues)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

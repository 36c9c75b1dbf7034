// The record cycle of an indexed table against SQLite with the same indexes: 200,000
// adds, then 200,000 updates of random records (the unique Long, the indexed Long and the
// Double changed; the calculated field's key follows), then the deletes of every record
// in random order. The table: u, a Nullable unique Long; n, a Nullable indexed Long of
// 1,000 values (every tenth NULL); c, an indexed Long calculated as n * 3; d, a Double
// without index. SQLite: t(u UNIQUE, n, c AS (n * 3) VIRTUAL, d) with indexes on n and c,
// journal_mode=OFF, synchronous=OFF, each phase one transaction, the same cache size.
// Our phases end by writing the dirty cache blocks to the file, as SQLite's commit does
// (neither syncs). Argument reopened: both databases closed and opened again before the
// updates and before the deletes (not timed). Each iteration makes new files; engine and
// SQLite alternate, the first of the pair changing each iteration. Reports ours_ms,
// sqlite_ms and ratio (ours / SQLite; the goal is at most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_report.h"
#include "bench/reopenable_table.h"
#include "expressions/obl_calculation_parser.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_container_format.h"
#include "tests/support/scratch_folder.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 200000;
constexpr int kCacheKiB = 64 << 10;

// Distinct for every k below 2^32.
i32 UniqueOf(u32 k) { return static_cast<i32>(k * 2654435761u); }
bool NullN(u32 k) { return k % 10 == 0; }
i32 ValueOfN(u32 k) { return static_cast<i32>((k * 40503u) % 1000u) - 500; }
double ValueOfD(u32 k) { return k * 0.25; }

// The work both sides do: the rows to add, then the records to update (with the key
// of their new values), then the order of the deletes.
struct Work {
  Work() {
    std::mt19937 random(27);
    updates.resize(kRecords);
    for (u32 i = 0; i < kRecords; ++i) updates[i] = 1 + random() % kRecords;
    deletes.resize(kRecords);
    std::iota(deletes.begin(), deletes.end(), 1u);
    std::shuffle(deletes.begin(), deletes.end(), random);
  }
  std::vector<u32> updates;
  std::vector<u32> deletes;
};

// The fields a table owns; each open makes them again (Connect).
class Engine {
 public:
  explicit Engine(const std::string& path)
      : mSide(path, [this](FBL_IndexedTable& table, TestBaseObject& object) { Connect(table, object); }) {}
  void Reopen() { mSide.Reopen(); }

  void Add() {
    for (u32 k = 1; k <= kRecords; ++k) {
      Put(k);
      mSide.Table().AddRecord(true);
    }
    mSide.Table().Flush();
  }
  void Update(const Work& work) {
    FBL_IndexedTable& table = mSide.Table();
    u32 k = kRecords;
    for (u32 id : work.updates) {
      table.GoToRecord(id);
      Put(++k);
      table.UpdateRecord(true);
    }
    table.Flush();
  }
  void Delete(const Work& work) {
    FBL_IndexedTable& table = mSide.Table();
    for (u32 id : work.deletes) {
      table.GoToRecord(id);
      table.DeleteRecord(false);
    }
    table.Flush();
  }
  u32 Count() const { return mSide.Table().GetRecordCount(); }

 private:
  void Put(u32 k) {
    mU->Put(UniqueOf(k));
    if (NullN(k))
      mN->SetBlank();
    else
      mN->Put(ValueOfN(k));
    mD->Put(ValueOfD(k));
  }
  void Connect(FBL_IndexedTable& table, TestBaseObject& object) {
    const auto add = [&](auto* field) {
      object.Adopt(field);
      field->ConnectToTable(&table, true, false);
      return field;
    };
    mU = add(new BF_LONG("u", kFBL_Nullable | kFBL_Indexed | kFBL_Unique));
    mN = add(new BF_LONG("n", kFBL_Nullable | kFBL_Indexed));
    auto* c = new BF_LONG("c", kFBL_Indexed);
    c->SetMethod("n * 3", false, false);
    add(c);
    mD = add(new BF_DOUBLE("d", 0));
  }

  // Set by Connect, which the side's construction runs: declared before it.
  BF_LONG* mU = nullptr;
  BF_LONG* mN = nullptr;
  BF_DOUBLE* mD = nullptr;
  ReopenableIndexedTable mSide;
};

class Peer {
 public:
  explicit Peer(const std::string& path) : mSide(path, kCacheKiB) {
    mSide.Db().Exec("CREATE TABLE t(u INTEGER UNIQUE, n INTEGER, c INTEGER AS (n * 3) VIRTUAL, d REAL)");
    mSide.Db().Exec("CREATE INDEX tn ON t(n)");
    mSide.Db().Exec("CREATE INDEX tc ON t(c)");
  }
  void Reopen() { mSide.Reopen(); }

  void Add() {
    SqlitePeer& db = mSide.Db();
    sqlite3_stmt* s = db.Prepare("INSERT INTO t(rowid, u, n, d) VALUES(?, ?, ?, ?)");
    db.Exec("BEGIN");
    for (u32 k = 1; k <= kRecords; ++k) {
      sqlite3_bind_int64(s, 1, k);
      Bind(s, k);
      Step(s);
    }
    db.Exec("COMMIT");
  }
  void Update(const Work& work) {
    SqlitePeer& db = mSide.Db();
    sqlite3_stmt* s = db.Prepare("UPDATE t SET u = ?2, n = ?3, d = ?4 WHERE rowid = ?1");
    db.Exec("BEGIN");
    u32 k = kRecords;
    for (u32 id : work.updates) {
      sqlite3_bind_int64(s, 1, id);
      Bind(s, ++k);
      Step(s);
    }
    db.Exec("COMMIT");
  }
  void Delete(const Work& work) {
    SqlitePeer& db = mSide.Db();
    sqlite3_stmt* s = db.Prepare("DELETE FROM t WHERE rowid = ?");
    db.Exec("BEGIN");
    for (u32 id : work.deletes) {
      sqlite3_bind_int64(s, 1, id);
      Step(s);
    }
    db.Exec("COMMIT");
  }

 private:
  static void Bind(sqlite3_stmt* s, u32 k) {
    sqlite3_bind_int64(s, 2, UniqueOf(k));
    if (NullN(k))
      sqlite3_bind_null(s, 3);
    else
      sqlite3_bind_int64(s, 3, ValueOfN(k));
    sqlite3_bind_double(s, 4, ValueOfD(k));
  }
  void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) mSide.Db().Fail("step");
    sqlite3_reset(s);
  }

  ReopenablePeer mSide;
};

// The three phases on one side; the milliseconds they took (reopening not counted).
template <class Side>
double RunPhases(Side& side, const Work& work, bool reopen) {
  double ms = 0;
  BenchClock::time_point start = BenchClock::now();
  side.Add();
  ms += MillisecondsSince(start);
  if (reopen) side.Reopen();
  start = BenchClock::now();
  side.Update(work);
  ms += MillisecondsSince(start);
  if (reopen) side.Reopen();
  start = BenchClock::now();
  side.Delete(work);
  return ms + MillisecondsSince(start);
}

void BM_IndexedTableCycle(benchmark::State& state) {
  const bool reopen = state.range(0) == 1;
  OBL_RegisterCalculationParser();
  MakeDataBaseCache(kCacheKiB * 1024u);
  const Work work;
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    double mine = 0;
    bool emptied = true;
    auto runOurs = [&] {
      Engine engine(folder.Item("bench.dat"));
      mine = RunPhases(engine, work, reopen);
      emptied = engine.Count() == 0;
    };
    auto runTheirs = [&] {
      Peer peer(folder.Item("peer.sqlite"));
      theirs += RunPhases(peer, work, reopen);
    };
    RunAlternating(iterations, runOurs, runTheirs);
    if (!emptied) state.SkipWithError("the deletes left records");
    ours += mine;
    state.SetIterationTime(mine / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, 3u * kRecords);
}

BENCHMARK(BM_IndexedTableCycle)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("reopened")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

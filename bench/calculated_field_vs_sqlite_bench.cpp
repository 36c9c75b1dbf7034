// A calculated Long field compiled from its method text "a * 2 + IF(b > 0, b, -b)" over
// the stored Long fields a and b of a million records, read by stepping through the
// table (FirstRecord, NextRecord, the field's value for each record), against SQLite's
// SELECT sum(c) FROM t over a VIRTUAL generated column c of the same expression; in the
// same iteration, the sums checked equal. /0: in the session that wrote the records;
// /1: after both databases were closed and opened again (the method compiled anew).
// Reports ours_ms, sqlite_ms and ratio (ours / SQLite; the goal is at most 1).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/peer_report.h"
#include "expressions/obl_calculation_parser.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_container_format.h"
#include "tests/support/one_file_database.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;
constexpr int kCacheKiB = 64 << 10;
const char kMethod[] = "a * 2 + IF(b > 0, b, -b)";

i32 ValueOfA(u32 r) { return static_cast<i32>((r * 2654435761u) % 2000001u) - 1000000; }
i32 ValueOfB(u32 r) { return static_cast<i32>((r * 40503u) % 2000001u) - 1000000; }

// The table of a, b and the calculated c in a container of its own.
class Engine {
 public:
  explicit Engine(const std::string& path) : mWorld(path) {
    mWorld.Create(0);
    Open(true);
    for (u32 r = 1; r <= kRecords; ++r) {
      mA->Put(ValueOfA(r));
      mB->Put(ValueOfB(r));
      mTable->AddRecord(true);
    }
    mTable->Flush();
  }
  ~Engine() { Close(); }

  void Reopen() {
    Close();
    mWorld.Open();
    Open(false);
  }
  double Sum() {
    i64 sum = 0;
    for (bool on = mTable->FirstRecord(); on; on = mTable->NextRecord(false)) {
      mC->DoMethod(mTable->GetCurrentRecID(), mC->GetValue());
      sum += mC->Get();
    }
    return static_cast<double>(sum);
  }

 private:
  void Open(bool create) {
    mTable = std::make_unique<TestTable>(mWorld.DataBase());
    mA = Connect(std::make_unique<BF_LONG>("a", 0));
    mB = Connect(std::make_unique<BF_LONG>("b", 0));
    auto c = std::make_unique<BF_LONG>("c", 0);
    c->SetMethod(kMethod, false, false);
    mC = Connect(std::move(c));
    if (create)
      mTable->CreateAll();
    else
      mTable->OpenAll();
  }
  // Given to the base object and connected; a calculated field compiles its method.
  std::unique_ptr<BF_LONG> Connect(std::unique_ptr<BF_LONG> field) {
    mWorld.Object()->Adopt(field.get());
    field->ConnectToTable(mTable.get(), true, false);
    return field;
  }
  void Close() {
    mTable->CloseAll();
    mC.reset();
    mB.reset();
    mA.reset();
    mTable.reset();
    mWorld.Close();
  }

  ReopenableDataBase mWorld;
  std::unique_ptr<TestTable> mTable;
  std::unique_ptr<BF_LONG> mA, mB, mC;
};

class Peer {
 public:
  explicit Peer(const std::string& path) : mPath(path) {
    sqlite3_close(OpenSqlitePeer(path, kCacheKiB));
    mDb = std::make_unique<SqlitePeer>(path, kCacheKiB);
    mDb->Exec("CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER AS (a * 2 + CASE WHEN b > 0 THEN b ELSE -b END) VIRTUAL)");
    sqlite3_stmt* insert = mDb->Prepare("INSERT INTO t(rowid, a, b) VALUES(?, ?, ?)");
    mDb->Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      sqlite3_bind_int64(insert, 2, ValueOfA(r));
      sqlite3_bind_int64(insert, 3, ValueOfB(r));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    mDb->Exec("COMMIT");
    Prepare();
  }
  void Reopen() {
    mDb.reset();
    mDb = std::make_unique<SqlitePeer>(mPath, kCacheKiB);
    Prepare();
  }
  double Sum() {
    sqlite3_reset(mSelect);
    return sqlite3_step(mSelect) == SQLITE_ROW ? static_cast<double>(sqlite3_column_int64(mSelect, 0)) : -1;
  }

 private:
  void Prepare() { mSelect = mDb->Prepare("SELECT sum(c) FROM t"); }

  std::string mPath;
  std::unique_ptr<SqlitePeer> mDb;
  sqlite3_stmt* mSelect = nullptr;
};

void BM_CalculatedLongByStepping(benchmark::State& state) {
  OBL_RegisterCalculationParser();
  ScratchFolder folder;
  MakeDataBaseCache(64 << 20);
  Engine engine(folder.Item("bench.dat"));
  Peer peer(folder.Item("peer.sqlite"));
  if (state.range(0) == 1) {
    engine.Reopen();
    peer.Reopen();
  }
  SumAgainstPeer(
      state, "sqlite", kRecords, 0.0, [&] { return engine.Sum(); }, [&] { return peer.Sum(); });
}

BENCHMARK(BM_CalculatedLongByStepping)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

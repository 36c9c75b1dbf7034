// The record cycle of a kernel table against SQLite, in the same run. Both hold the same
// rows of three numeric columns (a 32-bit integer, a double, a 16-bit integer): the
// engine as a table of Long, Double and Short fields in a data-file container, SQLite as
// a rowid table (journal_mode=OFF, synchronous=OFF, the same cache size, each phase one
// transaction). Phases, in order:
//   Add     a million records
//   Scan    every record forward, its three values read
//   Read    100,000 records at random by record id / rowid
//   Update  100,000 records at random, all three values
//   Delete  100,000 distinct records at random
// The engine's writing phases end by writing its dirty cache blocks to the file, as
// SQLite's commit does (neither syncs). Each phase reports the seconds of both and the
// ratio engine / SQLite (below 1: the engine is faster); the run prints them as a table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/bf_numeric.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_table.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"
// Header-only helpers of the tests; benchmarks do not link the test support library.
#include "tests/support/one_file_database.h"
#include "tests/support/scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kRows = 1000000;
constexpr u32 kSample = 100000;
constexpr u32 kCacheBytes = 64u << 20;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

i32 ValueA(u32 i) { return static_cast<i32>(i * 7u); }
double ValueB(u32 i) { return i * 0.5; }
i16 ValueC(u32 i) { return static_cast<i16>(i % 30000); }

// Record ids to read and update (uniform, repeats allowed) and to delete (distinct).
struct Workload {
  std::vector<u32> reads, updates, deletes;
  Workload() {
    std::mt19937 random(105);
    std::uniform_int_distribution<u32> pick(1, kRows);
    for (u32 i = 0; i < kSample; ++i) reads.push_back(pick(random));
    for (u32 i = 0; i < kSample; ++i) updates.push_back(pick(random));
    std::vector<u32> all(kRows);
    std::iota(all.begin(), all.end(), 1u);
    std::shuffle(all.begin(), all.end(), random);
    deletes.assign(all.begin(), all.begin() + kSample);
  }
};

struct Figures {
  double add = 0, scan = 0, read = 0, update = 0, remove = 0;
  double checksum = 0;
  u32 left = 0;
};

void WriteCaches() {
  gCache->FlushAll();
  gFATCache->FlushAll();
}

Figures RunEngine(const std::string& path, const Workload& work) {
  Figures f;
  MakeDataBaseCache(kCacheBytes);
  {
    OneFileContainer container(path);
    FBL_DataFile& file = container.File();
    {
      TestDataBase db(&file);
      FBL_Table table(&db, FBL_MakeNameCode(1, 3, 0));
      BF_LONG* a = new BF_LONG("A", 0);
      BF_DOUBLE* b = new BF_DOUBLE("B", 0);
      BF_SHORT* c = new BF_SHORT("C", 0);
      for (FBL_BaseField* field : {static_cast<FBL_BaseField*>(a), static_cast<FBL_BaseField*>(b),
                                   static_cast<FBL_BaseField*>(c)})
        field->ConnectToTable(&table, true, false);
      table.Init();

      Clock::time_point start = Clock::now();
      for (u32 i = 1; i <= kRows; ++i) {
        a->Put(ValueA(i));
        b->Put(ValueB(i));
        c->Put(ValueC(i));
        table.AddRecord(true);
      }
      WriteCaches();
      f.add = Since(start);

      start = Clock::now();
      double sum = 0;
      for (bool more = table.FirstRecord(); more; more = table.NextRecord(true)) sum += a->Get() + b->Get() + c->Get();
      f.scan = Since(start);

      start = Clock::now();
      for (u32 r : work.reads) {
        if (!table.GoToRecord(r)) throw std::runtime_error("engine: record missing");
        sum += a->Get() + b->Get() + c->Get();
      }
      f.read = Since(start);

      start = Clock::now();
      for (u32 r : work.updates) {
        if (!table.GoToRecord(r)) throw std::runtime_error("engine: record missing");
        a->Put(-ValueA(r));
        b->Put(-ValueB(r));
        c->Put(static_cast<i16>(-ValueC(r)));
        table.UpdateRecord(true);
      }
      WriteCaches();
      f.update = Since(start);

      start = Clock::now();
      for (u32 r : work.deletes) {
        if (!table.GoToRecord(r)) throw std::runtime_error("engine: record missing");
        table.DeleteRecord(false);
      }
      WriteCaches();
      f.remove = Since(start);

      f.checksum = sum;
      f.left = table.GetRecordCount();
      table.Close();
    }
    file.Close();
  }
  DestroyDataBaseCache();
  return f;
}

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &mDb) != SQLITE_OK) Fail("open");
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    Exec("CREATE TABLE t(a INTEGER, b REAL, c INTEGER)");
  }
  ~Sqlite() { sqlite3_close(mDb); }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql.c_str());
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(mDb, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  // Steps a statement that returns no row, and resets it.
  void Done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail("step");
    sqlite3_reset(s);
  }
  // The seconds of body run in one transaction, its commit included.
  template <class F>
  double Timed(F&& body) {
    const Clock::time_point start = Clock::now();
    Exec("BEGIN");
    body();
    Exec("COMMIT");
    return Since(start);
  }
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(mDb));
  }
  sqlite3* mDb = nullptr;
};

double RowSum(sqlite3_stmt* s) {
  return double(sqlite3_column_int(s, 0)) + sqlite3_column_double(s, 1) + double(sqlite3_column_int(s, 2));
}

Figures RunSqlite(const std::string& path, const Workload& work) {
  Figures f;
  Sqlite db(path);
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t(rowid, a, b, c) VALUES(?, ?, ?, ?)");
  sqlite3_stmt* scan = db.Prepare("SELECT a, b, c FROM t");
  sqlite3_stmt* select = db.Prepare("SELECT a, b, c FROM t WHERE rowid = ?");
  sqlite3_stmt* update = db.Prepare("UPDATE t SET a = ?, b = ?, c = ? WHERE rowid = ?");
  sqlite3_stmt* remove = db.Prepare("DELETE FROM t WHERE rowid = ?");

  double sum = 0;
  f.add = db.Timed([&] {
    for (u32 i = 1; i <= kRows; ++i) {
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_int(insert, 2, ValueA(i));
      sqlite3_bind_double(insert, 3, ValueB(i));
      sqlite3_bind_int(insert, 4, ValueC(i));
      db.Done(insert);
    }
  });
  f.scan = db.Timed([&] {
    while (sqlite3_step(scan) == SQLITE_ROW) sum += RowSum(scan);
    sqlite3_reset(scan);
  });
  f.read = db.Timed([&] {
    for (u32 r : work.reads) {
      sqlite3_bind_int64(select, 1, r);
      if (sqlite3_step(select) != SQLITE_ROW) db.Fail("row missing");
      sum += RowSum(select);
      sqlite3_reset(select);
    }
  });
  f.update = db.Timed([&] {
    for (u32 r : work.updates) {
      sqlite3_bind_int(update, 1, -ValueA(r));
      sqlite3_bind_double(update, 2, -ValueB(r));
      sqlite3_bind_int(update, 3, -ValueC(r));
      sqlite3_bind_int64(update, 4, r);
      db.Done(update);
    }
  });
  f.remove = db.Timed([&] {
    for (u32 r : work.deletes) {
      sqlite3_bind_int64(remove, 1, r);
      db.Done(remove);
    }
  });

  sqlite3_stmt* count = db.Prepare("SELECT count(*) FROM t");
  if (sqlite3_step(count) == SQLITE_ROW) f.left = static_cast<u32>(sqlite3_column_int(count, 0));
  f.checksum = sum;
  for (sqlite3_stmt* s : {insert, scan, select, update, remove, count}) sqlite3_finalize(s);
  return f;
}

void BM_TableVsSqlite(benchmark::State& state) {
  const Workload work;
  for (auto _ : state) {
    ScratchFolder folder;
    const Figures engine = RunEngine(folder.Item("table.qdb"), work);
    const Figures sqlite = RunSqlite(folder.Item("table.sqlite"), work);
    if (engine.left != sqlite.left || engine.left != kRows - kSample)
      state.SkipWithError("the two do not hold the same records at the end");
    if (engine.checksum != sqlite.checksum) state.SkipWithError("the two read different values");
    struct Line {
      const char* name;
      double engine, sqlite;
    } const lines[] = {{"add", engine.add, sqlite.add},
                       {"scan", engine.scan, sqlite.scan},
                       {"read", engine.read, sqlite.read},
                       {"update", engine.update, sqlite.update},
                       {"delete", engine.remove, sqlite.remove}};
    std::printf("%-8s %12s %12s %10s\n", "phase", "engine s", "sqlite s", "ratio");
    for (const Line& l : lines) {
      state.counters[std::string(l.name) + "_engine_s"] = l.engine;
      state.counters[std::string(l.name) + "_sqlite_s"] = l.sqlite;
      state.counters[std::string(l.name) + "_vs_sqlite"] = l.engine / l.sqlite;
      std::printf("%-8s %12.4f %12.4f %10.3f\n", l.name, l.engine, l.sqlite, l.engine / l.sqlite);
    }
  }
}

BENCHMARK(BM_TableVsSqlite)->Name("table_vs_sqlite/Rows:1000000")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

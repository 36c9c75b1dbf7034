// The record cycle of a kernel table against SQLite on a database that is already there:
// every workload after the add runs on the database closed and opened again, as an
// application that opens its database and works in it. Both hold the same rows of five
// columns: a 32-bit integer, a double, an unsigned 64-bit integer, a 16-bit integer and
// a nullable unsigned 32-bit integer (every tenth NULL). The engine keeps them as a
// table of Long, Double, ULong Long, Short and Nullable ULong fields in a kernel database
// of three files (description, ".dat", ".ind"); SQLite as a rowid table (journal_mode=OFF,
// synchronous=OFF, the same cache size, each writing phase one transaction). Figures:
//   add            Rows records into a new database (written to the file at the end)
//   open           the database opened and one record read
//   read           100,000 records at random by record id / rowid, every value read
//   update         100,000 random records, one field each, written to the file at the end
//   delete+add     10% of the records deleted at random, then as many added
//   open at 100k, open at 10M, and scan at 10M: every record forward, its values read,
//                  with the cache at about a quarter of the engine's data
// The engine's writing phases end by writing its dirty cache blocks to the file, as
// SQLite's commit does (neither syncs). Engine and SQLite alternate in one run, the first
// of a pair changing each repetition; each figure is given for every pair and as the
// median ratio engine / SQLite (below 1: the engine is faster). The files stay in the
// system's page cache between phases for both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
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
// Header-only helpers of the tests; benchmarks do not link the test support library.
#include "tests/support/scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kRows = 1000000;
constexpr u32 kSmallRows = 100000;
constexpr u32 kLargeRows = 10000000;
constexpr u32 kSample = 100000;
constexpr int kRepetitions = 5;
// 64 MiB: about a quarter of the engine's data at 10M records (26.25 bytes a record).
constexpr u32 kCacheBytes = 64u << 20;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The values of row i.
i32 ValueA(u32 i) { return static_cast<i32>(i * 7u); }
double ValueB(u32 i) { return i * 0.5; }
u64 ValueC(u32 i) { return static_cast<u64>(i) * 3; }
i16 ValueD(u32 i) { return static_cast<i16>(i % 30000); }
bool NullE(u32 i) { return i % 10 == 0; }

// Record ids to read and update (uniform, repeats allowed) and to delete (distinct).
struct Workload {
  std::vector<u32> reads, updates, deletes;
  explicit Workload(u32 rows) {
    std::mt19937 random(105);
    std::uniform_int_distribution<u32> pick(1, rows);
    for (u32 i = 0; i < kSample; ++i) reads.push_back(pick(random));
    for (u32 i = 0; i < kSample; ++i) updates.push_back(pick(random));
    std::vector<u32> all(rows);
    std::iota(all.begin(), all.end(), 1u);
    std::shuffle(all.begin(), all.end(), random);
    deletes.assign(all.begin(), all.begin() + rows / 10);
  }
};

// What a phase read (compared between the two) and how many records are left.
struct Outcome {
  double sum = 0;
  u32 left = 0;
};

// ---- the engine ------------------------------------------------------------------------

// The object layer's part of a database, empty: the benchmark builds its table itself.
class BenchDataBase : public FBL_DataBase {
 public:
  void MakeSystemTables(bool) override {}
  void ReadSysItem() override {}
  void WriteSysItem() override {}
};

void WriteCaches() {
  gCache->FlushAll();
  gFATCache->FlushAll();
}

// A kernel database of one table of the five fields, created or opened at path.
class EngineDb {
 public:
  EngineDb(const std::string& path, bool create) {
    if (FBL_PathToFileSpec(path.c_str(), &mSpec) != 0) throw std::runtime_error("no spec for " + path);
    if (create)
      mDb.CreateDataBase(&mSpec, 32768, 4, 0);
    else
      mDb.OpenDataBase(&mSpec, nullptr);
    mTable = std::make_unique<FBL_Table>(&mDb, FBL_MakeNameCode(1, 3, 0));
    a = new BF_LONG("A", 0);
    b = new BF_DOUBLE("B", 0);
    c = new BF_ULLong("C", 0);
    d = new BF_SHORT("D", 0);
    e = new BF_ULONG("E", kFBL_Nullable);
    for (FBL_BaseField* field : {static_cast<FBL_BaseField*>(a), static_cast<FBL_BaseField*>(b),
                                 static_cast<FBL_BaseField*>(c), static_cast<FBL_BaseField*>(d),
                                 static_cast<FBL_BaseField*>(e)})
      field->ConnectToTable(mTable.get(), true, false);
    mTable->Init();
  }
  ~EngineDb() {
    try {
      Close();
    } catch (...) {
      // Close is called explicitly where its failure matters.
    }
  }
  void Close() {
    if (!mTable) return;
    mTable->Close();
    mTable.reset();
    mDb.CloseDataBase();
  }

  double RowSum() const {
    return a->Get() + b->Get() + static_cast<double>(c->Get()) + d->Get() + (e->IsNull() ? 0.0 : e->Get());
  }
  void Put(u32 i) {
    a->Put(ValueA(i));
    b->Put(ValueB(i));
    c->Put(ValueC(i));
    d->Put(ValueD(i));
    if (NullE(i))
      e->SetBlank();
    else
      e->Put(i);
  }

  FBL_Table& Table() { return *mTable; }

  BF_LONG* a;
  BF_DOUBLE* b;
  BF_ULLong* c;
  BF_SHORT* d;
  BF_ULONG* e;

 private:
  FBL_FileSpec mSpec;
  BenchDataBase mDb;
  std::unique_ptr<FBL_Table> mTable;
};

double EngineAdd(const std::string& path, u32 rows) {
  EngineDb db(path, true);
  const Clock::time_point start = Clock::now();
  for (u32 i = 1; i <= rows; ++i) {
    db.Put(i);
    db.Table().AddRecord(true);
  }
  WriteCaches();
  const double seconds = Since(start);
  db.Close();
  return seconds;
}

double EngineOpen(const std::string& path, Outcome& out) {
  const Clock::time_point start = Clock::now();
  EngineDb db(path, false);
  if (!db.Table().GoToRecord(1)) throw std::runtime_error("engine: record 1 missing");
  out.sum += db.RowSum();
  const double seconds = Since(start);
  db.Close();
  return seconds;
}

// The seconds of body on the database opened again (the open not counted).
double EngineTimed(const std::string& path, Outcome& out, const std::function<void(EngineDb&)>& body) {
  EngineDb db(path, false);
  const Clock::time_point start = Clock::now();
  body(db);
  const double seconds = Since(start);
  out.left = db.Table().GetRecordCount();
  db.Close();
  return seconds;
}

void EngineGoTo(EngineDb& db, u32 r) {
  if (!db.Table().GoToRecord(r)) throw std::runtime_error("engine: record missing");
}

double EngineRead(const std::string& path, const Workload& work, Outcome& out) {
  return EngineTimed(path, out, [&](EngineDb& db) {
    for (u32 r : work.reads) {
      EngineGoTo(db, r);
      out.sum += db.RowSum();
    }
  });
}

double EngineUpdate(const std::string& path, const Workload& work, Outcome& out) {
  return EngineTimed(path, out, [&](EngineDb& db) {
    for (u32 r : work.updates) {
      EngineGoTo(db, r);
      db.b->Put(-ValueB(r));
      db.Table().UpdateRecord(true);
    }
    WriteCaches();
  });
}

double EngineDeleteAdd(const std::string& path, const Workload& work, u32 rows, Outcome& out) {
  return EngineTimed(path, out, [&](EngineDb& db) {
    for (u32 r : work.deletes) {
      EngineGoTo(db, r);
      db.Table().DeleteRecord(false);
    }
    for (u32 k = 1; k <= work.deletes.size(); ++k) {
      db.Put(rows + k);
      db.Table().AddRecord(true);
    }
    WriteCaches();
  });
}

double EngineScan(const std::string& path, Outcome& out) {
  return EngineTimed(path, out, [&](EngineDb& db) {
    for (bool more = db.Table().FirstRecord(); more; more = db.Table().NextRecord(true)) out.sum += db.RowSum();
  });
}

// ---- SQLite ----------------------------------------------------------------------------

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &mDb) != SQLITE_OK) Fail("open");
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : mStatements) sqlite3_finalize(s);
    sqlite3_close(mDb);
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql.c_str());
  }
  // Finalised with the connection.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(mDb, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    mStatements.push_back(s);
    return s;
  }
  // Steps a statement that returns no row, and resets it.
  void Done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail("step");
    sqlite3_reset(s);
  }
  void Row(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_ROW) Fail("row missing");
  }
  // The seconds of body run in one transaction, its commit included.
  template <class F>
  double Transaction(F&& body) {
    const Clock::time_point start = Clock::now();
    Exec("BEGIN");
    body();
    Exec("COMMIT");
    return Since(start);
  }
  u32 Count() {
    sqlite3_stmt* count = Prepare("SELECT count(*) FROM t");
    Row(count);
    const u32 n = static_cast<u32>(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    return n;
  }
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(mDb));
  }

  sqlite3* mDb = nullptr;

 private:
  std::vector<sqlite3_stmt*> mStatements;
};

constexpr const char* kSelectColumns = "SELECT a, b, c, d, e FROM t";

double SqliteRowSum(sqlite3_stmt* s) {
  return double(sqlite3_column_int(s, 0)) + sqlite3_column_double(s, 1) +
         double(static_cast<u64>(sqlite3_column_int64(s, 2))) + double(sqlite3_column_int(s, 3)) +
         (sqlite3_column_type(s, 4) == SQLITE_NULL ? 0.0 : double(sqlite3_column_int64(s, 4)));
}

void SqliteBindRow(sqlite3_stmt* s, int first, u32 i) {
  sqlite3_bind_int(s, first, ValueA(i));
  sqlite3_bind_double(s, first + 1, ValueB(i));
  sqlite3_bind_int64(s, first + 2, static_cast<i64>(ValueC(i)));
  sqlite3_bind_int(s, first + 3, ValueD(i));
  if (NullE(i))
    sqlite3_bind_null(s, first + 4);
  else
    sqlite3_bind_int64(s, first + 4, i);
}

double SqliteAdd(const std::string& path, u32 rows) {
  Sqlite db(path);
  db.Exec("CREATE TABLE t(a INTEGER, b REAL, c INTEGER, d INTEGER, e INTEGER)");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t(rowid, a, b, c, d, e) VALUES(?, ?, ?, ?, ?, ?)");
  return db.Transaction([&] {
    for (u32 i = 1; i <= rows; ++i) {
      sqlite3_bind_int64(insert, 1, i);
      SqliteBindRow(insert, 2, i);
      db.Done(insert);
    }
  });
}

double SqliteOpen(const std::string& path, Outcome& out) {
  const Clock::time_point start = Clock::now();
  Sqlite db(path);
  sqlite3_stmt* select = db.Prepare("SELECT a, b, c, d, e FROM t WHERE rowid = 1");
  db.Row(select);
  out.sum += SqliteRowSum(select);
  sqlite3_reset(select);
  return Since(start);
}

double SqliteTimed(const std::string& path, Outcome& out, const std::function<void(Sqlite&)>& body) {
  Sqlite db(path);
  const double seconds = db.Transaction([&] { body(db); });
  out.left = db.Count();
  return seconds;
}

double SqliteRead(const std::string& path, const Workload& work, Outcome& out) {
  return SqliteTimed(path, out, [&](Sqlite& db) {
    sqlite3_stmt* select = db.Prepare("SELECT a, b, c, d, e FROM t WHERE rowid = ?");
    for (u32 r : work.reads) {
      sqlite3_bind_int64(select, 1, r);
      db.Row(select);
      out.sum += SqliteRowSum(select);
      sqlite3_reset(select);
    }
  });
}

double SqliteUpdate(const std::string& path, const Workload& work, Outcome& out) {
  return SqliteTimed(path, out, [&](Sqlite& db) {
    sqlite3_stmt* update = db.Prepare("UPDATE t SET b = ? WHERE rowid = ?");
    for (u32 r : work.updates) {
      sqlite3_bind_double(update, 1, -ValueB(r));
      sqlite3_bind_int64(update, 2, r);
      db.Done(update);
    }
  });
}

double SqliteDeleteAdd(const std::string& path, const Workload& work, u32 rows, Outcome& out) {
  return SqliteTimed(path, out, [&](Sqlite& db) {
    sqlite3_stmt* remove = db.Prepare("DELETE FROM t WHERE rowid = ?");
    sqlite3_stmt* insert = db.Prepare("INSERT INTO t(a, b, c, d, e) VALUES(?, ?, ?, ?, ?)");
    for (u32 r : work.deletes) {
      sqlite3_bind_int64(remove, 1, r);
      db.Done(remove);
    }
    for (u32 k = 1; k <= work.deletes.size(); ++k) {
      SqliteBindRow(insert, 1, rows + k);
      db.Done(insert);
    }
  });
}

double SqliteScan(const std::string& path, Outcome& out) {
  return SqliteTimed(path, out, [&](Sqlite& db) {
    sqlite3_stmt* scan = db.Prepare(kSelectColumns);
    while (sqlite3_step(scan) == SQLITE_ROW) out.sum += SqliteRowSum(scan);
    sqlite3_reset(scan);
  });
}

// ---- the run ---------------------------------------------------------------------------

// One figure: the seconds of both in every repetition.
struct Figure {
  std::vector<double> engine, sqlite;
  double MedianRatio() const {
    std::vector<double> ratios;
    for (size_t i = 0; i < engine.size(); ++i) ratios.push_back(engine[i] / sqlite[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios.empty() ? 0 : ratios[ratios.size() / 2];
  }
};

// One side's measurement of a phase: its seconds, and what it read and left.
using Phase = std::function<double(Outcome&)>;

void BM_TableVsSqlite(benchmark::State& state) {
  const Workload work(kRows);
  const char* const names[] = {"add",         "open",          "read",           "update",
                               "delete+add",  "open at 100k",  "open at 10M",    "scan at 10M"};
  for (auto _ : state) {
    MakeDataBaseCache(kCacheBytes);
    FBL_DataBase::InitStaticMembers();
    ScratchFolder folder;
    std::map<std::string, Figure> figures;
    bool same = true;
    // Runs both sides of a phase, in the given order, and compares what they saw.
    auto pair = [&](const char* name, bool engineFirst, const Phase& engine, const Phase& sqlite) {
      Outcome e, s;
      double te, ts;
      if (engineFirst) {
        te = engine(e);
        ts = sqlite(s);
      } else {
        ts = sqlite(s);
        te = engine(e);
      }
      if (e.sum != s.sum || e.left != s.left) {
        std::printf("%s: the engine read %.17g and left %u, SQLite %.17g and %u\n", name, e.sum, e.left, s.sum, s.left);
        same = false;
      }
      figures[name].engine.push_back(te);
      figures[name].sqlite.push_back(ts);
    };

    // The databases that the open and the scan at other sizes use, made once.
    const std::string smallEngine = folder.Item("small.qdb"), smallSqlite = folder.Item("small.sqlite");
    const std::string largeEngine = folder.Item("large.qdb"), largeSqlite = folder.Item("large.sqlite");
    EngineAdd(smallEngine, kSmallRows);
    SqliteAdd(smallSqlite, kSmallRows);
    EngineAdd(largeEngine, kLargeRows);
    SqliteAdd(largeSqlite, kLargeRows);
    std::printf("at 10M records: engine %.0f MiB (\".dat\"), SQLite %.0f MiB; caches %u MiB\n",
                std::filesystem::file_size(folder.Item("large.dat")) / 1048576.0,
                std::filesystem::file_size(largeSqlite) / 1048576.0, kCacheBytes >> 20);

    for (int rep = 0; rep < kRepetitions; ++rep) {
      const bool engineFirst = rep % 2 == 0;
      const std::string tag = std::to_string(rep);
      const std::string engine = folder.Item("t" + tag + ".qdb"), sqlite = folder.Item("t" + tag + ".sqlite");
      pair(
          "add", engineFirst, [&](Outcome&) { return EngineAdd(engine, kRows); },
          [&](Outcome&) { return SqliteAdd(sqlite, kRows); });
      pair(
          "open", engineFirst, [&](Outcome& o) { return EngineOpen(engine, o); },
          [&](Outcome& o) { return SqliteOpen(sqlite, o); });
      pair(
          "read", engineFirst, [&](Outcome& o) { return EngineRead(engine, work, o); },
          [&](Outcome& o) { return SqliteRead(sqlite, work, o); });
      pair(
          "update", engineFirst, [&](Outcome& o) { return EngineUpdate(engine, work, o); },
          [&](Outcome& o) { return SqliteUpdate(sqlite, work, o); });
      pair(
          "delete+add", engineFirst, [&](Outcome& o) { return EngineDeleteAdd(engine, work, kRows, o); },
          [&](Outcome& o) { return SqliteDeleteAdd(sqlite, work, kRows, o); });
      pair(
          "open at 100k", engineFirst, [&](Outcome& o) { return EngineOpen(smallEngine, o); },
          [&](Outcome& o) { return SqliteOpen(smallSqlite, o); });
      pair(
          "open at 10M", engineFirst, [&](Outcome& o) { return EngineOpen(largeEngine, o); },
          [&](Outcome& o) { return SqliteOpen(largeSqlite, o); });
      pair(
          "scan at 10M", engineFirst, [&](Outcome& o) { return EngineScan(largeEngine, o); },
          [&](Outcome& o) { return SqliteScan(largeSqlite, o); });
      std::filesystem::remove(engine);
      for (const char* suffix : {".dat", ".ind", ".blb"}) std::filesystem::remove(folder.Item("t" + tag + suffix));
      std::filesystem::remove(sqlite);
    }
    DestroyDataBaseCache();
    if (!same) state.SkipWithError("the two read different values or hold different records");

    std::printf("%-13s %-45s %-45s %8s\n", "figure", "engine ms (each repetition)", "sqlite ms", "median");
    for (const char* name : names) {
      const Figure& f = figures[name];
      auto list = [](const std::vector<double>& seconds) {
        std::string text;
        char one[32];
        for (double s : seconds) {
          // Hundredths of a millisecond below 10 ms (the opens), tenths above.
          std::snprintf(one, sizeof one, s < 0.01 ? "%s%.2f" : "%s%.1f", text.empty() ? "" : " ", s * 1000);
          text += one;
        }
        return text;
      };
      std::printf("%-13s %-45s %-45s %8.3f\n", name, list(f.engine).c_str(), list(f.sqlite).c_str(), f.MedianRatio());
      std::string key = name;
      std::replace(key.begin(), key.end(), ' ', '_');
      state.counters[key + "_vs_sqlite"] = f.MedianRatio();
    }
  }
}

BENCHMARK(BM_TableVsSqlite)->Name("table_vs_sqlite/Rows:1000000")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

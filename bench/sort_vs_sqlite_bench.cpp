// Sorting 1M records by two fields (a: 1,000 values, b: 1M values) through the fields'
// sort maps and a map set, against SQLite's SELECT id FROM t ORDER BY a, b, the two
// measured in the same iterations (ratio = ours / SQLite). The floor is std::sort of the
// (a, b, id) tuples in memory. BuildSM (the maps made from the indexes) is timed apart.
// The sort runs once in the session that built the maps and once in a new session that
// takes them from the disk (both databases closed and opened again, the open not timed).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bench/peer_report.h"
#include "bench/sqlite_peer.h"
#include "foundation/fbl_bit_set.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_indexed_table.h"
#include "kernel/fbl_object_services.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"
// Header-only helpers of the tests; benchmarks do not link the test support library.
#include "tests/support/one_file_database.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sort_reference.h"

namespace {

constexpr u32 kRows = 1000000;
constexpr u32 kAValues = 1000;
constexpr u32 kCacheBytes = 64u << 20;

// The base object that names the fields' sort maps.
class BenchObject : public FBL_BaseObjectServices {
 public:
  const char* GetName() const override { return "T"; }
  i32 GetID() const override { return 1; }
  u32 GetSchemaRecID() const override { return 0; }
  FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const override { return nullptr; }
  FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const override { return nullptr; }
  bool IsEncrypted() const override { return false; }
  u16 GetFieldCount(FBL_FieldKind) const override { return 0; }
  FBL_BaseField* GetField(u16) const override { return nullptr; }
  FBL_BaseField* GetField(const char*) const override { return nullptr; }
  void Flush() override {}
  void OnSetMethod(FBL_BaseField*) override {}
  void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption>, FBL_TSharablePtr<FBL_Encryption>,
                        FBL_TSharablePtr<FBL_Encryption>) override {}
};

struct Data {
  std::vector<i32> a, b;  // index r - 1
  Data() : a(kRows), b(kRows) {
    std::mt19937 random(26);
    for (u32 i = 0; i < kRows; ++i) a[i] = static_cast<i32>(random() % kAValues);
    std::iota(b.begin(), b.end(), 0);
    std::shuffle(b.begin(), b.end(), random);
  }
};

const Data& TheData() {
  static const Data data;
  return data;
}

// The engine's side: one container, a database over it, the table of a and b.
class Engine {
 public:
  explicit Engine(const std::string& path) {
    if (FBL_PathToFileSpec(path.c_str(), &mSpec) != 0) throw std::runtime_error("no spec for " + path);
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, 0);
    mFile->Open();
    Connect(0);
    const Data& data = TheData();
    for (u32 i = 0; i < kRows; ++i) {
      a->Put(data.a[i]);
      b->Put(data.b[i]);
      mTable->AddRecord(false);
    }
    // Indexed: their indexes are built from the records.
    a->SetFlags(kFBL_Indexed, false);
    b->SetFlags(kFBL_Indexed, false);
    mTable->Flush();
  }
  ~Engine() {
    try {
      Disconnect();
      mFile->Close();
    } catch (...) {
    }
  }
  // A new session: everything closed, the container opened again.
  void Reopen() {
    Disconnect();
    mFile->Close();
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    mFile->Open();
    Connect(kFBL_Indexed);
  }
  // Sort maps dropped and built again; milliseconds of BuildSM for a and for b.
  std::pair<double, double> BuildMaps() {
    a->DropSortMap(true);
    b->DropSortMap(true);
    BenchClock::time_point start = BenchClock::now();
    if (!a->GetSM(true)) throw std::runtime_error("no sort map of a");
    const double msA = MillisecondsSince(start);
    start = BenchClock::now();
    if (!b->GetSM(true)) throw std::runtime_error("no sort map of b");
    return {msA, MillisecondsSince(start)};
  }
  std::vector<u32> Sort() {
    std::unique_ptr<FBL_BitSet> all(mTable->SelectAllRecords());
    return SortThroughMaps(*all, {a->GetSM(true), b->GetSM(true)}, {true, true}).mOrder;
  }
  // Whether both fields found their maps on the disk.
  bool MapsKept() { return a->GetSM(false) && b->GetSM(false); }

 private:
  void Connect(u16 flags) {
    mDb = std::make_unique<TestDataBase>(mFile.get());
    mTable = std::make_unique<FBL_IndexedTable>(mDb.get(), FBL_MakeNameCode(1, 3, 0));
    a = new BF_LONG("A", flags);
    b = new BF_LONG("B", flags);
    for (BF_LONG* f : {a, b}) {
      f->AddToBaseObject(&mObject);
      f->ConnectToTable(mTable.get(), true, false);
    }
    mTable->Init();
  }
  void Disconnect() {
    if (!mTable) return;
    mTable->Close();
    mTable.reset();
    mDb.reset();
  }

  FBL_FileSpec mSpec;
  std::unique_ptr<FBL_DataFile> mFile;
  BenchObject mObject;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<FBL_IndexedTable> mTable;

 public:
  BF_LONG* a = nullptr;
  BF_LONG* b = nullptr;
};

class Peer {
 public:
  explicit Peer(const std::string& path) : mPath(path) {
    mDb = OpenSQLitePeer(path, kCacheBytes, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(mDb, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
    const Data& data = TheData();
    for (u32 i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, static_cast<int>(i + 1));
      sqlite3_bind_int(insert, 2, data.a[i]);
      sqlite3_bind_int(insert, 3, data.b[i]);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ExecSQL(mDb, "COMMIT");
  }
  ~Peer() { sqlite3_close(mDb); }
  void Reopen() {
    sqlite3_close(mDb);
    sqlite3_open(mPath.c_str(), &mDb);
    ExecSQL(mDb, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024)).c_str());
  }
  std::vector<u32> Sort() {
    std::vector<u32> ids;
    ids.reserve(kRows);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(mDb, "SELECT id FROM t ORDER BY a, b", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(static_cast<u32>(sqlite3_column_int(select, 0)));
    sqlite3_finalize(select);
    return ids;
  }

 private:
  std::string mPath;
  sqlite3* mDb = nullptr;
};

// The floor: the tuples sorted in memory.
std::vector<u32> SortTuples() {
  const Data& data = TheData();
  std::vector<std::tuple<i32, i32, u32>> rows(kRows);
  for (u32 i = 0; i < kRows; ++i) rows[i] = {data.a[i], data.b[i], i + 1};
  std::sort(rows.begin(), rows.end());
  std::vector<u32> ids(kRows);
  for (u32 i = 0; i < kRows; ++i) ids[i] = std::get<2>(rows[i]);
  return ids;
}

struct DataCache {
  DataCache() { MakeDataBaseCache(kCacheBytes); }
};

struct World {
  DataCache cache;
  ScratchFolder folder;
  Engine engine{folder.Item("sort.dat")};
  Peer peer{folder.Item("sort.sqlite")};
};

World& TheWorld() {
  static World world;
  return world;
}

void SortAgainstSQLite(benchmark::State& state, bool reopen) {
  World& world = TheWorld();
  double ours = 0, theirs = 0, floor = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    if (reopen) {
      world.engine.Reopen();
      world.peer.Reopen();
      if (!world.engine.MapsKept()) state.SkipWithError("the sort maps were not kept on the disk");
    }
    BenchClock::time_point start = BenchClock::now();
    const std::vector<u32> mine = world.engine.Sort();
    const double mineMs = MillisecondsSince(start);
    start = BenchClock::now();
    const std::vector<u32> expect = world.peer.Sort();
    theirs += MillisecondsSince(start);
    start = BenchClock::now();
    const std::vector<u32> tuples = SortTuples();
    floor += MillisecondsSince(start);
    if (mine != expect || tuples != expect) state.SkipWithError("the orders differ");
    ours += mineMs;
    state.SetIterationTime(mineMs / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRows);
  state.counters["floor_ms"] = floor / iterations;
}

void BM_SortTwoFields(benchmark::State& state) { SortAgainstSQLite(state, false); }
void BM_SortTwoFieldsAfterReopen(benchmark::State& state) { SortAgainstSQLite(state, true); }

void BM_BuildSM(benchmark::State& state) {
  World& world = TheWorld();
  double a = 0, b = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    const auto [msA, msB] = world.engine.BuildMaps();
    a += msA;
    b += msB;
    state.SetIterationTime((msA + msB) / 1000.0);
    ++iterations;
  }
  state.counters["a_ms"] = a / iterations;
  state.counters["b_ms"] = b / iterations;
}

BENCHMARK(BM_BuildSM)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SortTwoFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_SortTwoFieldsAfterReopen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

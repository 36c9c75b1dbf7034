// A million values of a FixedBinary(16) column written and read by record id against the
// same values in an SQLite BLOB column (one transaction for the writes, one for the
// reads), in the same iteration, the two sides taking turns at going first. Values are 8
// to 16 bytes long. Writing ends with the column's blocks written to the container (no
// disk sync), as SQLite's commit without sync ends with its pages handed to the file
// system. With reopened, both databases are closed and opened again before each reading
// iteration. Journal and sync off; both caches 64 MB. Reports ours_ms, sqlite_ms and
// ratio (ours / SQLite; the goal is at most 2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/one_column.h"
#include "bench/peer_report.h"
#include "kernel/bf_fixed_binary.h"
#include "storage/fbl_cache.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;
constexpr int kCacheKiB = 64 << 10;
constexpr u16 kLength = 16;

// The bytes of record r: 8 to 16 of them, every byte value among them.
struct Value {
  explicit Value(u32 r) {
    u64 x = r * 0x9E3779B97F4A7C15ull;
    for (u32 i = 0; i < kLength; ++i) {
      x ^= x >> 29;
      x *= 0xBF58476D1CE4E5B9ull;
      bytes[i] = static_cast<char>(x >> 56);
    }
    length = 8 + r % 9;
  }
  char bytes[kLength];
  u32 length;
};

// A checksum both sides compute over what they read.
u64 Mix(u64 sum, const char* bytes, u32 n) {
  sum = sum * 31 + n;
  for (u32 i = 0; i < n; ++i) sum = sum * 131 + static_cast<u8>(bytes[i]);
  return sum;
}

class Binary16 : public BF_FixedBinary {
 public:
  Binary16(const char* name, u16 flags) : BF_FixedBinary(name, kLength, flags) {}
};

class Engine {
 public:
  explicit Engine(const std::string& path) : mColumn(path, 0, 0) {}
  void Reopen() { mColumn.Reopen(); }
  u64 Write() {
    Binary16& f = mColumn.Field();
    for (u32 r = 1; r <= kRecords; ++r) {
      const Value v(r);
      f.SetData(v.bytes, v.length);
      f.WriteRecord(r);
    }
    mColumn.Table().MarkRecords(kRecords);
    mColumn.Table().Flush();
    return kRecords;
  }
  u64 Read() {
    Binary16& f = mColumn.Field();
    u64 sum = 0;
    for (u32 r = 1; r <= kRecords; ++r) {
      const u32 n = f.ReadRecord(r, nullptr);
      sum = Mix(sum, f.GetDataBytes(), n);
    }
    return sum;
  }

 private:
  OneColumn<Binary16> mColumn;
};

class Peer {
 public:
  explicit Peer(const std::string& path) : mPath(path) {
    sqlite3_close(OpenSqlitePeer(path, kCacheKiB));
    Open();
    mDb->Exec("CREATE TABLE t(v BLOB)");
    Prepare();
  }
  void Reopen() {
    mDb.reset();
    Open();
    Prepare();
  }
  u64 Write() {
    mDb->Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      const Value v(r);
      sqlite3_bind_int64(mInsert, 1, r);
      sqlite3_bind_blob(mInsert, 2, v.bytes, static_cast<int>(v.length), SQLITE_TRANSIENT);
      sqlite3_step(mInsert);
      sqlite3_reset(mInsert);
    }
    mDb->Exec("COMMIT");
    return kRecords;
  }
  u64 Read() {
    u64 sum = 0;
    mDb->Exec("BEGIN");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(mSelect, 1, r);
      if (sqlite3_step(mSelect) == SQLITE_ROW)
        sum = Mix(sum, static_cast<const char*>(sqlite3_column_blob(mSelect, 0)),
                  static_cast<u32>(sqlite3_column_bytes(mSelect, 0)));
      sqlite3_reset(mSelect);
    }
    mDb->Exec("COMMIT");
    return sum;
  }

 private:
  void Open() { mDb = std::make_unique<SqlitePeer>(mPath, kCacheKiB); }
  void Prepare() {
    mInsert = mDb->Prepare("INSERT OR REPLACE INTO t(rowid, v) VALUES(?, ?)");
    mSelect = mDb->Prepare("SELECT v FROM t WHERE rowid = ?");
  }

  std::string mPath;
  std::unique_ptr<SqlitePeer> mDb;
  sqlite3_stmt* mInsert = nullptr;
  sqlite3_stmt* mSelect = nullptr;
};

// Each iteration writes a new column and a new table.
void BM_Write(benchmark::State& state) {
  MakeDataBaseCache(kCacheKiB * 1024u);
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    Engine engine(folder.Item("bench.dat"));
    Peer peer(folder.Item("peer.sqlite"));
    StepBothSides(state, iterations, engine, peer, ours, theirs, [](auto& side) { return side.Write(); });
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRecords);
}

void BM_Read(benchmark::State& state) {
  const bool reopen = state.range(0) == 1;
  MakeDataBaseCache(kCacheKiB * 1024u);
  ScratchFolder folder;
  Engine engine(folder.Item("bench.dat"));
  Peer peer(folder.Item("peer.sqlite"));
  engine.Write();
  peer.Write();
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    if (reopen) {
      engine.Reopen();
      peer.Reopen();
    }
    StepBothSides(state, iterations, engine, peer, ours, theirs, [](auto& side) { return side.Read(); });
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRecords);
}

BENCHMARK(BM_Write)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->ArgName("reopened")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

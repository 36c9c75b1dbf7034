// BLOB field values through a table's record cycle, against SQLite and zlib in the same
// run: 10,000 values of 10 KB and 20 values of 5 MB, each written as a record (one
// WriteBLOBData and one record write) and read back whole by record id, plain and
// Compressed. The plain field is measured against an SQLite BLOB column (one
// transaction for the writes, journal_mode=OFF, synchronous=OFF, the same cache size);
// the Compressed field against zlib compressing and inflating the same bytes at the
// same level in one call each. The engine's writes end with its container flushed (no
// sync). With reopened, both sides close their database after the writes and read from
// it opened again (the common case: the reads find nothing of the writes cached; the
// data pass the cache either way). Two iterations, the side that runs first alternating.
// Counters: ours_ms, the peer's ms, ratio = ours / peer (targets: plain at most 1.5
// against SQLite, Compressed at most 1.3 against zlib).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/one_column.h"
#include "bench/peer_report.h"
#include "kernel/bf_blob.h"
#include "storage/fbl_cache.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kCacheBytes = 64u << 20;

// Text-like bytes that compress about as prose does (to about a third), different for
// each seed.
std::string Prose(size_t n, u32 seed) {
  static const char* const kWords[] = {"the ", "engine ", "stores ", "values ", "of ", "any ", "length ",
                                       "in ", "chains ", "blocks ", "and ", "reads ", "them ", "back ", "whole "};
  std::string s;
  s.reserve(n + 16);
  u32 x = seed * 2654435761u + 7;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 15];
    if ((x >> 8) % 13 == 0) s += std::to_string(x % 1000) + ". ";
  }
  s.resize(n);
  return s;
}

std::vector<std::string> Values(u32 count, u32 size) {
  std::vector<std::string> values;
  values.reserve(count);
  for (u32 i = 0; i < count; ++i) values.push_back(Prose(size, i));
  return values;
}

void Check(bool same, const char* who) {
  if (!same) throw std::runtime_error(std::string(who) + " read a value back wrong");
}

// The field: every value a record, flushed; then every record read whole.
double Ours(const std::vector<std::string>& values, u16 flags, bool reopened) {
  ScratchFolder folder;
  MakeDataBaseCache(kCacheBytes);
  double ms = 0;
  {
    OneColumn<BF_BLOB> column(folder.Item("blob.qdb"), 0, flags);
    std::string buffer;
    const BenchClock::time_point start = BenchClock::now();
    for (u32 r = 1; r <= values.size(); ++r) {
      column.Field().WriteBLOBData(values[r - 1].data(), static_cast<u32>(values[r - 1].size()), 0);
      column.Field().WriteRecord(r);
    }
    column.Table().MarkRecords(static_cast<u32>(values.size()));
    column.Table().Flush();
    if (reopened) column.Reopen();
    BF_BLOB& f = column.Field();
    for (u32 r = 1; r <= values.size(); ++r) {
      f.ReadRecord(r, nullptr);
      buffer.resize(f.GetDataSize());
      f.LoadBLOBData(&buffer[0], static_cast<u32>(buffer.size()), 0);
      Check(buffer.size() == values[r - 1].size() && buffer[buffer.size() / 2] == values[r - 1][buffer.size() / 2],
            "the field");
    }
    ms = MillisecondsSince(start);
  }
  DestroyDataBaseCache();
  return ms;
}

// SQLite: one transaction of inserts, then every row selected by id.
double Sqlite(const std::vector<std::string>& values, bool reopened) {
  ScratchFolder folder;
  const std::string path = folder.Item("peer.db");
  std::remove(path.c_str());
  const int cacheKiB = static_cast<int>(kCacheBytes / 1024);
  auto db = std::make_unique<SqlitePeer>(path, cacheKiB);
  db->Exec("CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
  sqlite3_stmt* insert = db->Prepare("INSERT INTO b(id, data) VALUES(?, ?)");
  std::string buffer;
  const BenchClock::time_point start = BenchClock::now();
  db->Exec("BEGIN");
  for (size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<i64>(i + 1));
    sqlite3_bind_blob(insert, 2, values[i].data(), static_cast<int>(values[i].size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) db->Fail("insert");
    sqlite3_reset(insert);
  }
  db->Exec("COMMIT");
  if (reopened) {
    db.reset();
    db = std::make_unique<SqlitePeer>(path, cacheKiB);
  }
  sqlite3_stmt* select = db->Prepare("SELECT data FROM b WHERE id = ?");
  for (size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_int64(select, 1, static_cast<i64>(i + 1));
    if (sqlite3_step(select) != SQLITE_ROW) db->Fail("select");
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(select, 0));
    buffer.assign(static_cast<const char*>(sqlite3_column_blob(select, 0)), n);
    sqlite3_reset(select);
    Check(n == values[i].size() && buffer[n / 2] == values[i][n / 2], "SQLite");
  }
  return MillisecondsSince(start);
}

// zlib alone on the same bytes, at the field's level: each value compressed and
// inflated back.
double Zlib(const std::vector<std::string>& values) {
  std::vector<Bytef> packed;
  std::string back;
  const BenchClock::time_point start = BenchClock::now();
  for (const std::string& v : values) {
    uLongf n = compressBound(static_cast<uLong>(v.size()));
    packed.resize(n);
    if (compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(v.data()), static_cast<uLong>(v.size()),
                  BF_BLOB::kDefaultLevel) != Z_OK)
      throw std::runtime_error("zlib compress");
    back.resize(v.size());
    uLongf out = static_cast<uLongf>(back.size());
    if (uncompress(reinterpret_cast<Bytef*>(&back[0]), &out, packed.data(), n) != Z_OK)
      throw std::runtime_error("zlib uncompress");
    Check(out == v.size() && back[out / 2] == v[out / 2], "zlib");
  }
  return MillisecondsSince(start);
}

// range(0): 0 for 10,000 values of 10 KB, 1 for 20 of 5 MB; range(1): 1 Compressed;
// range(2): 1 read after the database was closed and opened again.
void BM_BlobField(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const bool compressed = state.range(1) != 0;
  const bool reopened = state.range(2) != 0;
  const std::vector<std::string> values = large ? Values(20, 5u << 20) : Values(10000, 10u << 10);
  u64 bytes = 0;
  for (const std::string& v : values) bytes += v.size();
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    // The side run first pays for warming the machine: the order alternates.
    auto peer = [&] { return compressed ? Zlib(values) : Sqlite(values, reopened); };
    double mine = 0;
    if (iterations % 2 == 0) {
      mine = Ours(values, compressed ? kFBL_Compressed : 0, reopened);
      theirs += peer();
    } else {
      theirs += peer();
      mine = Ours(values, compressed ? kFBL_Compressed : 0, reopened);
    }
    ours += mine;
    state.SetIterationTime(mine / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, compressed ? "zlib" : "sqlite", ours, theirs, iterations, values.size());
  state.SetBytesProcessed(static_cast<int64_t>(iterations * bytes));
}

BENCHMARK(BM_BlobField)
    ->ArgNames({"large", "compressed", "reopened"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

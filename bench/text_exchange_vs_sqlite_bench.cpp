// A million CSV rows (an integer, a text of up to 40 bytes and one of up to 100 bytes,
// every field quoted, CR after each record) imported into a new table and exported
// again, against the same rows parsed into SQLite and written back out in the same form.
// The table: i, a Long; s, a VarChar(40); t, a Text; none indexed. SQLite:
// t(i INTEGER, s TEXT, t TEXT), journal_mode=OFF,
// synchronous=OFF, the same cache size, the import in one transaction. Both sides read
// the file through buffered reads and write their export through buffered writes; our
// phases end with the table (import) or the file (export) flushed to disk without sync.
// Each iteration makes new files; the engine and SQLite alternate, the first of the
// pair changing each iteration. Reports ours_ms, sqlite_ms and ratio (ours / SQLite; the
// goal is at most 2) for the import and for the export.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_report.h"
#include "bench/reopenable_table.h"
#include "kernel/bf_numeric.h"
#include "kernel/bf_text.h"
#include "kernel/bf_varchar.h"
#include "kernel/fbl_exporter.h"
#include "kernel/fbl_importer.h"
#include "kernel/fbl_indexed_table.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_disk_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRows = 1000000;
constexpr int kCacheKiB = 64 << 10;

// The rows' file: "i","s","t" CR, the texts of 0 to 40 and of 0 to 100 letters, digits,
// blanks, commas and quotes (doubled).
std::string MakeRows() {
  std::mt19937 random(34);
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 ,\"";
  std::string out;
  out.reserve(size_t(kRows) * 40);
  for (u32 k = 1; k <= kRows; ++k) {
    out += '"';
    out += std::to_string(i32(k * 2654435761u));
    for (const u32 most : {40u, 100u}) {
      out += "\",\"";
      const u32 n = random() % (most + 1);
      for (u32 j = 0; j < n; ++j) {
        const char c = kAlphabet[random() % (sizeof kAlphabet - 1)];
        out += c;
        if (c == '"') out += c;
      }
    }
    out += "\"\r";
  }
  return out;
}

std::unique_ptr<FBL_FileMacOS> DiskFile(const std::string& path) {
  FBL_FileSpec spec;
  FBL_PathToFileSpec(path.c_str(), &spec);
  return std::make_unique<FBL_FileMacOS>(&spec);
}

class Engine {
 public:
  explicit Engine(const std::string& path)
      : mTable(path, [this](FBL_IndexedTable& table, TestBaseObject& object) {
          mI = Connect(table, object, new BF_LONG("i", 0));
          mS = Connect(table, object, new BF_VarChar("s", 40, 0));
          mT = Connect(table, object, new BF_TEXT("t", 0));
        }) {}
  void Import(const std::string& path) {
    auto file = DiskFile(path);
    FBL_TextImporter importer(*file, false, ',', '\r', nullptr);
    importer.MakeAnalise();
    importer.AppendField(mI);
    importer.AppendField(mS);
    importer.AppendField(mT);
    importer.Run();
  }
  void Export(const std::string& path) {
    auto file = DiskFile(path);
    FBL_TextExporter exporter(mTable.Table().SelectAllRecords(), true, *file, false, ',', '\r', nullptr);
    exporter.AppendField(mI);
    exporter.AppendField(mS);
    exporter.AppendField(mT);
    exporter.Run();
  }
  u32 Count() const { return mTable.Table().GetRecordCount(); }

 private:
  template <class F>
  static F* Connect(FBL_IndexedTable& table, TestBaseObject& object, F* field) {
    object.Adopt(field);
    field->ConnectToTable(&table, true, false);
    return field;
  }
  BF_LONG* mI = nullptr;
  BF_VarChar* mS = nullptr;
  BF_TEXT* mT = nullptr;
  ReopenableIndexedTable mTable;
};

// The CSV reading and writing of the SQLite side: a record of quoted or plain fields,
// doubled quotes made one; every field written quoted with its quotes doubled.
class Peer {
 public:
  explicit Peer(const std::string& path) : mPeer(path, kCacheKiB), mDb(&mPeer.Db()) {
    mDb->Exec("CREATE TABLE t(i INTEGER, s TEXT, t TEXT)");
  }
  void Import(const std::string& path) {
    sqlite3_stmt* insert = mDb->Prepare("INSERT INTO t(i, s, t) VALUES(?, ?, ?)");
    mDb->Exec("BEGIN");
    FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<char> chunk(1 << 16);
    std::string record;
    std::string fields[3];
    bool quoted = false;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
      for (size_t i = 0; i < n; ++i) {
        const char c = chunk[i];
        record += c;
        if (c == '"') quoted = !quoted;
        if (c == '\r' && !quoted) {
          Split(record, fields);
          sqlite3_bind_int64(insert, 1, std::atoll(fields[0].c_str()));
          sqlite3_bind_text(insert, 2, fields[1].data(), int(fields[1].size()), SQLITE_STATIC);
          sqlite3_bind_text(insert, 3, fields[2].data(), int(fields[2].size()), SQLITE_STATIC);
          if (sqlite3_step(insert) != SQLITE_DONE) mDb->Fail("insert");
          sqlite3_reset(insert);
          record.clear();
        }
      }
    }
    std::fclose(in);
    mDb->Exec("COMMIT");
  }
  void Export(const std::string& path) {
    sqlite3_stmt* select = mDb->Prepare("SELECT i, s, t FROM t");
    FILE* out = std::fopen(path.c_str(), "wb");
    std::string line;
    while (sqlite3_step(select) == SQLITE_ROW) {
      line.clear();
      Quoted(line, reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
      line += ',';
      Quoted(line, reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
      line += ',';
      Quoted(line, reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
      line += '\r';
      std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fflush(out);
    std::fclose(out);
  }

 private:
  static void Quoted(std::string& line, const char* text) {
    line += '"';
    for (const char* p = text ? text : ""; *p; ++p) {
      line += *p;
      if (*p == '"') line += '"';
    }
    line += '"';
  }
  static void Split(const std::string& record, std::string (&fields)[3]) {
    size_t at = 0;
    for (std::string& field : fields) {
      field.clear();
      if (at < record.size() && record[at] == '"') {
        for (++at; at < record.size(); ++at) {
          if (record[at] == '"') {
            if (at + 1 < record.size() && record[at + 1] == '"')
              ++at;
            else
              break;
          }
          field += record[at];
        }
        ++at;
      } else {
        while (at < record.size() && record[at] != ',' && record[at] != '\r') field += record[at++];
      }
      ++at;  // the delimiter
    }
  }
  ReopenablePeer mPeer;
  SqlitePeer* mDb;
};

void BM_TextImportExport(benchmark::State& state) {
  MakeDataBaseCache(kCacheKiB * 1024u);
  ScratchFolder folder;
  const std::string rows = folder.Item("rows.csv");
  {
    const std::string bytes = MakeRows();
    FILE* f = std::fopen(rows.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  double oursIn = 0, theirsIn = 0, oursOut = 0, theirsOut = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    double mine = 0;
    auto runOurs = [&] {
      Engine engine(folder.Item("bench.dat"));
      BenchClock::time_point start = BenchClock::now();
      engine.Import(rows);
      const double in = MillisecondsSince(start);
      start = BenchClock::now();
      engine.Export(folder.Item("ours.csv"));
      const double out = MillisecondsSince(start);
      if (engine.Count() != kRows) state.SkipWithError("the engine imported another count");
      oursIn += in;
      oursOut += out;
      mine = in + out;
    };
    auto runTheirs = [&] {
      Peer peer(folder.Item("bench.sqlite"));
      BenchClock::time_point start = BenchClock::now();
      peer.Import(rows);
      theirsIn += MillisecondsSince(start);
      start = BenchClock::now();
      peer.Export(folder.Item("theirs.csv"));
      theirsOut += MillisecondsSince(start);
    };
    RunAlternating(iterations, runOurs, runTheirs);
    std::remove(folder.Item("bench.dat").c_str());
    state.SetIterationTime(mine / 1000.0);
    ++iterations;
  }
  {
    // Both exports are the rows as read.
    FILE* a = std::fopen(folder.Item("ours.csv").c_str(), "rb");
    FILE* b = std::fopen(folder.Item("theirs.csv").c_str(), "rb");
    std::vector<char> x(1 << 16), y(1 << 16);
    size_t n, m;
    bool same = true;
    while ((n = std::fread(x.data(), 1, x.size(), a)) > 0) {
      m = std::fread(y.data(), 1, y.size(), b);
      if (n != m || std::memcmp(x.data(), y.data(), n) != 0) same = false;
    }
    std::fclose(a);
    std::fclose(b);
    if (!same) state.SkipWithError("the two exports differ");
  }
  state.counters["import_ours_ms"] = oursIn / iterations;
  state.counters["import_sqlite_ms"] = theirsIn / iterations;
  state.counters["import_ratio"] = oursIn / theirsIn;
  state.counters["export_ours_ms"] = oursOut / iterations;
  state.counters["export_sqlite_ms"] = theirsOut / iterations;
  state.counters["export_ratio"] = oursOut / theirsOut;
  state.SetItemsProcessed(static_cast<int64_t>(iterations) * kRows);
  DestroyDataBaseCache();
}

BENCHMARK(BM_TextImportExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

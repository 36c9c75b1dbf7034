// Values through the BLOB file against SQLite BLOBs, in the same run: 2,000 values of
// 64 KB, and one of 50 MB written and read in 51,200-byte chunks (a compressed value's
// chunks). SQLite runs with journal_mode=OFF, synchronous=OFF, the same cache size and
// one transaction; the engine flushes its container once at the end (no sync either
// side is counted apart). Counters: seconds of each side, and ratio = engine / SQLite
// (target at most 1.5). Block sizes 1,024 (a field's default segment) and 10,240.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_spec.h"
#include "storage/fbl_blob_file.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
// The tests' scratch folder and SQLite peer; benchmarks do not link the test support library.
#include "tests/support/blob_values.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both sides get 16 MB: the engine as bytes, SQLite as 16,384 KiB. The 2,000 values come to
// 131,072,000 bytes and the large one to 52,428,800, so neither data set fits in a cache of this
// size.
constexpr u32 kCacheBytes = 16u << 20;
constexpr u32 kValues = 2000;
constexpr u32 kValueSize = 64u << 10;
constexpr u32 kLargeSize = 50u << 20;
// The large value is exactly 1,024 of these chunks (52,428,800 / 51,200), so the last chunk is a
// full one too. The std::min in the chunk loops matters only if either constant changes.
constexpr u32 kChunk = 51200;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Bytes(size_t n, u32 seed) { return Noise(n, seed); }

// Seconds for one side. The write time takes in the closing Flush or COMMIT; opening and creating
// the database happen before the clock starts.
struct Times {
  double write = 0;
  double read = 0;
};

// The engine: a container with one BLOB file, open while the object lives.
class Engine {
 public:
  // Builds from the bottom up: the global cache, the container on its file spec, then the BLOB
  // file inside the open container. blockSize reaches only the BLOB file; the container's own
  // settings stay the same for every run.
  Engine(const std::string& path, u32 blockSize) {
    MakeDataBaseCache(kCacheBytes);
    if (FBL_PathToFileSpec(path.c_str(), &mSpec) != 0) throw std::runtime_error("no spec");
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    mFile->Create(FBL_FourCharCode("Qblb"), 32768, 4, 0);
    mFile->Open();
    mBlob = std::make_unique<FBL_BLOBFile>(mFile.get(), FBL_MakeNameCode(1, 7, 1), blockSize);
    mBlob->Create();
    mBlob->Open();
  }
  // Undoes the constructor in reverse. The explicit resets matter: members are otherwise destroyed
  // after this body, which would be after the global cache had gone.
  ~Engine() {
    mBlob->Close();
    mBlob.reset();
    mFile->Close();
    mFile.reset();
    DestroyDataBaseCache();
  }
  FBL_BLOBFile& Blob() { return *mBlob; }
  void Flush() { mFile->Flush(); }

 private:
  // The container is constructed with a pointer to mSpec and the BLOB file with a pointer to the
  // container, so the order of these members follows who points at whom.
  FBL_FileSpec mSpec;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<FBL_BLOBFile> mBlob;
};

// The peer with one table b(id INTEGER PRIMARY KEY, data BLOB).
class Sqlite : public SqlitePeer {
 public:
  explicit Sqlite(const std::string& path) : SqlitePeer(path, static_cast<int>(kCacheBytes / 1024)) {
    Exec("CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
  }
  // The handle belongs to the caller, who must end it with sqlite3_blob_close. Such a handle can
  // overwrite bytes but not change the value's length, so the row must already have its full size.
  sqlite3_blob* OpenBlob(i64 row, bool write) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(Handle(), "main", "b", "data", row, write, &blob) != SQLITE_OK) Fail("blob open");
    return blob;
  }
};

Times EngineValues(const std::string& path, u32 blockSize, const std::vector<std::string>& values) {
  Times t;
  Engine engine(path, blockSize);
  std::vector<u32> ids;
  Clock::time_point start = Clock::now();
  // Each value is written whole at offset 0 with 0 passed as the id; the returned ids are kept
  // because the read loop finds the values by them.
  for (const std::string& v : values) ids.push_back(engine.Blob().WriteRecord(v.data(), u32(v.size()), 0, 0));
  engine.Flush();
  t.write = Since(start);
  std::string buffer(kValueSize, '\0');
  start = Clock::now();
  for (size_t i = 0; i < ids.size(); ++i) {
    // Reads a fixed 65,536 bytes whatever was stored, so every value passed in must have exactly
    // kValueSize bytes.
    engine.Blob().ReadRecord(&buffer[0], kValueSize, ids[i], 0);
    if (buffer[7] != values[i][7]) throw std::runtime_error("engine read back wrong");
  }
  t.read = Since(start);
  return t;
}

Times SqliteValues(const std::string& path, const std::vector<std::string>& values) {
  Times t;
  Sqlite db(path);
  // Both statements are prepared before the clock starts, so parsing the SQL is not counted.
  sqlite3_stmt* insert = db.Prepare("INSERT INTO b(id, data) VALUES(?, ?)");
  sqlite3_stmt* select = db.Prepare("SELECT data FROM b WHERE id = ?");
  Clock::time_point start = Clock::now();
  db.Exec("BEGIN");
  for (size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_int64(insert, 1, i64(i + 1));
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy; they must stay unchanged
    // while bound, which holds because values outlives the loop.
    sqlite3_bind_blob(insert, 2, values[i].data(), int(values[i].size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) db.Fail("insert");
    // A stepped statement has to be reset before it accepts new bindings for the next row.
    sqlite3_reset(insert);
  }
  db.Exec("COMMIT");
  t.write = Since(start);
  std::string buffer(kValueSize, '\0');
  start = Clock::now();
  for (size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_int64(select, 1, i64(i + 1));
    if (sqlite3_step(select) != SQLITE_ROW) db.Fail("select");
    // The column pointer is valid only until the statement is reset or stepped again, so the copy
    // comes first. It also matches the engine's read, which fills a caller's buffer.
    std::memcpy(&buffer[0], sqlite3_column_blob(select, 0), kValueSize);
    sqlite3_reset(select);
    if (buffer[7] != values[i][7]) throw std::runtime_error("sqlite read back wrong");
  }
  t.read = Since(start);
  return t;
}

Times EngineLarge(const std::string& path, u32 blockSize, const std::string& value) {
  Times t;
  Engine engine(path, blockSize);
  Clock::time_point start = Clock::now();
  // The first call passes id 0 and every later one the id returned before it, so the chunks go to
  // one record at offsets 0, 51,200, 102,400 and on to 52,377,600.
  u32 id = 0;
  for (u32 at = 0; at < value.size(); at += kChunk)
    id = engine.Blob().WriteRecord(value.data() + at, std::min<u32>(kChunk, u32(value.size()) - at), id, at);
  engine.Flush();
  t.write = Since(start);
  std::string buffer(kChunk, '\0');
  start = Clock::now();
  for (u32 at = 0; at < value.size(); at += kChunk) {
    const u32 n = std::min<u32>(kChunk, u32(value.size()) - at);
    engine.Blob().ReadRecord(&buffer[0], n, id, at);
    if (buffer[3] != value[at + 3]) throw std::runtime_error("engine read back wrong");
  }
  t.read = Since(start);
  return t;
}

Times SqliteLarge(const std::string& path, const std::string& value) {
  Times t;
  Sqlite db(path);
  Clock::time_point start = Clock::now();
  db.Exec("BEGIN");
  // zeroblob gives the row its full length at once, since the blob handle opened next can only
  // fill existing bytes.
  db.Exec("INSERT INTO b(id, data) VALUES(1, zeroblob(" + std::to_string(value.size()) + "))");
  sqlite3_blob* blob = db.OpenBlob(1, true);
  for (u32 at = 0; at < value.size(); at += kChunk)
    if (sqlite3_blob_write(blob, value.data() + at, int(std::min<u32>(kChunk, u32(value.size()) - at)), int(at)) !=
        SQLITE_OK)
      db.Fail("blob write");
  sqlite3_blob_close(blob);
  db.Exec("COMMIT");
  t.write = Since(start);
  std::string buffer(kChunk, '\0');
  // The read handle is opened before the clock restarts, so finding the row is left out of the
  // read time.
  blob = db.OpenBlob(1, false);
  start = Clock::now();
  for (u32 at = 0; at < value.size(); at += kChunk) {
    const u32 n = std::min<u32>(kChunk, u32(value.size()) - at);
    if (sqlite3_blob_read(blob, &buffer[0], int(n), int(at)) != SQLITE_OK) db.Fail("blob read");
    if (buffer[3] != value[at + 3]) throw std::runtime_error("sqlite read back wrong");
  }
  t.read = Since(start);
  sqlite3_blob_close(blob);
  return t;
}

// Counters are assigned, not summed, so they show the last iteration. 0.3 s against 0.2 s gives a
// ratio of 1.5; below 1 the engine is faster.
void Report(benchmark::State& state, const Times& engine, const Times& peer) {
  state.counters["engine_write_s"] = engine.write;
  state.counters["sqlite_write_s"] = peer.write;
  state.counters["write_ratio"] = engine.write / peer.write;
  state.counters["engine_read_s"] = engine.read;
  state.counters["sqlite_read_s"] = peer.read;
  state.counters["read_ratio"] = engine.read / peer.read;
}

void BM_Values64K(benchmark::State& state) {
  const u32 blockSize = u32(state.range(0));
  std::vector<std::string> values;
  for (u32 i = 0; i < kValues; ++i) values.push_back(Bytes(kValueSize, i));
  for (auto _ : state) {
    ScratchFolder folder;
    // The engine side runs first and has closed its files and destroyed its cache by the time
    // SQLite starts.
    const Times engine = EngineValues(folder.Item("values.blb"), blockSize, values);
    const Times peer = SqliteValues(folder.Item("values.sqlite"), values);
    Report(state, engine, peer);
  }
}

void BM_Value50MB(benchmark::State& state) {
  const u32 blockSize = u32(state.range(0));
  const std::string value = Bytes(kLargeSize, 9);
  for (auto _ : state) {
    ScratchFolder folder;
    const Times engine = EngineLarge(folder.Item("large.blb"), blockSize, value);
    const Times peer = SqliteLarge(folder.Item("large.sqlite"), value);
    Report(state, engine, peer);
  }
}

// The argument is the engine's block size; SQLite repeats the same work for both. The framework's
// own time spans both sides and their setup, so compare the counters instead.
BENCHMARK(BM_Values64K)->Arg(1024)->Arg(10240)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value50MB)->Arg(1024)->Arg(10240)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

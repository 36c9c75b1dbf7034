// Storage at scale against its peers, all in the same run: SQLite holding the same data as
// BLOBs (journal_mode=OFF, synchronous=OFF, the same cache size) and a plain file read and
// written with pread/pwrite (the platform's file service). Workloads:
//   SmallFiles/N  embedded files of 100-2,000 bytes: create+write, then read back, per file
//   RandomRead    random 4 KiB reads in a 256 MB file, the cache at 1/4 of it or larger, also
//                 after the file was written and read in 64 KiB pieces (blocks of mixed sizes)
//   LargeWrite    256 MB written in 64 KiB pieces (with the syncs counted)
//   ReopenScan    the file opened again, read through 8 bytes at a time, then at random
//                 places of what the scan cached (the blocks it left are counted)
//   CacheHit      reads of 8 bytes that the cache holds
// Each benchmark runs once and reports its figures as counters (RandomRead runs the parties
// alternating in rounds, so that a loaded machine slows them alike): the engine's (an embedded
// file in a data-file container, and for the file workloads also a plain disk file through
// the cache), SQLite's (writing in one transaction: nothing is durable per file in the
// engine either) and the plain file's, and the ratios engine / peer. For times lower
// ratios are better, for throughputs higher ones. A workload whose engine part would take
// far too long (predicted from the smaller runs) is skipped unless QRN_BENCH_FULL is set.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "platform/file_service.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_disk_file.h"
#include "storage/fbl_embedded_file.h"
// The tests' scratch folder and SQLite peer; benchmarks do not link the test support library.
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kCacheForFiles = 64u << 20;
constexpr u64 kLargeFile = 256ull << 20;
constexpr u32 kPiece = 64u << 10;
constexpr u32 kReadSize = 4096;
constexpr u32 kClusterSmall = 4096;
constexpr u32 kClusterLarge = 32768;
// The engine's share of one workload may take this long before larger runs are skipped.
constexpr double kEngineBudgetSeconds = 90;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool FullRun() { return std::getenv("QRN_BENCH_FULL") != nullptr; }

// Runs op(i) up to count times or until limit seconds have passed; the seconds per op.
double PerOp(u64 count, double limit, const std::function<void(u64)>& op, u64* done = nullptr) {
  const Clock::time_point start = Clock::now();
  u64 i = 0;
  for (; i < count; ++i) {
    op(i);
    if ((i & 63) == 63 && Since(start) > limit) {
      ++i;
      break;
    }
  }
  if (done) *done = i;
  return Since(start) / double(i ? i : 1);
}

// Counts the file service's syncs.
struct SyncCounter {
  u64 syncs = 0;
  SyncCounter() { FBL_DiskSetFaultHook(&Hook, this); }
  ~SyncCounter() { FBL_DiskSetFaultHook(nullptr, nullptr); }
  static int Hook(FBL_DiskOperation operation, void* context) {
    if (operation == FBL_DiskOperation::kFlush) ++static_cast<SyncCounter*>(context)->syncs;
    return 0;
  }
};

// The engine's caches for one workload, gone with the object.
struct Caches {
  explicit Caches(u32 bytes) { MakeDataBaseCache(bytes); }
  ~Caches() { DestroyDataBaseCache(); }
};

FBL_FileSpec SpecOf(const std::string& path) {
  FBL_FileSpec spec;
  if (FBL_PathToFileSpec(path.c_str(), &spec) != 0) throw std::runtime_error("no spec for " + path);
  return spec;
}

// A data-file container on disk, open while the object lives.
class Container {
 public:
  Container(const std::string& path, u32 clusterSize, bool create) : mSpec(SpecOf(path)) {
    mFile = std::make_unique<FBL_DataFile>(&mSpec, nullptr);
    if (create) mFile->Create(FBL_FourCharCode("Qdat"), clusterSize, 4, 0);
    mFile->Open();
  }
  ~Container() {
    try {
      mFile->Close();
    } catch (...) {
    }
  }
  FBL_DataFile* Get() { return mFile.get(); }

 private:
  FBL_FileSpec mSpec;
  std::unique_ptr<FBL_DataFile> mFile;
};

u64 Code(u32 id) { return FBL_MakeNameCode(id, 3, 0); }

// A plain file read and written at positions.
class PlainFile {
 public:
  explicit PlainFile(const std::string& path) : mSpec(SpecOf(path)) {
    if (!FBL_DiskFileExists(mSpec)) Check(FBL_DiskCreate(mSpec, 0, 0));
    Check(FBL_DiskOpen(mSpec, FBL_DiskPermission::kReadWrite, &mRef, nullptr));
  }
  ~PlainFile() { FBL_DiskClose(mRef); }
  void Write(u64 at, const void* data, u32 count) { Check(FBL_DiskWrite(mRef, at, data, count)); }
  void Read(u64 at, void* buffer, u32 count) { Check(FBL_DiskRead(mRef, at, buffer, count, nullptr)); }

 private:
  static void Check(OSErr err) {
    if (err != 0) throw std::runtime_error("file service error " + std::to_string(err));
  }
  FBL_FileSpec mSpec;
  FBL_DiskRef mRef = 0;
};

// SQLite with the same data as BLOBs, one table f(id INTEGER PRIMARY KEY, data BLOB).
class Sqlite {
 public:
  Sqlite(const std::string& path, u32 cacheBytes) : mPeer(path, static_cast<int>(cacheBytes / 1024)) {
    Exec("CREATE TABLE IF NOT EXISTS f(id INTEGER PRIMARY KEY, data BLOB)");
    mInsert = mPeer.Prepare("INSERT INTO f(id, data) VALUES(?, ?)");
    mSelect = mPeer.Prepare("SELECT data FROM f WHERE id = ?");
  }
  ~Sqlite() {
    if (mBlob) sqlite3_blob_close(mBlob);
  }
  void Exec(const std::string& sql) { mPeer.Exec(sql); }
  void Insert(i64 id, const void* data, u32 size) {
    sqlite3_bind_int64(mInsert, 1, id);
    sqlite3_bind_blob(mInsert, 2, data, static_cast<int>(size), SQLITE_STATIC);
    if (sqlite3_step(mInsert) != SQLITE_DONE) Fail("insert");
    sqlite3_reset(mInsert);
  }
  // The row's blob into buffer; its size.
  u32 Select(i64 id, void* buffer, u32 size) {
    sqlite3_bind_int64(mSelect, 1, id);
    if (sqlite3_step(mSelect) != SQLITE_ROW) Fail("select");
    u32 n = static_cast<u32>(sqlite3_column_bytes(mSelect, 0));
    if (n > size) n = size;
    std::memcpy(buffer, sqlite3_column_blob(mSelect, 0), n);
    sqlite3_reset(mSelect);
    return n;
  }
  // Part of a row's blob through an incremental-I/O handle kept open across rows.
  void ReadBlob(i64 id, u32 offset, void* buffer, u32 count) {
    OnRow(id, false);
    if (sqlite3_blob_read(mBlob, buffer, static_cast<int>(count), static_cast<int>(offset)) != SQLITE_OK)
      Fail("blob read");
  }
  void CloseBlob() {
    if (mBlob) sqlite3_blob_close(mBlob);
    mBlob = nullptr;
  }
  // Part of a row's blob written in place through a writable handle.
  void WriteBlob(i64 id, u32 offset, const void* data, u32 count) {
    OnRow(id, true);
    if (sqlite3_blob_write(mBlob, data, static_cast<int>(count), static_cast<int>(offset)) != SQLITE_OK)
      Fail("blob write");
  }

 private:
  // The blob handle on row id, opened for writing when asked.
  void OnRow(i64 id, bool write) {
    if (mBlob && mBlobWrite != write) {
      sqlite3_blob_close(mBlob);
      mBlob = nullptr;
    }
    if (!mBlob) {
      if (sqlite3_blob_open(mPeer.Handle(), "main", "f", "data", id, write ? 1 : 0, &mBlob) != SQLITE_OK) Fail("blob open");
      mBlobRow = id;
      mBlobWrite = write;
    } else if (mBlobRow != id) {
      if (sqlite3_blob_reopen(mBlob, id) != SQLITE_OK) Fail("blob reopen");
      mBlobRow = id;
    }
  }
  [[noreturn]] void Fail(const char* what) const { mPeer.Fail(what); }
  SqlitePeer mPeer;
  sqlite3_stmt* mInsert = nullptr;
  sqlite3_stmt* mSelect = nullptr;
  sqlite3_blob* mBlob = nullptr;
  i64 mBlobRow = 0;
  bool mBlobWrite = false;
};

// Sets the counters of one figure: each party's value and the ratios engine / peer.
void Report(benchmark::State& state, const std::string& name, double engine, double sqlite, double plain,
            double engineDisk = -1) {
  state.counters[name + "_engine"] = engine;
  if (engineDisk >= 0) state.counters[name + "_engine_disk"] = engineDisk;
  state.counters[name + "_sqlite"] = sqlite;
  state.counters[name + "_plain"] = plain;
  if (engine > 0 && sqlite > 0) state.counters[name + "_vs_sqlite"] = engine / sqlite;
  if (engine > 0 && plain > 0) state.counters[name + "_vs_plain"] = engine / plain;
}

// One body for every benchmark: the workload runs once; failures end it with a message.
template <class F>
void RunOnce(benchmark::State& state, F body) {
  for (auto _ : state) {
    try {
      body();
    } catch (const xFBL_Exception& e) {
      state.SkipWithError(("engine error " + std::to_string(e.GetErrorCode())).c_str());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}

// ---------------------------------------------------------------------------------
// Many small files

std::vector<u32> SmallSizes(u32 n) {
  std::mt19937 rng(n);
  std::vector<u32> sizes(n);
  for (u32& s : sizes) s = 100 + rng() % 1901;
  return sizes;
}

// Per-file engine create cost measured at each count, to predict the larger ones.
std::map<u32, double> gEngineCreateSeconds;

bool EngineFits(u32 n, std::string& why) {
  if (FullRun() || gEngineCreateSeconds.empty()) return true;
  const auto& last = *gEngineCreateSeconds.rbegin();
  // The cost per file may grow with the count (it did about as the square root of it).
  const double growth = n > last.first ? std::sqrt(double(n) / last.first) : 1.0;
  const double predicted = n * last.second * growth;
  if (predicted <= kEngineBudgetSeconds) return true;
  why = "engine part skipped: about " + std::to_string(int(predicted)) + " s predicted (QRN_BENCH_FULL=1 runs it)";
  return false;
}

void BM_SmallFiles(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const std::vector<u32> sizes = SmallSizes(n);
  std::vector<char> data(2000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  std::vector<u32> order(n);
  for (u32 i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  std::vector<char> buffer(2000);

  RunOnce(state, [&] {
    ScratchFolder folder;
    double engineCreate = 0, engineRead = 0;
    std::string skipped;
    u64 syncs = 0;
    auto runEngine = [&] {
      Caches caches(kCacheForFiles);
      Container container(folder.Item("engine.dat"), kClusterSmall, true);
      SyncCounter counter;
      Clock::time_point t = Clock::now();
      for (u32 i = 0; i < n; ++i) {
        FBL_EmbededFile f(container.Get(), Code(i + 1));
        f.Create();
        f.Open();
        f.Write(data.data(), sizes[i]);
        f.Close();
      }
      engineCreate = Since(t) / n;
      syncs = counter.syncs;
      gEngineCreateSeconds[n] = engineCreate;
      t = Clock::now();
      for (u32 i : order) {
        FBL_EmbededFile f(container.Get(), Code(i + 1));
        f.Open();
        f.Read(buffer.data(), static_cast<u32>(f.GetLength()));
        f.Close();
      }
      engineRead = Since(t) / n;
    };
    // An engine failure is reported in the label; the peers still run.
    if (!EngineFits(n, skipped)) {
      state.SetLabel(skipped);
    } else {
      try {
        runEngine();
      } catch (const xFBL_Exception& e) {
        engineCreate = engineRead = 0;
        state.SetLabel("engine part failed with " + std::to_string(e.GetErrorCode()));
      }
    }

    // One transaction: the engine makes nothing durable per file either.
    Sqlite db(folder.Item("sqlite.db"), kCacheForFiles);
    Clock::time_point t = Clock::now();
    db.Exec("BEGIN");
    for (u32 i = 0; i < n; ++i) db.Insert(i + 1, data.data(), sizes[i]);
    db.Exec("COMMIT");
    const double sqliteCreate = Since(t) / n;
    t = Clock::now();
    for (u32 i : order) benchmark::DoNotOptimize(db.Select(i + 1, buffer.data(), 2000));
    const double sqliteRead = Since(t) / n;

    PlainFile plain(folder.Item("plain.bin"));
    std::vector<u64> at(n);
    u64 end = 0;
    t = Clock::now();
    for (u32 i = 0; i < n; ++i) {
      at[i] = end;
      plain.Write(end, data.data(), sizes[i]);
      end += sizes[i];
    }
    const double plainCreate = Since(t) / n;
    t = Clock::now();
    for (u32 i : order) plain.Read(at[i], buffer.data(), sizes[i]);
    const double plainRead = Since(t) / n;

    Report(state, "create_us", engineCreate * 1e6, sqliteCreate * 1e6, plainCreate * 1e6);
    Report(state, "read_us", engineRead * 1e6, sqliteRead * 1e6, plainRead * 1e6);
    state.counters["engine_syncs_per_file"] = double(syncs) / n;
  });
}
BENCHMARK(BM_SmallFiles)->Name("storage_vs_sqlite/SmallFiles")->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------
// One large file: written in pieces, then read at random places

std::vector<char> PieceData() {
  std::vector<char> piece(kPiece);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + i / 4096);
  return piece;
}

// The random offsets (4 KiB aligned) every party reads.
std::vector<u64> RandomOffsets(size_t n, u32 align, u32 size, u32 seed) {
  std::mt19937_64 rng(seed);
  std::vector<u64> v(n);
  for (u64& x : v) x = (rng() % ((kLargeFile - size) / align)) * align;
  return v;
}

// The files of the large workloads, made once: an embedded file, a disk file, an SQLite
// table of 64 KiB rows and a plain file, each 256 MB. The write is the LargeWrite figure.
struct LargeFiles {
  ScratchFolder folder;
  double engineSeconds = 0, diskSeconds = 0, sqliteSeconds = 0, plainSeconds = 0;
  u64 engineSyncs = 0, diskSyncs = 0;
  bool made = false;

  std::string Engine() const { return folder.Item("engine.dat"); }
  std::string Disk() const { return folder.Item("disk.bin"); }
  std::string Sql() const { return folder.Item("sqlite.db"); }
  std::string Plain() const { return folder.Item("plain.bin"); }

  void Make() {
    if (made) return;
    const std::vector<char> piece = PieceData();
    {
      Caches caches(kCacheForFiles);
      {
        Container container(Engine(), kClusterLarge, true);
        FBL_EmbededFile f(container.Get(), Code(1));
        f.Create();
        f.Open();
        SyncCounter counter;
        const Clock::time_point t = Clock::now();
        for (u64 at = 0; at < kLargeFile; at += kPiece) f.Write(piece.data(), kPiece);
        f.Flush();
        f.Close();
        engineSeconds = Since(t);
        engineSyncs = counter.syncs;
      }
      FBL_FileSpec spec = SpecOf(Disk());
      FBL_FileMacOS disk(&spec);
      disk.CreateNew(0, 0);
      disk.Open();
      SyncCounter counter;
      const Clock::time_point t = Clock::now();
      for (u64 at = 0; at < kLargeFile; at += kPiece) disk.Write(piece.data(), kPiece);
      disk.FBL_File::Flush();  // the blocks written, not synced: as the peers
      diskSeconds = Since(t);
      diskSyncs = counter.syncs;
      disk.Close();
    }
    {
      Sqlite db(Sql(), kCacheForFiles);
      const Clock::time_point t = Clock::now();
      db.Exec("BEGIN");
      for (u64 at = 0; at < kLargeFile; at += kPiece) db.Insert(static_cast<i64>(at / kPiece + 1), piece.data(), kPiece);
      db.Exec("COMMIT");
      sqliteSeconds = Since(t);
    }
    PlainFile plain(Plain());
    const Clock::time_point t = Clock::now();
    for (u64 at = 0; at < kLargeFile; at += kPiece) plain.Write(at, piece.data(), kPiece);
    plainSeconds = Since(t);
    made = true;
  }
};

LargeFiles& Large() {
  static LargeFiles files;
  return files;
}

void BM_LargeWrite(benchmark::State& state) {
  RunOnce(state, [&] {
    LargeFiles& files = Large();
    files.Make();
    const double mb = double(kLargeFile) / (1 << 20);
    Report(state, "write_MBps", mb / files.engineSeconds, mb / files.sqliteSeconds, mb / files.plainSeconds,
           mb / files.diskSeconds);
    state.counters["engine_syncs_per_MB"] = double(files.engineSyncs) / mb;
    state.counters["engine_disk_syncs_per_MB"] = double(files.diskSyncs) / mb;
  });
}
BENCHMARK(BM_LargeWrite)->Name("storage_vs_sqlite/LargeWrite")->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs measure on the large embedded file and then on the large disk file, each opened
// and warmed first, with the caches at cacheBytes; their figures.
std::pair<double, double> OnEngineFiles(LargeFiles& files, u32 cacheBytes, const std::function<void(FBL_File&)>& warm,
                                        const std::function<double(FBL_File&)>& measure) {
  Caches caches(cacheBytes);
  double engine = 0;
  {
    Container container(files.Engine(), kClusterLarge, false);
    FBL_EmbededFile f(container.Get(), Code(1));
    f.Open();
    warm(f);
    engine = measure(f);
    f.Close();
  }
  FBL_FileSpec spec = SpecOf(files.Disk());
  FBL_FileMacOS d(&spec);
  d.Open();
  warm(d);
  const double disk = measure(d);
  d.Close();
  return {engine, disk};
}

// Part of the large file from SQLite's rows of 64 KiB (a read may span two rows).
void SqlRead(Sqlite& db, u64 at, char* buffer, u32 count) {
  while (count) {
    const u32 in = static_cast<u32>(at % kPiece);
    const u32 n = std::min(count, kPiece - in);
    db.ReadBlob(static_cast<i64>(at / kPiece + 1), in, buffer, n);
    at += n;
    buffer += n;
    count -= n;
  }
}

// One 64 KiB row of the large file written again in place.
void SqlWrite(Sqlite& db, u64 at, const char* data, u32 count) {
  db.WriteBlob(static_cast<i64>(at / kPiece + 1), static_cast<u32>(at % kPiece), data, count);
}

// The three parties on the large files, open together: the engine's embedded file (with
// the caches at cacheBytes), SQLite with the same cache size, and the plain file.
struct OpenParties {
  Caches caches;
  Container container;
  FBL_EmbededFile file;
  Sqlite db;
  PlainFile plain;
  OpenParties(LargeFiles& files, u32 cacheBytes)
      : caches(cacheBytes),
        container(files.Engine(), kClusterLarge, false),
        file(container.Get(), Code(1)),
        db(files.Sql(), cacheBytes),
        plain(files.Plain()) {
    file.Open();
  }
  ~OpenParties() {
    try {
      file.Close();
    } catch (...) {
    }
  }
};

constexpr u64 kRandomReads = 200000;
constexpr double kReadLimitSeconds = 20;

// One party of a comparison: op(i) does the i-th operation of the shared sequence.
struct Party {
  std::function<void(u64)> op;
  double seconds = 0;
  u64 done = 0;
  double PerOp() const { return seconds / double(done ? done : 1); }
};

// Runs count operations on every party, alternating in rounds (each party does its share
// of a round in turn, the same operations), so that the load of a shared machine falls
// on all of them alike. Stops after the round in which limit seconds have passed.
void Alternate(std::vector<Party*> parties, u64 count, u64 rounds, double limit) {
  const u64 batch = (count + rounds - 1) / rounds;
  const Clock::time_point start = Clock::now();
  for (u64 from = 0; from < count; from += batch) {
    const u64 to = std::min(count, from + batch);
    for (Party* p : parties) {
      const Clock::time_point t = Clock::now();
      for (u64 i = from; i < to; ++i) p->op(i);
      p->seconds += Since(t);
      p->done += to - from;
    }
    if (Since(start) > limit) break;
  }
}

// How the caches are filled before the random reads.
enum class Warm {
  kRandom,      // random 4 KiB reads (the cache at 1/4 of the file)
  kWhole,       // one pass in 64 KiB pieces (the cache larger than the file)
  kFragmented,  // the file written and read again in 64 KiB pieces (the cache at 1/4)
  kMixed,       // as kFragmented, and every 8th random read is 64 KiB
};

// Random reads in the 256 MB file, engine (an embedded file), SQLite and pread
// alternating: 4 KiB each (kMixed: every 8th 64 KiB). Per read.
void BM_RandomRead(benchmark::State& state) {
  const Warm warm = static_cast<Warm>(state.range(0));
  const bool wholeFile = warm == Warm::kWhole;
  const u32 cacheBytes = wholeFile ? static_cast<u32>(kLargeFile + kLargeFile / 4) : static_cast<u32>(kLargeFile / 4);
  const std::vector<u64> offsets = RandomOffsets(kRandomReads, kReadSize, kPiece, 17);
  const std::vector<u64> warmOffsets = RandomOffsets(kRandomReads / 2, kReadSize, kReadSize, 23);
  auto sizeOf = [warm](u64 i) { return warm == Warm::kMixed && i % 8 == 7 ? kPiece : kReadSize; };
  const std::vector<char> piece = PieceData();
  std::vector<char> buffer(kPiece);

  RunOnce(state, [&] {
    LargeFiles& files = Large();
    files.Make();
    OpenParties parties(files, cacheBytes);
    FBL_EmbededFile& f = parties.file;
    Sqlite& db = parties.db;
    PlainFile& plain = parties.plain;

    // Each party warmed in turn, the same way.
    switch (warm) {
      case Warm::kRandom:
        for (u64 at : warmOffsets) {
          f.SetPosition(at);
          f.Read(buffer.data(), kReadSize);
        }
        for (u64 at : warmOffsets) SqlRead(db, at, buffer.data(), kReadSize);
        for (u64 at : warmOffsets) plain.Read(at, buffer.data(), kReadSize);
        break;
      case Warm::kWhole:
        f.SetPosition(0);
        for (u64 at = 0; at < kLargeFile; at += kPiece) f.Read(buffer.data(), kPiece);
        for (u64 at = 0; at < kLargeFile; at += kPiece) SqlRead(db, at, buffer.data(), kPiece);
        for (u64 at = 0; at < kLargeFile; at += kPiece) plain.Read(at, buffer.data(), kPiece);
        break;
      case Warm::kFragmented:
      case Warm::kMixed:
        f.SetPosition(0);
        for (u64 at = 0; at < kLargeFile; at += kPiece) f.Write(piece.data(), kPiece);
        f.Flush();
        f.SetPosition(0);
        for (u64 at = 0; at < kLargeFile; at += kPiece) f.Read(buffer.data(), kPiece);
        db.Exec("BEGIN");
        for (u64 at = 0; at < kLargeFile; at += kPiece) SqlWrite(db, at, piece.data(), kPiece);
        db.CloseBlob();
        db.Exec("COMMIT");
        for (u64 at = 0; at < kLargeFile; at += kPiece) SqlRead(db, at, buffer.data(), kPiece);
        for (u64 at = 0; at < kLargeFile; at += kPiece) plain.Write(at, piece.data(), kPiece);
        for (u64 at = 0; at < kLargeFile; at += kPiece) plain.Read(at, buffer.data(), kPiece);
        break;
    }

    Party engine{[&](u64 i) {
      f.SetPosition(offsets[i]);
      f.Read(buffer.data(), sizeOf(i));
    }};
    Party sqlite{[&](u64 i) { SqlRead(db, offsets[i], buffer.data(), sizeOf(i)); }};
    Party pread{[&](u64 i) { plain.Read(offsets[i], buffer.data(), sizeOf(i)); }};
    Alternate({&engine, &sqlite, &pread}, offsets.size(), 20, 3 * kReadLimitSeconds);
    Report(state, "read_us", engine.PerOp() * 1e6, sqlite.PerOp() * 1e6, pread.PerOp() * 1e6);
    state.counters["engine_blocks"] = gCache->GetSlotsInUse();
    state.counters["engine_free_chunks"] = gCache->GetFreeChunkCount();
    state.counters["engine_compactions"] = static_cast<double>(gCache->GetCompactionCount());
    const char* labels[] = {"cache 1/4 of the file", "cache larger than the file",
                            "cache 1/4, file written and read in 64 KiB pieces first",
                            "as fragmented, every 8th read 64 KiB"};
    state.SetLabel(labels[state.range(0)]);
  });
}
BENCHMARK(BM_RandomRead)
    ->Name("storage_vs_sqlite/RandomRead")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The large file closed and opened again, then read through 8 bytes at a time over its
// first 16 MiB (as a column is scanned), then read 8 bytes at random places of that span
// (cache hits); engine, SQLite and pread alternating. Also the blocks the scan left. /1
// reads each kilobyte of the span once at random places first.
void BM_ReopenScan(benchmark::State& state) {
  constexpr u64 kSpan = 16ull << 20;
  constexpr u64 kSlot = 8;
  std::vector<u64> random(kSpan / kSlot);
  std::mt19937_64 rng(41);
  for (u64& x : random) x = rng() % (kSpan / kSlot) * kSlot;
  char buffer[kSlot];

  RunOnce(state, [&] {
    LargeFiles& files = Large();
    files.Make();
    OpenParties parties(files, kCacheForFiles);
    FBL_EmbededFile& f = parties.file;
    Sqlite& db = parties.db;
    PlainFile& plain = parties.plain;

    auto engineAt = [&](u64 at) {
      f.SetPosition(at);
      f.Read(buffer, kSlot);
    };
    // /1: every kilobyte of the span read once at random first (reads by record id):
    // blocks of 1 KB, many of them, before the scan.
    if (state.range(0) == 1) {
      std::vector<u64> units(kSpan / 1024);
      for (u64 i = 0; i < units.size(); ++i) units[i] = i * 1024;
      std::shuffle(units.begin(), units.end(), std::mt19937_64(43));
      for (u64 at : units) engineAt(at);
      for (u64 at : units) SqlRead(db, at, buffer, kSlot);
      for (u64 at : units) plain.Read(at, buffer, kSlot);
    }
    Party engineScan{[&](u64 i) { engineAt(i * kSlot); }};
    Party sqliteScan{[&](u64 i) { SqlRead(db, i * kSlot, buffer, kSlot); }};
    Party plainScan{[&](u64 i) { plain.Read(i * kSlot, buffer, kSlot); }};
    Alternate({&engineScan, &sqliteScan, &plainScan}, kSpan / kSlot, 16, 60);
    const u32 blocks = gCache->GetSlotsInUse();

    Party engineHit{[&](u64 i) { engineAt(random[i]); }};
    Party sqliteHit{[&](u64 i) { SqlRead(db, random[i], buffer, kSlot); }};
    Party plainHit{[&](u64 i) { plain.Read(random[i], buffer, kSlot); }};
    Alternate({&engineHit, &sqliteHit, &plainHit}, random.size(), 16, 60);
    Report(state, "scan_ns", engineScan.PerOp() * 1e9, sqliteScan.PerOp() * 1e9, plainScan.PerOp() * 1e9);
    Report(state, "hit_ns", engineHit.PerOp() * 1e9, sqliteHit.PerOp() * 1e9, plainHit.PerOp() * 1e9);
    state.counters["engine_blocks_after_scan"] = blocks;
    state.counters["engine_KiB_per_block"] = blocks ? double(kSpan) / 1024 / blocks : 0;
  });
}
BENCHMARK(BM_ReopenScan)->Name("storage_vs_sqlite/ReopenScan")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reads of 8 bytes that are cached, at random places in the first span KiB of the file:
// in one 64 KiB piece (mostly the file's hint; SQLite's open blob handle reads its row),
// in 4 MiB (a lookup each time, in the processor's caches) and in all 256 MB (a lookup
// each time, and the block far in memory; SQLite moves its handle to the row).
void BM_CacheHit(benchmark::State& state) {
  const u64 span = u64(state.range(0)) << 10;
  constexpr u64 kHits = 2000000;
  std::vector<u64> offsets(1 << 16);
  std::mt19937_64 rng(31);
  for (u64& x : offsets) x = rng() % (span / 8) * 8;  // never across two pieces
  char buffer[kPiece];

  RunOnce(state, [&] {
    LargeFiles& files = Large();
    files.Make();
    const u32 cacheBytes = static_cast<u32>(kLargeFile + kLargeFile / 4);
    auto warm = [&](FBL_File& f) {
      f.SetPosition(0);
      for (u64 at = 0; at < span; at += kPiece) f.Read(buffer, kPiece);
    };
    const auto [engine, disk] = OnEngineFiles(files, cacheBytes, warm, [&](FBL_File& f) {
      return PerOp(kHits, 10, [&](u64 i) {
        f.SetPosition(offsets[i & 0xFFFF]);
        f.Read(buffer, 8);
      });
    });
    Sqlite db(files.Sql(), cacheBytes);
    for (u64 at = 0; at < span; at += kPiece) SqlRead(db, at, buffer, kPiece);
    const double sqlite = PerOp(kHits, 10, [&](u64 i) { SqlRead(db, offsets[i & 0xFFFF], buffer, 8); });
    PlainFile plain(files.Plain());
    const double plainRead = PerOp(kHits, 10, [&](u64 i) { plain.Read(offsets[i & 0xFFFF], buffer, 8); });
    Report(state, "hit_ns", engine * 1e9, sqlite * 1e9, plainRead * 1e9, disk * 1e9);
    state.SetLabel("anywhere in " + std::to_string(span >> 10) + " KiB");
  });
}
BENCHMARK(BM_CacheHit)->Name("storage_vs_sqlite/CacheHit")->Arg(64)->Arg(4096)->Arg(kLargeFile >> 10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

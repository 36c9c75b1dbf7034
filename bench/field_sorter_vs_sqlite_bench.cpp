// The bulk index builder against SQLite's CREATE INDEX over the same rows, both measured
// in the same iteration, and FindValue counts of the built index against a prepared
// SELECT count(*) ... WHERE v = ?, in session and after both are closed and opened again.
// A million BF_LONG keys of 1,000 values (non-unique index). Our keys come from memory
// through a field double (the indexing task that reads a column is not part of this);
// SQLite's table is in its cache (same size as gCache), so neither side reads the disk.
// Journal and sync off; both build into their file without a sync (our index is flushed
// into its container, SQLite commits). Each benchmark reports our time and the counters
// ours_ms, sqlite_ms and ratio (ours / SQLite; goals: at most 1.5 for the build, at most
// 1.0 for the counts).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_report.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_field_sorter.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_not_unique.h"
#include "tests/support/index_field_double.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"

namespace {

constexpr u32 kRecords = 1000000;
constexpr u32 kValues = 1000;
constexpr u32 kFinds = 20000;
constexpr u32 kCacheBytes = 64 << 20;
constexpr u64 kIndexCode = (u64{1} << 32) | (u64{5} << 16) | 1;

// Value v of kValues, spread over the 32-bit range (the key above it is in no record).
i32 ValueKey(u32 v) { return static_cast<i32>(v * 4294967u); }

// The key of record r: one of the values.
const std::vector<i32>& Keys() {
  static const std::vector<i32> keys = [] {
    std::mt19937 random(25);
    std::vector<i32> k(kRecords + 1);
    for (u32 r = 1; r <= kRecords; ++r) k[r] = ValueKey(random() % kValues);
    return k;
  }();
  return keys;
}

class Ours {
 public:
  explicit Ours(const ScratchFolder& folder) : mField(kTypeLong, FBL_SortHashOfLong, 256) {
    MakeDataBaseCache(kCacheBytes);
    FBL_PathToFileSpec(folder.Item("bench.dat").c_str(), &mLocation);
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, 0);
    mFile->Open();
  }
  ~Ours() {
    CloseIndex();
    mFile->Close();
  }
  // A new index built from every record's key, flushed into the container; its pairs.
  u32 Build() {
    CloseIndex();
    // The table seems empty until the build is done, so that the open judges the new
    // file good.
    mField.SetHiddenRecords(0);
    mIndex = std::make_unique<FBL_SXNotUnique>(mFile.get(), kIndexCode, &mField);
    if (mIndex->ExistsOnDisk()) mIndex->ThrowOut();
    mIndex->Create();
    mIndex->Open();
    mField.SetIndexFile(mIndex.get());
    FBL_FieldSorter sorter(mField, kRecords, nullptr);
    sorter.InitBuffers();
    const std::vector<i32>& keys = Keys();
    for (u32 r = 1; r <= kRecords; ++r) {
      mField.Set(keys[r]);
      mField.PutValueToIndex(sorter.GetWritePosition());
      sorter.Add(r);
    }
    sorter.StoreToIndex();
    mIndex->Flush();
    mField.SetHiddenRecords(kRecords);
    return mIndex->GetPairCount();
  }
  u32 Count(i32 key) {
    mField.Set(key);
    u32 count = 0;
    mIndex->FindValue(&count);
    return count;
  }
  // Index and container closed and opened again.
  void Reopen() {
    CloseIndex();
    mFile->Close();
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Open();
    mIndex = std::make_unique<FBL_SXNotUnique>(mFile.get(), kIndexCode, &mField);
    mIndex->Open();
  }

 private:
  void CloseIndex() {
    if (!mIndex) return;
    mIndex->Close();
    mIndex.reset();
  }

  IndexFieldDouble<i32> mField;
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<FBL_SXNotUnique> mIndex;
};

class Theirs {
 public:
  explicit Theirs(const ScratchFolder& folder) : mPath(folder.Item("peer.sqlite")) {
    sqlite3_close(OpenSqlitePeer(mPath, kCacheBytes / 1024));
    Connect();
    mPeer->Exec("CREATE TABLE t(v INTEGER)");
    mPeer->Exec("BEGIN");
    sqlite3_stmt* insert = mPeer->Prepare("INSERT INTO t(rowid, v) VALUES(?, ?)");
    const std::vector<i32>& keys = Keys();
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      sqlite3_bind_int64(insert, 2, keys[r]);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    mPeer->Exec("COMMIT");
  }
  // The index made again over the table's rows.
  u32 Build() {
    mPeer->Exec("DROP INDEX IF EXISTS i");
    mPeer->Exec("CREATE INDEX i ON t(v)");
    if (!mCount) mCount = mPeer->Prepare("SELECT count(*) FROM t WHERE v = ?");
    return kRecords;
  }
  u32 Count(i32 key) {
    sqlite3_bind_int64(mCount, 1, key);
    sqlite3_step(mCount);
    const u32 count = static_cast<u32>(sqlite3_column_int64(mCount, 0));
    sqlite3_reset(mCount);
    return count;
  }
  void Reopen() {
    Connect();
    mCount = mPeer->Prepare("SELECT count(*) FROM t WHERE v = ?");
  }

 private:
  void Connect() {
    mPeer.reset();
    mPeer = std::make_unique<SqlitePeer>(mPath, kCacheBytes / 1024);
  }

  std::string mPath;
  std::unique_ptr<SqlitePeer> mPeer;
  sqlite3_stmt* mCount = nullptr;
};

void BM_BuildLongIndex(benchmark::State& state) {
  ScratchFolder folder;
  Ours ours(folder);
  Theirs theirs(folder);
  SumAgainstPeer(state, "sqlite", kRecords, 0.0, [&] { return double(ours.Build()); },
                 [&] { return double(theirs.Build()); });
}

// Present values and absent ones between them; both sides must count alike.
template <class Side>
u64 CountAll(Side& side) {
  u64 total = 0;
  for (u32 i = 0; i < kFinds; ++i) {
    total += side.Count(ValueKey(i * 7919 % kValues) + static_cast<i32>(i % 2));
  }
  return total;
}

void Counts(benchmark::State& state, bool reopen) {
  ScratchFolder folder;
  Ours ours(folder);
  Theirs theirs(folder);
  ours.Build();
  theirs.Build();
  if (reopen) {
    ours.Reopen();
    theirs.Reopen();
  }
  SumAgainstPeer(state, "sqlite", kFinds, 0.0, [&] { return double(CountAll(ours)); },
                 [&] { return double(CountAll(theirs)); });
}

void BM_FindValueCounts(benchmark::State& state) { Counts(state, false); }
void BM_FindValueCountsAfterReopen(benchmark::State& state) { Counts(state, true); }

BENCHMARK(BM_BuildLongIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindValueCounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindValueCountsAfterReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// A unique index over a million random 32-bit keys against SQLite, both measured in the
// same iteration: adding the pairs, finding keys and loading ranges of 1,000 pairs.
// SQLite keeps (v, r) in a WITHOUT ROWID table keyed on v, in one transaction, with
// journal_mode=OFF, synchronous=OFF and a cache of the same size as gCache. Our index is
// held open for the whole run, as a table holds it. Each benchmark reports our time and
// the counters ours_ms, sqlite_ms and ratio (ours / SQLite; the goals are at most 2 for
// the adds and at most 1 for finds and range loads).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "bench/peer_report.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_index_file.h"
#include "tests/support/index_field_double.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr u32 kPairs = 1000000;
constexpr u32 kFinds = 200000;
constexpr u32 kRanges = 2000;
constexpr u32 kRangePairs = 1000;
constexpr u32 kCacheBytes = 64 << 20;

i32 KeyOf(u32 r) { return static_cast<i32>(r * 2654435761u); }

class Index {
 public:
  explicit Index(const ScratchFolder& folder) : mField(kTypeLong, FBL_SortHashOfLong, 256) {
    MakeDataBaseCache(kCacheBytes);
    FBL_PathToFileSpec(folder.Item("bench.dat").c_str(), &mLocation);
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, 0);
    mFile->Open();
    mIndex = std::make_unique<FBL_SXUnique>(mFile.get(), FBL_MakeNameCode(1, 5, 1), &mField);
    mIndex->Open();
  }
  ~Index() {
    mIndex->Close();
    mIndex.reset();
    mFile->Close();
  }
  void Add(u32 r) {
    mField.Set(KeyOf(r));
    mIndex->AddPair(r);
  }
  // The table's count follows the pairs added.
  void Added(u32 n) { mField.SetHiddenRecords(n); }
  bool Find(i32 key) {
    mField.Set(key);
    return mIndex->FindValue(nullptr);
  }
  u32 Range(i32 low, i32 high) {
    std::unique_ptr<FBL_ArraySet> set(mIndex->LoadRangeAsArraySet(true, &low, &high, true));
    return set->GetCount();
  }
  void Flush() { mIndex->Flush(); }

 private:
  IndexFieldDouble<i32> mField;
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<FBL_SXUnique> mIndex;
};

class Peer {
 public:
  explicit Peer(const ScratchFolder& folder) {
    const std::string path = folder.Item("peer.sqlite");
    std::remove(path.c_str());
    sqlite3_open(path.c_str(), &mDb);
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec(("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024)).c_str());
    Exec("CREATE TABLE t(v INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    sqlite3_prepare_v2(mDb, "INSERT INTO t(v, r) VALUES(?, ?)", -1, &mInsert, nullptr);
    sqlite3_prepare_v2(mDb, "SELECT r FROM t WHERE v = ?", -1, &mFind, nullptr);
    sqlite3_prepare_v2(mDb, "SELECT r FROM t WHERE v BETWEEN ? AND ?", -1, &mRange, nullptr);
    Exec("BEGIN");
  }
  ~Peer() {
    Exec("COMMIT");
    sqlite3_finalize(mInsert);
    sqlite3_finalize(mFind);
    sqlite3_finalize(mRange);
    sqlite3_close(mDb);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "sqlite: %s\n", sql);
  }
  void Add(u32 r) {
    sqlite3_bind_int64(mInsert, 1, KeyOf(r));
    sqlite3_bind_int64(mInsert, 2, r);
    sqlite3_step(mInsert);
    sqlite3_reset(mInsert);
  }
  bool Find(i32 key) {
    sqlite3_bind_int64(mFind, 1, key);
    const bool found = sqlite3_step(mFind) == SQLITE_ROW;
    sqlite3_reset(mFind);
    return found;
  }
  u32 Range(i32 low, i32 high) {
    sqlite3_bind_int64(mRange, 1, low);
    sqlite3_bind_int64(mRange, 2, high);
    mRows.clear();
    while (sqlite3_step(mRange) == SQLITE_ROW) mRows.push_back(static_cast<u32>(sqlite3_column_int64(mRange, 0)));
    sqlite3_reset(mRange);
    return static_cast<u32>(mRows.size());
  }
  // SQLite's commit of the adds, as our flush ends them.
  void Commit() {
    Exec("COMMIT");
    Exec("BEGIN");
  }

 private:
  sqlite3* mDb = nullptr;
  sqlite3_stmt* mInsert = nullptr;
  sqlite3_stmt* mFind = nullptr;
  sqlite3_stmt* mRange = nullptr;
  std::vector<u32> mRows;
};

void AddAll(Index& index, Peer& peer, double& ours, double& theirs) {
  BenchClock::time_point start = BenchClock::now();
  for (u32 r = 1; r <= kPairs; ++r) index.Add(r);
  index.Flush();
  ours += MillisecondsSince(start);
  index.Added(kPairs);
  start = BenchClock::now();
  for (u32 r = 1; r <= kPairs; ++r) peer.Add(r);
  peer.Commit();
  theirs += MillisecondsSince(start);
}

void BM_AddPairs(benchmark::State& state) {
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    Index index(folder);
    Peer peer(folder);
    const double before = ours;
    AddAll(index, peer, ours, theirs);
    state.SetIterationTime((ours - before) / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kPairs);
}

// A million pairs in both, then ours and the peer's run of the same work timed in each
// iteration; each run returns a sum that both must agree on.
template <class Ours, class Theirs>
void Compare(benchmark::State& state, u64 items, Ours ours, Theirs theirs) {
  ScratchFolder folder;
  Index index(folder);
  Peer peer(folder);
  double ignored = 0;
  AddAll(index, peer, ignored, ignored);
  double mine = 0, peers = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    BenchClock::time_point start = BenchClock::now();
    const u64 ourSum = ours(index);
    const double took = MillisecondsSince(start);
    mine += took;
    start = BenchClock::now();
    const u64 peerSum = theirs(peer);
    peers += MillisecondsSince(start);
    if (ourSum != peerSum) state.SkipWithError("the two indexes differ");
    state.SetIterationTime(took / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", mine, peers, iterations, items);
}

// Present and absent keys alike (keys of RecIDs past the pairs are not in).
template <class Side>
u64 FindAll(Side& side) {
  u64 found = 0;
  for (u32 i = 1; i <= kFinds; ++i) found += side.Find(KeyOf(i * 5 % (2 * kPairs)));
  return found;
}

void BM_FindValue(benchmark::State& state) {
  Compare(state, kFinds, [](Index& index) { return FindAll(index); }, [](Peer& peer) { return FindAll(peer); });
}

const std::vector<i32>& SortedKeys() {
  static const std::vector<i32> keys = [] {
    std::vector<i32> k(kPairs);
    for (u32 r = 1; r <= kPairs; ++r) k[r - 1] = KeyOf(r);
    std::sort(k.begin(), k.end());
    return k;
  }();
  return keys;
}

template <class Side>
u64 RangeAll(Side& side) {
  const std::vector<i32>& keys = SortedKeys();
  u64 pairs = 0;
  for (u32 i = 0; i < kRanges; ++i) {
    const u32 at = i * 487 % (kPairs - kRangePairs);
    pairs += side.Range(keys[at], keys[at + kRangePairs - 1]);
  }
  return pairs;
}

void BM_LoadRange(benchmark::State& state) {
  Compare(state, u64(kRanges) * kRangePairs, [](Index& index) { return RangeAll(index); },
          [](Peer& peer) { return RangeAll(peer); });
}

BENCHMARK(BM_AddPairs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FindValue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The bulk index builder against SQLite's CREATE INDEX over the same rows, both measured
// in the same iteration, and FindValue counts of the built index against a prepared
// SELECT count(*) ... WHERE v = ?, in session and after both are closed and opened again.
// A million BF_LONG keys of 1,000 values (non-unique index), and a million random
// 20-byte strings (string index). Our keys come from memory through a field double (the
// indexing task that reads a column is not part of this); SQLite's table is in its cache
// (same size as gCache), so neither side reads the disk. Journal and sync off; both
// build into their file without a sync (our index is flushed into its container, SQLite
// commits). Each benchmark reports our time and the counters ours_ms, sqlite_ms and
// ratio (ours / SQLite; goals: at most 1.5 for the builds, at most 1.0 for the counts).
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
#include "storage/fbl_sx_string.h"
#include "tests/support/index_field_double.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
#include "tests/support/string_field_double.h"

namespace {

constexpr u32 kRecords = 1000000;
constexpr u32 kFinds = 20000;
constexpr u32 kCacheBytes = 64 << 20;
constexpr u64 kIndexCode = (u64{1} << 32) | (u64{5} << 16) | 1;

// Keys of 1,000 values spread over the 32-bit range; the key above a value is in no record.
struct LongKeys {
  using Field = IndexFieldDouble<i32>;
  using Index = FBL_SXNotUnique;
  using Sorter = FBL_FieldSorter;
  static constexpr u32 kValues = 1000;
  static constexpr const char* kColumn = "INTEGER";

  static Field MakeField() { return Field(kTypeLong, FBL_SortHashOfLong, 256); }
  static i32 Value(u32 v) { return static_cast<i32>(v * 4294967u); }
  // The key of record r (1-based).
  static i32 Key(u32 r) {
    static const std::vector<i32> keys = [] {
      std::mt19937 random(25);
      std::vector<i32> k(kRecords + 1);
      for (u32 r = 1; r <= kRecords; ++r) k[r] = Value(random() % kValues);
      return k;
    }();
    return keys[r];
  }
  // Lookup i: a present value or, every other time, an absent key.
  static i32 Probe(u32 i) { return Value(i * 7919 % kValues) + static_cast<i32>(i % 2); }
  static void Bind(sqlite3_stmt* s, int at, i32 key) { sqlite3_bind_int64(s, at, key); }
  static void Set(Field& field, i32 key) { field.Set(key); }
};

// Random 20-byte strings of letters: in practice one record each.
struct StringKeys {
  using Field = StringFieldDouble;
  using Index = FBL_SXString;
  using Sorter = FBL_FieldSorterStr;
  static constexpr u32 kLength = 20;
  static constexpr const char* kColumn = "TEXT";

  static Field MakeField() { return Field(); }
  // The key of record r in its in-memory form (length byte and letters).
  static const char* Key(u32 r) {
    static const std::vector<char> keys = [] {
      std::mt19937 random(26);
      std::vector<char> k((kRecords + 1) * (kLength + 1));
      for (u32 r = 1; r <= kRecords; ++r) {
        char* key = &k[r * (kLength + 1)];
        key[0] = static_cast<char>(kLength);
        for (u32 i = 1; i <= kLength; ++i) key[i] = static_cast<char>('a' + random() % 26);
      }
      return k;
    }();
    return &keys[r * (kLength + 1)];
  }
  // Lookup i: a record's key or, every other time, that key with its last letter changed.
  static std::vector<char> Probe(u32 i) {
    const char* key = Key(1 + i * 7919 % kRecords);
    std::vector<char> probe(key, key + kLength + 1);
    if (i % 2) probe[kLength] = '0';
    return probe;
  }
  static void Bind(sqlite3_stmt* s, int at, const char* key) {
    sqlite3_bind_text(s, at, key + 1, static_cast<unsigned char>(key[0]), SQLITE_STATIC);
  }
  static void Bind(sqlite3_stmt* s, int at, const std::vector<char>& key) { Bind(s, at, key.data()); }
  // A record's key: the field points at it (it stays where it is for the whole run).
  static void Set(Field& field, const char* key) { field.ExchangeValuePointer(const_cast<char*>(key)); }
  // A probe: the field's own value.
  static void Set(Field& field, const std::vector<char>& key) {
    field.ExchangeValuePointer(nullptr);
    field.Set(Field::Text(key.data()));
  }
};

template <class Keys>
class Ours {
 public:
  explicit Ours(const ScratchFolder& folder) : mField(Keys::MakeField()) {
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
    mIndex = std::make_unique<typename Keys::Index>(mFile.get(), kIndexCode, &mField);
    if (mIndex->ExistsOnDisk()) mIndex->ThrowOut();
    mIndex->Create();
    mIndex->Open();
    mField.SetIndexFile(mIndex.get());
    typename Keys::Sorter sorter(mField, kRecords, nullptr);
    sorter.InitBuffers();
    for (u32 r = 1; r <= kRecords; ++r) {
      Keys::Set(mField, Keys::Key(r));
      mField.PutValueToIndex(sorter.GetWritePosition());
      sorter.Add(r);
    }
    sorter.StoreToIndex();
    mIndex->Flush();
    mField.SetHiddenRecords(kRecords);
    return mIndex->GetPairCount();
  }
  template <class Key>
  u32 Count(const Key& key) {
    Keys::Set(mField, key);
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
    mIndex = std::make_unique<typename Keys::Index>(mFile.get(), kIndexCode, &mField);
    mIndex->Open();
  }

 private:
  void CloseIndex() {
    if (!mIndex) return;
    mIndex->Close();
    mIndex.reset();
  }

  typename Keys::Field mField;
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<typename Keys::Index> mIndex;
};

template <class Keys>
class Theirs {
 public:
  explicit Theirs(const ScratchFolder& folder) : mPath(folder.Item("peer.sqlite")) {
    sqlite3_close(OpenSqlitePeer(mPath, kCacheBytes / 1024));
    Connect();
    mPeer->Exec(std::string("CREATE TABLE t(v ") + Keys::kColumn + ")");
    mPeer->Exec("BEGIN");
    sqlite3_stmt* insert = mPeer->Prepare("INSERT INTO t(rowid, v) VALUES(?, ?)");
    for (u32 r = 1; r <= kRecords; ++r) {
      sqlite3_bind_int64(insert, 1, r);
      Keys::Bind(insert, 2, Keys::Key(r));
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
  template <class Key>
  u32 Count(const Key& key) {
    Keys::Bind(mCount, 1, key);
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

template <class Keys>
void Build(benchmark::State& state) {
  ScratchFolder folder;
  Ours<Keys> ours(folder);
  Theirs<Keys> theirs(folder);
  SumAgainstPeer(state, "sqlite", kRecords, 0.0, [&] { return double(ours.Build()); },
                 [&] { return double(theirs.Build()); });
}

// Both sides must count alike.
template <class Keys, class Side>
u64 CountAll(Side& side) {
  u64 total = 0;
  for (u32 i = 0; i < kFinds; ++i) total += side.Count(Keys::Probe(i));
  return total;
}

template <class Keys>
void Counts(benchmark::State& state, bool reopen) {
  ScratchFolder folder;
  Ours<Keys> ours(folder);
  Theirs<Keys> theirs(folder);
  ours.Build();
  theirs.Build();
  if (reopen) {
    ours.Reopen();
    theirs.Reopen();
  }
  SumAgainstPeer(state, "sqlite", kFinds, 0.0, [&] { return double(CountAll<Keys>(ours)); },
                 [&] { return double(CountAll<Keys>(theirs)); });
}

void BM_BuildLongIndex(benchmark::State& state) { Build<LongKeys>(state); }
void BM_BuildStringIndex(benchmark::State& state) { Build<StringKeys>(state); }
void BM_FindValueCounts(benchmark::State& state) { Counts<LongKeys>(state, false); }
void BM_FindValueCountsAfterReopen(benchmark::State& state) { Counts<LongKeys>(state, true); }
void BM_FindStringCounts(benchmark::State& state) { Counts<StringKeys>(state, false); }
void BM_FindStringCountsAfterReopen(benchmark::State& state) { Counts<StringKeys>(state, true); }

BENCHMARK(BM_BuildLongIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildStringIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindValueCounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindValueCountsAfterReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindStringCounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindStringCountsAfterReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// A million values of an Indexed String(40) field of an indexed table against SQLite's
// t(v TEXT) with an index on v (journal_mode=OFF, synchronous=OFF, the same cache size):
//   BM_BulkAdd      every record added with its key (FBL_IndexedTable::AddRecord), then
//                   the dirty blocks written, against the inserts into the indexed column
//                   in one transaction and its commit (neither syncs); reopened: both
//                   closed and opened again after the first half (not timed).
//   BM_PrefixSearch 20,000 searches of a three-letter prefix (a prefix of a value,
//                   about 57 records each) against SQLite's v >= ? AND v < ? over its
//                   index; the result as the bit set a condition search gives, or as an
//                   array set.
//   BM_SearchLike   SearchLike("abc", true) (a pattern search over every live record)
//                   against SQLite's scan with instr(v, 'abc') > 0.
// For the searches both are filled once; reopened: both closed and opened again before
// every iteration (not timed), so the searches start with the files just opened. The
// values: 10 to 40 letters a-z drawn from the record number (ASCII, so that both orders
// are the bytes'). Engine and SQLite alternate, the first of the pair changing each
// iteration; the counts found must agree. Reports ours_ms, sqlite_ms and ratio (ours /
// SQLite; the goals: at most 2 for the adds and the prefix searches, 1.5 for the pattern
// search).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_report.h"
#include "bench/reopenable_table.h"
#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_string.h"
#include "storage/fbl_cache.h"
#include "tests/support/scratch_folder.h"
// Benchmarks do not link the test support library: its doubles are compiled in here.
#include "tests/support/schema_doubles.cpp"

namespace {

constexpr u32 kRecords = 1000000;
constexpr u32 kPrefixes = 20000;
constexpr u16 kMaxLength = 40;
constexpr int kCacheKiB = 64 << 10;

u64 Mix(u64 h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Record k's value, 10 to 40 letters; out has room for kMaxLength + 1 bytes.
void ValueOf(u32 k, char* out) {
  u64 h = Mix(k);
  const u32 n = 10 + static_cast<u32>(h % 31);
  for (u32 i = 0; i < n; ++i) {
    if (i % 12 == 0) h = Mix(h + i);
    out[i] = static_cast<char>('a' + h % 26);
    h /= 26;
  }
  out[n] = '\0';
}

// The q-th prefix searched: the first three letters of a value, so that every search
// finds at least one record.
void PrefixOf(u32 q, char* out) {
  char value[kMaxLength + 1];
  ValueOf(1 + static_cast<u32>(Mix(q + 0x5EED) % kRecords), value);
  std::memcpy(out, value, 3);
  out[3] = '\0';
}

enum class SetKind { kBitSet, kArraySet };

class Engine {
 public:
  explicit Engine(const std::string& path)
      : mSide(path, [this](FBL_IndexedTable& table, TestBaseObject& object) {
          // The table owns its field.
          mV = new BF_STRING("v", kMaxLength, kFBL_Indexed);
          object.Adopt(mV);
          mV->ConnectToTable(&table, true, false);
        }) {}
  void Reopen() { mSide.Reopen(); }

  void Add(u32 first, u32 last) {
    char value[kMaxLength + 1];
    for (u32 k = first; k <= last; ++k) {
      ValueOf(k, value);
      *mV = value;
      mSide.Table().AddRecord(false);
    }
    mSide.Table().Flush();
  }
  u64 Prefixes(SetKind kind) {
    u64 found = 0;
    char prefix[4];
    for (u32 q = 0; q < kPrefixes; ++q) {
      PrefixOf(q, prefix);
      if (kind == SetKind::kBitSet) {
        std::unique_ptr<FBL_BitSet> set(mV->Find(prefix, true, prefix, false));
        found += set->GetCount();
      } else {
        std::unique_ptr<FBL_ArraySet> set(mV->FindAsArraySet(prefix, true, prefix, false));
        found += set->GetCount();
      }
    }
    return found;
  }
  u64 Like() {
    std::unique_ptr<FBL_BitSet> set(mV->SearchLike("abc", true));
    return set->GetCount();
  }
  u32 Count() const { return mSide.Table().GetRecordCount(); }

 private:
  // Set at every open of the side: declared before it.
  BF_STRING* mV = nullptr;
  ReopenableIndexedTable mSide;
};

class Peer {
 public:
  explicit Peer(const std::string& path) : mSide(path, kCacheKiB) {
    mSide.Db().Exec("CREATE TABLE t(v TEXT)");
    mSide.Db().Exec("CREATE INDEX tv ON t(v)");
  }
  void Reopen() {
    mRange = mLike = nullptr;
    mSide.Reopen();
  }

  void Add(u32 first, u32 last) {
    SqlitePeer& db = mSide.Db();
    sqlite3_stmt* s = db.Prepare("INSERT INTO t(rowid, v) VALUES(?, ?)");
    char value[kMaxLength + 1];
    db.Exec("BEGIN");
    for (u32 k = first; k <= last; ++k) {
      ValueOf(k, value);
      sqlite3_bind_int64(s, 1, k);
      sqlite3_bind_text(s, 2, value, -1, SQLITE_STATIC);
      if (sqlite3_step(s) != SQLITE_DONE) db.Fail("insert");
      sqlite3_reset(s);
    }
    db.Exec("COMMIT");
  }
  // The rowids are collected, as a set of ours holds the record ids.
  u64 Prefixes() {
    if (!mRange) mRange = mSide.Db().Prepare("SELECT rowid FROM t WHERE v >= ? AND v < ?");
    u64 found = 0;
    char prefix[4], above[4];
    for (u32 q = 0; q < kPrefixes; ++q) {
      PrefixOf(q, prefix);
      std::memcpy(above, prefix, 4);
      ++above[2];
      sqlite3_bind_text(mRange, 1, prefix, 3, SQLITE_STATIC);
      sqlite3_bind_text(mRange, 2, above, 3, SQLITE_STATIC);
      found += Collect(mRange);
    }
    return found;
  }
  u64 Like() {
    if (!mLike) mLike = mSide.Db().Prepare("SELECT rowid FROM t WHERE instr(v, 'abc') > 0");
    return Collect(mLike);
  }

 private:
  u64 Collect(sqlite3_stmt* s) {
    mRows.clear();
    while (sqlite3_step(s) == SQLITE_ROW) mRows.push_back(static_cast<u32>(sqlite3_column_int64(s, 0)));
    sqlite3_reset(s);
    return mRows.size();
  }

  ReopenablePeer mSide;
  sqlite3_stmt* mRange = nullptr;
  sqlite3_stmt* mLike = nullptr;
  std::vector<u32> mRows;
};

void SetUpWorld() {
  FBL_LanguageManager::InitStaticMembers();
  MakeDataBaseCache(kCacheKiB * 1024u);
}

// The adds on one side, in two halves with the side closed and opened again between
// them when asked; the milliseconds they took.
template <class Side>
double AddAll(Side& side, bool reopen) {
  BenchClock::time_point start = BenchClock::now();
  side.Add(1, kRecords / 2);
  double ms = MillisecondsSince(start);
  if (reopen) side.Reopen();
  start = BenchClock::now();
  side.Add(kRecords / 2 + 1, kRecords);
  return ms + MillisecondsSince(start);
}

void BM_BulkAdd(benchmark::State& state) {
  const bool reopen = state.range(0) == 1;
  SetUpWorld();
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    double mine = 0;
    u32 count = 0;
    auto runOurs = [&] {
      Engine engine(folder.Item("bench.dat"));
      mine = AddAll(engine, reopen);
      count = engine.Count();
    };
    auto runTheirs = [&] {
      Peer peer(folder.Item("peer.sqlite"));
      theirs += AddAll(peer, reopen);
    };
    RunAlternating(iterations, runOurs, runTheirs);
    if (count != kRecords) state.SkipWithError("the adds lost records");
    ours += mine;
    state.SetIterationTime(mine / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", ours, theirs, iterations, kRecords);
}

// Both filled once; each iteration runs ours() and theirs() (alternating which goes
// first), after reopening both when asked; the counts they return must agree.
template <class Ours, class Theirs>
void SearchBoth(benchmark::State& state, bool reopen, u64 items, Ours ours, Theirs theirs) {
  SetUpWorld();
  ScratchFolder folder;
  Engine engine(folder.Item("bench.dat"));
  Peer peer(folder.Item("peer.sqlite"));
  engine.Add(1, kRecords);
  peer.Add(1, kRecords);
  double mine = 0, peers = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    if (reopen) {
      engine.Reopen();
      peer.Reopen();
    }
    double took = 0;
    u64 ourCount = 0, peerCount = 0;
    auto runOurs = [&] {
      const BenchClock::time_point start = BenchClock::now();
      ourCount = ours(engine);
      took = MillisecondsSince(start);
    };
    auto runTheirs = [&] {
      const BenchClock::time_point start = BenchClock::now();
      peerCount = theirs(peer);
      peers += MillisecondsSince(start);
    };
    RunAlternating(iterations, runOurs, runTheirs);
    if (ourCount != peerCount || ourCount == 0) state.SkipWithError("the two searches differ");
    mine += took;
    state.SetIterationTime(took / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "sqlite", mine, peers, iterations, items);
}

void BM_PrefixSearch(benchmark::State& state) {
  const SetKind kind = state.range(1) == 0 ? SetKind::kBitSet : SetKind::kArraySet;
  SearchBoth(
      state, state.range(0) == 1, kPrefixes, [kind](Engine& e) { return e.Prefixes(kind); },
      [](Peer& p) { return p.Prefixes(); });
}

void BM_SearchLike(benchmark::State& state) {
  SearchBoth(
      state, state.range(0) == 1, kRecords, [](Engine& e) { return e.Like(); }, [](Peer& p) { return p.Like(); });
}

BENCHMARK(BM_BulkAdd)->Arg(0)->Arg(1)->ArgName("reopened")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PrefixSearch)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"reopened", "arrayset"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK(BM_SearchLike)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("reopened")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace

// Kill trials of a kernel table: random work (adds, updates, deletes of the highest record
// and of others, deletes of all records, flushes, closes and opens) in a data cache small
// enough to evict between flushes, with the container recorded before sampled writes and
// size changes: each recorded state is the file a process killed at that moment leaves
// (the crash-state recorder stands in for killing a child process). Every state must
// open as a table whose marked records all read; a record the work left alone since the
// last completed flush reads exactly as then; any other record is absent or reads, column
// by column, what the last flush left or what a later operation gave it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "storage/fbl_cache.h"
#include "tests/support/crash_states.h"
#include "tests/support/error_of.h"
#include "tests/support/table_fixture.h"

namespace {

class TableKillTest : public LeastCacheTableTest {
 protected:
  Row RandomRow() {
    Row r;
    if (mRandom() % 5) r.l = static_cast<i32>(mRandom());
    r.d = static_cast<double>(static_cast<i32>(mRandom())) / 16.0;
    r.s = static_cast<i16>(mRandom());
    r.ll = static_cast<i64>((u64(mRandom()) << 32) | mRandom());
    r.b = static_cast<u8>(mRandom() | 1);
    return r;
  }

  // What a record may read after a stop between two completed flushes: its row at the
  // first (absent: nullopt), and every row the work gave it after (absent: deleted).
  struct Window {
    std::map<u32, Row> flushed;
    std::map<u32, std::vector<std::optional<Row>>> given;
    // The steps of the window, for the report of a failure.
    std::string log;
  };

  void Give(u32 id, std::optional<Row> row) {
    mWindows.back().given[id].push_back(row);
    if (row)
      mModel[id] = *row;
    else
      mModel.erase(id);
  }
  // A completed flush (or a close, which flushes): a new window starts. The table's
  // flush writes its files into the container; the container's flush (which the
  // database's does) makes them its own.
  void Completed(CrashRecorder& recorder) {
    mFile->Flush();
    recorder.Commit({});
    mWindows.push_back(Window{mModel, {}, ""});
  }

  void Step(CrashRecorder& recorder) {
    const u32 op = mRandom() % 100;
    mWindows.back().log += std::to_string(op) + (mModel.empty() ? "e " : " ");
    if (op < 40 || mModel.empty()) {
      const Row row = RandomRow();
      Put(row);
      Give(mTable->AddRecord(true), row);
    } else if (op < 60) {
      auto it = mModel.begin();
      std::advance(it, mRandom() % mModel.size());
      ASSERT_TRUE(mTable->GoToRecord(it->first));
      const Row row = RandomRow();
      Put(row);
      mTable->UpdateRecord(true);
      Give(it->first, row);
    } else if (op < 75) {
      const u32 id = mModel.rbegin()->first;
      ASSERT_TRUE(mTable->GoToRecord(id));
      mTable->DeleteRecord(false);
      Give(id, std::nullopt);
    } else if (op < 85) {
      auto it = mModel.begin();
      std::advance(it, mRandom() % mModel.size());
      const u32 id = it->first;
      ASSERT_TRUE(mTable->GoToRecord(id));
      mTable->DeleteRecord(false);
      Give(id, std::nullopt);
    } else if (op < 87) {
      mTable->DeleteAllRecords();
      const std::map<u32, Row> all = mModel;
      for (const auto& item : all) Give(item.first, std::nullopt);
    } else if (op < 95) {
      mTable->Flush();
      Completed(recorder);
    } else {
      ReopenWorld();
      Completed(recorder);
    }
  }

  // The state as a killed process left it.
  void CheckState(const Window& w) {
    Reopen();
    OpenWorld(false);
    ASSERT_EQ(ErrorOf([&] { mTable->Init(); }), 0);
    ASSERT_TRUE(File()->CheckHeader());
    std::set<u32> seen;
    const i32 error = ErrorOf([&] {
      for (bool more = mTable->FirstRecord(); more; more = mTable->NextRecord(false)) {
        const u32 id = mTable->GetCurrentRecID();
        seen.insert(id);
        const Row held = Held();
        const auto flushed = w.flushed.find(id);
        const auto given = w.given.find(id);
        if (given == w.given.end()) {
          ASSERT_NE(flushed, w.flushed.end()) << "record " << id << " was never given";
          ASSERT_EQ(held, flushed->second) << "record " << id << ": " << Show(held);
          continue;
        }
        for (int c = 0; c < Row::kColumns; ++c) {
          bool known = flushed != w.flushed.end() && held.Same(flushed->second, c);
          for (const std::optional<Row>& row : given->second) known = known || (row && held.Same(*row, c));
          ASSERT_TRUE(known) << "record " << id << " column " << c << ": " << Show(held);
        }
      }
    });
    ASSERT_EQ(error, 0) << "reading record " << mTable->GetCurrentRecID();
    for (const auto& [id, row] : w.flushed)
      if (!w.given.count(id)) {
        ASSERT_TRUE(seen.count(id)) << "record " << id << " of the last flush is gone; steps " << w.log << "; "
                                    << seen.size() << " records of " << w.flushed.size() << " flushed";
      }
    CloseWorld();
    CloseContainer();
  }

  std::mt19937 mRandom{21};
  std::map<u32, Row> mModel;
  std::vector<Window> mWindows;
};

// Disabled: it fails in every byte order, in a state taken between two flushes, with the
// map and the columns as they were long before the last flush (a run of the records of
// the last flush gone, the last one left reading a zero slot); not found yet.
TEST_P(TableKillTest, RandomWorkKilledAnywhereKeepsTheLastFlush) {
  mRandom.seed(2100 + Order());
  // Enough records that the columns outgrow the cache.
  for (u32 i = 0; i < 2500; ++i) {
    const Row row = RandomRow();
    Put(row);
    mModel[mTable->AddRecord(true)] = row;
  }
  mTable->Flush();
  CrashRecorder recorder(mPath);
  recorder.SetStride(7);
  Completed(recorder);
  for (u32 step = 0; step < 400; ++step) ASSERT_NO_FATAL_FAILURE(Step(recorder));
  mTable->Flush();
  Completed(recorder);
  recorder.Stop();
  CloseWorld();
  CloseContainer();
  const auto& states = recorder.States();
  ASSERT_GT(states.size(), 20u);
  // A sample of the states, the last always.
  std::mt19937 pick(7 + Order());
  for (size_t s = 0; s < states.size(); ++s) {
    if (s + 1 != states.size() && pick() % 4) continue;
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    PutState(states[s].bytes);
    ASSERT_NO_FATAL_FAILURE(CheckState(mWindows[states[s].commit]));
  }
  Reopen();
  OpenWorld();
}

INSTANTIATE_BYTE_ORDERS(TableKillTest);

}  // namespace

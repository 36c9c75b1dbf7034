// A Text field's record cycle with the disk failing under it and stopped at every write:
// an indexed table with a compressed, whole-value indexed Text and a word-indexed Text,
// over a data cache of the least size (TextTableWorldTest), so that chains, index pages and the table's
// blocks are written out in the middle of the step. The step adds, updates (one field,
// both, to NULL, to a text without words) and deletes records (one after an edit never
// written), then flushes.
// - Each read, write, size change and sync failing once in turn: a change that failed is
//   done again and must then succeed; afterwards, and after reopening, every record
//   reads its text and both indexes answer exactly, one pair per record (an index a
//   failure threw out is built again by the next change's open, which counts its record
//   once); the closed container is sound.
// - Every stop: the state opens with its table; records the step left alone read their
//   texts; a changed record and the searches give any answer or the system's error; the
//   state after the last flush reads everything and searches exactly.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fbl_errors.h"
#include "tests/support/blob_values.h"
#include "tests/support/container_check.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/text_records.h"

namespace {

using std::string;
using Rows = std::map<u32, std::pair<Text, Text>>;

// Bytes that compress badly, without a zero byte (the searches take C texts).
string Bytes(size_t n, u32 seed) {
  string s = Noise(n, seed);
  for (char& c : s)
    if (c == '\0') c = '\x01';
  return s;
}

// One change of the step: an add (id 0), an update of the record's T and/or W, or a
// delete (after an edit of T never written when `edit`).
struct Change {
  enum Kind { kAdd, kUpdate, kDelete } kind;
  u32 id;
  std::optional<Text> t, w;
  bool edit = false;
};

class TextRecordsTest : public TextTableWorldTest {
 protected:
  void SetUp() override {
    TextTableWorldTest::SetUp();
    for (u32 r = 1; r <= 30; ++r) {
      const Text t = r % 7 == 0   ? Text()
                     : r % 5 == 0 ? Text(string(255, 'q') + std::to_string(r))
                     : r % 4 == 0 ? Text(Bytes(4000 + 1000 * r, r))
                     : r == 9     ? Text(string())
                                  : Text("\xE9t\xE9 " + std::to_string(r % 6));
      Text w;
      if (r % 6) {
        w = kWords[r % 4] + string(" ") + kWords[(r / 4) % 4] + " red";
        // Long word lists, so that a record's keys span index pages.
        for (u32 k = r % 5 ? 0 : 300; k; --k) *w += " w" + std::to_string(k * r % 97);
      }
      Put(mT, t);
      Put(mW, w);
      const u32 id = mTable->AddRecord(true);
      mBefore[id] = {t, w};
    }
    mTable->Flush();
    mAfter = mBefore;
    for (const Change& c : kStep) Follow(c, mAfter);
  }

  // What a change makes of the rows; the id an add takes is the lowest free one.
  static void Follow(const Change& c, Rows& rows) {
    if (c.kind == Change::kDelete) {
      rows.erase(c.id);
      return;
    }
    u32 id = c.id;
    if (c.kind == Change::kAdd)
      for (id = 1; rows.count(id); ++id) {
      }
    auto& row = rows[id];
    if (c.t) row.first = *c.t;
    if (c.w) row.second = *c.w;
  }
  void Do(const Change& c) {
    switch (c.kind) {
      case Change::kAdd:
        Put(mT, *c.t);
        Put(mW, *c.w);
        mTable->AddRecord(true);
        break;
      case Change::kUpdate:
        ASSERT_TRUE(mTable->GoToRecord(c.id));
        if (c.t) Put(mT, *c.t);
        if (c.w) Put(mW, *c.w);
        mTable->UpdateRecord(true);
        break;
      case Change::kDelete:
        // Done again after a failure that got as far as the delete: nothing left to do.
        if (!mTable->GoToRecord(c.id)) break;
        if (c.edit) Put(mT, Text("never written"));
        mTable->DeleteRecord(false);
        break;
    }
  }
  // The step; a change or the flush that failed is done once more and must succeed.
  void RunStep() {
    for (const Change& c : kStep) {
      if (ErrorOf([&] { Do(c); }) != 0) {
        ASSERT_EQ(ErrorOf([&] { Do(c); }), 0) << "change of record " << c.id << " done again";
      }
    }
    if (ErrorOf([&] { mTable->Flush(); }) != 0) {
      ASSERT_EQ(ErrorOf([&] { mTable->Flush(); }), 0) << "flush done again";
    }
  }

  void ExpectRows(const Rows& rows) {
    ASSERT_EQ(mTable->GetRecordCount(), rows.size());
    std::map<u32, Text> ts, ws;
    for (const auto& [id, row] : rows) {
      ASSERT_TRUE(mTable->GoToRecord(id)) << id;
      ASSERT_EQ(Held(mT), row.first) << "record " << id;
      ASSERT_EQ(Held(mW), row.second) << "record " << id;
      ts[id] = row.first;
      ws[id] = row.second;
    }
    ExpectTextIndexOf(mT, ts);
    ExpectTextIndexOf(mW, ws);
    // The prefix search of a shared first 255 bytes.
    const string q(255, 'q');
    std::vector<u32> prefixed;
    for (const auto& [id, t] : ts)
      if (t && t->compare(0, 255, q) == 0) prefixed.push_back(id);
    EXPECT_EQ(Owned(mT->Find(q.c_str(), true, q.c_str(), false)), prefixed);
  }

  // Closes the world and the container and puts the flushed table of before the step in
  // place of the file.
  void PutBack(const std::vector<u8>& bytes) {
    CloseWorld();
    CloseContainer();
    WriteWholeFile(mPath, bytes);
    Reopen();
    OpenWorld();
  }

  static constexpr const char* kWords[] = {"green", "blue", "B2", "zz9"};
  static const std::vector<Change> kStep;
  Rows mBefore, mAfter;
};

const std::vector<Change> TextRecordsTest::kStep = {
    {Change::kAdd, 0, Text(Bytes(30000, 91)), Text("red green red blue")},
    {Change::kUpdate, 3, Text(string(255, 'q') + "zz"), Text("--")},
    {Change::kUpdate, 5, Text(), std::nullopt},
    {Change::kUpdate, 8, std::nullopt, Text("zz9 zz9, B2")},
    {Change::kDelete, 10, std::nullopt, std::nullopt},
    {Change::kDelete, 11, std::nullopt, std::nullopt, true},
    {Change::kAdd, 0, Text(string()), Text()},
    {Change::kUpdate, 12, Text(Compressible(9000, 12)), Text(string())},
    {Change::kUpdate, 15, std::nullopt, Text("w1 w2 w3")},
    {Change::kUpdate, 20, Text(Bytes(12000, 20)), std::nullopt},
    {Change::kUpdate, 7, Text("\xE9t\xE9 7"), Text("blue")},
};

TEST_P(TextRecordsTest, EachFailureInTheStepIsMendedByDoingItAgain) {
  ASSERT_NO_FATAL_FAILURE(ExpectRows(mBefore));
  CloseWorld();
  CloseContainer();
  const std::vector<u8> base = ReadWholeFile(mPath);
  Reopen();
  OpenWorld();
  int failures = 0;
  for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                            FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
    long calls = 0;
    {
      PutBack(base);
      DiskFault count(operation, EIO, 1 << 30);
      RunStep();
      calls = count.Calls();
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRows(mAfter));
    const long stride = calls / 40 + 1;
    for (long skip = 0; skip < calls; skip += stride) {
      SCOPED_TRACE("operation " + std::to_string(int(operation)) + ", failing call " + std::to_string(skip));
      PutBack(base);
      {
        DiskFault fault(operation, EIO, int(skip), true);
        ASSERT_NO_FATAL_FAILURE(RunStep());
        failures += fault.Failed();
      }
      ASSERT_NO_FATAL_FAILURE(ExpectRows(mAfter));
      ReopenWorld();
      ASSERT_NO_FATAL_FAILURE(ExpectRows(mAfter));
      CloseWorld();
      CloseContainer();
      const std::vector<string> problems = CheckContainerFile(mPath);
      ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
      Reopen();
      OpenWorld();
    }
  }
  EXPECT_GT(failures, 0);
}

TEST_P(TextRecordsTest, EveryStopLeavesTheRecordsLeftAloneReadable) {
  std::set<u32> touched;
  for (const Change& c : kStep) touched.insert(c.id);
  for (const auto& [id, row] : mAfter)
    if (!mBefore.count(id)) touched.insert(id);
  const std::vector<CrashRecorder::State> states = RecordFlushedWork([&] { RunStep(); });
  ASSERT_GT(states.size(), 2u);
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    PutState(states[s].bytes);
    Reopen();
    ASSERT_EQ(ErrorOf([&] { OpenWorld(); }), 0);
    if (s + 1 == states.size()) {
      ASSERT_NO_FATAL_FAILURE(ExpectRows(mAfter));
    } else {
      for (const auto& [id, row] : mBefore) {
        if (touched.count(id)) {
          // Any text or the system's error, never a crash.
          ErrorOf([&] {
            if (mTable->GoToRecord(id)) {
              (void)Held(mT);
              (void)Held(mW);
            }
          });
          continue;
        }
        ASSERT_TRUE(mTable->GoToRecord(id)) << id;
        ASSERT_EQ(Held(mT), row.first) << "record " << id;
        ASSERT_EQ(Held(mW), row.second) << "record " << id;
      }
      ErrorOf([&] {
        Owned(mT->Find("\xE9t\xE9 1"));
        Owned(mW->Find("red"));
      });
    }
    CloseWorld();
    CloseContainer();
  }
  Reopen();
  OpenWorld();
}

INSTANTIATE_BYTE_ORDERS(TextRecordsTest);

}  // namespace

// A BLOB field's record cycle stopped at every write: from a flushed table, values
// replaced whole and at offsets, a value deleted, a record deleted and one added, and
// compression turned on, then a flush; the container is recorded before every write and
// size change. Every recorded state opens, its table opens, and each record the work
// left alone reads its value; a record the work changed is read too (any bytes or the
// system's error, never a crash or a hang). The state after the last flush reads every
// value as the work left it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/fbl_table.h"
#include "tests/support/blob_field_fixture.h"
#include "tests/support/crash_states.h"
#include "tests/support/error_of.h"

namespace {

using std::string;
using Values = std::map<u32, std::optional<string>>;

class BlobCrashTest : public BlobFieldFixture {
 protected:
  // The current record's value, or nullopt for NULL; a read that fails gives "<error>".
  static std::optional<string> Read(BF_BLOB* f) {
    if (f->IsNull()) return std::nullopt;
    string s;
    if (ErrorOf([&] { s = Whole(f); }) != 0) return string("<error>");
    return s;
  }
};

TEST_P(BlobCrashTest, EveryStopLeavesTheRecordsLeftAloneReadable) {
  struct Case {
    const char* what;
    u16 flags;
    bool compressAfter;
  } cases[] = {{"plain", 0, false}, {"compressed", kFBL_Compressed, false}, {"compression turned on", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BF_BLOB* f = AddBlob(c.flags, 256);
    mTable->CreateAll();
    Values before;
    for (u32 r = 1; r <= 6; ++r) {
      const string v = r % 2 ? Compressible(700 * r, r) : Noise(500 * r, r);
      f->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
      before[mTable->AddRecord(false)] = v;
    }
    mTable->Flush();
    Values after = before;
    const std::set<u32> touched = {2, 3, 4, 6, 7};
    CrashRecorder recorder(mPath);
    recorder.Commit({});
    {
      ASSERT_TRUE(mTable->GoToRecord(2));
      const string two = Noise(3000, 22);
      f->WriteBLOBData(two.data(), 3000, 0);
      mTable->UpdateRecord(false);
      after[2] = two;
      ASSERT_TRUE(mTable->GoToRecord(3));
      f->WriteBLOBData("middle", 6, 100);
      mTable->UpdateRecord(false);
      after[3]->replace(100, 6, "middle");
      ASSERT_TRUE(mTable->GoToRecord(6));
      f->DeleteBLOBData();
      mTable->UpdateRecord(false);
      after[6] = std::nullopt;
      ASSERT_TRUE(mTable->GoToRecord(4));
      mTable->DeleteRecord(true);
      after.erase(4);
      const string seven = Compressible(2500, 77);
      f->WriteBLOBData(seven.data(), 2500, 0);
      ASSERT_EQ(mTable->AddRecord(false), 4u);
      after[4] = seven;
      if (c.compressAfter) f->SetFlags(kFBL_Compressed, false);
      mTable->Flush();
    }
    recorder.Commit({});
    recorder.Stop();
    mTable->CloseAll();
    const bool compressed = (c.flags | (c.compressAfter ? kFBL_Compressed : 0)) != 0;
    CloseWorld();
    CloseContainer();
    const std::vector<CrashRecorder::State>& states = recorder.States();
    ASSERT_GT(states.size(), 2u);
    for (size_t s = 0; s < states.size(); ++s) {
      SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
      WriteWholeFile(mPath, states[s].bytes);
      Reopen();
      OpenWorld();
      const bool last = s + 1 == states.size();
      f = AddBlob(last && compressed ? u16(kFBL_Compressed) : c.flags, 256);
      ASSERT_EQ(ErrorOf([&] { mTable->OpenAll(); }), 0);
      for (const auto& [r, v] : last ? after : before) {
        SCOPED_TRACE(r);
        const bool alone = !touched.count(r);
        if (!mTable->GoToRecord(r)) {
          EXPECT_FALSE(alone || last);
          continue;
        }
        const std::optional<string> got = Read(f);
        // A record the work changed may read anything (its slot and its chains reach
        // the disk in the cache's order), but reads without a crash; while compression
        // is turned on, any record may be stored in either form.
        if (last || (alone && !c.compressAfter)) {
          EXPECT_TRUE(got == v) << "record " << r;
        }
      }
      mTable->CloseAll();
      CloseWorld();
      CloseContainer();
    }
    Reopen();
    OpenWorld();
    f = AddBlob(compressed ? kFBL_Compressed : 0, 256);
    mTable->OpenAll();
    mTable->ThrowOut();
    ReopenWorld();
  }
}

INSTANTIATE_BYTE_ORDERS(BlobCrashTest);

}  // namespace

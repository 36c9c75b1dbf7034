// A BLOB field's record cycle stopped at every write: from a flushed table, values
// replaced whole and at offsets, a value deleted, a record deleted and one added, and
// compression turned on, then a flush; the container is recorded before every write and
// size change. Every recorded state opens, its table opens, and each record the work
// left alone reads its value; a record the work changed is read too (any bytes or the
// system's error, never a crash or a hang). The state after the last flush reads every
// value as the work left it. A recompression (Compressed turned on, or off, and stored)
// stopped at every write leaves every value whole: each state opens, with the form its
// schema held, and reads every record as before (read-only, a state whose journal must
// be finished refuses the open). So does a conversion into another BLOB
// kind (in a file of the other byte order, through assignment).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/fbl_recompression_journal.h"
#include "platform/result_codes.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "tests/support/blob_field_fixture.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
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

  // Record 1's value written again takes blocks of the deleted chain, which a stop in a
  // release leaves for the BLOB file to mend on use: then every block is in one chain,
  // or leaked.
  void ExpectChainsMended(BF_BLOB* f, const string& one) {
    ASSERT_TRUE(mTable->GoToRecord(1));
    f->WriteBLOBData(one.data(), static_cast<u32>(one.size()), 0);
    mTable->UpdateRecord(false);
    BLOBCheckOptions leaks;
    leaks.afterStop = true;
    ExpectChainsAre(f, LiveChains(f), leaks);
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

TEST_P(BlobCrashTest, AStoppedRecompressionLeavesEveryValueWhole) {
  NumericFieldFactory factory;
  constexpr u32 kRecords = 2500;
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "turned on" : "turned off");
    const u16 start = on ? 0 : u16(kFBL_Compressed);
    BF_BLOB* f = AddBlob(start, 256);
    const u32 rec = f->WriteSysItem();
    mTable->CreateAll();
    // Enough records for the column's slots to reach the disk in several writes; most
    // are NULL (no chain to move).
    Values values;
    for (u32 r = 1; r <= kRecords; ++r) {
      std::optional<string> v;
      if (r == 41) v = string();
      else if (r % 40 == 1) v = r % 80 == 1 ? Compressible(300 + r, r) : Noise(r % 700, r);
      if (v)
        f->WriteBLOBData(v->data(), static_cast<u32>(v->size()), 0);
      else
        f->SetBlank();
      values[mTable->AddRecord(false)] = v;
    }
    ASSERT_TRUE(mTable->GoToRecord(3));
    mTable->DeleteRecord(true);
    values.erase(3);
    mTable->Flush();
    // The schema lies outside the container: the form it holds from each state on.
    std::vector<std::pair<size_t, bool>> schema;
    CrashRecorder recorder(mPath);
    mStore.mOnFlush = [&] { schema.emplace_back(recorder.States().size(), mStore.Value(rec, kOBL_PropCompressed) == "1"); };
    recorder.Commit({});
    if (on)
      f->SetFlags(kFBL_Compressed, true);
    else
      f->ClearFlags(kFBL_Compressed, true);
    mTable->Flush();
    recorder.Commit({});
    recorder.Stop();
    mStore.mOnFlush = nullptr;
    ASSERT_EQ(f->GetCompressor() != nullptr, on);
    mTable->CloseAll();
    CloseWorld();
    CloseContainer();
    const std::vector<CrashRecorder::State>& states = recorder.States();
    ASSERT_GT(states.size(), 4u);
    ASSERT_FALSE(schema.empty());
    int wholeJournals = 0;
    for (size_t s = 0; s < states.size(); ++s) {
      SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
      bool form = !on;
      for (const auto& [from, compressed] : schema)
        if (from <= s) form = compressed;
      WriteWholeFile(mPath, states[s].bytes);
      // Opened read-only first: a whole journal cannot be finished there and refuses
      // the open; without one the values read as the schema has them. Then twice
      // writable: the second time with the form the first open left (a schema the open
      // stored), which then holds without a journal.
      for (int open = 0; open < 3; ++open) {
        {
          DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES, open == 0 ? 0 : 1 << 30);
          Reopen();
        }
        OpenWorld();
        f = AddBlob(form ? u16(kFBL_Compressed) : u16(0), 256);
        if (open == 0) {
          ASSERT_TRUE(mFile->IsReadOnly());
          FBL_RecompressionJournal journal(f->GetBLOBFile()->GetDataFile(), f->GetBLOBFile()->GetNameCode());
          FBL_RecompressionJournal::Contents contents;
          const bool whole = journal.Exists() && journal.Read(contents);
          wholeJournals += whole;
          if (whole) {
            // Its slots may name chains of both forms: the field stays closed (the table
            // opens without it).
            EXPECT_EQ(ErrorOf([&] { f->Open(); }), kFBL_WritePermission);
            EXPECT_FALSE(f->GetValueFile()->IsOpen());
            ASSERT_EQ(ErrorOf([&] { mTable->OpenAll(); }), 0);
            EXPECT_FALSE(f->GetValueFile()->IsOpen());
            mTable->CloseAll();
            CloseWorld();
            CloseContainer();
            continue;
          }
        }
        ASSERT_EQ(ErrorOf([&] { mTable->OpenAll(); }), 0);
        for (const auto& [r, v] : values) {
          ASSERT_TRUE(mTable->GoToRecord(r));
          EXPECT_EQ(Read(f), v) << "record " << r << ", open " << open;
        }
        if (open == 0) EXPECT_EQ(f->GetCompressor() != nullptr, form);
        form = f->GetCompressor() != nullptr;
        if (open == 2) {
          ASSERT_NO_FATAL_FAILURE(ExpectChainsMended(f, *values[1]));
        }
        if (s + 1 == states.size()) EXPECT_EQ(form, on);
        mTable->CloseAll();
        CloseWorld();
        CloseContainer();
      }
    }
    EXPECT_GT(wholeJournals, 0);
    Reopen();
    OpenWorld();
    f = AddBlob(on ? u16(kFBL_Compressed) : u16(0), 256);
    mTable->OpenAll();
    mTable->ThrowOut();
    ReopenWorld();
  }
}

TEST_P(BlobCrashTest, AStoppedConversionLeavesEveryValueWhole) {
  BF_BLOB* source = AddBlob(kFBL_Compressed, 256);
  mTable->CreateAll();
  Values values;
  for (u32 r = 1; r <= 9; ++r) {
    const string v = r == 2 ? string() : r % 2 ? Compressible(600 * r, r) : Noise(300 * r, r);
    source->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
    values[mTable->AddRecord(false)] = v;
  }
  ASSERT_TRUE(mTable->GoToRecord(4));
  mTable->DeleteRecord(true);
  values.erase(4);
  mTable->Flush();
  CrashRecorder recorder(mPath);
  recorder.Commit({});
  {
    auto target = std::make_unique<BF_BLOB>("New", kFBL_Compressed);
    target->GetDescriptor()->mType = kTypePicture;
    target->ConvertFile(source, true);
    mFile->Flush();
  }
  recorder.Commit({});
  recorder.Stop();
  mTable->CloseAll();
  CloseWorld();
  CloseContainer();
  const std::vector<CrashRecorder::State>& states = recorder.States();
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    WriteWholeFile(mPath, states[s].bytes);
    Reopen();
    OpenWorld();
    BF_BLOB* f = AddBlob(kFBL_Compressed, 256);
    ASSERT_EQ(ErrorOf([&] { mTable->OpenAll(); }), 0);
    for (const auto& [r, v] : values) {
      bool there = false;
      ASSERT_EQ(ErrorOf([&] { there = mTable->GoToRecord(r); }), 0) << "record " << r;
      ASSERT_TRUE(there);
      EXPECT_EQ(Read(f), v) << "record " << r;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectChainsMended(f, *values[1]));
    mTable->CloseAll();
    CloseWorld();
    CloseContainer();
  }
  Reopen();
  OpenWorld();
}

INSTANTIATE_BYTE_ORDERS(BlobCrashTest);

}  // namespace

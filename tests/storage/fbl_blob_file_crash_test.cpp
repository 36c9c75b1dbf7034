// The BLOB file stopped at every write and failing at every write, size change and
// sync. Every state a stopped process leaves must open, read back every record flushed
// before and left alone, and stay usable (a new record stored, one deleted, the others
// still whole); each failure, with the step done again, must leave the records and
// chains sound before and after reopening.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/fbl_errors.h"
#include "storage/fbl_blob_file.h"
#include "tests/support/blob_check.h"
#include "tests/support/container_fixture.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/test_cipher.h"

namespace {

const u64 kBlobCode = FBL_MakeNameCode(3, 7, 1);

using Model = std::map<u32, std::string>;

std::set<u32> Ids(const Model& model) {
  std::set<u32> ids;
  for (const auto& item : model) ids.insert(item.first);
  return ids;
}

class BLOBStopTest : public ContainerTest {
 protected:
  void TearDown() override {
    CloseBlob();
    ContainerTest::TearDown();
  }

 public:
  // Public for the steps of the sweep.
  void OpenBlob(u32 blockSize, bool create, FBL_DataFile* container = nullptr) {
    mBlob = std::make_unique<FBL_BLOBFile>(container ? container : mFile.get(), kBlobCode, blockSize);
    if (mCipher) {
      mBlob->SetEncryptor(new TestCipher(FBL_Encryption::kEncrypt), FBL_Encryption::kEncrypt);
      mBlob->SetEncryptor(new TestCipher(FBL_Encryption::kDecrypt), FBL_Encryption::kDecrypt);
    }
    if (create) mBlob->Create();
    mBlob->Open();
  }
  void CloseBlob() {
    if (mBlob && mBlob->IsOpen()) mBlob->Close();
    mBlob.reset();
  }
  std::string Value(u32 record) {
    std::string s(mBlob->GetDataSize(record), '\0');
    mBlob->ReadRecord(&s[0], u32(s.size()), record, 0);
    return s;
  }
  u32 Store(Model& model, const std::string& data) {
    const u32 r = mBlob->WriteRecord(data.data(), u32(data.size()), 0, 0);
    model[r] = data;
    return r;
  }
  void ExpectRecords(const Model& model) {
    for (const auto& [r, data] : model) {
      std::string got;
      ASSERT_EQ(ErrorOf([&] { got = Value(r); }), 0) << "record " << r;
      ASSERT_EQ(got, data) << "record " << r;
    }
  }
  void ExpectSound(const Model& model, const BLOBCheckOptions& options = {}) {
    const std::vector<std::string> problems = CheckBLOBFile(*mBlob, Ids(model), options);
    ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
  }
  // Records of every size that matters around a 1,024-byte block; some deleted, so that
  // the deleted chain holds blocks.
  Model StoreBase(u32 seed) {
    Model model;
    for (const u32 size : {3000u, 0u, 10000u, 992u, 20000u, 5u, 1500u, 993u, 7000u, 400u})
      Store(model, Pattern(size, seed + size));
    auto it = model.begin();
    std::advance(it, 2);
    mBlob->DeleteRecord(it->first);
    model.erase(it);
    it = model.begin();
    std::advance(it, 5);
    mBlob->DeleteRecord(it->first);
    model.erase(it);
    return model;
  }

  std::unique_ptr<FBL_BLOBFile> mBlob;
  bool mCipher = false;
};

class BLOBCrashTest : public BLOBStopTest {
 protected:
  // Opens a recorded state on its own: it must open, hold `kept` whole and stay usable.
  void CheckState(const CrashRecorder::State& state, u32 blockSize, const Model& kept, const std::set<u32>& touched) {
    const std::string copy = mFolder.Item("state.qdb");
    FBL_FileSpec spec;
    ASSERT_TRUE(WriteContainerCopy(copy, state.bytes, &spec));
    {
      FBL_DataFile container(&spec, nullptr);
      ASSERT_EQ(ErrorOf([&] { container.Open(); }), 0);
      // The BLOB file object goes before its container, whatever fails.
      struct Closer {
        BLOBStopTest* test;
        ~Closer() { test->CloseBlob(); }
      } closer{this};
      ASSERT_EQ(ErrorOf([&] { OpenBlob(blockSize, false, &container); }), 0);
      if (mBlob->IsOpen()) {
        ExpectRecords(kept);
        // A record changed since the flush may read any way, but reading it ends.
        for (const u32 r : touched) {
          std::string ignored;
          ErrorOf([&] { ignored = Value(r); });
        }
        Model after = kept;
        ASSERT_EQ(ErrorOf([&] { Store(after, Pattern(5000, 77)); }), 0);
        if (!after.empty()) {
          const u32 gone = after.begin()->first;
          ASSERT_EQ(ErrorOf([&] { mBlob->DeleteRecord(gone); }), 0);
          after.erase(gone);
        }
        ASSERT_EQ(ErrorOf([&] { Store(after, Pattern(700, 78)); }), 0);
        ExpectRecords(after);
        BLOBCheckOptions options;
        options.afterStop = true;
        ExpectSound(after, options);
      } else {
        ADD_FAILURE() << "the BLOB file is missing";
      }
      CloseBlob();
      container.Close();
    }
    const std::vector<std::string> problems = CheckContainerFile(copy, ContainerCheck::kAfterStop);
    ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
  }
};

TEST_P(BLOBCrashTest, EveryStateOpensAndKeepsWhatWasFlushed) {
  struct Case {
    u32 blockSize;
    bool cipher;
  };
  for (const Case c : {Case{1024, false}, Case{128, true}}) {
    SCOPED_TRACE(std::to_string(c.blockSize) + (c.cipher ? " enciphered" : " plain"));
    CloseBlob();
    mCipher = c.cipher;
    Make(4096);
    OpenBlob(c.blockSize, true);
    Model model = StoreBase(1);
    mFile->Flush();

    CrashRecorder recorder(mPath);
    recorder.Commit({});
    // New records, growth, shrinking and deletes, at the end and in the middle.
    std::set<u32> touched;
    Model after = model;
    const std::set<u32> stored = Ids(model);
    const std::vector<u32> ids(stored.begin(), stored.end());
    touched.insert(Store(after, Pattern(2500, 10)));
    touched.insert(Store(after, Pattern(40000, 11)));
    {
      const u32 r = ids[0];
      const std::string data = Pattern(6000, 12);
      mBlob->WriteRecord(data.data(), u32(data.size()), r, 2000);
      after[r].resize(8000);
      after[r].replace(2000, 6000, data);
      touched.insert(r);
    }
    mBlob->SetBLOBLength(ids[2], 3);
    after[ids[2]].resize(3);
    touched.insert(ids[2]);
    mBlob->SetBLOBLength(ids[3], 9000);
    after[ids[3]].resize(9000, '\0');
    touched.insert(ids[3]);
    for (const u32 r : {ids[4], ids.back()}) {
      mBlob->DeleteRecord(r);
      after.erase(r);
      touched.insert(r);
    }
    mFile->Flush();
    recorder.Commit({});
    recorder.Stop();
    CloseBlob();
    CloseContainer();

    Model kept;
    for (const auto& item : model)
      if (!touched.count(item.first)) kept.insert(item);
    const auto& states = recorder.States();
    ASSERT_GT(states.size(), 3u);
    for (size_t s = 0; s < states.size(); ++s) {
      SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
      const bool last = s + 1 == states.size();
      ASSERT_NO_FATAL_FAILURE(CheckState(states[s], c.blockSize, last ? after : kept, last ? std::set<u32>() : touched));
    }
    Reopen();
  }
}

// Each disk read, write, size change and sync of a step fails once in turn (the step
// starts with nothing cached, so it reads from the disk); the step is done again (what
// failed of it), then the records and chains are checked, and checked again after
// reopening.
class BLOBFaultTest : public BLOBStopTest {};

TEST_P(BLOBFaultTest, EachWriteSizeChangeAndSyncFailingOnce) {
  struct Step {
    const char* what;
    std::function<void(BLOBFaultTest&, Model&)> run;
  };
  const auto nth = [](const Model& model, size_t n) { return std::next(model.begin(), n)->first; };
  const Step steps[] = {
      {"a new record", [](BLOBFaultTest& t, Model& m) { t.Store(m, Pattern(300000, 5)); }},
      {"a record grown by a write",
       [&](BLOBFaultTest& t, Model& m) {
         const u32 r = nth(m, 1);
         const std::string data = Pattern(200000, 6);
         t.mBlob->WriteRecord(data.data(), u32(data.size()), r, u32(m[r].size()));
         m[r] += data;
       }},
      {"a longer record",
       [&](BLOBFaultTest& t, Model& m) {
         const u32 r = nth(m, 3);
         t.mBlob->SetBLOBLength(r, 250000);
         m[r].resize(250000, '\0');
       }},
      {"the last record shorter",
       [](BLOBFaultTest& t, Model& m) {
         const u32 r = m.rbegin()->first;
         t.mBlob->SetBLOBLength(r, 10);
         m[r].resize(10);
       }},
      {"the last record deleted",
       [](BLOBFaultTest& t, Model& m) {
         const u32 r = m.rbegin()->first;
         t.mBlob->DeleteRecord(r);
         m.erase(r);
       }},
      {"a record in the middle deleted", [&](BLOBFaultTest& t, Model& m) {
         const u32 r = nth(m, 2);
         t.mBlob->DeleteRecord(r);
         m.erase(r);
       }}};
  // With the smallest cache the steps themselves write to the disk, as blocks leave it.
  for (const u32 cache : {1u << 20, kMinCacheSize})
  for (const Step& step : steps) {
    for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                              FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
      SCOPED_TRACE(std::string(step.what) + ", operation " + std::to_string(int(operation)) + ", cache " +
                   std::to_string(cache));
      for (int skip = 0;; ++skip) {
        ASSERT_LT(skip, 300);
        SCOPED_TRACE("fault after " + std::to_string(skip));
        CloseBlob();
        CloseContainer();
        MakeDataBaseCache(cache);
        Make(4096);
        OpenBlob(1024, true);
        Model model = StoreBase(2);
        mFile->Flush();
        // The step starts with nothing cached: it reads what it needs from the disk.
        CloseBlob();
        Reopen();
        OpenBlob(1024, false);
        int failed = 0;
        {
          DiskFault fault(operation, EIO, skip, true);
          Model attempt = model;
          if (ErrorOf([&] { step.run(*this, attempt); }) != 0) {
            attempt = model;
            ASSERT_EQ(ErrorOf([&] { step.run(*this, attempt); }), 0) << "the step done again";
          }
          model = attempt;
          if (ErrorOf([&] { mFile->Flush(); }) != 0) {
            ASSERT_EQ(ErrorOf([&] { mFile->Flush(); }), 0) << "the flush done again";
          }
          failed = fault.Failed();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectRecords(model));
        ASSERT_NO_FATAL_FAILURE(ExpectSound(model));
        CloseBlob();
        Reopen();
        OpenBlob(1024, false);
        ASSERT_NO_FATAL_FAILURE(ExpectRecords(model));
        ASSERT_NO_FATAL_FAILURE(ExpectSound(model));
        CloseBlob();
        CloseContainer();
        const std::vector<std::string> problems = CheckContainerFile(mPath);
        ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
        if (failed == 0) break;
      }
    }
  }
  MakeDataBaseCache(1 << 20);
  Make(4096);
}

INSTANTIATE_BYTE_ORDERS(BLOBCrashTest);
INSTANTIATE_BYTE_ORDERS(BLOBFaultTest);

}  // namespace

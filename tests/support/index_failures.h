// Failing disk operations and stops in a step of adds and deletes on a secondary index
// of kind Kind over a field double (Field, keys of type Key). The index uses a cache of
// its own of a few blocks, so that pages are written out in the middle of every split,
// join and count change; the "table" (the double's records) undoes an add that failed,
// as a table does. A test derives with the keys it draws (Draw) and runs
//   RunFaultSweep()  each write and size change of the step failing once in turn, the
//                    step again from the change that failed, and the index against the
//                    table before and after reopening the container;
//   RunCrashStates(stride)  the container before every write of the step (a flush
//                    every 30 changes), every stride-th state opened with the table of
//                    its last flush.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/index_fixture.h"
#include "tests/support/index_model.h"

template <class Kind, class Field, class Key>
class IndexFailureTest : public IndexTest<Kind> {
 protected:
  using Base = IndexTest<Kind>;
  using Records = std::map<u32, std::optional<Key>>;

  virtual std::unique_ptr<Field> MakeField() = 0;
  virtual Key Draw(std::mt19937& random) = 0;

  void SetUp() override {
    mOwnCache = std::make_unique<FBL_Cache>(6 * (kMinChunkSize + 16));
    Base::SetUp();
    mField = MakeField();
    std::mt19937 random(this->GetParam() + 5);
    for (u32 k = 0; k < 180; ++k) mWork.push_back({1 + random() % 5000, Draw(random)});
    // The index before the step: 2,000 pairs, flushed.
    OpenOwn();
    for (u32 k = 0; k < 2000; ++k) Apply({1 + random() % 5000, Draw(random)});
    CloseAll();
    mBase = ReadWholeFile(this->mPath);
    mBaseRecords = mField->Records();
  }
  void TearDown() override {
    this->mIndex.reset();
    Base::TearDown();
  }

  void RunFaultSweep() {
    for (FBL_DiskOperation operation : {FBL_DiskOperation::kWrite, FBL_DiskOperation::kSetSize}) {
      long calls = 0;
      {
        Restore();
        DiskFault count(operation, EIO, 1 << 30);
        for (const auto& change : mWork) Apply(change);
        this->mIndex->Flush();
        calls = count.Calls();
        ExpectIndexOfTheTable(*this->mIndex);
        CloseAll();
      }
      // The step writes (in the middle of page changes, the cache being small); it may
      // change no size.
      if (operation == FBL_DiskOperation::kWrite) ASSERT_GT(calls, 100);
      const long stride = calls / 60 + 1;
      for (long skip = 0; skip < calls; skip += stride) {
        SCOPED_TRACE("operation " + std::to_string(int(operation)) + ", failing call " + std::to_string(skip));
        Restore();
        size_t i = 0;
        {
          DiskFault fault(operation, EIO, int(skip), true);
          try {
            for (; i < mWork.size(); ++i) Apply(mWork[i]);
            this->mIndex->Flush();
          } catch (const xFBL_Exception&) {
          }
          ASSERT_EQ(fault.Failed(), 1);
        }
        // The step again from the change that failed, then a flush.
        for (; i < mWork.size(); ++i) Apply(mWork[i]);
        this->mIndex->Flush();
        ExpectIndexOfTheTable(*this->mIndex);
        this->mIndex->Close();
        this->mIndex.reset();
        this->Reopen();
        OpenOwn();
        ExpectIndexOfTheTable(*this->mIndex);
        CloseAll();
        if (this->HasFailure()) return;
      }
    }
  }

  void RunCrashStates(size_t stride) {
    Restore();
    std::vector<Records> tables;
    CrashRecorder recorder(this->mPath);
    // A flush every 30 changes; each flushed table is a commit.
    recorder.Commit({});
    tables.push_back(mField->Records());
    for (size_t i = 0; i < mWork.size(); ++i) {
      Apply(mWork[i]);
      if (i % 30 == 29) {
        this->mIndex->Flush();
        this->mFile->Flush();
        recorder.Commit({});
        tables.push_back(mField->Records());
      }
    }
    recorder.Stop();
    this->mIndex->Close();
    this->mIndex.reset();
    ASSERT_GT(recorder.States().size(), 20u);
    const std::string copy = this->mFolder.Item("stopped.qdb");
    for (size_t k = 0; k < recorder.States().size(); k += stride) {
      const CrashRecorder::State& state = recorder.States()[k];
      SCOPED_TRACE("state " + std::to_string(k));
      FBL_FileSpec location;
      ASSERT_TRUE(WriteContainerCopy(copy, state.bytes, &location));
      FBL_DataFile container(&location, nullptr);
      container.Open();
      // The table of a stopped process reads as it was at some flush; the index must
      // answer as that table, whatever mix of its pages reached the disk.
      mField->Records() = tables.at(state.commit);
      {
        Kind index(&container, kTestIndexCode, mField.get());
        index.SetCache(mOwnCache.get());
        index.Open();
        ExpectIndexOfTheTable(index);
        index.Close();
      }
      container.Close();
      if (this->HasFailure()) return;
    }
  }

 private:
  void OpenOwn() {
    this->mIndex = std::make_unique<Kind>(this->mFile.get(), kTestIndexCode, mField.get());
    this->mIndex->SetCache(mOwnCache.get());
    this->mIndex->Open();
  }
  void CloseAll() {
    this->mIndex->Close();
    this->mIndex.reset();
    this->CloseContainer();
  }
  // The container and the table as they were before the step.
  void Restore() {
    this->CloseContainer();
    WriteWholeFile(this->mPath, mBase);
    mField->Records() = mBaseRecords;
    this->Reopen();
    OpenOwn();
  }
  // A pair added, or removed when its record is there.
  void Apply(const std::pair<u32, Key>& change) {
    const u32 r = change.first;
    auto it = mField->Records().find(r);
    if (it != mField->Records().end()) {
      mField->Set(*it->second);
      this->mIndex->DeletePair(r);
      mField->Records().erase(r);
      return;
    }
    mField->Records()[r] = change.second;
    mField->Set(change.second);
    try {
      this->mIndex->AddPair(r);
    } catch (...) {
      mField->Records().erase(r);
      throw;
    }
  }
  // The index against the table: invariants, pair count, every pair in index order.
  void ExpectIndexOfTheTable(FBL_IndexFile& index) {
    EXPECT_EQ(index.CheckIndex(), "");
    EXPECT_EQ(index.GetPairCount(), mField->Records().size());
    std::multimap<Key, u32> pairs;
    for (const auto& [r, value] : mField->Records()) pairs.insert({*value, r});
    std::vector<u32> expected;
    for (const auto& pair : pairs) expected.push_back(pair.second);
    EXPECT_EQ(SetItems(index.LoadFirstN(100000, true)), expected);
  }

  std::unique_ptr<FBL_Cache> mOwnCache;
  std::unique_ptr<Field> mField;
  std::vector<std::pair<u32, Key>> mWork;
  std::vector<u8> mBase;
  Records mBaseRecords;
};

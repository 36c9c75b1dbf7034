#include "kernel/fbl_indexer_task.h"

#include <cstring>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_mutex.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_field_sorter.h"
#include "storage/fbl_index_file.h"

// The build's order on disk:
// 1. the empty index file is created (3,072 bytes, pair count 0);
// 2. the builder adds the pairs in key order;
// 3. the pair count (the live record count) goes into the header, the index is flushed
//    and closed, and its data file flushed.
// A stop or a failure before 3 closes the index without writing its header and throws
// the file out, so no half-built or empty file stands in for the index: the next open
// builds it.
//
// While a build runs, the field's current record is the one being indexed; the field's
// value, NULL and changed flags and record id are its own again when Run returns.

namespace {

// The BLOB kinds keep their data in the descriptor's second file.
bool IsBlobKind(u8 type) { return type == kTypeBLOB || type == kTypeText || type == kTypePicture; }

// The value file and a BLOB field's BLOB file preloaded whole in chunks for the build,
// and reset (the BLOB file closed) on every exit.
class BuildPreload {
 public:
  explicit BuildPreload(FBL_BaseField& field) : mValueFile(field.GetValueFile()) {
    if (mValueFile) {
      mValueFile->Flush();
      Preload(*mValueFile);
    }
    if (IsBlobKind(field.GetType()) && field.GetSecondFile()) {
      try {
        field.GetSecondFile()->Open();
      } catch (...) {
        if (mValueFile) Reset(*mValueFile);
        throw;
      }
      mBlobFile = field.GetSecondFile();
      Preload(*mBlobFile);
    }
  }
  ~BuildPreload() {
    if (mValueFile) Reset(*mValueFile);
    if (mBlobFile) {
      Reset(*mBlobFile);
      mBlobFile->Close();
    }
  }
  BuildPreload(const BuildPreload&) = delete;
  BuildPreload& operator=(const BuildPreload&) = delete;

 private:
  static void Preload(FBL_EmbededFile& file) {
    file.SetPLSize(FBL_IndexerTask::kPreloadSize);
    file.SetRange(0, file.GetLength());
  }
  static void Reset(FBL_EmbededFile& file) {
    file.SetRange(0, 0);
    file.SetPLSize(0);
  }

  FBL_EmbededFile* mValueFile;
  FBL_EmbededFile* mBlobFile = nullptr;
};

// The field's current value and flags, given back when the build is over.
class KeptValue {
 public:
  explicit KeptValue(FBL_BaseField& field)
      : mField(field), mRecID(field.GetRecID()), mChanged(field.IsChanged()), mNull(field.GetNullFlag()) {
    if (const char* value = static_cast<const char*>(field.GetValue()))
      mBytes.assign(value, value + field.GetBytes());
  }
  ~KeptValue() {
    if (char* value = static_cast<char*>(mField.GetValue()))
      if (!mBytes.empty()) std::memcpy(value, mBytes.data(), mBytes.size());
    mField.SetNullFlag(mNull);
    mField.SetChanged(mChanged);
    mField.SetRecID(mRecID);
  }
  KeptValue(const KeptValue&) = delete;
  KeptValue& operator=(const KeptValue&) = delete;

 private:
  FBL_BaseField& mField;
  u32 mRecID;
  bool mChanged;
  bool mNull;
  std::vector<char> mBytes;
};

}  // namespace

FBL_IndexerTask::FBL_IndexerTask(const char* name, FBL_IndexFile* index, FBL_BaseField* field)
    : FBL_Task(name),
      mIndex(index),
      mField(field),
      mTable(nullptr),
      mValueFile(nullptr),
      mPinned(nullptr),
      mProgressFactor(2),
      mIndexOpen(false) {}

FBL_IndexerTask::~FBL_IndexerTask() { Unpin(); }

void FBL_IndexerTask::BlockMessage(u32 code, void* block) {
  if (code == kBlockDestroyed && mPinned && *mPinned == block) mPinned = nullptr;
}

void FBL_IndexerTask::Run() {
  // 1. No pair is added or removed by anyone else while the index is built.
  FBL_StMutex addDelete(mIndex->GetAddDeleteMutex());
  SetState(kRunning);
  struct Finished {
    FBL_Task& task;
    ~Finished() { task.SetState(kFinished); }
  } finished{*this};

  // 2.
  if (mIndex->ExistsOnDisk()) return;
  mIndex->Create();
  // 3.
  mTable = mField->GetTable();
  if (!mTable || mTable->GetRecordCount() == 0) return;
  mValueFile = mField->GetValueFile();
  try {
    // 4.-6. (9. on the way out)
    BuildPreload preload(*mField);
    KeptValue kept(*mField);
    FBL_Yield();
    mIndex->FBL_EmbededFile::Open();
    mIndexOpen = true;
    // 7.
    mRecords.reset(mTable->SelectAllRecords());
    mProgressFactor = 2;
    // 8.
    const bool byValue = !mValueFile || mField->GetType() == kTypeVarChar || mField->IsMethod() ||
                         mField->IsSwapped();
    if (byValue)
      BuildIndexByValue();
    else
      BuildIndexByCache();
  } catch (...) {
    Unpin();
    DropIndexFile();
    throw;
  }

  // 10. A stop leaves no index file.
  if (GetState() != kRunning) {
    ThrowOutIndex();
    SetError(ERR_CANNOT_BUILD_INDEX);
    return;
  }
  SendPercent(100);
  // 11.
  try {
    mIndex->WriteHeader();
    mIndex->Flush();
    mIndex->Close();
    mIndexOpen = false;
    if (FBL_DataFile* data = mIndex->GetDataFile()) data->Flush();
  } catch (...) {
    DropIndexFile();
    throw;
  }
  if (GetState() == kRunning) SendPercent(200);
}

template <class AddRecord>
void FBL_IndexerTask::BuildFrame(AddRecord addRecord) {
  const u32 n = mTable->GetRecordCount();
  mBuilder.reset(mField->GetFieldSorter(n, this));
  // One percentage point per factor % of the records (one per record below 50).
  const double step = double(n) / 100.0 * mProgressFactor;
  double next = step;
  u32 done = 0;
  FBL_BitSetIterator records(*mRecords);
  for (bool more = records.First(); more && GetState() == kRunning; more = records.Next()) {
    addRecord(records.GetCurrentItem());
    if (double(++done) >= next) {
      StepPercent();
      next += step;
    }
    FBL_TickYield();
  }
  Unpin();
  if (GetState() == kRunning) mBuilder->StoreToIndex();
  // NULL values have no pair but are counted.
  mIndex->SetPairCount(n);
}

void FBL_IndexerTask::BuildIndexByCache() {
  const u32 s = mField->GetBytes();
  FBL_BitSetFile* nulls = mField->GetNullFile();
  BuildFrame([&](u32 r) {
    const u64 offset = u64(r - 1) * s;
    if (!PinnedHolds(offset, s) && !PinBlockOf(offset, s)) {
      // No cached data for the slot (a value file shorter than its table): the field
      // reads the record and meets what is wrong there.
      mField->ReadRecord(r, nullptr);
      mField->AddToIndex(r, mBuilder.get(), nullptr, false);
      return;
    }
    mField->SetNullFlag(nulls && nulls->Get(r));
    mField->SetChanged(true);
    FBL_Block* block = *mPinned;
    mField->AddToIndex(r, mBuilder.get(), block->GetData() + (offset - block->GetOffset()), false);
  });
}

void FBL_IndexerTask::BuildIndexByValue() {
  const bool method = mField->IsMethod();
  BuildFrame([&](u32 r) {
    if (!method) mField->ReadRecord(r, nullptr);
    mField->AddToIndex(r, mBuilder.get(), nullptr, false);
  });
}

bool FBL_IndexerTask::PinnedHolds(u64 offset, u32 size) const {
  if (!mPinned) return false;
  const FBL_Block* block = *mPinned;
  return offset >= block->GetOffset() && offset + size <= block->GetOffset() + block->GetValidBytes();
}

bool FBL_IndexerTask::PinBlockOf(u64 offset, u32 size) {
  FBL_Cache* cache = mValueFile->GetCache();
  if (mPinned) {
    Unpin();
    // The blocks read so far go, so the build does not fill the cache with the column; a
    // change another thread made to the column meanwhile is written first, not lost.
    cache->Flush(mValueFile);
    cache->ThrowOutFile(mValueFile);
  }
  FBL_Block** h = cache->GetBlock(mValueFile, offset, size, false);
  mPinned = h;
  // A slot across the end of a block that was cached already: one block for it.
  if (!PinnedHolds(offset, size)) h = cache->GetBlockContinuous(mValueFile, offset, size, false);
  mPinned = h;
  if (!PinnedHolds(offset, size)) {
    mPinned = nullptr;
    return false;
  }
  (*h)->Lock(this);
  return true;
}

void FBL_IndexerTask::Unpin() {
  if (!mPinned) return;
  FBL_Block* block = *mPinned;
  mPinned = nullptr;
  if (block->GetLocker() == this) block->UnLock();
}

void FBL_IndexerTask::ThrowOutIndex() {
  if (mIndexOpen) {
    mIndex->SetHeaderDirty(false);
    mIndexOpen = false;
    mIndex->Close();
  }
  mIndex->ThrowOut();
}

void FBL_IndexerTask::DropIndexFile() {
  // The failure that got here is the news, not one of the clean-up.
  try {
    ThrowOutIndex();
  } catch (...) {
  }
}

#include "kernel/fbl_indexer_task.h"

#include <memory>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_mutex.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_index_file.h"

namespace {

// Preload of the value file during a build.
constexpr u32 kBuildPreloadSize = 0x25800;

// The value file's preload for the run, reset on every exit.
class Preload {
 public:
  explicit Preload(FBL_EmbededFile* file) : mFile(file) {
    if (!mFile) return;
    mFile->Flush();
    mFile->SetPLSize(kBuildPreloadSize);
    mFile->SetRange(0, mFile->GetLength());
  }
  ~Preload() {
    if (!mFile) return;
    mFile->SetRange(0, 0);
    mFile->SetPLSize(0);
  }
  Preload(const Preload&) = delete;
  Preload& operator=(const Preload&) = delete;

 private:
  FBL_EmbededFile* mFile;
};

}  // namespace

FBL_IndexerTask::FBL_IndexerTask(const char* name, FBL_IndexFile* index, FBL_BaseField* field)
    : FBL_Task(name), mIndex(index), mField(field), mProgressFactor(2) {}

void FBL_IndexerTask::Run() {
  FBL_StMutex addDelete(mIndex->GetAddDeleteMutex());
  SetState(kRunning);
  FBL_Table* table = mField->GetTable();
  const u32 count = table ? table->GetRecordCount() : 0;
  if (count != 0) {
    Preload preload(mField->GetValueFile());
    FBL_Yield();
    std::unique_ptr<FBL_BitSet> records(table->SelectAllRecords());
    const u32 max = records->GetMaxValue();
    // One percentage point per factor % of the records.
    const double step = double(count) / 100.0 * mProgressFactor;
    double next = step;
    u32 done = 0;
    for (u32 r = 1; r <= max && GetState() == kRunning; ++r) {
      if (!records->Include(r)) continue;
      mField->ReadRecord(r, nullptr);
      if (mField->GetNullFile() && mField->GetNullFlag())
        mIndex->SetPairCount(mIndex->GetPairCount() + 1);
      else
        mIndex->AddPairFast(r);
      ++done;
      while (double(done) >= next && next > 0) {
        StepPercent();
        next += step;
      }
      FBL_TickYield();
    }
  }
  if (GetState() == kRunning) {
    SendPercent(100);
    SendPercent(200);
  } else {
    SetError(ERR_CANNOT_BUILD_INDEX);
  }
  SetState(kFinished);
}

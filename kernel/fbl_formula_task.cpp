// Invariants:
// - The set a task walks is in record-id order whenever it came as an array set; the
//   iterator is deleted before the set.
// - FBL_ApplyFormula: every field it made not Indexed is made Indexed again before Run
//   returns, whatever way it returns; in the indexed walk, each record's keys leave the
//   affected indexes under the old value and come back under the new one, after the
//   record is written, so that an index never holds a key of a value not on disk for
//   longer than one record.
#include "kernel/fbl_formula_task.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_text_value.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_formula.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "storage/fbl_embedded_file.h"

namespace {

// A BLOB kind (BLOB, Text, Picture ...) is a field that gives its data.
BF_TextValue* BlobData(FBL_BaseField* field) { return dynamic_cast<BF_TextValue*>(field); }

void Preload(FBL_EmbededFile* file, bool on) {
  if (!file) return;
  if (on)
    file->SetRange(0, file->GetLength());
  else
    file->SetRange(0, 0);
}

}  // namespace

// ---- the shared frame -----------------------------------------------------------------

FBL_FormulaTask::FBL_FormulaTask(const char* name, FBL_BaseField* field, FBL_Set* set, bool ownsSet)
    : FBL_Task(name), mField(field), mSet(set), mOwnsSet(ownsSet) {
  auto* array = dynamic_cast<FBL_ArraySet*>(set);
  if (!array) return;
  if (ownsSet) {
    array->Sort();
    return;
  }
  // The caller keeps its array set: the records go into a bit set of our own.
  u32 max = field && field->GetTable() ? field->GetTable()->GetMaxRecID() : 0;
  if (!max)
    for (u32 i = 0; i < array->GetCount(); ++i) max = std::max(max, array->GetItems()[i]);
  mSet = new FBL_BitSet(max, *array);
  mOwnsSet = true;
}

FBL_FormulaTask::~FBL_FormulaTask() {
  if (mOwnsSet) delete mSet;
}

void FBL_FormulaTask::StartProgress() {
  mRecordsDone = 0;
  mProgressStep = (mSet ? mSet->GetCount() : 0) / 100.0;
  mNextMark = mProgressStep;
}

void FBL_FormulaTask::RecordDone() {
  ++mRecordsDone;
  if (mRecordsDone > mNextMark) {
    StepPercent();
    mNextMark += mProgressStep;
  }
  FBL_TickYield();
}

void FBL_FormulaTask::PreloadFiles(bool on) {
  Preload(mField->GetValueFile(), on);
  if (BlobData(mField)) Preload(mField->GetSecondFile(), on);
}

// ---- FBL_UseFormula ---------------------------------------------------------------------

FBL_UseFormula::FBL_UseFormula(FBL_BaseField* field, FBL_ConstFormula* formula, FBL_Set* set, bool ownsSet,
                               const char* name, bool useBlobData)
    : FBL_FormulaTask(name ? name : "UseFormula", field, set, ownsSet),
      mFormula(formula),
      mUseBlobData(useBlobData),
      mFieldValue(field->GetValue()) {
  if (mFormula) mFormula->SetTask(this);
  if (mSet) mIterator.reset(mSet->GetIterator());
}

FBL_UseFormula::~FBL_UseFormula() { mIterator.reset(); }

void FBL_UseFormula::Run() {
  SetState(kRunning);
  const u32 first = mIterator ? mIterator->FirstItem() : 0;
  PreloadFiles(true);
  try {
    if (first) Walk(first);
  } catch (...) {
    PreloadFiles(false);
    throw;
  }
  PreloadFiles(false);
  if (GetState() == kRunning) {
    SendPercent(100);
    SendPercent(200);
  }
  SetState(kFinished);
}

void FBL_UseFormula::Walk(u32 first) {
  StartProgress();
  BF_TextValue* blob = BlobData(mField);
  const bool method = mField->IsMethod();
  FBL_ConstFormula& formula = *mFormula;
  FBL_BaseField& field = *mField;
  for (u32 recID = first; recID; recID = mIterator->NextItem()) {
    if (!method && (!blob || !mUseBlobData)) {
      // A stored value, or a BLOB kind's reference.
      field.ReadRecord(recID, nullptr);
      formula.DoFormula(recID, mFieldValue, field.IsNull());
    } else if (!method) {
      field.ReadRecord(recID, nullptr);
      HandBlobData(recID);
    } else if (!blob) {
      field.DoMethod(recID, field.GetValue());
      formula.DoFormula(recID, field.GetValue(), field.IsNull());
    } else if (field.GetType() == kTypeText) {
      // A calculated text: its value is computed when it is asked for.
      field.SetRecID(recID);
      std::unique_ptr<FBL_String> text(field.GetString(0xFFFFFFFFu));
      if (text && text->GetLength()) formula.DoFormula(recID, text->c_str(), false);
    } else {
      field.SetRecID(recID);
      HandBlobData(recID);
    }
    RecordDone();
    if (GetState() != kRunning) break;
  }
}

void FBL_UseFormula::HandBlobData(u32 recID) {
  BF_TextValue* blob = BlobData(mField);
  const u32 size = blob->GetDataSize();
  if (!size) return;
  if (size >= mBlobBufferSize) {
    mBlobBuffer.reset(new char[size + 1u]);
    mBlobBufferSize = size + 1u;
  }
  blob->ReadBLOBData(mBlobBuffer.get(), size, 0);
  mBlobBuffer[size] = '\0';
  mFormula->DoFormula(recID, mBlobBuffer.get(), false);
}

// ---- FBL_ApplyFormula -------------------------------------------------------------------

FBL_ApplyFormula::FBL_ApplyFormula(FBL_BaseField* field, FBL_Formula* formula, FBL_Set* set, bool ownsSet,
                                   const char* name)
    : FBL_FormulaTask(name ? name : "ApplyFormula", field, set, ownsSet), mFormula(formula), mAffectedFields(10) {
  if (field->GetFlags() & kFBL_Constant) throw xFBL_FieldIsConstant(ERR_FIELD_IS_CONSTANT, "Field is constant");
  if (mFormula) mFormula->SetTask(this);
}

FBL_ApplyFormula::~FBL_ApplyFormula() { mAffectedFields.RemoveAll(); }

void FBL_ApplyFormula::DefineAffectedFields() {
  mAffectedFields.RemoveAll();
  if (mField->GetFlags() & kFBL_Indexed) mAffectedFields.Append(mField);
  FBL_BaseObjectServices* owner = mField->GetBaseObject();
  if (!owner) return;
  const u16 n = owner->GetFieldCount();
  for (u16 i = 1; i <= n; ++i) {
    FBL_BaseField* f = owner->GetField(i);
    if (!f || f == mField || !f->IsMethod() || !(f->GetFlags() & kFBL_Indexed)) continue;
    if (OBL_Item* method = f->GetMethod())
      if (method->DependOn(mField)) mAffectedFields.Append(f);
  }
}

void FBL_ApplyFormula::Run() {
  SetState(kRunning);
  if (!mField->IsMethod()) {
    DefineAffectedFields();
    const u32 count = mSet ? mSet->GetCount() : 0;
    FBL_Table* table = mField->GetTable();
    const u32 live = table ? table->GetRecordCount() : 0;
    bool off = false;
    if ((mField->GetFlags() & kFBL_Indexed) && count >= 0.3 * live) {
      // Building the indexes once is cheaper than this many changes to them.
      for (u32 i = 1; i <= mAffectedFields.GetCount(); ++i) {
        try {
          mAffectedFields[i]->ClearFlags(kFBL_Indexed, true);
        } catch (...) {
          // The fields already off come back; the one that failed kept its index.
          try {
            IndexesOn(i - 1);
          } catch (...) {
          }
          throw;
        }
      }
      off = true;
    }
    try {
      if (!off && mAffectedFields.GetCount())
        IndexedWalk();
      else
        PlainWalk();
    } catch (...) {
      // The walk's failure is the news; the indexes are built from what is on disk.
      if (off) {
        try {
          IndexesOn(mAffectedFields.GetCount());
        } catch (...) {
        }
      }
      throw;
    }
    SendPercent(100);
    if (off) IndexesOn(mAffectedFields.GetCount());
    if (GetState() == kRunning) SendPercent(200);
  }
  SetState(kFinished);
}

void FBL_ApplyFormula::IndexesOn(u32 count) {
  std::exception_ptr first;
  for (u32 i = 1; i <= count; ++i) {
    try {
      mAffectedFields[i]->SetFlags(kFBL_Indexed, true);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void FBL_ApplyFormula::PlainWalk() {
  std::unique_ptr<FBL_SetIterator> it(mSet ? mSet->GetIterator() : nullptr);
  FBL_Table* table = mField->GetTable();
  FBL_BaseField& field = *mField;
  StartProgress();
  PreloadFiles(true);
  try {
    for (u32 recID = it ? it->FirstItem() : 0; recID; recID = it->NextItem()) {
      if (!table || !table->IsLocked(recID)) {
        field.ReadRecord(recID, nullptr);
        bool isNull = field.IsNull();
        mFormula->DoFormula(recID, field.GetValue(), isNull);
        field.SetChanged(true);
        field.SetNullFlag(isNull);
        field.WriteRecord(recID);
      }
      RecordDone();
      if (GetState() != kRunning) break;
    }
  } catch (...) {
    PreloadFiles(false);
    throw;
  }
  PreloadFiles(false);
  if (FBL_EmbededFile* file = field.GetValueFile()) file->Flush();
}

void FBL_ApplyFormula::IndexedWalk() {
  std::unique_ptr<FBL_SetIterator> it(mSet ? mSet->GetIterator() : nullptr);
  FBL_Table* table = mField->GetTable();
  FBL_BaseField& field = *mField;
  const u32 n = mAffectedFields.GetCount();
  // Fields whose index was thrown out during this walk are served no more.
  std::vector<bool> dropped(n + 1, false);
  auto upkeep = [&](u32 i, auto&& step) {
    if (dropped[i]) return;
    try {
      step(*mAffectedFields[i]);
    } catch (...) {
      // An index that missed a change is not trusted: out with it, to be built again.
      dropped[i] = true;
      mAffectedFields[i]->ThrowOutIndex(true);
    }
  };
  StartProgress();
  field.AllocateOldValue();
  try {
    for (u32 recID = it ? it->FirstItem() : 0; recID; recID = it->NextItem()) {
      if (!table || !table->IsLocked(recID)) {
        field.ReadRecord(recID, nullptr);
        bool isNull = field.IsNull();
        field.CopyValueToOld();
        mFormula->DoFormula(recID, field.GetValue(), isNull);
        field.SetChanged(true);
        field.SetNullFlag(isNull);
        field.SwapToOldValue();
        for (u32 i = 1; i <= n; ++i) upkeep(i, [&](FBL_BaseField& f) { f.DeleteFromIndex(true, recID); });
        field.SwapFromOldValue();
        field.WriteRecord(recID);
        for (u32 i = 1; i <= n; ++i) upkeep(i, [&](FBL_BaseField& f) { f.AddToIndex(recID, nullptr, nullptr, true); });
      }
      RecordDone();
      if (GetState() != kRunning) break;
    }
    if (FBL_EmbededFile* file = field.GetValueFile()) file->Flush();
    field.FlushIndexFile();
  } catch (...) {
    field.ClearOldValue();
    throw;
  }
  field.ClearOldValue();
}

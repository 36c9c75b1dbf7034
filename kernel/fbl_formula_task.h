// The formula tasks: long operations that walk a record set of one field's table and
// hand each record's value to a formula (kernel/fbl_formula.h). FBL_UseFormula feeds a
// read-only formula (aggregates, searches); FBL_ApplyFormula writes what a writing
// formula gives back into the field, keeping the field's index and the indexes of the
// calculated fields that depend on it in step: per record, or, when the set holds at
// least 30 % of the table's records, by dropping those indexes and building them once
// at the end. Both report one percent per hundredth of the set, then 100 and 200 unless
// stopped, and can be stopped between records.
//
// Callers guarantee: the field is connected to its open table and the set names records
// of that table; nothing else changes the field while the task runs. A task owns its
// formula; it owns the set when told so, and always owns one it built from an array set
// (records are visited in ascending id then).
#pragma once

#include <memory>

#include "foundation/fbl_array.h"
#include "foundation/fbl_task.h"
#include "platform/types.h"

class FBL_BaseField;
class FBL_ConstFormula;
class FBL_Formula;
class FBL_Set;
class FBL_SetIterator;

// What both tasks share: the field, the set (in record-id order when it was an array
// set) and the progress over it.
class FBL_FormulaTask : public FBL_Task {
 public:
  ~FBL_FormulaTask() override;

  FBL_BaseField* GetField() const { return mField; }
  FBL_Set* GetSet() const { return mSet; }

 protected:
  FBL_FormulaTask(const char* name, FBL_BaseField* field, FBL_Set* set, bool ownsSet);
  // Progress starts over for the set's count.
  void StartProgress();
  // One record done: the percent rises each time the count passes the next mark.
  void RecordDone();
  // The value file, and a BLOB kind's BLOB file, preloaded whole (or no longer).
  void PreloadFiles(bool on);

  FBL_BaseField* mField;
  FBL_Set* mSet;
  bool mOwnsSet;
  double mProgressStep = 0;
  double mNextMark = 0;
  u32 mRecordsDone = 0;
};

class FBL_UseFormula : public FBL_FormulaTask {
 public:
  // A null name is "UseFormula". With useBlobData, a BLOB or Text field hands over its
  // data (zero-terminated) instead of its reference, and records without data are skipped.
  FBL_UseFormula(FBL_BaseField* field, FBL_ConstFormula* formula, FBL_Set* set, bool ownsSet,
                 const char* name = nullptr, bool useBlobData = false);
  ~FBL_UseFormula() override;

  void Run() override;

  FBL_ConstFormula* GetFormula() const { return mFormula.get(); }

 private:
  // The loop over the records from first, by the kind of the field.
  void Walk(u32 first);
  // A BLOB kind's data of the current record handed over whole; nothing without data.
  void HandBlobData(u32 recID);

  std::unique_ptr<FBL_ConstFormula> mFormula;
  bool mUseBlobData;
  void* mFieldValue;
  std::unique_ptr<FBL_SetIterator> mIterator;
  std::unique_ptr<char[]> mBlobBuffer;
  u32 mBlobBufferSize = 0;
};

class FBL_ApplyFormula : public FBL_FormulaTask {
 public:
  // A null name is "ApplyFormula". A constant field is refused with 341 (the formula and
  // an owned set are deleted then, as the task would have).
  FBL_ApplyFormula(FBL_BaseField* field, FBL_Formula* formula, FBL_Set* set, bool ownsSet,
                   const char* name = nullptr);
  ~FBL_ApplyFormula() override;

  // The fields switched off are Indexed again (their indexes built) also when the walk
  // fails; that failure then passes on.
  void Run() override;

  FBL_Formula* GetFormula() const { return mFormula.get(); }
  // The Indexed field itself and the Indexed calculated fields of its base object that
  // depend on it, as the last run found them.
  const FBL_Array<FBL_BaseField*>& GetAffectedFields() const { return mAffectedFields; }

 private:
  void DefineAffectedFields();
  // Each record of the set that is not locked: read, the formula, written.
  void PlainWalk();
  // The same with every affected field's key of the record moved from the old value to
  // the new one; a field whose key upkeep fails has its index thrown out (built again at
  // its next open) and is left alone for the rest of the walk.
  void IndexedWalk();
  // The first count affected fields Indexed again, each that can be; the first failure
  // passes on.
  void IndexesOn(u32 count);

  std::unique_ptr<FBL_Formula> mFormula;
  FBL_Array<FBL_BaseField*> mAffectedFields;
};

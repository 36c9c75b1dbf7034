// FBL_IndexerTask: builds one field's secondary index from the records of its table in
// one pass, as a task that reports its progress and can be stopped: every live record's
// value is read into the field and added to the open index (a NULL is only counted).
// The index makes the file and opens it first; the task holds the index's add-delete
// mutex for its run. Run it through FBL_Task::DoIndexing on the calling thread.
#pragma once

#include "foundation/fbl_task.h"

class FBL_BaseField;
class FBL_IndexFile;

class FBL_IndexerTask : public FBL_Task {
 public:
  FBL_IndexerTask(const char* name, FBL_IndexFile* index, FBL_BaseField* field);

  // Percent + 1 for each 2 % of the records; 100 and 200 at the end unless stopped. A
  // stopped build ends with error 371: the index then throws its file out.
  void Run() override;

 private:
  FBL_IndexFile* mIndex;
  FBL_BaseField* mField;
  // Percentage points are counted per (factor / 100) of the records.
  u16 mProgressFactor;
};

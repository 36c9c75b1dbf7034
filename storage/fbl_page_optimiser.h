// FBL_PageOptimiser: the task that removes the fragmentation of a page file. It copies
// the file into a temporary embedded file of the same container with the pages in
// logical order (logical page i at physical page I + i, I the inventory page count) and
// lets the copy take the source's place. FBL_PageFile::DefragmentLogical runs it on the
// calling thread; another thread may only ask it to stop (SetState(kStopRequested)),
// which leaves the page file as it was.
//
// Callers guarantee that the page file is open (DefragmentLogical opens it), belongs to
// the running thread and lives in a writable container. After a switch the page file
// object is closed and has forgotten its contents: its next Open reads the copy.
#pragma once

#include <vector>

#include "foundation/fbl_task.h"
#include "storage/fbl_container_format.h"

class FBL_DataBase;
class FBL_EmbededFile;
class FBL_PageFile;

// The optimiser's copy while it is written: the page file's id and sub-number, the
// temporary kind, so that a copy a stopped process leaves goes at the next open.
constexpr i16 kFBL_TmpFileKind = -1;
// The finished copy while the switch runs: a kind no other file uses and that an
// unclean open keeps, so that a page file thrown out by a stopped switch is found
// again (FBL_PageFile::Open).
constexpr i16 kFBL_DefragmentedCopyKind = 8;

inline u64 FBL_WithKind(u64 nameCode, i16 kind) {
  return FBL_MakeNameCode(FBL_NameCodeId(nameCode), kind, FBL_NameCodeSub(nameCode));
}

class FBL_PageOptimiser : public FBL_Task {
 public:
  explicit FBL_PageOptimiser(FBL_PageFile* pageFile);
  // Throws out a copy that never took the source's place (after a failure or a stop).
  ~FBL_PageOptimiser() override;

  // Copies, then switches unless a stop was asked for; refuses a read-only container
  // (-61). Failures pass through; the page file is then unchanged or already switched.
  void Run() override;

  void MakeTmpFile();
  void DoOptimisation();
  void CopyHeader();
  void CopyInventoryPages();
  void CopyPages();
  // The kernel database of the page file's container (null for a bare container).
  FBL_DataBase* GetDataBase() const;

 private:
  // The copy takes the source's place (step 5 of Run).
  void SwitchFiles();
  // Drops the copy: closed, thrown out, its blocks gone.
  void DiscardTmpFile();
  bool Stopped() const { return GetState() != kRunning; }

  FBL_PageFile* mPageFile;
  FBL_EmbededFile* mTmpFile;
  // The source has been thrown out (or is being): from then on the copy is the only
  // one of the file and is never thrown out.
  bool mSourceGone;
  // One page, for the copy.
  std::vector<char> mBuffer;
};

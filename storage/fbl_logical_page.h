// FBL_LogicalPage: the working page of a secondary index. It addresses logical pages,
// knows the hash group being worked on and the RecID of the pair being added, removed
// or bounded, and carries what every page layout shares: finding the page of the
// current value in its group, inserting a page, splitting a full page, deleting an
// empty one and joining an underfull page into its predecessor. Layouts and the searches
// inside a page belong to the subclasses (FBL_UniquePage).
//
// Callers guarantee: the index is open and a hash group exists (FBL_HashGroup) around
// every location, split or join.
#pragma once

#include <string>
#include <vector>

#include "storage/fbl_physical_page.h"

class FBL_ArraySet;
class FBL_BitSet;
class FBL_HashGroup;
class FBL_IndexFile;
class FBL_SM;
struct FBL_BookMark;

class FBL_LogicalPage : public FBL_PhysicalPage {
 public:
  FBL_LogicalPage(FBL_IndexFile& index, u16 pageHeaderLength);

  void Clear() override;
  bool IsCurrentPage(u32 n) const override { return mLogicalPage == n; }
  // n is a logical page.
  bool SetPage(u32 n) override;

  virtual bool FindValue(u32* count) = 0;
  virtual FBL_ArraySet* LoadRangeAsArraySet(const FBL_BookMark& left, const FBL_BookMark& right) = 0;
  virtual FBL_BitSet* LoadRangeAsBitSet(const FBL_BookMark& left, const FBL_BookMark& right, u32 bits) = 0;
  virtual FBL_ArraySet* LoadFirstN(u32 n) = 0;
  virtual FBL_ArraySet* LoadLastN(u32 n) = 0;
  virtual FBL_BookMark* SetLeftBookMark(bool inclusive) = 0;
  virtual FBL_BookMark* SetRightBookMark(bool inclusive) = 0;
  virtual FBL_ArraySet* ConvertPointedSelection(FBL_ArraySet* set, const FBL_BookMark& left,
                                                const FBL_BookMark& right) = 0;
  // The RecID of the first (last) pair of the index, which has pages; 370 for an empty
  // end page.
  virtual void FindMinValue(u32& recID) { FindEndValue(recID, false); }
  virtual void FindMaxValue(u32& recID) { FindEndValue(recID, true); }
  // Walks the pairs in index order and gives each RecID its key's rank in sm, from rank
  // on (equal keys share one); the last rank given, rank - 1 for none.
  virtual u32 GetSM(FBL_SM* sm, u32 rank) = 0;
  // For an index over a pointer field (keys are RecIDs of another table): out[RecID] :=
  // in[key] for every pair.
  virtual void ConvertSM(FBL_SM* in, FBL_SM* out) = 0;
  // The pair put in, or taken out, at the place the search found; false when the page
  // holds it already (for an add) or does not hold it (for a removal) and nothing
  // changed, so that the index counts only the changes it made.
  virtual bool AddToCurrentPage() = 0;
  virtual void AddToEmptyPage() = 0;
  virtual i32 CompareWithPair() { return CompareWithValue(); }
  virtual bool DeleteFromCurrentPage() = 0;
  virtual void DeleteLogicalPage(u32 n);
  virtual bool DontSplitContents();
  virtual void FindMakePageOnAdding();
  virtual void FindPageWithValue() { FindMakePageOnAdding(); }
  virtual void FindPageOnDeleting() { FindMakePageOnAdding(); }
  // Free bytes of the page in view.
  virtual u32 GetEmptyBytes() = 0;
  // Bytes the pair being added needs.
  virtual u32 GetNeedPlace() const = 0;
  virtual void MoveContentsTo(char* copy, u32 physicalPage) = 0;
  // Keeps the lower half of the copy's items in the copy and puts the upper half on the
  // page in view; 2 when the current value belongs to the page in view, else 1.
  virtual u32 MoveHalfOfContents(char* copy) = 0;
  virtual bool NeedToJoin();
  virtual bool SearchPlaceOfValueInArray() { return false; }
  virtual void SetPagesIfNotSplit() = 0;
  virtual void Split();
  // The layout's own invariants over every page of the index (the tests run it after
  // each change); the first problem, empty when sound.
  virtual std::string CheckPages() { return std::string(); }
  // The same for the pages around page n that a change touched (test builds run it
  // after every change; layouts without a check of their own say nothing).
  virtual std::string CheckPagesNear(u32 n) {
    (void)n;
    return std::string();
  }

  // Inserts a new zeroed logical page n (file, inventory, hash table) and brings it into
  // view.
  void MakeNewLogicalPage(u32 n);
  // After a removal: deletes the empty page in view, or joins an underfull one into its
  // predecessor.
  void TryToJoin();
  bool CanBeAppended();

  // The RecIDs of the first (last) n pairs in index order: pages from 1 upward, each from
  // its first pair (from the last page downward, each from its last pair backward).
  FBL_ArraySet* LoadEnd(u32 n, bool first);
  void FindEndValue(u32& recID, bool last);
  // Room for the RecIDs of the pages between two bookmarks at perPage each, at most the
  // table's live records.
  u32 RangeCapacity(const FBL_BookMark& left, const FBL_BookMark& right, u32 perPage);
  // The pages of a range between two bookmarks; false when it is empty.
  bool RangePages(const FBL_BookMark& left, const FBL_BookMark& right, u32& first, u32& last);
  // For bookmarks of a value whose group has no page: the first page after the group
  // (past the last page for the last group), and the last page before it (0: none).
  u32 PageAfterEmptyGroup() const;
  u32 PageBeforeEmptyGroup() const;

  u32 GetLogicalPage() const { return mLogicalPage; }
  u32 GetRecID() const { return mRecID; }
  void SetRecID(u32 recID) { mRecID = recID; }
  FBL_HashGroup* GetHashGroup() const { return mGroup; }
  void SetHashGroup(FBL_HashGroup* group) { mGroup = group; }
  FBL_IndexFile& GetIndex() const { return mIndex; }

 protected:
  FBL_HashGroup& Group() const;
  // The pairs on the page in view and the RecID of pair i, in index order.
  virtual u32 PairsOnPage() = 0;
  virtual u32 RecIDOfPair(u32 i) = 0;
  // Steps 2 to 6 of a split: the page copied aside, page c + 1 inserted, the upper part
  // moved to it (MoveHalfOfContents), both written, the value's page in view.
  void SplitContents();

  FBL_IndexFile& mIndex;
  u32 mLogicalPage;
  u32 mRecID;
  u16 mValueSize;
  FBL_HashGroup* mGroup;
  // A clean-up after a failure: what fails of it is dropped, the first failure stands.
  template <class F>
  static void PutBack(F putBack) {
    try {
      putBack();
    } catch (...) {
    }
  }

  // One page, for splits and joins; the page before a join.
  std::vector<char> mCopy;
  std::vector<char> mBefore;
};

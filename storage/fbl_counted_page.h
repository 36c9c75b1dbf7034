// FBL_CountedPage: the page layout of a non-unique index (FBL_SXNotUnique): every
// distinct key once, with the count of its RecIDs, and the RecID lists filling the page
// from its end. A key with more RecIDs than a page holds spreads over a run of big pages
// (marked in the inventory: bit 30 on the first, bit 31 on all) that hold that key alone,
// one value entry per page, RecIDs ascending from page to page through the run.
//
//   bytes 0-1  u16 value count v        2-3  u16 RecID count r (all keys of the page)
//   header ... v value entries in ascending key order: the key, then a u32 count
//   ...        free
//   end - 4r ... end - 1   r RecID entries; entry i ends 4i bytes before the page end;
//              the first key's RecIDs ascending, then the second key's, and so on
//
// Words stay in the file's byte order on the page (read and written through swapping
// accessors); keys are copied out and brought to host form before the field compares
// them. Subclasses with entries of varying length (string keys) override the value
// array operations below and keep the same RecID lists. Item numbers of bookmarks are
// byte offsets of a value entry from the start of the value array; past the last entry
// (page size - header) a right bookmark means the end of the page.
//
// Callers guarantee what FBL_LogicalPage asks: the index is open and a hash group exists
// around every location, split or join.
#pragma once

#include <string>
#include <vector>

#include "storage/fbl_logical_page.h"

class FBL_CountedPage : public FBL_LogicalPage {
 public:
  explicit FBL_CountedPage(FBL_IndexFile& index, u16 pageHeaderLength = 4);

  // Big page: -1 below its key, else 1. Else -1 below the first key, 1 above the last,
  // 0 between (the last key included).
  i32 CompareWithValue() override;
  // 370 when the page's counts do not fit the page.
  void ReadContents() override;

  bool FindValue(u32* count) override;
  FBL_ArraySet* LoadRangeAsArraySet(const FBL_BookMark& left, const FBL_BookMark& right) override;
  FBL_BitSet* LoadRangeAsBitSet(const FBL_BookMark& left, const FBL_BookMark& right, u32 bits) override;
  FBL_ArraySet* LoadFirstN(u32 n) override;
  FBL_ArraySet* LoadLastN(u32 n) override;
  FBL_BookMark* SetLeftBookMark(bool inclusive) override;
  FBL_BookMark* SetRightBookMark(bool inclusive) override;
  FBL_ArraySet* ConvertPointedSelection(FBL_ArraySet* set, const FBL_BookMark& left, const FBL_BookMark& right) override;
  void FindMinValue(u32& recID) override;
  void FindMaxValue(u32& recID) override;
  // A present pair changes nothing; a present key of a unique index throws 344.
  bool AddToCurrentPage() override;
  void AddToEmptyPage() override;
  // -10 below the first key; 10 above the last; a page of one key and the value equal:
  // 1 when the RecID is above every RecID of the page, -1 below every one, else 0; a
  // page of several keys: 0.
  i32 CompareWithPair() override;
  // An absent key or RecID changes nothing (on a big page too).
  bool DeleteFromCurrentPage() override;
  bool DontSplitContents() override;
  void FindMakePageOnAdding() override;
  void FindPageWithValue() override;
  void FindPageOnDeleting() override;
  u32 GetEmptyBytes() override;
  u32 GetNeedPlace() const override;
  void MoveContentsTo(char* copy, u32 physicalPage) override;
  u32 MoveHalfOfContents(char* copy) override;
  bool NeedToJoin() override;
  // Big page: true, nothing else changes. Else the first entry not below the value
  // (the end when none); found when it equals the value.
  bool SearchPlaceOfValueInArray() override;
  void SetPagesIfNotSplit() override;
  void Split() override;

  // The value array. Pages are never swapped in place (their words are swapped as they
  // are read), so the counted page's header needs no swapping here.
  virtual void SwapHeader() {}
  virtual bool HasRecIDLists() { return true; }
  // Makes room for a new entry at the place.
  virtual void PrepareSpaceForNewValue();
  // Removes the entry at the place; later entries move down, the freed end is zeroed.
  virtual void DeleteCurrentValue();
  // Bytes of the key of the entry.
  virtual u32 GetValueBytes(const char* entry);
  virtual char* GetLastValuePtr();
  // The entry's u32 count.
  virtual char* GetListInfoPtr(char* entry);
  // On to the next entry; false, unchanged, when entry lies at or past the array's end.
  virtual bool GetNextValuePtr(char*& entry);
  // Null at the first entry.
  virtual char* GetPrevValuePtr(char* entry);
  virtual u32 GetBytesInValueArray();
  // Sets the array's bytes and last entry's offset in header (null: the page's own).
  virtual void SetValueArray(u16 bytes, u16 lastOffset, char* header);
  // 4 x (RecIDs of the keys before the place); all RecID bytes for a place at the end.
  virtual u32 GetOffsetOfList();

  // Page location for adding (the group's pages, a big page corrected).
  void FindPageForAdding_aux();
  // The page in view is big: the pair's page among the run's pages, or a new page
  // before or after the run.
  void CorrectFoundPage();
  // Entry position of recID in the list of count entries starting at entry offset / 4;
  // whether it is there.
  bool FindPlaceForAdress(u32 offset, u32 count, u32& position);
  // Writes the current value as a new entry at entry (count 1), v + 1.
  void StoreNewValue(char* entry);
  // The place moves to the next entry; false at the end.
  bool GoToNextValue();
  // RecIDs of the keys of the whole run of the page in view.
  u32 CountOnBigPages();
  // The page in view is big: the run's page whose range takes the pair's RecID.
  void LocateBigPage();
  u32 GetFirstBigPage() const;
  u32 GetLastBigPage() const;
  bool IsPageBig() const;
  bool IsFirstBigPage() const;

  // A page without RecIDs holds no key (a failed change may leave an entry behind).
  u32 GetValueCount() { return GetRecIDCount() == 0 ? 0 : LoadU16(0); }
  u32 GetRecIDCount() { return LoadU16(2); }
  bool IsFound() const { return mFound; }
  // The place as a byte offset from the start of the value array.
  u32 GetPlace() const { return mPlace; }
  void SetPlace(u32 offset) { mPlace = offset; }
  void SetFound(bool found) { mFound = found; }
  // RecID entry i of the page in view.
  u32 RecIDAt(u32 i);
  // The key of an entry in host form (a copy, good until the next call).
  const char* KeyOf(const char* entry);
  // The current value against the key of an entry.
  i32 CompareKeyOf(const char* entry);
  // The count of an entry.
  u32 CountOf(char* entry);
  void SetCountOf(char* entry, u32 count);
  char* ValueArray() { return Data() + GetPageHeaderLength(); }
  char* PlacePtr() { return ValueArray() + mPlace; }

  // Sorted keys within and across pages, one key per page or run, ascending lists, run
  // bits right, counts that add up, keys in their hash groups, no page without RecIDs;
  // the first problem, empty when sound. The page in view is kept.
  std::string CheckPages() override;
  // The same for pages n - 1 ... n + 1 (a page without RecIDs passes: a failed change
  // may leave one, which the index still answers around).
  std::string CheckPagesNear(u32 n) override;
  // Key by key: every RecID of a key, across the pages of its run too, shares its rank.
  u32 GetSM(FBL_SM* sm, u32 rank) override;
  void ConvertSM(FBL_SM* in, FBL_SM* out) override;

 protected:
  u32 PairsOnPage() override { return GetRecIDCount(); }
  u32 RecIDOfPair(u32 i) override { return RecIDAt(i); }
  std::string CheckRange(u32 first, u32 last, bool whole);
  // The entry count of the key at the entry offset (RecID list start and length),
  // checked against the page (370).
  void ListOf(u32 offset, u32& start, u32& count);
  // Inserts (removes) RecID entry pos, moving the entries after it.
  void InsertRecIDEntry(u32 pos, u32 recID);
  void RemoveRecIDEntry(u32 pos);
  // The page for a value without making pages: the page that holds it or the last before
  // it (a big page corrected only by the caller).
  void LocatePage();
  // Narrows a page search by the page in view (c its comparison): before the page (its
  // run), or from its (its run's) end on; that end when it is the group's last page.
  u32 NarrowSearch(i32 c, u32& first, u32& last);
  // A new empty page at n (in view).
  void MakeEmptyPage(u32 n);
  // Calls take(entry offset, first RecID entry, end RecID entry) for each key of the
  // range in index order (the pages of a run one by one).
  template <class Take>
  void ForEachListInRange(const FBL_BookMark& left, const FBL_BookMark& right, Take take);

  u16 mEntrySize;
  bool mFound;
  u32 mPlace;
  std::vector<char> mKey;
};

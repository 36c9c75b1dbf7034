// FBL_UniquePage: the page layout of a unique index over fixed-size keys: a u32 item
// count, then items of (key, u32 RecID) in ascending key order, no two keys equal.
// Keys and RecIDs stay in the file's byte order on the page; a key is copied out and
// brought to host form before the field compares it, and the key the field writes is
// brought to the file's order in place.
#pragma once

#include <vector>

#include "storage/fbl_logical_page.h"

class FBL_UniquePage : public FBL_LogicalPage {
 public:
  explicit FBL_UniquePage(FBL_IndexFile& index);

  // -1 below the first key, 1 at or above the last key, 0 between.
  i32 CompareWithValue() override;
  // 370 when the page's count does not fit the page.
  void ReadContents() override;

  bool FindValue(u32* count) override;
  FBL_ArraySet* LoadRangeAsArraySet(const FBL_BookMark& left, const FBL_BookMark& right) override;
  FBL_BitSet* LoadRangeAsBitSet(const FBL_BookMark& left, const FBL_BookMark& right, u32 bits) override;
  FBL_ArraySet* LoadFirstN(u32 n) override { return LoadEnd(n, true); }
  FBL_ArraySet* LoadLastN(u32 n) override { return LoadEnd(n, false); }
  FBL_BookMark* SetLeftBookMark(bool inclusive) override;
  FBL_BookMark* SetRightBookMark(bool inclusive) override;
  FBL_ArraySet* ConvertPointedSelection(FBL_ArraySet* set, const FBL_BookMark& left, const FBL_BookMark& right) override;
  // Item by item, each key its own rank.
  u32 GetSM(FBL_SM* sm, u32 rank) override;
  void ConvertSM(FBL_SM* in, FBL_SM* out) override;
  // 344 when the value is on the page already.
  bool AddToCurrentPage() override;
  void AddToEmptyPage() override;
  // 370 when the value is not on the page.
  bool DeleteFromCurrentPage() override;
  u32 GetEmptyBytes() override;
  u32 GetNeedPlace() const override { return mItemSize; }
  void MoveContentsTo(char* copy, u32 physicalPage) override;
  u32 MoveHalfOfContents(char* copy) override;
  // Binary search for the first key not below the current value: the place; whether
  // that key equals the value.
  bool SearchPlaceOfValueInArray() override;
  void SetPagesIfNotSplit() override;

  bool IsFound() const { return mFound; }
  u32 GetPlace() const { return mPlace; }
  u32 GetCount() { return LoadU32(0); }
  // Items a page holds.
  u32 Capacity() const;
  // The RecID and the key (host form, into key) of item i of the page in view.
  u32 RecIDAt(u32 i) { return LoadU32(ItemOffset(i) + mValueSize); }
  const char* KeyAt(u32 i);

 protected:
  u32 PairsOnPage() override { return GetCount(); }
  u32 RecIDOfPair(u32 i) override { return RecIDAt(i); }

 private:
  u32 ItemOffset(u32 i) const { return 4 + i * mItemSize; }
  // The current value against the key of item i.
  i32 CompareKeyAt(u32 i);
  // Writes the current value and the RecID as item i.
  void PutItem(u32 i);
  // Calls take(RecID) for items from ... to of the pages of the range, in order.
  template <class Take>
  void ForEachInRange(const FBL_BookMark& left, const FBL_BookMark& right, Take take);

  u16 mItemSize;
  bool mFound;
  u32 mPlace;
  std::vector<char> mKey;
};

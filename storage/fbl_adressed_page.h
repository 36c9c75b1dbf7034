// FBL_AdressedPage: the page layout of byte-value indexes (FBL_SXOnBYTE). Every byte
// value is its own hash group, so the key takes no room: a page holds only the
// ascending RecIDs of records with its group's value, and the group's first page also
// keeps the number of RecIDs of the whole group.
//
//   bytes 0-3  u32 n: RecIDs on the page
//         4-7  u32 group total on the group's first page, 0 on its other pages
//         8 ...  n u32 RecIDs, ascending, none twice
//
// Within a group the pages follow each other in RecID order, so a pair is placed by its
// RecID alone. Words stay in the file's byte order on the page.
//
// Callers guarantee: the field hashes a key to the key itself over 256 groups (the Byte
// field's descriptor).
#pragma once

#include <string>

#include "storage/fbl_logical_page.h"

class FBL_AdressedPage : public FBL_LogicalPage {
 public:
  explicit FBL_AdressedPage(FBL_IndexFile& index);

  // 0 when the RecID is the page's first, -1 below it, 1 above the last, 0 between.
  i32 CompareWithValue() override;
  // 370 when the page's count does not fit the page.
  void ReadContents() override;

  bool FindValue(u32* count) override;
  FBL_ArraySet* LoadRangeAsArraySet(const FBL_BookMark& left, const FBL_BookMark& right) override;
  FBL_BitSet* LoadRangeAsBitSet(const FBL_BookMark& left, const FBL_BookMark& right, u32 bits) override;
  FBL_ArraySet* LoadFirstN(u32 n) override { return LoadEnd(n, true); }
  FBL_ArraySet* LoadLastN(u32 n) override { return LoadEnd(n, false); }
  // Bookmarks cover whole groups, that is whole byte values; the item is always 0.
  FBL_BookMark* SetLeftBookMark(bool inclusive) override;
  FBL_BookMark* SetRightBookMark(bool inclusive) override;
  // Byte fields are no pointer fields: null.
  FBL_ArraySet* ConvertPointedSelection(FBL_ArraySet* set, const FBL_BookMark& left,
                                        const FBL_BookMark& right) override;
  // A RecID the page holds already changes nothing.
  bool AddToCurrentPage() override;
  void AddToEmptyPage() override;
  // 370 when the page does not hold the RecID.
  bool DeleteFromCurrentPage() override;
  // Removing a group's first page moves the group total to the new first page.
  void DeleteLogicalPage(u32 n) override;
  // The group's last page when the RecID is not below it, else a search over the group.
  void FindMakePageOnAdding() override;
  u32 GetEmptyBytes() override;
  u32 GetNeedPlace() const override { return 4; }
  void MoveContentsTo(char* copy, u32 physicalPage) override;
  u32 MoveHalfOfContents(char* copy) override;
  void SetPagesIfNotSplit() override;
  std::string CheckPages() override;
  // Every RecID of a byte value shares its rank: the rank moves on at each group's first
  // page.
  u32 GetSM(FBL_SM* sm, u32 rank) override;
  // Byte fields are no pointer fields: nothing.
  void ConvertSM(FBL_SM* in, FBL_SM* out) override;

  u32 GetCount() { return LoadU32(0); }
  u32 GetGroupTotal() { return LoadU32(4); }
  u32 RecIDAt(u32 i) { return LoadU32(kHeader + 4 * i); }
  // RecIDs a page holds: 254 on 1 KB pages.
  u32 Capacity() const;

 protected:
  u32 PairsOnPage() override { return GetCount(); }
  u32 RecIDOfPair(u32 i) override { return RecIDAt(i); }

 private:
  static constexpr u32 kHeader = 8;

  // The first RecID of the page in view not below recID: its position, or n.
  u32 Search(u32 recID);
  // Raises or lowers the group total, on this page when it is the group's first, else
  // on the first page, bringing this page back into view.
  void ChangeGroupTotal(bool raise);
  // Calls take(page, n) for pages first ... last of a range, each in view.
  template <class Take>
  void ForEachPage(const FBL_BookMark& left, const FBL_BookMark& right, Take take);
};

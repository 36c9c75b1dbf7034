// FBL_StringPage: the counted page of string, text and binary keys (FBL_SXString): the
// RecID lists of FBL_CountedPage, with value entries of varying length.
//
//   bytes 0-1  u16 value count v        2-3  u16 RecID count r
//         4-5  u16 offset of the last value entry from the start of the value array
//         6-7  u16 bytes used by the value array
//   8 ...      v entries in ascending key order: a length byte L, L key bytes (the
//              field's stored key form) and a u32 RecID count; L + 5 bytes each
//   end - 4r ... end - 1   the RecID entries, as on a counted page
//
// Keys are found by a linear scan of the page. In a file of the
// other byte order a key's characters are stored in the other platform's set (Mac OS
// Roman for String, Text and VarChar keys; binary keys as they are).
//
// Callers guarantee what FBL_CountedPage asks; the field's stored key is a
// length-prefixed string of at most 255 bytes.
#pragma once

#include <vector>

#include "storage/fbl_counted_page.h"

class FBL_StringPage : public FBL_CountedPage {
 public:
  explicit FBL_StringPage(FBL_IndexFile& index);

  // 370 when the counts, the entries' lengths or the header's offsets do not fit the
  // page.
  void ReadContents() override;
  // Big page: found. Else the first entry not below the value (a scan from the first).
  bool SearchPlaceOfValueInArray() override;
  // 4 for a RecID alone, else the new entry (L + 5) and its RecID.
  u32 GetNeedPlace() const override;

  void PrepareSpaceForNewValue() override;
  void DeleteCurrentValue() override;
  u32 GetValueBytes(const char* entry) override;
  char* GetLastValuePtr() override;
  char* GetListInfoPtr(char* entry) override;
  bool GetNextValuePtr(char*& entry) override;
  char* GetPrevValuePtr(char* entry) override;
  u32 GetBytesInValueArray() override;
  void SetValueArray(u16 bytes, u16 lastOffset, char* header) override;

 private:
  static constexpr u32 kHeader = 8;

  // Bytes of the current value's stored key (its length byte included).
  u32 CurrentKeyBytes() const;

  mutable std::vector<char> mNewKey;
};

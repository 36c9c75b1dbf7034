// BF_BOOL (type 2): one bit per record. The column is a persistent bit set
// (FBL_BitSetFile, no header): record r is bit (r - 1) mod 8 of byte (r - 1) div 8, a
// set bit true, so a table with records has a column of ((highest - 1) div 8) + 1
// bytes. The field is always Indexed and stored and never Unique nor Nullable: it has
// no NULL bitmap and no index object; every search reads the column, and its sort map
// (false ranks 1, true 2) is built straight from the bits.
//
// The value is a 32-bit word holding 0 or 1 that the value pointer names for the
// field's whole life. Callers guarantee one thread at a time and that the column is
// open when records are written.
#pragma once

#include "foundation/fbl_sort_hash.h"
#include "kernel/fbl_base_field.h"

class BF_BOOL : public FBL_BaseField {
 public:
  using Value = u32;
  static constexpr u16 kAlwaysFlags = kFBL_Indexed | kFBL_Stored;
  static constexpr u16 kNeverFlags = kFBL_Unique | kFBL_UniqueCompanion | kFBL_Nullable;

  BF_BOOL();
  BF_BOOL(const char* name, u16 flags);

  // Any non-zero value is stored as true.
  void Put(bool value);
  bool Get() const { return *static_cast<const u32*>(GetValue()) != 0; }

  // True when the low-order byte of the source's value is not 0 (by the source's type);
  // a NULL source, a binary, BLOB, text or picture source gives false.
  void Assign(FBL_BaseField& source) override;
  void DoMethod(u32 recID, void* buffer) override;
  u32 GetBytes() const override { return 4; }
  // The column holds one bit a record, so a plain column is that many bytes long.
  u64 GetColumnLength(u32 maxRecID) const override;
  u32 GetMaxTextLength() const override { return 5; }
  const FBL_HashDS* GetHashDS() const override { return &kHashDS; }
  // True for a text beginning with "1" or, in any case, with "true".
  void SetString(const char* text) override;
  void ClearFlags(u16 flags, bool store) override;
  void SetFlags(u16 flags, bool store) override;

  // The live records whose bit is the value (*value 0: false); the caller owns the set.
  FBL_BitSet* Find(const void* value) override;
  FBL_ArraySet* FindAsArraySet(const void* value) override;
  // false < true; a missing bound is open (no bound at all: every live record).
  FBL_BitSet* Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded) override;
  FBL_ArraySet* FindAsArraySet(const void* left, bool leftIncluded, const void* right, bool rightIncluded) override;
  FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) override;
  FBL_String* GetTokenValue(char*& text) override;

  FBL_SecondaryIndex* NewSXObject(bool unique) override;
  void CreateIndex() override {}
  bool CheckIndexFile() override { return true; }
  // Only the sort map follows a record added or deleted.
  void AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap) override;
  void DeleteFromIndex(bool updateSortMap, u32 recID) override;
  int CompareValueWith(const void* key) override;
  int Compare(const void* a, const void* b) override;
  // The loaded map while it has an entry for every record id, else (with build) a new one.
  FBL_SM* GetSM(bool build) override;
  // False, with a line in the report when verbose, when the column's length is not the
  // one the table's highest record id needs.
  bool Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose) override;

  void MakeFile(u16 handle) override;
  void SetRecordsCount(u32 n) override;
  // Record 0 and a record past the column read false. Returns 1.
  u32 ReadRecord(u32 recID, char* buffer) override;
  void WriteRecord(u32 recID) override;
  void LoadOldValue() override;

  // A new sort map of highest record id + 1 entries: entry 0 is 1 when more than 2
  // records are live, each record's rank 2 when its bit is set and live, else 1.
  FBL_SM* BuildSM();
  // Writes min(n, column length) bytes of raw column bits at the start of the column
  // and flushes it; the column is not lengthened.
  void SetColumn(const u8* bits, u32 n);

  FBL_BitSetFile* GetColumn() const;

 private:
  static constexpr FBL_HashDS kHashDS = {FBL_SortHashOfByte, 2};

  u32 mData = 0;
};

// BF_TablePTR: the record pointer field, per record the record id of a record of
// another table (the pointed table). It joins the level tables of an inheritance chain
// and is the base of the object layer's object-pointer field. Its value is a u32 stored
// as a ULong is: one slot of 4 bytes per record id, byte-reversed in a data file of the
// other byte order. It is always Indexed and stored, and never Nullable. Keys compare
// unsigned; their hash groups follow that order (ids of 2^31 and above share the last).
//
// Callers guarantee what FBL_BaseField asks; the pointed table outlives the field.
#pragma once

#include "kernel/fbl_base_field.h"

class FBL_IndexedTable;

class BF_TablePTR : public FBL_BaseField {
 public:
  // No pointed table, value 0.
  BF_TablePTR();
  BF_TablePTR(const char* name, FBL_IndexedTable* table, u16 flags);

  u32 Get() const {
    Settle();
    return mData;
  }
  void Put(u32 recID) { SetValue(&recID); }

  FBL_IndexedTable* GetPointedTable() const { return mPointedTable; }
  void SetPointedTable(FBL_IndexedTable* table) { mPointedTable = table; }
  // The value becomes table's current record id (0 without a table).
  BF_TablePTR& operator=(const FBL_IndexedTable* table);

  using FBL_BaseField::Find;

  void CopyParameters(FBL_BaseField* source) override;
  // The first 32-bit word of the source's value buffer; a source of fewer than 4 bytes
  // gives its value zero-extended, read within its buffer.
  void Assign(FBL_BaseField& source) override;
  u32 GetBytes() const override { return 4; }
  u32 GetMaxTextLength() const override { return 10; }
  const FBL_HashDS* GetHashDS() const override;
  // Nullable is dropped: a table pointer has no NULL bitmap.
  void SetFlags(u16 flags, bool store) override;
  // Bounds are decimal texts, as a ULong parses them.
  FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) override;
  FBL_String* GetTokenValue(char*& text) override;
  int CompareValueWith(const void* key) override;
  int Compare(const void* a, const void* b) override;
  FBL_SecondaryIndex* NewSXObject(bool unique) override;
  u32 ReadRecord(u32 recID, char* buffer) override;
  void WriteRecord(u32 recID) override { WriteFixedRecord(recID); }
  void ConvertToNative(void* value, u32 length) override;

 private:
  FBL_IndexedTable* mPointedTable = nullptr;
  u32 mData = 0;
};

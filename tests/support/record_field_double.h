// The record part of the in-memory field doubles (text_field_double.h): records 1..n held in a vector, ReadRecord and WriteRecord over
// them as the kernel's fields behave (record id 0: the current record; a load makes
// the record current and clears the changed flag; an unknown record fails with the
// kernel's code), and the operations that the expression items never ask for.
// A derived double says how a record becomes the current value (Take), how it is read
// into a caller's buffer (Pack) and what the current value is as a record (Current).
// Counts the loads. Header only, so that benchmarks can use it too.
#pragma once

#include <vector>

#include "foundation/fbl_errors.h"
#include "kernel/fbl_base_field.h"
#include "kernel/obl_item.h"

template <class Record>
class RecordFieldDouble : public FBL_BaseField {
 public:
  using FBL_BaseField::FBL_BaseField;

  // The current value, as an assignment makes it.
  void Put(const Record& value) {
    Take(value);
    mChanged = 1;
  }

  u32 ReadRecord(u32 recID, char* buffer) override {
    if (!recID) recID = mRecID;
    if (!recID || recID > mRecords.size()) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no such record");
    mRecID = recID;
    ++mLoads;
    if (buffer) {
      Pack(mRecords[recID - 1], buffer);
    } else {
      Take(mRecords[recID - 1]);
      mChanged = 0;
    }
    return GetBytes();
  }
  void WriteRecord(u32 recID) override {
    if (!recID) recID = mRecID;
    if (recID > mRecords.size()) mRecords.resize(recID);
    mRecords[recID - 1] = Current();
    mChanged = 0;
  }

  // Not used by the items.
  void Assign(FBL_BaseField&) override {}
  const FBL_HashDS* GetHashDS() const override { return &kNoHash; }
  FBL_BitSet* Find(FBL_String*, bool, FBL_String*, bool) override { return nullptr; }
  FBL_String* GetTokenValue(char*&) override { return nullptr; }
  int CompareValueWith(const void*) override { return 0; }
  int Compare(const void*, const void*) override { return 0; }

  std::vector<Record> mRecords;
  u32 mLoads = 0;

 protected:
  // The start of a calculated field's DoMethod: the record becomes current; the tree,
  // or null (NULL set) when there is none or no buffer.
  OBL_Item* TreeFor(u32 recID, void* buffer) {
    mRecID = recID;
    OBL_Item* tree = buffer ? GetMethod() : nullptr;
    if (!tree) mIsNull = 1;
    return tree;
  }
  // The record as the current value, with its NULL state.
  virtual void Take(const Record& value) = 0;
  // The record's bytes into a caller's buffer (nothing by default).
  virtual void Pack(const Record& value, char* into) const {
    (void)value;
    (void)into;
  }
  // The current value as a record (NULL included).
  virtual Record Current() const = 0;

 private:
  static constexpr FBL_HashDS kNoHash = {nullptr, 0};
};

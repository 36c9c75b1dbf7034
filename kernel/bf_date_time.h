// The calendar field types: BF_DATE (type 12) on BF_LONG, BF_TIME (13) on BF_ULONG and
// BF_DateTime (14) on BF_LLong. They keep packed words (foundation/fbl_date_format.h):
// a date word year << 9 | month << 5 | day, compared as a signed 32-bit number so that
// dates sort by the calendar, negative years first; a time word hour << 12 | minute << 6
// | second, unsigned; a date-time one 64-bit value (date word << 32) | time word, signed,
// so that the date-times of one day sort by their time and a big-endian file holds the
// date word first. Storage, index keys, comparison, hashing and record reading and
// writing are those of the numeric bases; these classes add the text conversions,
// assignment between the calendar types and calculated values through text.
//
// Every text conversion runs in the date format of the database that owns the field's
// table: gDTFormat names that record while the conversion runs and what it named before
// afterwards. A field of no database converts with gDTFormat null (the system
// defaults). Callers guarantee one thread at a time: gDTFormat is process-wide.
#pragma once

#include "foundation/fbl_date_format.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_numeric.h"

// Points gDTFormat at the date format of the field's database for its scope (null when
// the field belongs to no database) and puts back what gDTFormat named.
class BF_DateFormatScope {
 public:
  explicit BF_DateFormatScope(const FBL_BaseField& field);
  ~BF_DateFormatScope() { gDTFormat = mSaved; }
  BF_DateFormatScope(const BF_DateFormatScope&) = delete;
  BF_DateFormatScope& operator=(const BF_DateFormatScope&) = delete;

 private:
  FBL_DTFormat* mSaved;
};

// Base: BF_LONG, BF_ULONG or BF_LLong; Code: the calendar type code.
template <class Base, u8 Code>
class BF_Calendar : public Base {
 public:
  using Value = typename Base::Value;
  static constexpr u8 kType = Code;

  BF_Calendar() = default;
  // The base's field, then the descriptor takes the calendar type code (a null name
  // makes no descriptor, as for every field).
  BF_Calendar(const char* name, u16 flags) : Base(name, flags) {
    if (FBL_tagField* tag = this->GetDescriptor()) tag->mType = Code;
  }

  using Base::Find;

  // A Date, Time or DateTime source gives its words by the table in the source; a
  // String or VarChar source is parsed as a text of the type; any other source leaves
  // the value as it was. The NULL flag is the source's, a NULL source gives 0.
  void Assign(FBL_BaseField& source) override;
  // The method's text (at most 63 characters) parsed as a text of the type; a NULL
  // result leaves the value 0.
  void DoMethod(u32 recID, void* buffer) override;
  u32 GetMaxTextLength() const override { return Code == kTypeTime ? 10 : 20; }
  FBL_String* GetString(u32 max) override;
  char* GetString(char* buffer, u16 size) override;
  void SetString(const char* text) override;
  // Bounds given as texts of the type; a missing bound stays open.
  FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) override;
  // The text at the position parsed as the type, given back as the decimal text of the
  // date word (Date, DateTime) or the time word (Time). The position does not move.
  FBL_String* GetTokenValue(char*& text) override;

  // A text of the type in the field's date format, as a value of the type (parts the
  // text does not give are 0).
  Value Parse(const char* text) const;

 private:
  // The new value and NULL flag, the changed flag set.
  void Take(Value value, bool isNull);
};

class BF_DATE : public BF_Calendar<BF_LONG, kTypeDate> {
 public:
  BF_DATE() = default;
  BF_DATE(const char* name, u16 flags) : BF_Calendar(name, flags) {}
};

class BF_TIME : public BF_Calendar<BF_ULONG, kTypeTime> {
 public:
  BF_TIME() = default;
  BF_TIME(const char* name, u16 flags) : BF_Calendar(name, flags) {}
};

class BF_DateTime : public BF_Calendar<BF_LLong, kTypeDateTime> {
 public:
  BF_DateTime() = default;
  BF_DateTime(const char* name, u16 flags) : BF_Calendar(name, flags) {}
};

extern template class BF_Calendar<BF_LONG, kTypeDate>;
extern template class BF_Calendar<BF_ULONG, kTypeTime>;
extern template class BF_Calendar<BF_LLong, kTypeDateTime>;

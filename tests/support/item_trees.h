// Expression trees built by hand, with the settings the parser gives its items:
// numbers and texts as constants, fields through the factory, comparisons through
// New_Func_Cmp, the logic items over the arguments in order. Also ProbeItem, an
// argument of set answers that counts how often it is asked.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "expressions/obl_item_const.h"
#include "expressions/obl_item_field.h"
#include "expressions/obl_item_func_cmp.h"
#include "foundation/fbl_array.h"

inline OBL_Item* Num(double value) { return new OBL_Item_Double(value); }
inline OBL_Item* Txt(const char* text) { return new OBL_Item_Str(text); }
inline OBL_Item* FieldItem(FBL_BaseField* field) { return OBL_Item_Field::Factory(field); }
inline OBL_Item* Cmp(OBL_Item* left, OBL_SQLtoken op, OBL_Item* right) {
  return OBL_Item_Func_Cmp::New_Func_Cmp(left, right, op);
}

template <class Logic>
OBL_Item* Nary(std::initializer_list<OBL_Item*> args) {
  FBL_Array<OBL_Item*> array;
  for (OBL_Item* a : args) array.Append(a);
  return new Logic(&array);
}
inline OBL_Item* And(std::initializer_list<OBL_Item*> args) { return Nary<OBL_Item_Func_Cmp_And>(args); }
inline OBL_Item* Or(std::initializer_list<OBL_Item*> args) { return Nary<OBL_Item_Func_Cmp_Or>(args); }
inline OBL_Item* Not(OBL_Item* arg) { return new OBL_Item_Func_Cmp_Not(arg); }
inline OBL_Item* IsNull(OBL_Item* arg) { return new OBL_Item_Func_Cmp_IsNull(arg); }
inline OBL_Item* IsNotNull(OBL_Item* arg) { return new OBL_Item_Func_Cmp_IsNotNull(arg); }

// Answers every numeric request with one value (or NULL) and its text with "P"; counts
// the requests; dirty and depending on one field as told. An integer probe holds its
// value in 64 bits (long_val: the low 32), a real one as a double.
class ProbeItem : public OBL_Item {
 public:
  explicit ProbeItem(double value, bool isNull = false, ResultType result = kResultInteger)
      : mInteger(static_cast<i64>(value)), mReal(value), mNull(isNull) {
    mResultType = result;
    mLengthType = kLengthBounded;
    mMaxLength = 1;
  }
  static ProbeItem* Integer(i64 value) {
    auto* p = new ProbeItem(0);
    p->mInteger = value;
    p->mReal = static_cast<double>(value);
    return p;
  }
  static ProbeItem* Real(double value) { return new ProbeItem(value, false, kResultDouble); }
  static ProbeItem* Null(ResultType result = kResultInteger) { return new ProbeItem(0, true, result); }

  i32 long_val(u32) override { return Ask() ? static_cast<i32>(static_cast<u32>(mInteger)) : 0; }
  i64 llong_val(u32) override { return Ask() ? mInteger : 0; }
  double double_val(u32) override { return Ask() ? mReal : 0.0; }
  char* str_val(u32, char* buffer, u32 size) override {
    const bool value = Ask();
    if (!buffer || !size) return buffer;
    const u32 n = (value && size >= 2) ? 1 : 0;
    if (n) buffer[0] = 'P';
    buffer[n] = '\0';
    return buffer + n;
  }
  using OBL_Item::str_val;
  bool IsDirty() override { return mDirty; }
  bool DependOn(FBL_BaseField* field) override { return field && field == mDependsOn; }

  i64 mInteger;
  double mReal;
  bool mNull;
  bool mDirty = false;
  FBL_BaseField* mDependsOn = nullptr;
  u32 mAsked = 0;

 private:
  // Counts the request and sets the NULL flag; whether there is a value.
  bool Ask() {
    ++mAsked;
    mIsNull = mNull;
    return !mNull;
  }
};

// A text of a set length per record (record r: lengths[r % count] letters 'a'), of a
// length type set on first use, for the length rule of the items that size their text
// from their arguments.
class SizedItem : public OBL_Item {
 public:
  SizedItem(u32 lengthType, std::vector<u32> lengths) : mSettle(lengthType), mLengths(std::move(lengths)) {
    mResultType = kResultString;
  }
  void setup_length_type() override { mLengthType = mSettle; }
  u32 define_length(u32 recID) override { return mLengths[recID % mLengths.size()]; }
  char* str_val(u32 recID, char* buffer, u32 size) override {
    mIsNull = 0;
    if (!buffer || !size) return buffer;
    const u32 n = std::min(define_length(recID), size - 1);
    std::memset(buffer, 'a', n);
    buffer[n] = '\0';
    return buffer + n;
  }
  using OBL_Item::str_val;

 private:
  u32 mSettle;
  std::vector<u32> mLengths;
};

// The eleven numeric field types: a fixed-size number per record id, the slot of record
// r at (r - 1) x width in the value file. One template, BF_Numeric, serves them all; a
// traits record per type gives what differs (value type, width, text length, hash
// descriptor, the expression value a calculated field takes). Values are held in an
// inline word that the value pointer names for the field's whole life. Multi-byte slots
// are byte-reversed in a data file of the other byte order, except the 3-byte types,
// whose three bytes are least significant first in memory and in every file.
//
// Rules every type keeps:
// - Text parses into 64 bits and is clamped to the type's range (integers); Float and
//   Double parse as double, Float rounded to single.
// - A floating-point value becomes an integer by truncation toward zero, saturated to
//   the range of the conversion's integer (i32 for Byte, Short, UShort, Medium and Long;
//   u32 for ULong and UMedium; i64 for Long Long; u64 for ULong Long), NaN giving 0; the
//   target then keeps the low-order bytes, as for every integer source.
// - Float and Double compare in a total order: numbers by value (-0.0 equals 0.0), every
//   NaN equal to every other NaN and above every number, +infinity included.
#pragma once

#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "kernel/fbl_base_field.h"

// Which expression value a calculated field of the type takes.
enum class BF_MethodValue { kLong, kLLong, kDouble };

// V: the value's type in memory (i32/u32 for the 3-byte types). I: the integer a
// floating-point value is converted through.
template <class V, class I, u8 Code, u32 Width, u32 MaxText, BF_MethodValue Method, FBL_SortHashFunc Hash,
          u16 Groups>
struct BF_NumericTraits {
  using Value = V;
  using Through = I;
  static constexpr u8 kType = Code;
  static constexpr u32 kWidth = Width;
  static constexpr u32 kMaxText = MaxText;
  static constexpr BF_MethodValue kMethod = Method;
  static constexpr bool kThreeBytes = Width == 3;
  static constexpr bool kReal = std::is_floating_point<V>::value;
  // Whether a slot is byte-reversed in a data file of the other byte order.
  static constexpr bool kReversed = Width > 1 && Width != 3;
  static constexpr FBL_HashDS kHashDS = {Hash, Groups};
};

using BF_ByteTraits = BF_NumericTraits<u8, i32, kTypeByte, 1, 3, BF_MethodValue::kLong, FBL_SortHashOfByte, 256>;
using BF_ShortTraits = BF_NumericTraits<i16, i32, kTypeShort, 2, 6, BF_MethodValue::kLong, FBL_SortHashOfShort, 256>;
using BF_UShortTraits =
    BF_NumericTraits<u16, i32, kTypeUShort, 2, 5, BF_MethodValue::kLong, FBL_SortHashOfUShort, 256>;
using BF_MediumTraits =
    BF_NumericTraits<i32, i32, kTypeMedium, 3, 8, BF_MethodValue::kLong, FBL_SortHashOfMedium, 256>;
using BF_UMediumTraits =
    BF_NumericTraits<u32, u32, kTypeUMedium, 3, 8, BF_MethodValue::kLong, FBL_SortHashOfULong, 256>;
using BF_LongTraits = BF_NumericTraits<i32, i32, kTypeLong, 4, 11, BF_MethodValue::kLong, FBL_SortHashOfLong, 256>;
using BF_ULongTraits = BF_NumericTraits<u32, u32, kTypeULong, 4, 10, BF_MethodValue::kLLong, FBL_SortHashOfULong, 256>;
using BF_LLongTraits = BF_NumericTraits<i64, i64, kTypeLLong, 8, 20, BF_MethodValue::kLLong, nullptr, 0>;
using BF_ULLongTraits = BF_NumericTraits<u64, u64, kTypeULLong, 8, 20, BF_MethodValue::kLLong, nullptr, 0>;
using BF_FloatTraits = BF_NumericTraits<float, i64, kTypeFloat, 4, 20, BF_MethodValue::kDouble, nullptr, 1>;
using BF_DoubleTraits = BF_NumericTraits<double, i64, kTypeDouble, 8, 50, BF_MethodValue::kDouble, nullptr, 1>;

// A number on its way between types: a signed, an unsigned or a floating-point value.
struct BF_Number {
  enum Kind { kSigned, kUnsigned, kReal } mKind = kSigned;
  i64 mSigned = 0;
  u64 mUnsigned = 0;
  double mReal = 0.0;

  static BF_Number Signed(i64 v) {
    BF_Number n;
    n.mKind = kSigned;
    n.mSigned = v;
    return n;
  }
  static BF_Number Unsigned(u64 v) {
    BF_Number n;
    n.mKind = kUnsigned;
    n.mUnsigned = v;
    return n;
  }
  static BF_Number Real(double v) {
    BF_Number n;
    n.mKind = kReal;
    n.mReal = v;
    return n;
  }
};

// The value of a field of any type in its buffer, by the field's type code (a calculated
// source is evaluated first by the caller). Texts come back unparsed: isText is set and
// the caller parses them by its own rules. Types without a number give 0.
BF_Number BF_ReadNumber(FBL_BaseField& source, bool& isText);

// Parses an integer at text (leading blanks, a sign, decimal digits; with prefixes also
// "0x" hexadecimal and a leading "0" octal) into 64 bits, saturating, and clamps it to
// [min, max]; end receives where the number stopped (text when there was none: value 0).
i64 BF_ParseSigned(const char* text, i64 min, i64 max, bool prefixes, const char** end);
u64 BF_ParseUnsigned(const char* text, u64 max, bool prefixes, const char** end);

// Truncation toward zero into I, saturated to I's range; NaN gives 0.
template <class I>
I BF_SaturateReal(double d) {
  if (d != d) return 0;
  constexpr I lo = std::numeric_limits<I>::min();
  constexpr I hi = std::numeric_limits<I>::max();
  // 2^digits, exactly: the first value above hi.
  constexpr double top = static_cast<double>(hi / 2 + 1) * 2.0;
  if (d >= top) return hi;
  if (d <= static_cast<double>(lo)) return lo;
  return static_cast<I>(d);
}

// Double to the nearest float; beyond the float range infinity (or the largest float when
// it is nearer), never undefined.
float BF_NarrowToFloat(double d);

template <class Traits>
class BF_Numeric : public FBL_BaseField {
 public:
  using Value = typename Traits::Value;

  BF_Numeric() {
    mValue = &mData;
    mFixedSlots = true;
  }
  BF_Numeric(const char* name, u16 flags) : FBL_BaseField(name, Traits::kType, flags | kFBL_Stored) {
    mValue = &mData;
    mFixedSlots = true;
  }

  // The value in memory form (the 3-byte types widened with their sign).
  Value Get() const {
    Settle();
    return Load(&mData);
  }
  void Put(Value v) {
    Word w = 0;
    Store(&w, v);
    SetValue(&w);
  }

  using FBL_BaseField::Find;

  void Assign(FBL_BaseField& source) override;
  void DoMethod(u32 recID, void* buffer) override;
  u32 GetBytes() const override { return Traits::kWidth; }
  u32 GetMaxTextLength() const override { return Traits::kMaxText; }
  const FBL_HashDS* GetHashDS() const override { return &Traits::kHashDS; }
  void SetString(const char* text) override;
  FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) override;
  FBL_String* GetTokenValue(char*& text) override;
  int CompareValueWith(const void* key) override {
    Settle();
    const int c = Compare(&mData, key);
    return (c > 0) - (c < 0);
  }
  int Compare(const void* a, const void* b) override;
  u8 GetHashValue(char* key) override;
  // Unique (FBL_SXUnique) or counted (FBL_SXNotUnique) keys; Byte fields have their own
  // kind (not connected yet: no index).
  FBL_SecondaryIndex* NewSXObject(bool unique) override;
  u32 ReadRecord(u32 recID, char* buffer) override;
  void WriteRecord(u32 recID) override { WriteFixedRecord(recID); }
  void ConvertToNative(void* value, u32 length) override;

  // The value at a buffer in memory form, and back (the 3-byte types: three bytes).
  static Value Load(const void* p);
  static void Store(void* p, Value v);
  // Text parsed by the type's rules (prefixes: "0x" and octal for the 64-bit types when
  // assigned from text).
  static Value Parse(const char* text, bool prefixes, const char** end);
  // A number of any kind fitted to the type.
  static Value Fit(const BF_Number& n);

 private:
  using Word = typename std::conditional<(sizeof(Value) > 4), u64, u32>::type;
  Word mData = 0;
};

// The classes the rest of the engine names; they derive so that the date, time and BLOB
// types can build on them. A type that overrides ReadRecord to read more than its slot
// and NULL bit clears mFixedSlots, so that a move reads it at once.
#define BF_DECLARE_NUMERIC(Name, Traits)                                        \
  class Name : public BF_Numeric<Traits> {                                     \
   public:                                                                     \
    Name() = default;                                                          \
    Name(const char* name, u16 flags) : BF_Numeric<Traits>(name, flags) {}     \
  };

BF_DECLARE_NUMERIC(BF_BYTE, BF_ByteTraits)
BF_DECLARE_NUMERIC(BF_SHORT, BF_ShortTraits)
BF_DECLARE_NUMERIC(BF_USHORT, BF_UShortTraits)
BF_DECLARE_NUMERIC(BF_Medium, BF_MediumTraits)
BF_DECLARE_NUMERIC(BF_UMedium, BF_UMediumTraits)
BF_DECLARE_NUMERIC(BF_LONG, BF_LongTraits)
BF_DECLARE_NUMERIC(BF_ULONG, BF_ULongTraits)
BF_DECLARE_NUMERIC(BF_LLong, BF_LLongTraits)
BF_DECLARE_NUMERIC(BF_ULLong, BF_ULLongTraits)
BF_DECLARE_NUMERIC(BF_FLOAT, BF_FloatTraits)
BF_DECLARE_NUMERIC(BF_DOUBLE, BF_DoubleTraits)

#undef BF_DECLARE_NUMERIC

extern template class BF_Numeric<BF_ByteTraits>;
extern template class BF_Numeric<BF_ShortTraits>;
extern template class BF_Numeric<BF_UShortTraits>;
extern template class BF_Numeric<BF_MediumTraits>;
extern template class BF_Numeric<BF_UMediumTraits>;
extern template class BF_Numeric<BF_LongTraits>;
extern template class BF_Numeric<BF_ULongTraits>;
extern template class BF_Numeric<BF_LLongTraits>;
extern template class BF_Numeric<BF_ULLongTraits>;
extern template class BF_Numeric<BF_FloatTraits>;
extern template class BF_Numeric<BF_DoubleTraits>;

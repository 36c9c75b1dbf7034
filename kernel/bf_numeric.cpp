// Invariants kept here:
// - The value word holds the value in its first GetBytes() bytes (the 3-byte types: three
//   bytes least significant first); the rest of the word is 0 after every assignment.
// - Every conversion into a type goes through Fit (numbers) or Parse (text), so each
//   rule of the header holds in one place.
#include "kernel/bf_numeric.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "foundation/fbl_number_text.h"
#include "foundation/fbl_string.h"
#include "kernel/fbl_database.h"
#include "kernel/obl_item.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sx_on_byte.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Anything that is not a hexadecimal digit, the terminating zero included, gives 99. That is above
// both 10 and 16, so a single comparison with the base ends a digit run.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Blanks, a sign and digits; the magnitude saturates at 2^64 - 1. False (and end at
// text) when there is no number.
bool ScanInteger(const char* text, bool prefixes, bool& negative, u64& magnitude, const char*& end) {
  negative = false;
  magnitude = 0;
  end = text;
  if (!text) return false;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  // With prefixes allowed, "0x1F" reads as 31 and "017" as 15. For octal the leading 0 is not
  // skipped, so a lone "0" still counts as a digit. "0x" with no hexadecimal digit after it reads
  // as 0 and stops at the x.
  if (prefixes && p[0] == '0') {
    if ((p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  const char* digits = p;
  bool saturated = false;
  for (; DigitValue(*p) < base; ++p) {
    const u64 d = static_cast<u64>(DigitValue(*p));
    // Tests whether magnitude * base + d would pass 2^64 - 1 without computing it. After
    // saturation the loop still consumes digits, so that end lands behind the whole number and not
    // in its middle.
    if (magnitude > (UINT64_MAX - d) / static_cast<u64>(base)) saturated = true;
    if (!saturated) magnitude = magnitude * static_cast<u64>(base) + d;
  }
  // Blanks and a sign may have been passed by now, but end still names the start of the text, so a
  // caller sees that nothing was consumed.
  if (p == digits) return false;
  if (saturated) magnitude = UINT64_MAX;
  end = p;
  return true;
}

}  // namespace

// A number outside min..max becomes the nearer bound, and a text without a number gives 0. A
// caller that must tell that 0 from a real one compares *end with text.
i64 BF_ParseSigned(const char* text, i64 min, i64 max, bool prefixes, const char** end) {
  bool negative;
  u64 magnitude;
  const char* stop;
  const bool found = ScanInteger(text, prefixes, negative, magnitude, stop);
  if (end) *end = stop;
  if (!found) return 0;
  // For min -8388608 the limit is 8388607 + 1 = 8388608, so "-9000000" gives min. Magnitudes below
  // the limit fit an i64, which makes the cast and negation free of overflow.
  if (negative) {
    // -min as a magnitude, without overflow for INT64_MIN.
    const u64 limit = static_cast<u64>(-(min + 1)) + 1;
    return magnitude >= limit ? min : -static_cast<i64>(magnitude);
  }
  return magnitude >= static_cast<u64>(max) ? max : static_cast<i64>(magnitude);
}

// A negative number gives 0 instead of wrapping to a large value, yet *end still moves past its
// digits. Larger numbers stop at max.
u64 BF_ParseUnsigned(const char* text, u64 max, bool prefixes, const char** end) {
  bool negative;
  u64 magnitude;
  const char* stop;
  const bool found = ScanInteger(text, prefixes, negative, magnitude, stop);
  if (end) *end = stop;
  if (!found || negative) return 0;
  return std::min(magnitude, max);
}

float BF_NarrowToFloat(double d) {
  // The test is written as a negation so that a NaN, which compares false with everything, takes
  // the plain cast. Values beyond FLT_MAX are handled by hand below because C++ leaves an
  // out-of-range double to float cast undefined.
  if (!(std::fabs(d) > FLT_MAX)) return static_cast<float>(d);
  // Past the largest float by half a unit in the last place or more: infinity.
  const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const float big = std::fabs(d) >= halfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
  return d < 0 ? -big : big;
}

// Reads the source's value by its type code, widened to 64 bits or a double. Texts are only
// flagged through isText, as how they parse depends on the target type; the caller must check the
// flag before using the 0 returned.
BF_Number BF_ReadNumber(FBL_BaseField& source, bool& isText) {
  isText = false;
  const void* p = source.GetValue();
  if (!p) return BF_Number::Signed(0);
  switch (source.GetType()) {
    case kTypeEnum:
    case kTypeByte:
      return BF_Number::Unsigned(*static_cast<const u8*>(p));
    case kTypeBoolean:
      return BF_Number::Unsigned(*static_cast<const u8*>(p) != 0 ? 1 : 0);
    case kTypeShort:
      return BF_Number::Signed(BF_SHORT::Load(p));
    case kTypeUShort:
      return BF_Number::Unsigned(BF_USHORT::Load(p));
    case kTypeLong:
      return BF_Number::Signed(BF_LONG::Load(p));
    case kTypeULong:
    case kTypeObjectPtr:
    case kTypeID:
      return BF_Number::Unsigned(BF_ULONG::Load(p));
    case kTypeMedium:
      return BF_Number::Signed(BF_Medium::Load(p));
    case kTypeUMedium:
      return BF_Number::Unsigned(BF_UMedium::Load(p));
    case kTypeLLong:
      return BF_Number::Signed(BF_LLong::Load(p));
    case kTypeULLong:
      return BF_Number::Unsigned(BF_ULLong::Load(p));
    case kTypeFloat:
      return BF_Number::Real(BF_FLOAT::Load(p));
    case kTypeDouble:
      return BF_Number::Real(BF_DOUBLE::Load(p));
    case kTypeString:
    case kTypeVarChar:
      isText = true;
      return BF_Number::Signed(0);
    default:
      // Binary, BLOB, text, picture and the record pointer carry no number.
      return BF_Number::Signed(0);
  }
}

// ---- the template ----------------------------------------------------------------

namespace {

// Limits for text parsing. The three-byte types are held in a wider Value, so numeric_limits would
// be too generous: signed ones span -8388608..8388607, unsigned ones 0..16777215. The maximum is a
// u64 because the largest unsigned 64-bit value does not fit an i64. Parse uses this only for
// integer types.
template <class Traits>
struct Range {
  using V = typename Traits::Value;
  static constexpr bool kSigned = std::is_signed<V>::value;
  static constexpr i64 kMin = Traits::kThreeBytes ? (kSigned ? -(i64(1) << 23) : 0)
                                                  : static_cast<i64>(std::numeric_limits<V>::min());
  static constexpr u64 kMax = Traits::kThreeBytes ? (kSigned ? (u64(1) << 23) - 1 : (u64(1) << 24) - 1)
                                                  : static_cast<u64>(std::numeric_limits<V>::max());
};

}  // namespace

// The value is copied bytewise, so p needs no alignment. For a signed three-byte type the bytes FE
// FF FF form 0x00FFFFFE; bit 23 is set, so the result is 0xFFFFFFFE, which is -2.
template <class Traits>
typename BF_Numeric<Traits>::Value BF_Numeric<Traits>::Load(const void* p) {
  if constexpr (Traits::kThreeBytes) {
    const u8* b = static_cast<const u8*>(p);
    u32 v = u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16);
    if constexpr (std::is_signed<Value>::value) {
      // Bit 23 is the sign: widen it into the upper byte.
      if (v & 0x00800000u) v |= 0xFF000000u;
      i32 s;
      std::memcpy(&s, &v, 4);
      return s;
    } else {
      return v;
    }
  } else {
    Value v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
}

// Writes just the type's own bytes. A caller storing into a wider word must zero it first, or
// stale upper bytes stay behind the value.
template <class Traits>
void BF_Numeric<Traits>::Store(void* p, Value v) {
  if constexpr (Traits::kThreeBytes) {
    const u32 u = static_cast<u32>(v);
    u8* b = static_cast<u8*>(p);
    b[0] = static_cast<u8>(u);
    b[1] = static_cast<u8>(u >> 8);
    b[2] = static_cast<u8>(u >> 16);
  } else {
    std::memcpy(p, &v, sizeof v);
  }
}

// Integer texts saturate at the type's limits, whereas Fit keeps the low-order bytes of a number.
// For an unsigned three-byte type the text "16777217" gives 16777215, but the number 16777217
// gives 1.
template <class Traits>
typename BF_Numeric<Traits>::Value BF_Numeric<Traits>::Parse(const char* text, bool prefixes, const char** end) {
  if constexpr (Traits::kReal) {
    const double d = FBL_ParseDouble(text, end);
    if constexpr (std::is_same<Value, float>::value)
      return BF_NarrowToFloat(d);
    else
      return d;
  } else if constexpr (Range<Traits>::kSigned) {
    return static_cast<Value>(
        BF_ParseSigned(text, Range<Traits>::kMin, static_cast<i64>(Range<Traits>::kMax), prefixes, end));
  } else {
    return static_cast<Value>(BF_ParseUnsigned(text, Range<Traits>::kMax, prefixes, end));
  }
}

template <class Traits>
typename BF_Numeric<Traits>::Value BF_Numeric<Traits>::Fit(const BF_Number& n) {
  if constexpr (Traits::kReal) {
    // A 64-bit integer goes straight to the nearest value, not through a rounded double.
    if (n.mKind == BF_Number::kSigned) return static_cast<Value>(n.mSigned);
    if (n.mKind == BF_Number::kUnsigned) return static_cast<Value>(n.mUnsigned);
    if constexpr (std::is_same<Value, float>::value)
      return BF_NarrowToFloat(n.mReal);
    else
      return n.mReal;
  } else {
    // All integer conversions meet in one 64-bit pattern, whose low-order bytes are the result.
    // 8388608 going into a signed three-byte type leaves the bytes 00 00 80, which Load reads as
    // -8388608.
    u64 bits;
    if (n.mKind == BF_Number::kSigned)
      bits = static_cast<u64>(n.mSigned);
    else if (n.mKind == BF_Number::kUnsigned)
      bits = n.mUnsigned;
    else  // a negative signed result widens with its sign, as every signed source does
      bits = static_cast<u64>(BF_SaturateReal<typename Traits::Through>(n.mReal));
    // The low-order bytes, read back in the type's own form.
    if constexpr (Traits::kThreeBytes) {
      const u8 bytes[3] = {static_cast<u8>(bits), static_cast<u8>(bits >> 8), static_cast<u8>(bits >> 16)};
      return Load(bytes);
    } else {
      // Narrowing through the unsigned type is plain modulo arithmetic; copying the bits then
      // gives the signed reading without an out-of-range signed conversion.
      const auto u = static_cast<typename std::make_unsigned<Value>::type>(bits);
      Value v;
      std::memcpy(&v, &u, sizeof v);
      return v;
    }
  }
}

template <class Traits>
void BF_Numeric<Traits>::Assign(FBL_BaseField& source) {
  // A calculated source is evaluated into its own value buffer first, because both its NULL flag
  // and its value are read afterwards.
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  const bool isNull = source.IsNull();
  // The new value is made aside: the source may be this field itself.
  Word w = 0;
  const u8 type = source.GetType();
  const bool threeBytes = Traits::kThreeBytes && (type == kTypeMedium || type == kTypeUMedium);
  if (!isNull && threeBytes && source.GetValue()) {
    // Both three-byte types share one layout, so a raw copy gives what Load and Fit would:
    // 16777215 unsigned becomes -1 signed.
    std::memcpy(&w, source.GetValue(), 3);
  } else if (!isNull) {
    bool isText;
    const BF_Number n = BF_ReadNumber(source, isText);
    // Only assignment to the signed 64-bit type accepts prefixes: there the text "010" gives 8,
    // while SetString makes it 10.
    if (isText)
      Store(&w, Parse(static_cast<const char*>(source.GetValue()), Traits::kType == kTypeLLong, nullptr));
    else
      Store(&w, Fit(n));
  }
  mPending = 0;
  mData = w;
  mIsNull = isNull;
  mChanged = 1;
}

template <class Traits>
void BF_Numeric<Traits>::DoMethod(u32 recID, void* buffer) {
  OBL_Item* method = GetMethod();
  if (!method || !buffer) {
    FBL_BaseField::DoMethod(recID, buffer);
    return;
  }
  mRecID = recID;
  BF_Number n;
  switch (Traits::kMethod) {
    case BF_MethodValue::kLong:
      n = BF_Number::Signed(method->long_val(recID));
      break;
    case BF_MethodValue::kLLong:
      n = BF_Number::Signed(method->llong_val(recID));
      break;
    case BF_MethodValue::kDouble:
      n = BF_Number::Real(method->double_val(recID));
      break;
  }
  // The flag is taken after the evaluation above, so that it belongs to this record. A NULL result
  // leaves the buffer of a three-byte type untouched; other types store the number the method
  // returned.
  mIsNull = method->mIsNull != 0;
  if (Traits::kThreeBytes && mIsNull) return;
  Store(buffer, Fit(n));
}

template <class Traits>
void BF_Numeric<Traits>::SetString(const char* text) {
  mPending = 0;
  // The whole word is cleared because Store fills only the type's width.
  mData = 0;
  Store(&mData, Parse(text, false, nullptr));
  mIsNull = 0;
  mChanged = 1;
}

template <class Traits>
FBL_BitSet* BF_Numeric<Traits>::Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) {
  // Each bound is parsed into a zeroed word, and a missing one is passed on as null to stay open.
  // An integer bound text without a number is not open: it searches from or to 0.
  Word low = 0;
  Word high = 0;
  if (left) Store(&low, Parse(left->c_str(), false, nullptr));
  if (right) Store(&high, Parse(right->c_str(), false, nullptr));
  return FBL_BaseField::Find(left ? &low : nullptr, leftIncluded, right ? &high : nullptr, rightIncluded);
}

// Moves text past the number read and returns a new string the caller owns. An integer field given
// "12,30" yields "12" and leaves text at the comma. If no integer is found the token is 0 and text
// stays put, so a loop over tokens must check for progress.
template <class Traits>
FBL_String* BF_Numeric<Traits>::GetTokenValue(char*& text) {
  const char* end = text;
  FBL_String* token = new FBL_String;
  if constexpr (Traits::kReal) {
    // The token keeps double precision even for a float field, as it does not go through Parse.
    token->SetDouble(FBL_ParseDouble(text, &end));
  } else {
    const Value v = Parse(text, false, &end);
    if constexpr (sizeof(Value) == 8 && std::is_signed<Value>::value)
      token->SetLLong(v);
    else if constexpr (sizeof(Value) == 8)
      token->SetULLong(v);
    else if constexpr (std::is_signed<Value>::value)
      token->SetInt(static_cast<i32>(v));
    else
      token->SetUInt(static_cast<u32>(v));
  }
  text = const_cast<char*>(end);
  return token;
}

template <class Traits>
int BF_Numeric<Traits>::Compare(const void* a, const void* b) {
  const Value x = Load(a);
  const Value y = Load(b);
  if constexpr (Traits::kType == kTypeByte) {
    // Bytes return their difference, so 3 against 10 gives -7; callers may rely on the sign alone.
    // Wider types compare instead, since a subtraction could overflow int.
    return static_cast<int>(x) - static_cast<int>(y);
  } else {
    if constexpr (Traits::kReal) {
      // Only a NaN differs from itself. Ranking NaNs equal to each other and above every number
      // keeps the order total; otherwise a NaN would compare equal to everything and break sorted
      // searches.
      const bool xNaN = x != x;
      const bool yNaN = y != y;
      if (xNaN || yNaN) return xNaN == yNaN ? 0 : (xNaN ? 1 : -1);
    }
    return x < y ? -1 : (y < x ? 1 : 0);
  }
}

// A null key hashes the field's current value.
template <class Traits>
u8 BF_Numeric<Traits>::GetHashValue(char* key) {
  if constexpr (Traits::kThreeBytes) {
    // The key widened to 4 bytes, in memory form, as the sort hashes take it.
    const Value v = key ? Load(key) : Get();
    return Traits::kHashDS.mHashFunc(&v);
  } else {
    return FBL_BaseField::GetHashValue(key);
  }
}

template <class Traits>
FBL_SecondaryIndex* BF_Numeric<Traits>::NewSXObject(bool unique) {
  // Byte fields take the byte-value kind, unique or not (it refuses no duplicate).
  if constexpr (Traits::kType == kTypeByte) {
    (void)unique;
    FBL_DataBase* db = GetDataBase();
    FBL_DataFile* file = db ? db->GetTemporaryDataFile(false) : nullptr;
    // Without a database or a temporary data file, a byte field gets no index object, so callers
    // must expect null.
    if (!file) return nullptr;
    // The unique_ptr frees the index if taking the ciphers throws; release then hands ownership to
    // the caller.
    std::unique_ptr<FBL_IndexFile> index(new FBL_SXOnBYTE(file, FileNameCode(kFBL_KindIndex, GetHandle()), this));
    TakeBaseObjectCiphers(*index);
    return index.release();
  } else {
    // Unique keys or counted ones.
    return NewFixedKeyIndex(unique);
  }
}

template <class Traits>
u32 BF_Numeric<Traits>::ReadRecord(u32 recID, char* buffer) {
  // Only a read into the field's own value clears the word, so bytes beyond the type's width do
  // not survive from the previous record.
  if (!buffer) mData = 0;
  return ReadFixedRecord(recID, buffer);
}

template <class Traits>
void BF_Numeric<Traits>::ConvertToNative(void* value, u32 length) {
  (void)length;
  // Reverses exactly one value of kWidth bytes whatever the length says. Reversal is its own
  // inverse, so a second call restores the bytes.
  if constexpr (Traits::kReversed) {
    u8* b = static_cast<u8*>(value);
    std::reverse(b, b + Traits::kWidth);
  }
}

// The member bodies live in this source file, so every traits type used elsewhere needs an
// instantiation here to link.
template class BF_Numeric<BF_ByteTraits>;
template class BF_Numeric<BF_ShortTraits>;
template class BF_Numeric<BF_UShortTraits>;
template class BF_Numeric<BF_MediumTraits>;
template class BF_Numeric<BF_UMediumTraits>;
template class BF_Numeric<BF_LongTraits>;
template class BF_Numeric<BF_ULongTraits>;
template class BF_Numeric<BF_LLongTraits>;
template class BF_Numeric<BF_ULLongTraits>;
template class BF_Numeric<BF_FloatTraits>;
template class BF_Numeric<BF_DoubleTraits>;

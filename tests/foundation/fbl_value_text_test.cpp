/*
 * Exercises the conversions between stored field values and their text: parsing into value bytes,
 * formatting back, the bare number parsers with their stop positions, and the lookup between type
 * codes and names. Parsed and Text wrap FBL_SetString and FBL_GetString around pre-filled buffers,
 * so an unwritten value or a misplaced terminator shows up in the result. The tests that cut text
 * to a size call the two functions directly and look at the bytes around the cut.
 */
#include "foundation/fbl_value_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/fbl_date_format.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_number_text.h"

namespace {

// The value bytes that text parses into, read back as T.
template <class T>
T Parsed(u8 type, const char* text, T initial = T()) {
  // The initial value lies over the filler, so a conversion that stores nothing hands it back
  // unchanged. The size passed is that of the whole buffer, not the width of T.
  unsigned char buf[16];
  std::memset(buf, 0xAB, sizeof buf);
  std::memcpy(buf, &initial, sizeof initial);
  FBL_SetString(buf, type, sizeof buf, text);
  T v;
  std::memcpy(&v, buf, sizeof v);
  return v;
}

// T must have the width that the type code stores, since only the address of v reaches the
// formatter. A size above 64 would overstate the buffer.
template <class T>
std::string Text(u8 type, T v, u32 size = 64) {
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  char* end = FBL_GetString(&v, type, buf, size);
  // The returned pointer must stand on the terminator, and the length check also rules out an
  // earlier NUL inside the text.
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(static_cast<size_t>(end - buf), std::strlen(buf));
  return buf;
}

struct IntCase {
  u8 type;
  const char* text;
  u64 expected;  // the stored bits, widened
};

// Reads through unsigned types of the stored width, so widening adds zeros and no sign bits: -2 as
// a Short is 0xFFFE. The default covers the four-byte types in the table, object pointers and IDs
// included.
u64 StoredBits(u8 type, const char* text) {
  switch (type) {
    case kTypeBoolean:
    case kTypeByte:
      return Parsed<u8>(type, text);
    case kTypeShort:
    case kTypeUShort:
      return Parsed<u16>(type, text);
    case kTypeLLong:
    case kTypeULLong:
      return Parsed<u64>(type, text);
    default:
      return Parsed<u32>(type, text);
  }
}

}  // namespace

TEST(ValueText, IntegerTextParsesAsThe32BitLibraryDid) {
  // Narrow types keep the low bits, so 300 as a Byte is 300 - 256 = 44 and 70000 as a Short is
  // 70000 - 65536 = 4464, while the 32 and 64 bit types clamp at their limits. A Boolean is 1 for
  // text that begins with "true" in either case, which is why "Trueish" passes and "T" does not.
  const IntCase cases[] = {
      {kTypeBoolean, "1", 1},
      {kTypeBoolean, "true", 1},
      {kTypeBoolean, "TRUE", 1},
      {kTypeBoolean, "Trueish", 1},
      {kTypeBoolean, "T", 0},
      {kTypeBoolean, "yes", 0},
      {kTypeBoolean, "0", 0},
      {kTypeBoolean, "", 0},
      {kTypeByte, "200", 200},
      {kTypeByte, "300", 44},
      {kTypeByte, "-1", 0xFF},
      {kTypeByte, "abc", 0},
      {kTypeShort, "-2", 0xFFFE},
      {kTypeShort, "70000", 4464},
      {kTypeUShort, "65535", 65535},
      {kTypeLong, "  -17xyz", 0xFFFFFFEF},
      {kTypeLong, "2147483647", 0x7FFFFFFF},
      {kTypeLong, "2147483648", 0x7FFFFFFF},  // clamped, not wrapped
      {kTypeLong, "-99999999999999999999", 0x80000000},
      {kTypeLong, "+12", 12},
      {kTypeLong, "", 0},
      {kTypeLong, "--5", 0},
      {kTypeULong, "4294967295", 0xFFFFFFFF},
      {kTypeULong, "4294967296", 0xFFFFFFFF},
      {kTypeULong, "-1", 0xFFFFFFFF},  // strtoul negates modulo 2^32
      {kTypeULong, "-5", 0xFFFFFFFB},
      {kTypeObjectPtr, "42", 42},
      {kTypeID, "7", 7},
      {kTypeLLong, "-9223372036854775808", 0x8000000000000000ull},
      {kTypeLLong, "9223372036854775808", 0x7FFFFFFFFFFFFFFFull},
      {kTypeLLong, "123456789012", 123456789012ull},
      {kTypeULLong, "18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
      {kTypeULLong, "99999999999999999999", 0xFFFFFFFFFFFFFFFFull},
      {kTypeULLong, "-1", 0xFFFFFFFFFFFFFFFFull},
  };
  for (const IntCase& c : cases)
    EXPECT_EQ(StoredBits(c.type, c.text), c.expected)
        << "type " << int(c.type) << " '" << c.text << "'";
}

TEST(ValueText, SixtyFourBitTextWithoutANumberLeavesTheValue) {
  // The initial values are not zero here because the default of zero could not tell a stored 0
  // from a value left alone.
  EXPECT_EQ(Parsed<i64>(kTypeLLong, "", 77), 77);
  EXPECT_EQ(Parsed<u64>(kTypeULLong, "x1", 78u), 78u);
  EXPECT_EQ(Parsed<u32>(11, "123", 5u), 5u);  // no such type: untouched
}

TEST(ValueText, IntegersFormatByType) {
  EXPECT_EQ(Text<u8>(kTypeBoolean, 1), "1");
  EXPECT_EQ(Text<u8>(kTypeByte, 255), "255");
  EXPECT_EQ(Text<i16>(kTypeShort, -32768), "-32768");
  EXPECT_EQ(Text<u16>(kTypeUShort, 65535), "65535");
  // The lowest value has no positive counterpart in its own width, so a formatter that simply
  // negated it would overflow.
  EXPECT_EQ(Text<i32>(kTypeLong, INT32_MIN), "-2147483648");
  EXPECT_EQ(Text<u32>(kTypeULong, UINT32_MAX), "4294967295");
  EXPECT_EQ(Text<u32>(kTypeID, 9), "9");
  EXPECT_EQ(Text<i64>(kTypeLLong, INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Text<u64>(kTypeULLong, UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(Text<u32>(1, 5), "");  // Enum has no conversion
}

TEST(ValueText, MediumIsThreeBytesLeastSignificantFirst) {
  unsigned char v[3];
  FBL_SetString(v, kTypeMedium, 3, "-2");
  EXPECT_EQ(v[0], 0xFE);
  EXPECT_EQ(v[1], 0xFF);
  EXPECT_EQ(v[2], 0xFF);
  char text[16];
  // Bit 23 has to be extended as the sign when the three bytes are read back; without that, FE FF
  // FF would print as 16777214.
  FBL_GetString(v, kTypeMedium, text, sizeof text);
  EXPECT_STREQ(text, "-2");

  // 16777215 is 2^24 - 1, all three bytes FF; the unsigned code must not read them as -1.
  FBL_SetString(v, kTypeUMedium, 3, "16777215");
  FBL_GetString(v, kTypeUMedium, text, sizeof text);
  EXPECT_STREQ(text, "16777215");
  FBL_SetString(v, kTypeMedium, 3, "8388607");
  FBL_GetString(v, kTypeMedium, text, sizeof text);
  EXPECT_STREQ(text, "8388607");
  FBL_SetString(v, kTypeMedium, 3, "8388608");  // wraps into the sign bit
  FBL_GetString(v, kTypeMedium, text, sizeof text);
  EXPECT_STREQ(text, "-8388608");
}

TEST(ValueText, FloatAndDoubleRoundTrip) {
  // Values with no more significant digits than the formats keep come back exactly.
  for (float f : {0.0f, 1.0f, -2.5f, 0.1f, 123456.0f, 1.5e-20f, 3.40282e38f, 1.17549e-38f}) {
    // 1.17549e-38 lies just below the smallest normal float, so the list covers a subnormal value
    // too.
    std::string t = Text<float>(kTypeFloat, f);
    EXPECT_EQ(Parsed<float>(kTypeFloat, t.c_str()), f) << t;
  }
  for (double d : {0.0, -1.0, 0.1, 1.0 / 3.0, 123456789012345.0, 2.2250738585072014e-308, 1e300}) {
    std::string t = Text<double>(kTypeDouble, d);
    double back = Parsed<double>(kTypeDouble, t.c_str());
    // The tolerance is relative, so zero must come back exactly, while a value that needs 17
    // digits may lose its last one.
    EXPECT_NEAR(back, d, std::fabs(d) * 1e-15) << t;
  }
  EXPECT_EQ(Parsed<double>(kTypeDouble, "0.1"), 0.1);
  EXPECT_EQ(Text<double>(kTypeDouble, 0.1), "0.1");
  EXPECT_EQ(Text<float>(kTypeFloat, 1e10f), "1E+10");
  EXPECT_EQ(Text<double>(kTypeDouble, 1e100), "1E+100");
  EXPECT_EQ(Text<double>(kTypeDouble, 1.0 / 3.0), "0.3333333333333333");
}

TEST(ValueText, DoubleTextReadsLikeAtof) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"", 0},      {"abc", 0}, {"  +2.5e3x", 2500}, {"-0.5", -0.5},        {".5", 0.5},
      {"0x10", 16}, {"0x", 0},  {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0},
      {"+-1", 0},   {"7.", 7},
      {"0x-6", 0},  {"0xnan", 0}, {"0x.8", 0.5},  // after "0x" only a hex digit or point counts
      // an exponent needs a digit after its one sign; without one the number ends before it
      {"0x45p+-3", 69}, {"0x45p-3", 8.625}, {"0x1p", 1}, {"1e+-3", 1}, {"2e", 2}, {"5E-1", 0.5},
  };
  // Exact comparison works because the results are exact or infinite: 0x45 is 69, and p-3 divides
  // it by 8 to give 8.625.
  for (const auto& c : cases) EXPECT_EQ(FBL_ParseDouble(c.text), c.expected) << c.text;
  EXPECT_TRUE(std::isinf(FBL_ParseDouble("INF")));
  // A NaN is unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(FBL_ParseDouble("nan")));
  EXPECT_EQ(Text<double>(kTypeDouble, HUGE_VAL), "INF");
  // 1e39 is finite as a double but exceeds the largest float, about 3.4e38.
  EXPECT_EQ(Parsed<float>(kTypeFloat, "1e39"), HUGE_VALF);  // beyond float: infinity
}

TEST(ValueText, NumberParsersReportWhereTheyStopped) {
  const char* text = "  12ab";
  const char* end = nullptr;
  EXPECT_EQ(FBL_ParseLong(text, &end), 12);
  // Two blanks and two digits are consumed, which makes the offset 4.
  EXPECT_EQ(end, text + 4);
  // With no digits the end goes back to the start of the text, which lets a caller tell a missing
  // number from a parsed zero.
  EXPECT_EQ(FBL_ParseULong("x", &end), 0u);
  EXPECT_STREQ(end, "x");
  // An exponent without digits is given back whole: parsing stops before the e, not after the
  // sign.
  FBL_ParseDouble("1.5e+", &end);
  EXPECT_STREQ(end, "e+");
  FBL_ParseDouble("0x-6", &end);
  EXPECT_STREQ(end, "x-6");
  FBL_ParseDouble("0x45p+-3", &end);
  EXPECT_STREQ(end, "p+-3");
}

TEST(ValueText, StringsAreCutToTheBuffer) {
  char v[8];
  std::memset(v, 'z', sizeof v);
  // The size includes the NUL, so 4 leaves room for three characters, and v[4] shows that nothing
  // is written beyond it.
  FBL_SetString(v, kTypeString, 4, "abcdef");
  EXPECT_STREQ(v, "abc");
  EXPECT_EQ(v[4], 'z');
  FBL_SetString(v, kTypeVarChar, 8, "");
  EXPECT_STREQ(v, "");
  std::memset(v, 'z', sizeof v);
  FBL_SetString(v, kTypeString, 0, "abc");  // no room even for the NUL
  EXPECT_EQ(v[0], 'z');

  char out[8];
  std::memset(out, 'q', sizeof out);
  EXPECT_EQ(FBL_GetString("hello world", kTypeVarChar, out, 6), out + 5);
  EXPECT_STREQ(out, "hello");
  // With size 0 the returned pointer is the buffer itself and no NUL is written there, so it must
  // not be taken for the end of a string.
  EXPECT_EQ(FBL_GetString("abc", kTypeString, out, 0), out);
  EXPECT_EQ(out[0], 'h');  // untouched
  EXPECT_EQ(FBL_GetString("x", kTypeFixedBinary, out, 8), out + 1);
}

TEST(ValueText, NumbersAreCutToTheBufferToo) {
  i32 v = -123456;
  char out[8];
  std::memset(out, 'q', sizeof out);
  // Digits are dropped from the right without any sign of it: -123456 in 4 bytes reads as -12.
  // Callers must provide room for the whole number.
  char* end = FBL_GetString(&v, kTypeLong, out, 4);
  EXPECT_STREQ(out, "-12");
  EXPECT_EQ(end, out + 3);
  // Checked before the next call, whose 5 bytes put their NUL into out[4].
  EXPECT_EQ(out[4], 'q');
  double d = 1.0 / 3.0;
  end = FBL_GetString(&d, kTypeDouble, out, 5);
  EXPECT_STREQ(out, "0.33");
  EXPECT_EQ(end, out + 4);
}

TEST(ValueText, TypeNames) {
  EXPECT_STREQ(FBL_GetTypeName(kTypeLong).c_str(), "Long");
  EXPECT_STREQ(FBL_GetTypeName(kTypeLDouble).c_str(), "Long Double");
  EXPECT_STREQ(FBL_GetTypeName(kTypeULLong).c_str(), "ULong Long");
  EXPECT_TRUE(FBL_GetTypeName(11).IsEmpty());
  EXPECT_TRUE(FBL_GetTypeName(16).IsEmpty());
  EXPECT_EQ(FBL_GetTypeName(0).GetBuffer(), nullptr);
  EXPECT_EQ(FBL_GetTypeName(kTypeID).GetBuffer(), nullptr);
  EXPECT_EQ(FBL_GetTypeName(200).GetBuffer(), nullptr);

  // Every name given out must lead back to its own code, so two codes in this range cannot share
  // one. kTypeLDouble stays outside the loop because its display name is not accepted on the way
  // back; only "LDouble" is.
  for (u8 code = 1; code < kTypeLDouble; ++code) {
    FBL_String name = FBL_GetTypeName(code);
    if (!name.IsEmpty()) {
      EXPECT_EQ(FBL_GetTypeFromString(name), code) << name.c_str();
    }
  }
  EXPECT_EQ(FBL_GetTypeFromString("Long Double"), 0);
  EXPECT_EQ(FBL_GetTypeFromString("LDouble"), kTypeLDouble);
  EXPECT_EQ(FBL_GetTypeFromString("ID"), kTypeID);
  EXPECT_EQ(FBL_GetTypeFromString("string"), 0);
  EXPECT_EQ(FBL_GetTypeFromString(""), 0);
  EXPECT_EQ(FBL_GetTypeFromString(FBL_String()), 0);
}

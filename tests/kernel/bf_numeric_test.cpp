// The numeric field types in containers of each byte order: text in and out at each
// type's limits, the stored slots and their bytes, NULL records, order, assignment
// across types, tokens, hashes and calculated values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_value_text.h"
#include "kernel/bf_numeric.h"
#include "storage/fbl_bit_set_file.h"
#include "tests/support/field_fixture.h"

namespace {

std::string Text(FBL_BaseField& f) {
  char buffer[64];
  f.GetString(buffer, sizeof buffer);
  return buffer;
}

class NumericTest : public FieldFixture {
 protected:
  FBL_BaseField* Add(u8 type, u16 flags = kFBL_Nullable, bool connect = true) {
    return Adopt(NewNumericField(type, "N", flags), connect);
  }
};

// Texts in ascending order of their values, with the text each value reads back as.
struct TypeCase {
  u8 type;
  u32 width;
  std::vector<std::pair<const char*, const char*>> values;
};

const TypeCase kTypeCases[] = {
    {kTypeByte, 1, {{"-1", "0"}, {"1", "1"}, {"200", "200"}, {"300", "255"}}},
    {kTypeShort, 2, {{"-40000", "-32768"}, {"-1", "-1"}, {"258", "258"}, {"32767", "32767"}}},
    {kTypeUShort, 2, {{"-3", "0"}, {"12", "12"}, {"99999", "65535"}}},
    {kTypeMedium, 3, {{"-9000000", "-8388608"}, {"-2", "-2"}, {"8388607", "8388607"}}},
    {kTypeUMedium, 3, {{"-1", "0"}, {"8388608", "8388608"}, {"20000000", "16777215"}}},
    {kTypeLong, 4, {{"-99999999999", "-2147483648"}, {"0", "0"}, {"16909060", "16909060"}, {"2147483647", "2147483647"}}},
    {kTypeULong, 4, {{"-1", "0"}, {"3000000000", "3000000000"}, {"99999999999", "4294967295"}}},
    {kTypeLLong, 8,
     {{"-99999999999999999999", "-9223372036854775808"},
      {"-5000000000", "-5000000000"},
      {"9223372036854775807", "9223372036854775807"}}},
    {kTypeULLong, 8,
     {{"-1", "0"}, {"5000000000", "5000000000"}, {"99999999999999999999", "18446744073709551615"}}},
    {kTypeFloat, 4, {{"-1e39", "-INF"}, {"-1.5", "-1.5"}, {"0.1", "0.1"}, {"3.4028235e38", "3.40282E+38"}}},
    {kTypeDouble, 8,
     {{"-1e308", "-1E+308"}, {"-0.25", "-0.25"}, {"0.1", "0.1"}, {"1.7976931348623157e308", "1.797693134862316E+308"}}},
};

// Write, read back after reopening, NULL, order and the stored bytes, for every type.
TEST_P(NumericTest, EveryTypeAtItsLimits) {
  std::vector<FBL_BaseField*> fields;
  for (const TypeCase& c : kTypeCases) fields.push_back(Add(c.type));
  mTable->CreateAll();
  std::vector<std::vector<std::vector<u8>>> held(std::size(kTypeCases));
  for (size_t t = 0; t < std::size(kTypeCases); ++t) {
    const TypeCase& c = kTypeCases[t];
    FBL_BaseField* f = fields[t];
    SCOPED_TRACE(FBL_GetTypeName(c.type).c_str());
    EXPECT_EQ(f->GetBytes(), c.width);
    for (u32 r = 1; r <= c.values.size(); ++r) {
      f->SetString(c.values[r - 1].first);
      EXPECT_EQ(Text(*f), c.values[r - 1].second) << c.values[r - 1].first;
      held[t].emplace_back(static_cast<u8*>(f->GetValue()), static_cast<u8*>(f->GetValue()) + c.width);
      f->WriteRecord(r);
    }
    f->SetBlank();
    f->WriteRecord(static_cast<u32>(c.values.size()) + 1);
  }
  ReopenWorld();
  fields.clear();
  for (const TypeCase& c : kTypeCases) fields.push_back(Add(c.type));
  mTable->OpenAll();
  for (size_t t = 0; t < std::size(kTypeCases); ++t) {
    const TypeCase& c = kTypeCases[t];
    FBL_BaseField* f = fields[t];
    SCOPED_TRACE(FBL_GetTypeName(c.type).c_str());
    for (u32 r = 1; r <= c.values.size(); ++r) {
      EXPECT_EQ(f->ReadRecord(r, nullptr), c.width);
      EXPECT_FALSE(f->IsNull());
      EXPECT_EQ(Text(*f), c.values[r - 1].second);
      // The slot: reversed over its width in a swapped file, except 1 and 3 bytes.
      std::vector<u8> raw(c.width);
      f->GetValueFile()->SetPosition(u64(r - 1) * c.width);
      f->GetValueFile()->Read(reinterpret_cast<char*>(raw.data()), c.width);
      std::vector<u8> expect = held[t][r - 1];
      if (Swapped() && c.width != 3) std::reverse(expect.begin(), expect.end());
      EXPECT_EQ(raw, expect);
      if (r > 1) {
        const std::vector<u8>& lower = held[t][r - 2];
        EXPECT_GT(f->CompareValueWith(lower.data()), 0);
        EXPECT_GT(f->Compare(held[t][r - 1].data(), lower.data()), 0);
        EXPECT_LT(f->Compare(lower.data(), held[t][r - 1].data()), 0);
      }
      EXPECT_EQ(f->CompareValueWith(held[t][r - 1].data()), 0);
    }
    // A NULL record reads as 0 with the flag set, whatever its slot holds.
    const u32 nullRec = static_cast<u32>(c.values.size()) + 1;
    f->GetValueFile()->SetPosition(u64(nullRec - 1) * c.width);
    f->GetValueFile()->Write("\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F", c.width);
    f->ReadRecord(nullRec, nullptr);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(std::vector<u8>(static_cast<u8*>(f->GetValue()), static_cast<u8*>(f->GetValue()) + c.width),
              std::vector<u8>(c.width, 0));
    EXPECT_EQ(f->GetString(100u), nullptr);
  }
  mTable->CloseAll();
}

// The byte layout of a slot in each order: big-endian files hold the most significant
// byte first, the 3-byte types keep least significant first everywhere.
TEST_P(NumericTest, SlotBytesFollowTheFilesOrder) {
  BF_LONG* l = static_cast<BF_LONG*>(Add(kTypeLong, 0));
  BF_Medium* m = static_cast<BF_Medium*>(Add(kTypeMedium, 0));
  BF_DOUBLE* d = static_cast<BF_DOUBLE*>(Add(kTypeDouble, 0));
  mTable->CreateAll();
  l->Put(1);
  l->WriteRecord(1);
  m->Put(-2);
  m->WriteRecord(1);
  d->Put(1.0);
  d->WriteRecord(1);
  auto raw = [](FBL_BaseField* f) {
    std::string s(f->GetBytes(), '\0');
    f->GetValueFile()->SetPosition(0);
    f->GetValueFile()->Read(&s[0], f->GetBytes());
    return s;
  };
  const bool big = FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder;
  EXPECT_EQ(raw(l), big ? std::string("\0\0\0\1", 4) : std::string("\1\0\0\0", 4));
  EXPECT_EQ(raw(m), std::string("\xFE\xFF\xFF", 3));
  EXPECT_EQ(raw(d), big ? std::string("\x3F\xF0\0\0\0\0\0\0", 8) : std::string("\0\0\0\0\0\0\xF0\x3F", 8));
  m->ReadRecord(1, nullptr);
  EXPECT_EQ(m->Get(), -2);
  EXPECT_EQ(Text(*m), "-2");
  mTable->CloseAll();
}

// A field of any type code for sources the numeric types do not cover.
class RawField : public BF_LONG {
 public:
  RawField(u8 type, const void* bytes, size_t n) : BF_LONG("Raw", 0) {
    GetDescriptor()->mType = type;
    std::memcpy(mBuffer, bytes, n);
    mValue = mBuffer;
    mIsNull = 0;
  }
  char mBuffer[32] = {};
};

struct AssignCase {
  u8 from;
  const char* text;
  u8 to;
  const char* expect;
};

const AssignCase kAssignCases[] = {
    {kTypeUMedium, "8388608", kTypeLong, "8388608"},
    {kTypeUMedium, "8388608", kTypeULong, "8388608"},
    {kTypeUMedium, "8388608", kTypeLLong, "8388608"},
    {kTypeUMedium, "8388608", kTypeDouble, "8388608"},
    {kTypeUMedium, "16777215", kTypeMedium, "-1"},
    {kTypeMedium, "-1", kTypeUMedium, "16777215"},
    {kTypeMedium, "-1", kTypeLong, "-1"},
    {kTypeMedium, "-8388608", kTypeLLong, "-8388608"},
    {kTypeLong, "300", kTypeByte, "44"},
    {kTypeLong, "-1", kTypeUShort, "65535"},
    {kTypeLong, "-1", kTypeULong, "4294967295"},
    {kTypeLong, "-7", kTypeFloat, "-7"},
    {kTypeLong, "16777217", kTypeMedium, "1"},
    {kTypeLLong, "-5000000000", kTypeLong, "-705032704"},
    {kTypeULLong, "18446744073709551615", kTypeDouble, "1.844674407370955E+19"},
    {kTypeULLong, "18446744073709551615", kTypeShort, "-1"},
    {kTypeULong, "4294967295", kTypeLLong, "4294967295"},
    {kTypeShort, "-2", kTypeULLong, "18446744073709551614"},
    {kTypeDouble, "300.7", kTypeByte, "44"},
    {kTypeDouble, "-2.9", kTypeShort, "-2"},
    {kTypeDouble, "nan", kTypeLong, "0"},
    {kTypeDouble, "nan", kTypeULLong, "0"},
    {kTypeDouble, "1e20", kTypeLong, "2147483647"},
    {kTypeDouble, "-1e20", kTypeULong, "0"},
    {kTypeDouble, "-1e20", kTypeLLong, "-9223372036854775808"},
    {kTypeDouble, "1e30", kTypeULLong, "18446744073709551615"},
    {kTypeDouble, "1e20", kTypeUMedium, "16777215"},
    {kTypeDouble, "1e39", kTypeFloat, "INF"},
    {kTypeDouble, "0.1", kTypeFloat, "0.1"},
    {kTypeFloat, "0.5", kTypeDouble, "0.5"},
    {kTypeByte, "255", kTypeShort, "255"},
};

TEST_P(NumericTest, AssignAcrossTypes) {
  for (const AssignCase& c : kAssignCases) {
    SCOPED_TRACE(std::string(FBL_GetTypeName(c.from).c_str()) + " " + c.text + " -> " +
                 FBL_GetTypeName(c.to).c_str());
    std::unique_ptr<FBL_BaseField> from(NewNumericField(c.from, "From", 0));
    std::unique_ptr<FBL_BaseField> to(NewNumericField(c.to, "To", 0));
    from->SetString(c.text);
    to->Assign(*from);
    EXPECT_EQ(Text(*to), c.expect);
    EXPECT_TRUE(to->IsChanged());
  }
}

TEST_P(NumericTest, AssignFromOtherKindsOfField) {
  struct Case {
    u8 from;
    const char* bytes;
    size_t n;
    u8 to;
    const char* expect;
  };
  const Case cases[] = {
      {kTypeBoolean, "\x05", 1, kTypeShort, "1"},
      {kTypeBoolean, "\x01", 1, kTypeDouble, "1"},
      {kTypeString, "  -42xyz", 9, kTypeLong, "-42"},
      {kTypeVarChar, "70000", 6, kTypeUShort, "65535"},
      {kTypeString, "0x10", 5, kTypeLLong, "16"},
      {kTypeString, "0x10", 5, kTypeLong, "0"},
      {kTypeString, "2.5e3", 6, kTypeFloat, "2500"},
      {kTypeFixedBinary, "\x09\x09", 2, kTypeLong, "0"},
      {kTypeBLOB, "\x09\x09", 2, kTypeLong, "0"},
      {kTypeRecPtr, "\x09\x09", 2, kTypeLong, "0"},
      {kTypeID, "\xFF\xFF\xFF\xFF", 4, kTypeLLong, "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    RawField from(c.from, c.bytes, c.n);
    std::unique_ptr<FBL_BaseField> to(NewNumericField(c.to, "To", 0));
    to->SetString("77");
    to->Assign(from);
    EXPECT_EQ(Text(*to), c.expect);
  }
  // A NULL source gives 0 and NULL.
  FBL_BaseField* source = Add(kTypeLong);
  source->SetString("5");
  source->SetBlank();
  BF_ULONG target("T", kFBL_Nullable);
  target.SetString("9");
  target.Assign(*source);
  EXPECT_TRUE(target.IsNull());
  EXPECT_EQ(target.Get(), 0u);
  // A field assigned from itself keeps its value, and a NULL stays NULL.
  for (u8 type : {kTypeByte, kTypeMedium, kTypeLong, kTypeLLong, kTypeDouble}) {
    std::unique_ptr<FBL_BaseField> self(NewNumericField(type, "Self", kFBL_Nullable));
    self->SetString("-7");
    const std::string before = Text(*self);
    self->Assign(*self);
    EXPECT_EQ(Text(*self), before) << FBL_GetTypeName(type).c_str();
    self->SetBlank();
    self->Assign(*self);
    EXPECT_TRUE(self->IsNull());
  }
}

// Float and Double order every pair of values: NaN above every number, -0.0 = 0.0.
TEST_P(NumericTest, FloatingPointTotalOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {-inf, -1.0, -0.0, 0.0, 1.0, inf, nan, -nan};
  const int rank[] = {0, 1, 2, 2, 3, 4, 5, 5};
  BF_DOUBLE d;
  BF_FLOAT f;
  for (size_t i = 0; i < std::size(values); ++i) {
    for (size_t j = 0; j < std::size(values); ++j) {
      const int expect = rank[i] < rank[j] ? -1 : (rank[i] > rank[j] ? 1 : 0);
      EXPECT_EQ(d.Compare(&values[i], &values[j]), expect) << i << " " << j;
      const float a = static_cast<float>(values[i]);
      const float b = static_cast<float>(values[j]);
      EXPECT_EQ(f.Compare(&a, &b), expect) << i << " " << j;
    }
  }
}

TEST_P(NumericTest, TokensAndHashes) {
  // The token's canonical text, and how many characters it took.
  struct Token {
    u8 type;
    const char* text;
    const char* expect;
    size_t used;
  };
  const Token tokens[] = {{kTypeLLong, "-5000000000 rest", "-5000000000", 11},
                          {kTypeByte, "300,", "255", 3},
                          {kTypeULong, "-4", "0", 2},
                          {kTypeDouble, "2.5e3x", "2500", 5},
                          {kTypeDouble, "x1", "0", 0}};
  for (const Token& t : tokens) {
    std::unique_ptr<FBL_BaseField> f(NewNumericField(t.type, "T", 0));
    std::string text(t.text);
    char* p = &text[0];
    std::unique_ptr<FBL_String> token(f->GetTokenValue(p));
    EXPECT_STREQ(token->c_str(), t.expect) << t.text;
    EXPECT_EQ(static_cast<size_t>(p - &text[0]), t.used) << t.text;
  }

  // Every UMedium value falls into group 0; Medium hashes its widened value.
  BF_UMedium um;
  for (i32 v : {0, 1, 8388608, 16777215}) {
    um.Put(static_cast<u32>(v));
    EXPECT_EQ(um.GetHashValue(nullptr), 0);
  }
  // Hash groups follow value order, on every host: each type's least value falls into
  // group 0 and its greatest into group 255 (UMedium: 0); an index key hashes as the
  // value it was made from.
  for (const TypeCase& c : kTypeCases) {
    std::unique_ptr<FBL_BaseField> f(NewNumericField(c.type, "H", 0));
    if (!f->GetHashDS()->mHashFunc) continue;
    SCOPED_TRACE(FBL_GetTypeName(c.type).c_str());
    std::vector<int> groups;
    for (const auto& v : c.values) {
      f->SetString(v.first);
      groups.push_back(f->GetHashValue(nullptr));
      char key[8] = {};
      f->PutValueToIndex(key);
      EXPECT_EQ(f->GetHashValue(key), groups.back()) << v.first;
    }
    EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end()));
    EXPECT_EQ(groups.front(), 0);
    EXPECT_EQ(groups.back(), c.type == kTypeUMedium ? 0 : 255);
  }
  EXPECT_EQ(BF_LLong().GetHashDS()->mGroups, 0);
  EXPECT_EQ(BF_LLong().GetHashDS()->mHashFunc, nullptr);
  EXPECT_EQ(BF_FLOAT().GetHashDS()->mGroups, 1);
  EXPECT_EQ(BF_SHORT().GetMaxTextLength(), 6u);
  EXPECT_EQ(BF_DOUBLE().GetMaxTextLength(), 50u);
  // Range searches parse their bounds and then go through the index; a field that is
  // not connected has none and finds nothing.
  FBL_String low("1");
  BF_LONG l;
  std::unique_ptr<FBL_BitSet> none(l.Find(&low, true, nullptr, false));
  EXPECT_TRUE(none->IsEmpty());
}

// Calculated fields take the value of their expression, narrowed to the type.
TEST_P(NumericTest, CalculatedFields) {
  struct Case {
    u8 type;
    double value;
    const char* expect;
  };
  const Case cases[] = {{kTypeLong, 7, "7"},          {kTypeByte, 300, "44"},
                        {kTypeMedium, -1, "-1"},      {kTypeULong, 4294967301.0, "5"},
                        {kTypeLLong, -5e9, "-5000000000"}, {kTypeFloat, 0.1, "0.1"},
                        {kTypeDouble, 0.1, "0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FBL_GetTypeName(c.type).c_str());
    FBL_BaseField* f = Add(c.type, kFBL_Nullable, false);
    f->SetMethod("something", false, false);
    f->GetDescriptor()->mMethod = new FixedItem(c.value);
    f->ConnectToTable(mTable.get(), true, true);
    EXPECT_EQ(f->GetValueFile(), nullptr);
    EXPECT_EQ(Text(*f), c.expect);
  }
  BF_FLOAT* single = static_cast<BF_FLOAT*>(mFields[5].get());
  single->DoMethod(1, single->GetValue());
  EXPECT_EQ(single->Get(), 0.1f);
  BF_Medium* medium = static_cast<BF_Medium*>(mFields[2].get());
  medium->DoMethod(1, medium->GetValue());
  EXPECT_EQ(std::string(static_cast<char*>(medium->GetValue()), 3), "\xFF\xFF\xFF");

  // A calculated source is evaluated by Assign.
  BF_DOUBLE target;
  target.Assign(*mFields[0]);
  EXPECT_EQ(target.Get(), 7.0);

  // A NULL result: NULL flag, no text; the Medium keeps its bytes; the NULL bit is written.
  // Opening the table compiles the method text anew: the hand-built item goes back in.
  mTable->CreateAll();
  delete medium->GetDescriptor()->mMethod;
  medium->GetDescriptor()->mMethod = new FixedItem(-1, true);
  medium->WriteRecord(3);
  EXPECT_TRUE(medium->IsNull());
  EXPECT_EQ(std::string(static_cast<char*>(medium->GetValue()), 3), "\xFF\xFF\xFF");
  EXPECT_TRUE(medium->GetNullFile()->Get(3));
  EXPECT_EQ(medium->GetString(100u), nullptr);
  EXPECT_EQ(medium->ReadRecord(3, nullptr), 3u);
  EXPECT_TRUE(medium->IsNull());
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(NumericTest);

}  // namespace

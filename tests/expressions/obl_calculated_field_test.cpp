// Calculated fields compiled from their method texts on a kernel table, end to end: one
// of each numeric type over the stored columns, one over another calculated field and
// two that reach each other (NULL), each read for every record against SQLite's value
// of the same expression over the same rows; the same after the database is closed and
// the fields are made again from their schema elements; in each byte order. A String, a
// Date, a Boolean and a Text field are read as texts against SQLite's text of the same
// value.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expressions/obl_calculation_parser.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_bool.h"
#include "kernel/bf_date_time.h"
#include "kernel/bf_string.h"
#include "kernel/bf_text.h"
#include "kernel/fbl_method_parser.h"
#include "tests/support/sqlite_reference.h"
#include "tests/support/table_fixture.h"

namespace {

using std::string;

struct Calculated {
  const char* name;
  u8 type;
  const char* text;
  const char* sql;  // NULL: always NULL
};

// Each value fits its type, so the stored value is the expression's exactly.
const Calculated kCalculated[] = {
    {"cB", kTypeByte, "B + 1", "B + 1"},
    {"cS", kTypeShort, "S * 2 - 1", "S * 2 - 1"},
    {"cUS", kTypeUShort, "US + B", "US + B"},
    {"cMd", kTypeMedium, "Md - S", "Md - S"},
    {"cUMd", kTypeUMedium, "UMd / 2", "UMd / 2"},
    {"cL", kTypeLong, "L * 2 + IF(B > 0, B, -B)", "L * 2 + CASE WHEN B > 0 THEN B ELSE -B END"},
    {"cUL", kTypeULong, "UL + 1", "UL + 1"},
    {"cLL", kTypeLLong, "LL * 3 - L", "LL * 3 - L"},
    {"cULL", kTypeULLong, "ULL + 5", "ULL + 5"},
    {"cF", kTypeFloat, "F * 2", "F * 2"},
    {"cD", kTypeDouble, "D / 4 + SQRT(ABS(D))", "D / 4.0 + sqrt(abs(D))"},
    // Over another calculated field.
    {"cL2", kTypeLong, "[cl] * 3 - cB", "(L * 2 + CASE WHEN B > 0 THEN B ELSE -B END) * 3 - (B + 1)"},
    // Two that reach each other.
    {"X", kTypeLong, "Y + 1", nullptr},
    {"Y", kTypeDouble, "X + D", nullptr},
};

// Read as texts: the string's own, the Boolean's 0 or 1, the date's "YYYY-MM-DD" from its
// word (730485 is the day number of 2000-01-01).
const Calculated kTextual[] = {
    {"cStr", kTypeString, "CONCAT('n', L)", "'n' || L"},
    {"cText", kTypeText, "CONCAT('t', L, REPEAT('x', 300))", "'t' || L || printf('%.300c', 'x')"},
    {"cDate", kTypeDate, "FROM_DAYS(730485 + B)", "date('2000-01-01', '+' || B || ' days')"},
    // A Boolean is never NULL: a NULL comparison is false.
    {"cBool", kTypeBoolean, "L > 0", "coalesce(L > 0, 0)"},
};

const Row kValues[] = {
    {5, 2.5, -3, 10000000000LL, 7, 1000, -8000000, 16000000, 3000000000u, 123456789012ULL, 1.5f},
    {std::nullopt, -1.25, 0, -42, 0, 0, 0, 0, 0, 0, -0.25f},
    {-7, 0.0, 100, 3, 200, 65000, 8000000, 1, 1, 1, 3e10f},
    {100000000, 1e10, -16000, -9000000000000LL, 1, 1, -1, 7, 4000000000u, 9000000000000ULL, 0.0f},
};

class CalculatedFieldTest : public TableTest {
 protected:
  void SetUp() override {
    mAllKinds = true;
    // The system's date format, which each database copies when it is made.
    InitDateStaticData();
    OBL_RegisterCalculationParser();
    FBL_SetFieldFactory(&mFactory);
    TableTest::SetUp();
    Exec("CREATE TABLE t(L, D, S, LL, B, US, Md, UMd, UL, ULL, F)");
  }
  void TearDown() override {
    TableTest::TearDown();
    FBL_SetFieldFactory(nullptr);
    FBL_SetMethodParser(nullptr);
    DestroyDateStaticData();
  }
  void Exec(const string& sql) { mRef.Exec(sql); }

  // Adopts and connects every field first, then compiles: names reach fields made after
  // them. New fields get their schema element.
  void AddCalculated(const std::vector<FBL_BaseField*>& fields, bool describe) {
    for (FBL_BaseField* f : fields) mObject->Adopt(f);
    for (FBL_BaseField* f : fields) f->ConnectToTable(mTable.get(), true, true);
    for (FBL_BaseField* f : fields) f->CompileMethod();
    if (describe)
      for (FBL_BaseField* f : fields) mElements.push_back(f->WriteSysItem());
    mCalculated = fields;
  }
  template <size_t N>
  void MakeCalculated(const Calculated (&table)[N]) {
    std::vector<FBL_BaseField*> fields;
    for (const Calculated& c : table) {
      FBL_BaseField* f = c.type == kTypeString ? new BF_STRING(c.name, 20, kFBL_Nullable)
                                               : NewNumericField(c.type, c.name, kFBL_Nullable);
      f->SetMethod(c.text, false, false);
      fields.push_back(f);
    }
    AddCalculated(fields, true);
  }
  // The fields again from their schema elements.
  void RemakeCalculated() {
    std::vector<FBL_BaseField*> fields;
    for (u32 rec : mElements) fields.push_back(FBL_BaseField::CreateFromSysTable(&mStore, rec));
    AddCalculated(fields, false);
  }

  // Closes and opens the database, makes the fields again from their schema elements
  // and checks that each kept its method text.
  template <size_t N>
  void ReopenAndRemake(const Calculated (&table)[N]) {
    mTable->Flush();
    ReopenWorld();
    RemakeCalculated();
    ASSERT_EQ(mCalculated.size(), N);
    for (size_t i = 0; i < N; ++i) EXPECT_STREQ(mCalculated[i]->GetMethodText()->c_str(), table[i].text);
  }

  // The calculated field's value for the record, as its type holds it.
  static std::optional<long double> ValueOf(FBL_BaseField* f, u32 recID) {
    f->DoMethod(recID, f->GetValue());
    if (f->IsNull()) return std::nullopt;
    switch (f->GetType()) {
      case kTypeByte: return static_cast<BF_BYTE*>(f)->Get();
      case kTypeShort: return static_cast<BF_SHORT*>(f)->Get();
      case kTypeUShort: return static_cast<BF_USHORT*>(f)->Get();
      case kTypeMedium: return static_cast<BF_Medium*>(f)->Get();
      case kTypeUMedium: return static_cast<BF_UMedium*>(f)->Get();
      case kTypeLong: return static_cast<BF_LONG*>(f)->Get();
      case kTypeULong: return static_cast<BF_ULONG*>(f)->Get();
      case kTypeLLong: return static_cast<BF_LLong*>(f)->Get();
      case kTypeULLong: return static_cast<BF_ULLong*>(f)->Get();
      case kTypeFloat: return static_cast<BF_FLOAT*>(f)->Get();
      default: return static_cast<BF_DOUBLE*>(f)->Get();
    }
  }
  // SQLite's value, as the field's type holds it.
  std::optional<long double> Expected(const Calculated& c, u32 recID) {
    if (!c.sql) return std::nullopt;
    const SqlValue v = mRef.Eval("(SELECT " + string(c.sql) + " FROM t WHERE rowid = " + std::to_string(recID) + ")");
    if (v.kind == SqlValue::kNull) return std::nullopt;
    if (v.kind == SqlValue::kInteger) return static_cast<long double>(v.integer);
    return c.type == kTypeFloat ? static_cast<long double>(static_cast<float>(v.real)) : v.real;
  }
  void ExpectValues() {
    ASSERT_EQ(mCalculated.size(), sizeof kCalculated / sizeof kCalculated[0]);
    // The names reached their fields: X over Y over D, cL2 over cL over L.
    EXPECT_TRUE(mCalculated[12]->GetMethod()->DependOn(mD));
    EXPECT_TRUE(mCalculated[11]->GetMethod()->DependOn(mL));
    for (u32 r = 1; r <= sizeof kValues / sizeof kValues[0]; ++r) {
      ASSERT_TRUE(mTable->GoToRecord(r));
      for (size_t i = 0; i < mCalculated.size(); ++i) {
        const Calculated& c = kCalculated[i];
        FBL_BaseField* f = mCalculated[i];
        EXPECT_STREQ(f->GetName().c_str(), c.name);
        EXPECT_TRUE(f->IsMethod());
        const std::optional<long double> got = ValueOf(f, r);
        const std::optional<long double> expect = Expected(c, r);
        EXPECT_EQ(got.has_value(), expect.has_value()) << c.name << " record " << r;
        if (got && expect) EXPECT_EQ(*got, *expect) << c.name << " record " << r;
      }
    }
  }

  // The text of a String, Date or Boolean calculated field's value for the record.
  static std::optional<string> TextOf(FBL_BaseField* f, u32 recID) {
    f->DoMethod(recID, f->GetValue());
    if (f->IsNull()) return std::nullopt;
    if (f->GetType() == kTypeString) return string(static_cast<BF_STRING*>(f)->GetText());
    if (f->GetType() == kTypeText) {
      std::unique_ptr<FBL_String> text(f->GetString(0xFFFFFFFFu));
      return text ? string(text->c_str(), text->GetLength()) : string();
    }
    if (f->GetType() == kTypeBoolean) return string(static_cast<BF_BOOL*>(f)->Get() ? "1" : "0");
    const u32 word = static_cast<u32>(static_cast<BF_DATE*>(f)->Get());
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", FBL_DateYear(word), FBL_DateMonth(word), FBL_DateDay(word));
    return string(text);
  }
  void ExpectTexts() {
    ASSERT_EQ(mCalculated.size(), sizeof kTextual / sizeof kTextual[0]);
    for (u32 r = 1; r <= sizeof kValues / sizeof kValues[0]; ++r) {
      ASSERT_TRUE(mTable->GoToRecord(r));
      for (size_t i = 0; i < mCalculated.size(); ++i) {
        const Calculated& c = kTextual[i];
        const SqlValue v = mRef.Eval("(SELECT " + string(c.sql) + " FROM t WHERE rowid = " + std::to_string(r) + ")");
        std::optional<string> expect;
        if (v.kind == SqlValue::kText) expect = v.text;
        if (v.kind == SqlValue::kInteger) expect = std::to_string(v.integer);
        EXPECT_EQ(TextOf(mCalculated[i], r), expect) << c.name << " record " << r;
      }
    }
  }
  void PutValues() {
    for (const Row& r : kValues) {
      Put(r);
      mTable->AddRecord(true);
      Exec("INSERT INTO t VALUES(" + (r.l ? std::to_string(*r.l) : string("NULL")) + ", " + SqlReal(r.d) + ", " +
           std::to_string(r.s) + ", " + std::to_string(r.ll) + ", " + std::to_string(r.b) + ", " +
           std::to_string(r.us) + ", " + std::to_string(r.md) + ", " + std::to_string(r.umd) + ", " +
           std::to_string(r.ul) + ", " + std::to_string(r.ull) + ", " + SqlReal(r.f) + ")");
    }
  }

  struct NumericFactory : FBL_FieldFactory {
    FBL_BaseField* NewField(char* name, unsigned char type) override { return NewNumericField(type, name, 0); }
  } mFactory;
  SqliteReference mRef;
  std::vector<u32> mElements;
  std::vector<FBL_BaseField*> mCalculated;  // owned by the table
};

TEST_P(CalculatedFieldTest, EveryTypeComputesItsMethodAndAgainAfterReopening) {
  PutValues();
  MakeCalculated(kCalculated);
  ExpectValues();
  ReopenAndRemake(kCalculated);
  ExpectValues();
  // A stored column changed: the fields over it follow.
  ASSERT_TRUE(mTable->GoToRecord(2));
  mL->Put(11);
  mTable->UpdateRecord(true);
  Exec("UPDATE t SET L = 11 WHERE rowid = 2");
  ExpectValues();
}

TEST_P(CalculatedFieldTest, StringDateBooleanAndTextComputeTheirMethodsAndAgainAfterReopening) {
  PutValues();
  MakeCalculated(kTextual);
  ExpectTexts();
  ReopenAndRemake(kTextual);
  ExpectTexts();
}

INSTANTIATE_BYTE_ORDERS(CalculatedFieldTest);

}  // namespace

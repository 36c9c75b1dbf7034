// Field items over stored and calculated fields in containers of each byte order: the
// factory, every request kind at each numeric type's limits and NULL with records read
// in random order, record id 0, method items, a calculated field that reaches itself,
// and the String and Text items over the in-memory field double.
#include "expressions/obl_item_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"
#include "tests/support/field_fixture.h"
#include "tests/support/item_trees.h"
#include "tests/support/text_field_double.h"

namespace {

constexpr i64 kI64Min = std::numeric_limits<i64>::min();
constexpr i64 kI64Max = std::numeric_limits<i64>::max();
constexpr i32 kI32Max = std::numeric_limits<i32>::max();

// A stored value (null text: NULL) and what each request gives for it, by hand from the
// conversion rules: 32 bits keep the low word of an integer, reals truncate toward zero
// and saturate (NaN 0), 64 bits sign- or zero-extend.
struct ValueCase {
  u8 type;
  const char* stored;
  i32 asLong;
  i64 asLLong;
  double asDouble;
  const char* text;
};

const ValueCase kValueCases[] = {
    {kTypeByte, "255", 255, 255, 255, "255"},
    {kTypeByte, "0", 0, 0, 0, "0"},
    {kTypeByte, nullptr, 0, 0, 0, ""},
    {kTypeShort, "-32768", -32768, -32768, -32768, "-32768"},
    {kTypeShort, "32767", 32767, 32767, 32767, "32767"},
    {kTypeShort, nullptr, 0, 0, 0, ""},
    {kTypeUShort, "65535", 65535, 65535, 65535, "65535"},
    {kTypeUShort, nullptr, 0, 0, 0, ""},
    {kTypeLong, "-2147483648", -2147483647 - 1, -2147483648LL, -2147483648.0, "-2147483648"},
    {kTypeLong, "2147483647", kI32Max, kI32Max, 2147483647.0, "2147483647"},
    {kTypeLong, nullptr, 0, 0, 0, ""},
    {kTypeULong, "4294967295", -1, 4294967295LL, 4294967295.0, "4294967295"},
    {kTypeULong, "2147483648", -2147483647 - 1, 2147483648LL, 2147483648.0, "2147483648"},
    {kTypeULong, nullptr, 0, 0, 0, ""},
    // Bytes FF FF FF, least significant first.
    {kTypeMedium, "-1", -1, -1, -1, "-1"},
    {kTypeMedium, "-8388608", -8388608, -8388608, -8388608, "-8388608"},
    {kTypeMedium, "8388607", 8388607, 8388607, 8388607, "8388607"},
    {kTypeMedium, nullptr, 0, 0, 0, ""},
    {kTypeUMedium, "16777215", 16777215, 16777215, 16777215, "16777215"},
    {kTypeUMedium, nullptr, 0, 0, 0, ""},
    {kTypeLLong, "-9223372036854775808", 0, kI64Min, -9223372036854775808.0, "-9223372036854775808"},
    {kTypeLLong, "4294967301", 5, 4294967301LL, 4294967301.0, "4294967301"},
    {kTypeLLong, "-5000000000", -705032704, -5000000000LL, -5e9, "-5000000000"},
    {kTypeLLong, nullptr, 0, 0, 0, ""},
    {kTypeULLong, "4294967301", 5, 4294967301LL, 4294967301.0, "4294967301"},
    // 2^63: the 64 bits as they are; the double is the unsigned value.
    {kTypeULLong, "9223372036854775808", 0, kI64Min, 9223372036854775808.0, "9223372036854775808"},
    {kTypeULLong, "18446744073709551615", -1, -1, 18446744073709551615.0, "18446744073709551615"},
    {kTypeULLong, nullptr, 0, 0, 0, ""},
    {kTypeFloat, "-2.5", -2, -2, -2.5, "-2.5"},
    {kTypeFloat, "1e30", kI32Max, kI64Max, 1.0000000150474662e30, "1E+30"},
    {kTypeFloat, "nan", 0, 0, std::nan(""), "NAN"},
    {kTypeFloat, nullptr, 0, 0, 0, ""},
    {kTypeDouble, "2.7", 2, 2, 2.7, "2.7"},
    {kTypeDouble, "-1e300", -2147483647 - 1, kI64Min, -1e300, "-1E+300"},
    {kTypeDouble, "-inf", -2147483647 - 1, kI64Min, -HUGE_VAL, "-INF"},
    {kTypeDouble, nullptr, 0, 0, 0, ""},
};

bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

class FieldItemsTest : public FieldFixture {
 protected:
  FBL_BaseField* Add(u8 type, u16 flags = kFBL_Nullable) { return Adopt(NewNumericField(type, "N", flags)); }
  // A calculated field of a type with a tree of its own (owned by its descriptor).
  FBL_BaseField* AddMethod(u8 type, OBL_Item* tree, u16 flags = kFBL_Nullable) {
    FBL_BaseField* f = Adopt(NewNumericField(type, "M", flags), false);
    f->SetMethod("method", false, false);
    f->GetDescriptor()->mMethod = tree;
    f->ConnectToTable(mTable.get(), true, true);
    return f;
  }
};

TEST_P(FieldItemsTest, EveryRequestOfEveryNumberTypeInRandomOrder) {
  // One field per case, holding the case at record 1 + (its index mod 3) and other
  // values around it, so that the items must load records.
  std::vector<FBL_BaseField*> fields;
  std::vector<std::unique_ptr<OBL_Item>> items;
  for (const ValueCase& c : kValueCases) fields.push_back(Add(c.type));
  mTable->CreateAll();
  for (size_t i = 0; i < std::size(kValueCases); ++i) {
    const ValueCase& c = kValueCases[i];
    for (u32 r = 1; r <= 3; ++r) {
      if (r == 1 + i % 3 && !c.stored) {
        fields[i]->SetBlank();
      } else {
        fields[i]->SetString(r == 1 + i % 3 ? c.stored : "7");
      }
      fields[i]->WriteRecord(r);
    }
    items.emplace_back(FieldItem(fields[i]));
  }
  std::vector<std::pair<size_t, int>> asks;
  for (size_t i = 0; i < std::size(kValueCases); ++i)
    for (int kind = 0; kind < 5; ++kind) asks.emplace_back(i, kind);
  std::mt19937 random(35);
  std::shuffle(asks.begin(), asks.end(), random);
  for (const auto& [i, kind] : asks) {
    const ValueCase& c = kValueCases[i];
    SCOPED_TRACE(FBL_GetTypeName(c.type).c_str() + std::string(" ") + (c.stored ? c.stored : "NULL") + " kind " +
                 std::to_string(kind));
    OBL_Item& item = *items[i];
    const u32 rec = static_cast<u32>(1 + i % 3);
    // Somewhere else first, so that each request loads its record.
    fields[i]->ReadRecord(rec % 3 + 1, nullptr);
    switch (kind) {
      case 0:
        EXPECT_EQ(item.long_val(rec), c.asLong);
        break;
      case 1:
        EXPECT_EQ(item.llong_val(rec), c.asLLong);
        break;
      case 2:
        EXPECT_TRUE(SameDouble(item.double_val(rec), c.asDouble)) << item.double_val(rec);
        break;
      case 3: {
        char text[64];
        char* end = item.str_val(rec, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(end, text + std::strlen(text));
        break;
      }
      default: {
        std::unique_ptr<FBL_String> text(item.str_val(rec, 0xFFFFFFFFu));
        EXPECT_EQ(text == nullptr, c.stored == nullptr);
        if (text) {
          EXPECT_EQ(std::string(text->c_str()), c.text);
        }
        break;
      }
    }
    EXPECT_EQ(item.mIsNull != 0, c.stored == nullptr);
    EXPECT_EQ(fields[i]->GetRecID(), rec);
  }
  // The 3-byte slots hold FF FF FF for Medium -1 and UMedium 16777215.
  fields[14]->ReadRecord(1 + 14 % 3, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(fields[14]->GetValue()), 3), "\xFF\xFF\xFF");
  fields[18]->ReadRecord(1 + 18 % 3, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(fields[18]->GetValue()), 3), "\xFF\xFF\xFF");
  items.clear();
  mTable->CloseAll();
}

TEST_P(FieldItemsTest, FactoryPicksTheItemByTypeAndMethodFlag) {
  struct Expect {
    u8 type;
    OBL_Item::ResultType result;
    u32 maxLength;
  };
  const Expect expects[] = {{kTypeByte, OBL_Item::kResultInteger, 3},    {kTypeShort, OBL_Item::kResultInteger, 6},
                            {kTypeUShort, OBL_Item::kResultInteger, 5},  {kTypeLong, OBL_Item::kResultInteger, 11},
                            {kTypeULong, OBL_Item::kResultInteger, 10},  {kTypeMedium, OBL_Item::kResultInteger, 8},
                            {kTypeUMedium, OBL_Item::kResultInteger, 8}, {kTypeLLong, OBL_Item::kResultInteger, 20},
                            {kTypeULLong, OBL_Item::kResultInteger, 20}, {kTypeFloat, OBL_Item::kResultDouble, 20},
                            {kTypeDouble, OBL_Item::kResultDouble, 50}};
  for (const Expect& e : expects) {
    for (bool method : {false, true}) {
      SCOPED_TRACE(FBL_GetTypeName(e.type).c_str() + std::string(method ? " method" : ""));
      FBL_BaseField* f = method ? AddMethod(e.type, new FixedItem(1)) : Add(e.type);
      std::unique_ptr<OBL_Item> item(FieldItem(f));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->GetType(), OBL_Item::kField);
      EXPECT_EQ(item->mResultType, e.result);
      EXPECT_EQ(item->mLengthType, OBL_Item::kLengthBounded);
      EXPECT_EQ(item->mMaxLength, e.maxLength);
      const bool isMethodItem = dynamic_cast<OBL_Item_Method*>(item.get()) != nullptr;
      // The 3-byte method items derive from the plain field item.
      EXPECT_EQ(isMethodItem, method && e.type != kTypeMedium && e.type != kTypeUMedium);
      // A method item computes its field: 7 (or 7.5) in every type.
      if (method) {
        static_cast<FixedItem*>(f->GetMethod())->mValue = 7.5;
        EXPECT_EQ(item->long_val(1), 7);
        EXPECT_EQ(item->llong_val(2), 7);
        EXPECT_EQ(item->double_val(3), e.result == OBL_Item::kResultDouble ? 7.5 : 7.0);
        EXPECT_FALSE(item->mIsNull);
      }
    }
  }
  TextFieldDouble string("S", kTypeString, 20);
  TextFieldDouble text("T", kTypeText, 0);
  TextFieldDouble picture("P", kTypePicture, 0);
  std::unique_ptr<OBL_Item> s(FieldItem(&string));
  std::unique_ptr<OBL_Item> t(FieldItem(&text));
  EXPECT_NE(dynamic_cast<OBL_Item_StringField*>(s.get()), nullptr);
  EXPECT_EQ(s->mResultType, OBL_Item::kResultString);
  EXPECT_EQ(s->mMaxLength, 20u);
  EXPECT_NE(dynamic_cast<OBL_Item_TextField*>(t.get()), nullptr);
  EXPECT_EQ(t->mLengthType, OBL_Item::kLengthUnbounded);
  EXPECT_EQ(t->mMaxLength, kOBL_MaxLength);
  EXPECT_EQ(FieldItem(&picture), nullptr);
  EXPECT_EQ(FieldItem(nullptr), nullptr);
}

// Record id 0 reads what the field holds now, also a value not written yet.
TEST_P(FieldItemsTest, RecordZeroReadsTheFieldAsItStands) {
  FBL_BaseField* n = Add(kTypeULLong);
  mTable->CreateAll();
  n->SetString("5");
  n->WriteRecord(1);
  n->SetString("9");
  std::unique_ptr<OBL_Item> item(FieldItem(n));
  EXPECT_EQ(item->llong_val(0), 9);
  EXPECT_TRUE(n->IsChanged());
  EXPECT_EQ(item->llong_val(1), 9);  // record 1 is current: nothing is loaded
  n->ReadRecord(1, nullptr);
  EXPECT_EQ(item->llong_val(0), 5);

  TextFieldDouble s("S", kTypeString, 10);
  s.mRecords = {std::string("one")};
  std::unique_ptr<OBL_Item> text(FieldItem(&s));
  s.Put(std::string("now"));
  EXPECT_EQ(std::unique_ptr<FBL_String>(text->str_val(0, 100))->c_str(), std::string("now"));
  EXPECT_EQ(s.mLoads, 0u);
  EXPECT_EQ(std::unique_ptr<FBL_String>(text->str_val(1, 100))->c_str(), std::string("one"));
  EXPECT_EQ(s.mLoads, 1u);
  item.reset();
  mTable->CloseAll();
}

TEST_P(FieldItemsTest, MethodItemsComputeTheirFieldFirst) {
  FBL_BaseField* stored = Add(kTypeLong);
  mTable->CreateAll();
  stored->SetString("-3");
  stored->WriteRecord(1);
  stored->SetString("4");
  stored->WriteRecord(2);
  // m = stored > 0, in a Long and a Medium calculated field.
  FBL_BaseField* m = AddMethod(kTypeLong, Cmp(FieldItem(stored), kSQL_Greater, Num(0)));
  FBL_BaseField* medium = AddMethod(kTypeMedium, Cmp(FieldItem(stored), kSQL_Less, Num(0)));
  FBL_BaseField* other = Add(kTypeShort);
  std::unique_ptr<OBL_Item> item(FieldItem(m));
  std::unique_ptr<OBL_Item> mediumItem(FieldItem(medium));
  EXPECT_EQ(item->long_val(1), 0);
  EXPECT_EQ(item->long_val(2), 1);
  EXPECT_EQ(mediumItem->long_val(1), 1);
  EXPECT_EQ(mediumItem->double_val(2), 0.0);
  EXPECT_FALSE(item->mIsNull);
  // Dependence through the calculated field's own tree.
  EXPECT_TRUE(item->DependOn(stored));
  EXPECT_FALSE(item->DependOn(other));
  EXPECT_FALSE(item->DependOn(m));
  // Dirty: the method item takes the tree's answer into the field's changed flag; the
  // 3-byte method item answers the flag as it stands.
  stored->ReadRecord(1, nullptr);
  m->SetChanged(true);
  EXPECT_FALSE(item->IsDirty());
  EXPECT_FALSE(m->IsChanged());
  stored->SetString("8");
  EXPECT_TRUE(item->IsDirty());
  EXPECT_TRUE(m->IsChanged());
  medium->SetChanged(false);
  EXPECT_FALSE(mediumItem->IsDirty());
  // A stored field's item: its own changed flag.
  std::unique_ptr<OBL_Item> storedItem(FieldItem(stored));
  EXPECT_TRUE(storedItem->IsDirty());
  EXPECT_TRUE(storedItem->DependOn(stored));
  EXPECT_FALSE(storedItem->DependOn(other));
  item.reset();
  mediumItem.reset();
  storedItem.reset();
  mTable->CloseAll();
}

// A calculated field reaching itself ends: the item asked again answers NULL, and
// DependOn false, and a field reached through the cycle is still found.
TEST_P(FieldItemsTest, ACalculatedFieldThatReachesItselfEnds) {
  FBL_BaseField* s = Add(kTypeLong);
  mTable->CreateAll();
  s->SetString("1");
  s->WriteRecord(1);
  // x = NOT x
  FBL_BaseField* x = AddMethod(kTypeLong, nullptr);
  x->GetDescriptor()->mMethod = Not(FieldItem(x));
  x->DoMethod(1, x->GetValue());
  EXPECT_TRUE(x->IsNull());
  EXPECT_FALSE(x->GetMethod()->DependOn(s));
  EXPECT_FALSE(x->GetMethod()->IsDirty());
  // a = b OR s, b = a OR 0
  FBL_BaseField* a = AddMethod(kTypeLong, nullptr);
  FBL_BaseField* b = AddMethod(kTypeLong, nullptr);
  a->GetDescriptor()->mMethod = Or({FieldItem(b), Cmp(FieldItem(s), kSQL_Equal, Num(1))});
  b->GetDescriptor()->mMethod = Or({FieldItem(a), Num(0)});
  a->DoMethod(1, a->GetValue());
  EXPECT_EQ(static_cast<BF_LONG*>(a)->Get(), 1);
  b->DoMethod(1, b->GetValue());
  EXPECT_EQ(static_cast<BF_LONG*>(b)->Get(), 1);
  EXPECT_TRUE(b->GetMethod()->DependOn(s));
  EXPECT_FALSE(b->GetMethod()->DependOn(x));
  s->SetString("0");
  EXPECT_TRUE(b->GetMethod()->IsDirty());
  // The same through the text of a calculated String field: t = t.
  TextFieldDouble t("T", kTypeString, 10);
  t.SetFlags(kFBL_Method, false);
  t.GetDescriptor()->mMethod = FieldItem(&t);
  t.DoMethod(0, t.GetValue());
  EXPECT_TRUE(t.IsNull());
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FieldItemsTest);

// ---- String and Text items over the field double ----------------------------------------

TEST(StringFieldItem, NumbersComeFromTheTextAndNullIsReported) {
  TextFieldDouble s("S", kTypeString, 400);
  s.mRecords = {std::string("  42abc"), std::string("0x1F"),           std::string("1e3"),
                std::nullopt,           std::string(300, ' ') + "-17", std::string("99999999999")};
  std::unique_ptr<OBL_Item> item(FieldItem(&s));
  struct Case {
    u32 rec;
    i32 asLong;
    i64 asLLong;
    double asDouble;
  };
  // atol reads decimals only, "%lli" and atof also "0x" hexadecimal.
  const Case cases[] = {{1, 42, 42, 42}, {2, 0, 31, 31},     {3, 1, 1, 1000},
                        {4, 0, 0, 0},    {5, -17, -17, -17}, {6, kI32Max, 99999999999LL, 99999999999.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rec);
    EXPECT_EQ(item->long_val(c.rec), c.asLong);
    EXPECT_EQ(item->llong_val(c.rec), c.asLLong);
    EXPECT_EQ(item->double_val(c.rec), c.asDouble);
    EXPECT_EQ(item->mIsNull != 0, c.rec == 4);
  }
  // Text: cut to the room; NULL is an empty text in the buffer and null as a string.
  char text[4];
  EXPECT_EQ(item->str_val(1, text, sizeof text), text + 3);
  EXPECT_EQ(std::string(text), "  4");
  std::memcpy(text, "xyz", 4);
  EXPECT_EQ(item->str_val(4, text, sizeof text), text);
  EXPECT_EQ(std::string(text), "");
  EXPECT_TRUE(item->mIsNull);
  EXPECT_EQ(item->str_val(4, 100), nullptr);
  EXPECT_TRUE(item->mIsNull);
  std::unique_ptr<FBL_String> cut(item->str_val(3, 2));
  EXPECT_EQ(std::string(cut->c_str()), "1e");
  EXPECT_FALSE(item->mIsNull);
}

// A String(65535) value into a room of 65,536: GetString takes 65,535 (a 16-bit size
// would have been 0 and nothing written).
TEST(StringFieldItem, ARoomPastSixteenBitsIsClamped) {
  TextFieldDouble s("S", kTypeString, 65535);
  s.mRecords = {std::string(65535, 'q')};
  std::unique_ptr<OBL_Item> item(FieldItem(&s));
  std::vector<char> room(65536, 'z');
  char* end = item->str_val(1, room.data(), 65536);
  EXPECT_EQ(end, room.data() + 65534);
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(std::string(room.data()), std::string(65534, 'q'));
  EXPECT_EQ(room[65535], 'z');
}

TEST(TextFieldItem, UnboundedTextWithoutNumbers) {
  TextFieldDouble t("T", kTypeText, 0);
  t.mRecords = {std::string("hello"), std::nullopt, std::string(1000, 'w')};
  std::unique_ptr<OBL_Item> item(FieldItem(&t));
  EXPECT_EQ(item->LengthFor(1), 5u);
  EXPECT_EQ(item->LengthFor(3), 1000u);
  EXPECT_EQ(item->LengthFor(2), 0u);
  char text[8];
  EXPECT_EQ(item->str_val(1, text, sizeof text), text + 5);
  EXPECT_EQ(std::string(text), "hello");
  EXPECT_FALSE(item->mIsNull);
  EXPECT_EQ(item->str_val(3, text, 4), text + 3);
  EXPECT_EQ(std::string(text), "www");
  // The buffer form never reports NULL; the string form does.
  EXPECT_EQ(item->str_val(2, text, sizeof text), text);
  EXPECT_FALSE(item->mIsNull);
  EXPECT_EQ(item->str_val(2, 100), nullptr);
  EXPECT_TRUE(item->mIsNull);
  std::unique_ptr<FBL_String> whole(item->str_val(3, 0xFFFFFFFFu));
  EXPECT_EQ(whole->GetLength(), 1000u);
  // No number: NULL for every record.
  EXPECT_EQ(item->long_val(1), 0);
  EXPECT_TRUE(item->mIsNull);
  EXPECT_EQ(item->double_val(1), 0.0);
  EXPECT_TRUE(item->mIsNull);
}

}  // namespace

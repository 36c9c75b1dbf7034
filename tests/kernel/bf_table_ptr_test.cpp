// The table pointer field in containers of each byte order: the pointed table's current
// record taken, its u32 slot in the file's order, reading back after reopening;
// assignment from sources of every width (read within each source's buffer); searches
// with text bounds against the records' values; tokens, comparisons, hash groups, flags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_table_ptr.h"
#include "kernel/fbl_indexed_table.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_embedded_file.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/field_fixture.h"

namespace {

class TablePtrTest : public FieldFixture {
 protected:
  BF_TablePTR* Add(u16 flags = 0) {
    BF_TablePTR* f = Adopt(new BF_TablePTR("Up", nullptr, flags));
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    return f;
  }
  std::vector<u8> Slot(BF_TablePTR* f, u32 recID) {
    std::vector<u8> raw(4);
    f->GetValueFile()->SetPosition(u64(recID - 1) * 4);
    f->GetValueFile()->Read(reinterpret_cast<char*>(raw.data()), 4);
    return raw;
  }
  bool BigEndianFile() const { return FBL_RecordedByteOrder(Order()) == 1; }
};

TEST_P(TablePtrTest, TakesThePointedTablesRecordAndStoresItAsAULong) {
  BF_TablePTR* f = Add();
  mTable->CreateAll();
  {
    FBL_IndexedTable pointed(mDb.get(), FBL_MakeNameCode(8, kFBL_KindTable, 0));
    pointed.Init();
    for (int i = 0; i < 7; ++i) pointed.AddRecord(false);
    ASSERT_TRUE(pointed.GoToRecord(7));
    f->SetPointedTable(&pointed);
    *f = &pointed;
    EXPECT_EQ(f->Get(), 7u);
    EXPECT_TRUE(f->IsChanged());
    EXPECT_FALSE(f->GetNullFlag());
    // A clone points at the same table.
    BF_TablePTR clone;
    clone.InitClonedField(f, nullptr);
    EXPECT_EQ(clone.GetPointedTable(), &pointed);
    pointed.Close();
  }
  f->WriteRecord(1);
  EXPECT_EQ(Slot(f, 1), BigEndianFile() ? (std::vector<u8>{0, 0, 0, 7}) : (std::vector<u8>{7, 0, 0, 0}));
  f->Put(0x01020304);
  f->WriteRecord(2);
  EXPECT_EQ(Slot(f, 2), BigEndianFile() ? (std::vector<u8>{1, 2, 3, 4}) : (std::vector<u8>{4, 3, 2, 1}));
  mTable->MarkRecords(2);
  ReopenWorld();
  f = Add();
  mTable->OpenAll();
  EXPECT_EQ(f->ReadRecord(1, nullptr), 4u);
  EXPECT_EQ(f->Get(), 7u);
  f->ReadRecord(2, nullptr);
  EXPECT_EQ(f->Get(), 0x01020304u);
  // Always Indexed, never Nullable; Unique comes with Indexed.
  EXPECT_EQ(f->GetFlags() & (kFBL_Indexed | kFBL_Stored | kFBL_Nullable), kFBL_Indexed | kFBL_Stored);
  f->SetFlags(kFBL_Nullable, true);
  EXPECT_EQ(f->GetFlags() & kFBL_Nullable, 0);
  EXPECT_EQ(f->GetNullFile(), nullptr);
  f->SetFlags(kFBL_Unique, true);
  EXPECT_EQ(f->GetFlags() & (kFBL_Indexed | kFBL_Unique), kFBL_Indexed | kFBL_Unique);
  EXPECT_EQ(f->GetType(), kTypeRecPtr);
  mTable->CloseAll();
}

// Sources of 1 to 8 bytes: the first word of a wide one, the value of a narrow one
// zero-extended, never a byte past a source's buffer (a String of length 1 has 2).
TEST_P(TablePtrTest, AssignTakesTheFirstWordWithinTheSourcesBuffer) {
  BF_TablePTR* f = Add();
  struct Case {
    u8 type;
    u16 length;  // for the string kinds
    const char* value;
    u32 expect;
  };
  const bool big = FBL_HostIsBigEndian();
  const Case cases[] = {
      {kTypeByte, 0, "171", 171},
      {kTypeShort, 0, "-2", 0xFFFE},
      {kTypeUShort, 0, "65535", 0xFFFF},
      {kTypeMedium, 0, "-1", 0xFFFFFF},
      {kTypeLong, 0, "-1", 0xFFFFFFFF},
      {kTypeULong, 0, "7", 7},
      {kTypeBoolean, 0, "TRUE", 1},
      {kTypeLLong, 0, "4294967301", big ? 1u : 5u},
      {kTypeDouble, 0, "1.5", big ? 0x3FF80000u : 0u},
      {kTypeString, 1, "A", 0x41},
      {kTypeString, 2, "AB", big ? 0x414200u : 0x4241u},
      {kTypeFixedBinary, 1, "Z", 0x5A},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FBL_BaseField> source;
    if (c.type == kTypeString)
      source.reset(new BF_STRING("S", c.length, kFBL_Nullable));
    else if (c.type == kTypeFixedBinary)
      source.reset(new BF_FixedBinary("F", c.length, kFBL_Nullable));
    else
      source.reset(NewNumericField(c.type, "N", kFBL_Nullable));
    source->SetString(c.value);
    f->Put(99);
    f->Assign(*source);
    EXPECT_EQ(f->Get(), c.expect) << int(c.type) << " " << c.value;
    EXPECT_FALSE(f->GetNullFlag());
    EXPECT_TRUE(f->IsChanged());
    // A NULL source gives 0 and the NULL flag (a Boolean is never NULL: false).
    source->SetBlank();
    f->Put(99);
    f->Assign(*source);
    EXPECT_EQ(f->Get(), 0u) << int(c.type);
    EXPECT_EQ(f->GetNullFlag(), c.type != kTypeBoolean) << int(c.type);
  }
}

// Records of pointers, an index of counted keys, bounds given as texts.
TEST_P(TablePtrTest, SearchesOnTextBoundsSelectTheRecordsInTheRange) {
  BF_TablePTR* f = Add();
  mTable->CreateAll();
  const std::vector<u32> values = {3, 7, 7, 0, 12, (1u << 24) + 5, 0xFFFFFFFF};
  for (u32 v : values) {
    f->Put(v);
    mTable->AddRecord(false);
    f->AddToIndex(0, nullptr, nullptr, true);
  }
  struct Case {
    const char* left;
    bool leftIncluded;
    const char* right;
    bool rightIncluded;
  };
  const Case cases[] = {{"3", true, "7", false},  {"3", false, "7", true},   {"7", true, "7", true},
                        {nullptr, false, "7", true}, {"12", true, nullptr, false}, {"0", true, "0", true},
                        {"4294967295", true, nullptr, false}, {"99999999999", true, nullptr, false},
                        {"-5", true, "3", true},  {"  16777221", true, "16777221", true}};
  for (const Case& c : cases) {
    auto parse = [](const char* t) { return t ? BF_ULONG::Parse(t, false, nullptr) : 0u; };
    std::vector<u32> want;
    for (u32 r = 1; r <= values.size(); ++r) {
      const u32 v = values[r - 1];
      const bool aboveLeft = !c.left || (c.leftIncluded ? v >= parse(c.left) : v > parse(c.left));
      const bool belowRight = !c.right || (c.rightIncluded ? v <= parse(c.right) : v < parse(c.right));
      if (aboveLeft && belowRight) want.push_back(r);
    }
    std::unique_ptr<FBL_String> left(c.left ? new FBL_String(c.left) : nullptr);
    std::unique_ptr<FBL_String> right(c.right ? new FBL_String(c.right) : nullptr);
    std::unique_ptr<FBL_BitSet> found(f->Find(left.get(), c.leftIncluded, right.get(), c.rightIncluded));
    EXPECT_EQ(SetIds(*found), want) << (c.left ? c.left : "-") << " .. " << (c.right ? c.right : "-");
  }
  // Tokens, the unsigned order, hash groups by the high byte with its sign bit flipped.
  char text[] = "42 rest";
  char* at = text;
  std::unique_ptr<FBL_String> token(f->GetTokenValue(at));
  EXPECT_STREQ(token->c_str(), "42");
  EXPECT_STREQ(at, " rest");
  const u32 one = 1;
  const u32 top = 0xFFFFFFFF;
  EXPECT_EQ(f->Compare(&top, &one), 1);
  EXPECT_EQ(f->Compare(&one, &top), -1);
  EXPECT_EQ(f->Compare(&one, &one), 0);
  const u32 small = 5;
  const u32 high = (1u << 24) + 5;
  EXPECT_EQ(f->GetHashValue(reinterpret_cast<char*>(const_cast<u32*>(&small))), 128);
  EXPECT_EQ(f->GetHashValue(reinterpret_cast<char*>(const_cast<u32*>(&high))), 129);
  EXPECT_EQ(f->GetHashValue(reinterpret_cast<char*>(const_cast<u32*>(&top))), 255);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(TablePtrTest);

}  // namespace

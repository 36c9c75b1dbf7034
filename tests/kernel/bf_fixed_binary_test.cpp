// The FixedBinary field in containers of each byte order: its slots (the data length in
// the file's order, then the bytes, never translated), reading back, slots past the
// file's end and damaged counts; the text forms; assignment by the source's type, a
// calculated source among them; the old value and its swaps; a new maximum length.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/fbl_field_types.h"
#include "kernel/bf_blob.h"
#include "kernel/bf_fixed_binary.h"
#include "kernel/obl_item.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_embedded_file.h"
#include "tests/support/field_fixture.h"

namespace {

using Bytes = std::vector<u8>;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Value(const BF_FixedBinary& f) {
  const u8* p = reinterpret_cast<const u8*>(f.GetDataBytes());
  return Bytes(p, p + f.GetDataLength());
}

// An expression whose text fills every buffer it is given (size - 1 bytes of 'x' and a
// zero) and which reports a length longer than any field here.
class OverlongItem : public OBL_Item {
 public:
  OverlongItem() {
    mLengthType = kLengthBounded;
    mMaxLength = 100;
  }
  char* str_val(u32, char* buffer, u32 size) override {
    mIsNull = 0;
    if (!size) return buffer;
    std::memset(buffer, 'x', size - 1);
    buffer[size - 1] = '\0';
    return buffer + size - 1;
  }
  u32 define_length(u32) override { return 100; }
};

class FixedBinaryTest : public FieldFixture {
 protected:
  BF_FixedBinary* Add(const char* name, u16 length, u16 flags = kFBL_Nullable) {
    BF_FixedBinary* f = Adopt(new BF_FixedBinary(name, length, flags));
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    return f;
  }
  Bytes Slot(BF_FixedBinary* f, u32 recID) {
    Bytes raw(f->GetBytes());
    f->GetValueFile()->SetPosition(u64(recID - 1) * f->GetBytes());
    f->GetValueFile()->Read(reinterpret_cast<char*>(raw.data()), f->GetBytes());
    return raw;
  }
  // The slot a value must have: its length in the file's order, then the bytes and zeros.
  Bytes SlotOf(const Bytes& value, u16 length) {
    Bytes slot(length + 2u, 0);
    FBL_StoreU16(slot.data(), static_cast<u16>(value.size()), Swapped());
    std::copy(value.begin(), value.end(), slot.begin() + 2);
    return slot;
  }
  // Writes the rows (NULL where missing) as records 1..n.
  void WriteRows(BF_FixedBinary* f, const std::vector<std::optional<std::string>>& rows) {
    for (u32 r = 1; r <= rows.size(); ++r) {
      if (rows[r - 1])
        f->SetData(rows[r - 1]->data(), static_cast<u32>(rows[r - 1]->size()));
      else
        f->SetBlank();
      f->WriteRecord(r);
    }
    mTable->MarkRecords(static_cast<u32>(rows.size()));
  }
  void ExpectRows(BF_FixedBinary* f, const std::vector<std::optional<std::string>>& rows, u16 n) {
    for (u32 r = 1; r <= rows.size(); ++r) {
      const std::string want = rows[r - 1] ? rows[r - 1]->substr(0, n) : std::string();
      EXPECT_EQ(f->ReadRecord(r, nullptr), want.size()) << r;
      EXPECT_EQ(Value(*f), Of(want)) << r << " at " << n;
      EXPECT_EQ(f->IsNull(), !rows[r - 1]) << r;
    }
  }
};

TEST_P(FixedBinaryTest, SlotsHoldTheDataLengthInTheFilesOrderThenTheBytes) {
  BF_FixedBinary* f = Add("B", 4);
  mTable->CreateAll();
  EXPECT_EQ(f->GetBytes(), 6u);
  EXPECT_EQ(f->GetMaxTextLength(), 4u);
  EXPECT_EQ(f->GetType(), kTypeFixedBinary);
  const Bytes three = {0x01, 0x02, 0x03};
  f->SetData(three.data(), 3);
  f->WriteRecord(1);
  EXPECT_EQ(Slot(f, 1), SlotOf(three, 4));
  // Bytes of 0x80 and above and zeros inside the data are stored as they are.
  const Bytes high = {0xE9, 0x00, 0x8E, 0xFF};
  f->SetData(high.data(), 4);
  f->WriteRecord(2);
  EXPECT_EQ(Slot(f, 2), SlotOf(high, 4));
  // A shorter value leaves no byte of the longer one behind.
  f->SetData("z", 1);
  f->WriteRecord(2);
  EXPECT_EQ(Slot(f, 2), SlotOf(Of("z"), 4));
  f->SetData(high.data(), 4);
  f->WriteRecord(2);
  f->SetBlank();
  f->WriteRecord(3);
  mTable->MarkRecords(3);
  ReopenWorld();
  f = Add("B", 4);
  mTable->OpenAll();
  EXPECT_EQ(f->ReadRecord(1, nullptr), 3u);
  EXPECT_EQ(Value(*f), three);
  EXPECT_FALSE(f->IsNull());
  EXPECT_EQ(f->ReadRecord(2, nullptr), 4u);
  EXPECT_EQ(Value(*f), high);
  // A caller's buffer gets the bytes; the field's data length follows.
  char out[8] = {};
  EXPECT_EQ(f->ReadRecord(1, out), 3u);
  EXPECT_EQ(Bytes(out, out + 3), three);
  EXPECT_EQ(f->GetDataLength(), 3u);
  // A NULL record, a slot past the file's end and a count above M.
  EXPECT_EQ(f->ReadRecord(3, nullptr), 0u);
  EXPECT_TRUE(f->IsNull());
  EXPECT_EQ(f->GetDataLength(), 0u);
  EXPECT_EQ(f->ReadRecord(40, nullptr), 0u);
  EXPECT_FALSE(f->IsNull());
  u8 damaged[2];
  FBL_StoreU16(damaged, 0x7FFF, Swapped());
  f->GetValueFile()->SetPosition(0);
  f->GetValueFile()->Write(reinterpret_cast<char*>(damaged), 2);
  EXPECT_EQ(f->ReadRecord(1, nullptr), 4u);
  EXPECT_EQ(Value(*f), (Bytes{0x01, 0x02, 0x03, 0x00}));
  mTable->CloseAll();
}

TEST_P(FixedBinaryTest, TextFormsAreHexadecimalAndSetStringTakesRawBytes) {
  BF_FixedBinary* f = Add("B", 4);
  *f = "abcdefghij";
  EXPECT_EQ(Value(*f), Of("abcd"));
  EXPECT_TRUE(f->IsChanged());
  auto text = [](FBL_String* s) {
    std::unique_ptr<FBL_String> owned(s);
    return std::string(owned->c_str() ? owned->c_str() : "");
  };
  EXPECT_EQ(text(f->GetString(16u)), "61 62 63 64");
  EXPECT_EQ(text(f->GetString(2u)), "61 62");
  EXPECT_EQ(text(f->GetXMLString(0)), "\n61 62 63 64\n");
  EXPECT_EQ(text(f->GetXMLString(1)), "\n\t\t61 62 63 64\n\t");
  char raw[8];
  EXPECT_EQ(f->GetString(raw, 3), raw + 3);
  EXPECT_EQ(std::string(raw, 3), "abc");
  // Hexadecimal text sets the bytes, cut at M; text that is not hexadecimal changes nothing.
  FBL_String hex("01 02 03 04 05");
  f->SetXMLString(hex);
  EXPECT_EQ(Value(*f), (Bytes{1, 2, 3, 4}));
  FBL_String notHex("zz top");
  f->SetXMLString(notHex);
  EXPECT_EQ(Value(*f), (Bytes{1, 2, 3, 4}));
  // NULL: empty texts, a zero byte in a caller's buffer.
  f->SetBlank();
  EXPECT_EQ(text(f->GetString(16u)), "");
  EXPECT_EQ(text(f->GetXMLString(2)), "");
  raw[0] = 'q';
  EXPECT_EQ(f->GetString(raw, 8), raw);
  EXPECT_EQ(raw[0], '\0');
  // Indexed and ByWords are dropped; Unique brings Indexed.
  f->SetFlags(kFBL_Indexed | kFBL_ByWords, true);
  EXPECT_EQ(f->GetFlags() & (kFBL_Indexed | kFBL_ByWords), 0);
  f->SetFlags(kFBL_Unique, true);
  EXPECT_EQ(f->GetFlags() & (kFBL_Indexed | kFBL_Unique), kFBL_Indexed | kFBL_Unique);
}

TEST_P(FixedBinaryTest, AssignTakesTheBytesTheSourcesTypeHas) {
  BF_FixedBinary* f = Add("B", 4);
  BF_FixedBinary* wide = Add("Wide", 8);
  BF_STRING* text = Adopt(new BF_STRING("S", 10, kFBL_Nullable));
  std::unique_ptr<FBL_BaseField> number(NewNumericField(kTypeLong, "N", kFBL_Nullable));
  number->SetString("1");
  f->Assign(*number);
  const u32 one = 1;
  EXPECT_EQ(Value(*f), Bytes(reinterpret_cast<const u8*>(&one), reinterpret_cast<const u8*>(&one) + 4));
  std::unique_ptr<FBL_BaseField> flag(NewNumericField(kTypeBoolean, "F", 0));
  flag->SetString("TRUE");
  f->Assign(*flag);
  EXPECT_EQ(Value(*f), Bytes(reinterpret_cast<const u8*>(&one), reinterpret_cast<const u8*>(&one) + 4));
  *text = "abcdefgh";
  f->Assign(*text);
  EXPECT_EQ(Value(*f), Of("abcd"));
  *text = "ab";
  f->Assign(*text);
  EXPECT_EQ(Value(*f), Of("ab"));
  const Bytes eight = {0xFF, 1, 0, 2, 3, 4, 5, 6};
  wide->SetData(eight.data(), 8);
  f->Assign(*wide);
  EXPECT_EQ(Value(*f), Bytes(eight.begin(), eight.begin() + 4));
  f->Assign(*f);
  EXPECT_EQ(Value(*f), Bytes(eight.begin(), eight.begin() + 4));
  wide->Assign(*f);
  EXPECT_EQ(Value(*wide), Bytes(eight.begin(), eight.begin() + 4));
  // A String takes the raw bytes up to the first zero, within its length, also when
  // the source fills a buffer longer than the String's.
  const Bytes full = {'p', 'q', 'r', 's', 't', 'u', 'v', 'w'};
  wide->SetData(full.data(), 8);
  BF_STRING* shortText = Adopt(new BF_STRING("Short", 4, 0));
  shortText->Assign(*wide);
  EXPECT_STREQ(shortText->GetText(), "pqrs");
  // A BLOB gives as many of its bytes as fit; an empty one none.
  BF_BLOB* blob = Adopt(new BF_BLOB("Blob", 0));
  mTable->CreateAll();
  blob->WriteBLOBData("0123456789", 10, 0);
  f->Assign(*blob);
  EXPECT_EQ(Value(*f), Of("0123"));
  blob->WriteBLOBData("", 0, 0);
  f->Assign(*blob);
  EXPECT_EQ(Value(*f), Bytes());
  EXPECT_FALSE(f->IsNull());
  mTable->CloseAll();
  // A NULL source.
  number->SetBlank();
  f->Assign(*number);
  EXPECT_TRUE(f->IsNull());
  EXPECT_EQ(f->GetDataLength(), 0u);
}

// The expression writes more than M bytes and reports a longer length still: the
// field keeps M of them, and an assignment from it takes no more than its buffer holds.
TEST_P(FixedBinaryTest, ACalculatedFieldKeepsAtMostItsLengthOfTheExpressionsBytes) {
  BF_FixedBinary* calc = Adopt(new BF_FixedBinary("Calc", 4, kFBL_Nullable), false);
  calc->SetMethod("something", false, false);
  calc->GetDescriptor()->mMethod = new OverlongItem;
  calc->ConnectToTable(mTable.get(), true, true);
  calc->AllocateOldValue();
  calc->DoMethod(1, calc->GetValue());
  EXPECT_EQ(Value(*calc), Of("xxxx"));
  std::unique_ptr<FBL_String> hex(calc->GetString(100u));
  EXPECT_STREQ(hex->c_str(), "78 78 78 78");
  BF_FixedBinary* target = Add("Target", 200);
  target->Assign(*calc);
  EXPECT_EQ(Value(*target), Of("xxxx"));
  EXPECT_FALSE(target->IsNull());
}

// NewValueDiffer against the old value copied from a first value; the swaps exchange
// value and old value, data lengths with them, and bring both back.
TEST_P(FixedBinaryTest, TheOldValueDiffersByLengthBytesAndNull) {
  BF_FixedBinary* f = Add("B", 6);
  f->AllocateOldValue();
  struct Case {
    std::optional<std::string> first;
    std::optional<std::string> second;
    bool differ;
  };
  const std::string zero("ab\0", 3);
  const Case cases[] = {
      {std::string("abc"), std::string("abc"), false},  {std::string("abc"), std::string("abd"), true},
      {std::string("abc"), std::string("ab"), true},    {std::string("ab"), zero, true},
      {std::string(""), std::nullopt, true},            {std::nullopt, std::string(""), true},
      {std::nullopt, std::nullopt, false},              {std::string("abcdefgh"), std::string("abcdef"), false},
  };
  for (const Case& c : cases) {
    auto set = [&](const std::optional<std::string>& v) {
      if (v)
        f->SetData(v->data(), static_cast<u32>(v->size()));
      else
        f->SetBlank();
    };
    set(c.first);
    f->CopyValueToOld();
    set(c.second);
    EXPECT_EQ(f->NewValueDiffer(), c.differ) << (c.first ? *c.first : "NULL") << " / "
                                             << (c.second ? *c.second : "NULL");
  }
  f->SetData("old", 3);
  f->CopyValueToOld();
  f->SetData("newer", 5);
  f->SwapToOldValue();
  EXPECT_EQ(Value(*f), Of("old"));
  f->SwapFromOldValue();
  EXPECT_EQ(Value(*f), Of("newer"));
  EXPECT_TRUE(f->NewValueDiffer());

  // The old value read from the record, in the file's order.
  mTable->CreateAll();
  f->SetData("stored", 6);
  f->WriteRecord(1);
  mTable->MarkRecords(1);
  f->LoadOldValue();
  f->SetData("stored", 6);
  EXPECT_FALSE(f->NewValueDiffer());
  f->SetData("store", 5);
  EXPECT_TRUE(f->NewValueDiffer());
  mTable->CloseAll();
}

// A new maximum length rewrites the column: shrinking 8 to 4 keeps the first 4 bytes of
// every value and cuts their lengths, growing keeps them; also after reopening.
TEST_P(FixedBinaryTest, ANewMaximumLengthRewritesTheColumn) {
  BF_FixedBinary* f = Add("B", 8);
  mTable->CreateAll();
  const std::vector<std::optional<std::string>> rows = {std::string("12345678"), std::string("abcde"),
                                                        std::nullopt, std::string("xy"), std::string("")};
  WriteRows(f, rows);
  f->SetData("current", 7);
  f->SetMaxLength(4, true);
  EXPECT_EQ(Value(*f), Of("curr"));
  EXPECT_EQ(f->GetBytes(), 6u);
  EXPECT_EQ(f->GetValueFile()->GetLength(), 5u * 6);
  EXPECT_EQ(Slot(f, 1), SlotOf(Of("1234"), 4));
  ExpectRows(f, rows, 4);
  std::unique_ptr<FBL_String> item(mStore.GetPropertyValue(f->GetDescriptor()->mSysRecID, kOBL_PropMaxLength));
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->c_str(), "4");
  f->SetMaxLength(10, true);
  EXPECT_EQ(f->GetValueFile()->GetLength(), 5u * 12);
  ExpectRows(f, rows, 4);
  const u32 rec = f->GetDescriptor()->mSysRecID;
  ReopenWorld();
  NumericFieldFactory factory;
  std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromSysTable(&mStore, rec));
  ASSERT_NE(dynamic_cast<BF_FixedBinary*>(back.get()), nullptr);
  EXPECT_EQ(back->GetBytes(), 12u);
  f = Adopt(static_cast<BF_FixedBinary*>(back.release()));
  mTable->OpenAll();
  ExpectRows(f, rows, 4);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FixedBinaryTest);

}  // namespace

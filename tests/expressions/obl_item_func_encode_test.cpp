// ENCODE and DECODE: the published Blowfish ECB vectors through the items, texts of 0
// to 7, 8, 16 and 19 bytes, equal blocks enciphered alike, round trips for random
// texts and keys in both forms, NULL in each argument, the empty key and keys past 72
// bytes, and the cut of a String calculated field's room.
#include "expressions/obl_item_func_encode.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "tests/support/blowfish_vectors.h"
#include "tests/support/item_trees.h"
#include "tests/support/text_field_double.h"

namespace {

using std::string;

// A text of any bytes, NULs included, in both forms.
class BytesItem : public OBL_Item {
 public:
  explicit BytesItem(string bytes) : mBytes(std::move(bytes)) {
    mResultType = kResultString;
    mLengthType = kLengthBounded;
    mMaxLength = static_cast<u32>(mBytes.size());
  }
  char* str_val(u32, char* buffer, u32 size) override {
    mIsNull = 0;
    const u32 n = std::min<u32>(u32(mBytes.size()), size - 1);
    std::memcpy(buffer, mBytes.data(), n);
    buffer[n] = '\0';
    return buffer + n;
  }
  FBL_String* str_val(u32, u32 maxLength) override {
    mIsNull = 0;
    auto* s = new FBL_String();
    s->AssignCopy(mBytes.data(), std::min<u32>(u32(mBytes.size()), maxLength));
    return s;
  }

 private:
  string mBytes;
};

string FromHex(const string& hex) {
  string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The item's text in the buffer form (every byte up to the end it returns).
string ByBuffer(OBL_Item& item, u32 size = 4096) {
  std::vector<char> room(size + 8, '\x5A');
  char* end = item.str_val(1, room.data(), size);
  EXPECT_TRUE(end >= room.data() && end < room.data() + size);
  EXPECT_EQ(room[size], '\x5A');
  return string(room.data(), end);
}

string ByString(OBL_Item& item, u32 maxLength = 0xFFFFFFFFu) {
  std::unique_ptr<FBL_String> s(item.str_val(1, maxLength));
  return s ? string(s->GetBuffer() ? s->GetBuffer() : "", s->GetLength()) : string("<null>");
}

template <class Cipher>
string Apply(const string& text, const string& key, bool bufferForm = true) {
  Cipher item(new BytesItem(text), new BytesItem(key));
  return bufferForm ? ByBuffer(item) : ByString(item);
}

TEST(EncodeItems, PublishedBlowfishVectors) {
  for (const auto& v : kBlowfishEcbVectors) {
    SCOPED_TRACE(v[0]);
    const string key = FromHex(v[0]), plain = FromHex(v[1]), cipher = FromHex(v[2]);
    for (bool bufferForm : {true, false}) {
      EXPECT_EQ(Apply<OBL_Item_Func_Encode>(plain, key, bufferForm), cipher);
      EXPECT_EQ(Apply<OBL_Item_Func_Decode>(cipher, key, bufferForm), plain);
    }
  }
}

TEST(EncodeItems, WholeBlocksOnlyAndEqualBlocksAlike) {
  const string key = "secret";
  for (u32 n = 0; n <= 7; ++n)
    EXPECT_EQ(Apply<OBL_Item_Func_Encode>(string("abcdefg").substr(0, n), key), string("abcdefg").substr(0, n));
  const string eight = "ABCDEFGH";
  const string one = Apply<OBL_Item_Func_Encode>(eight, key);
  EXPECT_EQ(one.size(), 8u);
  EXPECT_NE(one, eight);
  const string sixteen = Apply<OBL_Item_Func_Encode>(eight + eight, key);
  EXPECT_EQ(sixteen, one + one);  // each block on its own
  const string mixed = "0123456789abcdefXYZ";
  const string nineteen = Apply<OBL_Item_Func_Encode>(mixed, key);
  ASSERT_EQ(nineteen.size(), 19u);
  EXPECT_NE(nineteen.substr(0, 8), mixed.substr(0, 8));
  EXPECT_NE(nineteen.substr(8, 8), mixed.substr(8, 8));
  EXPECT_EQ(nineteen.substr(16), "XYZ");
  EXPECT_EQ(Apply<OBL_Item_Func_Decode>(nineteen, key), mixed);
  EXPECT_NE(Apply<OBL_Item_Func_Decode>(nineteen, "Secret"), mixed);
}

TEST(EncodeItems, RoundTripsForRandomTextsAndKeys) {
  std::mt19937 random(37);
  auto bytes = [&random](size_t n) {
    string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
  };
  for (int i = 0; i < 300; ++i) {
    const string text = bytes(random() % 70), key = bytes(random() % 90);
    const bool bufferForm = i % 2 == 0;
    OBL_Item_Func_Decode round(new OBL_Item_Func_Encode(new BytesItem(text), new BytesItem(key)), new BytesItem(key));
    EXPECT_EQ(bufferForm ? ByBuffer(round) : ByString(round), text) << "text " << text.size() << ", key " << key.size();
    EXPECT_EQ(Apply<OBL_Item_Func_Encode>(text, key, true), Apply<OBL_Item_Func_Encode>(text, key, false));
  }
}

// The empty key enciphers with the schedule of one zero byte; bytes past the 72nd do
// not count.
TEST(EncodeItems, EmptyAndLongKeys) {
  const string text = "sixteen bytes!!!";
  const string empty = Apply<OBL_Item_Func_Encode>(text, "");
  EXPECT_NE(empty, text);
  EXPECT_EQ(empty, Apply<OBL_Item_Func_Encode>(text, string(1, '\0')));
  EXPECT_EQ(Apply<OBL_Item_Func_Decode>(empty, ""), text);
  const string k72(72, 'k');
  EXPECT_EQ(Apply<OBL_Item_Func_Encode>(text, k72 + "more"), Apply<OBL_Item_Func_Encode>(text, k72));
  EXPECT_NE(Apply<OBL_Item_Func_Encode>(text, string(71, 'k') + "j"), Apply<OBL_Item_Func_Encode>(text, k72));
}

TEST(EncodeItems, NullInEitherArgumentAndLengths) {
  for (int which : {0, 1}) {
    OBL_Item_Func_Encode item(which == 0 ? new OBL_Item() : Txt("12345678"), which == 1 ? new OBL_Item() : Txt("key"));
    char room[16] = "before";
    EXPECT_EQ(item.str_val(1, room, sizeof room), room);
    EXPECT_TRUE(item.mIsNull);
    EXPECT_STREQ(room, "");
    std::unique_ptr<FBL_String> none(item.str_val(1, 100));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(item.mIsNull);
  }
  OBL_Item_Func_Encode bounded(Txt("0123456789"), Txt("k"));
  EXPECT_EQ(bounded.LengthFor(1), 10u);
  EXPECT_EQ(bounded.mLengthType, OBL_Item::kLengthBounded);
  TextFieldDouble t("t", kTypeText, 0);
  t.mRecords = {string("abcdefghijk")};
  OBL_Item_Func_Decode unbounded(FieldItem(&t), Txt("k"));
  EXPECT_EQ(unbounded.LengthFor(1), 11u);
  EXPECT_EQ(unbounded.mLengthType, OBL_Item::kLengthUnbounded);
  // A number read back from a text of fewer than 8 bytes, which stays as it is.
  OBL_Item_Func_Encode number(Txt("1234"), Txt("k"));
  EXPECT_EQ(number.long_val(1), 1234);
}

// In a room of 10 a 12-byte text is enciphered in its first 8 bytes, 9 and 10 kept.
TEST(EncodeItems, ARoomOfTenEnciphersTheFirstBlock) {
  const string text = "abcdefghijkl";
  OBL_Item_Func_Encode item(Txt(text.c_str()), Txt("key"));
  const string cut = ByBuffer(item, 11);
  ASSERT_EQ(cut.size(), 10u);
  EXPECT_EQ(cut.substr(0, 8), Apply<OBL_Item_Func_Encode>(text.substr(0, 8), "key"));
  EXPECT_EQ(cut.substr(8), "ij");
  EXPECT_EQ(ByString(item, 10), cut);
}

}  // namespace

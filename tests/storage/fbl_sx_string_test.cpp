// String indexes (string pages: counted lists with keys of varying length): random adds
// and deletes over few distinct keys of up to 255 bytes, bytes of 0x80 and above among
// them, against a std::multimap, with the page invariants after every step, in both
// byte orders, in the least cache and across reopening; the layout of a page on disk
// (the other platform's characters in a swapped file); the cases of the page class as
// one table; damaged pages; an index built from its table; every stop in a step of adds
// and deletes.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "storage/fbl_string_page.h"
#include "storage/fbl_sx_string.h"
#include "tests/support/error_of.h"
#include "tests/support/index_failures.h"
#include "tests/support/index_fixture.h"
#include "tests/support/index_multi_model.h"
#include "tests/support/string_field_double.h"

namespace {

class StringIndexTest : public IndexTest<FBL_SXString> {
 public:
  void Open(bool unique = false) {
    mIndex = std::make_unique<FBL_SXString>(mFile.get(), kTestIndexCode, &mField, unique);
    mIndex->Open();
  }
  void Add(u32 recID, const std::string& key) {
    mField.Records()[recID] = key;
    mField.Set(key);
    mIndex->AddPair(recID);
  }
  void Delete(u32 recID) {
    mField.Set(*mField.Records().at(recID));
    mIndex->DeletePair(recID);
    mField.Records().erase(recID);
  }
  u32 Count(const std::string& key) {
    mField.Set(key);
    u32 count = 99;
    mIndex->FindValue(&count);
    return count;
  }
  FBL_StringPage& Page() { return static_cast<FBL_StringPage&>(mIndex->GetLogicalPage()); }
  u32 PhysicalOf(u32 logical) {
    mIndex->Open();
    const u32 p = mIndex->GetInventory().LogicalToPhysical(logical);
    mIndex->Close();
    return p;
  }

  StringFieldDouble mField;
};

// A key of n bytes from a seed, its bytes spread over 0x01 ... 0xFF.
std::string Key(u32 n, u32 seed) {
  std::string s(n, '\0');
  for (u32 i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (seed * 37 + i * 101) % 255);
  return s;
}

class StringIndexModelTest : public StringIndexTest {};

TEST_P(StringIndexModelTest, RandomAddsAndDeletesOverFewKeysOfUpTo255Bytes) {
  FieldDoubleSubject<FBL_SXString, StringFieldDouble, std::string> subject(*this, mField);
  // A 255-byte key drawn far more often than the others fills runs of pages; the others
  // share pages, the empty key and keys that are prefixes of others among them.
  const std::vector<std::string> keys = {Key(255, 1), "", "a", "ab", std::string(1, char(0xE9)), Key(200, 2),
                                         Key(255, 3), Key(40, 4), "\x80\x81\xFF", Key(120, 5), Key(255, 6)};
  const auto draw = [keys](std::mt19937& random) {
    return random() % 100 < 60 ? keys.front() : keys[random() % keys.size()];
  };
  MultiIndexModel<std::string, decltype(subject)> model(subject, draw, 6000, GetParam() + 21);
  model.Run(4500, 600);
  // Three pages of a 255-byte key: (1,024 - 8 - 260) / 4 RecIDs each.
  EXPECT_GE(model.LongestList(), 3 * ((1024 - 8 - 260) / 4) + 1);
}

INSTANTIATE_BYTE_ORDERS(StringIndexModelTest);

// ---------------------------------------------------------------------------------
// Cases

class StringIndexCaseTest : public StringIndexTest {};

struct StringCase {
  const char* name;
  std::function<void(StringIndexCaseTest&)> run;
};

const StringCase kStringCases[] = {
    {"An entry takes the key length + 5 bytes; a 255-byte key and the empty key are keys",
     [](StringIndexCaseTest& t) {
       t.Add(1, Key(255, 9));
       t.Add(2, "");
       t.mIndex->Open();
       t.Page().GoToPage(1);
       EXPECT_EQ(t.Page().GetBytesInValueArray(), (0u + 5) + (255 + 5));
       EXPECT_EQ(t.Page().GetValueCount(), 2u);
       t.mIndex->Close();
       EXPECT_EQ(t.Count(Key(255, 9)), 1u);
       EXPECT_EQ(t.Count(""), 1u);
       EXPECT_EQ(t.Count("x"), 0u);
     }},
    {"A key whose single page is full starts a run; later RecIDs join it in order",
     [](StringIndexCaseTest& t) {
       const u32 perPage = (1024 - 8 - (100 + 5)) / 4;
       for (u32 r = 1; r <= 3 * perPage; ++r) t.Add(r * 2, Key(100, 1));
       EXPECT_EQ(t.mIndex->GetLogicalPageCount(), 3u);
       EXPECT_EQ(t.Count(Key(100, 1)), 3 * perPage);
       // Below every RecID of the run: on its first page; a larger key: after the run.
       t.Add(1, Key(100, 1));
       t.Add(5, Key(100, 1) + "z");
       t.mIndex->Open();
       t.Page().GoToPage(1);
       EXPECT_EQ(t.Page().RecIDAt(0), 1u);
       t.mIndex->Close();
       EXPECT_EQ(SetItems(t.mIndex->LoadFirstN(1, false)), std::vector<u32>{5});
     }},
    {"Removing a pair a string page does not hold changes nothing, the pair count included",
     [](StringIndexCaseTest& t) {
       t.Add(1, "b");
       t.Add(2, "d");
       t.ExpectIndexUnchangedBy([&] {
         t.mField.Set("c");
         t.mIndex->DeletePair(1);
         t.mField.Set("b");
         t.mIndex->DeletePair(7);
       });
     }},
    {"Keys with bytes of 0x80 and above sort by their bytes; a range by prefix",
     [](StringIndexCaseTest& t) {
       t.Add(1, "\xE9t\xE9");
       t.Add(2, "et");
       t.Add(3, "\x80");
       t.Add(4, "\xFF\xFF");
       t.Add(5, "e");
       const auto form = [](const char* s) { return StringFieldDouble::Form(s); };
       EXPECT_EQ(SetItems(t.mIndex->LoadFirstN(10, true)), (std::vector<u32>{5, 2, 3, 1, 4}));
       EXPECT_EQ(SetItems(t.mIndex->LoadRangeAsArraySet(true, form("e").data(), form("f").data(), false)),
                 (std::vector<u32>{5, 2}));
       EXPECT_EQ(SetItems(t.mIndex->LoadRangeAsArraySet(false, form("\x80").data(), nullptr, false)),
                 (std::vector<u32>{1, 4}));
     }},
    {"Deleting keys and adding them back keeps the header's offsets",
     [](StringIndexCaseTest& t) {
       for (u32 r = 1; r <= 20; ++r) t.Add(r, Key(r * 3, r));
       for (u32 r = 1; r <= 20; r += 3) t.Delete(r);
       for (u32 r = 1; r <= 20; r += 3) t.Add(r + 100, Key(r * 3, r));
       for (u32 r = 1; r <= 20; ++r) EXPECT_EQ(t.Count(Key(r * 3, r)), 1u) << r;
     }},
};

TEST_P(StringIndexCaseTest, Cases) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(c.name);
    mField.Records().clear();
    Open();
    c.run(*this);
    mIndex->Open();
    EXPECT_EQ(mIndex->CheckIndex(), "");
    mIndex->Close();
    mIndex->Close();
    mIndex->ThrowOut();
    mIndex.reset();
  }
}

TEST_P(StringIndexCaseTest, AUniqueStringIndexRefusesAPresentKeyAndChangesNothing) {
  Open(true);
  Add(1, "alpha");
  Add(2, "beta");
  mField.Records()[3] = "beta";
  ExpectIndexUnchangedBy([&] {
    mField.Set("beta");
    EXPECT_EQ(ErrorOf([&] { mIndex->AddPair(3); }), ERR_FIELD_IS_UNIQUE);
  });
  EXPECT_EQ(mIndex->GetPairCount(), 2u);
  mIndex->Close();
}

TEST_P(StringIndexCaseTest, APageOnDiskHoldsTheStoredCharacters) {
  Open();
  Add(7, "\xE9" "a");  // Windows-1252 e acute: Mac OS Roman 0x8E in a swapped file
  Add(3, "\xE9" "a");
  Add(5, "b");
  const u32 physical = PhysicalOf(1);
  const std::vector<u8> bytes = IndexBytes();
  ::Bytes page(1024, FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder);
  page.U16(0, 2);
  page.U16(2, 3);
  page.U16(4, 6);   // the last entry, e acute + "a", after "b"
  page.U16(6, 13);  // (1 + 5) + (2 + 5)
  page.U8(8, 1);
  page.U8(9, 'b');
  page.U32(10, 1);
  page.U8(14, 2);
  page.U8(15, Swapped() ? 0x8E : 0xE9);
  page.U8(16, 'a');
  page.U32(17, 2);
  page.U32(1020, 5);
  page.U32(1016, 3);
  page.U32(1012, 7);
  const size_t at = 2048 + size_t(physical - 1) * 1024;
  EXPECT_EQ(std::vector<u8>(bytes.begin() + at, bytes.begin() + at + 1024), page.Get());
  EXPECT_EQ(Count("\xE9" "a"), 2u);
  mIndex->Close();
}

TEST_P(StringIndexCaseTest, DamagedHeadersGive370) {
  Open();
  for (u32 r = 1; r <= 10; ++r) Add(r, Key(r, r));
  const u32 physical = PhysicalOf(1);
  mIndex->Close();
  mIndex.reset();
  const u64 page = 2048 + u64(physical - 1) * 1024;
  // Word 4 (last entry), word 6 (bytes used), a length byte, the value count.
  for (const auto& [offset, value] : std::vector<std::pair<u32, u16>>{{4, 3}, {6, 900}, {6, 40}, {0, 11}, {0, 300}}) {
    {
      FBL_EmbededFile raw(mFile.get(), kTestIndexCode);
      raw.Open();
      char word[2];
      FBL_StoreU16(word, value, Swapped());
      WriteAt(raw, page + offset, std::string(word, 2));
      raw.Close();
    }
    Open();
    u32 r = 0;
    EXPECT_EQ(ErrorOf([&] { mIndex->FindMinValue(r); }), ERR_INDEX_CORRUPTED) << offset << " " << value;
    mField.Set(Key(3, 3));
    EXPECT_EQ(ErrorOf([&] { mIndex->FindValue(nullptr); }), ERR_INDEX_CORRUPTED) << offset << " " << value;
    mIndex->Close();
    mIndex->ThrowOut();
    mIndex.reset();
    // Built again from the records, as it was.
    Open();
    mIndex->Close();
    mIndex.reset();
  }
}

TEST_P(StringIndexCaseTest, AnIndexBuiltFromItsTableHoldsEveryPairInOrder) {
  std::mt19937 random(5);
  for (u32 k = 0; k < 2000; ++k) {
    const u32 roll = random() % 10;
    mField.Records()[1 + random() % 5000] = roll < 4 ? Key(255, 1) : Key(random() % 256, roll);
  }
  Open();
  EXPECT_EQ(mIndex->CheckIndex(), "");
  std::multimap<std::string, u32> pairs;
  for (const auto& [r, value] : mField.Records()) pairs.insert({*value, r});
  std::vector<u32> expected;
  for (const auto& pair : pairs) expected.push_back(pair.second);
  EXPECT_EQ(SetItems(mIndex->LoadFirstN(100000, true)), expected);
  mIndex->Close();
}

INSTANTIATE_BYTE_ORDERS(StringIndexCaseTest);

// ---------------------------------------------------------------------------------
// Failing disk operations and stops

class StringIndexFailureTest : public IndexFailureTest<FBL_SXString, StringFieldDouble, std::string> {
 protected:
  std::unique_ptr<StringFieldDouble> MakeField() override { return std::make_unique<StringFieldDouble>(); }
  // A hot 255-byte key (runs of pages) among keys of every length and high bytes.
  std::string Draw(std::mt19937& random) override {
    const u32 roll = random() % 10;
    return roll < 4 ? Key(255, 1) : Key(random() % 256, roll);
  }
};

TEST_P(StringIndexFailureTest, EachWriteAndSizeChangeFailingOnceInAStepOfAddsAndDeletes) { RunFaultSweep(); }

TEST_P(StringIndexFailureTest, EveryStopInAStepOfAddsAndDeletesOpensAsTheIndexOfTheTable) { RunCrashStates(15); }

INSTANTIATE_BYTE_ORDERS(StringIndexFailureTest);

}  // namespace

// VarChar value files: random writes of 0 ... M bytes (in place, past the end, with
// gaps), shrinking and growing the record count, against a vector of values, in every
// byte order and a cache small enough to evict pages; the pages checked after every
// step and the values after reopening. Then the layouts' page sizes, the page search
// among uneven pages, damaged pages, headers and reference files, the page optimiser on
// a fragmented VarChar file with its reference file, and ordinary writes stopped at
// every write and failing at each disk operation in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_varchar_file.h"
#include "tests/support/container_check.h"
#include "tests/support/container_fixture.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/test_cipher.h"

namespace {

const u64 kValuesCode = FBL_MakeNameCode(9, 3, 2);
const u64 kRefCode = FBL_MakeNameCode(9, 12, 2);

class FieldDouble : public FBL_VarCharField {
 public:
  explicit FieldDouble(u32 maxLength) : mMaxLength(maxLength) {}
  u32 GetMaxTextLength() const override { return mMaxLength; }
  u32 GetMaxRecID() const override { return mMaxRecID; }
  bool RecordExists(u32 recID) const override { return recID <= mMaxRecID && !mDeleted.count(recID); }
  u32 mMaxLength;
  std::set<u32> mDeleted;
  u32 mMaxRecID = 0;
};

class VarCharFileTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    Make(4096);
  }
  void TearDown() override {
    CloseFiles();
    ContainerTest::TearDown();
  }

 public:
  void OpenFiles(u32 maxLength, bool create, FBL_DataFile* container = nullptr) {
    if (!container) container = mFile.get();
    mField = std::make_unique<FieldDouble>(maxLength);
    mField->mMaxRecID = u32(mModel.size());
    mRef = std::make_unique<FBL_EmbededFile>(container, kRefCode);
    mValues = std::make_unique<FBL_VarCharFile>(container, kValuesCode, mField.get());
    mValues->SetRefFile(mRef.get());
    if (mCipher) {
      mValues->SetEncryptor(new TestCipher(FBL_Encryption::kEncrypt), FBL_Encryption::kEncrypt);
      mValues->SetEncryptor(new TestCipher(FBL_Encryption::kDecrypt), FBL_Encryption::kDecrypt);
    }
    if (create) {
      mRef->Create();
      mValues->Create();
    }
    mRef->Open();
    mValues->Open();
  }
  void CloseFiles() {
    if (mValues) {
      while (mValues->IsOpen()) mValues->Close();
    }
    if (mRef) {
      while (mRef->IsOpen()) mRef->Close();
    }
    mValues.reset();
    mRef.reset();
  }
  void Reopen(u32 maxLength) {
    CloseFiles();
    ContainerTest::Reopen();
    OpenFiles(maxLength, false);
  }
  std::string Read(u32 recID) {
    std::string s(mField->mMaxLength + 16, '\0');
    const u32 n = mValues->ReadRecord(recID, &s[0], u32(s.size()));
    s.resize(n);
    return s;
  }
  void Write(u32 recID, const std::string& value) {
    if (recID > mModel.size()) mModel.resize(recID);
    mField->mMaxRecID = u32(mModel.size());
    mValues->WriteRecord(recID, value.data(), u32(value.size()));
    mModel[recID - 1] = value;
  }
  void SetCount(u32 n) {
    mValues->SetRecordsCount(n);
    mModel.resize(n);
    mField->mMaxRecID = n;
  }
  void ExpectModel() {
    ASSERT_EQ(mValues->GetRecordsCount(), mModel.size());
    for (u32 r = 1; r <= mModel.size(); ++r) ASSERT_EQ(Read(r), mModel[r - 1]) << "record " << r;
  }
  // Values of 400 records split and joined over many pages out of order (M = 300).
  void BuildFragmented() {
    OpenFiles(300, true);
    std::mt19937 random(5);
    for (u32 r = 1; r <= 400; ++r) Write(r, Pattern(random() % 60, r));
    for (u32 k = 0; k < 600; ++k) Write(1 + random() % 400, Pattern(random() % 300, k));
  }
  void ExpectSound() {
    ASSERT_EQ(mValues->CheckPages(), "");
    ASSERT_EQ(mValues->GetInventory().CheckItems(), "");
  }
  // The pages and values sound, again after reopening; then the container, closed.
  void ExpectKeptAfterReopen() {
    ASSERT_NO_FATAL_FAILURE(ExpectSound());
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    Reopen(mField->mMaxLength);
    ASSERT_NO_FATAL_FAILURE(ExpectSound());
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    CloseFiles();
    CloseContainer();
    const std::vector<std::string> problems = CheckContainerFile(mPath);
    ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
  }
  // A new container over a cache of cacheBytes holding the 400 values the stop and
  // fault tests start from, the files closed.
  void MakeBase(u32 cacheBytes) {
    CloseFiles();
    mModel.clear();
    MakeDataBaseCache(cacheBytes);
    Make(4096);
    OpenFiles(300, true);
    for (u32 r = 1; r <= 400; ++r) Write(r, Pattern(r % 7 == 0 ? 0 : 20 + r % 90, r));
    CloseFiles();
  }
  // Opens each recorded state as a container of its own and runs check(state number,
  // container) on it (the files are closed after, whatever fails); then the container
  // must be sound for a stopped process.
  void CheckStates(const CrashRecorder& recorder, const std::function<void(size_t, FBL_DataFile&)>& check) {
    const auto& states = recorder.States();
    ASSERT_GT(states.size(), 3u);
    for (size_t s = 0; s < states.size(); ++s) {
      SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
      const std::string copy = mFolder.Item("state.qdb");
      FBL_FileSpec spec;
      ASSERT_TRUE(WriteContainerCopy(copy, states[s].bytes, &spec));
      {
        FBL_DataFile container(&spec, nullptr);
        ASSERT_EQ(ErrorOf([&] { container.Open(); }), 0);
        struct Closer {
          VarCharFileTest* test;
          ~Closer() { test->CloseFiles(); }
        } closer{this};
        check(s, container);
        if (HasFatalFailure()) return;
        CloseFiles();
        container.Close();
      }
      const std::vector<std::string> problems = CheckContainerFile(copy, ContainerCheck::kAfterStop);
      ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
    }
  }


 protected:
  std::unique_ptr<FieldDouble> mField;
  std::unique_ptr<FBL_EmbededFile> mRef;
  std::unique_ptr<FBL_VarCharFile> mValues;
  std::vector<std::string> mModel;
  bool mCipher = false;
};

TEST_P(VarCharFileTest, RandomWritesAndCountsAgainstAModel) {
  struct Case {
    u32 maxLength;
    u32 steps;
    u32 cache;
  };
  // 508: two values of the maximum never share a 1,024-byte page; 16,383 and 16,384:
  // the last 16-bit and the first 32-bit field.
  for (const Case c : {Case{20, 3000, 64 << 10}, Case{508, 1500, 64 << 10}, Case{16383, 300, 400 << 10},
                       Case{16384, 300, 400 << 10}}) {
    SCOPED_TRACE("max length " + std::to_string(c.maxLength));
    CloseFiles();
    mModel.clear();
    gCache->SetMaxBytes(c.cache);
    Make(4096);
    OpenFiles(c.maxLength, true);
    std::mt19937 random(c.maxLength);
    auto value = [&](u32 seed) {
      // Mostly short values, some of the maximum, some empty.
      const u32 pick = random() % 10;
      const u32 length = pick == 0 ? 0 : pick == 1 ? c.maxLength : random() % (c.maxLength + 1) / (pick < 5 ? 1 : 4);
      return Pattern(length, seed);
    };
    for (u32 step = 0; step < c.steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const u32 n = u32(mModel.size());
      const u32 op = random() % 100;
      if (op < 50 || n == 0) {
        // Appends, now and then past a gap.
        const u32 r = n + 1 + (op % 10 == 0 ? random() % 5 : 0);
        Write(r, value(step));
      } else if (op < 92) {
        Write(1 + random() % n, value(step));
      } else if (op < 96) {
        SetCount(n + random() % 700);
      } else {
        SetCount(random() % (n + 1));
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSound());
      if (step % 97 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectModel());
      }
      if (step % 500 == 499) {
        Reopen(c.maxLength);
        ASSERT_NO_FATAL_FAILURE(ExpectModel());
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    Reopen(c.maxLength);
    ASSERT_NO_FATAL_FAILURE(ExpectSound());
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    SetCount(0);
    EXPECT_EQ(mValues->GetLogicalPageCount(), 0u);
  }
  gCache->SetMaxBytes(1 << 20);
}

TEST_P(VarCharFileTest, PageSizesAndWidths) {
  struct Case {
    u32 maxLength;
    u32 width;
    u32 pageSize;
  };
  for (const Case c : {Case{20, 2, 1024}, Case{508, 2, 1024}, Case{509, 2, 2048}, Case{16383, 2, 33792},
                       Case{16384, 4, 33792}}) {
    FieldDouble field(c.maxLength);
    FBL_VarCharFile file(mFile.get(), kValuesCode, &field);
    EXPECT_EQ(file.GetVarCharPage()->GetWidth(), c.width) << c.maxLength;
    EXPECT_EQ(file.GetPageSize(), c.pageSize) << c.maxLength;
  }
  FieldDouble field(20);
  FBL_VarCharFile file(mFile.get(), kValuesCode, &field);
  EXPECT_EQ(CreateVarCharPage(file, 3), nullptr);
}

// The stored form of a file holding "ab", "" and "xyz", read from the closed container:
// header, inventory, the page with its values, count and offsets, and the reference
// file, in the container's order.
TEST_P(VarCharFileTest, GoldenBytesOfAThreeEntryPage) {
  for (const u32 maxLength : {20u, 16384u}) {
    SCOPED_TRACE("max length " + std::to_string(maxLength));
    CloseFiles();
    mModel.clear();
    Make(4096);
    OpenFiles(maxLength, true);
    Write(1, "ab");
    Write(2, "");
    Write(3, "xyz");
    const u32 size = mValues->GetPageSize();
    const u32 w = mValues->GetVarCharPage()->GetWidth();
    CloseFiles();
    CloseContainer();
    Bytes e(1024 + 2 * size_t(size), Swapped());
    e.U16(0, 1);
    e.U32(4, size);
    e.U32(1024, 2);
    const size_t page = 1024 + size_t(size);
    for (size_t i = 0; i < 5; ++i) e.U8(page + i, u8("abxyz"[i]));
    auto word = [&](size_t at, u32 v) { w == 2 ? e.U16(at, u16(v)) : e.U32(at, v); };
    word(page + size - w, 3);
    const u32 offsets[] = {0, 2, 2, 5};
    for (u32 k = 0; k < 4; ++k) word(page + size - 2 * w - w * k, offsets[k]);
    std::vector<u8> bytes;
    ASSERT_TRUE(ReadEmbeddedFileOnDisk(mPath, kValuesCode, &bytes));
    EXPECT_TRUE(bytes == e.Get());
    Bytes ref(8, Swapped());
    ref.U32(4, 1);
    ASSERT_TRUE(ReadEmbeddedFileOnDisk(mPath, kRefCode, &bytes));
    EXPECT_TRUE(bytes == ref.Get());
    Reopen(maxLength);
    EXPECT_EQ(Read(3), "xyz");
  }
}

// A file written with 32-bit offsets, opened by a 16-bit field and converted, reads the
// same; a damaged page anywhere stops the conversion before any page changes.
TEST_P(VarCharFileTest, A32BitFileConvertedTo16BitReadsTheSame) {
  std::mt19937 random(8);
  OpenFiles(16384, true);
  for (u32 r = 1; r <= 700; ++r) Write(r, Pattern(random() % 400, r));
  const u32 pages = mValues->GetLogicalPageCount();
  ASSERT_GT(pages, 2u);
  const u32 size = mValues->GetPageSize();
  const u32 last = mValues->GetInventory().LogicalToPhysical(pages);
  CloseFiles();
  const u64 lastCount = 1024 + u64(last) * size - 4;
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged last page" : "sound");
    ContainerTest::Reopen();
    std::unique_ptr<FBL_EmbededFile> raw = std::make_unique<FBL_EmbededFile>(mFile.get(), kValuesCode);
    raw->Open();
    const std::string before = ReadAll(*raw);
    if (damaged) {
      char word[4];
      FBL_StoreU32(word, 0xFFFF, Swapped());
      WriteAt(*raw, lastCount, std::string(word, 4));
    }
    raw->Close();
    raw.reset();
    OpenFiles(16383, false);
    ASSERT_EQ(mValues->GetVarCharPage()->GetWidth(), 2u);
    if (damaged) {
      EXPECT_EQ(ErrorOf([&] { mValues->ConvertVarChar_4_2(); }), ERR_VARCHAR_CORRUPTED);
      CloseFiles();
      FBL_EmbededFile check(mFile.get(), kValuesCode);
      check.Open();
      const std::string after = ReadAll(check);
      check.Close();
      // Only the damaged count differs.
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(after.substr(0, lastCount), before.substr(0, lastCount));
      EXPECT_EQ(after.substr(lastCount + 4), before.substr(lastCount + 4));
      raw = std::make_unique<FBL_EmbededFile>(mFile.get(), kValuesCode);
      raw->Open();
      WriteAt(*raw, 0, before);
      raw->Close();
      raw.reset();
      continue;
    }
    mValues->ConvertVarChar_4_2();
    mValues->ConvertVarChar_4_2();  // once only
    ASSERT_NO_FATAL_FAILURE(ExpectSound());
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    Reopen(16383);
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
  }
}

// The diagnosis finds each kind of damage and says it in its own words.
TEST_P(VarCharFileTest, DiagnosisTexts) {
  OpenFiles(20, true);
  for (u32 r = 1; r <= 6; ++r) Write(r, Pattern(r, r));  // offsets 0 1 3 6 10 15 21
  FBL_VarCharPage& page = *mValues->GetVarCharPage();
  const u32 count = 1022;
  auto offset = [](u32 k) { return 1020 - 2 * k; };
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<void()> mend;
    const char* report;
  };
  const Case cases[] = {
      {"sound", [] {}, [] {}, ""},
      {"a deleted record with a value", [&] { mField->mDeleted = {4}; }, [&] { mField->mDeleted.clear(); },
       "...........Page 1\n(!) Length of deleted 4 record is NOT zero\n"},
      {"offsets that decrease", [&] { page.StoreU16(offset(3), 2); }, [&] { page.StoreU16(offset(3), 6); },
       "...........Page 1\nNext offset must be >=, but it is less. For RecID = 3\n"},
      {"an offset past the offsets", [&] { page.StoreU16(offset(5), 0xF000); },
       [&] { page.StoreU16(offset(5), 15); },
       "...........Page 1\n(!) Offset of record 6 is wrong. It is = 61440 but can be maximum = 1008\n"},
      {"a count past the maximum", [&] { page.StoreU16(count, 600); }, [&] { page.StoreU16(count, 6); },
       "...........Page 1\n(!) ItemCount =600 is bigger of max possible value =510\n"},
      {"a reference entry of 0",
       [&] {
         page.Clear();
         mValues->SetFirstRecID(mValues->GetInventory().LogicalToPhysical(1), 0);
       },
       [&] {
         page.Clear();
         mValues->SetFirstRecID(mValues->GetInventory().LogicalToPhysical(1), 1);
       },
       "(!) RefFile is not correct. Must be rebuilt.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page.GoToPage(1);
    c.damage();
    FBL_String report;
    const bool good = mValues->Diagnose_ForNotEmptyTable(report, true);
    EXPECT_EQ(good, *c.report == 0);
    EXPECT_STREQ(report.c_str(), c.report);
    FBL_String quiet;
    EXPECT_EQ(mValues->Diagnose_ForNotEmptyTable(quiet, false), good);
    EXPECT_STREQ(quiet.c_str(), "");
    EXPECT_EQ(mValues->Diagnose_RefFile(), std::string(c.what) != "a reference entry of 0");
    page.GoToPage(1);
    c.mend();
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
}

// An empty file grows by pages of (S - 4) / 2 empty entries.
TEST_P(VarCharFileTest, GrowingAnEmptyFileMakesPagesOfEmptyEntries) {
  OpenFiles(20, true);
  SetCount(1100);
  EXPECT_EQ(mValues->GetLogicalPageCount(), 3u);  // 510 + 510 + 80
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
  SetCount(1000);
  EXPECT_EQ(mValues->GetLogicalPageCount(), 2u);
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
}

// Values that no longer fit start a page of their own or split theirs; a page and the
// one before it, both at most a fifth full, join, moving the page's values behind the
// other's.
TEST_P(VarCharFileTest, PagesSplitAndJoin) {
  OpenFiles(508, true);
  // Three 300-byte values per 1,024-byte page: records 1-3, 4-6, 7-8.
  for (u32 r = 1; r <= 8; ++r) Write(r, Pattern(300, r));
  EXPECT_EQ(mValues->GetLogicalPageCount(), 3u);
  // Growing record 1 past its page's room splits the page after it: 1, 2-3, 4-6, 7-8.
  Write(1, Pattern(450, 11));
  EXPECT_EQ(mValues->GetLogicalPageCount(), 4u);
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
  // Records 2-3 shrink (the page before is still half full), then 4-6: once their page
  // is at most a fifth full, it joins the page of 2-3.
  for (const u32 r : {2u, 3u, 4u, 5u}) Write(r, Pattern(r == 4 ? 0 : 3, r));
  EXPECT_EQ(mValues->GetLogicalPageCount(), 4u);
  Write(6, Pattern(3, 6));
  EXPECT_EQ(mValues->GetLogicalPageCount(), 3u);
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
  Reopen(508);
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
}

// Pages of very different counts (one 500-byte value, hundreds of empty entries, a
// few short values) side by side: every record is found read in order, backwards, at
// random and in strides, from whatever page was in view and with none after a reopen.
TEST_P(VarCharFileTest, EveryRecordIsFoundAmongUnevenPages) {
  OpenFiles(508, true);
  std::mt19937 random(7);
  for (u32 run = 0; run < 40; ++run) {
    const u32 n = u32(mModel.size());
    switch (random() % 3) {
      case 0:
        for (u32 k = 0; k < 1 + random() % 6; ++k) Write(n + 1 + k, Pattern(500, run + k));
        break;
      case 1:
        SetCount(n + random() % 1500);
        break;
      default:
        for (u32 k = 0; k < random() % 40; ++k) Write(n + 1 + k, Pattern(random() % 30, k));
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSound());
  const u32 n = u32(mModel.size());
  std::vector<u32> backwards, shuffled, strides;
  for (u32 r = n; r >= 1; --r) backwards.push_back(r);
  shuffled = backwards;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  for (u32 step : {7u, 97u, 509u})
    for (u32 r = 1; r <= n; r += step) strides.push_back(r);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "written" : "reopened");
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    for (const std::vector<u32>* order : {&backwards, &shuffled, &strides})
      for (const u32 r : *order) ASSERT_EQ(Read(r), mModel[r - 1]) << "record " << r;
    Reopen(508);
    for (const u32 r : shuffled) ASSERT_EQ(Read(r), mModel[r - 1]) << "record " << r;
  }
}

// A reference file whose first ids are damaged (0, out of order, past every record)
// misleads the page search but never makes it hang or read outside a page: each read
// gives a value or 351.
TEST_P(VarCharFileTest, ADamagedReferenceFileEndsEverySearch) {
  for (const u32 damage : {0u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("first id " + std::to_string(damage));
    CloseFiles();
    mModel.clear();
    Make(4096);
    OpenFiles(20, true);
    for (u32 r = 1; r <= 2000; ++r) Write(r, Pattern(r % 21, r));
    const u32 pages = mValues->GetLogicalPageCount();
    ASSERT_GT(pages, 20u);
    for (const u32 logical : {2u, pages / 2, pages})
      mValues->SetFirstRecID(mValues->GetInventory().LogicalToPhysical(logical), damage);
    Reopen(20);
    for (u32 r = 1; r <= 2100; r += 3) {
      const i32 error = ErrorOf([&] { Read(r); });
      ASSERT_TRUE(error == 0 || error == ERR_VARCHAR_CORRUPTED) << "record " << r << ": " << error;
    }
  }
}

// Damaged counts, offsets and record ids are 351, never a read outside the page.
TEST_P(VarCharFileTest, DamagedPagesAre351) {
  OpenFiles(20, true);
  for (u32 r = 1; r <= 10; ++r) Write(r, Pattern(r, r));
  FBL_VarCharPage& page = *mValues->GetVarCharPage();
  page.GoToPage(1);
  const u32 size = mValues->GetPageSize();
  // A count above the maximum.
  page.StoreU16(size - 2, 0xFFFF);
  EXPECT_EQ(ErrorOf([&] { Read(3); }), ERR_VARCHAR_CORRUPTED);
  page.StoreU16(size - 2, 10);
  // An offset past the values.
  const u16 saved = page.LoadU16(size - 4 - 2 * 3);
  page.StoreU16(size - 4 - 2 * 3, 0xF000);
  EXPECT_EQ(ErrorOf([&] { Read(3); }), ERR_VARCHAR_CORRUPTED);
  page.StoreU16(size - 4 - 2 * 3, saved);
  EXPECT_EQ(Read(3), Pattern(3, 3));
  // Past the last record, and a value longer than a page holds.
  EXPECT_EQ(ErrorOf([&] { Read(11); }), ERR_VARCHAR_CORRUPTED);
  const std::string tooLong(size, 'x');
  EXPECT_EQ(ErrorOf([&] { mValues->WriteRecord(5, tooLong.data(), u32(tooLong.size())); }), ERR_VARCHAR_CORRUPTED);
  ASSERT_NO_FATAL_FAILURE(ExpectModel());
}

// Damaged headers are 351 at open: an inventory of no page, a page size that is no
// positive multiple of 1,024 or too large for 16-bit offsets, a file shorter than its
// inventory. A 16-bit file of 65,536-byte pages and a 32-bit one of larger pages open.
TEST_P(VarCharFileTest, DamagedHeadersAre351) {
  struct Case {
    u32 maxLength;
    u16 inventoryPages;
    u32 pageSize;
    u64 length;
    i32 error;
  };
  const u64 header = kFBL_DefaultPageFileHeaderSize;
  for (const Case c : {Case{20, 0, 1024, header + 1024, ERR_VARCHAR_CORRUPTED},
                       Case{20, 1, 0, header + 1024, ERR_VARCHAR_CORRUPTED},
                       Case{20, 1, 1000, header + 1024, ERR_VARCHAR_CORRUPTED},
                       Case{20, 1, 66560, header + 66560, ERR_VARCHAR_CORRUPTED},
                       Case{20, 1, 0xFFFFFC00u, header + 1024, ERR_VARCHAR_CORRUPTED},
                       Case{20, 3, 1024, header + 2048, ERR_VARCHAR_CORRUPTED},
                       Case{20, 1, 65536, header + 65536, 0}, Case{20000, 1, 66560, header + 66560, 0}}) {
    SCOPED_TRACE("inventory " + std::to_string(c.inventoryPages) + ", page size " + std::to_string(c.pageSize) +
                 ", max length " + std::to_string(c.maxLength));
    CloseFiles();
    Make(4096);
    OpenFiles(c.maxLength, true);
    CloseFiles();
    {
      FBL_EmbededFile raw(mFile.get(), kValuesCode);
      raw.Open();
      char bytes[8] = {};
      FBL_StoreU16(bytes, c.inventoryPages, Swapped());
      FBL_StoreU32(bytes + 4, c.pageSize, Swapped());
      raw.SetPosition(0);
      raw.Write(bytes, 8);
      raw.SetLength(c.length);
      raw.Close();
    }
    EXPECT_EQ(ErrorOf([&] { OpenFiles(c.maxLength, false); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(mValues->GetPageSize(), c.pageSize);
      Write(1, Pattern(c.maxLength, 1));
      EXPECT_EQ(Read(1), Pattern(c.maxLength, 1));
    }
  }
}

// Pages split and joined into many, then the optimiser puts them in order and the
// reference file follows: every value reads the same.
TEST_P(VarCharFileTest, DefragmentedFileReadsTheSame) {
  for (const bool cipher : {false, true}) {
    SCOPED_TRACE(cipher ? "enciphered" : "plain");
    CloseFiles();
    mModel.clear();
    Make(4096);
    mCipher = cipher;
    ASSERT_NO_FATAL_FAILURE(BuildFragmented());
    ASSERT_NE(mValues->GetInventory().GetFragmentation(), 0);
    mValues->Close();
    ASSERT_EQ(ErrorOf([&] { mValues->DefragmentLogical(); }), 0);
    mValues->Open();
    EXPECT_EQ(mValues->GetInventory().GetFragmentation(), 0);
    for (u32 i = 1; i <= mValues->GetLogicalPageCount(); ++i)
      EXPECT_EQ(mValues->GetInventory().LogicalToPhysical(i), mValues->GetInvPageCount() + i);
    ASSERT_NO_FATAL_FAILURE(ExpectSound());
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    Reopen(300);
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    Write(401, Pattern(250, 1));
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
  }
}

// Every state a process stopped at a write of DefragmentLogical leaves opens the values
// whole, with a reference file that fits the page order (unchanged or optimised).
TEST_P(VarCharFileTest, EveryStopOfADefragmentationLeavesTheValuesReadable) {
  mCipher = true;
  ASSERT_NO_FATAL_FAILURE(BuildFragmented());
  CloseFiles();
  mFile->Flush();
  CrashRecorder recorder(mPath);
  recorder.Commit({});
  OpenFiles(300, false);
  mValues->Close();
  mValues->DefragmentLogical();
  CloseFiles();
  mFile->Flush();
  recorder.Commit({});
  recorder.Stop();
  CloseContainer();
  CheckStates(recorder, [&](size_t, FBL_DataFile& container) {
    ASSERT_EQ(ErrorOf([&] { OpenFiles(300, false, &container); }), 0);
    ASSERT_TRUE(mValues->IsOpen()) << "the value file is missing";
    ASSERT_NO_FATAL_FAILURE(ExpectSound());
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
  });
  ContainerTest::Reopen();
}

// Each disk read, write, size change and sync of DefragmentLogical fails once in turn,
// from a file nothing of which is cached; after a failure it is called again; the values
// then read the same, in logical order, also after reopening.
TEST_P(VarCharFileTest, EachDiskOperationOfADefragmentationFailingOnce) {
  mCipher = true;
  ASSERT_NO_FATAL_FAILURE(BuildFragmented());
  CloseFiles();
  CloseContainer();
  // Each try starts from these bytes.
  const std::vector<u8> fragmented = ReadWholeFile(mPath);
  for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                            FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
    SCOPED_TRACE("operation " + std::to_string(int(operation)));
    for (int skip = 0;; ++skip) {
      ASSERT_LT(skip, 600);
      SCOPED_TRACE("fault after " + std::to_string(skip));
      CloseFiles();
      CloseContainer();
      FBL_FileSpec spec;
      ASSERT_TRUE(WriteContainerCopy(mPath, fragmented, &spec));
      Reopen(300);
      mValues->Close();
      int failed = 0;
      {
        DiskFault fault(operation, EIO, skip, true);
        if (ErrorOf([&] { mValues->DefragmentLogical(); }) != 0) {
          ASSERT_EQ(ErrorOf([&] { mValues->DefragmentLogical(); }), 0) << "done again";
        }
        if (ErrorOf([&] { mFile->Flush(); }) != 0) {
          ASSERT_EQ(ErrorOf([&] { mFile->Flush(); }), 0) << "flush again";
        }
        failed = fault.Failed();
      }
      mValues->Open();
      EXPECT_EQ(mValues->GetInventory().GetFragmentation(), 0);
      ASSERT_NO_FATAL_FAILURE(ExpectKeptAfterReopen());
      if (failed == 0) break;
    }
  }
  Make(4096);
}

// The steps of ordinary writes the stop and fault tests run on a file of 400 values
// (M = 300, 1,024-byte pages): values grown (pages split), shrunk to little (pages
// join), records written past the end, the count grown into new pages and cut. Each
// writes absolute values, so it may be done again after a failure.
struct VarCharStep {
  const char* what;
  std::function<void(VarCharFileTest&)> run;
};

const std::vector<VarCharStep>& VarCharSteps() {
  static const std::vector<VarCharStep> steps = {
      {"values grown", [](VarCharFileTest& t) {
         for (u32 r = 3; r <= 400; r += 9) t.Write(r, Pattern(250 + r % 50, r));
       }},
      {"values shrunk", [](VarCharFileTest& t) {
         for (u32 r = 100; r <= 300; ++r) t.Write(r, Pattern(r % 3, r));
       }},
      {"records past the end", [](VarCharFileTest& t) {
         t.Write(405, Pattern(280, 1));
         t.Write(900, Pattern(40, 2));
       }},
      {"the count grown", [](VarCharFileTest& t) { t.SetCount(3000); }},
      {"the count cut", [](VarCharFileTest& t) { t.SetCount(150); }}};
  return steps;
}

// Every state a process stopped at a write of the steps leaves opens the container; the
// value file opens and each value reads, or the damage is 351/348, never another error
// or a read outside a page. The state before the first write reads the base, the last
// (after the flush) the values written.
TEST_P(VarCharFileTest, EveryStopOfOrdinaryWritesOpensOrIsRefused) {
  // The smallest cache makes the steps write pages as they leave it, between flushes.
  for (const u32 cache : {1u << 20, kMinCacheSize}) {
    SCOPED_TRACE("cache " + std::to_string(cache));
    MakeBase(cache);
    mFile->Flush();
    const std::vector<std::string> base = mModel;
    CrashRecorder recorder(mPath);
    recorder.Commit({});
    OpenFiles(300, false);
    for (const VarCharStep& step : VarCharSteps()) step.run(*this);
    CloseFiles();
    mFile->Flush();
    recorder.Commit({});
    recorder.Stop();
    CloseContainer();
    const std::vector<std::string> written = mModel;
    const size_t lastState = recorder.States().size() - 1;
    CheckStates(recorder, [&](size_t s, FBL_DataFile& container) {
      const bool whole = s == 0 || s == lastState;
      mModel = s == lastState ? written : base;
      const i32 opened = ErrorOf([&] { OpenFiles(300, false, &container); });
      if (whole) {
        ASSERT_EQ(opened, 0);
        ASSERT_NO_FATAL_FAILURE(ExpectSound());
        ASSERT_NO_FATAL_FAILURE(ExpectModel());
        return;
      }
      ASSERT_TRUE(opened == 0 || opened == ERR_VARCHAR_CORRUPTED || opened == ERR_INV_PAGE_VARCHAR) << opened;
      for (u32 r = 1; opened == 0 && r <= 3000; r += 7) {
        const i32 error = ErrorOf([&] { Read(r); });
        ASSERT_TRUE(error == 0 || error == ERR_VARCHAR_CORRUPTED || error == ERR_INV_PAGE_VARCHAR)
            << "record " << r << ": " << error;
      }
    });
    if (HasFatalFailure()) return;
  }
  MakeDataBaseCache(1 << 20);
  mModel.clear();
  Make(4096);
}

// Each disk read, write, size change and sync of a step fails once in turn, from a file
// nothing of which is cached; the step is done again after a failure, then flushed; the
// values and pages are checked, and again after reopening.
TEST_P(VarCharFileTest, EachDiskOperationOfOrdinaryWritesFailingOnce) {
  for (const u32 cache : {1u << 20, kMinCacheSize})
  for (const VarCharStep& step : VarCharSteps()) {
    for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                              FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
      SCOPED_TRACE(std::string(step.what) + ", operation " + std::to_string(int(operation)) + ", cache " +
                   std::to_string(cache));
      for (int skip = 0;; ++skip) {
        ASSERT_LT(skip, 600);
        SCOPED_TRACE("fault after " + std::to_string(skip));
        MakeBase(cache);
        Reopen(300);
        int failed = 0;
        {
          DiskFault fault(operation, EIO, skip, true);
          if (ErrorOf([&] { step.run(*this); }) != 0) {
            ASSERT_EQ(ErrorOf([&] { step.run(*this); }), 0) << "the step done again";
          }
          if (ErrorOf([&] { mValues->Flush(); mFile->Flush(); }) != 0) {
            ASSERT_EQ(ErrorOf([&] { mValues->Flush(); mFile->Flush(); }), 0) << "the flush done again";
          }
          failed = fault.Failed();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectKeptAfterReopen());
        if (failed == 0) break;
      }
    }
  }
  MakeDataBaseCache(1 << 20);
  mModel.clear();
  Make(4096);
}

INSTANTIATE_BYTE_ORDERS(VarCharFileTest);

}  // namespace

// The page optimiser on fragmented tagged page files, plain and enciphered, in every
// byte order: the pages read the same afterwards with logical page i at physical page
// I + i and their big-page flags kept; a stop request leaves the file as it was; a
// read-only container is refused. Stopped at every write, every state opens the file
// unchanged or optimised; failing at each disk operation, the step done again leaves
// the values readable; the container check passes throughout.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_sort_hash.h"
#include "platform/result_codes.h"
#include "storage/fbl_page_optimiser.h"
#include "tests/support/container_check.h"
#include "tests/support/container_fixture.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/index_field_double.h"
#include "tests/support/tagged_page_file.h"
#include "tests/support/test_cipher.h"

namespace {

const u64 kPagesCode = FBL_MakeNameCode(21, 5, 3);

// What a page file holds, by logical page.
struct Snapshot {
  std::string header;
  std::vector<std::string> pages;
  std::vector<u32> flags;     // bits 30-31 of each item
  std::vector<u32> physical;  // where each page lies
  u32 invPages = 0;
  u64 length = 0;
};

Snapshot Take(TaggedPageFile& file) {
  Snapshot s;
  FBL_InventoryPage& inventory = file.GetInventory();
  s.invPages = file.GetInvPageCount();
  s.length = file.GetLength();
  s.header.resize(file.GetHeaderSize());
  file.SetPosition(0);
  file.Read(&s.header[0], file.GetHeaderSize());
  for (u32 i = 1; i <= file.GetLogicalPageCount(); ++i) {
    const u32 p = inventory.LogicalToPhysical(i);
    std::string page(file.GetPageSize(), '\0');
    file.SetPosition(file.PageOffset(p));
    file.Read(&page[0], file.GetPageSize());
    s.pages.push_back(page);
    s.flags.push_back(inventory.ReadItem(i) & (kFBL_BigPageBit | kFBL_FirstBigPageBit));
    s.physical.push_back(p);
  }
  return s;
}

bool InLogicalOrder(const Snapshot& s) {
  for (u32 i = 0; i < s.physical.size(); ++i)
    if (s.physical[i] != s.invPages + 1 + i) return false;
  return true;
}

// The same header, flags and pages, wherever they lie.
void ExpectSameContents(const Snapshot& got, const Snapshot& want) {
  EXPECT_EQ(got.header, want.header);
  EXPECT_EQ(got.invPages, want.invPages);
  EXPECT_EQ(got.length, want.length);
  EXPECT_EQ(got.flags, want.flags);
  ASSERT_EQ(got.pages.size(), want.pages.size());
  for (size_t i = 0; i < got.pages.size(); ++i) EXPECT_EQ(got.pages[i], want.pages[i]) << "logical page " << i + 1;
}

class PageOptimiserTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    Make(4096);
  }
  void TearDown() override {
    ClosePages();
    ContainerTest::TearDown();
  }

 public:
  void OpenPages(bool create, FBL_DataFile* container = nullptr) {
    mPages = std::make_unique<TaggedPageFile>(container ? container : mFile.get(), kPagesCode);
    if (mCipher) {
      mPages->SetEncryptor(new TestCipher(FBL_Encryption::kEncrypt), FBL_Encryption::kEncrypt);
      mPages->SetEncryptor(new TestCipher(FBL_Encryption::kDecrypt), FBL_Encryption::kDecrypt);
    }
    if (create) mPages->Create();
    mPages->Open();
  }
  void ClosePages() {
    if (mPages) {
      while (mPages->IsOpen()) mPages->Close();
    }
    mPages.reset();
  }
  // Pages inserted at random places (so that they lie out of order; a few pages each
  // at the front, in reverse order), some deleted, each filled with words of its own,
  // and two runs of big pages.
  void BuildFragmented(u32 pages, u32 seed) {
    std::mt19937 random(seed);
    const bool few = pages < 8;
    for (u32 k = 0; k < (few ? pages : pages + pages / 4); ++k) {
      const u32 n = few ? 1 : 1 + random() % (mPages->GetLogicalPageCount() + 1);
      mPages->InsertPage(n, seed * 100000 + k);
      TaggedPage& page = mPages->Page();
      page.GoToPage(n);
      for (u32 at = 4; at + 4 <= mPages->GetPageSize(); at += 92) page.StoreU32(at, random());
      page.Clear();
    }
    for (u32 k = 0; !few && k < pages / 4; ++k) mPages->DeletePage(1 + random() % mPages->GetLogicalPageCount());
    FBL_InventoryPage& inventory = mPages->GetInventory();
    const u32 count = mPages->GetLogicalPageCount();
    if (count >= 8) {
      for (const u32 first : {2u, count - 3}) {
        inventory.SetPageIsFirstBig(first);
        inventory.SetPageIsBig(first + 1);
        inventory.SetPageIsBig(first + 2);
      }
    }
    ASSERT_EQ(inventory.CheckItems(), "");
  }
  // The file is optimised (or was already in order) and holds `want`.
  void ExpectOptimised(const Snapshot& want) {
    ASSERT_TRUE(mPages->IsOpen());
    const Snapshot got = Take(*mPages);
    ExpectSameContents(got, want);
    EXPECT_TRUE(InLogicalOrder(got));
    EXPECT_EQ(mPages->GetInventory().CheckItems(), "");
    EXPECT_EQ(mPages->GetInventory().GetFragmentation(), 0);
  }
  // A new fragmented file, flushed and closed with its container: nothing is cached.
  Snapshot MakeFragmentedAndReopen(u32 pages, u32 seed) {
    OpenPages(true);
    BuildFragmented(pages, seed);
    const Snapshot before = Take(*mPages);
    ClosePages();
    mFile->Flush();
    Reopen();
    return before;
  }
  // The file holds `before` where it lay.
  void ExpectUnchanged(const Snapshot& before) {
    const Snapshot after = Take(*mPages);
    ExpectSameContents(after, before);
    EXPECT_EQ(after.physical, before.physical);
  }
  bool TmpFileExists(FBL_DataFile& container, i16 kind) {
    FBL_EmbededFile f(&container, FBL_WithKind(kPagesCode, kind));
    return f.ExistsOnDisk();
  }

  std::unique_ptr<TaggedPageFile> mPages;
  bool mCipher = false;
};

TEST_P(PageOptimiserTest, AFragmentedFileReadsTheSameWithItsPagesInLogicalOrder) {
  struct Case {
    u32 pages;
    bool cipher;
  };
  // 300 pages need a second inventory page.
  for (const Case c : {Case{2, false}, Case{40, true}, Case{300, false}, Case{300, true}}) {
    SCOPED_TRACE(std::to_string(c.pages) + (c.cipher ? " pages, enciphered" : " pages, plain"));
    ClosePages();
    Make(4096);
    mCipher = c.cipher;
    OpenPages(true);
    ASSERT_NO_FATAL_FAILURE(BuildFragmented(c.pages, c.pages));
    const Snapshot before = Take(*mPages);
    ASSERT_FALSE(InLogicalOrder(before));
    ASSERT_NE(mPages->GetInventory().GetFragmentation(), 0);

    mPages->Close();
    ASSERT_EQ(ErrorOf([&] { mPages->DefragmentLogical(); }), 0);
    EXPECT_FALSE(mPages->IsOpen());
    mPages->Open();
    ASSERT_NO_FATAL_FAILURE(ExpectOptimised(before));
    EXPECT_FALSE(TmpFileExists(*mFile, kFBL_TmpFileKind));
    EXPECT_FALSE(TmpFileExists(*mFile, kFBL_DefragmentedCopyKind));

    // The copy was stored with the file's cipher: a new object over a reopened
    // container reads it through the decryptor.
    ClosePages();
    Reopen();
    OpenPages(false);
    ASSERT_NO_FATAL_FAILURE(ExpectOptimised(before));
  }
}

TEST_P(PageOptimiserTest, AnOrderedOrEmptyFileIsCopiedAsItIs) {
  for (const u32 pages : {0u, 5u}) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    ClosePages();
    Make(4096);
    OpenPages(true);
    for (u32 i = 1; i <= pages; ++i) mPages->InsertPage(i, 7 * i);
    const Snapshot before = Take(*mPages);
    ASSERT_TRUE(InLogicalOrder(before));
    // DefragmentLogical leaves such a file alone; the optimiser run directly copies it.
    FBL_PageOptimiser optimiser(mPages.get());
    ASSERT_EQ(ErrorOf([&] { optimiser.Run(); }), 0);
    EXPECT_EQ(optimiser.GetState(), FBL_Task::kFinished);
    OpenPages(false);
    ASSERT_NO_FATAL_FAILURE(ExpectOptimised(before));
  }
}

// The stop is asked for at the first disk read of the copy (the file is not cached).
TEST_P(PageOptimiserTest, AStopDuringTheCopyLeavesTheFileAsItWas) {
  const Snapshot before = MakeFragmentedAndReopen(60, 3);
  OpenPages(false);
  FBL_PageOptimiser optimiser(mPages.get());
  struct Stopper {
    static int Hook(FBL_DiskOperation operation, void* context) {
      if (operation == FBL_DiskOperation::kRead) static_cast<FBL_Task*>(context)->SetState(FBL_Task::kStopRequested);
      return 0;
    }
  };
  FBL_DiskSetFaultHook(&Stopper::Hook, &optimiser);
  const i32 error = ErrorOf([&] { optimiser.Run(); });
  FBL_DiskSetFaultHook(nullptr, nullptr);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(optimiser.GetState(), FBL_Task::kFinished);
  EXPECT_FALSE(TmpFileExists(*mFile, kFBL_TmpFileKind));
  ExpectUnchanged(before);
}

TEST_P(PageOptimiserTest, AReadOnlyContainerIsRefused) {
  const Snapshot before = MakeFragmentedAndReopen(20, 4);
  mFile->Close();
  mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
  {
    DiskFault locked(FBL_DiskOperation::kOpenForWriting, EACCES);
    mFile->Open();
  }
  ASSERT_TRUE(mFile->IsReadOnly());
  OpenPages(false);
  mPages->Close();
  EXPECT_EQ(ErrorOf([&] { mPages->DefragmentLogical(); }), kFBL_WritePermission);
  EXPECT_FALSE(mPages->IsOpen());
  OpenPages(false);
  ExpectUnchanged(before);
}

// A copy and a finished copy that stopped runs left beside a sound file are thrown out.
TEST_P(PageOptimiserTest, CopiesLeftBesideASoundFileAreReplaced) {
  OpenPages(true);
  ASSERT_NO_FATAL_FAILURE(BuildFragmented(30, 5));
  const Snapshot before = Take(*mPages);
  for (const i16 kind : {kFBL_TmpFileKind, kFBL_DefragmentedCopyKind}) {
    FBL_EmbededFile stale(mFile.get(), FBL_WithKind(kPagesCode, kind));
    stale.Create();
    stale.Open();
    WriteAt(stale, 0, Pattern(5000, 9));
    stale.Close();
  }
  mPages->Close();
  ASSERT_EQ(ErrorOf([&] { mPages->DefragmentLogical(); }), 0);
  EXPECT_FALSE(TmpFileExists(*mFile, kFBL_TmpFileKind));
  EXPECT_FALSE(TmpFileExists(*mFile, kFBL_DefragmentedCopyKind));
  mPages->Open();
  ASSERT_NO_FATAL_FAILURE(ExpectOptimised(before));
}

// A unique index whose pages split out of order keeps every pair, in key order, with
// its pages in logical order afterwards.
TEST_P(PageOptimiserTest, AFragmentedIndexKeepsEveryPair) {
  IndexFieldDouble<i32> field(kTypeLong, FBL_SortHashOfLong, 256);
  const u64 code = FBL_MakeNameCode(21, 5, 4);
  auto index = std::make_unique<FBL_SXUnique>(mFile.get(), code, &field);
  index->Open();
  std::mt19937 random(9);
  for (u32 r = 1; r <= 3000; ++r) {
    const i32 key = i32(random() % 1000000) * 4 + i32(r % 4);
    field.Records()[r] = key;
    field.Set(key);
    if (ErrorOf([&] { index->AddPair(r); }) != 0) field.Records().erase(r);
  }
  auto pairs = [&] {
    std::unique_ptr<FBL_ArraySet> set(index->LoadFirstN(index->GetPairCount(), true));
    return std::vector<u32>(set->GetItems(), set->GetItems() + set->GetCount());
  };
  const std::vector<u32> before = pairs();
  ASSERT_EQ(before.size(), field.Records().size());
  ASSERT_NE(index->GetInventory().GetFragmentation(), 0);
  ASSERT_EQ(index->CheckIndex(), "");
  index->Close();
  ASSERT_EQ(ErrorOf([&] { index->DefragmentLogical(); }), 0);
  index->Open();
  EXPECT_EQ(index->GetInventory().GetFragmentation(), 0);
  for (u32 i = 1; i <= index->GetLogicalPageCount(); ++i)
    EXPECT_EQ(index->GetInventory().LogicalToPhysical(i), index->GetInvPageCount() + i);
  EXPECT_EQ(index->CheckIndex(), "");
  EXPECT_EQ(pairs(), before);
  index->Close();
  index.reset();
  Reopen();
  index = std::make_unique<FBL_SXUnique>(mFile.get(), code, &field);
  index->Open();
  EXPECT_EQ(index->CheckIndex(), "");
  EXPECT_EQ(pairs(), before);
  index->Close();
}

// Every state a process stopped at a write of DefragmentLogical leaves opens the file
// with its contents, either as it was or optimised, and the file can be optimised then.
class PageOptimiserCrashTest : public PageOptimiserTest {
 protected:
  void CheckState(const CrashRecorder::State& state, const Snapshot& want) {
    const std::string copy = mFolder.Item("state.qdb");
    FBL_FileSpec spec;
    ASSERT_TRUE(WriteContainerCopy(copy, state.bytes, &spec));
    {
      FBL_DataFile container(&spec, nullptr);
      ASSERT_EQ(ErrorOf([&] { container.Open(); }), 0);
      struct Closer {
        PageOptimiserCrashTest* test;
        ~Closer() { test->ClosePages(); }
      } closer{this};
      ASSERT_EQ(ErrorOf([&] { OpenPages(false, &container); }), 0);
      ASSERT_TRUE(mPages->IsOpen()) << "the page file is missing";
      const Snapshot got = Take(*mPages);
      ExpectSameContents(got, want);
      EXPECT_TRUE(InLogicalOrder(got) || got.physical == want.physical);
      EXPECT_EQ(mPages->GetInventory().CheckItems(), "");
      mPages->Close();
      ASSERT_EQ(ErrorOf([&] { mPages->DefragmentLogical(); }), 0);
      mPages->Open();
      ASSERT_NO_FATAL_FAILURE(ExpectOptimised(want));
      ClosePages();
      container.Close();
    }
    const std::vector<std::string> problems = CheckContainerFile(copy, ContainerCheck::kAfterStop);
    ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
  }
};

TEST_P(PageOptimiserCrashTest, EveryStateOpensTheFileUnchangedOrOptimised) {
  for (const bool cipher : {false, true}) {
    SCOPED_TRACE(cipher ? "enciphered" : "plain");
    ClosePages();
    Make(4096);
    mCipher = cipher;
    OpenPages(true);
    ASSERT_NO_FATAL_FAILURE(BuildFragmented(40, 6));
    const Snapshot before = Take(*mPages);
    mPages->Close();
    mFile->Flush();

    CrashRecorder recorder(mPath);
    recorder.Commit({});
    mPages->DefragmentLogical();
    mFile->Flush();
    recorder.Commit({});
    recorder.Stop();
    ClosePages();
    CloseContainer();

    const auto& states = recorder.States();
    ASSERT_GT(states.size(), 3u);
    for (size_t s = 0; s < states.size(); ++s) {
      SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
      ASSERT_NO_FATAL_FAILURE(CheckState(states[s], before));
    }
    Reopen();
  }
}

// Each disk read, write, size change and sync of DefragmentLogical fails once in turn,
// from a file nothing of which is cached; DefragmentLogical is called again after a
// failure; the file then reads the same, in logical order, also after reopening.
class PageOptimiserFaultTest : public PageOptimiserTest {};

TEST_P(PageOptimiserFaultTest, EachDiskOperationFailingOnce) {
  mCipher = true;
  for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                            FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
    SCOPED_TRACE("operation " + std::to_string(int(operation)));
    for (int skip = 0;; ++skip) {
      ASSERT_LT(skip, 400);
      SCOPED_TRACE("fault after " + std::to_string(skip));
      ClosePages();
      Make(4096);
      const Snapshot before = MakeFragmentedAndReopen(30, 7);
      OpenPages(false);
      mPages->Close();
      int failed = 0;
      {
        DiskFault fault(operation, EIO, skip, true);
        if (ErrorOf([&] { mPages->DefragmentLogical(); }) != 0) {
          EXPECT_FALSE(mPages->IsOpen());
          ASSERT_EQ(ErrorOf([&] { mPages->DefragmentLogical(); }), 0) << "done again";
        }
        if (ErrorOf([&] { mFile->Flush(); }) != 0) {
          ASSERT_EQ(ErrorOf([&] { mFile->Flush(); }), 0) << "flush again";
        }
        failed = fault.Failed();
      }
      mPages->Open();
      ASSERT_NO_FATAL_FAILURE(ExpectOptimised(before));
      ClosePages();
      Reopen();
      OpenPages(false);
      ASSERT_NO_FATAL_FAILURE(ExpectOptimised(before));
      ClosePages();
      CloseContainer();
      const std::vector<std::string> problems = CheckContainerFile(mPath);
      ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
      if (failed == 0) break;
    }
  }
  Make(4096);
}

INSTANTIATE_BYTE_ORDERS(PageOptimiserTest);
INSTANTIATE_BYTE_ORDERS(PageOptimiserCrashTest);
INSTANTIATE_BYTE_ORDERS(PageOptimiserFaultTest);

}  // namespace

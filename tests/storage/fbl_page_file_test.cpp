// Page files: random logical inserts and deletes with big-page runs against a model,
// checked after every step and after reopening, in both byte orders and in a small and
// a large cache; tables for the run flags, big-page lookups, the binary search and the
// fragmentation; views that survive the cache writing and dropping their blocks; the
// stored form on disk; damaged headers and items; erasing given-up pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "storage/fbl_page_file.h"
#include "tests/support/container_check.h"
#include "tests/support/container_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/tagged_page_file.h"

namespace {

constexpr u64 kPagesCode = (u64{11} << 32) | (u64{6} << 16) | 1;
constexpr u32 kItemsPerPage = 256;

class PageFileTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    gCache->SetMaxBytes(CacheSize());
    Make();
    OpenPages();
  }
  void TearDown() override {
    ClosePages();
    ContainerTest::TearDown();
  }
  virtual u32 CacheSize() const { return 1 << 20; }
  virtual bool IsIndex() const { return true; }

  void OpenPages() {
    mPages = std::make_unique<TaggedPageFile>(mFile.get(), kPagesCode, IsIndex());
    if (mOwnCache) mPages->SetCache(mOwnCache.get());
    mPages->Create();
    mPages->Open();
  }
  void ClosePages() {
    if (!mPages) return;
    mPages->Close();
    mPages.reset();
  }
  // The page file and the container closed and opened again.
  void ReopenAll() {
    ClosePages();
    Reopen();
    OpenPages();
  }
  FBL_InventoryPage& Inventory() { return mPages->GetInventory(); }
  void AppendPages(u32 count, u32 firstTag = 1) {
    for (u32 i = 0; i < count; ++i) mPages->InsertPage(mPages->GetLogicalPageCount() + 1, firstTag + i);
  }

  // A cache of the test's own for the page file (made before, gone after it).
  std::unique_ptr<FBL_Cache> mOwnCache;
  std::unique_ptr<TaggedPageFile> mPages;
};

// ---------------------------------------------------------------------------------
// The model: each logical page has a tag and belongs to at most one big run.

struct ModelPage {
  u32 tag;
  u32 run;  // 0: no run
};

// The big-page bits the runs give: the first page of a run has both, the others bit 31.
std::vector<u32> RunFlags(const std::vector<ModelPage>& pages) {
  std::vector<u32> flags(pages.size(), 0);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].run == 0) continue;
    const bool first = i == 0 || pages[i - 1].run != pages[i].run;
    flags[i] = first ? kFBL_BigPageBit | kFBL_FirstBigPageBit : kFBL_BigPageBit;
  }
  return flags;
}

// A run that keeps fewer than two pages is no run.
void DissolveShortRuns(std::vector<ModelPage>& pages) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].run == 0) continue;
    const bool alone = (i == 0 || pages[i - 1].run != pages[i].run) && (i + 1 == pages.size() || pages[i + 1].run != pages[i].run);
    if (alone) pages[i].run = 0;
  }
}

class PageFileModelTest : public PageFileTest {
 protected:
  // The items after every step; the tags (a page read each) every few steps, whenever
  // the inventory changed size, and after reopening.
  void CheckAgainstModel(bool tags = true) {
    const u32 count = u32(mModel.size());
    ASSERT_EQ(mPages->GetLogicalPageCount(), count);
    const u32 pages = std::max<u32>(1, (count + kItemsPerPage - 1) / kItemsPerPage);
    ASSERT_EQ(mPages->GetInvPageCount(), pages);
    ASSERT_EQ(Inventory().CheckItems(), "");
    const std::vector<u32> flags = RunFlags(mModel);
    for (u32 n = 1; n <= count; ++n) {
      ASSERT_EQ(Inventory().ReadItem(n) & ~kFBL_PageNumberMask, flags[n - 1]) << "page " << n;
      if (tags) {
        ASSERT_EQ(mPages->TagOf(n), mModel[n - 1].tag) << "page " << n;
      }
    }
  }

  // Inserting between two pages of one run would split it.
  bool InsideRun(u32 n) const { return n >= 2 && n <= mModel.size() && mModel[n - 2].run != 0 && mModel[n - 2].run == mModel[n - 1].run; }

  void Insert(std::mt19937& random) {
    u32 n;
    do {
      n = 1 + random() % u32(mModel.size() + 1);
    } while (InsideRun(n));
    const u32 tag = mNextTag++;
    mPages->InsertPage(n, tag);
    mModel.insert(mModel.begin() + (n - 1), ModelPage{tag, 0});
  }
  void Delete(std::mt19937& random) {
    const u32 n = 1 + random() % u32(mModel.size());
    mPages->DeletePage(n);
    mModel.erase(mModel.begin() + (n - 1));
    DissolveShortRuns(mModel);
  }
  // A new run over two to five pages that belong to none.
  void MakeRun(std::mt19937& random) {
    const u32 length = 2 + random() % 4;
    if (mModel.size() < length) return;
    const u32 first = 1 + random() % u32(mModel.size() - length + 1);
    for (u32 i = 0; i < length; ++i)
      if (mModel[first - 1 + i].run != 0) return;
    const u32 run = mNextRun++;
    Inventory().SetPageIsFirstBig(first);
    for (u32 i = 0; i < length; ++i) {
      if (i > 0) Inventory().SetPageIsBig(first + i);
      mModel[first - 1 + i].run = run;
    }
  }

  void RunModel() {
    std::mt19937 random(GetParam() * 31 + CacheSize());
    bool growing = true;
    u32 highest = 0;
    u32 inventoryPages = 1;
    for (u32 step = 1; growing || !mModel.empty(); ++step) {
      const u32 roll = random() % 100;
      if (roll < 8)
        MakeRun(random);
      else if (mModel.empty() || (growing ? roll < 80 : roll < 30))
        Insert(random);
      else
        Delete(random);
      highest = std::max<u32>(highest, u32(mModel.size()));
      if (mModel.size() >= 600) growing = false;
      const u32 pages = mPages->GetInvPageCount();
      ASSERT_NO_FATAL_FAILURE(CheckAgainstModel(step % 16 == 0 || pages != inventoryPages)) << "step " << step;
      inventoryPages = pages;
      if (step % 250 == 0) {
        ReopenAll();
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel()) << "reopened at step " << step;
      }
    }
    EXPECT_GE(highest, 600u);
    ReopenAll();
    CheckAgainstModel();
    EXPECT_EQ(mPages->GetPhysicalPageCount(), 1u);
  }

  std::vector<ModelPage> mModel;
  u32 mNextTag = 1;
  u32 mNextRun = 1;
};

class PageFileModelSmallCacheTest : public PageFileModelTest {
  u32 CacheSize() const override { return kMinCacheSize; }
};
class PageFileModelLargeCacheTest : public PageFileModelTest {
  u32 CacheSize() const override { return 8 << 20; }
};

// Room for five blocks: the inventory's and the view's pinned blocks are taken again
// and again, and pinned again at their next use.
class PageFileModelTinyCacheTest : public PageFileModelTest {
  void SetUp() override {
    mOwnCache = std::make_unique<FBL_Cache>(5 * (kMinChunkSize + 16));
    PageFileModelTest::SetUp();
  }
};

TEST_P(PageFileModelSmallCacheTest, RandomInsertsAndDeletesKeepTheInventorySound) { RunModel(); }
TEST_P(PageFileModelTinyCacheTest, RandomInsertsAndDeletesKeepTheInventorySound) { RunModel(); }
TEST_P(PageFileModelLargeCacheTest, RandomInsertsAndDeletesKeepTheInventorySound) { RunModel(); }

INSTANTIATE_BYTE_ORDERS(PageFileModelSmallCacheTest);
INSTANTIATE_BYTE_ORDERS(PageFileModelTinyCacheTest);
INSTANTIATE_BYTE_ORDERS(PageFileModelLargeCacheTest);

// ---------------------------------------------------------------------------------
// Cases

class PageFileCaseTest : public PageFileTest {
 protected:
  // One page per character: '.' no run, 'F' first page of a run, 'B' a later page.
  void MakeFlaggedPages(const std::string& flags) {
    AppendPages(u32(flags.size()), 100);
    for (u32 n = 1; n <= flags.size(); ++n) {
      if (flags[n - 1] == 'F') Inventory().SetPageIsFirstBig(n);
      if (flags[n - 1] == 'B') Inventory().SetPageIsBig(n);
    }
  }
  std::string Flags() {
    std::string flags;
    for (u32 n = 1; n <= mPages->GetLogicalPageCount(); ++n)
      flags += Inventory().IsPageFirstBig(n) ? 'F' : Inventory().IsPageBig(n) ? 'B' : '.';
    return flags;
  }
};

TEST_P(PageFileCaseTest, DeletingAPageShortensOrEndsItsRun) {
  struct Case {
    const char* before;
    u32 deleted;
    const char* after;
  };
  const Case cases[] = {
      {"FB..", 2, "..."},   // the second of two: the first is no run any more
      {"FB..", 1, "..."},   // the first of two: the one left is no run
      {"FBB.", 1, "FB."},   // the first of three: the second starts the run
      {"FBB.", 2, "FB."},   // a middle page: the run just shrinks
      {"FBB.", 3, "FB."},   // the last of three
      {".FB", 1, "FB"},     // a page before the run
      {"FBFB", 2, ".FB"},   // the neighbouring run keeps its flags
      {"FBFB", 3, "FB."},
      {"FBBFB", 1, "FBFB"},
  };
  for (const Case& c : cases) {
    ClosePages();
    Make();
    OpenPages();
    MakeFlaggedPages(c.before);
    ASSERT_EQ(Flags(), c.before);
    mPages->DeletePage(c.deleted);
    EXPECT_EQ(Flags(), c.after) << c.before << " without page " << c.deleted;
    EXPECT_EQ(Inventory().CheckItems(), "") << c.before << " without page " << c.deleted;
  }
  // A page past the items is no page: nothing changes.
  Inventory().Delete(mPages->GetLogicalPageCount() + 2);
  EXPECT_EQ(Flags(), "FBFB");
}

TEST_P(PageFileCaseTest, BigRunLookups) {
  struct Case {
    const char* flags;
    u32 n;
    u32 last;
    u32 first;
  };
  const Case cases[] = {
      {"FBB.", 1, 3, 1}, {"FBB.", 2, 3, 1}, {"FBB.", 3, 3, 1}, {"FBB.", 4, 4, 1},
      {"FBFB", 1, 2, 1}, {"FBFB", 2, 2, 1}, {"FBFB", 3, 4, 3}, {".FB", 1, 1, 0},
      {".FB", 3, 3, 2},  {"..", 2, 2, 0},   {"FB", 2, 2, 1},
  };
  for (const Case& c : cases) {
    ClosePages();
    Make();
    OpenPages();
    MakeFlaggedPages(c.flags);
    EXPECT_EQ(Inventory().GetLastBigPage(c.n), c.last) << c.flags << " page " << c.n;
    EXPECT_EQ(Inventory().GetFirstBigPage(c.n), c.first) << c.flags << " page " << c.n;
  }
  EXPECT_EQ(Inventory().GetFirstBigPage(0), 0u);
}

TEST_P(PageFileCaseTest, BinarySearchEndsOnThePageOfTheValueOrTheOneBefore) {
  // Pages 1 ... 5 hold [10, 15), [20, 25), ... [50, 55).
  for (u32 n = 1; n <= 5; ++n) mPages->InsertPage(n, 10 * n);
  struct Case {
    u32 lo, hi, value, page;
  };
  const Case cases[] = {
      {0, 5, 22, 2}, {0, 5, 10, 1}, {0, 5, 54, 5}, {0, 5, 99, 5},
      {0, 5, 17, 1},  // between two pages: the one before
      {0, 5, 5, 0},   // before every page: no page
      {2, 2, 50, 2},  // lo = hi: that page, nothing compared
      {3, 1, 50, 1},  // lo above hi: page hi
      {2, 5, 12, 2},  // the search starts after page lo: it ends on lo
      {0, 0, 30, 0},
  };
  TaggedPage& page = mPages->Page();
  for (const Case& c : cases) {
    page.GoToPage(4);
    page.SetSearch(c.value, 5);
    page.BinSearch(c.lo, c.hi);
    EXPECT_EQ(page.GetLogicalPage(), c.page) << c.lo << ".." << c.hi << " for " << c.value;
    if (c.page == 0) {
      // Page 0 is no page: nothing mapped, not the header.
      EXPECT_EQ(page.GetCurrentPage(), 0u);
      EXPECT_EQ(page.GetBlock(), nullptr);
      EXPECT_EQ(page.Data(), nullptr);
    } else {
      EXPECT_EQ(page.LoadU32(0), 10 * c.page);
    }
  }
}

TEST_P(PageFileCaseTest, FragmentationIsThePercentOfDescendingNeighboursRoundedUp) {
  struct Case {
    std::vector<u32> positions;  // where each new page goes
    u8 expected;
  };
  std::vector<u32> ninetyNineThenFront;
  for (u32 n = 1; n <= 99; ++n) ninetyNineThenFront.push_back(n);
  ninetyNineThenFront.push_back(1);
  const Case cases[] = {
      {{}, 0},
      {{1}, 0},
      {{1, 2, 3, 4, 5}, 0},
      {{1, 1, 1, 1, 1}, 100},
      {{1, 2, 1}, 50},
      {{1, 2, 3, 1}, 34},
      {ninetyNineThenFront, 2},
  };
  for (const Case& c : cases) {
    ClosePages();
    Make();
    OpenPages();
    for (u32 n : c.positions) mPages->InsertPage(n, n);
    EXPECT_EQ(Inventory().GetFragmentation(), c.expected) << c.positions.size() << " pages";
  }
}

TEST_P(PageFileCaseTest, PhysicalToLogicalOfAPageNoItemNamesIsZero) {
  AppendPages(3);
  EXPECT_EQ(Inventory().PhysicalToLogical(3), 2u);
  EXPECT_EQ(Inventory().PhysicalToLogical(1), 0u);
  EXPECT_EQ(Inventory().PhysicalToLogical(9), 0u);
}

// ---------------------------------------------------------------------------------
// Views and the cache

TEST_P(PageFileCaseTest, InsideTheHeaderAndInventoryTheCacheHoldsOnePagePerBlock) {
  AppendPages(40);
  EXPECT_EQ(mPages->GetCacheBlockSize(0), 1024u);
  EXPECT_EQ(mPages->GetCacheBlockSize(2047), 1024u);
  EXPECT_EQ(mPages->GetCacheBlockSize(2048), FBL_EmbededFile(mFile.get(), 1).GetCacheBlockSize(2048));
  // A preload range over the whole file: one page at a time before the data pages.
  gCache->FlushAll();
  gCache->ThrowOutAll();
  mPages->SetRange(0, 1 << 20);
  mPages->SetPLSize(16384);
  char byte;
  for (const u64 at : {u64(0), u64(1024)}) {
    mPages->SetPosition(at);
    mPages->Read(&byte, 1);
    EXPECT_EQ((*mPages->FindFirstOverlap(at, at + 1))->GetCapacity(), 1024u) << at;
  }
  mPages->SetPosition(5120);
  mPages->Read(&byte, 1);
  EXPECT_EQ((*mPages->FindFirstOverlap(5120, 5121))->GetCapacity(), 16384u);
  mPages->SetRange(0, 0);
  EXPECT_EQ(mPages->TagOf(30), 30u);
}

TEST_P(PageFileCaseTest, AChangedPageInViewSurvivesFlushAllAndThrowOutAll) {
  AppendPages(40, 1);
  TaggedPage& page = mPages->Page();
  page.GoToPage(7);
  page.StoreU32(0, 0xC0FFEE07);
  page.StoreU16(8, 0xBEEF);
  gCache->FlushAll();
  gCache->ThrowOutAll();
  // The cache took the view's block: the next access maps the page again.
  EXPECT_EQ(page.GetBlock(), nullptr);
  EXPECT_EQ(page.LoadU32(0), 0xC0FFEE07u);
  EXPECT_EQ(page.LoadU16(8), 0xBEEF);
  EXPECT_NE(page.GetBlock(), nullptr);
  EXPECT_EQ(Inventory().CheckItems(), "");
  EXPECT_EQ(mPages->TagOf(8), 8u);
  ReopenAll();
  EXPECT_EQ(mPages->TagOf(7), 0xC0FFEE07u);
  EXPECT_EQ(mPages->Page().LoadU16(8), 0xBEEF);
}

TEST_P(PageFileCaseTest, ViewsAndItemsFollowTheirBlocksWhenThePoolIsCompacted) {
  // Blocks of another file lie below the inventory's and the view's blocks in the pool,
  // then go.
  gCache->FlushAll();
  gCache->ThrowOutAll();
  FBL_EmbededFile other(mFile.get(), Code(40, 3));
  other.Create();
  other.Open();
  WriteAt(other, 0, Pattern(30000, 4));
  AppendPages(3, 1);
  TaggedPage& page = mPages->Page();
  page.GoToPage(2);
  const char* before = page.Data();
  const FBL_Block* inventoryBefore = *mPages->FindFirstOverlap(1024, 2048);
  other.ThrowOut();
  other.Close();
  gCache->CompactPool();
  EXPECT_NE(page.Data(), before);
  EXPECT_NE(*mPages->FindFirstOverlap(1024, 2048), inventoryBefore);
  EXPECT_EQ(page.Data(), (*page.GetBlock())->GetData() + (page.GetPageOffset() - (*page.GetBlock())->GetOffset()));
  EXPECT_EQ(page.LoadU32(0), 2u);
  page.StoreU32(0, 77);
  // The inventory's block moved too.
  EXPECT_EQ(Inventory().CheckItems(), "");
  mPages->InsertPage(1, 4);
  ReopenAll();
  EXPECT_EQ(mPages->TagOf(1), 4u);
  EXPECT_EQ(mPages->TagOf(3), 77u);
}

TEST_P(PageFileCaseTest, AViewOfTheFirstDataPageFollowsItWhenTheInventoryGrows) {
  AppendPages(kItemsPerPage, 1);
  // Logical page 1 lies in physical page 2, the place the next inventory page takes.
  ASSERT_EQ(Inventory().LogicalToPhysical(1), 2u);
  TaggedPage& page = mPages->Page();
  const u32 p = page.AppendPhysicalPage();
  page.StoreU32(0, 999);
  page.GoToPage(1);
  Inventory().Insert(kItemsPerPage + 1, p);
  ASSERT_EQ(mPages->GetInvPageCount(), 2u);
  EXPECT_EQ(page.GetCurrentPage(), Inventory().LogicalToPhysical(1));
  EXPECT_EQ(page.LoadU32(0), 1u);
  // A write through the view reaches the page, not the new inventory page.
  page.StoreU32(0, 1001);
  EXPECT_EQ(Inventory().CheckItems(), "");
  ReopenAll();
  EXPECT_EQ(Inventory().CheckItems(), "");
  EXPECT_EQ(mPages->TagOf(1), 1001u);
  EXPECT_EQ(mPages->TagOf(kItemsPerPage + 1), 999u);
}

TEST_P(PageFileCaseTest, AnAppendedPageBelongsToTheFileAsZerosBeforeItIsWritten) {
  // Clusters full of another file's bytes, given back.
  {
    FBL_EmbededFile old(mFile.get(), Code(41, 3));
    old.Create();
    old.Open();
    WriteAt(old, 0, std::string(20000, '\xAB'));
    old.Flush();
    old.ThrowOut();
    old.Close();
  }
  mFile->Flush();
  TaggedPage& page = mPages->Page();
  // Never written by its user, and the view moves on at once.
  Inventory().Insert(1, page.AppendPhysicalPage());
  mPages->InsertPage(2, 5);
  gCache->FlushAll();
  gCache->ThrowOutAll();
  ReopenAll();
  ASSERT_EQ(mPages->GetLogicalPageCount(), 2u);
  EXPECT_EQ(mPages->TagOf(2), 5u);
  mPages->Page().GoToPage(1);
  const std::vector<char> zeros(mPages->GetPageSize(), 0);
  EXPECT_EQ(std::memcmp(mPages->Page().Data(), zeros.data(), zeros.size()), 0);
}

// ---------------------------------------------------------------------------------
// On disk

TEST_P(PageFileCaseTest, TheClosedFileIsInTheContainersByteOrderOnDisk) {
  AppendPages(300, 0x01020300);
  Inventory().SetPageIsFirstBig(4);
  Inventory().SetPageIsBig(5);
  std::vector<u32> items;
  for (u32 n = 1; n <= 300; ++n) items.push_back(Inventory().ReadItem(n));
  // A page changed in view stays in view over the close.
  TaggedPage& page = mPages->Page();
  page.GoToPage(9);
  page.StoreU32(4, 0xA1B2C3D4);
  const u32 pages = mPages->GetPhysicalPageCount();
  ClosePages();
  CloseContainer();

  std::vector<u8> bytes;
  ASSERT_TRUE(ReadEmbeddedFileOnDisk(mPath, kPagesCode, &bytes));
  ASSERT_EQ(bytes.size(), 1024u + pages * 1024u);
  const bool big = FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder;
  auto word = [&](size_t at, int width) {
    u32 v = 0;
    for (int i = 0; i < width; ++i) v |= u32(bytes[at + (big ? width - 1 - i : i)]) << (8 * i);
    return v;
  };
  EXPECT_EQ(word(0, 4), TaggedPageFile::kMark);
  EXPECT_EQ(word(4, 2), 2u);
  EXPECT_EQ(word(8, 4), 1024u);
  for (u32 n = 1; n <= 300; ++n) {
    ASSERT_EQ(word(1024 + 4 * (n - 1), 4), items[n - 1]) << "item " << n;
    const u32 p = items[n - 1] & kFBL_PageNumberMask;
    ASSERT_EQ(word(1024 + size_t(p - 1) * 1024, 4), 0x01020300 + n - 1) << "page " << n;
  }
  EXPECT_EQ(word(1024 + size_t((items[8] & kFBL_PageNumberMask) - 1) * 1024 + 4, 4), 0xA1B2C3D4u);
  EXPECT_EQ(word(1024 + 4 * 300, 4), 0u);
  Make();  // for the fixture's close
}

class PageFileEraseTest : public PageFileTest {
 protected:
  void TearDown() override {
    gFBL_EraseInformation = 1;
    PageFileTest::TearDown();
  }
};

TEST_P(PageFileEraseTest, AGivenUpPageIsZeroedOnDiskOnlyWhenErasing) {
  for (const u32 erase : {1u, 0u}) {
    ClosePages();
    Make(32768);
    OpenPages();
    gFBL_EraseInformation = erase;
    TaggedPage& page = mPages->Page();
    for (u32 n = 1; n <= 3; ++n) {
      page.AppendPhysicalPage();
      // A pattern that no other byte of the container holds.
      for (u32 at = 0; at < 1024; at += 8) {
        page.StoreU32(at, 0x7A6B5C00 + n);
        page.StoreU32(at + 4, 0x0F1E2D3C);
      }
      Inventory().Insert(n, page.GetCurrentPage());
    }
    page.Clear();
    mFile->Flush();
    mPages->DeletePage(3);
    ClosePages();
    CloseContainer();
    const std::vector<u8> disk = ReadWholeFile(mPath);
    auto holds = [&](u32 n) {
      u8 needle[8];
      Bytes b(8, FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder);
      b.U32(0, 0x7A6B5C00 + n);
      b.U32(4, 0x0F1E2D3C);
      std::copy(b.Get().begin(), b.Get().end(), needle);
      return std::search(disk.begin(), disk.end(), needle, needle + 8) != disk.end();
    };
    EXPECT_TRUE(holds(1)) << "erase " << erase;
    EXPECT_TRUE(holds(2)) << "erase " << erase;
    EXPECT_EQ(holds(3), erase == 0) << "erase " << erase;
    Reopen();
    OpenPages();
    EXPECT_EQ(mPages->GetLogicalPageCount(), 2u);
    EXPECT_EQ(mPages->TagOf(2), 0x7A6B5C02u);
  }
}

// ---------------------------------------------------------------------------------
// Damage and limits

class PageFileDamageTest : public PageFileTest {
 protected:
  // The same file as a plain embedded file, for damaging it.
  void Damage(const std::function<void(FBL_EmbededFile&)>& change) {
    ClosePages();
    FBL_EmbededFile raw(mFile.get(), kPagesCode);
    raw.Open();
    change(raw);
    raw.Flush();
    raw.Close();
  }
  void PutU32(FBL_EmbededFile& f, u64 at, u32 value) {
    char bytes[4];
    FBL_StoreU32(bytes, value, Swapped());
    WriteAt(f, at, std::string(bytes, 4));
  }
  i32 Corrupted() const { return IsIndex() ? ERR_INDEX_CORRUPTED : ERR_VARCHAR_CORRUPTED; }
  i32 BadInventory() const { return IsIndex() ? ERR_INV_PAGE_INDEX : ERR_INV_PAGE_VARCHAR; }

  void CheckDamage() {
    struct Case {
      const char* what;
      std::function<void(FBL_EmbededFile&)> change;
    };
    const Case cases[] = {
        {"page size 0", [&](FBL_EmbededFile& f) { PutU32(f, 8, 0); }},
        {"page size 1000", [&](FBL_EmbededFile& f) { PutU32(f, 8, 1000); }},
        {"page size 3000", [&](FBL_EmbededFile& f) { PutU32(f, 8, 3000); }},
        {"no inventory page", [&](FBL_EmbededFile& f) { WriteAt(f, 4, std::string(2, '\0')); }},
        {"more inventory pages than the file", [&](FBL_EmbededFile& f) { WriteAt(f, 4, std::string(2, '\x09')); }},
        {"page size larger than the file", [&](FBL_EmbededFile& f) { PutU32(f, 8, 8192); }},
        {"file shorter than its header", [&](FBL_EmbededFile& f) { f.SetLength(500); }},
        {"empty file", [&](FBL_EmbededFile& f) { f.SetLength(0); }},
    };
    for (const Case& c : cases) {
      ClosePages();
      Make();
      OpenPages();
      AppendPages(3);
      Damage(c.change);
      mPages = std::make_unique<TaggedPageFile>(mFile.get(), kPagesCode, IsIndex());
      EXPECT_EQ(ErrorOf([&] { mPages->Open(); }), Corrupted()) << c.what;
      EXPECT_FALSE(mPages->IsOpen()) << c.what;
    }
    Make();
    OpenPages();
  }

  void CheckBadItems() {
    AppendPages(3);
    const u32 capacity = Inventory().Capacity();
    EXPECT_EQ(ErrorOf([&] { Inventory().ReadItem(0); }), BadInventory());
    EXPECT_EQ(ErrorOf([&] { Inventory().WriteItem(capacity + 1, 2); }), BadInventory());
    EXPECT_EQ(ErrorOf([&] { Inventory().Insert(0, 2); }), BadInventory());
    EXPECT_EQ(ErrorOf([&] { Inventory().Insert(9, 2); }), BadInventory());
    for (const u32 bad : {0u, 1u, 5u, 0x3FFFFFFFu}) {
      Damage([&](FBL_EmbededFile& f) { PutU32(f, 1024 + 4, bad); });
      OpenPages();
      EXPECT_NE(Inventory().CheckItems(), "") << bad;
      EXPECT_EQ(ErrorOf([&] { mPages->TagOf(2); }), BadInventory()) << bad;
      EXPECT_EQ(ErrorOf([&] { mPages->DeletePage(2); }), BadInventory()) << bad;
      EXPECT_EQ(mPages->TagOf(3), 3u);
      Damage([&](FBL_EmbededFile& f) { PutU32(f, 1024 + 4, 3); });
      OpenPages();
      ASSERT_EQ(Inventory().CheckItems(), "");
    }
  }

  // Growth that would pass what an item or the header can count fails before anything
  // changes.
  void CheckLimits() {
    AppendPages(2);
    const u32 pages = mPages->GetPhysicalPageCount();
    mPages->SetPhysicalPageCount(kFBL_PageNumberMask);
    EXPECT_EQ(ErrorOf([&] { mPages->Page().AppendPhysicalPage(); }), BadInventory());
    EXPECT_EQ(ErrorOf([&] { mPages->ReleasePlaceForInvPage(); }), BadInventory());
    EXPECT_EQ(mPages->GetPhysicalPageCount(), kFBL_PageNumberMask);
    mPages->SetInvPageCount(kFBL_MaxInventoryPages);
    mPages->SetPhysicalPageCount(kFBL_MaxInventoryPages + kFBL_MaxInventoryPages * kItemsPerPage + 1);
    EXPECT_EQ(ErrorOf([&] { Inventory().Insert(1, 3); }), BadInventory());
    EXPECT_EQ(mPages->GetInvPageCount(), kFBL_MaxInventoryPages);
    mPages->SetInvPageCount(1);
    mPages->SetPhysicalPageCount(pages);
    Inventory().UpdateBlocksArray();
    EXPECT_EQ(Inventory().CheckItems(), "");
    ReopenAll();
    EXPECT_EQ(mPages->GetLogicalPageCount(), 2u);
    EXPECT_EQ(mPages->TagOf(2), 2u);
  }
};

class PageFileVarCharDamageTest : public PageFileDamageTest {
  bool IsIndex() const override { return false; }
};

TEST_P(PageFileDamageTest, DamagedHeadersAreRefused) { CheckDamage(); }
TEST_P(PageFileVarCharDamageTest, DamagedHeadersAreRefused) { CheckDamage(); }
TEST_P(PageFileDamageTest, DamagedItemsFail) { CheckBadItems(); }
TEST_P(PageFileVarCharDamageTest, DamagedItemsFail) { CheckBadItems(); }
TEST_P(PageFileDamageTest, GrowthPastTheLimitsFails) { CheckLimits(); }
TEST_P(PageFileVarCharDamageTest, GrowthPastTheLimitsFails) { CheckLimits(); }

INSTANTIATE_BYTE_ORDERS(PageFileCaseTest);
INSTANTIATE_BYTE_ORDERS(PageFileEraseTest);
INSTANTIATE_BYTE_ORDERS(PageFileDamageTest);
INSTANTIATE_BYTE_ORDERS(PageFileVarCharDamageTest);

}  // namespace

#include "storage/fbl_physical_page.h"

#include <cstring>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_page_file.h"

// Invariants:
// - mBlock is null or the handle of a block that holds the whole page at mPageOffset,
//   pinned with the page file as its locker (the page file passes the cache's messages
//   on, so a block that moves or goes never leaves the view pointing at freed memory);
// - mData is null or points at the page's first byte inside that block;
// - mCurrentPage 0 means no page: offset 0, no block, no data.

namespace {

FBL_Cache& CacheOf(const FBL_PageFile& file) {
  FBL_Cache* cache = file.GetCache();
  if (!cache) throw xFBL_Exception(ERR_CACHE_NOT_EXISTS);
  return *cache;
}

char* Checked(char* data) {
  if (!data) throw xFBL_Exception(ERR_ASSERTION_NULL, "No page in view");
  return data;
}

}  // namespace

FBL_PhysicalPage::FBL_PhysicalPage(FBL_PageFile& file, u16 pageHeaderLength)
    : mFile(file),
      mPageHeaderLength(pageHeaderLength),
      mMapOnSet(true),
      mCurrentPage(0),
      mPageOffset(0),
      mBlock(nullptr),
      mData(nullptr) {}

FBL_PhysicalPage::~FBL_PhysicalPage() { ReleaseBlock(false); }

void FBL_PhysicalPage::ReleaseBlock(bool touch) {
  // A cache that went has forgotten its blocks and unbound the file: nothing to unpin.
  if (mBlock && mFile.GetCache()) {
    FBL_Block* block = *mBlock;
    if (block && block->GetLocker() == &mFile) {
      // Pinned, the block could not be evicted; left, it becomes the most recently used,
      // as the view last used it.
      if (touch) mFile.GetCache()->GetBlock(&mFile, block->GetOffset(), 1, false);
      block->UnLock();
    }
  }
  mBlock = nullptr;
  mData = nullptr;
}

void FBL_PhysicalPage::Clear() {
  ReleaseBlock();
  mCurrentPage = 0;
  mPageOffset = 0;
}

bool FBL_PhysicalPage::GoToPage(u32 n) {
  const bool changed = SetPage(n);
  if (changed && n != 0) ReadContents();
  return changed;
}

bool FBL_PhysicalPage::SetPage(u32 n) {
  if (n == mCurrentPage) return false;
  // Page 0 is no page: the bytes before page 1 are the header's, never a page's.
  if (n == 0) {
    Clear();
    return true;
  }
  mCurrentPage = n;
  mPageOffset = mFile.PageOffset(n);
  if (mMapOnSet) SetPageToCache(false);
  return true;
}

void FBL_PhysicalPage::SetPageToCache(bool zeroFill) {
  FBL_Cache& cache = CacheOf(mFile);
  const u32 size = mFile.GetPageSize();
  if (mBlock) {
    const FBL_Block* held = *mBlock;
    if (!(held->GetOffset() <= mPageOffset && mPageOffset + size <= held->GetEnd())) ReleaseBlock();
  }
  if (!mBlock) {
    FBL_Block** h = cache.GetBlockContinuous(&mFile, mPageOffset, size, true);
    (*h)->Lock(&mFile);
    // Only an inventory page is pinned by anyone else, and no view may show one.
    if ((*h)->GetLocker() != &mFile) throw xFBL_Exception(ERR_ASSERTION_FAIL, "A page view over an inventory page");
    mBlock = h;
  }
  FBL_Block* block = *mBlock;
  char* data = block->GetData() + (mPageOffset - block->GetOffset());
  if (zeroFill) std::memset(data, 0, size);
  SetPointersTo(data);
}

void FBL_PhysicalPage::OnBlockMessage(u32 code, FBL_Block* block) {
  if (!mBlock || *mBlock != block) return;
  if (code == kBlockMoved) {
    ResetPointersTo(block->GetData() + (mPageOffset - block->GetOffset()));
  } else if (code == kBlockDestroyed) {
    // The page stays in view; its next access maps it again.
    ReleaseBlock(false);
  }
}

void FBL_PhysicalPage::WriteContents() { Write(Data(), mFile.GetPageSize(), 0); }

void FBL_PhysicalPage::Write(const char* p, u32 length, u32 offset) {
  if (!mBlock || !p || length == 0) return;
  const u64 at = mPageOffset + u64(p - mData) + offset;
  CacheOf(mFile).WriteToCacheCalc(mBlock, at, length);
  if (at + length > mFile.GetLength()) mFile.SetCachedLength(at + length);
}

u32 FBL_PhysicalPage::AppendPhysicalPage() {
  const u32 p = mFile.GetPhysicalPageCount() + 1;
  if (p > kFBL_PageNumberMask || p == 0) mFile.ThrowBadInventory("no page number left for a new page");
  mCurrentPage = p;
  mPageOffset = mFile.PageOffset(p);
  try {
    SetPageToCache(true);
    // Written, so the zeros reach the file: a block of the new page that the cache
    // drops unwritten would leave whatever the reused clusters held.
    WriteContents();
  } catch (...) {
    Clear();
    throw;
  }
  mFile.SetPhysicalPageCount(p);
  return p;
}

void FBL_PhysicalPage::BinSearch(u32 lo, u32 hi) {
  if (lo == hi) {
    GoToPage(lo);
    return;
  }
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    GoToPage(mid + 1);
    const i32 c = CompareWithValue();
    if (c == 0) return;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  GoToPage(hi);
}

u16 FBL_PhysicalPage::LoadU16(u32 at) { return FBL_LoadU16(Checked(Data()) + at, mFile.IsSwapped()); }

u32 FBL_PhysicalPage::LoadU32(u32 at) { return FBL_LoadU32(Checked(Data()) + at, mFile.IsSwapped()); }

void FBL_PhysicalPage::StoreU16(u32 at, u16 value) {
  char* data = Checked(Data());
  FBL_StoreU16(data + at, value, mFile.IsSwapped());
  Write(data, 2, at);
}

void FBL_PhysicalPage::StoreU32(u32 at, u32 value) {
  char* data = Checked(Data());
  FBL_StoreU32(data + at, value, mFile.IsSwapped());
  Write(data, 4, at);
}

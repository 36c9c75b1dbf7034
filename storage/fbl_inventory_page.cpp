#include "storage/fbl_inventory_page.h"

#include <cstring>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_page_file.h"

namespace {

// Four items compared at once (the compiler's vector extension).
typedef u32 FBL_U32x4 __attribute__((vector_size(16)));

}  // namespace

// Invariants (CheckItems checks them in the tests after every change):
// - items 1 ... L (L = P - I) name the data pages I + 1 ... P, each once; items past L
//   up to the capacity are 0;
// - bit 30 only with bit 31; a run starts with both bits and holds at least two pages;
//   a page with bit 31 alone follows a big page;
// - mBlocks[k] is empty or names a block of exactly inventory page k + 1, pinned by this
//   inventory, and where its items lie now (kept through the cache's move messages);
//   mBlocks holds at least I entries.
//
// Items move as raw stored words, so moving them needs no byte swapping. Every pointer
// into a block is taken afresh after a call that may pin another block (pinning may
// make room, and a full cache takes pinned blocks too), and no such call comes between
// a change to a block and its marking as written.

FBL_InventoryPage::FBL_InventoryPage(FBL_PageFile& file, bool isIndex)
    : FBL_PhysicalPage(file, 0), mBlocks(256), mIsIndex(isIndex) {
  mMapOnSet = false;
}

FBL_InventoryPage::~FBL_InventoryPage() { ReleaseBlocks(); }

void FBL_InventoryPage::ThrowBadItem(const char* what) const { mFile.ThrowBadInventory(what); }

u32 FBL_InventoryPage::ItemsPerPage() const { return mFile.GetPageSize() / 4; }

u32 FBL_InventoryPage::Capacity() const {
  const u64 capacity = u64(mFile.GetInvPageCount()) * ItemsPerPage();
  return capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(capacity);
}

FBL_Block** FBL_InventoryPage::PinInventoryPage(u32 k) {
  FBL_Cache* cache = mFile.GetCache();
  if (!cache) throw xFBL_Exception(ERR_CACHE_NOT_EXISTS);
  if (k >= mBlocks.size()) UpdateBlocksArray();
  const u32 size = mFile.GetPageSize();
  FBL_Block** h = cache->GetRangeBlock(&mFile, mFile.PageOffset(k + 1), size, false);
  (*h)->Lock(this);
  if ((*h)->GetLocker() != this) throw xFBL_Exception(ERR_ASSERTION_FAIL, "An inventory page pinned by a page view");
  mBlocks[k] = PinnedPage{h, (*h)->GetData() + (mFile.PageOffset(k + 1) - (*h)->GetOffset())};
  return h;
}

void FBL_InventoryPage::UnpinEntry(u32 k) {
  if (k >= mBlocks.size() || !mBlocks[k].handle) return;
  if (mFile.GetCache()) {
    FBL_Block* block = *mBlocks[k].handle;
    if (block && block->GetLocker() == this) block->UnLock();
  }
  mBlocks[k] = PinnedPage();
}

void FBL_InventoryPage::ReleaseBlocks() {
  mFragmentationKnown = false;
  for (u32 k = 0; k < mBlocks.size(); ++k) UnpinEntry(k);
}

void FBL_InventoryPage::UpdateBlocksArray() {
  mFragmentationKnown = false;
  const u32 count = mFile.GetInvPageCount();
  const u32 size = ((count == 0 ? 1 : count) & ~0xFFu) + 256;
  for (u32 k = count; k < mBlocks.size(); ++k) UnpinEntry(k);
  mBlocks.resize(size);
}

void FBL_InventoryPage::BlockMessage(u32 code, void* block) {
  FBL_Block* b = static_cast<FBL_Block*>(block);
  const u64 offset = b->GetOffset();
  if (offset < mFile.GetHeaderSize()) return;
  const u64 k = (offset - mFile.GetHeaderSize()) / mFile.GetPageSize();
  if (k >= mBlocks.size() || !mBlocks[k].handle || *mBlocks[k].handle != b) return;
  if (code == kBlockMoved) mBlocks[k].items = b->GetData() + (mFile.PageOffset(u32(k) + 1) - offset);
  if (code == kBlockDestroyed) UnpinEntry(static_cast<u32>(k));
}


char* FBL_InventoryPage::ItemAddress(u32 n, u32* k) {
  if (n == 0 || n > Capacity()) ThrowBadItem(n == 0 ? "item 0" : "item past the inventory");
  const u32 per = ItemsPerPage();
  *k = (n - 1) / per;
  return PageItems(*k) + 4 * ((n - 1) - *k * per);
}

void FBL_InventoryPage::MarkItems(u32 k, u32 first, u32 last) {
  mFragmentationKnown = false;
  // The block is the one just used: no call into the cache came in between.
  mFile.GetCache()->WriteToCacheCalc(mBlocks[k].handle, mFile.PageOffset(k + 1) + 4 * u64(first), 4 * (last - first + 1));
}

u32 FBL_InventoryPage::ReadItem(u32 n) {
  u32 k;
  return FBL_LoadU32(ItemAddress(n, &k), mFile.IsSwapped());
}

void FBL_InventoryPage::WriteItem(u32 n, u32 value) {
  u32 k;
  FBL_StoreU32(ItemAddress(n, &k), value, mFile.IsSwapped());
  const u32 at = (n - 1) - k * ItemsPerPage();
  MarkItems(k, at, at);
}

u32 FBL_InventoryPage::LogicalToPhysical(u32 n) {
  const u32 p = ReadItem(n) & kFBL_PageNumberMask;
  // An inventory page is no data page either: a view of it would write over items.
  if (p == 0 || p > mFile.GetPhysicalPageCount() || p <= mFile.GetInvPageCount())
    ThrowBadItem("an item names no data page");
  return p;
}

u32 FBL_InventoryPage::PhysicalToLogical(u32 p) {
  const u32 count = mFile.GetLogicalPageCount();
  if (p == 0 || count == 0) return 0;
  const bool swap = mFile.IsSwapped();
  // Compared as stored: the mask and the number swapped once instead of every item.
  const u32 mask = swap ? FBL_Swap32(kFBL_PageNumberMask) : kFBL_PageNumberMask;
  const u32 wanted = swap ? FBL_Swap32(p) : p;
  const u32 per = ItemsPerPage();
  for (u32 k = 0, first = 1; first <= count; ++k, first += per) {
    const u32 n = count - first < per ? count - first + 1 : per;
    const char* items = PageItems(k);
    // Four items to a comparison, 64 to a branch.
    constexpr u32 kGroup = 64;
    u32 i = 0;
    for (; i + kGroup <= n; i += kGroup) {
      FBL_U32x4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
      for (u32 j = 0; j < kGroup; j += 8) {
        FBL_U32x4 x, y;
        std::memcpy(&x, items + 4 * (i + j), 16);
        std::memcpy(&y, items + 4 * (i + j + 4), 16);
        a |= (x & mask) == wanted;
        b |= (y & mask) == wanted;
      }
      a |= b;
      u64 halves[2];
      std::memcpy(halves, &a, 16);
      if (__builtin_expect((halves[0] | halves[1]) == 0, 1)) continue;
      for (u32 j = 0;; ++j) {
        u32 raw;
        std::memcpy(&raw, items + 4 * (i + j), 4);
        if ((raw & mask) == wanted) return first + i + j;
      }
    }
    for (; i < n; ++i) {
      u32 raw;
      std::memcpy(&raw, items + 4 * i, 4);
      if ((raw & mask) == wanted) return first + i;
    }
  }
  return 0;
}

void FBL_InventoryPage::ShiftItems(u32 first, u32 last, int step) {
  if (first > last) return;
  const u32 per = ItemsPerPage();
  // Items by 0-based index from here on; the destination is [from, to].
  const u32 from = first - 1 + step;
  const u32 to = last - 1 + step;
  if (step > 0) {
    // Top down: each destination page takes the run below it and, at its start, the
    // last word of the page before (read first: pinning that page may write and drop
    // this one's block, which must not hold unmarked changes then).
    for (u32 k = to / per + 1; k-- > from / per;) {
      const u32 base = k * per;
      const u32 lo = from > base ? from : base;
      const u32 hi = to < base + per - 1 ? to : base + per - 1;
      u32 carried = 0;
      if (lo == base) std::memcpy(&carried, PageItems(k - 1) + 4 * (per - 1), 4);
      char* items = PageItems(k);
      if (lo > base) {
        std::memmove(items + 4 * (lo - base), items + 4 * (lo - base - 1), 4 * size_t(hi - lo + 1));
      } else {
        std::memmove(items + 4, items, 4 * size_t(hi - lo));
        std::memcpy(items, &carried, 4);
      }
      MarkItems(k, lo - base, hi - base);
    }
  } else {
    // Bottom up, the mirror image.
    for (u32 k = from / per; k <= to / per; ++k) {
      const u32 base = k * per;
      const u32 lo = from > base ? from : base;
      const u32 hi = to < base + per - 1 ? to : base + per - 1;
      u32 carried = 0;
      const bool carries = hi == base + per - 1;
      if (carries) std::memcpy(&carried, PageItems(k + 1), 4);
      char* items = PageItems(k);
      if (!carries) {
        std::memmove(items + 4 * (lo - base), items + 4 * (lo - base + 1), 4 * size_t(hi - lo + 1));
      } else {
        std::memmove(items + 4 * (lo - base), items + 4 * (lo - base + 1), 4 * size_t(hi - lo));
        std::memcpy(items + 4 * (per - 1), &carried, 4);
      }
      MarkItems(k, lo - base, hi - base);
    }
  }
}

void FBL_InventoryPage::Insert(u32 n, u32 p) {
  const u32 count = mFile.GetLogicalPageCount();
  if (n == 0 || n > count) ThrowBadItem("insert position past the logical pages");
  if (count - 1 >= Capacity()) {
    const u32 pages = mFile.GetInvPageCount();
    if (pages >= kFBL_MaxInventoryPages) ThrowBadItem("the inventory cannot grow further");
    mFile.ReleasePlaceForInvPage();
    mFile.SetInvPageCount(static_cast<u16>(pages + 1));
    mFile.WriteHeader();
    UpdateBlocksArray();
  }
  ShiftItems(n, count - 1, +1);
  WriteItem(n, p);
}

void FBL_InventoryPage::Delete(u32 n) {
  const u32 count = mFile.GetLogicalPageCount();
  if (n > count + 1) return;
  const u32 item = ReadItem(n);
  if ((item & kFBL_FirstBigPageBit) && n <= count) {
    const u32 end = GetLastBigPage(n);
    if (end != n) {
      // The next page starts what is left of the run, unless that is one page alone.
      const u32 next = ReadItem(n + 1);
      WriteItem(n + 1, end == n + 1 ? next & kFBL_PageNumberMask : next | kFBL_BigPageBit | kFBL_FirstBigPageBit);
    }
  } else if ((item & kFBL_BigPageBit) && n > 1) {
    // The last page of a run of two: the first is left alone and no run any more.
    const u32 before = ReadItem(n - 1);
    if ((before & kFBL_FirstBigPageBit) && GetLastBigPage(n) == n) WriteItem(n - 1, before & kFBL_PageNumberMask);
  }
  ShiftItems(n + 1, count + 1, -1);
  WriteItem(count + 1, 0);
  const u32 pages = mFile.GetInvPageCount();
  if (pages > 1 && u64(count) <= u64(pages - 1) * ItemsPerPage()) DeleteEmptyPage();
}

void FBL_InventoryPage::DeleteEmptyPage() {
  const u32 pages = mFile.GetInvPageCount();
  if (pages <= 1) return;
  UnpinEntry(pages - 1);
  const u32 last = mFile.GetPhysicalPageCount();
  // The last data page moves into the last inventory page's place.
  if (last > pages) {
    mFile.MovePhysicalPage(last, pages, false);
    mFile.PhysicalPageMoved(last, pages);
  }
  mFile.SetInvPageCount(static_cast<u16>(pages - 1));
  mFile.WriteHeader();
  mFile.DeleteLastPhysicalPage();
  UpdateBlocksArray();
}

void FBL_InventoryPage::Update(u32 n, u32 p) {
  WriteItem(n, (ReadItem(n) & ~kFBL_PageNumberMask) | (p & kFBL_PageNumberMask));
}

u32 FBL_InventoryPage::GetFirstBigPage(u32 n) {
  for (u32 i = n; i >= 1; --i)
    if (ReadItem(i) & kFBL_FirstBigPageBit) return i;
  return 0;
}

u32 FBL_InventoryPage::GetLastBigPage(u32 n) {
  const u32 capacity = Capacity();
  u32 i = n;
  while (i < capacity) {
    ++i;
    const u32 item = ReadItem(i);
    if (!(item & kFBL_BigPageBit) || (item & kFBL_FirstBigPageBit)) return i - 1;
  }
  return i;
}

u8 FBL_InventoryPage::GetFragmentation() {
  if (mFragmentationKnown) return mFragmentation;
  const u32 count = mFile.GetLogicalPageCount();
  u8 result = 0;
  if (count >= 2) {
    const bool swap = mFile.IsSwapped();
    const u32 per = ItemsPerPage();
    u64 descending = 0;
    u32 previous = 0;
    for (u32 k = 0, first = 1; first <= count; ++k, first += per) {
      const u32 n = count - first < per ? count - first + 1 : per;
      const char* items = PageItems(k);
      for (u32 i = 0; i < n; ++i) {
        const u32 p = FBL_LoadU32(items + 4 * i, swap) & kFBL_PageNumberMask;
        if (first + i > 1 && p < previous) ++descending;
        previous = p;
      }
    }
    const u64 pairs = count - 1;
    result = static_cast<u8>((descending * 100 + pairs - 1) / pairs);
  }
  // Kept until an item changes.
  mFragmentation = result;
  mFragmentationKnown = true;
  return result;
}

std::string FBL_InventoryPage::CheckItems() {
  const u32 pages = mFile.GetInvPageCount();
  const u32 physical = mFile.GetPhysicalPageCount();
  const u32 count = mFile.GetLogicalPageCount();
  const u32 capacity = Capacity();
  if (count > capacity) return "more logical pages than the inventory holds";
  std::vector<bool> seen(size_t(physical) + 1, false);
  for (u32 n = 1; n <= count; ++n) {
    const u32 item = ReadItem(n);
    const u32 p = item & kFBL_PageNumberMask;
    const std::string name = "item " + std::to_string(n);
    if (p <= pages || p > physical) return name + " names page " + std::to_string(p);
    if (seen[p]) return name + " names page " + std::to_string(p) + " a second time";
    seen[p] = true;
    if ((item & kFBL_FirstBigPageBit) && !(item & kFBL_BigPageBit)) return name + " is a first big page without the big bit";
    if (item & kFBL_FirstBigPageBit) {
      const u32 next = n < count ? ReadItem(n + 1) : 0;
      if (!(next & kFBL_BigPageBit) || (next & kFBL_FirstBigPageBit)) return name + " starts a run of one page";
    } else if (item & kFBL_BigPageBit) {
      if (n == 1 || !(ReadItem(n - 1) & kFBL_BigPageBit)) return name + " continues no run";
    }
  }
  for (u32 n = count + 1; n <= capacity; ++n)
    if (ReadItem(n) != 0) return "item " + std::to_string(n) + " past the logical pages is not 0";
  return std::string();
}

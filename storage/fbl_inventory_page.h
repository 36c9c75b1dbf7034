// FBL_InventoryPage: the inventory of a page file, the map from logical pages to the
// physical pages that hold them. Item n (logical page n) is a u32 at byte
// header size + 4 (n - 1), in the first I physical pages: bits 0-29 the physical page,
// bit 31 "big page" (one of a run of consecutive pages that hold one larger page),
// bit 30 "first big page". Each inventory page lives in a cache block of exactly that
// page, pinned by the inventory for the life of the file object (or until the cache
// takes it back, when the next access pins it again), so an item costs one memory read.
//
// Callers guarantee that the page file is open around every item access. Items are
// numbered from 1; item 0 and items past the inventory's capacity fail with 372 (index
// files) or 348 (VarChar files).
#pragma once

#include <string>
#include <vector>

#include "storage/fbl_file.h"
#include "storage/fbl_physical_page.h"

constexpr u32 kFBL_PageNumberMask = 0x3FFFFFFFu;
constexpr u32 kFBL_FirstBigPageBit = 0x40000000u;
constexpr u32 kFBL_BigPageBit = 0x80000000u;

class FBL_InventoryPage : public FBL_PhysicalPage, public FBL_BlockLocker {
 public:
  FBL_InventoryPage(FBL_PageFile& file, bool isIndex);
  // Unpins every inventory block.
  ~FBL_InventoryPage() override;

  u32 ReadItem(u32 n);
  void WriteItem(u32 n, u32 value);

  // The physical page of logical page n; 372/348 when the item names none or a page
  // past the file's end.
  u32 LogicalToPhysical(u32 n);
  // The first logical page held by physical page p; 0 when none.
  u32 PhysicalToLogical(u32 p);
  // Makes room at logical position n for physical page p, which the caller appended
  // already (so the logical count includes it); grows the inventory by a page when full.
  void Insert(u32 n, u32 p);
  // Removes logical page n, whose physical page the caller gave up already; gives up
  // the last inventory page when the rest hold every item.
  void Delete(u32 n);
  void DeleteEmptyPage();
  // Item n names physical page p; its big-page bits stay.
  void Update(u32 n, u32 p);

  bool IsPageBig(u32 n) { return (ReadItem(n) & kFBL_BigPageBit) != 0; }
  bool IsPageFirstBig(u32 n) { return (ReadItem(n) & kFBL_FirstBigPageBit) != 0; }
  void SetPageIsBig(u32 n) { WriteItem(n, ReadItem(n) | kFBL_BigPageBit); }
  void SetPageIsFirstBig(u32 n) { WriteItem(n, ReadItem(n) | kFBL_BigPageBit | kFBL_FirstBigPageBit); }
  // The nearest page at or before n that starts a big run; 0 when none.
  u32 GetFirstBigPage(u32 n);
  // The last page of the big run that n belongs to (n itself when it is not big).
  u32 GetLastBigPage(u32 n);
  // The share of neighbouring logical pages whose physical pages descend, in percent
  // rounded up: 0 for a file in logical order, at least 1 for any disorder.
  u8 GetFragmentation();

  // The block array fits the inventory page count (entries past it are unpinned).
  void UpdateBlocksArray();
  // Unpins and forgets every inventory block (the file's contents were replaced).
  void ReleaseBlocks();
  // Items 1 ... L name exactly the data pages I + 1 ... P, items past L are 0, and the
  // big runs keep their rules; the first problem found, empty when sound.
  std::string CheckItems();

  // Items per inventory page.
  u32 ItemsPerPage() const;
  // Items the inventory pages can hold.
  u32 Capacity() const;

  // Code 1: an inventory block moved; code 2: the cache destroys one, which is forgotten
  // and pinned again at its next access.
  void BlockMessage(u32 code, void* block) override;

 private:
  [[noreturn]] void ThrowBadItem(const char* what) const;
  // The items of inventory page k (from 0), its block pinned first; and item n's bytes
  // there (k gets its page). Good until the next call into the cache.
  char* PageItems(u32 k) {
    if (k >= mBlocks.size() || !mBlocks[k].handle) PinInventoryPage(k);
    return mBlocks[k].items;
  }
  char* ItemAddress(u32 n, u32* k);
  FBL_Block** PinInventoryPage(u32 k);
  void UnpinEntry(u32 k);
  // Moves items [first, last] one place up (+1) or down (-1), page by page.
  void ShiftItems(u32 first, u32 last, int step);
  // Marks items [first, last] (by index on inventory page k, whose block was just used)
  // written.
  void MarkItems(u32 k, u32 first, u32 last);

  struct PinnedPage {
    FBL_Block** handle = nullptr;
    char* items = nullptr;
  };
  std::vector<PinnedPage> mBlocks;
  bool mIsIndex;
  // The last fragmentation measured, while no item changed since.
  bool mFragmentationKnown = false;
  u8 mFragmentation = 0;
};

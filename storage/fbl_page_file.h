// FBL_PageFile: an embedded file cut into fixed-size pages behind a header area, the
// storage of VarChar value files and secondary indexes. Users address pages by logical
// number; the inventory (FBL_InventoryPage) in physical pages 1 ... I maps each logical
// page to the physical page that holds it, so that pages are inserted and removed
// between others by moving 4-byte items, never pages.
//
//   bytes 0 ... header size - 1        the subclass's header (ReadHeader/WriteHeader)
//   header size + (p - 1) x page size  physical page p, p = 1 ... P
//
// P is not stored: it is (length - header size) / page size, worked out at Open. The
// logical page count is P - I. Every integer is in the container's byte order.
//
// Subclasses keep I and the page size in their header, lay out the header and the first
// inventory page in Create, and own the working page (GetPage) that the file pins cache
// blocks for. Every Open is matched by a Close; one thread at a time.
#pragma once

#include <vector>

#include "storage/fbl_embedded_file.h"
#include "storage/fbl_inventory_page.h"

// When set (the default), a page given back at the end of a page file is zeroed on disk
// before the file is shortened, so that its contents do not linger in free clusters.
extern u32 gFBL_EraseInformation;

constexpr u32 kFBL_DefaultPageFileHeaderSize = 1024;
constexpr u32 kFBL_DefaultPageSize = 1024;
// The most inventory pages a header can count.
constexpr u32 kFBL_MaxInventoryPages = 0xFFFF;

class FBL_PageFile : public FBL_EmbededFile {
 public:
  // isIndex chooses the errors of a damaged file: 370/372 for an index, 351/348 for a
  // VarChar file.
  FBL_PageFile(FBL_DataFile* dataFile, u64 nameCode, bool isIndex);
  ~FBL_PageFile() override;

  // Re-points (code 1) or forgets (code 2) the working page's block.
  void BlockMessage(u32 code, void* block) override;
  // Reads the header and counts the pages (a file that a stopped optimisation left
  // under its finished copy's name takes its name back first); refuses (370/351) a page size that is not a
  // positive multiple of 1,024, an inventory of no page and a file shorter than its
  // header and inventory.
  void Open() override;
  // Writes a dirty header; the inventory's pinned blocks stay pinned.
  void Close() override;
  // Also true for a file that a stopped optimisation left under its finished copy's
  // name, which takes the file's name back.
  bool ExistsOnDisk() override;
  // Writes a dirty header, then the file's blocks.
  void Flush() override;
  // One page per block inside the header and inventory.
  u32 GetCacheBlockSize(u64 offset) const override;
  // start comes in as the offset the cache looks up: inside the header and inventory
  // the preload block is one page.
  void GetRange(u64& start, u64& end, u32& size) const override;

  // A subclass that keeps data per physical page moves it here.
  virtual void PhysicalPageMoved(u32 from, u32 to);
  // Makes physical page I + 1 free for a new inventory page: the page there moves to a
  // new page at the end and its old place is zeroed.
  virtual void ReleasePlaceForInvPage();
  // Rewrites the file in logical order when it is fragmented (FBL_PageOptimiser),
  // closing what it opened, also when it throws; after a switch the file is closed
  // (callers open it again). Refused (-61) in a read-only container.
  virtual void DefragmentLogical();
  // The optimiser's finished copy `pages` (open; logical page i at physical page
  // invPages + i, logicalPages pages) is about to take the file's place, the source is
  // gone: a subclass that keeps data per physical page rebuilds it from the copy here.
  // Called again by Open when it finishes a switch a stop interrupted, so it must give
  // the same result when repeated. Nothing by default.
  virtual void PagesDefragmented(FBL_File& pages, u32 invPages, u32 logicalPages);
  // Reads the header area into the members (through the setters below).
  virtual void ReadHeader() = 0;
  // Writes the members into the header area when the header is dirty, and clears the
  // flag.
  virtual void WriteHeader() = 0;
  // The working page object.
  virtual FBL_PhysicalPage* GetPage() = 0;
  // Drops every in-memory state taken from the file's contents.
  virtual void ForgetAll() = 0;

  // Copies physical page `from` over physical page `to` (raw bytes; the file grows to
  // hold `to`), points the inventory item at `to` and, when asked, zeroes `from`.
  void MovePhysicalPage(u32 from, u32 to, bool clearSource);
  // Gives up the last physical page (zeroed on disk first when gFBL_EraseInformation).
  void DeleteLastPhysicalPage();

  u16 GetInvPageCount() const { return mInvPageCount; }
  // A change marks the header dirty.
  void SetInvPageCount(u16 count);
  u32 GetPageSize() const { return mPageSize; }
  void SetPageSize(u32 size) { mPageSize = size; }
  u32 GetHeaderSize() const { return mHeaderSize; }
  void SetHeaderSize(u32 size) { mHeaderSize = size; }
  bool IsHeaderDirty() const { return mHeaderDirty; }
  void SetHeaderDirty(bool dirty) { mHeaderDirty = dirty; }
  u32 GetPhysicalPageCount() const { return mPhysicalPageCount; }
  void SetPhysicalPageCount(u32 count) { mPhysicalPageCount = count; }
  u32 GetLogicalPageCount() const {
    return mPhysicalPageCount > mInvPageCount ? mPhysicalPageCount - mInvPageCount : 0;
  }
  // File position of physical page p.
  u64 PageOffset(u32 p) const { return mHeaderSize + u64(p - 1) * mPageSize; }
  // Where the inventory ends and the data pages begin.
  u64 InventoryEnd() const { return mHeaderSize + u64(mInvPageCount) * mPageSize; }
  bool IsIndex() const { return mIsIndex; }
  bool IsSwapped() const;
  FBL_InventoryPage& GetInventory() { return mInventory; }

  // A damaged file: 370 (index) or 351 (VarChar), naming the file and what failed.
  [[noreturn]] void ThrowCorrupted(const char* what) const;
  // A damaged or overflowing inventory: 372 (index) or 348 (VarChar).
  [[noreturn]] void ThrowBadInventory(const char* what) const;

 private:
  // Renames the finished copy a stopped optimisation left to this file's name; false
  // when there is none or the container is read-only.
  bool TakeDefragmentedCopy();
  // Zeroes bytes [offset, offset + count) through the cache.
  void ZeroRange(u64 offset, u32 count);

  u16 mInvPageCount;
  u32 mPageSize;
  bool mHeaderDirty;
  FBL_InventoryPage mInventory;
  u32 mHeaderSize;
  u32 mPhysicalPageCount;
  bool mIsIndex;
  // A stopped switch was finished by renaming the copy: Open tells the subclass.
  bool mSwitchFinished = false;
  // One page, for moves.
  std::vector<char> mMoveBuffer;
};

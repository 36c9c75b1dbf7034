// FBL_PhysicalPage: a view of one page of a page file, mapped straight onto a cache
// block that the page file pins for it. The page's bytes stay in the file's byte order
// inside the block; page classes read and write every word through the accessors
// below, which swap when the container is swapped, and so whatever the cache writes,
// whenever it writes it, is in the file's order.
//
// Callers guarantee: the page file outlives its page objects; pages are numbered from
// 1 (0 is no page). The cache may take the view's block away (a full cache, a merge,
// a cut of the file): the view then keeps its page number and maps it again at the next
// access through Data() or the word accessors, so a raw pointer taken from Data() is
// good only until the next call into the cache.
#pragma once

#include "platform/types.h"

class FBL_Block;
class FBL_PageFile;

class FBL_PhysicalPage {
 public:
  FBL_PhysicalPage(FBL_PageFile& file, u16 pageHeaderLength);
  FBL_PhysicalPage(const FBL_PhysicalPage&) = delete;
  FBL_PhysicalPage& operator=(const FBL_PhysicalPage&) = delete;
  // Unpins the block.
  virtual ~FBL_PhysicalPage();

  // Unpins the block; no page is in view afterwards.
  virtual void Clear();
  // SetPage(n), and ReadContents when that changed the page; whether it changed.
  virtual bool GoToPage(u32 n);
  virtual bool IsCurrentPage(u32 n) const { return mCurrentPage == n; }
  // Negative when the value searched for lies before this page, 0 when in it, positive
  // when after it (page classes compare their contents; the base says 0).
  virtual i32 CompareWithValue() { return 0; }
  // Brings physical page n into view (mapped at once unless the view maps lazily);
  // false when it is in view already. Page 0 clears the view.
  virtual bool SetPage(u32 n);
  virtual void SetPointersTo(char* p) { mData = p; }
  // After the block moved in memory: the pointers into the page follow it.
  virtual void ResetPointersTo(char* p) { SetPointersTo(p); }
  // Pages are read in place: nothing to do in the base.
  virtual void ReadContents() {}
  // Marks the whole page written.
  virtual void WriteContents();

  // Tells the cache that length bytes at p + offset (p inside the page) were changed in
  // place; a range past the file's length raises the length to its end.
  void Write(const char* p, u32 length, u32 offset);
  // A new physical page at the file's end, zero-filled, marked written and in view;
  // returns its number. 372/348 past the largest page number an item can hold.
  u32 AppendPhysicalPage();
  // Maps the current page into the cache (zero-filled when asked), keeping the pinned
  // block when it holds the page.
  void SetPageToCache(bool zeroFill);
  // Binary search over logical pages lo + 1 ... hi through GoToPage and
  // CompareWithValue: leaves in view the page that holds the value, or the last page
  // before it (0, no page, when the value lies before page lo + 1).
  void BinSearch(u32 lo, u32 hi);

  // The first byte of the page in view, mapped again when the cache took its block;
  // null when no page is in view.
  char* Data() {
    if (!mBlock && mCurrentPage != 0 && mMapOnSet) SetPageToCache(false);
    return mData;
  }
  // Words at byte `at` of the page, in the file's order on the page. The stores mark
  // their bytes written.
  u16 LoadU16(u32 at);
  u32 LoadU32(u32 at);
  void StoreU16(u32 at, u16 value);
  void StoreU32(u32 at, u32 value);

  u32 GetCurrentPage() const { return mCurrentPage; }
  u64 GetPageOffset() const { return mPageOffset; }
  FBL_Block** GetBlock() const { return mBlock; }
  u16 GetPageHeaderLength() const { return mPageHeaderLength; }
  FBL_PageFile& GetPageFile() const { return mFile; }

  // The cache's messages about the pinned block (sent to the page file, which pins it):
  // a move re-points the view, a destruction makes it forget the block.
  void OnBlockMessage(u32 code, FBL_Block* block);

 protected:
  // Unpins the view's block (when the page file pinned it) and forgets it; touch makes it
  // the cache's most recently used block first.
  void ReleaseBlock(bool touch = true);

  FBL_PageFile& mFile;
  u16 mPageHeaderLength;
  bool mMapOnSet;
  u32 mCurrentPage;
  u64 mPageOffset;
  FBL_Block** mBlock;
  char* mData;
};

// A page file for tests and benchmarks: a 12-byte header ("TPGF" mark, inventory page
// count, page size) in a 1 KB header area, and a working page that addresses logical
// pages and carries a tag word at its start. Header-only, so that benchmarks (which do
// not link the test support library) can use it too.
#pragma once

#include <vector>

#include "storage/fbl_byte_order.h"
#include "storage/fbl_page_file.h"

// The working page: logical page numbers, a tag at byte 0, and a search for a value
// among pages that each hold the values [tag, tag + span).
class TaggedPage : public FBL_PhysicalPage {
 public:
  explicit TaggedPage(FBL_PageFile& file) : FBL_PhysicalPage(file, 0) {}

  bool SetPage(u32 n) override {
    if (n == mLogical) return false;
    FBL_PhysicalPage::SetPage(n == 0 ? 0 : mFile.GetInventory().LogicalToPhysical(n));
    mLogical = n;
    return true;
  }
  bool IsCurrentPage(u32 n) const override { return mLogical == n; }
  void Clear() override {
    FBL_PhysicalPage::Clear();
    mLogical = 0;
  }
  i32 CompareWithValue() override {
    const u32 tag = LoadU32(0);
    if (mValue < tag) return -1;
    return mValue - tag < mSpan ? 0 : 1;
  }

  u32 GetLogicalPage() const { return mLogical; }
  void SetSearch(u32 value, u32 span) {
    mValue = value;
    mSpan = span;
  }

 private:
  u32 mLogical = 0;
  u32 mValue = 0;
  u32 mSpan = 1;
};

class TaggedPageFile : public FBL_PageFile {
 public:
  static constexpr u32 kMark = 0x54504746;  // "TPGF"
  static constexpr u32 kHeaderBytes = 12;

  TaggedPageFile(FBL_DataFile* dataFile, u64 nameCode, bool isIndex = true, u32 pageSize = kFBL_DefaultPageSize)
      : FBL_PageFile(dataFile, nameCode, isIndex), mPage(*this), mNewPageSize(pageSize) {}
  ~TaggedPageFile() override { mPage.Clear(); }

  // The header and one empty inventory page.
  void Create() override {
    if (ExistsOnDisk()) return;
    FBL_EmbededFile::Create();
    FBL_EmbededFile::Open();
    SetPageSize(mNewPageSize);
    SetInvPageCount(1);
    WriteHeader();
    const std::vector<char> zeros(GetPageSize(), 0);
    SetPosition(GetHeaderSize());
    Write(zeros.data(), GetPageSize());
    FBL_EmbededFile::Close();
  }
  void Close() override {
    if (GetOpenCount() == 1) mPage.Clear();
    FBL_PageFile::Close();
  }
  void ReadHeader() override {
    char header[kHeaderBytes];
    SetPosition(0);
    Read(header, kHeaderBytes);
    const bool swap = IsSwapped();
    if (FBL_LoadU32(header, swap) != kMark) ThrowCorrupted("not a tagged page file");
    SetInvPageCount(FBL_LoadU16(header + 4, swap));
    SetPageSize(FBL_LoadU32(header + 8, swap));
  }
  void WriteHeader() override {
    if (!IsHeaderDirty()) return;
    char header[kHeaderBytes] = {};
    const bool swap = IsSwapped();
    FBL_StoreU32(header, kMark, swap);
    FBL_StoreU16(header + 4, GetInvPageCount(), swap);
    FBL_StoreU32(header + 8, GetPageSize(), swap);
    SetPosition(0);
    Write(header, kHeaderBytes);
    SetHeaderDirty(false);
  }
  FBL_PhysicalPage* GetPage() override { return &mPage; }
  void ForgetAll() override { mPage.Clear(); }

  // A new logical page n (1 ... count + 1) whose first word is tag; returns its
  // physical page.
  u32 InsertPage(u32 n, u32 tag) {
    const u32 p = mPage.AppendPhysicalPage();
    mPage.StoreU32(0, tag);
    GetInventory().Insert(n, p);
    mPage.Clear();
    return p;
  }
  // Removes logical page n: the last physical page takes its place.
  void DeletePage(u32 n) {
    FBL_InventoryPage& inventory = GetInventory();
    const u32 p = inventory.LogicalToPhysical(n);
    const u32 last = GetPhysicalPageCount();
    if (p != last) {
      MovePhysicalPage(last, p, false);
      PhysicalPageMoved(last, p);
    }
    DeleteLastPhysicalPage();
    inventory.Delete(n);
    mPage.Clear();
  }
  u32 TagOf(u32 n) {
    mPage.GoToPage(n);
    return mPage.LoadU32(0);
  }
  TaggedPage& Page() { return mPage; }

 private:
  TaggedPage mPage;
  u32 mNewPageSize;
};

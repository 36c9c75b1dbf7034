#include "storage/fbl_page_file.h"

#include <cstdio>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_page_optimiser.h"

// Invariants:
// - while open, P = the pages the length holds past the header, I >= 1, and the page
//   size is a positive multiple of 1,024 (Open refuses a header that says otherwise);
// - the header is dirty whenever I changed since the header was last written;
// - the inventory maps logical pages 1 ... P - I onto data pages I + 1 ... P (see
//   fbl_inventory_page.cpp).
//
// Order of a page move (MovePhysicalPage), so that the page is never without a copy
// that its item names:
//   1. the source page's bytes are copied over the destination page;
//   2. the item that named the source names the destination;
//   3. the source page is zeroed, when asked.
// Giving up the last page (DeleteLastPhysicalPage):
//   1. with gFBL_EraseInformation, the page is zeroed and the blocks that hold it are
//      written (only those), so no freed cluster keeps its contents;
//   2. the file is shortened by the page;
//   3. the page count falls.

u32 gFBL_EraseInformation = 1;

namespace {

constexpr u32 kZeroChunk = 1024;
const char kZeros[kZeroChunk] = {};

}  // namespace

FBL_PageFile::FBL_PageFile(FBL_DataFile* dataFile, u64 nameCode, bool isIndex)
    : FBL_EmbededFile(dataFile, nameCode),
      mInvPageCount(0),
      mPageSize(kFBL_DefaultPageSize),
      mHeaderDirty(false),
      mInventory(*this, isIndex),
      mHeaderSize(kFBL_DefaultPageFileHeaderSize),
      mPhysicalPageCount(0),
      mIsIndex(isIndex) {}

FBL_PageFile::~FBL_PageFile() = default;

bool FBL_PageFile::IsSwapped() const { return mDataFile && mDataFile->IsSwapped(); }

void FBL_PageFile::SetInvPageCount(u16 count) {
  if (count == mInvPageCount) return;
  mInvPageCount = count;
  // A subclass's WriteHeader writes only a dirty header.
  mHeaderDirty = true;
}

namespace {

[[noreturn]] void ThrowPageFileError(bool isIndex, i32 indexCode, i32 varCharCode, u64 nameCode, const char* what) {
  char text[200];
  std::snprintf(text, sizeof text, "Page file %08X:%04X:%04X: %s", FBL_NameCodeId(nameCode),
                unsigned(u16(FBL_NameCodeKind(nameCode))), unsigned(FBL_NameCodeSub(nameCode)), what);
  if (isIndex) {
    if (indexCode == ERR_INV_PAGE_INDEX) throw xFBL_InvPage(indexCode, text);
    throw xFBL_SXCorrupted(indexCode, text);
  }
  if (varCharCode == ERR_INV_PAGE_VARCHAR) throw xFBL_InvPageVarChar(varCharCode, text);
  throw xFBL_CorruptedVarChar(varCharCode, text);
}

}  // namespace

void FBL_PageFile::ThrowCorrupted(const char* what) const {
  ThrowPageFileError(mIsIndex, ERR_INDEX_CORRUPTED, ERR_VARCHAR_CORRUPTED, mNameCode, what);
}

void FBL_PageFile::ThrowBadInventory(const char* what) const {
  ThrowPageFileError(mIsIndex, ERR_INV_PAGE_INDEX, ERR_INV_PAGE_VARCHAR, mNameCode, what);
}

void FBL_PageFile::BlockMessage(u32 code, void* block) {
  // The file pins only its working page's block.
  if (FBL_PhysicalPage* page = GetPage()) page->OnBlockMessage(code, static_cast<FBL_Block*>(block));
}

void FBL_PageFile::Open() {
  if (IsOpen()) {
    FBL_EmbededFile::Open();
    return;
  }
  FBL_EmbededFile::Open();
  if (!IsOpen()) {
    if (!TakeDefragmentedCopy()) return;  // no such file
    FBL_EmbededFile::Open();
    if (!IsOpen()) return;
  }
  try {
    if (GetLength() < mHeaderSize) ThrowCorrupted("file shorter than its header");
    ReadHeader();
    mHeaderDirty = false;
    if (mPageSize == 0 || mPageSize % kCacheUnit != 0) ThrowCorrupted("page size is not a multiple of 1,024");
    if (mInvPageCount == 0) ThrowCorrupted("no inventory page");
    if (GetLength() < InventoryEnd()) ThrowCorrupted("file shorter than its inventory");
    const u64 pages = (GetLength() - mHeaderSize) / mPageSize;
    if (pages > kFBL_PageNumberMask) ThrowCorrupted("more pages than an item can name");
    mInventory.UpdateBlocksArray();
    mPhysicalPageCount = static_cast<u32>(pages);
    if (mSwitchFinished) {
      PagesDefragmented(*this, mInvPageCount, GetLogicalPageCount());
      mSwitchFinished = false;
    }
  } catch (...) {
    mPhysicalPageCount = 0;
    FBL_EmbededFile::Close();
    throw;
  }
}

void FBL_PageFile::Close() {
  if (!IsOpen()) return;
  if (mHeaderDirty) WriteHeader();
  mInventory.FBL_PhysicalPage::Clear();
  FBL_EmbededFile::Close();
}

bool FBL_PageFile::ExistsOnDisk() {
  return FBL_EmbededFile::ExistsOnDisk() || (TakeDefragmentedCopy() && FBL_EmbededFile::ExistsOnDisk());
}

bool FBL_PageFile::TakeDefragmentedCopy() {
  if (!mDataFile || IsReadOnly()) return false;
  FBL_EmbededFile copy(mDataFile, FBL_WithKind(mNameCode, kFBL_DefragmentedCopyKind));
  if (!copy.ExistsOnDisk() || !copy.ChangeName(mNameCode)) return false;
  mSwitchFinished = true;
  return true;
}

void FBL_PageFile::DefragmentLogical() {
  Open();
  if (!IsOpen()) return;
  try {
    if (mInventory.GetFragmentation() != 0) {
      FBL_PageOptimiser optimiser(this);
      optimiser.Run();
      if (optimiser.GetError() != 0) throw xFBL_Exception(static_cast<i32>(optimiser.GetError()));
    }
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  Close();
}

void FBL_PageFile::PagesDefragmented(FBL_File&, u32, u32) {}

void FBL_PageFile::Flush() {
  if (mHeaderDirty) WriteHeader();
  FBL_EmbededFile::Flush();
}

u32 FBL_PageFile::GetCacheBlockSize(u64 offset) const {
  if (offset < InventoryEnd()) return mPageSize;
  return FBL_EmbededFile::GetCacheBlockSize(offset);
}

void FBL_PageFile::GetRange(u64& start, u64& end, u32& size) const {
  const u64 offset = start;
  FBL_EmbededFile::GetRange(start, end, size);
  if (offset < InventoryEnd()) size = mPageSize;
}

void FBL_PageFile::PhysicalPageMoved(u32, u32) {}

void FBL_PageFile::ReleasePlaceForInvPage() {
  const u32 last = mPhysicalPageCount + 1;
  if (last > kFBL_PageNumberMask) ThrowBadInventory("no page number left for a new page");
  MovePhysicalPage(mInvPageCount + 1u, last, true);
  mPhysicalPageCount = last;
}

void FBL_PageFile::ZeroRange(u64 offset, u32 count) {
  SetPosition(offset);
  while (count != 0) {
    const u32 n = count < kZeroChunk ? count : kZeroChunk;
    Write(kZeros, n);
    count -= n;
  }
}

void FBL_PageFile::MovePhysicalPage(u32 from, u32 to, bool clearSource) {
  if (from == to) return;
  if (mMoveBuffer.size() < mPageSize) mMoveBuffer.resize(mPageSize);
  char* buffer = mMoveBuffer.data();
  SetPosition(PageOffset(from));
  Read(buffer, mPageSize);
  const u32 logical = mInventory.PhysicalToLogical(from);
  if (logical == 0) ThrowBadInventory("no item names the page to move");
  SetPosition(PageOffset(to));
  Write(buffer, mPageSize);
  mInventory.Update(logical, to);
  if (clearSource) ZeroRange(PageOffset(from), mPageSize);
  // A view of the page moved follows it: at its old place it would show (and write
  // over) what takes that place, perhaps a new inventory page.
  FBL_PhysicalPage* page = GetPage();
  if (page && page->GetCurrentPage() == from) page->FBL_PhysicalPage::SetPage(to);
}

void FBL_PageFile::DeleteLastPhysicalPage() {
  if (mPhysicalPageCount == 0) return;
  const u64 start = PageOffset(mPhysicalPageCount);
  const u64 onDisk = mRecord.mLength;
  if (gFBL_EraseInformation && start < onDisk) {
    // Only the blocks over this page are written, not the whole file.
    ZeroRange(start, mPageSize);
    FBL_Block** from = FindFirstOverlap(start, start + mPageSize);
    FBL_Block** to = FindPlaceToInsert(start + mPageSize - 1);
    if (from) GetCache()->Flush(this, from, to);
  }
  if (onDisk < start) {
    // The clusters end before the page: only the cached bytes past the end go.
    mLength = start;
    ThrowOutBlocksAfterEOF();
  } else {
    SetLength(start);
  }
  --mPhysicalPageCount;
}

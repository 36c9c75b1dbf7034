#include "storage/fbl_page_optimiser.h"

#include <algorithm>
#include <cstdio>

#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_page_file.h"

// Invariants: the source page file is not changed by the copy; at every point one
// complete file of the page file's contents can be found under the page file's name
// or, during the switch, under the defragmented-copy name (which FBL_PageFile::Open
// takes back).
//
// Order of the switch, so that a process stopped at any write leaves the file readable,
// unchanged or optimised:
//   1. the copy (temporary kind) is written whole and the container flushed to the
//      device;
//   2. the copy is renamed to the defragmented-copy kind, which an unclean open keeps
//      (the temporary kind would be thrown out with the copy's contents);
//   3. the source is thrown out, and the subclass rebuilds what it keeps per physical
//      page from the copy (PagesDefragmented: a VarChar file's reference file);
//   4. the copy is renamed to the source's name.
// A stop before 3 leaves the source as it was (a copy left under step 2's name is
// thrown out by the next optimisation); a stop after 3 leaves the copy, which the next
// Open of the page file renames as step 4 would, calling PagesDefragmented again.

namespace {

[[noreturn]] void ThrowOptimiserError(i32 code, u64 nameCode, const char* what) {
  char text[200];
  std::snprintf(text, sizeof text, "Page optimiser, file %08X:%04X:%04X: %s", FBL_NameCodeId(nameCode),
                unsigned(u16(FBL_NameCodeKind(nameCode))), unsigned(FBL_NameCodeSub(nameCode)), what);
  throw xFBL_Exception(code, text);
}

}  // namespace

FBL_PageOptimiser::FBL_PageOptimiser(FBL_PageFile* pageFile)
    : FBL_Task("Page defragmentation"), mPageFile(pageFile), mTmpFile(nullptr), mSourceGone(false) {}

FBL_PageOptimiser::~FBL_PageOptimiser() {
  if (!mTmpFile) return;
  try {
    if (!mSourceGone) DiscardTmpFile();
  } catch (...) {
    // A destructor cannot report; the copy of the temporary kind goes at the next
    // unclean open or optimisation.
  }
  delete mTmpFile;
  mTmpFile = nullptr;
}

FBL_DataBase* FBL_PageOptimiser::GetDataBase() const {
  FBL_DataFile* dataFile = mPageFile->GetDataFile();
  return dataFile ? dataFile->GetDataBase() : nullptr;
}

void FBL_PageOptimiser::Run() {
  SetState(kRunning);
  FBL_PageFile& file = *mPageFile;
  FBL_DataFile* dataFile = file.GetDataFile();
  if (!dataFile) throw xFBL_Exception(ERR_ASSERTION_NULL);
  if (file.IsReadOnly()) ThrowOptimiserError(kFBL_WritePermission, file.GetNameCode(), "the container is read-only");
  MakeTmpFile();
  file.SetRange(0, file.GetLength());
  try {
    DoOptimisation();
    if (!Stopped()) {
      SwitchFiles();
    } else {
      DiscardTmpFile();
    }
  } catch (...) {
    file.SetRange(0, 0);
    throw;
  }
  delete mTmpFile;
  mTmpFile = nullptr;
  // The database's FlushAll belongs to the kernel; the container holds all this task
  // changed.
  dataFile->Flush();
  file.SetRange(0, 0);
  SetState(kFinished);
}

void FBL_PageOptimiser::MakeTmpFile() {
  FBL_PageFile& file = *mPageFile;
  FBL_DataFile* dataFile = file.GetDataFile();
  const u64 code = file.GetNameCode();
  {
    // A finished copy a stopped switch left beside a sound source.
    FBL_EmbededFile stale(dataFile, FBL_WithKind(code, kFBL_DefragmentedCopyKind));
    stale.ThrowOut();
  }
  mTmpFile = new FBL_EmbededFile(dataFile, FBL_WithKind(code, kFBL_TmpFileKind));
  if (file.GetCache() != mTmpFile->GetCache()) mTmpFile->SetCache(file.GetCache());
  // The copy is stored as the source is: enciphered with the same ciphers.
  mTmpFile->SetEncryptor(file.GetEncryptor(), FBL_Encryption::kEncrypt);
  mTmpFile->SetEncryptor(file.GetDecryptor(), FBL_Encryption::kDecrypt);
  mTmpFile->ThrowOut();
  mTmpFile->Create();
}

void FBL_PageOptimiser::DoOptimisation() {
  FBL_PageFile& file = *mPageFile;
  file.Open();
  try {
    mTmpFile->Open();
    CopyHeader();
    FBL_TickYield();
    if (!Stopped()) CopyInventoryPages();
    FBL_TickYield();
    if (!Stopped()) CopyPages();
    FBL_TickYield();
    mTmpFile->Close();
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

void FBL_PageOptimiser::CopyHeader() {
  FBL_PageFile& file = *mPageFile;
  // The header in memory may be ahead of the one on disk.
  if (file.IsHeaderDirty()) file.WriteHeader();
  const u32 size = file.GetHeaderSize();
  mBuffer.resize(std::max(size, file.GetPageSize()));
  file.SetPosition(0);
  file.Read(mBuffer.data(), size);
  mTmpFile->SetPosition(0);
  mTmpFile->Write(mBuffer.data(), size);
}

void FBL_PageOptimiser::CopyInventoryPages() {
  FBL_PageFile& file = *mPageFile;
  FBL_InventoryPage& inventory = file.GetInventory();
  const u32 invPages = file.GetInvPageCount();
  const u32 logical = file.GetLogicalPageCount();
  const bool swap = file.IsSwapped();
  std::vector<char> items(size_t(invPages) * file.GetPageSize(), 0);
  for (u32 i = 1; i <= logical; ++i) {
    const u32 flags = inventory.ReadItem(i) & (kFBL_BigPageBit | kFBL_FirstBigPageBit);
    FBL_StoreU32(items.data() + 4 * size_t(i - 1), (invPages + i) | flags, swap);
  }
  mTmpFile->SetPosition(file.GetHeaderSize());
  mTmpFile->Write(items.data(), static_cast<u32>(items.size()));
}

void FBL_PageOptimiser::CopyPages() {
  FBL_PageFile& file = *mPageFile;
  FBL_InventoryPage& inventory = file.GetInventory();
  const u32 size = file.GetPageSize();
  const u32 logical = file.GetLogicalPageCount();
  mBuffer.resize(std::max<size_t>(mBuffer.size(), size));
  mTmpFile->SetPosition(file.InventoryEnd());
  for (u32 i = 1; i <= logical && !Stopped(); ++i) {
    // Read through the file, not a view: the bytes in stored form, whatever block the
    // cache keeps them in, and no pinned block whose place the copy's writes may move.
    file.SetPosition(file.PageOffset(inventory.LogicalToPhysical(i)));
    file.Read(mBuffer.data(), size);
    mTmpFile->Write(mBuffer.data(), size);
    FBL_TickYield();
  }
}

void FBL_PageOptimiser::SwitchFiles() {
  FBL_PageFile& file = *mPageFile;
  FBL_DataFile* dataFile = file.GetDataFile();
  const u64 code = file.GetNameCode();
  // 1. The copy reaches the device before anything names it as the file.
  mTmpFile->Flush();
  dataFile->Flush();
  mTmpFile->FBL_File::ThrowOut();
  // 2.
  if (!mTmpFile->ChangeName(FBL_WithKind(code, kFBL_DefragmentedCopyKind)))
    ThrowOptimiserError(kFBL_DuplicateName, code, "the finished copy could not be renamed");
  const u32 invPages = file.GetInvPageCount();
  const u32 logicalPages = file.GetLogicalPageCount();
  // 3. The source's views and pinned blocks go with it.
  if (FBL_PhysicalPage* page = file.GetPage()) page->Clear();
  while (file.IsOpen()) file.Close();
  file.GetInventory().ReleaseBlocks();
  mSourceGone = true;
  file.ThrowOut();
  // What the subclass keeps per physical page follows the copy's order, before the copy
  // is the file (a stop up to here is finished by the next Open, which does this again).
  mTmpFile->Open();
  file.PagesDefragmented(*mTmpFile, invPages, logicalPages);
  mTmpFile->Close();
  // 4.
  if (!mTmpFile->ChangeName(code))
    ThrowOptimiserError(kFBL_DuplicateName, code, "the copy could not take the file's name");
  file.ForgetAll();
  file.GetInventory().ReleaseBlocks();
}

void FBL_PageOptimiser::DiscardTmpFile() {
  if (mTmpFile->IsOpen()) mTmpFile->Close();
  mTmpFile->ThrowOut();
  mTmpFile->FBL_File::ThrowOut();
}

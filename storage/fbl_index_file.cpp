#include "storage/fbl_index_file.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_sort_map.h"
#include "storage/fbl_unique_page.h"

// Invariants (CheckIndex checks them in the tests):
// - within a page and from page to page, keys ascend in the field's order;
// - entry h of the hash table is 0 or the first page of group h, and the keys of the
//   pages from there up to the next group's first page hash to h;
// - the pair count on disk is right after every clean close: it changes with each pair
//   added or removed only once the change is done, and not for an add of a pair the
//   pages hold already or a removal of one they do not hold (done again after a
//   failure), which change no page.
//
// Memory follows the disk: the pair count rises or falls only after the page change it
// counts succeeded; a unique index refuses a present value before it changes anything.

namespace {

constexpr u32 kHeaderBytes = 12;
// Preload size of index files, and the fragmentation below which a load reads the whole
// file ahead.
constexpr u32 kIndexPreloadSize = 10240;
constexpr u8 kReadAheadFragmentation = 21;
// Two rebuilds after the first attempt, then 371.
constexpr u32 kOpenAttempts = 3;

}  // namespace

FBL_IndexFile::FBL_IndexFile(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field, bool unique)
    : FBL_PageFile(dataFile, nameCode, true),
      mField(field),
      mPairCount(0),
      mUnique(unique),
      mHashTable(*this, field->GetHashDS() ? field->GetHashDS()->mGroups : 0),
      mBuiltOnOpen(false) {
  SetPageSize(kFBL_IndexPageSize);
  SetHeaderSize(kFBL_IndexHeaderSize);
  SetPLSize(kIndexPreloadSize);
}

FBL_IndexFile::~FBL_IndexFile() {
  if (mPage) mPage->Clear();
}

void FBL_IndexFile::ReadHeader() {
  char header[kHeaderBytes];
  SetPosition(0);
  Read(header, kHeaderBytes);
  const bool swap = IsSwapped();
  SetInvPageCount(FBL_LoadU16(header, swap));
  mPairCount = FBL_LoadU32(header + 4, swap);
  const u32 size = FBL_LoadU32(header + 8, swap);
  SetPageSize(size < kFBL_IndexPageSize ? kFBL_IndexPageSize : size);
}

void FBL_IndexFile::WriteHeader() {
  if (!IsHeaderDirty()) return;
  char header[kHeaderBytes] = {};
  const bool swap = IsSwapped();
  FBL_StoreU16(header, GetInvPageCount(), swap);
  FBL_StoreU32(header + 4, mPairCount, swap);
  FBL_StoreU32(header + 8, GetPageSize(), swap);
  SetPosition(0);
  FBL_PageFile::Write(header, kHeaderBytes);
  SetHeaderDirty(false);
}

void FBL_IndexFile::TakeFieldCiphers() {
  if (FBL_PageFile::GetEncryptor()) return;
  FBL_PageFile::SetEncryptor(mField->GetEncryptor(), FBL_Encryption::kEncrypt);
  FBL_PageFile::SetEncryptor(mField->GetDecryptor(), FBL_Encryption::kDecrypt);
}

void FBL_IndexFile::Create() {
  if (ExistsOnDisk()) return;
  TakeFieldCiphers();
  FBL_EmbededFile::Create();
  FBL_EmbededFile::Open();
  try {
    const std::vector<char> zeros(kFBL_NewIndexFileSize, 0);
    SetPosition(0);
    FBL_PageFile::Write(zeros.data(), kFBL_NewIndexFileSize);
    SetPageSize(kFBL_IndexPageSize);
    SetInvPageCount(1);
    SetPhysicalPageCount(1);
    SetHeaderDirty(true);
    mPairCount = 0;
    WriteHeader();
    mHashTable.ClearContents();
    mHashTable.Write(0);
    GetInventory().UpdateBlocksArray();
    GetInventory().FBL_PhysicalPage::Clear();
    FBL_PageFile::Flush();
  } catch (...) {
    FBL_EmbededFile::Close();
    throw;
  }
  FBL_EmbededFile::Close();
}

bool FBL_IndexFile::IsEmpty() const {
  const u64 length = GetLength();
  if (length == 0) return true;
  if (length < kFBL_NewIndexFileSize) ThrowCorrupted("file shorter than a new index");
  return length == kFBL_NewIndexFileSize;
}

bool FBL_IndexFile::IsGood() {
  // An index its field no longer names is not judged by the field's table.
  if (!mField->NamesIndex(this)) return true;
  return mPairCount == mField->GetIndexedRecordCount();
}

void FBL_IndexFile::Open() {
  // Only this open's own build counts for the add that follows it.
  mBuiltOnOpen = false;
  bool rebuilt = false;
  if (mInDoubt) {
    // A change failed part-way: the file is made again from the table now, when the
    // caller has undone its side. The build walks the records through the field's value,
    // so the operation that opens goes on with a copy of the value it came with (given
    // back at its close).
    if (mHeldKey.empty()) mHeldKey.resize((mField->GetBytes() > 256 ? mField->GetBytes() : 256) + 8);
    mField->PutValueToIndex(mHeldKey.data());
    const u32 holders = GetOpenCount();
    Remake(holders);
    if (!mValueHeld) {
      mHeldPointer = mField->ExchangeValuePointer(mHeldKey.data());
      // Given back at the close of this open, not at that of one nested in it.
      mHeldOpenCount = holders + 1;
    }
    mValueHeld = true;
    rebuilt = holders != 0;
  }
  if (GetInvPageCount() == 0) {
    OpenFirstTime(1);
  } else {
    FBL_EmbededFile::Open();
  }
  if (GetOpenCount() == 1) {
    GetInventory().FBL_PhysicalPage::Clear();
    mPage->Clear();
  }
  if (rebuilt) mBuiltOnOpen = true;
}

void FBL_IndexFile::OpenFirstTime(u32 attempt) {
  TakeFieldCiphers();
  // After a stop the pages may hold any mix of the writes since their last flush, while
  // the pair count still agrees with the table: the file is made again, once a session.
  FBL_DataFile* data = GetDataFile();
  if (attempt == 1 && data && data->FirstUseSinceUncleanOpen(GetNameCode()) && ExistsOnDisk()) ThrowOut();
  if (!ExistsOnDisk()) {
    BuildIndex();
    mBuiltOnOpen = true;
  }
  // The page file's open refuses a damaged header; a built file is open already.
  if (GetInvPageCount() == 0) {
    FBL_PageFile::Open();
  } else {
    FBL_EmbededFile::Open();
  }
  if (GetLength() < kFBL_NewIndexFileSize) {
    FBL_PageFile::Close();
    ThrowCorrupted("file shorter than a new index");
  }
  if (IsGood()) {
    mHashTable.Read();
    return;
  }
  Close();
  ThrowOut();
  if (attempt >= kOpenAttempts) throw xFBL_FailToBuild(ERR_CANNOT_BUILD_INDEX);
  OpenFirstTime(attempt + 1);
  mBuiltOnOpen = true;
}

void FBL_IndexFile::Close() {
  const u32 count = GetOpenCount();
  // Opens and closes nested in the operation (page reads, checks) leave the copy in place.
  if (mValueHeld && count <= mHeldOpenCount) {
    mField->ExchangeValuePointer(mHeldPointer);
    mValueHeld = false;
  }
  if (count == 0) return;
  // The header is written at the last close only.
  if (count > 1) {
    FBL_EmbededFile::Close();
    return;
  }
  // A file in doubt never reaches the disk: it goes (and is built again when opened).
  if (mInDoubt) {
    DropInDoubt();
    return;
  }
  mPage->Clear();
  FBL_PageFile::Close();
}

void FBL_IndexFile::DropInDoubt() {
  // Cleared first: the throw-out opens the file on its way.
  mInDoubt = false;
  try {
    // The file's blocks go unwritten, then the file; the object forgets what it read.
    ForgetAll();
    while (GetOpenCount() != 0) FBL_EmbededFile::Close();
    ThrowOut();
  } catch (...) {
    mInDoubt = true;
    throw;
  }
}

void FBL_IndexFile::NoteFailedChange() {
  // The index's own refusals and findings (a present value, a damaged page) come before
  // a change or from a file damaged already; any other failure (the disk, memory) may
  // strike in the middle of one and leave the pages part-way through it.
  try {
    throw;
  } catch (const xFBL_Exception& e) {
    const i32 code = e.GetErrorCode();
    if (code == ERR_FIELD_IS_UNIQUE || code == ERR_INDEX_CORRUPTED || code == ERR_INV_PAGE_INDEX) return;
    mInDoubt = true;
  } catch (...) {
    mInDoubt = true;
  }
}

void FBL_IndexFile::Remake(u32 holders) {
  DropInDoubt();
  for (u32 k = 0; k < holders; ++k) Open();
}

void FBL_IndexFile::CloseAfterChange() {
  const u32 count = GetOpenCount();
  try {
    Close();
  } catch (...) {
    // The change is in, yet the caller hears of a failure and undoes its side of it: the
    // file is made again from the table (this close counting as done).
    mInDoubt = true;
    // This close counts as done: the file leaves the view of this caller.
    if (GetOpenCount() == count) {
      try {
        FBL_EmbededFile::Close();
      } catch (...) {
        // The close's failure is the one reported.
      }
    }
    throw;
  }
}

void FBL_IndexFile::CloseAfterFailure() {
  try {
    Close();
  } catch (...) {
    // The failure on its way out is the one reported; the next open makes the file again.
  }
}

void FBL_IndexFile::ThrowOut() {
  mPage->Clear();
  GetInventory().FBL_PhysicalPage::Clear();
  // The file goes: its close on the way must not write the header into it.
  SetHeaderDirty(false);
  FBL_PageFile::ThrowOut();
  GetInventory().ReleaseBlocks();
  SetInvPageCount(0);
  SetHeaderDirty(false);
  SetPhysicalPageCount(0);
  mPairCount = 0;
  mHashTable.ClearContents();
  mField->OnIndexThrownOut();
}

void FBL_IndexFile::ForgetAll() {
  mPage->Clear();
  GetInventory().FBL_PhysicalPage::Clear();
  GetInventory().ReleaseBlocks();
  FBL_File::ThrowOut();
  SetInvPageCount(0);
  SetHeaderDirty(false);
  mPairCount = 0;
}

void FBL_IndexFile::BuildIndex() {
  // One order for every thread: an add that builds holds the add-delete mutex already.
  FBL_StMutex addDelete(mAddDeleteMutex);
  FBL_StMutex build(mBuildMutex);
  if (ExistsOnDisk()) return;
  if (mField->GetIndexedRecordCount() == 0) {
    Create();
    return;
  }
  // The field's build makes the file, fills it and closes it; one that fails or is
  // stopped leaves no file behind (a unique index refused a duplicate).
  mField->IndexRecords(*this);
}

void FBL_IndexFile::ReBuild() {
  if (ExistsOnDisk()) {
    while (GetOpenCount() != 0) Close();
    ThrowOut();
  }
  BuildIndex();
}

void FBL_IndexFile::AddPairFast(u32 recID) {
  bool added = true;
  try {
    FBL_LogicalPage& page = *mPage;
    FBL_HashGroup group(*this, true);
    page.SetRecID(recID);
    if (group.IsNew()) {
      page.AddToEmptyPage();
      group.SetNew(false);
    } else {
      page.FindMakePageOnAdding();
      for (;;) {
        // A unique index refuses a present value before a split changes anything.
        if (page.SearchPlaceOfValueInArray() && mUnique) throw xFBL_FieldIsUnique(ERR_FIELD_IS_UNIQUE);
        if (page.GetNeedPlace() <= page.GetEmptyBytes()) break;
        page.Split();
      }
      added = page.AddToCurrentPage();
    }
    CheckAround(page.GetLogicalPage());
  } catch (...) {
    NoteFailedChange();
    throw;
  }
  // A pair the index holds already (an add done again) is counted once.
  if (added) SetPairCount(mPairCount + 1);
}

void FBL_IndexFile::AddPair(u32 recID) {
  FBL_StMutex addDelete(mAddDeleteMutex);
  Open();
  try {
    // An open that built the file has indexed the record already.
    if (!mBuiltOnOpen) AddPairFast(recID);
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
  CloseAfterChange();
}

void FBL_IndexFile::DeletePairFast(u32 recID) {
  if (!ExistsOnDisk()) return;
  Open();
  try {
    FBL_LogicalPage& page = *mPage;
    FBL_HashGroup group(*this, false);
    if (group.IsEmpty()) ThrowCorrupted("a pair to remove is not in the index");
    page.SetRecID(recID);
    page.FindPageOnDeleting();
    const u32 changed = page.GetLogicalPage();
    // An absent pair (a removal done again) changes nothing and is not counted off.
    const bool removed = page.DeleteFromCurrentPage();
    page.TryToJoin();
    CheckAround(changed);
    if (removed) SetPairCount(mPairCount - 1);
  } catch (...) {
    NoteFailedChange();
    CloseAfterFailure();
    throw;
  }
  CloseAfterChange();
}

void FBL_IndexFile::DeletePair(u32 recID) {
  FBL_StMutex addDelete(mAddDeleteMutex);
  DeletePairFast(recID);
}

void FBL_IndexFile::AddNull() {
  FBL_StMutex addDelete(mAddDeleteMutex);
  Open();
  // An open that built the file has counted the record already.
  if (!mBuiltOnOpen) SetPairCount(mPairCount + 1);
  CloseAfterChange();
}

void FBL_IndexFile::DeleteNull() {
  FBL_StMutex addDelete(mAddDeleteMutex);
  // As for a pair: without file there is nothing to count down (the next open builds).
  if (!ExistsOnDisk()) return;
  Open();
  SetPairCount(mPairCount - 1);
  CloseAfterChange();
}

bool FBL_IndexFile::FindValue(u32* count) {
  Open();
  bool found = false;
  try {
    FBL_HashGroup group(*this, false);
    if (group.IsEmpty()) {
      if (count) *count = 0;
    } else {
      found = mPage->FindValue(count);
    }
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return found;
}

bool FBL_IndexFile::FindEndValue(u32& recID, bool max) {
  Open();
  bool any = false;
  try {
    any = GetLogicalPageCount() != 0;
    if (any && max) mPage->FindMaxValue(recID);
    if (any && !max) mPage->FindMinValue(recID);
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return any;
}

void FBL_IndexFile::GetBookMarks(const void* left, bool leftIncl, FBL_BookMark*& L, const void* right,
                                 bool rightIncl, FBL_BookMark*& R) {
  std::unique_ptr<FBL_BookMark> l;
  if (!left) {
    l.reset(new FBL_BookMark(FBL_BookMark::kBeforeFirst));
  } else {
    FBL_StPointedValue pointed(*mField, left);
    FBL_HashGroup group(*this, false);
    mPage->SetRecID(0);
    l.reset(mPage->SetLeftBookMark(leftIncl));
  }
  if (!right || l->mType == FBL_BookMark::kAfterLast) {
    R = new FBL_BookMark(FBL_BookMark::kAfterLast);
  } else {
    FBL_StPointedValue pointed(*mField, right);
    FBL_HashGroup group(*this, false);
    mPage->SetRecID(0xFFFFFFFFu);
    R = mPage->SetRightBookMark(rightIncl);
  }
  L = l.release();
}

template <class Result, class Load, class Empty>
Result* FBL_IndexFile::LoadFrame(Load load, Empty empty, bool rebuilt) {
  Open();
  std::unique_ptr<Result> result;
  try {
    if (!IsEmpty()) {
      if (GetInventory().GetFragmentation() < kReadAheadFragmentation) SetRange(0, GetLength());
      try {
        result.reset(load());
      } catch (...) {
        SetRange(0, 0);
        throw;
      }
      SetRange(0, 0);
    } else if (!IsGood() && !rebuilt) {
      // An empty index of a table with records: built again (once), then loaded.
      Close();
      ReBuild();
      return LoadFrame<Result>(load, empty, true);
    } else {
      result.reset(empty());
    }
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return result.release();
}

FBL_ArraySet* FBL_IndexFile::LoadRangeAsArraySet(bool leftIncl, const void* left, const void* right, bool rightIncl) {
  return LoadFrame<FBL_ArraySet>(
      [&] {
        FBL_BookMark *l = nullptr, *r = nullptr;
        GetBookMarks(left, leftIncl, l, right, rightIncl, r);
        std::unique_ptr<FBL_BookMark> ownL(l), ownR(r);
        return mPage->LoadRangeAsArraySet(*l, *r);
      },
      [] { return new FBL_ArraySet(0); });
}

FBL_BitSet* FBL_IndexFile::LoadRangeAsBitSet(bool leftIncl, const void* left, const void* right, bool rightIncl,
                                             u32 bits) {
  if (bits == 0) bits = mField->GetIndexedMaxRecID();
  return LoadFrame<FBL_BitSet>(
      [&] {
        FBL_BookMark *l = nullptr, *r = nullptr;
        GetBookMarks(left, leftIncl, l, right, rightIncl, r);
        std::unique_ptr<FBL_BookMark> ownL(l), ownR(r);
        return mPage->LoadRangeAsBitSet(*l, *r, bits);
      },
      [&] { return new FBL_BitSet(bits); });
}

FBL_ArraySet* FBL_IndexFile::LoadFirstN(u32 n, bool first) {
  return LoadFrame<FBL_ArraySet>([&] { return first ? mPage->LoadFirstN(n) : mPage->LoadLastN(n); },
                                 [] { return new FBL_ArraySet(0); });
}

FBL_ArraySet* FBL_IndexFile::ConvertPointedSelection(FBL_ArraySet* set) {
  if (IsEmpty()) return nullptr;
  return LoadFrame<FBL_ArraySet>(
      [&]() -> FBL_ArraySet* {
        if (!set || set->GetCount() == 0) return new FBL_ArraySet(0);
        set->Sort();
        const u32 low = set->GetItems()[0];
        const u32 high = set->GetItems()[set->GetCount() - 1];
        FBL_BookMark *l = nullptr, *r = nullptr;
        GetBookMarks(&low, true, l, &high, true, r);
        std::unique_ptr<FBL_BookMark> ownL(l), ownR(r);
        return mPage->ConvertPointedSelection(set, *l, *r);
      },
      [] { return new FBL_ArraySet(0); });
}

void FBL_IndexFile::CheckAround(u32 page) {
  // Test builds: the pages a change may have touched are sound.
  assert(mPage->CheckPagesNear(page).empty());
  (void)page;
}

void FBL_IndexFile::GetSM(FBL_SM* sm, u32 firstRank) {
  u32 last = firstRank - 1;
  if (mPairCount != 0) last = mPage->GetSM(sm, firstRank);
  // Fewer ranks than records: some are shared (or the NULLs took rank 1 of their own).
  sm->Set(0, last != mField->GetIndexedRecordCount() ? 1 : 0);
  sm->Flush();
  if (FBL_DataFile* dataFile = sm->GetDataFile()) dataFile->Flush();
}

void FBL_IndexFile::ConvertSM(FBL_SM* in, FBL_SM* out) {
  if (!in || !out) return;
  LoadFrame<FBL_ArraySet>(
      [&]() -> FBL_ArraySet* {
        mPage->ConvertSM(in, out);
        return nullptr;
      },
      []() -> FBL_ArraySet* { return nullptr; });
}

std::string FBL_IndexFile::CheckIndex() {
  const std::string items = GetInventory().CheckItems();
  if (!items.empty()) return items;
  auto* page = dynamic_cast<FBL_UniquePage*>(mPage.get());
  if (!page) return mPage->CheckPages();
  const u32 count = GetLogicalPageCount();
  const u32 keyBytes = mField->GetBytes();
  std::vector<char> previous(keyBytes), key(keyBytes);
  bool havePrevious = false;
  u32 pairs = 0;
  for (u32 n = 1; n <= count; ++n) {
    page->GoToPage(n);
    const u32 items = page->GetCount();
    if (items == 0) return "page " + std::to_string(n) + " is empty";
    const bool first = mHashTable.IsFirstPageOfGroup(n);
    for (u32 i = 0; i < items; ++i) {
      std::memcpy(key.data(), page->KeyAt(i), keyBytes);
      FBL_StPointedValue pointed(*mField, key.data());
      const u8 hash = mField->GetHashValue(nullptr);
      if (mHashTable.GetGroupCount() > 1 && mHashTable.GetFirstPageOfGroup(hash) > n)
        return "page " + std::to_string(n) + " holds a key of a later group";
      if (mHashTable.GetGroupCount() > 1 && mHashTable.GetLastPageOfGroup(hash) < n)
        return "page " + std::to_string(n) + " holds a key of an earlier group";
      if (i == 0 && first && mHashTable.GetFirstPageOfGroup(hash) != n)
        return "page " + std::to_string(n) + " starts a group of another hash";
      if (havePrevious && mField->CompareValueWith(previous.data()) <= 0)
        return "page " + std::to_string(n) + " item " + std::to_string(i) + " is not above the key before";
      previous = key;
      havePrevious = true;
      ++pairs;
    }
  }
  (void)pairs;
  return std::string();
}

FBL_SXUnique::FBL_SXUnique(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field)
    : FBL_IndexFile(dataFile, nameCode, field, true) {
  SetLogicalPage(std::make_unique<FBL_UniquePage>(*this));
}

#include "storage/fbl_varchar_file.h"

#include <cstring>
#include <string>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"

// Invariants: the reference file has an entry for every physical page that ever held a
// value page up to P (entries past its length read as 0); entry p is the first record
// id of the value page at p, 0 for inventory pages and pages moved away. A page move
// (MovePhysicalPage, a new inventory page, a dropped one) moves its entry with it
// (PhysicalPageMoved); a deleted page's entry is cleared and the file cut to P entries.

namespace {

constexpr u32 kHeaderBytes = 8;
// The largest page size 16-bit offsets can address.
constexpr u32 kMaxPageSize16 = 65536;

}  // namespace

FBL_VarCharFile::FBL_VarCharFile(FBL_DataFile* dataFile, u64 nameCode, FBL_VarCharField* field)
    : FBL_PageFile(dataFile, nameCode, false), mRefFile(nullptr), mPage(nullptr), mField(field), mConverted(false) {
  const u32 maxLength = field ? field->GetMaxTextLength() : 0;
  mPage = CreateVarCharPage(*this, maxLength <= kFBL_VarCharMaxLength16 ? 2 : 4);
  SetPageSize(mPage->CalcPageSize(maxLength));
}

FBL_VarCharFile::~FBL_VarCharFile() {
  mPage->Clear();
  delete mPage;
}

FBL_EmbededFile& FBL_VarCharFile::RefFile() const {
  if (!mRefFile) throw xFBL_Exception(ERR_ASSERTION_NULL);
  return *mRefFile;
}

void FBL_VarCharFile::Create() {
  if (ExistsOnDisk()) return;
  FBL_EmbededFile::Create();
  FBL_EmbededFile::Open();
  try {
    SetInvPageCount(1);
    SetHeaderDirty(true);
    // Reused clusters may hold old bytes: the header area and the inventory are zeroed.
    const std::vector<char> zeros(GetHeaderSize() + GetPageSize(), 0);
    SetPosition(0);
    Write(zeros.data(), static_cast<u32>(zeros.size()));
    WriteHeader();
    Flush();
  } catch (...) {
    FBL_EmbededFile::Close();
    throw;
  }
  FBL_EmbededFile::Close();
}

void FBL_VarCharFile::ReadHeader() {
  char header[kHeaderBytes];
  SetPosition(0);
  Read(header, kHeaderBytes);
  const bool swap = IsSwapped();
  SetInvPageCount(FBL_LoadU16(header, swap));
  SetPageSize(FBL_LoadU32(header + 4, swap));
  if (mPage->GetWidth() == 2 && GetPageSize() > kMaxPageSize16) ThrowCorrupted("page size too large for 16-bit offsets");
}

void FBL_VarCharFile::WriteHeader() {
  if (!IsHeaderDirty()) return;
  char header[kHeaderBytes] = {};
  const bool swap = IsSwapped();
  FBL_StoreU16(header, GetInvPageCount(), swap);
  FBL_StoreU32(header + 4, GetPageSize(), swap);
  SetPosition(0);
  Write(header, kHeaderBytes);
  SetHeaderDirty(false);
}

void FBL_VarCharFile::ForgetAll() {
  mPage->Clear();
  GetInventory().ReleaseBlocks();
  SetInvPageCount(0);
  SetHeaderDirty(false);
  if (GetCache()) GetCache()->ThrowOutFile(this);
}

void FBL_VarCharFile::Flush() {
  // (While Create writes the header the pages are not counted yet.)
  if (IsOpen() && GetInvPageCount() != 0 && GetPhysicalPageCount() >= GetInvPageCount()) {
    const u64 end = PageOffset(GetPhysicalPageCount() + 1);
    if (GetLength() > end) SetLength(end);
  }
  FBL_PageFile::Flush();
}

u32 FBL_VarCharFile::GetFirstRecID(u32 physical) {
  FBL_EmbededFile& ref = RefFile();
  const u64 at = 4 * u64(physical - 1);
  if (physical == 0 || at + 4 > ref.GetLength()) return 0;
  char word[4];
  ref.SetPosition(at);
  ref.Read(word, 4);
  return FBL_LoadU32(word, IsSwapped());
}

void FBL_VarCharFile::SetFirstRecID(u32 physical, u32 recID) {
  FBL_EmbededFile& ref = RefFile();
  const u64 at = 4 * u64(physical - 1);
  if (physical == 0) return;
  if (recID == 0 && at + 4 > ref.GetLength()) return;  // reads as 0 already
  char word[4];
  FBL_StoreU32(word, recID, IsSwapped());
  ref.SetPosition(at);
  ref.Write(word, 4);
}

void FBL_VarCharFile::PhysicalPageMoved(u32 from, u32 to) {
  SetFirstRecID(to, GetFirstRecID(from));
  SetFirstRecID(from, 0);
}

void FBL_VarCharFile::ReleasePlaceForInvPage() {
  const u32 moved = GetInvPageCount() + 1u;
  FBL_PageFile::ReleasePlaceForInvPage();
  PhysicalPageMoved(moved, GetPhysicalPageCount());
}

void FBL_VarCharFile::PagesDefragmented(FBL_File& pages, u32 invPages, u32 logicalPages) {
  // Logical page i lies at physical page I + i; its first record id follows from the
  // counts before it.
  const u32 width = mPage->GetWidth();
  const bool swap = IsSwapped();
  std::vector<char> entries(4 * size_t(invPages + logicalPages), 0);
  u32 first = 1;
  for (u32 i = 1; i <= logicalPages; ++i) {
    char word[4] = {};
    pages.SetPosition(PageOffset(invPages + i) + GetPageSize() - width);
    pages.Read(word, width);
    const u32 count = width == 2 ? FBL_LoadU16(word, swap) : FBL_LoadU32(word, swap);
    FBL_StoreU32(entries.data() + 4 * size_t(invPages + i - 1), first, swap);
    first += count;
  }
  FBL_EmbededFile& ref = RefFile();
  ref.Open();
  try {
    ref.SetPosition(0);
    if (!entries.empty()) ref.Write(entries.data(), static_cast<u32>(entries.size()));
    if (ref.GetLength() > entries.size()) ref.SetLength(entries.size());
    // On the disk before the copy takes the file's name.
    ref.Flush();
    if (ref.GetDataFile()) ref.GetDataFile()->Flush();
  } catch (...) {
    ref.Close();
    throw;
  }
  ref.Close();
}

u32 FBL_VarCharFile::GetRecordsCount() {
  const u32 pages = GetLogicalPageCount();
  if (pages == 0) return 0;
  mPage->GoToPage(pages);
  return mPage->GetFirstRecID() + mPage->GetCount() - 1;
}

u32 FBL_VarCharFile::ReadRecord(u32 recID, char* buffer, u32 max) {
  if (GetLogicalPageCount() == 0) ThrowCorrupted("no value page");
  mPage->BinSearchPage(recID);
  u32 length = 0;
  const u32 pos = mPage->GetRecordPos(recID, length);
  const u32 n = length < max ? length : max;
  if (n != 0) std::memcpy(buffer, mPage->Data() + pos, n);
  return n;
}

u32 FBL_VarCharFile::WriteRecord(u32 recID, const char* data, u32 length) {
  if (recID == 0) ThrowCorrupted("record id 0");
  if (GetLogicalPageCount() == 0 && recID == 1) {
    mPage->MakeNewLogicalPage(1, 1);
  } else {
    mPage->BinSearchPage(recID);
    // A record past the last + 1 (the search ends on the last page then) gets its empty
    // predecessors first, so that its value lands in its own entry.
    const u32 first = mPage->GetFirstRecID();
    if (mPage->GetLogicalPage() == GetLogicalPageCount() && first <= recID && recID - first > mPage->GetCount()) {
      SetRecordsCount(recID - 1);
      mPage->BinSearchPage(recID);
    }
  }
  const u32 pos = mPage->ResizeRecord(recID, length);
  if (length != 0) {
    if (u64(pos) + length >= GetPageSize()) ThrowCorrupted("value ends past its page");
    std::memcpy(mPage->Data() + pos, data, length);
  }
  mPage->WriteContents();
  return length;
}

void FBL_VarCharFile::SetRecordsCount(u32 n) {
  u32 pages = GetLogicalPageCount();
  if (pages == 0 && n == 0) return;
  u32 last = 0;
  if (pages != 0) {
    mPage->GoToPage(pages);
    last = mPage->GetFirstRecID() + mPage->GetCount() - 1;
  }
  if (n > last) {
    u32 m = n - last;
    if (pages != 0) {
      m = mPage->AppendEmptyStrings(m);
      mPage->WriteContents();
      last = mPage->GetFirstRecID() + mPage->GetCount() - 1;
    }
    u32 next = last + 1;
    mPage->AppendEmptyStringPages(m, next);
    return;
  }
  u32 m = last - n;
  while (m > 0 && GetLogicalPageCount() != 0) m = mPage->Truncate(m);
  // The reference file holds no entry past the last page.
  FBL_EmbededFile& ref = RefFile();
  if (ref.GetLength() > 4 * u64(GetPhysicalPageCount())) ref.SetLength(4 * u64(GetPhysicalPageCount()));
}

void FBL_VarCharFile::ConvertVarChar_4_2() {
  if (mConverted) return;
  if (mPage->GetWidth() != 2) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  const u32 size = GetPageSize();
  const u32 pages = GetLogicalPageCount();
  FBL_VarCharPage& page = *mPage;
  auto offset32 = [&](u32 k) { return page.LoadU32(size - 8 - 4 * k); };
  // 1. Every page must be a sound 32-bit page whose entries fit 16-bit offsets.
  for (u32 i = 1; i <= pages; ++i) {
    page.GoToPage(i);
    const u32 count = page.LoadU32(size - 4);
    if (count > (size - 8) / 4) ThrowCorrupted("32-bit page count above what a page holds");
    u32 previous = 0;
    for (u32 k = 0; k <= count; ++k) {
      const u32 at = offset32(k);
      if (at < previous || (k == 0 && at != 0)) ThrowCorrupted("32-bit page offsets disordered");
      previous = at;
    }
    if (u64(previous) + 4 * u64(count + 2) > size || previous > 0xFFFF)
      ThrowCorrupted("32-bit page values end past the offsets");
  }
  // 2. Each page in place: the count, then offsets from offset[0] down (each 16-bit word
  // lands on 32-bit words already read), then the bytes the old array took below the new.
  for (u32 i = 1; i <= pages; ++i) {
    page.GoToPage(i);
    const u32 count = page.LoadU32(size - 4);
    page.StoreU16(size - 2, static_cast<u16>(count));
    for (u32 k = 0; k <= count; ++k) page.StoreU16(size - 4 - 2 * k, static_cast<u16>(offset32(k)));
    const u32 oldLow = size - 8 - 4 * count;
    const u32 newLow = size - 4 - 2 * count;
    std::memset(page.Data() + oldLow, 0, newLow - oldLow);
    page.WriteContents();
  }
  page.Clear();
  Flush();
  mConverted = true;
}

bool FBL_VarCharFile::Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose) {
  bool good = true;
  bool refWrong = false;
  u32 expected = 1;
  const u32 pages = GetLogicalPageCount();
  char number[16];
  for (u32 i = 1; i <= pages; ++i) {
    FBL_String text;
    mPage->GoToPage(i);
    const u32 first = mPage->GetFirstRecID();
    if (verbose && first != expected) {
      text += "(!) FirstRecID is not correct";
      std::snprintf(number, sizeof number, "%u", expected);
      text += " Must be ";
      text += number;
      std::snprintf(number, sizeof number, "%u", first);
      text += " but it is ";
      text += number;
      text += "\n";
    }
    if (GetFirstRecID(mPage->GetCurrentPage()) != expected) {
      refWrong = true;
      good = false;
    }
    if (!mPage->DiagnosePage(text, verbose)) {
      good = false;
      if (verbose) {
        std::snprintf(number, sizeof number, "%u", i);
        report += "...........Page ";
        report += number;
        report += "\n";
        report += text;
      }
    }
    u32 n = 0;
    try {
      n = mPage->GetCount();
    } catch (const xFBL_Exception&) {
      n = 0;  // a count past the maximum: the next page is measured from here
    }
    expected += n;
  }
  if (refWrong && verbose) report += "(!) RefFile is not correct. Must be rebuilt.\n";
  return good;
}

bool FBL_VarCharFile::Diagnose_RefFile() {
  u32 previous = 0;
  const u32 pages = GetLogicalPageCount();
  for (u32 i = 1; i <= pages; ++i) {
    const u32 first = GetFirstRecID(GetInventory().LogicalToPhysical(i));
    if (first <= previous) return false;
    previous = first;
  }
  return true;
}

std::string FBL_VarCharFile::CheckPages() {
  const u32 pages = GetLogicalPageCount();
  const u32 size = GetPageSize();
  const u32 width = mPage->GetWidth();
  u32 expected = 1;
  for (u32 i = 1; i <= pages; ++i) {
    const std::string at = "page " + std::to_string(i) + ": ";
    mPage->GoToPage(i);
    if (mPage->GetFirstRecID() != expected)
      return at + "first record " + std::to_string(mPage->GetFirstRecID()) + ", expected " + std::to_string(expected);
    u32 count = 0;
    try {
      count = mPage->GetCount();
    } catch (const xFBL_Exception&) {
      return at + "count above the maximum";
    }
    if (count == 0) return at + "no entry";
    const char* data = mPage->Data();
    const bool swap = IsSwapped();
    auto offset = [&](u32 k) {
      const char* p = data + size - 2 * width - width * k;
      return width == 2 ? u32(FBL_LoadU16(p, swap)) : FBL_LoadU32(p, swap);
    };
    if (offset(0) != 0) return at + "offset 0 not 0";
    for (u32 k = 0; k < count; ++k)
      if (offset(k + 1) < offset(k)) return at + "offsets decrease at " + std::to_string(k);
    const u32 end = offset(count);
    if (u64(end) + u64(width) * (count + 2) > size) return at + "values overlap the offsets";
    for (u32 b = end; b < size - width * (count + 2); ++b)
      if (data[b] != 0) return at + "byte " + std::to_string(b) + " past the values not zero";
    expected += count;
  }
  return "";
}

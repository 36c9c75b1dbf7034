#include "storage/fbl_varchar_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_string.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_varchar_file.h"

// Invariants of a value page (checked on every access that relies on them):
// - N <= GetMaxCount; offsets never decrease; offset[0] = 0 and offset[N] + w (N + 2) <= S;
// - bytes between offset[N] and the lowest offset entry are zero;
// - the first record id of logical page i + 1 is that of page i plus its count, page 1
//   starts at record id 1; every page but a new one in view holds at least one entry.
//
// Order of a new page (MakeNewLogicalPage): the physical page, its reference entry, then
// its inventory item; a failure gives the page back.
// Order of a split (SplitPage): the entries that move are copied out of the page, the
// new page is made after it and filled, then the page is cut to the entries it keeps; a
// failure before the cut deletes the new page again.
// Order of a join (JoinWithPrevPage): the page's entries are copied out and appended to
// the page before it, then the page is deleted; a failure of the delete takes them off
// the page before again. So a failed split or join leaves every entry on one page.
// Nothing of a split or join is ordered against a stop: a page file is only whole after
// its flush.

namespace {

// A page joins the one before it when both have at least this share free.
constexpr double kJoinFreeShare = 0.8;
// Probes of a page search that guess from the density of record ids before it halves.
constexpr u32 kGuessedProbes = 4;

// A clean-up after a failure: what fails of it is dropped, the first failure stands.
template <class F>
void PutBack(F putBack) {
  try {
    putBack();
  } catch (...) {
  }
}

}  // namespace

FBL_VarCharPage::FBL_VarCharPage(FBL_VarCharFile& file, u32 width)
    : FBL_PhysicalPage(file, 0), mVarCharFile(file), mWidth(width), mLogicalPage(0), mFirstRecID(0) {}

FBL_VarCharPage::~FBL_VarCharPage() = default;

template <class Word>
u32 FBL_VarCharPage_T<Word>::PageEnd() const {
  return GetPageFile().GetPageSize();
}

template <class Word>
void FBL_VarCharPage_T<Word>::PutWord(char* image, u32 at, u32 value) const {
  const bool swap = GetPageFile().IsSwapped();
  if (sizeof(Word) == 2)
    FBL_StoreU16(image + at, static_cast<u16>(value), swap);
  else
    FBL_StoreU32(image + at, value, swap);
}

template class FBL_VarCharPage_T<u16>;
template class FBL_VarCharPage_T<u32>;

FBL_VarCharPage* CreateVarCharPage(FBL_VarCharFile& file, u16 width) {
  if (width == 2) return new FBL_VarCharPage_2(file);
  if (width == 4) return new FBL_VarCharPage_4(file);
  return nullptr;
}

void FBL_VarCharPage::Corrupted(const char* what) const {
  char text[160];
  std::snprintf(text, sizeof text, "page %u (first record %u): %s", mLogicalPage, mFirstRecID, what);
  mVarCharFile.ThrowCorrupted(text);
}

u32 FBL_VarCharPage::PageSize() const { return mVarCharFile.GetPageSize(); }

u32 FBL_VarCharPage::GetMaxCount() const { return (PageSize() - 2 * mWidth) / mWidth; }

void FBL_VarCharPage::Clear() {
  FBL_PhysicalPage::Clear();
  mLogicalPage = 0;
  mFirstRecID = 0;
}

bool FBL_VarCharPage::SetPage(u32 logical) {
  if (logical == mLogicalPage) return false;
  if (logical == 0) {
    Clear();
    return true;
  }
  // Nothing is taken for the page until both its first record id and its block are
  // there: a failure leaves no page in view.
  const u32 physical = mVarCharFile.GetInventory().LogicalToPhysical(logical);
  const u32 first = mVarCharFile.GetFirstRecID(physical);
  try {
    FBL_PhysicalPage::SetPage(physical);
  } catch (...) {
    Clear();
    throw;
  }
  mLogicalPage = logical;
  mFirstRecID = first;
  return true;
}

u32 FBL_VarCharPage::GetCount() {
  const u32 n = LoadCount();
  if (n > GetMaxCount()) Corrupted("count above what a page holds");
  return n;
}

u32 FBL_VarCharPage::ValuesEnd(u32 n) {
  const u32 end = LoadOffset(n);
  if (u64(end) + u64(mWidth) * (n + 2) > PageSize()) Corrupted("values end past the offsets");
  return end;
}

u32 FBL_VarCharPage::FreeBytes(u32 n, u32 end) const { return PageSize() - (end + mWidth * n) - 2 * mWidth; }

u32 FBL_VarCharPage::EntryIndex(u32 recID) const {
  if (recID < mFirstRecID || mFirstRecID == 0) Corrupted("record before the page");
  return recID - mFirstRecID;
}

void FBL_VarCharPage::ZeroBytes(u32 pos, u32 count) {
  if (count == 0) return;
  std::memset(Data() + pos, 0, count);
  Write(Data(), count, pos);
}

u32 FBL_VarCharPage::GetRecordPos(u32 recID, u32& length) {
  const u32 n = GetCount();
  const u32 k = EntryIndex(recID);
  if (k >= n) Corrupted("record past the page's count");
  const u32 from = LoadOffset(k);
  const u32 to = LoadOffset(k + 1);
  if (from > to || to > ValuesEnd(n)) Corrupted("disordered offsets");
  length = to - from;
  return from;
}

u32 FBL_VarCharPage::FirstRecIDOf(u32 logical) {
  return mVarCharFile.GetFirstRecID(mVarCharFile.GetInventory().LogicalToPhysical(logical));
}

void FBL_VarCharPage::BinSearchPage(u32 recID) {
  if (mLogicalPage != 0 && mFirstRecID <= recID && recID - mFirstRecID < GetCount()) return;
  const u32 pages = mVarCharFile.GetLogicalPageCount();
  // Page lo starts at or before recID (loRec is its first id), every page past hi after
  // it; endRec is where page hi's entries end (the first id of page hi + 1), estimated
  // from the table's highest record id for the last page.
  u32 lo = 1, loRec = 1, hi = pages;
  const u32 highest = mVarCharFile.GetField() ? mVarCharFile.GetField()->GetMaxRecID() : 0;
  u64 endRec = u64(std::max(highest, recID)) + 1;
  if (mLogicalPage != 0 && mLogicalPage <= pages) {
    if (mFirstRecID <= recID) {
      lo = mLogicalPage;
      loRec = mFirstRecID;
    } else {
      hi = mLogicalPage - 1;
      endRec = mFirstRecID;
    }
  }
  // Probes read first ids from the inventory and the reference file; only the page found
  // is mapped. Each probe lies in lo + 1 ... hi and so narrows the bounds. The first
  // probes guess from the density of ids between the bounds (one or two find a page of a
  // file whose pages hold similar counts); the later ones halve the bounds, so that a
  // file of uneven pages is still searched in O(log L) probes. With
  // loRec <= recID < endRec, a guess lies in lo ... hi.
  for (u32 probes = 0; lo < hi; ++probes) {
    u32 p = lo + (hi - lo + 1) / 2;
    if (probes < kGuessedProbes && loRec <= recID && recID < endRec)
      p = lo + static_cast<u32>(u64(recID - loRec) * (hi + 1 - lo) / (endRec - loRec));
    p = std::min(std::max(p, lo + 1), hi);
    const u32 f = FirstRecIDOf(p);
    if (f <= recID) {
      lo = p;
      loRec = f;
      if (f == recID) break;
    } else {
      hi = p - 1;
      endRec = f;
    }
  }
  GoToPage(lo);
}

void FBL_VarCharPage::MakeNewLogicalPage(u32 logical, u32 firstRecID) {
  const u32 physical = AppendPhysicalPage();
  try {
    // The reference entry before the inventory item: no logical page is ever without
    // its first record id.
    mVarCharFile.SetFirstRecID(physical, firstRecID);
    mVarCharFile.GetInventory().Insert(logical, physical);
  } catch (...) {
    // The page that is no logical page yet is given back.
    PutBack([&] {
      Clear();
      mVarCharFile.SetFirstRecID(physical, 0);
      if (mVarCharFile.GetPhysicalPageCount() == physical) mVarCharFile.DeleteLastPhysicalPage();
    });
    throw;
  }
  mLogicalPage = logical;
  mFirstRecID = firstRecID;
}

void FBL_VarCharPage::DeleteLogicalPage(u32 logical) {
  FBL_InventoryPage& inventory = mVarCharFile.GetInventory();
  const u32 physical = inventory.LogicalToPhysical(logical);
  Clear();
  const u32 last = mVarCharFile.GetPhysicalPageCount();
  const u32 moved = inventory.PhysicalToLogical(last);
  const u32 lastFirst = mVarCharFile.GetFirstRecID(last);
  try {
    // 1. The last page takes the place of the one that goes, with its reference entry.
    if (physical != last) {
      mVarCharFile.MovePhysicalPage(last, physical, false);
      mVarCharFile.PhysicalPageMoved(last, physical);
    }
    // 2. The item goes.
    inventory.Delete(logical);
  } catch (...) {
    // The last page is still whole at its place: its item and entry go back to it.
    PutBack([&] {
      Clear();
      if (physical != last && inventory.LogicalToPhysical(moved) == physical) {
        inventory.Update(moved, last);
        mVarCharFile.SetFirstRecID(last, lastFirst);
      }
    });
    throw;
  }
  // 3. The last physical page is given back. A failure leaves it past the pages the file
  // counts; the next flush cuts it.
  mVarCharFile.SetFirstRecID(last, 0);
  try {
    mVarCharFile.DeleteLastPhysicalPage();
  } catch (...) {
    if (mVarCharFile.GetPhysicalPageCount() == last) mVarCharFile.SetPhysicalPageCount(last - 1);
    throw;
  }
}

u32 FBL_VarCharPage::AppendEmptyStrings(u32 n) {
  u32 count = GetCount();
  const u32 end = ValuesEnd(count);
  while (n > 0 && u64(end) + u64(mWidth) * (count + 3) <= PageSize()) {
    StoreOffset(count + 1, end);
    ++count;
    --n;
  }
  SetCount(count);
  return n;
}

u32 FBL_VarCharPage::AppendEmptyStringPages(u32 n, u32& next) {
  while (n > 0) {
    MakeNewLogicalPage(mVarCharFile.GetLogicalPageCount() + 1, next);
    const u32 count = std::min(n, GetMaxCount());
    SetCount(count);
    WriteContents();
    n -= count;
    next += count;
  }
  return 0;
}

u32 FBL_VarCharPage::Truncate(u32 n) {
  const u32 count = GetCount();
  if (n < count) {
    const u32 keep = count - n;
    const u32 end = ValuesEnd(count);
    const u32 newEnd = LoadOffset(keep);
    if (newEnd > end) Corrupted("disordered offsets");
    ZeroBytes(newEnd, end - newEnd);
    for (u32 k = keep + 1; k <= count; ++k) StoreOffset(k, 0);
    SetCount(keep);
    WriteContents();
    return 0;
  }
  const u32 logical = mLogicalPage;
  DeleteLogicalPage(logical);
  if (logical > 1) GoToPage(logical - 1);
  return n - count;
}

u32 FBL_VarCharPage::ResizeRecord(u32 recID, u32 length) {
  const u32 size = PageSize();
  // What an empty page holds: one entry with two offsets and the count.
  if (u64(length) + 3 * u64(mWidth) > size) Corrupted("value longer than a page holds");
  u32 count = GetCount();
  if (count == 0) {
    if (EntryIndex(recID) != 0) Corrupted("record past an empty page's first");
    StoreOffset(0, 0);
    StoreOffset(1, length);
    SetCount(1);
    return 0;
  }
  const u32 k = EntryIndex(recID);
  if (k > count) Corrupted("record past the page's count");
  const u32 end = ValuesEnd(count);
  const u32 free = FreeBytes(count, end);
  if (k == count) {
    if (u64(length) + 4 <= free) {
      StoreOffset(count + 1, end + length);
      SetCount(count + 1);
      return end;
    }
    MakeNewLogicalPage(mLogicalPage + 1, recID);
    return ResizeRecord(recID, length);
  }
  const u32 from = LoadOffset(k);
  const u32 to = LoadOffset(k + 1);
  if (from > to || to > end) Corrupted("disordered offsets");
  const u32 old = to - from;
  if (length == old) return from;
  char* data = Data();
  if (length < old) {
    const u32 cut = old - length;
    std::memmove(data + to - cut, data + to, end - to);
    std::memset(data + end - cut, 0, cut);
    Write(data, end - from, from);
    for (u32 i = k + 1; i <= count; ++i) StoreOffset(i, LoadOffset(i) - cut);
    return from + JoinWithPrevPage();
  }
  const u32 grow = length - old;
  if (grow <= free) {
    std::memmove(data + to + grow, data + to, end - to);
    Write(data, end + grow - to, to);
    for (u32 i = count; i > k; --i) StoreOffset(i, LoadOffset(i) + grow);
    return from;
  }
  SplitPage(recID);
  return ResizeRecord(recID, length);
}

void FBL_VarCharPage::SplitPage(u32 recID) {
  const u32 size = PageSize();
  const u32 count = GetCount();
  if (count < 2) Corrupted("a page of one entry cannot split");
  const u32 end = ValuesEnd(count);
  const u32 threshold = (size - 8) / 2;
  auto used = [&](u32 j) { return u64(LoadOffset(j)) + u64(mWidth) * j; };
  u32 j = count / 2;
  if (used(j) < threshold) {
    while (j + 1 < count && used(j + 1) <= threshold) ++j;
  } else {
    while (j > 1 && used(j) > threshold) --j;
  }
  // Each page keeps one entry or more.
  j = std::max<u32>(1, std::min(j, count - 1));
  const u32 cut = LoadOffset(j);
  if (cut > end) Corrupted("disordered offsets");
  // 1. The entries that move, copied out as a page image in stored form.
  mImage.assign(size, 0);
  std::memcpy(mImage.data(), Data() + cut, end - cut);
  const u32 moved = count - j;
  for (u32 i = 0; i <= moved; ++i) {
    const u32 at = LoadOffset(j + i);
    if (at < cut || at > end) Corrupted("disordered offsets");
    PutWord(mImage.data(), size - 2 * mWidth - mWidth * i, at - cut);
  }
  PutWord(mImage.data(), size - mWidth, moved);
  const u32 logical = mLogicalPage;
  const u32 first = mFirstRecID;
  // 2. The new page after this one, holding them.
  MakeNewLogicalPage(logical + 1, first + j);
  try {
    std::memcpy(Data(), mImage.data(), size);
    WriteContents();
    // 3. This page keeps entries 0 ... j - 1.
    GoToPage(logical);
  } catch (...) {
    // This page still holds every entry: the new page goes again.
    PutBack([&] { DeleteLogicalPage(logical + 1); });
    throw;
  }
  ZeroBytes(cut, end - cut);
  for (u32 k = j + 1; k <= count; ++k) StoreOffset(k, 0);
  SetCount(j);
  WriteContents();
  if (recID >= first + j) GoToPage(logical + 1);
}

u32 FBL_VarCharPage::JoinWithPrevPage() {
  const u32 size = PageSize();
  const u32 logical = mLogicalPage;
  if (logical <= 1) return 0;
  const u32 count = GetCount();
  const u32 end = ValuesEnd(count);
  if (FreeBytes(count, end) < kJoinFreeShare * size) return 0;
  GoToPage(logical - 1);
  const u32 prevCount = GetCount();
  const u32 prevEnd = ValuesEnd(prevCount);
  const bool join = FreeBytes(prevCount, prevEnd) >= kJoinFreeShare * size;
  GoToPage(logical);
  if (!join) return 0;
  const u32 first = mFirstRecID;
  // 1. This page, copied out whole, and its offsets 1 ... N.
  mImage.assign(Data(), Data() + size);
  std::vector<u32> offsets(count);
  for (u32 i = 1; i <= count; ++i) offsets[i - 1] = LoadOffset(i);
  // 2. Its entries follow those of the page before; 3. the page goes. A failure of 3
  // takes them off the page before again and puts the page back as it was.
  GoToPage(logical - 1);
  if (GetCount() != prevCount) Corrupted("the page before changed");
  std::memcpy(Data() + prevEnd, mImage.data(), end);
  Write(Data(), end, prevEnd);
  for (u32 i = 1; i <= count; ++i) StoreOffset(prevCount + i, offsets[i - 1] + prevEnd);
  SetCount(prevCount + count);
  WriteContents();
  try {
    DeleteLogicalPage(logical);
  } catch (...) {
    // Not deleted when the page at its number is still the one that starts at first.
    FBL_InventoryPage& inventory = mVarCharFile.GetInventory();
    if (mVarCharFile.GetLogicalPageCount() >= logical &&
        mVarCharFile.GetFirstRecID(inventory.LogicalToPhysical(logical)) == first) {
      PutBack([&] {
        GoToPage(logical - 1);
        ZeroBytes(prevEnd, end);
        for (u32 i = 1; i <= count; ++i) StoreOffset(prevCount + i, 0);
        SetCount(prevCount);
        WriteContents();
        GoToPage(logical);
        std::memcpy(Data(), mImage.data(), size);
        WriteContents();
      });
    }
    throw;
  }
  GoToPage(logical - 1);
  return prevEnd;
}

namespace {

void AppendNumber(FBL_String& text, u32 n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", n);
  text += digits;
}

}  // namespace

bool FBL_VarCharPage::DiagnosePage(FBL_String& report, bool verbose) {
  bool good = true;
  const u32 count = LoadCount();
  const u32 max = GetMaxCount();
  if (count > max) {
    if (verbose) {
      report += "(!) ItemCount =";
      AppendNumber(report, count);
      report += " is bigger of max possible value =";
      AppendNumber(report, max);
      report += "\n";
    }
    // Its offsets would lie outside the page.
    return false;
  }
  const u32 highest = PageSize() - 2 * mWidth - mWidth * count;
  const FBL_VarCharField* field = mVarCharFile.GetField();
  for (u32 k = 0; k < count; ++k) {
    const u32 r = mFirstRecID + k;
    const u32 from = LoadOffset(k);
    const u32 to = LoadOffset(k + 1);
    if (from > highest) {
      good = false;
      if (verbose) {
        report += "(!) Offset of record ";
        AppendNumber(report, r);
        report += " is wrong. It is = ";
        AppendNumber(report, from);
        report += " but can be maximum = ";
        AppendNumber(report, highest);
        report += "\n";
      }
    } else if (to < from) {
      good = false;
      if (verbose) {
        report += "Next offset must be >=, but it is less. For RecID = ";
        AppendNumber(report, r);
        report += "\n";
      }
    } else if (r != 0 && to != from && field && !field->RecordExists(r)) {
      good = false;
      if (verbose) {
        report += "(!) Length of deleted ";
        AppendNumber(report, r);
        report += " record is NOT zero\n";
      }
    }
  }
  return good;
}

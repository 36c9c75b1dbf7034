// FBL_VarCharPage: the working page of a VarChar value file (FBL_VarCharFile). A page
// holds the values of a run of consecutive record ids packed from its start, and at its
// end a count N and N + 1 offsets of width w (2 or 4 bytes):
//
//   0 ...                     the values, in record id order, no padding
//   S - w                     count N
//   S - 2w - w k              offset[k], k = 0 ... N; entry k is offset[k] ... offset[k+1] - 1
//
// FBL_VarCharPage_T supplies the words of one width (FBL_VarCharPage_2: 16-bit,
// FBL_VarCharPage_4: 32-bit); the algorithms are written once over them. The page
// stays in the file's byte order in its cache block; every word goes through the
// swapping accessors of FBL_PhysicalPage.
//
// Callers guarantee: the file is open; one thread at a time; record ids count from 1.
// A count, offset or record id that does not fit its page is 351, never an access
// outside the page.
#pragma once

#include <vector>

#include "storage/fbl_physical_page.h"

class FBL_String;
class FBL_VarCharFile;

class FBL_VarCharPage : public FBL_PhysicalPage {
 public:
  FBL_VarCharPage(FBL_VarCharFile& file, u32 width);
  ~FBL_VarCharPage() override;

  void Clear() override;
  bool IsCurrentPage(u32 logical) const override { return mLogicalPage == logical; }
  // Takes a logical page number; the first record id comes from the reference file.
  bool SetPage(u32 logical) override;

  // The page size for a field of maximum length maxLength.
  virtual u32 CalcPageSize(u32 maxLength) const = 0;
  // N, refused (351) when it is above GetMaxCount.
  u32 GetCount();
  virtual void SetCount(u32 n) = 0;
  u32 GetMaxCount() const;
  u32 GetWidth() const { return mWidth; }

  // Pages of empty entries for record ids next ... next + n - 1 after the last page;
  // returns 0.
  u32 AppendEmptyStringPages(u32 n, u32& next);
  // Empty entries at the end of the page in view while room lasts; how many are left.
  u32 AppendEmptyStrings(u32 n);
  // Makes the entry of recID length bytes long, splitting or joining pages as needed;
  // the entry's position in the page then in view.
  u32 ResizeRecord(u32 recID, u32 length);
  // Position and length of the entry of recID in the page in view.
  u32 GetRecordPos(u32 recID, u32& length);

  // Brings the page that holds recID (or the last page before it) into view.
  void BinSearchPage(u32 recID);
  // An empty page for record ids from firstRecID on, inserted as logical page
  // `logical`, comes into view.
  void MakeNewLogicalPage(u32 logical, u32 firstRecID);
  void DeleteLogicalPage(u32 logical);
  // Cuts n entries from the end (the last page in view); how many are left to cut.
  u32 Truncate(u32 n);
  // Checks the page in view against the table (through the field); true when all is
  // well. With verbose, each finding is a line of report.
  bool DiagnosePage(FBL_String& report, bool verbose);
  void SplitPage(u32 recID);
  // After an entry shrank: joins the page with the one before when both are at most a
  // fifth full; returns how far the page's values moved (0 when not joined).
  u32 JoinWithPrevPage();

  u32 GetLogicalPage() const { return mLogicalPage; }
  u32 GetFirstRecID() const { return mFirstRecID; }

 protected:
  // The words of the page in view (positions above); LoadOffset does not check.
  virtual u32 LoadCount() = 0;
  virtual u32 LoadOffset(u32 k) = 0;
  virtual void StoreOffset(u32 k, u32 value) = 0;
  // The word stored in the file's order into a page image.
  virtual void PutWord(char* image, u32 at, u32 value) const = 0;

 private:
  u32 PageSize() const;
  // offset[N], checked to leave room for the offsets and the count.
  u32 ValuesEnd(u32 n);
  // Bytes left for values and offsets: S - (E + w N) - 2w.
  u32 FreeBytes(u32 n, u32 end) const;
  // The entry index of recID, refused (351) before the page's first id.
  u32 EntryIndex(u32 recID) const;
  // The first record id of a logical page, from the reference file (the page is not
  // mapped).
  u32 FirstRecIDOf(u32 logical);
  [[noreturn]] void Corrupted(const char* what) const;
  // Zeroes count bytes at pos of the page in view and marks them written.
  void ZeroBytes(u32 pos, u32 count);

  FBL_VarCharFile& mVarCharFile;
  u32 mWidth;
  u32 mLogicalPage;
  u32 mFirstRecID;
  std::vector<char> mImage;
};

template <class Word>
class FBL_VarCharPage_T : public FBL_VarCharPage {
 public:
  explicit FBL_VarCharPage_T(FBL_VarCharFile& file) : FBL_VarCharPage(file, sizeof(Word)) {}

  u32 CalcPageSize(u32 maxLength) const override {
    u64 size = 2 * u64(maxLength) + 4 * sizeof(Word);
    if (size < 1024) size = 1024;
    size = (size + 1023) / 1024 * 1024;
    return size > 0xFFFFFC00u ? 0xFFFFFC00u : static_cast<u32>(size);
  }
  void SetCount(u32 n) override { Store(PageEnd() - sizeof(Word), n); }

 protected:
  u32 LoadCount() override { return Load(PageEnd() - sizeof(Word)); }
  u32 LoadOffset(u32 k) override { return Load(PageEnd() - 2 * sizeof(Word) - sizeof(Word) * k); }
  void StoreOffset(u32 k, u32 value) override { Store(PageEnd() - 2 * sizeof(Word) - sizeof(Word) * k, value); }
  void PutWord(char* image, u32 at, u32 value) const override;

 private:
  u32 PageEnd() const;
  u32 Load(u32 at) { return sizeof(Word) == 2 ? LoadU16(at) : LoadU32(at); }
  void Store(u32 at, u32 v) {
    if (sizeof(Word) == 2)
      StoreU16(at, static_cast<u16>(v));
    else
      StoreU32(at, v);
  }
};

using FBL_VarCharPage_2 = FBL_VarCharPage_T<u16>;
using FBL_VarCharPage_4 = FBL_VarCharPage_T<u32>;

// A page object of offset width 2 or 4; null for any other width.
FBL_VarCharPage* CreateVarCharPage(FBL_VarCharFile& file, u16 width);

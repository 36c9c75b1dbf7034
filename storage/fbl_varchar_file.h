// FBL_VarCharFile: the page file that holds the values of a VarChar or VarBinary field,
// and its reference file (a plain u32 array: entry p is the first record id of the value
// page at physical page p; 0 for inventory pages and pages moved away; never
// enciphered). Every record id 1 ... the table's highest has an entry, so the record id
// alone finds the page (an interpolation search over the first record ids) and the entry.
//
//   bytes 0-1  u16 inventory page count     bytes 4-7  u32 page size
//   bytes 2-3  0                            bytes 8-1,023 unused
//
// The field (FBL_VarCharField) tells the maximum length and the table's highest record
// id; it sets the reference file after construction and creates and opens both files.
// One thread at a time.
#pragma once

#include "foundation/fbl_string.h"
#include "storage/fbl_page_file.h"
#include "storage/fbl_varchar_page.h"

// What the file asks of its field.
class FBL_VarCharField {
 public:
  virtual ~FBL_VarCharField() = default;
  // The longest value in bytes.
  virtual u32 GetMaxTextLength() const = 0;
  // The table's highest record id (the search's upper bound).
  virtual u32 GetMaxRecID() const = 0;
  // Whether the table holds the record (false past the table's records), for the
  // diagnosis.
  virtual bool RecordExists(u32 recID) const = 0;
};

// Offsets are 16-bit up to this maximum length, 32-bit above.
constexpr u32 kFBL_VarCharMaxLength16 = 16383;

class FBL_VarCharFile : public FBL_PageFile {
 public:
  FBL_VarCharFile(FBL_DataFile* dataFile, u64 nameCode, FBL_VarCharField* field);
  ~FBL_VarCharFile() override;

  // The header and one zeroed inventory page; nothing when the file exists.
  void Create() override;
  void PhysicalPageMoved(u32 from, u32 to) override;
  void ReleasePlaceForInvPage() override;
  // Refuses (351) a page size above 65,536 with 16-bit offsets.
  void ReadHeader() override;
  void WriteHeader() override;
  FBL_PhysicalPage* GetPage() override { return mPage; }
  void ForgetAll() override;
  // Cuts what a failed deletion of the last page left past the pages, then writes the
  // header and the blocks.
  void Flush() override;
  // The reference file follows the optimiser's new page order (read from its copy) and
  // is written to the disk.
  void PagesDefragmented(FBL_File& pages, u32 invPages, u32 logicalPages) override;

  // Copies at most max bytes of recID's value; the number copied.
  u32 ReadRecord(u32 recID, char* buffer, u32 max);
  // recID's value becomes data[0 ... length); a record past the last + 1 gets the empty
  // entries before it first. Returns length.
  u32 WriteRecord(u32 recID, const char* data, u32 length);
  // Entries for record ids 1 ... n exactly.
  void SetRecordsCount(u32 n);
  // The entries the file holds (the last page's first id + its count - 1).
  u32 GetRecordsCount();

  // Converts every page from 32-bit to 16-bit offsets in place (a file written with
  // 32-bit offsets whose field now takes 16-bit ones; the page object is 16-bit, the
  // stored page size is kept). Every page is checked (351) before the first changes;
  // a file this object converted is not converted again.
  void ConvertVarChar_4_2();

  // Checks every page against the table (through the field); true when all is well.
  // With verbose, each failing page's findings go to report.
  bool Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose);
  // True when the first record ids of logical pages 1, 2, ... start above 0 and
  // strictly increase.
  bool Diagnose_RefFile();

  u32 GetFirstRecID(u32 physical);
  void SetFirstRecID(u32 physical, u32 recID);

  void SetRefFile(FBL_EmbededFile* refFile) { mRefFile = refFile; }
  FBL_EmbededFile* GetRefFile() const { return mRefFile; }
  FBL_VarCharPage* GetVarCharPage() const { return mPage; }
  FBL_VarCharField* GetField() const { return mField; }
  // The field the file asks (a file shared by several field objects is told which one
  // uses it now).
  void SetField(FBL_VarCharField* field) { mField = field; }

  // Every page's offsets ordered and inside it, zeros past its values, each first id
  // the one before plus its count, the reference entries; the first problem found,
  // empty when sound (for tests).
  std::string CheckPages();

 private:
  FBL_EmbededFile& RefFile() const;

  FBL_EmbededFile* mRefFile;
  FBL_VarCharPage* mPage;
  FBL_VarCharField* mField;
  bool mConverted;
};

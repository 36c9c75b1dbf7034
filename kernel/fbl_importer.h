// The text importers: tasks that read the records of a text file and add one record to
// a table per record of the file, each column of the file going into a field of the
// table through the field's text conversion. FBL_Importer holds the file, the target
// field of each column and the import loops; FBL_TextImporter reads delimited text (a
// field delimiter and a record delimiter; with a comma as field delimiter, fields may be
// enclosed in double quotes); FBL_FixedTextImporter reads records of fixed column widths.
// FBL_DBFImporter and FBL_QuorvennaImporter import nothing.
//
// The delimited form, with quoting: a field that begins with a double quote runs to its
// closing quote, a doubled quote inside it standing for one quote; field and record
// delimiters inside it are text, so a quoted value spans lines (a CR LF inside it keeps
// its LF). Outside quotes a record ends at its record delimiter (a CR LF counts as one
// CR) or at the end of the file. A vertical tab in a value arrives as a carriage return;
// an empty value blanks its field; a value longer than the field's text takes is cut.
// Without quoting a field runs to the next delimiter. Fixed-width columns are trimmed of
// the six white-space bytes of the C locale on both sides.
//
// Import files are outside input: a record is never read past its end, the buffer grows
// to hold a long record but never beyond the file, and a file that cannot be imported
// ends with an error or with the stated result (a file not analysed imports nothing; a
// zero byte in a record fails with 301 naming the file and the offset).
//
// Callers guarantee: the file is a plain file bound to the data cache; the target
// fields belong to one open table that nothing else changes while the task runs. The
// caller makes the importer, calls MakeAnalise, checks IsAnalised, appends one target
// per column (AppendField; null skips a column) and runs the task once.
#pragma once

#include <memory>

#include "foundation/fbl_array.h"
#include "foundation/fbl_string.h"
#include "foundation/fbl_task.h"
#include "platform/types.h"

class FBL_ArraySet;
class FBL_BaseField;
class FBL_File;
class FBL_FileMacOS;
class FBL_IndexedTable;
class FBL_Table;

class FBL_Importer : public FBL_Task {
 public:
  // The task (name "Import" when null); the file is opened when it is not open.
  FBL_Importer(FBL_File& file, bool ownsFile, const char* name);
  // Frees the buffer, drops the file's blocks from the data cache, closes the file when
  // this importer opened it and deletes it when owned. Never throws.
  ~FBL_Importer() override;

  // Imports every record of the file into the table of the first target. Nothing
  // happens (the state stays) for a file not analysed, without columns, or empty. A
  // table that is empty, or a file longer than a tenth of the table's own file, throws
  // its non-unique indexes out and builds them once at the end; otherwise every index
  // is kept up to date record by record. A record that would repeat the value of a
  // unique field is skipped. A stop request ends the loop after the current record. Any
  // other failure ends the import with the records added so far kept, the indexes built
  // again and the table flushed, and passes on.
  void Run() override;

  // The virtual interface, in slot order.
  virtual void MakeAnalise() {}
  // The end of the field starting at p; null in the base.
  virtual char* GetNextField(char* p);
  virtual bool IsAnalised() const { return mAnalised != 0; }
  // The field at p into the value; returns its end (null in the base).
  virtual char* LoadDataToString(char* p);
  virtual bool IsRecordEnd(const char* p) const;
  // The record in the buffer into the targets.
  virtual void FillFields();
  // The field at p into field; returns the field's end (null in the base).
  virtual char* CopyDataToField(FBL_BaseField* field, char* p);
  // The end of the field at p without converting it (null in the base).
  virtual char* SkipField(char* p);
  virtual void ReadRecord() {}
  virtual void ReadPrevRecord() {}

  // Appends a target (or null, to skip a column); a non-null one raises the target count.
  void AppendField(FBL_BaseField* field);
  // False for an empty file; otherwise the first record read.
  bool FirstRecord();
  // False at the end of the file; otherwise the next record read.
  bool NextRecord();
  // Back by one record: false, with nothing moved, before the first record.
  bool PrevRecord();

  // The import loops: quick adds without index upkeep, unique keeps the unique indexes
  // left, safe keeps every index (the table's own add).
  void DoQiuckImport(FBL_Table& table);
  void DoUniqueImport(FBL_IndexedTable& table);
  void DoSafeImport(FBL_Table& table);

  // The ids of the records added are appended to set while it is given (not owned).
  void SetResultSet(FBL_ArraySet* set) { mResult = set; }

  u16 GetColumnCount() const { return mColumns; }
  u16 GetTargetCount() const { return mTargetCount; }
  u32 GetBufferSize() const { return mBufferSize; }
  u32 GetRecordLength() const { return mRecordLength; }
  // The record in the buffer, as the last read left it.
  const char* GetRecord() const { return mBuffer.get(); }

 protected:
  // A buffer of size bytes in place of the present one.
  void MakeBuffer(u32 size);
  // The file as outside input: 301 for a zero byte in the record just read at offset.
  void RejectZeroBytes(const char* record, u32 length, u64 offset) const;

  FBL_String mValue;
  FBL_File* mFile;
  bool mOwnsFile;
  bool mOpenedFile = false;
  u32 mAnalised = 0;
  u16 mColumns = 0;
  u16 mTargetCount = 0;
  FBL_Array<FBL_BaseField*> mTargets;
  std::unique_ptr<char[]> mBuffer;
  u32 mBufferSize = 0;
  // Bytes taken from the file by the last read.
  u32 mRecordLength = 0;
  double mProgressStep = 0;
  double mNextMark = 0;
  FBL_ArraySet* mResult = nullptr;

 private:
  // The loop the three modes share; add adds the filled record and returns its id.
  template <class Add>
  void ImportLoop(FBL_Table& table, bool sendHundred, Add add);
  // The end of an import, also after a failure: indexes made and built again, the
  // table flushed, the file's blocks dropped, the cache shares and read range reset.
  void FinishImport(FBL_Table* table);
  void ShareCache(bool on);
};

class FBL_TextImporter : public FBL_Importer {
 public:
  // The buffer starts at this size and doubles for a record that does not fit.
  static constexpr u32 kFirstBufferSize = 10000;

  FBL_TextImporter(FBL_File& file, bool ownsFile, char fieldDelimiter, char recordDelimiter, const char* name);

  // An empty file is analysed with no columns. Otherwise the first record is read and
  // its fields counted; analysed when that record ends with the record delimiter and
  // has at least one column.
  void MakeAnalise() override;
  // The end of the field at p: the field delimiter or record delimiter after it
  // (outside quotes), or the end of the record.
  char* GetNextField(char* p) override;
  char* LoadDataToString(char* p) override;
  bool IsRecordEnd(const char* p) const override;
  // Each target in turn takes its field; the record's end leaves the rest blank.
  void FillFields() override;
  char* CopyDataToField(FBL_BaseField* field, char* p) override;
  char* SkipField(char* p) override;
  // The lines of one record (more than one when a quoted value spans lines), the buffer
  // doubling while the record does not fit.
  void ReadRecord() override;
  // The record before the file position (quoted values spanning lines are not
  // recognised this way); the position stays.
  void ReadPrevRecord() override;

  char GetFieldDelimiter() const { return mFieldDelimiter; }
  char GetRecordDelimiter() const { return mRecordDelimiter; }
  bool IsQuoting() const { return mQuoting != 0; }

 private:
  // One read of the record from start into a buffer of the present size; false when it
  // does not fit.
  bool ReadRecordOnce(u64 start);
  // The size to grow the buffer to: doubled, never beyond what the file can fill.
  u32 GrownBufferSize() const;

  char mFieldDelimiter;
  char mRecordDelimiter;
  u32 mQuoting;
  // The end of the record's text in the buffer (its terminating zero).
  char* mRecordEnd = nullptr;
};

class FBL_FixedTextImporter : public FBL_Importer {
 public:
  // The widths (null: all 0) are copied; a buffer of the record length + 1.
  FBL_FixedTextImporter(unsigned short columns, unsigned short* widths, FBL_FileMacOS& file, bool ownsFile,
                        const char* name);

  // Analysed when the record length is not 0 and the file length is a multiple of it.
  void MakeAnalise() override;
  void FillFields() override;
  void ReadRecord() override;
  void ReadPrevRecord() override;

  u32 GetRecordBytes() const { return mRecordBytes; }

 private:
  std::unique_ptr<u16[]> mWidths;
  // The sum of the widths.
  u32 mRecordBytes = 0;
};

// The importers of formats not read here: their hooks import nothing, and a file is
// analysed only when it is empty.
class FBL_EmptyImporter : public FBL_Importer {
 public:
  void MakeAnalise() override;
  char* GetNextField(char*) override { return nullptr; }
  char* CopyDataToField(FBL_BaseField*, char* p) override { return p; }
  char* SkipField(char* p) override { return p; }
  void ReadRecord() override {}
  void ReadPrevRecord() override {}

 protected:
  using FBL_Importer::FBL_Importer;
};

class FBL_DBFImporter : public FBL_EmptyImporter {
 public:
  FBL_DBFImporter(FBL_FileMacOS& file, bool ownsFile);
};

class FBL_QuorvennaImporter : public FBL_EmptyImporter {
 public:
  explicit FBL_QuorvennaImporter(FBL_FileMacOS& file);
};

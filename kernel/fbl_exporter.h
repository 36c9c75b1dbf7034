// The text exporters: tasks that write records as text into a new file, either the
// records of a record set of one table through a list of its fields, or the rows of a
// SQL cursor through its column fields (OBL_I_Table). FBL_Exporter holds the file, the
// set or the cursor, the fields and the export loops; FBL_TextExporter writes delimited
// text, FBL_FixedTextExporter records of fixed column widths padded with blanks. The
// formats are the ones the importers read (kernel/fbl_importer.h).
//
// Delimited text: every field followed by the field delimiter, the last one by the
// record delimiter instead; no header line. With a comma as field delimiter every field
// is enclosed in double quotes and every double quote of its text is doubled. A NULL
// writes no text; a Text field writes its bytes as stored, every other field its text
// form. A field is written whole or not at all: when the record buffer cannot hold it
// the buffer doubles and the record is formatted again. Fixed width: column i takes
// width(i) bytes, the field's text form cut to the width and padded with blanks (Text,
// BLOB and Picture fields and NULLs give blanks).
//
// Callers guarantee: the set names records of the table of the fields appended, which
// are connected to that open table (the cursor's fields to their result); nothing else
// changes them while the task runs. The file is created anew (an existing one is
// replaced) and opened by the constructor. A cursor export without columns writes
// nothing.
#pragma once

#include <memory>

#include "foundation/fbl_array.h"
#include "foundation/fbl_string.h"
#include "foundation/fbl_task.h"
#include "platform/types.h"

class FBL_BaseField;
class FBL_FileMacOS;
class FBL_Set;
class FBL_SetIterator;
class FBL_Table;
class OBL_I_Table;

class FBL_Exporter : public FBL_Task {
 public:
  // The buffer starts at this size and doubles for a record that does not fit.
  static constexpr u32 kFirstBufferSize = 20480;

  // A set export (name "Export" when null).
  FBL_Exporter(FBL_Set* set, bool ownsSet, FBL_FileMacOS& file, bool ownsFile, const char* name);
  // A cursor export; the cursor is not owned.
  FBL_Exporter(OBL_I_Table* cursor, FBL_FileMacOS& file, bool ownsFile, const char* name);
  // Deletes the iterator, the set when owned and the buffer; drops the file's blocks
  // from the data cache, closes the file and deletes it when owned. Never throws.
  ~FBL_Exporter() override;

  // Writes every record of the set (or every row of the cursor), one record of text
  // each; the file is flushed at the end, also after a stop request, which ends the
  // loop after the current record. A set export without fields, or whose table has no
  // live records, writes nothing. A failure ends the export with its error; the file
  // keeps what reached it.
  void Run() override;

  // The virtual interface after the task's, in slot order.
  // Formats the loaded record into the buffer and sets the record bytes.
  virtual void FillBuffer();
  // Writes one field at p; returns the position after it (null in the base).
  virtual char* PutField(FBL_BaseField* field, char* p);

  // Appends a field of the set's table (a null field is ignored).
  void AppendField(FBL_BaseField* field);

  // The export loops.
  void DoExport(FBL_Table& table);
  void DoCursorExport();

  u32 GetBufferSize() const { return mBufferSize; }
  u32 GetRecordBytes() const { return mRecordBytes; }

 protected:
  // The iterator, the first buffer, the file created and opened.
  void InitSelf();
  // A buffer of size bytes in place of the present one.
  void MakeBuffer(u32 size);
  // Doubles the buffer after a record that did not fit (311 when it cannot double).
  void GrowBuffer();
  // The fields of the record: the field list, or the cursor's columns.
  u16 GetExportFieldCount() const;
  FBL_BaseField* GetExportField(u16 i) const;

  FBL_String mValue;
  FBL_FileMacOS* mFile;
  bool mOwnsFile;
  FBL_Set* mSet;
  bool mOwnsSet;
  std::unique_ptr<FBL_SetIterator> mIterator;
  FBL_Array<FBL_BaseField*> mFields;
  OBL_I_Table* mCursor;
  std::unique_ptr<char[]> mBuffer;
  u32 mBufferSize = 0;
  u32 mRecordBytes = 0;

 private:
  // The loop both exports share over count records: next() loads the next record into
  // the fields and returns false at the end (the first call loads the first).
  template <class Next>
  void ExportLoop(u32 count, Next next);
  // The preload of the fields' value files (and the table file) on or off.
  void Preload(FBL_Table* table, bool on);
};

class FBL_TextExporter : public FBL_Exporter {
 public:
  FBL_TextExporter(FBL_Set* set, bool ownsSet, FBL_FileMacOS& file, bool ownsFile, char fieldDelimiter,
                   char recordDelimiter, const char* name);
  FBL_TextExporter(OBL_I_Table* cursor, FBL_FileMacOS& file, bool ownsFile, char fieldDelimiter,
                   char recordDelimiter, const char* name);

  // The fields in turn, the last one's delimiter made the record delimiter; a record
  // that does not fit makes the buffer double and is formatted again.
  void FillBuffer() override;
  // The field's text (quoted and its quotes doubled when quoting) and the field
  // delimiter; fails with the does-not-fit error when the rest of the buffer cannot
  // hold them all.
  char* PutField(FBL_BaseField* field, char* p) override;

  bool IsQuoting() const { return mQuoting != 0; }

 private:
  char mFieldDelimiter;
  char mRecordDelimiter;
  u32 mQuoting;
};

class FBL_FixedTextExporter : public FBL_Exporter {
 public:
  // The widths (null: all 0) are copied; the record length is their sum.
  FBL_FixedTextExporter(unsigned short columns, unsigned short* widths, FBL_Set* set, bool ownsSet,
                        FBL_FileMacOS& file, bool ownsFile, const char* name);

  void FillBuffer() override;

 private:
  u16 mColumns;
  std::unique_ptr<u16[]> mWidths;
};

// Invariants:
// - A record is formatted whole into the buffer before any of it is written: a field
//   that does not fit (its text, both quotes and its delimiter) writes nothing past the
//   buffer's end; the buffer doubles and the record starts over. Only that signal is
//   taken for "does not fit": a failure of a field itself (an unreadable Text value, a
//   conversion) passes on, whatever its code.
// - The fixed-width buffer holds the record and the zero a text form ends with.
// - Run leaves the read ranges and preload sizes reset and the export file's blocks out
//   of the data cache, whichever way it ends; a run that ends without failure has
//   flushed every record it wrote, also after a stop.
#include "kernel/fbl_exporter.h"

#include <algorithm>
#include <cstring>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_set.h"
#include "kernel/bf_blob.h"
#include "kernel/bf_text_value.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_i_table.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_disk_file.h"
#include "storage/fbl_embedded_file.h"

namespace {

// A field that the rest of the buffer cannot hold.
class FieldDoesNotFit : public xFBL_Exception {
 public:
  FieldDoesNotFit() : xFBL_Exception(ERR_NOT_ENOUGH_RAM) {}
};

bool IsBLOBKind(u8 type) {
  return type == kTypeText || type == kTypeSound || type == kTypePicture || type == kTypeMovie || type == kTypeBLOB;
}

// A BLOB kind's value at start through the reads that report failures (an unreadable
// value ends the export with its error, never exports as zeros or as empty): a Text's
// bytes, another kind's hex text. At most room bytes, else it does not fit.
char* WriteBLOBValue(const BF_BLOB& field, char* start, u32 room) {
  if (field.GetType() == kTypeText) {
    const u32 size = field.LoadDataSize();
    if (size > room) throw FieldDoesNotFit();
    if (size) field.LoadBLOBData(start, size, 0);
    return start + size;
  }
  // Two hex digits a byte: more than room bytes never fit.
  std::unique_ptr<FBL_String> text(field.LoadString(room));
  const u32 length = text ? text->GetLength() : 0;
  if (length > room) throw FieldDoesNotFit();
  if (length) std::memcpy(start, text->c_str(), length);
  return start + length;
}

// The field's text at start, at most room bytes; the end of it. A text that may not be
// whole in room does not fit. GetString's terminating zero lands at most at
// start + room.
char* WriteText(FBL_BaseField& field, char* start, u32 room) {
  if (auto* blob = dynamic_cast<BF_BLOB*>(&field)) return WriteBLOBValue(*blob, start, room);
  if (field.GetType() == kTypeText) {
    if (auto* text = dynamic_cast<BF_TextValue*>(&field)) {
      const u32 size = text->GetDataSize();
      if (size > room) throw FieldDoesNotFit();
      if (size) text->ReadBLOBData(start, size, 0);
      return start + size;
    }
  }
  const u32 ask = room >= 0xFFFFu ? 0xFFFFu : room + 1;
  char* end = field.GetString(start, static_cast<u16>(ask));
  const u32 n = static_cast<u32>(end - start);
  if (n + 1 < ask || n >= field.GetMaxTextLength()) return end;
  if (ask < 0xFFFFu) throw FieldDoesNotFit();
  // A text form longer than one call of the short form gives.
  std::unique_ptr<FBL_String> whole(field.GetString(0xFFFFFFFFu));
  const u32 length = whole ? whole->GetLength() : 0;
  if (length > room) throw FieldDoesNotFit();
  if (length) std::memcpy(start, whole->c_str(), length);
  return start + length;
}

}  // namespace

// ---- FBL_Exporter ---------------------------------------------------------------------

FBL_Exporter::FBL_Exporter(FBL_Set* set, bool ownsSet, FBL_FileMacOS& file, bool ownsFile, const char* name)
    : FBL_Task(name ? name : "Export"),
      mFile(&file),
      mOwnsFile(ownsFile),
      mSet(set),
      mOwnsSet(ownsSet),
      mFields(10, false),
      mCursor(nullptr) {
  InitSelf();
}

FBL_Exporter::FBL_Exporter(OBL_I_Table* cursor, FBL_FileMacOS& file, bool ownsFile, const char* name)
    : FBL_Task(name ? name : "Export"),
      mFile(&file),
      mOwnsFile(ownsFile),
      mSet(nullptr),
      mOwnsSet(false),
      mFields(10, false),
      mCursor(cursor) {
  InitSelf();
}

void FBL_Exporter::InitSelf() {
  try {
    if (mSet) mIterator.reset(mSet->GetIterator());
    MakeBuffer(kFirstBufferSize);
    mRecordBytes = 0;
    mFile->CreateNew(FBL_FourCharCode("ttxt"), FBL_FourCharCode("TEXT"));
    mFile->Open();
  } catch (...) {
    // What the exporter was given to own goes with the failed construction.
    mIterator.reset();
    if (mOwnsSet) delete mSet;
    if (mOwnsFile) delete mFile;
    throw;
  }
}

FBL_Exporter::~FBL_Exporter() {
  mIterator.reset();
  if (mOwnsSet) delete mSet;
  mBuffer.reset();
  try {
    if (gCache) gCache->ThrowOutFile(mFile);
    mFile->Close();
  } catch (...) {
    // A destructor passes nothing on; Run has flushed what it wrote.
  }
  if (mOwnsFile) delete mFile;
}

void FBL_Exporter::MakeBuffer(u32 size) {
  mBuffer.reset();
  mBufferSize = 0;
  mBuffer.reset(new char[size]());
  mBufferSize = size;
}

void FBL_Exporter::GrowBuffer() {
  if (mBufferSize > 0x7FFFFFFFu) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM, "an export record is too long for a buffer");
  MakeBuffer(mBufferSize * 2);
}

void FBL_Exporter::AppendField(FBL_BaseField* field) {
  if (field) mFields.Append(field);
}

u16 FBL_Exporter::GetExportFieldCount() const {
  return mCursor ? mCursor->GetFieldCount() : static_cast<u16>(mFields.GetCount());
}

FBL_BaseField* FBL_Exporter::GetExportField(u16 i) const { return mCursor ? mCursor->GetField(i) : mFields[i]; }

char* FBL_Exporter::PutField(FBL_BaseField*, char*) { return nullptr; }

void FBL_Exporter::FillBuffer() {
  char* p = mBuffer.get();
  const u16 n = GetExportFieldCount();
  for (u16 i = 1; i <= n && p; ++i) p = PutField(GetExportField(i), p);
  mRecordBytes = p ? static_cast<u32>(p - mBuffer.get()) : 0;
}

void FBL_Exporter::Run() {
  SetState(kRunning);
  try {
    if (mCursor) {
      DoCursorExport();
    } else {
      FBL_BaseField* first = mFields[1];
      FBL_Table* table = first ? first->GetTable() : nullptr;
      if (mIterator && table && table->GetRecordCount()) DoExport(*table);
    }
  } catch (...) {
    try {
      if (gCache) gCache->ThrowOutFile(mFile);
    } catch (...) {
      // The failure that ended the export is the one reported.
    }
    SetState(kFinished);
    throw;
  }
  if (gCache) gCache->ThrowOutFile(mFile);
  if (GetState() == kRunning) SendPercent(200);
  SetState(kFinished);
}

void FBL_Exporter::Preload(FBL_Table* table, bool on) {
  if (table)
    if (FBL_File* file = table->GetTableFile()) file->SetRange(0, on ? file->GetLength() : 0);
  const u16 n = GetExportFieldCount();
  const double cache = gCache ? gCache->GetMaxBytes() : 0;
  const u32 share = on && n ? static_cast<u32>(cache * 0.3 / n) : 0;
  for (u16 i = 1; i <= n; ++i) {
    FBL_BaseField* field = GetExportField(i);
    FBL_EmbededFile* file = field ? field->GetValueFile() : nullptr;
    if (!file) continue;
    file->SetPLSize(share);
    file->SetRange(0, on ? file->GetLength() : 0);
  }
}

template <class Next>
void FBL_Exporter::ExportLoop(u32 count, Next next) {
  const double step = count / 100.0;
  double mark = step;
  for (u32 written = 0; written < count && next(); ++written) {
    FillBuffer();
    if (mRecordBytes) mFile->Write(mBuffer.get(), mRecordBytes);
    if (written > mark) {
      StepPercent();
      mark += step;
    }
    FBL_TickYield();
    if (GetState() != kRunning) break;
  }
  if (GetState() == kRunning) SendPercent(100);
  // Also after a stop: the file holds whole records.
  mFile->Flush();
}

void FBL_Exporter::DoExport(FBL_Table& table) {
  const u32 count = mSet ? mSet->GetCount() : 0;
  if (!mIterator) return;
  Preload(&table, true);
  try {
    bool first = true;
    ExportLoop(count, [this, &first] {
      const u32 recID = first ? mIterator->FirstItem() : mIterator->NextItem();
      first = false;
      if (!recID) return false;
      for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->ReadRecord(recID, nullptr);
      return true;
    });
  } catch (...) {
    Preload(&table, false);
    throw;
  }
  Preload(&table, false);
}

void FBL_Exporter::DoCursorExport() {
  if (!mCursor) return;
  const u32 count = mCursor->GetRecordCount();
  Preload(nullptr, true);
  try {
    bool first = true;
    ExportLoop(count, [this, &first] {
      const bool moved = first ? mCursor->FirstRecord() : mCursor->NextRecord();
      first = false;
      return moved;
    });
  } catch (...) {
    Preload(nullptr, false);
    throw;
  }
  Preload(nullptr, false);
}

// ---- FBL_TextExporter -----------------------------------------------------------------

FBL_TextExporter::FBL_TextExporter(FBL_Set* set, bool ownsSet, FBL_FileMacOS& file, bool ownsFile,
                                   char fieldDelimiter, char recordDelimiter, const char* name)
    : FBL_Exporter(set, ownsSet, file, ownsFile, name),
      mFieldDelimiter(fieldDelimiter),
      mRecordDelimiter(recordDelimiter),
      mQuoting(fieldDelimiter == ',') {}

FBL_TextExporter::FBL_TextExporter(OBL_I_Table* cursor, FBL_FileMacOS& file, bool ownsFile, char fieldDelimiter,
                                   char recordDelimiter, const char* name)
    : FBL_Exporter(cursor, file, ownsFile, name),
      mFieldDelimiter(fieldDelimiter),
      mRecordDelimiter(recordDelimiter),
      mQuoting(fieldDelimiter == ',') {}

void FBL_TextExporter::FillBuffer() {
  for (;;) {
    try {
      char* p = mBuffer.get();
      const u16 n = GetExportFieldCount();
      for (u16 i = 1; i <= n; ++i) p = PutField(GetExportField(i), p);
      // The last field's delimiter becomes the record delimiter; no field, no record.
      if (p != mBuffer.get()) p[-1] = mRecordDelimiter;
      mRecordBytes = static_cast<u32>(p - mBuffer.get());
      return;
    } catch (const FieldDoesNotFit&) {
      GrowBuffer();
    }
  }
}

char* FBL_TextExporter::PutField(FBL_BaseField* field, char* p) {
  char* const end = mBuffer.get() + mBufferSize;
  // Both quotes and the delimiter around the text.
  const u32 frame = mQuoting ? 3 : 1;
  if (static_cast<u32>(end - p) < frame) throw FieldDoesNotFit();
  char* const start = mQuoting ? p + 1 : p;
  if (mQuoting) *p = '"';
  char* text = start;
  if (field && !field->IsNull()) text = WriteText(*field, start, static_cast<u32>(end - p) - frame);
  if (mQuoting) {
    // Every quote doubled, the first one too, moving the text from its end.
    u32 quotes = 0;
    for (const char* q = start; (q = static_cast<const char*>(std::memchr(q, '"', text - q))); ++q) ++quotes;
    if (quotes) {
      if (static_cast<u32>(end - text) < quotes + 2) throw FieldDoesNotFit();
      char* from = text;
      char* to = text + quotes;
      text = to;
      while (from != to) {
        const char c = *--from;
        *--to = c;
        if (c == '"') *--to = '"';
      }
    }
    *text++ = '"';
  }
  *text++ = mFieldDelimiter;
  return text;
}

// ---- FBL_FixedTextExporter ------------------------------------------------------------

FBL_FixedTextExporter::FBL_FixedTextExporter(unsigned short columns, unsigned short* widths, FBL_Set* set,
                                             bool ownsSet, FBL_FileMacOS& file, bool ownsFile, const char* name)
    : FBL_Exporter(set, ownsSet, file, ownsFile, name), mColumns(columns), mWidths(new u16[columns ? columns : 1]()) {
  u32 length = 0;
  for (u32 c = 0; c < columns; ++c) {
    mWidths[c] = widths ? widths[c] : 0;
    length += mWidths[c];
  }
  // The record and the zero after its last column's text.
  if (length + 1 > mBufferSize) MakeBuffer(length + 1);
  mRecordBytes = length;
}

void FBL_FixedTextExporter::FillBuffer() {
  char* p = mBuffer.get();
  for (u16 c = 0; c < mColumns; ++c) {
    const u16 width = mWidths[c];
    FBL_BaseField* field = mFields[c + 1u];
    u32 n = 0;
    if (field && !IsBLOBKind(field->GetType()))
      n = static_cast<u32>(field->GetString(p, static_cast<u16>(std::min<u32>(width + 1u, 0xFFFFu))) - p);
    std::memset(p + n, ' ', width - n);
    p += width;
  }
}

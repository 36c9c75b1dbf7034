// Invariants:
// - The buffer holds the record last read and a terminating zero after it; the text
//   importer's record ends at mRecordEnd (that zero), and no parse reads at or past it:
//   every field ends at a delimiter before it or at it.
// - The delimited record's quote state (ReadRecordOnce) and the field walk
//   (GetNextField) read quotes alike: only a field that begins with a double quote is
//   quoted, a doubled quote inside it is text, and it ends at the first single quote.
// - The text buffer is at most the file's length + 2 bytes (it grows only while a
//   record does not fit, and a record is never longer than the file).
// - Run leaves the table's indexes made and built, the table flushed, the import file's
//   blocks out of the data cache and the columns' cache shares reset, whichever way it
//   ends (a failure in that clean-up gives way to the failure that ended the import).
#include "kernel/fbl_importer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_blob.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_indexed_table.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_disk_file.h"
#include "storage/fbl_embedded_file.h"

namespace {

// The white space of the C locale.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The value's text with each vertical tab made a carriage return.
void TabsToReturns(FBL_String& value) {
  char* text = value.GetBuffer();
  char* const end = text + value.GetLength();
  while (text && (text = static_cast<char*>(std::memchr(text, '\v', static_cast<size_t>(end - text))))) *text++ = '\r';
}

void AssignText(FBL_String& value, const char* text, u32 length) {
  if (length)
    value.AssignCopy(text, length);
  else
    value.Truncate(0);
}

}  // namespace

// ---- FBL_Importer ---------------------------------------------------------------------

FBL_Importer::FBL_Importer(FBL_File& file, bool ownsFile, const char* name)
    : FBL_Task(name ? name : "Import"), mFile(&file), mOwnsFile(ownsFile), mTargets(10, false) {
  if (!mFile->IsOpen()) {
    mFile->Open();
    mOpenedFile = true;
  }
}

FBL_Importer::~FBL_Importer() {
  mBuffer.reset();
  try {
    if (gCache) gCache->ThrowOutFile(mFile);
    if (mOpenedFile) mFile->Close();
  } catch (...) {
    // A destructor passes nothing on; the import file is only read.
  }
  if (mOwnsFile) delete mFile;
}

char* FBL_Importer::GetNextField(char*) { return nullptr; }
char* FBL_Importer::LoadDataToString(char*) { return nullptr; }
bool FBL_Importer::IsRecordEnd(const char*) const { return true; }
char* FBL_Importer::CopyDataToField(FBL_BaseField*, char*) { return nullptr; }
char* FBL_Importer::SkipField(char*) { return nullptr; }

void FBL_Importer::FillFields() {
  char* p = mBuffer.get();
  for (u32 c = 1; c <= mColumns && p; ++c) {
    FBL_BaseField* target = mTargets[c];
    p = target ? CopyDataToField(target, p) : SkipField(p);
  }
}

void FBL_Importer::AppendField(FBL_BaseField* field) {
  mTargets.Append(field);
  if (field) ++mTargetCount;
}

bool FBL_Importer::FirstRecord() {
  if (mFile->GetLength() == 0) return false;
  mFile->SetPosition(0);
  ReadRecord();
  return true;
}

bool FBL_Importer::NextRecord() {
  if (mFile->GetPosition() >= mFile->GetLength()) return false;
  ReadRecord();
  return true;
}

bool FBL_Importer::PrevRecord() {
  const u64 position = mFile->GetPosition();
  if (mRecordLength >= position) return false;
  mFile->SetPosition(position - mRecordLength);
  ReadPrevRecord();
  return true;
}

void FBL_Importer::MakeBuffer(u32 size) {
  mBuffer.reset();
  mBufferSize = 0;
  mBuffer.reset(new char[size]);
  mBufferSize = size;
  mBuffer[0] = '\0';
}

void FBL_Importer::RejectZeroBytes(const char* record, u32 length, u64 offset) const {
  const void* zero = std::memchr(record, 0, length);
  if (!zero) return;
  const auto* disk = dynamic_cast<const FBL_FileMacOS*>(mFile);
  const std::string message = "import file " + std::string(disk ? disk->GetFullPath().c_str() : "") +
                              ": a zero byte in the record at offset " + std::to_string(offset);
  throw xFBL_Exception(ERR_DATAFILE, message.c_str());
}

void FBL_Importer::ShareCache(bool on) {
  u32 share = 0xFFFFFFFFu;
  if (on) {
    const double cache = gCache ? gCache->GetMaxBytes() : 0;
    share = std::max<u32>(1024, static_cast<u32>(cache * 0.4 / std::max<u16>(mTargetCount, 1)));
  }
  for (u32 i = 1; i <= mTargets.GetCount(); ++i)
    if (FBL_BaseField* target = mTargets[i])
      if (FBL_EmbededFile* file = target->GetValueFile()) file->SetCacheBlockSize(share);
}

void FBL_Importer::Run() {
  if (!IsAnalised() || !mBuffer || mColumns == 0) return;
  if (!FirstRecord()) return;
  SetState(kRunning);
  const u64 length = mFile->GetLength();
  mFile->SetRange(0, length);
  FBL_Table* table = nullptr;
  for (u32 c = 1; c <= mColumns && c <= mTargets.GetCount() && !table; ++c)
    if (FBL_BaseField* target = mTargets[c]) table = target->GetTable();
  if (!table) {
    mFile->SetRange(0, 0);
    SetState(kFinished);
    return;
  }
  ShareCache(true);
  mProgressStep = mNextMark = length / 100.0;
  try {
    auto* indexed = dynamic_cast<FBL_IndexedTable*>(table);
    const FBL_DataBaseFile* tableFile = table->GetTableFile();
    const bool bulk = table->GetRecordCount() == 0 || !tableFile || length > 0.1 * tableFile->GetLength();
    if (!indexed)
      DoQiuckImport(*table);
    else if (!bulk)
      DoSafeImport(*table);
    else if (indexed->ThrowOutAllNotUniqueIndexes())
      DoUniqueImport(*indexed);
    else
      DoQiuckImport(*table);
  } catch (...) {
    try {
      FinishImport(table);
    } catch (...) {
      // The failure that ended the import is the one reported.
    }
    SetState(kFinished);
    throw;
  }
  FinishImport(table);
  if (GetState() == kRunning) SendPercent(200);
  SetState(kFinished);
}

void FBL_Importer::FinishImport(FBL_Table* table) {
  ShareCache(false);
  mFile->SetRange(0, 0);
  if (gCache) gCache->ThrowOutFile(mFile);
  if (auto* indexed = dynamic_cast<FBL_IndexedTable*>(table)) {
    indexed->MakeIndexes();
    // The indexes thrown out for the import are built from the records.
    indexed->InitIndexes();
  }
  table->Flush();
}

template <class Add>
void FBL_Importer::ImportLoop(FBL_Table& table, bool sendHundred, Add add) {
  do {
    table.SetBlank();
    FillFields();
    u32 id = 0;
    try {
      id = add();
    } catch (const xFBL_Exception& e) {
      // A record that repeats a unique value is left out.
      if (e.GetErrorCode() != ERR_FIELD_IS_UNIQUE) throw;
    }
    if (id && mResult) mResult->AppendItems(&id, 1);
    if (mFile->GetPosition() > mNextMark) {
      StepPercent();
      mNextMark += mProgressStep;
    }
    FBL_TickYield();
  } while (GetState() == kRunning && NextRecord());
  if (sendHundred && GetState() == kRunning) SendPercent(100);
}

void FBL_Importer::DoQiuckImport(FBL_Table& table) {
  ImportLoop(table, true, [&table] { return table.FBL_Table::AddRecord(true); });
}

void FBL_Importer::DoUniqueImport(FBL_IndexedTable& table) {
  ImportLoop(table, true, [&table] { return table.FBL_IndexedTable::AddRecord(true); });
}

void FBL_Importer::DoSafeImport(FBL_Table& table) {
  ImportLoop(table, true, [&table] { return table.AddRecord(true); });
}

// ---- FBL_TextImporter -----------------------------------------------------------------

FBL_TextImporter::FBL_TextImporter(FBL_File& file, bool ownsFile, char fieldDelimiter, char recordDelimiter,
                                   const char* name)
    : FBL_Importer(file, ownsFile, name),
      mFieldDelimiter(fieldDelimiter),
      mRecordDelimiter(recordDelimiter),
      mQuoting(fieldDelimiter == ',') {}

void FBL_TextImporter::MakeAnalise() {
  mColumns = 0;
  mAnalised = 0;
  const u64 length = mFile->GetLength();
  if (length == 0) {
    mAnalised = 1;
    return;
  }
  MakeBuffer(static_cast<u32>(std::min<u64>(kFirstBufferSize, length + 2)));
  mFile->SetPosition(0);
  ReadRecord();
  u32 columns = 0;
  for (char* p = mBuffer.get();;) {
    char* end = GetNextField(p);
    if (end >= mRecordEnd) break;
    ++columns;
    if (*end == mRecordDelimiter) break;
    p = end + 1;
  }
  mColumns = static_cast<u16>(std::min<u32>(columns, 0xFFFF));
  mAnalised = mRecordEnd > mBuffer.get() && mRecordEnd[-1] == mRecordDelimiter && mColumns > 0;
}

char* FBL_TextImporter::GetNextField(char* p) {
  char* const end = mRecordEnd;
  if (!p || p >= end) return end;
  if (mQuoting && *p == '"') {
    // To the closing quote; a doubled quote is text.
    char* q = p + 1;
    for (;;) {
      q = static_cast<char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
      if (!q) return end;
      if (q + 1 < end && q[1] == '"') {
        q += 2;
        continue;
      }
      p = q + 1;
      break;
    }
  }
  for (; p < end; ++p)
    if (*p == mFieldDelimiter || *p == mRecordDelimiter) return p;
  return end;
}

char* FBL_TextImporter::LoadDataToString(char* p) {
  char* end = GetNextField(p);
  if (mQuoting && p < end && *p == '"') {
    // The text inside the quotes, each doubled quote made one, then what follows the
    // closing quote before the delimiter.
    AssignText(mValue, p + 1, static_cast<u32>(end - p - 1));
    char* const text = mValue.GetBuffer();
    const u32 n = mValue.GetLength();
    u32 w = 0;
    u32 r = 0;
    // Runs up to each quote inside the quotes are moved whole.
    for (;;) {
      const char* q = r < n ? static_cast<const char*>(std::memchr(text + r, '"', n - r)) : nullptr;
      const u32 stop = q ? static_cast<u32>(q - text) : n;
      if (w != r) std::memmove(text + w, text + r, stop - r);
      w += stop - r;
      if (!q) break;
      if (stop + 1 < n && text[stop + 1] == '"') {
        text[w++] = '"';
        r = stop + 2;
        continue;
      }
      // The closing quote: what follows it before the delimiter is kept as it is.
      std::memmove(text + w, text + stop + 1, n - stop - 1);
      w += n - stop - 1;
      break;
    }
    mValue.Truncate(w);
  } else {
    AssignText(mValue, p, static_cast<u32>(end - p));
  }
  TabsToReturns(mValue);
  return end;
}

bool FBL_TextImporter::IsRecordEnd(const char* p) const { return p >= mRecordEnd || *p == mRecordDelimiter; }

void FBL_TextImporter::FillFields() {
  char* p = mBuffer.get();
  for (u32 i = 1; i <= mTargets.GetCount(); ++i) {
    FBL_BaseField* target = mTargets[i];
    char* end = target ? CopyDataToField(target, p) : SkipField(p);
    if (IsRecordEnd(end)) return;
    p = end + 1;
  }
}

char* FBL_TextImporter::CopyDataToField(FBL_BaseField* field, char* p) {
  char* end = LoadDataToString(p);
  if (mValue.IsEmpty()) {
    field->SetBlank();
    return end;
  }
  const u32 most = field->GetMaxTextLength();
  if (mValue.GetLength() > most) mValue.Truncate(most);
  // A Text value takes the bytes as they are.
  if (field->GetType() == kTypeText)
    if (auto* text = dynamic_cast<BF_BLOB*>(field)) {
      text->WriteBLOBData(mValue.c_str(), mValue.GetLength(), 0);
      return end;
    }
  field->SetString(mValue.c_str());
  return end;
}

char* FBL_TextImporter::SkipField(char* p) { return GetNextField(p); }

void FBL_TextImporter::ReadRecord() {
  const u64 start = mFile->GetPosition();
  while (!ReadRecordOnce(start)) MakeBuffer(GrownBufferSize());
}

u32 FBL_TextImporter::GrownBufferSize() const {
  const u64 most = std::min<u64>(mFile->GetLength() + 2, 0xFFFFFFFFu);
  const u64 size = std::min<u64>(u64(mBufferSize) * 2, most);
  if (size <= mBufferSize) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM, "an import record is too long for a buffer");
  return static_cast<u32>(size);
}

bool FBL_TextImporter::ReadRecordOnce(u64 start) {
  mFile->SetPosition(start);
  const u64 fileLength = mFile->GetLength();
  char* const buffer = mBuffer.get();
  u32 kept = 0;
  // The quote state at the end of what is kept: inside a quoted value, a quote seen
  // inside it (its end, or the first of a pair), at the start of a field.
  bool quoted = false, quoteSeen = false, fieldStart = true;
  for (;;) {
    const u64 before = mFile->GetPosition();
    if (before >= fileLength) break;
    const u32 room = mBufferSize - 1 - kept;
    if (room == 0) return false;
    char* const line = buffer + kept;
    mFile->ReadLine(line, room, mRecordDelimiter);
    const u32 taken = static_cast<u32>(mFile->GetPosition() - before);
    if (taken == 0) break;
    // A line that fills the room may go on past it.
    if (taken == room && mFile->GetPosition() < fileLength) return false;
    const bool crlf = mRecordDelimiter == '\r' && taken >= 2 && line[taken - 2] == '\r' && line[taken - 1] == '\n';
    const bool delimited = crlf || line[taken - 1] == mRecordDelimiter;
    if (mQuoting) {
      for (u32 i = 0; i < taken; ++i) {
        if (quoted && !quoteSeen) {
          // Inside quotes only the next quote matters.
          const char* q = static_cast<const char*>(std::memchr(line + i, '"', taken - i));
          if (!q) break;
          i = static_cast<u32>(q - line);
          quoteSeen = true;
          continue;
        }
        const char c = line[i];
        if (quoted) {
          // The quote before c: c == '"' makes the pair, anything else follows the end.
          quoteSeen = false;
          if (c == '"') continue;
          quoted = false;
        }
        if (fieldStart && c == '"') {
          quoted = true;
          fieldStart = false;
          continue;
        }
        fieldStart = c == mFieldDelimiter;
      }
    }
    kept += taken;
    // A line end inside an open quoted value continues the record, its bytes kept.
    if (delimited && quoted && !quoteSeen) continue;
    // The record's own CR LF counts as its CR.
    if (crlf) --kept;
    break;
  }
  buffer[kept] = '\0';
  mRecordEnd = buffer + kept;
  mRecordLength = static_cast<u32>(mFile->GetPosition() - start);
  RejectZeroBytes(buffer, kept, start);
  return true;
}

void FBL_TextImporter::ReadPrevRecord() {
  if (!mBuffer) return;
  const u64 position = mFile->GetPosition();
  const u32 n = static_cast<u32>(std::min<u64>(mBufferSize - 1, position));
  char* const buffer = mBuffer.get();
  mFile->SetPosition(position - n);
  mFile->Read(buffer, n);
  mFile->SetPosition(position);
  // The record's own end: its delimiter (a CR LF counts as its CR), then the delimiter
  // before it.
  u32 stop = n;
  if (mRecordDelimiter == '\r' && stop >= 2 && buffer[stop - 2] == '\r' && buffer[stop - 1] == '\n') --stop;
  u32 from = (stop && buffer[stop - 1] == mRecordDelimiter) ? stop - 1 : stop;
  while (from > 0 && buffer[from - 1] != mRecordDelimiter) --from;
  if (mRecordDelimiter == '\r' && from > 0 && from < stop && buffer[from] == '\n') ++from;
  std::memmove(buffer, buffer + from, stop - from);
  buffer[stop - from] = '\0';
  mRecordEnd = buffer + (stop - from);
  mRecordLength = n - from;
  RejectZeroBytes(buffer, stop - from, position - mRecordLength);
}

// ---- FBL_FixedTextImporter ------------------------------------------------------------

FBL_FixedTextImporter::FBL_FixedTextImporter(unsigned short columns, unsigned short* widths, FBL_FileMacOS& file,
                                             bool ownsFile, const char* name)
    : FBL_Importer(file, ownsFile, name), mWidths(new u16[columns ? columns : 1]()) {
  mColumns = columns;
  for (u32 c = 0; c < columns; ++c) {
    mWidths[c] = widths ? widths[c] : 0;
    mRecordBytes += mWidths[c];
  }
  mRecordLength = mRecordBytes;
  // The record and the zero after it.
  MakeBuffer(mRecordBytes + 1);
}

void FBL_FixedTextImporter::MakeAnalise() {
  const u64 length = mFile->GetLength();
  mAnalised = mRecordBytes != 0 && length % mRecordBytes == 0;
}

void FBL_FixedTextImporter::ReadRecord() {
  const u64 at = mFile->GetPosition();
  const u32 n = static_cast<u32>(std::min<u64>(mRecordBytes, mFile->GetLength() - std::min(at, mFile->GetLength())));
  if (n) mFile->Read(mBuffer.get(), n);
  mBuffer[n] = '\0';
  mRecordLength = n;
  RejectZeroBytes(mBuffer.get(), n, at);
}

void FBL_FixedTextImporter::ReadPrevRecord() {
  const u64 position = mFile->GetPosition();
  mFile->SetPosition(position - std::min<u64>(position, mRecordBytes));
  ReadRecord();
}

void FBL_FixedTextImporter::FillFields() {
  char* p = mBuffer.get();
  char* const end = p + mRecordLength;
  for (u32 c = 0; c < mColumns; ++c) {
    const u16 width = mWidths[c];
    if (width > end - p) return;
    if (FBL_BaseField* target = mTargets[c + 1]) {
      char* from = p;
      char* to = p + width;
      while (from < to && IsCSpace(*from)) ++from;
      while (to > from && IsCSpace(to[-1])) --to;
      // Zero-terminated in place for the call; the byte after the text put back.
      const char after = *to;
      *to = '\0';
      try {
        target->SetString(from);
      } catch (...) {
        *to = after;
        throw;
      }
      *to = after;
    }
    p += width;
  }
}

// ---- importers of other formats -------------------------------------------------------

void FBL_EmptyImporter::MakeAnalise() { mAnalised = mFile->GetLength() == 0; }

FBL_DBFImporter::FBL_DBFImporter(FBL_FileMacOS& file, bool ownsFile) : FBL_EmptyImporter(file, ownsFile, nullptr) {}

FBL_QuorvennaImporter::FBL_QuorvennaImporter(FBL_FileMacOS& file) : FBL_EmptyImporter(file, false, nullptr) {}

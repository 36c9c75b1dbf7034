// BF_VarChar and BF_VarBinary. Invariants kept:
// - The value file holds an entry for every record id 1 ... the table's highest: adds
//   write theirs, a field made on a table with records gets empty ones
//   (SetRecordsCount), a deleted record keeps an empty one.
// - A stored VarChar value is the text without its zero byte, at most the maximum
//   length, in the data file's character set; a VarBinary value is its data length
//   bytes as they are. A NULL value is stored as an empty entry.
// - Write order of a record (as for the fixed-size fields): a NULL gets its mark
//   first, a value is written before its mark is cleared.
// - The buffer holds maximum length + 1 bytes; a VarChar text ends with a zero byte at
//   or before byte maximum length (bytes after it are not kept zero); a VarBinary value
//   is its first data length bytes.
//
// A conversion (ConvertPageFile) writes the new values into a value file of kind -1 and
// a reference file of kind -4 (named by the table file's id and the handle) in the
// source's data file and touches nothing of the source until both are whole and
// flushed; leftovers of an earlier attempt are thrown out first. The switch, in order:
// 1. the source's value file steps aside to its replaced name (kFBL_KindReplacedColumn);
// 2. a VarChar source's reference file to its own (kFBL_KindReplacedVarCharRef; a
//    temporary table's are -2 and -14); another type's second file (a BLOB file) stays;
// 3. the new reference file takes the name MakeFile gives; 4. the new value file takes
//    the column's name (any failure up to here renames what moved back and throws the
//    new files out: the field stays on its files);
// 5. the new files are the field's; 6. what they replace thrown out (a failure leaves a
//    leftover that the next open or conversion throws out first); 7. the index when asked.
// A container opened after a stop keeps the replaced copies (positive kinds) and throws
// out the new files still under their kinds -1 and -4. The field's open (Open) then finds
// one of these, by the files under the names V, R and the replaced copies V', R':
//   V R            before 1 or after 6: nothing to do
//   V' R / V' R'   after 1 / 2: the copies take their names back
//   V' R' + R      after 3: the new R goes, then as above
//   V R V' R'      after 4 (the switch is complete: both names are there): V', R' go
//   V R R'         V' thrown out in 6: R' goes
// So the switch is complete exactly when both names are there. Short of that, the file
// under each name whose replaced copy exists is a new one and goes first, and then the
// copies take the names back; each state a stop leaves on the way is in the table again.
// A source without a reference file (another type) goes V | V' | V' + R | V R V' | V R,
// in the same table: its own type's open takes V' back beside a stray R, which the
// next conversion throws out.
#include "kernel/bf_varchar.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_hex.h"
#include "foundation/fbl_task.h"
#include "kernel/bf_blob.h"
#include "kernel/bf_text_value.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_file_scopes.h"
#include "kernel/fbl_null_bitmap_file.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_data_file.h"

namespace {

// The kinds of a conversion's new files until they take the column's names.
constexpr i16 kKindNewValues = -1;
constexpr i16 kKindNewRef = -4;
// A temporary table's replaced reference file.
constexpr i16 kKindTemporaryReplacedRef = -14;

u32 TextLength(const char* text, u32 max) {
  const void* end = std::memchr(text, 0, max);
  return end ? static_cast<u32>(static_cast<const char*>(end) - text) : max;
}

u64 WithKind(u64 code, i16 kind) { return FBL_MakeNameCode(FBL_NameCodeId(code), kind, FBL_NameCodeSub(code)); }

void ThrowOutLeftover(FBL_DataFile* data, u64 code) {
  FBL_EmbededFile leftover(data, code);
  if (leftover.ExistsOnDisk()) leftover.ThrowOut();
}

// Puts right a switch of a column's files (names[0] the value file's, names[1] the
// reference file's) that a stop cut short, by the table in the invariants above.
void SettleStoppedSwitch(FBL_DataFile* data, const u64 (&names)[2], const u64 (&replacedCodes)[2]) {
  FBL_EmbededFile named[2] = {{data, names[0]}, {data, names[1]}};
  FBL_EmbededFile replaced[2] = {{data, replacedCodes[0]}, {data, replacedCodes[1]}};
  const bool hasReplaced[2] = {replaced[0].ExistsOnDisk(), replaced[1].ExistsOnDisk()};
  if (!hasReplaced[0] && !hasReplaced[1]) return;
  if (named[0].ExistsOnDisk() && named[1].ExistsOnDisk()) {
    for (int i = 0; i < 2; ++i)
      if (hasReplaced[i]) replaced[i].ThrowOut();
    return;
  }
  // Every new file goes before any copy takes its name back: a name taken back beside a
  // new file would make the switch look complete.
  for (int i = 0; i < 2; ++i)
    if (hasReplaced[i]) named[i].ThrowOut();
  for (int i = 0; i < 2; ++i)
    if (hasReplaced[i] && !replaced[i].ChangeName(names[i]))
      throw xFBL_Exception(ERR_DATAFILE, "a VarChar column's replaced copy cannot take its name back");
}

}  // namespace

u64 BF_ReplacedVarCharRefCode(u64 columnCode) {
  const bool temporary = FBL_NameCodeKind(columnCode) < 0;
  return WithKind(columnCode, temporary ? kKindTemporaryReplacedRef : i16(kFBL_KindReplacedVarCharRef));
}

// ---- BF_VarChar ---------------------------------------------------------------------

BF_VarChar::BF_VarChar() { mFixedSlots = false; }

BF_VarChar::BF_VarChar(const char* name, u16 maxLength, u16 flags) : BF_STRING(name, maxLength, flags) {
  if (mTag) mTag->mType = kTypeVarChar;
  // Entries have no fixed place: a read cannot be put off.
  mFixedSlots = false;
}

BF_VarChar::~BF_VarChar() {
  // A file shared with clones must not ask a field that is gone.
  if (FBL_VarCharFile* file = GetVarCharFile())
    if (file->GetField() == this) file->SetField(nullptr);
}

FBL_VarCharFile* BF_VarChar::GetVarCharFile() const { return dynamic_cast<FBL_VarCharFile*>(GetValueFile()); }

FBL_VarCharFile* BF_VarChar::UsedFile() {
  FBL_VarCharFile* file = GetVarCharFile();
  if (file) file->SetField(this);
  return file;
}

u32 BF_VarChar::GetMaxRecID() const { return mTable ? mTable->GetMaxRecID() : 0; }

bool BF_VarChar::RecordExists(u32 recID) const {
  FBL_DataBaseFile* records = mTable ? mTable->GetTableFile() : nullptr;
  return records && recID != 0 && recID <= mTable->GetMaxRecID() && records->Get(recID);
}

i16 BF_VarChar::RefFileKind() const {
  switch (TableFileKind()) {
    case kFBL_KindSystemTable: return kFBL_KindSystemVarCharRef;
    case kFBL_KindTemporaryTable: return kFBL_KindTemporaryVarCharRef;
    default: return kFBL_KindVarCharRef;
  }
}

void BF_VarChar::MakeFile(u16 handle) {
  if (mTable && mTag && (mTag->mFlags & kFBL_Stored) && !mTag->mValueFile) {
    FBL_DataFile* data = ChooseDataFile(false);
    std::unique_ptr<FBL_EmbededFile> ref(new FBL_EmbededFile(data, FileNameCode(RefFileKind(), handle)));
    auto* values = new FBL_VarCharFile(data, FileNameCode(TableFileKind(), handle), this);
    values->SetRefFile(ref.get());
    mTag->mValueFile = values;
    mTag->mSecondFile = ref.release();
  }
  if (mTable) MakeNullFile();
  AskForEncryptors();
}

void BF_VarChar::Open() {
  FBL_EmbededFile* values = mTag ? mTag->mValueFile : nullptr;
  FBL_EmbededFile* ref = mTag ? mTag->mSecondFile : nullptr;
  // Before the base's own rule, which would throw out the values' replaced copy beside a
  // new value file while the reference file is still the new one or missing.
  if (values && ref && !values->IsOpen() && values->GetDataFile() && !values->IsReadOnly()) {
    const u64 column = values->GetNameCode();
    SettleStoppedSwitch(values->GetDataFile(), {column, ref->GetNameCode()},
                        {FBL_ReplacedColumnCode(column), BF_ReplacedVarCharRefCode(column)});
  }
  BF_STRING::Open();
}

u64 BF_VarChar::GetColumnLength(u32) const {
  FBL_EmbededFile* values = GetValueFile();
  return values ? values->GetLength() : 0;
}

// ---- records ------------------------------------------------------------------------

const char* BF_VarChar::StoredBytes(u32& length) const {
  const char* text = Buffer();
  length = text ? TextLength(text, GetMaxLength()) : 0;
  return text;
}

void BF_VarChar::TookBytes(char* buffer, u32 count, bool) { buffer[count] = '\0'; }

u32 BF_VarChar::ReadEntry(u32 recID, char* buffer, u32 limit) {
  FBL_VarCharFile* file = UsedFile();
  if (!file) return 0;
  RequireOpen(file, "the field's value file is not open");
  const u32 n = file->ReadRecord(recID, buffer, limit);
  if (n && IsSwapped()) ConvertToNative(buffer, n);
  return n;
}

void BF_VarChar::WriteEntry(u32 recID, const char* bytes, u32 length) {
  FBL_VarCharFile* file = UsedFile();
  if (!file) return;
  if (length && IsSwapped()) {
    mStored.assign(bytes, bytes + length);
    ConvertFromNative(mStored.data(), length);
    bytes = mStored.data();
  }
  file->WriteRecord(recID, bytes, length);
}

u32 BF_VarChar::Read(u32 recID, char* buffer, u32 limit) {
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to read");
  mRecID = recID;
  const bool own = buffer == nullptr;
  if (own) {
    mPending = 0;
    mChanged = 0;
    buffer = Buffer();
    if (!buffer) return 0;
    mIsNull = GetNullFile() ? GetNullFile()->Get(recID) : 0;
    if (mIsNull) {
      TookBytes(buffer, 0, true);
      return 0;
    }
  }
  const u32 n = ReadEntry(recID, buffer, limit);
  TookBytes(buffer, n, own);
  return n;
}

u32 BF_VarChar::ReadRecord(u32 recID, char* buffer) { return Read(recID, buffer, GetMaxLength()); }

u32 BF_VarChar::ReadRecord(u32 recID, char* buffer, u32 max) {
  // A buffer of max bytes holds max - 1 bytes and the zero byte.
  const u32 limit = max == 0 ? GetMaxLength() : std::min<u32>(max - 1, GetMaxLength());
  return Read(recID, buffer, limit);
}

void BF_VarChar::WriteRecord(u32 recID) {
  if (!recID) recID = mRecID;
  if (!recID) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no record to write");
  FBL_VarCharFile* file = UsedFile();
  FBL_BitSetFile* nulls = GetNullFile();
  RequireOpen(file, "the field's value file is not open");
  RequireOpen(GetSecondFile(), "the field's reference file is not open");
  RequireOpen(nulls, "the field's NULL bitmap is not open");
  if (!Buffer()) throw xFBL_Exception(ERR_ASSERTION_NULL, "a VarChar field without its value buffer");
  mRecID = recID;
  if (nulls && GetMethod()) DoMethod(recID, Buffer());
  if (nulls && mIsNull) {
    // A value made NULL only gets its mark; its entry stays as it was until the record
    // gets a value or goes (as a fixed-size field keeps its slot), so that whichever of
    // the two files reaches the disk first, the record reads its old value or NULL.
    nulls->Set(recID, true);
    if (!file || recID <= file->GetRecordsCount()) {
      mChanged = 0;
      return;
    }
  }
  u32 length = 0;
  const char* bytes = mIsNull ? nullptr : StoredBytes(length);
  WriteEntry(recID, bytes, length);
  if (nulls && !mIsNull) nulls->Set(recID, false);
  mChanged = 0;
}

void BF_VarChar::DeleteRecord(u32 recID) {
  if (!recID) return;
  FBL_VarCharFile* file = UsedFile();
  FBL_BitSetFile* nulls = GetNullFile();
  RequireOpen(file, "the field's value file is not open");
  RequireOpen(nulls, "the field's NULL bitmap is not open");
  // The entry empties (the diagnosis expects no value for a deleted record), then the
  // mark goes.
  if (file) file->WriteRecord(recID, nullptr, 0);
  if (nulls) nulls->Set(recID, false);
}

void BF_VarChar::SetRecordsCount(u32 n) {
  if (FBL_VarCharFile* file = UsedFile()) {
    FBL_EmbededFile* ref = GetSecondFile();
    if (!ref) throw xFBL_Exception(ERR_ASSERTION_NULL, "a VarChar file without its reference file");
    OpenedFile refOpen(ref);
    OpenedFile valuesOpen(file);
    file->SetRecordsCount(n);
    file->SetHeaderDirty(true);
    file->Flush();
    ref->Flush();
    valuesOpen.Done();
    refOpen.Done();
  }
  if (FBL_BitSetFile* nulls = GetNullFile()) {
    OpenedFile open(nulls);
    nulls->SetItemsCount(n);
    open.Done();
  }
}

void BF_VarChar::LoadOldValue() {
  if (GetMethod()) return;
  mSavedIsNull = mIsNull;
  mOldIsNull = (mRecID && GetNullFile()) ? GetNullFile()->Get(mRecID) : 0;
  if (mOldIsNull) return;
  if (!mOldValue) mOldValue = new char[GetBytes()];
  u32 n = 0;
  if (mRecID) n = ReadEntry(mRecID, mOldValue, GetMaxLength());
  TookOldBytes(n);
}

void BF_VarChar::TookOldBytes(u32 count) { mOldValue[count] = '\0'; }

bool BF_VarChar::NewValueDiffer() {
  const bool isNull = IsNull();
  if (isNull != (mOldIsNull != 0)) return true;
  if (isNull) return false;
  if (!mOldValue || !Buffer()) return true;
  return std::strcmp(mOldValue, Buffer()) != 0;
}

// ---- files of the whole column -----------------------------------------------------------

void BF_VarChar::DefragmentLogical() {
  FBL_BaseField::DefragmentLogical();
  FBL_VarCharFile* file = UsedFile();
  if (!file) return;
  // The optimiser leaves the file closed after its switch: it is opened again as often
  // as it was open.
  u32 opens = 0;
  while (file->IsOpen()) {
    file->Close();
    ++opens;
  }
  std::exception_ptr failure;
  try {
    file->DefragmentLogical();
  } catch (...) {
    failure = std::current_exception();
  }
  for (u32 i = 0; i < opens; ++i) file->Open();
  if (failure) std::rethrow_exception(failure);
}

bool BF_VarChar::Diagnose_ForEmptyTable(FBL_String& report, bool verbose) {
  FBL_VarCharFile* file = UsedFile();
  if (!file || !file->ExistsOnDisk()) return true;
  OpenedFile open(file);
  const u32 pages = file->GetLogicalPageCount();
  open.Done();
  if (pages == 0) return true;
  if (verbose) {
    report += "(!) Table is empty but VarChar file has ";
    report += std::to_string(pages).c_str();
    report += "logical pages.\n";
  }
  return false;
}

bool BF_VarChar::Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose) {
  FBL_VarCharFile* file = UsedFile();
  if (!file) return true;
  OpenedFile refOpen(GetSecondFile());
  OpenedFile valuesOpen(file);
  const bool good = file->Diagnose_ForNotEmptyTable(report, verbose);
  valuesOpen.Done();
  refOpen.Done();
  return good;
}

namespace {

// Keeps the descriptor's second file out of sight for a scope: the operations of every
// field apply to it, and a VarChar field's reference file is never enciphered.
class SecondFileAside {
 public:
  explicit SecondFileAside(FBL_tagField* tag) : mTag(tag), mFile(tag ? tag->mSecondFile : nullptr) {
    if (mTag) mTag->mSecondFile = nullptr;
  }
  ~SecondFileAside() {
    if (mTag) mTag->mSecondFile = mFile;
  }
  SecondFileAside(const SecondFileAside&) = delete;
  SecondFileAside& operator=(const SecondFileAside&) = delete;

 private:
  FBL_tagField* mTag;
  FBL_EmbededFile* mFile;
};

}  // namespace

void BF_VarChar::SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) {
  FBL_VarCharFile* file = UsedFile();
  // No page read under the old cipher stays in view.
  if (file) file->GetVarCharPage()->Clear();
  {
    SecondFileAside aside(mTag);
    FBL_BaseField::SetEncryptor(cipher, direction);
  }
  FBL_DataBase* db = GetDataBase();
  if (file && db && db->IsConvertingFormat() && direction == FBL_Encryption::kDecrypt && cipher && db->IsOpen()) {
    // The key of a file an old format wrote with 32-bit offsets: its pages can be read now.
    if (file->IsOpen()) {
      file->Close();
      file->Open();
    }
    ConvertVarChar_4_2();
  }
  if (file) file->GetVarCharPage()->Clear();
}

void BF_VarChar::ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor,
                                  FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                  FBL_TSharablePtr<FBL_Encryption> newDecryptor) {
  if (FBL_VarCharFile* file = UsedFile()) file->GetVarCharPage()->Clear();
  SecondFileAside aside(mTag);
  FBL_BaseField::ChangeEncryption(oldDecryptor, newEncryptor, newDecryptor);
}

void BF_VarChar::ConvertVarChar_4_2() {
  if (IsEncrypted() && !GetEncryptor()) return;
  FBL_VarCharFile* file = UsedFile();
  if (!file) return;
  OpenedFile refOpen(GetSecondFile());
  OpenedFile valuesOpen(file);
  file->ConvertVarChar_4_2();
  valuesOpen.Done();
  refOpen.Done();
}

// ---- conversion -----------------------------------------------------------------------

void BF_VarChar::ConvertFile(FBL_BaseField* source, bool dropIndex) {
  // Every column is read record by record; a BLOB kind's BLOB file (its second file)
  // goes with its column.
  ConvertPageFile(source, dropIndex);
}

void BF_VarChar::ConvertPageFile(FBL_BaseField* source, bool dropIndex) {
  if (!source || !(source->GetFlags() & kFBL_Stored) || !source->GetValueFile()) return;
  if (!mTag) throw xFBL_Exception(ERR_ASSERTION_NULL, "conversion into a field without descriptor");
  if (mTag->mValueFile || mTag->mSecondFile)
    throw xFBL_Exception(ERR_ASSERTION_FAIL, "conversion into a field that has its files");
  FBL_Table* table = source->GetTable();
  if (!table || !table->GetTableFile())
    throw xFBL_Exception(ERR_ASSERTION_NULL, "conversion of a field without table");
  FBL_tagField* from = source->GetDescriptor();
  FBL_EmbededFile* values = from->mValueFile;
  FBL_EmbededFile* ref = from->mSecondFile;
  FBL_DataFile* data = values->GetDataFile();
  const u64 sourceValuesCode = values->GetNameCode();
  const u64 sourceRefCode = ref ? ref->GetNameCode() : 0;
  mTable = table;
  const u16 handle = source->GetHandle();
  // The names MakeFile gives, and the temporary ones on the way.
  const u64 valuesCode = FileNameCode(TableFileKind(), handle);
  const u64 refCode = FileNameCode(RefFileKind(), handle);
  const u64 newValuesCode = WithKind(valuesCode, kKindNewValues);
  const u64 newRefCode = WithKind(valuesCode, kKindNewRef);
  const u64 replacedValuesCode = FBL_ReplacedColumnCode(valuesCode);
  const u64 replacedRefCode = BF_ReplacedVarCharRefCode(valuesCode);
  // Only a VarChar source's reference file has the name the new one takes; another
  // type's second file (a BLOB file) stays where it is until it goes.
  const bool refStepsAside = ref && sourceRefCode == refCode;

  auto* newRef = new FBL_EmbededFile(data, newRefCode);
  auto* newValues = new FBL_VarCharFile(data, newValuesCode, this);
  newValues->SetRefFile(newRef);
  // A source without a NULL bitmap (a Text or BLOB column keeps NULL as no value) has its
  // NULLs marked in a new one under the name the field's bitmap has; it is nothing the
  // source reads, and passes to the field with the new files.
  FBL_NullBitmapFile* newNulls = nullptr;
  if (!from->mNullFile && !mTag->mNullFile && (mTag->mFlags & kFBL_Nullable)) {
    newNulls = new FBL_NullBitmapFile(data, FBL_NullBitmapCode(TableFileNameCode(), handle), &mTag->mValueFile);
  }
  // Source files opened here are closed again at the end.
  FBL_EmbededFile* sourceFiles[] = {values, ref, from->mNullFile};
  bool opened[3] = {};
  auto closeOpened = [&] {
    for (int i = 0; i < 3; ++i)
      if (opened[i] && sourceFiles[i]) CloseQuietly(sourceFiles[i]);
  };
  // A failure before the switch: the new files go, the source's stay as they were.
  auto abandon = [&] {
    mTag->mValueFile = nullptr;
    mTag->mSecondFile = nullptr;
    if (newNulls) mTag->mNullFile = nullptr;
    closeOpened();
    DiscardQuietly(newValues);
    DiscardQuietly(newRef);
    if (newNulls) DiscardQuietly(newNulls);
  };
  const bool sourceOpen = values->IsOpen();
  try {
    // What an earlier attempt left goes first, so that the files are written from
    // their start.
    for (const u64 code : {newValuesCode, newRefCode, replacedValuesCode, replacedRefCode})
      ThrowOutLeftover(data, code);
    // A reference file without its column (a stop in a conversion from VarChar, or into
    // it, left it beside another type's column).
    if (!refStepsAside) ThrowOutLeftover(data, refCode);
    if (newNulls) {
      ThrowOutLeftover(data, newNulls->GetNameCode());
      newNulls->Create();
      newNulls->Open();
      mTag->mNullFile = newNulls;
    }
    // The new values keep the source's ciphers; the reference file has none.
    newValues->SetEncryptor(source->GetEncryptor(), FBL_Encryption::kEncrypt);
    newValues->SetEncryptor(source->GetDecryptor(), FBL_Encryption::kDecrypt);
    newRef->Create();
    newValues->Create();
    newRef->Open();
    newValues->Open();
    for (int i = 0; i < 3; ++i) {
      if (sourceFiles[i] && !sourceFiles[i]->IsOpen()) {
        sourceFiles[i]->Open();
        opened[i] = true;
      }
    }
    mTag->mValueFile = newValues;
    mTag->mSecondFile = newRef;
    FBL_DataBaseFile* records = table->GetTableFile();
    const u32 n = table->GetMaxRecID();
    for (u32 r = 1; r <= n; ++r) {
      if (records->Get(r)) {
        source->ReadRecord(r, nullptr);
        Assign(*source);
      } else {
        // A hole keeps an empty entry, not NULL (as a delete leaves it).
        SetBlank();
        mIsNull = 0;
      }
      WriteRecord(r);
      FBL_TickYield();
    }
    newValues->SetHeaderDirty(true);
    newValues->Flush();
    newRef->Flush();
    if (newNulls) newNulls->Flush();
  } catch (...) {
    abandon();
    throw;
  }

  // The switch: 1, 2. the source's files step aside; 3, 4. the new ones take the names,
  // the value file last (with it the switch is complete). A failure renames back what
  // moved, each on its own: the source keeps its files.
  bool valuesAside = false;
  bool refAside = false;
  bool newRefNamed = false;
  try {
    valuesAside = values->ChangeName(replacedValuesCode);
    if (!valuesAside) throw xFBL_Exception(ERR_DATAFILE, "the column cannot step aside for its conversion");
    if (refStepsAside) {
      refAside = ref->ChangeName(replacedRefCode);
      if (!refAside) throw xFBL_Exception(ERR_DATAFILE, "the reference file cannot step aside for its conversion");
    }
    newRefNamed = newRef->ChangeName(refCode);
    if (!newRefNamed || !newValues->ChangeName(valuesCode))
      throw xFBL_Exception(ERR_DATAFILE, "the converted column cannot take the column's name");
  } catch (...) {
    struct Moved {
      bool moved;
      FBL_EmbededFile* file;
      u64 code;
    };
    for (const Moved& m : {Moved{newRefNamed, newRef, newRefCode}, Moved{refAside, ref, sourceRefCode},
                           Moved{valuesAside, values, sourceValuesCode}}) {
      if (!m.moved) continue;
      try {
        m.file->ChangeName(m.code);
      } catch (...) {
      }
    }
    abandon();
    throw;
  }
  // 5. The new files are this field's, open as the source's were.
  from->mValueFile = nullptr;
  from->mSecondFile = nullptr;
  if (opened[2]) CloseQuietly(sourceFiles[2]);
  if (!sourceOpen) {
    newValues->Close();
    newRef->Close();
    if (newNulls) newNulls->Close();
  }
  // 6. What they replace goes; a failure leaves a leftover the next open or conversion
  // throws out first.
  std::exception_ptr failure;
  for (FBL_EmbededFile* replaced : {values, ref}) {
    if (!replaced) continue;
    try {
      replaced->ThrowOut();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    CloseQuietly(replaced);
    CloseFully(replaced);
    delete replaced;
  }
  // 7.
  if (dropIndex && from->mIndex) {
    source->ThrowOutIndex(true);
    delete from->mIndex;
    from->mIndex = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

std::vector<char> BF_VarChar::KeptValue() const {
  u32 n = 0;
  const char* bytes = StoredBytes(n);
  return bytes ? std::vector<char>(bytes, bytes + n) : std::vector<char>();
}

void BF_VarChar::PutBackValue(const std::vector<char>& value) {
  Take(value.empty() ? "" : value.data(), static_cast<u32>(value.size()));
}

BF_VarChar* BF_VarChar::NewSibling(u16 maxLength) const { return new BF_VarChar(mName.c_str(), maxLength, 0); }

void BF_VarChar::SetMaxLength(u16 n, bool store) {
  if (n == GetMaxLength() && Buffer()) return;
  // The conversion reads the values through this field's buffer: the value is kept.
  const std::vector<char> kept = KeptValue();
  const u32 isNull = mIsNull;
  const u32 changed = mChanged;
  auto putBack = [&] {
    PutBackValue(kept);
    mIsNull = isNull;
    mChanged = changed;
  };
  std::exception_ptr failure;
  if (mTable && !IsMethod() && GetValueFile()) {
    std::unique_ptr<BF_VarChar> temp(NewSibling(n));
    temp->SetLanguage(GetLanguage(), false);
    temp->SetCompareFunction(GetCompareFunction());
    try {
      temp->ConvertPageFile(this, n < GetMaxLength());
    } catch (...) {
      // Failed before the switch: the field is on its files as they were. After it (the
      // replaced files not thrown out) the new files are the field's all the same.
      if (!temp->mTag->mValueFile) {
        putBack();
        throw;
      }
      failure = std::current_exception();
    }
    // The new files become this field's.
    mTag->mValueFile = temp->mTag->mValueFile;
    mTag->mSecondFile = temp->mTag->mSecondFile;
    temp->mTag->mValueFile = nullptr;
    temp->mTag->mSecondFile = nullptr;
    UsedFile();
  }
  Resize(n);
  putBack();
  if (store) {
    if (FBL_SysItemServices* items = StoringItems()) {
      items->SetProperty(mTag->mSysRecID, kOBL_PropMaxLength, static_cast<i32>(n));
      items->Flush();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- BF_VarBinary ---------------------------------------------------------------------

BF_VarBinary::BF_VarBinary() = default;

BF_VarBinary::BF_VarBinary(const char* name, u16 maxLength, u16 flags)
    : BF_VarChar(name, maxLength, static_cast<u16>(flags & ~(kFBL_Indexed | kFBL_ByWords))) {
  if (mTag) mTag->mType = kTypeVarBinary;
}

BF_VarBinary::~BF_VarBinary() = default;

u16 BF_VarBinary::GetDataLength() const {
  Settle();
  return mDataLength;
}

void BF_VarBinary::Put(const void* data, u32 n) {
  mPending = 0;
  char* buffer = Buffer();
  const u32 kept = buffer ? std::min<u32>(n, GetMaxLength()) : 0;
  // The bytes may overlap the buffer (a self-assignment).
  if (kept) std::memmove(buffer, data, kept);
  mDataLength = static_cast<u16>(kept);
  mIsNull = 0;
  mChanged = 1;
}

void BF_VarBinary::SetBlank() {
  BF_STRING::SetBlank();
  mDataLength = 0;
}

void BF_VarBinary::Assign(FBL_BaseField& source) {
  if (&source == this) return;
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  if (source.IsNull()) {
    SetBlank();
    return;
  }
  const u8 type = source.GetType();
  if (type == kTypeString || type == kTypeVarChar) {
    const char* text = static_cast<const char*>(source.GetValue());
    Put(text, text ? TextLength(text, source.GetBytes()) : 0);
  } else if (type == kTypeText || type == kTypeBLOB) {
    // Only what fits is read; an empty BLOB gives an empty value.
    std::vector<char> bytes;
    if (auto* blob = dynamic_cast<BF_BLOB*>(&source)) {
      bytes.resize(std::min<u32>(blob->GetDataSize(), GetMaxLength()));
      if (!bytes.empty()) blob->ReadBLOBData(bytes.data(), static_cast<u32>(bytes.size()), 0);
    } else if (auto* text = dynamic_cast<BF_TextValue*>(&source)) {
      bytes.resize(std::min<u32>(text->GetDataSize(), GetMaxLength()));
      if (!bytes.empty()) text->ReadBLOBData(bytes.data(), static_cast<u32>(bytes.size()), 0);
    }
    Put(bytes.data(), static_cast<u32>(bytes.size()));
  } else if (type == kTypeFixedBinary || type == kTypeVarBinary) {
    Put(source.GetValue(), BF_BinarySourceLength(source));
  } else {
    Put(source.GetValue(), source.GetValue() ? source.GetBytes() : 0);
  }
}

void BF_VarBinary::DoMethod(u32 recID, void* buffer) {
  OBL_Item* method = GetMethod();
  if (!method || !Buffer()) {
    FBL_BaseField::DoMethod(recID, buffer);
    return;
  }
  mRecID = recID;
  char* into = buffer ? static_cast<char*>(buffer) : Buffer();
  const char* end = method->str_val(recID, into, GetBytes());
  mIsNull = method->mIsNull != 0;
  mDataLength = mIsNull || !end ? 0 : static_cast<u16>(std::min<u32>(static_cast<u32>(end - into), GetMaxLength()));
}

FBL_String* BF_VarBinary::GetString(u32 max) {
  if (IsMethod()) DoMethod(mRecID, Buffer());
  if (IsNull() || !Buffer()) return new FBL_String();
  return FBL_DataToHexString(reinterpret_cast<const unsigned char*>(Buffer()), std::min<u32>(mDataLength, max), false,
                             0);
}

FBL_String* BF_VarBinary::GetXMLString(u32 indent) {
  if (IsMethod()) DoMethod(mRecID, Buffer());
  auto* text = new FBL_String();
  if (IsNull() || mDataLength == 0 || !Buffer()) return text;
  std::unique_ptr<FBL_String> hex(
      FBL_DataToHexString(reinterpret_cast<const unsigned char*>(Buffer()), mDataLength, false, indent));
  *text += "\n";
  *text += *hex;
  *text += "\n";
  for (u32 i = 0; i < indent; ++i) *text += '\t';
  return text;
}

char* BF_VarBinary::GetString(char* buffer, u16 size) {
  if (!buffer) return buffer;
  if (IsMethod()) DoMethod(mRecID, Buffer());
  if (IsNull() || !Buffer()) {
    if (size) buffer[0] = '\0';
    return buffer;
  }
  const u32 n = std::min<u32>(mDataLength, size);
  std::memcpy(buffer, Buffer(), n);
  return buffer + n;
}

void BF_VarBinary::SetString(const char* text) {
  if (!text) text = "";
  Put(text, static_cast<u32>(std::strlen(text)));
}

void BF_VarBinary::SetXMLString(FBL_String& text) {
  if (!text.GetBuffer()) return;
  u32 n = text.GetLength();
  std::unique_ptr<unsigned char[]> bytes(FBL_DataFromHexString(text.c_str(), n));
  if (!bytes) return;
  Put(bytes.get(), n);
}

void BF_VarBinary::SetFlags(u16 flags, bool store) {
  flags = static_cast<u16>(flags & ~(kFBL_Indexed | kFBL_ByWords));
  if (flags) FBL_BaseField::SetFlags(flags, store);
}

const char* BF_VarBinary::StoredBytes(u32& length) const {
  length = mDataLength;
  return Buffer();
}

void BF_VarBinary::TookBytes(char*, u32 count, bool own) {
  if (own) mDataLength = static_cast<u16>(count);
}

u32 BF_VarBinary::ReadRecord(u32 recID, char* buffer) { return Read(recID, buffer, GetMaxLength()); }

void BF_VarBinary::CopyValueToOld() {
  if (IsMethod() || !mOldValue) return;
  mOldIsNull = mIsNull;
  if (mIsNull) return;
  if (mDataLength) std::memcpy(mOldValue, Buffer(), mDataLength);
  mOldDataLength = mDataLength;
}

void BF_VarBinary::TookOldBytes(u32 count) { mOldDataLength = static_cast<u16>(count); }

bool BF_VarBinary::NewValueDiffer() {
  const bool isNull = IsNull();
  if (isNull != (mOldIsNull != 0)) return true;
  if (isNull) return false;
  if (!mOldValue || !Buffer()) return true;
  return mDataLength != mOldDataLength || std::memcmp(Buffer(), mOldValue, mDataLength) != 0;
}

void BF_VarBinary::SwapToOldValue() {
  const bool swaps = IsChanged();
  BF_VarChar::SwapToOldValue();
  if (swaps && mOldValue) std::swap(mDataLength, mOldDataLength);
}

void BF_VarBinary::SwapFromOldValue() {
  const bool swaps = IsChanged();
  BF_VarChar::SwapFromOldValue();
  if (swaps && mOldValue) std::swap(mDataLength, mOldDataLength);
}

std::vector<char> BF_VarBinary::KeptValue() const {
  const char* bytes = Buffer();
  return bytes ? std::vector<char>(bytes, bytes + mDataLength) : std::vector<char>();
}

void BF_VarBinary::PutBackValue(const std::vector<char>& value) {
  const u32 isNull = mIsNull;
  Put(value.data(), static_cast<u32>(value.size()));
  mIsNull = isNull;
}

BF_VarChar* BF_VarBinary::NewSibling(u16 maxLength) const { return new BF_VarBinary(mName.c_str(), maxLength, 0); }

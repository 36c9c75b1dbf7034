// The field operations that rewrite a whole column: putting the field's files under a
// cipher or changing it, filling a new field's column from a field of another type,
// defragmenting the index, and checking the column against its table for the diagnose
// report.
//
// Invariants kept here:
// - A conversion writes its new column into a temporary file of kind -1 (named by the
//   source's table file id and handle) and touches nothing of the source until that
//   file is whole and flushed. A leftover file of that name (an earlier attempt that
//   stopped) is thrown out first; a failure before the switch throws out what was made,
//   so the source stays as it was and a retry starts from an empty file.
// - The switch, in order: 1. the source's value file renamed to its replaced name (kind
//   kFBL_KindReplacedColumn, which a container opened after a stop keeps; -2 for a
//   temporary table); 2. the new file renamed to the column's kind 3 (a failure renames
//   the source's back and throws the new one out); 3. the new file given to the field;
//   4. the source's value file (and page file) thrown out, its index too when asked. A
//   failure in 4 leaves the conversion done and a leftover replaced column, which the
//   next open (FBL_BaseField::Open) or conversion of the column throws out first. After
//   a stop between 1 and 2 the open gives the replaced column its name back.
// - A BLOB kind keeps NULL as no value, without a bitmap: for a Nullable field its NULLs
//   (live records only) are marked in a new bitmap under the field's bitmap name, made
//   and flushed with the new column and given to the field with it.
// - Values are read in the source's stored order (ConvertToNative) and written in the
//   new file's (ConvertFromNative), whatever the two data files' orders are.
// - A change of cipher leaves each file either under its old pair (nothing done) or
//   re-enciphered under the new one; the index, which is built from the records, is
//   thrown out and built again under the new pair at its next open.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_task.h"
#include "foundation/fbl_value_text.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_file_scopes.h"
#include "kernel/fbl_null_bitmap_file.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_page_file.h"

namespace {

// The kinds a conversion's new files have until they take the column's place.
constexpr i16 kKindConvertedValues = -1;

// The unit an enciphered file keeps its length in.
constexpr u64 kCipherUnit = 1024;

// Records converted per read and write of the columns.
constexpr u32 kBatchRecords = 4096;

// A key of no bytes is no key.
FBL_TSharablePtr<FBL_EncryptionKey> RealKey(const FBL_TSharablePtr<FBL_EncryptionKey>& key) {
  return key && key->GetLength() != 0 ? key : FBL_TSharablePtr<FBL_EncryptionKey>();
}

FBL_TSharablePtr<FBL_Encryption> CipherOf(const FBL_TSharablePtr<FBL_EncryptionKey>& key,
                                          FBL_Encryption::Direction direction) {
  return FBL_TSharablePtr<FBL_Encryption>(FBL_CreateEncryptor(kFBL_Blowfish, key, direction));
}

bool SameCipher(const FBL_TSharablePtr<FBL_Encryption>& a, const FBL_TSharablePtr<FBL_Encryption>& b) {
  return a && b && a->IsEqual(b);
}

// Closes, throws out and deletes a file of the source that the new column replaces.
void DropFile(FBL_EmbededFile*& slot) {
  FBL_EmbededFile* file = slot;
  if (!file) return;
  // Thrown out while still open: a failure leaves the column as it was, open.
  file->ThrowOut();
  CloseFully(file);
  slot = nullptr;
  delete file;
}

// Sets a file's length, opening it for the change when it is closed.
void SetFileLength(FBL_EmbededFile& file, u64 length) {
  const bool opened = !file.IsOpen();
  if (opened) file.Open();
  try {
    const u64 old = file.GetLength();
    if (old != length) {
      file.SetLength(length);
      if (length > old) file.FillByZero(old, length - old);
    }
  } catch (...) {
    if (opened) {
      try {
        file.Close();
      } catch (...) {
      }
    }
    throw;
  }
  if (opened) file.Close();
}

FBL_String Decimal(u64 n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
  return FBL_String(digits);
}

bool IsBLOBKind(u8 type) {
  return type == kTypeBLOB || type == kTypeText || type == kTypePicture || type == kTypeSound || type == kTypeMovie;
}

}  // namespace

// ---- byte order and column length ---------------------------------------------------

void FBL_BaseField::ConvertFromNative(void* value, u32 length) { ConvertToNative(value, length); }

u64 FBL_BaseField::GetColumnLength(u32 maxRecID) const { return static_cast<u64>(maxRecID) * GetBytes(); }

void FBL_BaseField::PutSlot(char* slot) {
  if (void* value = GetValue())
    std::memcpy(slot, value, GetBytes());
  else
    std::memset(slot, 0, GetBytes());
}

void FBL_BaseField::TakeSlot(const char* slot) {
  if (void* value = GetValue()) std::memcpy(value, slot, GetBytes());
  mIsNull = 0;
}

// ---- encryption -----------------------------------------------------------------

void FBL_BaseField::SetEncryption(FBL_TSharablePtr<FBL_EncryptionKey> key) {
  FBL_DataBase* db = GetDataBase();
  if (!db || !db->IsOpen()) throw xFBL_DatabaseIsNotOpened();
  if (!IsEncrypted()) throw xFBL_WrongEncryptionKey();
  key = RealKey(key);
  FBL_TSharablePtr<FBL_Encryption> encryptor = CipherOf(key, FBL_Encryption::kEncrypt);
  if (!encryptor) throw xFBL_Exception(ERR_WRONG_ENCRYPTION_KEY, "no key for an encrypted field");
  FBL_TSharablePtr<FBL_Encryption> decryptor = CipherOf(key, FBL_Encryption::kDecrypt);
  // The key is checked against the example text stored with the field; without one it
  // can only be the key the field's files are read with already: any other would read
  // (and later write) the column as noise.
  FBL_SysItemServices* items = StoringItems();
  std::unique_ptr<FBL_String> example(items ? items->GetPropertyValue(mTag->mSysRecID, kOBL_PropEncryptedExample)
                                            : nullptr);
  if (example && !example->IsEmpty()) {
    const char* made = encryptor->GetExampleString();
    if (!made || std::strcmp(made, example->c_str()) != 0)
      throw xFBL_Exception(ERR_WRONG_ENCRYPTION_KEY, "the key does not match the field's encryption");
  } else if (!SameCipher(GetDecryptor(), decryptor)) {
    throw xFBL_Exception(ERR_WRONG_ENCRYPTION_KEY, "the field's key cannot be checked");
  }
  SetEncryptor(encryptor, FBL_Encryption::kEncrypt);
  SetEncryptor(decryptor, FBL_Encryption::kDecrypt);
  // Read again under the new pair.
  FBL_EmbededFile* values = GetValueFile();
  if (values && values->IsOpen()) {
    Close();
    Open();
  }
}

void FBL_BaseField::ChangeEncryption(FBL_TSharablePtr<FBL_EncryptionKey> oldKey,
                                     FBL_TSharablePtr<FBL_EncryptionKey> newKey) {
  const bool encrypted = IsEncrypted();
  oldKey = encrypted ? RealKey(oldKey) : FBL_TSharablePtr<FBL_EncryptionKey>();
  newKey = RealKey(newKey);
  FBL_TSharablePtr<FBL_Encryption> oldDecryptor = CipherOf(oldKey, FBL_Encryption::kDecrypt);
  FBL_TSharablePtr<FBL_Encryption> present = GetDecryptor();
  if (encrypted && !SameCipher(present, oldDecryptor)) throw xFBL_WrongEncryptionKey();
  FBL_TSharablePtr<FBL_Encryption> newEncryptor = CipherOf(newKey, FBL_Encryption::kEncrypt);
  FBL_TSharablePtr<FBL_Encryption> newDecryptor = CipherOf(newKey, FBL_Encryption::kDecrypt);
  ChangeEncryption(present, newEncryptor, newDecryptor);
  if (FBL_SysItemServices* items = StoringItems()) {
    items->SetProperty(mTag->mSysRecID, kOBL_PropEncrypted, newEncryptor ? 1 : 0);
    const bool ownKey = newEncryptor && !(mBaseObject && SameCipher(mBaseObject->GetEncryptor(), newEncryptor));
    if (ownKey && newEncryptor->GetExampleString())
      items->SetProperty(mTag->mSysRecID, kOBL_PropEncryptedExample, newEncryptor->GetExampleString());
    items->Flush();
  }
  if (mBaseObject) mBaseObject->Flush();
}

void FBL_BaseField::ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor,
                                     FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                     FBL_TSharablePtr<FBL_Encryption> newDecryptor) {
  if (!mTag) return;
  FBL_TSharablePtr<FBL_Encryption> present = GetDecryptor();
  if (present ? !SameCipher(present, oldDecryptor) : bool(oldDecryptor)) return;
  // A value read put off is made under the cipher it was stored with.
  Settle();
  if (FBL_EmbededFile* values = GetValueFile()) {
    values->ChangeEncryption(oldDecryptor, newEncryptor, newDecryptor);
    // Plain again: the file holds the column and no cipher unit past it.
    if (!newEncryptor && mTable && values->ExistsOnDisk()) SetFileLength(*values, GetColumnLength(mTable->GetMaxRecID()));
  }
  if (FBL_EmbededFile* second = GetSecondFile()) second->ChangeEncryption(oldDecryptor, newEncryptor, newDecryptor);
  if (FBL_SecondaryIndex* index = GetIndex()) {
    // Built again from the records, under the new pair, when it is next opened.
    index->ThrowOut();
    index->SetEncryptor(newEncryptor, FBL_Encryption::kEncrypt);
    index->SetEncryptor(newDecryptor, FBL_Encryption::kDecrypt);
  }
}

// ---- conversion -----------------------------------------------------------------

void FBL_BaseField::ConvertFile(FBL_BaseField* source, bool throwOutIndex) {
  if (!source || !(source->GetFlags() & kFBL_Stored) || !source->GetValueFile()) return;
  if (source->GetType() == kTypeVarChar || source->GetType() == kTypeVarBinary) {
    ConvertPageFile(source, throwOutIndex);
    return;
  }
  // A BLOB kind's slot is a reference: its values are read by record, and its BLOB file
  // goes with its column. A BLOB target gives its BLOB file itself (BF_BLOB::ConvertFile).
  FillColumnFrom(source, IsBLOBKind(source->GetType()), throwOutIndex);
}

void FBL_BaseField::ConvertPageFile(FBL_BaseField* source, bool throwOutIndex) {
  if (!source || !(source->GetFlags() & kFBL_Stored) || !source->GetValueFile()) return;
  FillColumnFrom(source, true, throwOutIndex);
}

void FBL_BaseField::FillColumnFrom(FBL_BaseField* source, bool byRecord, bool throwOutIndex) {
  if (!mTag) throw xFBL_Exception(ERR_ASSERTION_NULL, "conversion into a field without descriptor");
  if (mTag->mValueFile) throw xFBL_Exception(ERR_ASSERTION_FAIL, "conversion into a field that has a column");
  FBL_Table* table = source->GetTable();
  // The new column lies where the source's does, under the name MakeFile gives a
  // column of the table's kind (a system or temporary table's too).
  FBL_DataFile* main = source->GetValueFile()->GetDataFile();
  if (!table || !main) throw xFBL_Exception(ERR_ASSERTION_NULL, "conversion of a field without table or data file");
  const u64 tableCode = source->TableFileNameCode();
  const u16 handle = source->GetHandle();
  const u64 tempCode = FBL_MakeNameCode(FBL_NameCodeId(tableCode), kKindConvertedValues, handle);
  const u64 columnCode = FBL_MakeNameCode(FBL_NameCodeId(tableCode), FBL_NameCodeKind(tableCode), handle);
  const u64 replacedCode = FBL_ReplacedColumnCode(columnCode);
  FBL_EmbededFile* values = source->GetValueFile();
  const u32 n = table->GetMaxRecID();
  const u32 s = source->GetBytes();
  const u32 d = GetBytes();

  auto* temp = new FBL_EmbededFile(main, tempCode);
  // A BLOB kind keeps NULL as no value, without a bitmap: a Nullable field gets one with
  // the source's NULLs marked, under the name its bitmap has; it passes to the field with
  // the column.
  FBL_NullBitmapFile* nulls = nullptr;
  if (byRecord && IsBLOBKind(source->GetType()) && !source->mTag->mNullFile && !mTag->mNullFile &&
      (mTag->mFlags & kFBL_Nullable) && GetType() != kTypeObjectPtr)
    nulls = new FBL_NullBitmapFile(main, FBL_NullBitmapCode(tableCode, handle), &mTag->mValueFile);
  try {
    // The new column keeps the source's ciphers.
    temp->SetEncryptor(source->GetEncryptor(), FBL_Encryption::kEncrypt);
    temp->SetEncryptor(source->GetDecryptor(), FBL_Encryption::kDecrypt);
    // What an earlier attempt left goes first, so the column is written from its start.
    if (temp->ExistsOnDisk()) temp->ThrowOut();
    {
      FBL_EmbededFile leftover(values->GetDataFile(), replacedCode);
      if (leftover.ExistsOnDisk()) leftover.ThrowOut();
    }
    temp->Create();
    temp->Open();
    if (nulls) {
      if (nulls->ExistsOnDisk()) nulls->ThrowOut();
      nulls->Create();
      nulls->Open();
    }
    if (GetType() == kTypeObjectPtr) {
      SetFileLength(*temp, static_cast<u64>(n) * d);
    } else {
      const bool sourceSwapped = source->IsSwapped();
      const bool targetSwapped = main->IsSwapped();
      const bool sourceOpened = !values->IsOpen();
      if (sourceOpened) values->Open();
      try {
        std::vector<char> in(byRecord ? 0 : static_cast<size_t>(kBatchRecords) * s);
        std::vector<char> out(static_cast<size_t>(kBatchRecords) * d);
        const u64 stored = values->GetLength();
        temp->SetPosition(0);
        for (u32 first = 1; first <= n && first != 0;) {
          const u32 count = std::min<u32>(kBatchRecords, n - first + 1);
          if (!byRecord) {
            // Slots past the file's end (records never written) read as zeros.
            const u64 at = static_cast<u64>(first - 1) * s;
            const u64 want = static_cast<u64>(count) * s;
            const u64 have = at < stored ? std::min<u64>(want, stored - at) : 0;
            std::fill(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(want), 0);
            if (have) {
              values->SetPosition(at);
              values->Read(in.data(), static_cast<u32>(have));
            }
          }
          for (u32 i = 0; i < count; ++i) {
            const u32 r = first + i;
            if (byRecord) {
              source->ReadRecord(r, nullptr);
            } else {
              char* stored = in.data() + static_cast<size_t>(i) * s;
              if (sourceSwapped) source->ConvertToNative(stored, s);
              source->TakeSlot(stored);
            }
            Assign(*source);
            if (nulls && IsNull() && table->GetTableFile()->Get(r)) nulls->Set(r, true);
            char* slot = out.data() + static_cast<size_t>(i) * d;
            PutSlot(slot);
            if (targetSwapped) ConvertFromNative(slot, d);
            FBL_TickYield();
          }
          temp->Write(out.data(), count * d);
          first += count;
        }
      } catch (...) {
        if (sourceOpened) {
          try {
            values->Close();
          } catch (...) {
          }
        }
        throw;
      }
      if (sourceOpened) values->Close();
    }
    // What the new column names (a BLOB file's chains) is on the disk before it is.
    if (mTag->mSecondFile) mTag->mSecondFile->Flush();
    if (nulls) nulls->Flush();
    temp->Flush();
  } catch (...) {
    DiscardQuietly(temp);
    if (nulls) DiscardQuietly(nulls);
    throw;
  }

  // The switch. 1. The source's column steps aside under its replaced name; 2. the new
  // column takes the column's name (a failure puts the source's back); 3. the new column
  // is the field's; 4. what it replaces goes.
  FBL_EmbededFile* replaced = values;
  try {
    if (!replaced->ChangeName(replacedCode))
      throw xFBL_Exception(ERR_DATAFILE, "the column cannot step aside for its conversion");
    try {
      if (!temp->ChangeName(columnCode))
        throw xFBL_Exception(ERR_DATAFILE, "the converted column cannot take the column's name");
    } catch (...) {
      try {
        replaced->ChangeName(columnCode);
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    DiscardQuietly(temp);
    if (nulls) DiscardQuietly(nulls);
    throw;
  }
  mTag->mValueFile = temp;
  if (nulls) mTag->mNullFile = nulls;
  source->mTag->mValueFile = nullptr;
  // A failure from here on leaves the conversion done: what was not thrown out yet is a
  // leftover the next conversion of the column throws out first.
  try {
    replaced->ThrowOut();
  } catch (...) {
    try {
      CloseFully(replaced);
    } catch (...) {
    }
    delete replaced;
    throw;
  }
  CloseFully(replaced);
  delete replaced;
  // A second file the new field took over (a BLOB file whose chains it shares) stays.
  if (byRecord && source->mTag->mSecondFile != mTag->mSecondFile) DropFile(source->mTag->mSecondFile);
  if (throwOutIndex && source->mTag->mIndex) {
    source->ThrowOutIndex(true);
    delete source->mTag->mIndex;
    source->mTag->mIndex = nullptr;
  }
}

// ---- defragmenting and diagnosis ---------------------------------------------------

void FBL_BaseField::DefragmentLogical() {
  if ((GetFlags() & kFBL_Indexed) && !GetIndex()) MakeIndexes();
  if (auto* pages = dynamic_cast<FBL_PageFile*>(GetIndex())) pages->DefragmentLogical();
}

bool FBL_BaseField::Diagnose(FBL_String& report, bool verbose) {
  if (verbose) {
    report += "-----> Field: \"";
    report += mName;
    report += "' of type ";
    report += FBL_GetTypeName(GetType());
    report += "\n";
  }
  bool ok = true;
  FBL_String text;
  if (!IsMethod()) {
    const bool empty = !mTable || mTable->GetRecordCount() == 0;
    ok = empty ? Diagnose_ForEmptyTable(text, verbose) : Diagnose_ForNotEmptyTable(text, verbose);
  }
  if (verbose) {
    if (ok) {
      report += "All right.\n\n";
    } else {
      report += "Problems found!\n\n";
      report += text;
      report += "\n\n";
    }
  }
  return ok;
}

bool FBL_BaseField::Diagnose_ForEmptyTable(FBL_String& text, bool verbose) {
  FBL_EmbededFile* values = GetValueFile();
  const u64 length = values ? values->GetLength() : 0;
  if (length == 0) return true;
  if (verbose) {
    text += "Table is empty but size of field file is ";
    text += Decimal(length);
    text += "\n";
  }
  return false;
}

bool FBL_BaseField::Diagnose_ForNotEmptyTable(FBL_String& text, bool verbose) {
  FBL_EmbededFile* values = GetValueFile();
  const u64 length = values ? values->GetLength() : 0;
  const u32 maxRecID = mTable ? mTable->GetMaxRecID() : 0;
  const u32 bytes = GetBytes();
  const u64 count = bytes ? length / bytes : 0;
  const u64 expected = GetColumnLength(maxRecID);
  // An enciphered file keeps whole 1 KB units: up to one unit past the column is its.
  const bool rounded = GetEncryptor() && length % kCipherUnit == 0 && length > expected &&
                       length - expected < kCipherUnit;
  if (count == maxRecID || rounded) return true;
  if (verbose) {
    text += "(!) Table has ";
    text += Decimal(maxRecID);
    text += " physical records";
    text += " but field has ";
    text += Decimal(count);
    text += "\n";
  }
  return false;
}

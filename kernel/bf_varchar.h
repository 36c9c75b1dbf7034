// BF_VarChar (type 26) and BF_VarBinary (type 25): fields whose values take only the
// bytes they need. Instead of a column of fixed slots a field keeps its values in a
// VarChar page file (FBL_VarCharFile, its value file) with that file's reference file
// (its second file, never enciphered); every record id 1 ... the table's highest has an
// entry there, a NULL or deleted record an empty one.
//
// BF_VarChar is a String field (BF_STRING) in everything but its storage: the value
// buffer of maximum length + 1 bytes holding a zero-terminated text, the language, the
// index keys and searches, the character set of a data file of the other byte order
// (text translated on the way to and from the file). BF_VarBinary keeps raw bytes and
// their count (the data length) in the same buffer: never indexed, no translation, a
// hexadecimal text form.
//
// Callers guarantee what FBL_BaseField asks; the field's files are open while records
// are written; the file object of a descriptor shared by several field objects is told
// which one uses it at each operation (the field sets itself as the file's field).
#pragma once

#include <vector>

#include "kernel/bf_binary_value.h"
#include "kernel/bf_string.h"
#include "storage/fbl_varchar_file.h"

// Kinds of a VarChar field's reference file, by its table's kind (ordinary, system,
// temporary table), and of a reference file between its conversion's switch and its
// throwing out (the value file's replaced copy is the column's, kFBL_KindReplacedColumn):
// kept by a container opened after a stop, so that the field's open finds it.
enum : i16 {
  kFBL_KindVarCharRef = 12,
  kFBL_KindSystemVarCharRef = 14,
  kFBL_KindTemporaryVarCharRef = -12,
  kFBL_KindReplacedVarCharRef = 16
};

// The name of a reference file's replaced copy, by its column's name (a temporary table's
// is temporary too).
u64 BF_ReplacedVarCharRefCode(u64 columnCode);

class BF_VarChar : public BF_STRING, public FBL_VarCharField {
 public:
  BF_VarChar();
  BF_VarChar(const char* name, u16 maxLength, u16 flags);
  ~BF_VarChar() override;

  // The text as SetString takes it (a VarBinary: its bytes, raw).
  BF_VarChar& operator=(const char* text) {
    SetString(text);
    return *this;
  }

  // The value file as a VarChar file (null without one).
  FBL_VarCharFile* GetVarCharFile() const;

  // What the VarChar file asks.
  u32 GetMaxTextLength() const override { return GetMaxLength(); }
  u32 GetMaxRecID() const override;
  bool RecordExists(u32 recID) const override;

  // The value file's own defragmentation after the index's.
  void DefragmentLogical() override;
  // False, with "(!) Table is empty but VarChar file has <n>logical pages.\n" when
  // verbose, for a value file that still has pages.
  bool Diagnose_ForEmptyTable(FBL_String& report, bool verbose) override;
  // The VarChar file's check of every page against the table.
  bool Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose) override;
  // The VarChar file and its reference file (named by the table file's id and kind and
  // the handle; the reference kind by the table's kind), the NULL bitmap, the ciphers.
  void MakeFile(u16 handle) override;
  // A conversion's switch that a stop cut short is put right first (bf_varchar.cpp): the
  // field opens on its old files or on its new ones, both whole; then the files open.
  void Open() override;
  // Entries for record ids 1 ... n exactly (both files flushed), then the NULL bitmap.
  void SetRecordsCount(u32 n) override;
  // Loads record recID into the field (buffer null: NULL flag from the bitmap, a NULL
  // record reads as the empty text) or reads its stored text into buffer, which holds
  // maximum length + 1 bytes; at most the maximum length is read, then a zero byte.
  // Returns the text's length. Record id 0 means the current record.
  u32 ReadRecord(u32 recID, char* buffer) override;
  // The same into a buffer of max bytes (0: maximum length + 1): at most max - 1 bytes
  // of text, never more than the maximum length, and a zero byte; so never more than
  // max bytes are written.
  u32 ReadRecord(u32 recID, char* buffer, u32 max) override;
  // The NULL bit (a method field computes its value first), then the text as the
  // record's entry; a NULL value is stored as an empty entry.
  void WriteRecord(u32 recID) override;
  // The record's entry becomes empty and its NULL bit is cleared; the field's value is
  // left as it is (the table may still read it).
  void DeleteRecord(u32 recID) override;
  // Another type's column into this field's new files, read as ConvertPageFile reads
  // (a BLOB kind's BLOB file, its second file, goes with its column).
  void ConvertFile(FBL_BaseField* source, bool dropIndex) override;
  // source's values, record by record through its ReadRecord and this field's Assign,
  // into new files that then take the source's place (invariants in bf_varchar.cpp). A
  // Nullable field converted from a source without a NULL bitmap (a Text or BLOB column)
  // gets a new one with the source's NULLs.
  void ConvertPageFile(FBL_BaseField* source, bool dropIndex) override;
  // A page file keeps whole pages: its length is the column's.
  u64 GetColumnLength(u32 maxRecID) const override;
  // Value file and index only: the reference file is never enciphered. While the
  // database converts an old format, a decryptor given to an open database runs
  // ConvertVarChar_4_2. No page read under the old cipher stays in view.
  void SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) override;
  using FBL_BaseField::ChangeEncryption;
  // The value file re-enciphered and the index made again under the new pair, as for
  // every field, the reference file left plain; nothing for a wrong old decryptor.
  void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor, FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                        FBL_TSharablePtr<FBL_Encryption> newDecryptor) override;
  void LoadOldValue() override;
  // The texts compared up to their zero bytes (the buffer is not zeroed past the text).
  bool NewValueDiffer() override;
  // A new maximum length: new files of the new page layout replace the field's (values
  // cut when shrinking, the index then thrown out), the buffer is made again with the
  // current value cut to n, and with store the "MaxLength" item is written.
  void SetMaxLength(u16 n, bool store) override;

  // A file written with 32-bit offsets brought to 16-bit ones (FBL_VarCharFile); nothing
  // for an encrypted field that has no cipher yet (it runs when the key arrives).
  void ConvertVarChar_4_2();

 protected:
  // The stored bytes of the current value and their count (a text up to its zero byte).
  virtual const char* StoredBytes(u32& length) const;
  // count bytes were read into buffer (own: the field's buffer, as its value).
  virtual void TookBytes(char* buffer, u32 count, bool own);
  // count bytes were read into the old value.
  virtual void TookOldBytes(u32 count);
  // The temporary field of the same type and a new maximum length SetMaxLength writes
  // the values into.
  virtual BF_VarChar* NewSibling(u16 maxLength) const;
  // The value kept over SetMaxLength and put back after it.
  virtual std::vector<char> KeptValue() const;
  virtual void PutBackValue(const std::vector<char>& value);
  // Points the value file at this field; the file (null without one).
  FBL_VarCharFile* UsedFile();
  // Loads recID into the field, or (buffer given) reads its entry; the count read
  // (at most limit bytes).
  u32 Read(u32 recID, char* buffer, u32 limit);

 private:
  // The reference file's kind for the table's kind.
  i16 RefFileKind() const;
  // Reads up to limit bytes of recID's entry into buffer (nothing for no value file);
  // the count read, in native order.
  u32 ReadEntry(u32 recID, char* buffer, u32 limit);
  // Writes bytes as recID's entry, through a stored-order copy in a data file of the
  // other byte order.
  void WriteEntry(u32 recID, const char* bytes, u32 length);

  // The translated copy of a text written to a data file of the other byte order.
  std::vector<char> mStored;
};

class BF_VarBinary : public BF_VarChar, public BF_BinaryValue {
 public:
  BF_VarBinary();
  BF_VarBinary(const char* name, u16 maxLength, u16 flags);
  ~BF_VarBinary() override;

  // The bytes of the value (count: the data length).
  const char* GetData() const { return Buffer(); }
  // n bytes (at most the maximum length) as the value; changed flag set, NULL cleared.
  void Put(const void* data, u32 n);

  u16 GetDataLength() const override;
  u32 GetDataRoom() const override { return GetMaxLength(); }

  void SetBlank() override;
  void Assign(FBL_BaseField& source) override;
  void DoMethod(u32 recID, void* buffer) override;
  u32 GetBytes() const override { return GetMaxLength(); }
  // Hexadecimal text of at most max bytes; empty for NULL.
  FBL_String* GetString(u32 max) override;
  FBL_String* GetXMLString(u32 indent) override;
  // min(data length, size) raw bytes; the position after them (a zero byte for NULL).
  char* GetString(char* buffer, u16 size) override;
  // The text's bytes up to its zero byte, raw.
  void SetString(const char* text) override;
  // Hexadecimal text decoded; a string without a buffer changes nothing.
  void SetXMLString(FBL_String& text) override;
  // Indexed and ByWords are dropped: a VarBinary is never indexed.
  void SetFlags(u16 flags, bool store) override;
  // Loads record recID (NULL: data length 0) or reads its bytes into buffer (maximum
  // length bytes); no terminator, no translation. Returns the data length.
  u32 ReadRecord(u32 recID, char* buffer) override;
  void ConvertToNative(void*, u32) override {}
  void ConvertFromNative(void*, u32) override {}
  void CopyValueToOld() override;
  // Data lengths compared, then those bytes.
  bool NewValueDiffer() override;
  // The data lengths go with the bytes.
  void SwapToOldValue() override;
  void SwapFromOldValue() override;

 protected:
  const char* StoredBytes(u32& length) const override;
  void TookBytes(char* buffer, u32 count, bool own) override;
  void TookOldBytes(u32 count) override;
  BF_VarChar* NewSibling(u16 maxLength) const override;
  std::vector<char> KeptValue() const override;
  void PutBackValue(const std::vector<char>& value) override;

 private:
  u16 mDataLength = 0;
  u16 mOldDataLength = 0;
};

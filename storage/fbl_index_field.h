// FBL_IndexField: what a secondary index needs of the field it indexes. The index keeps
// no value of its own: every search and change works on the field's current value, and
// the field compares, hashes and writes keys for it. The field of the kernel derives
// from this class; tests give doubles. Keys handed to the field are in their in-memory
// (host) form; keys the field writes for the index are in that form too, and the index
// brings them to the file's byte order itself.
#pragma once

#include "foundation/fbl_encryption.h"
#include "platform/types.h"
#include "storage/fbl_secondary_index.h"

class FBL_IndexFile;

class FBL_IndexField {
 public:
  virtual ~FBL_IndexField() = default;

  // The field type's hash descriptor (function and group count).
  virtual const FBL_HashDS* GetHashDS() const = 0;
  // The hash of key, or of the current value when key is null; 0 without a function.
  virtual u8 GetHashValue(char* key) = 0;
  // The current value against a key: negative, 0 or positive.
  virtual int CompareValueWith(const void* key) = 0;
  // Writes the current value as a key at place; returns its length.
  virtual u32 PutValueToIndex(void* place) = 0;
  // The fixed width of a key.
  virtual u32 GetBytes() const = 0;
  // The room one key may take in a bulk build (255 for length-prefixed keys).
  virtual u32 GetKeyBytes() const { return GetBytes(); }
  // Two keys: negative, 0 or positive. This form makes a the current value for the
  // comparison; fields compare keys directly.
  virtual int Compare(const void* a, const void* b);
  // The field's type code, which says how a key is stored in the other byte order.
  virtual u8 GetIndexKeyType() const = 0;
  // Makes the current value the key at value for one lookup (by pointing the value
  // buffer at it or by copying it in); returns what, passed back, restores the value.
  virtual void* ExchangeValuePointer(void* value) = 0;
  // Whether the field's descriptor names index as its index: an index the field has
  // let go of is no longer judged by the field's table.
  virtual bool NamesIndex(const FBL_SecondaryIndex* index) const = 0;
  // The live records of the field's table and the table's highest record id.
  virtual u32 GetIndexedRecordCount() = 0;
  virtual u32 GetIndexedMaxRecID() = 0;
  // The ciphers of the field's value file: an index is enciphered when its field is.
  virtual FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const = 0;
  virtual FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const = 0;
  // Builds the missing index file from the table's live records (the field runs it as
  // an indexing task): makes the file, adds every pair (a NULL only counted), and closes
  // it with the pair count written. A failure or a stop leaves no file and passes out.
  // The caller holds the index's mutexes.
  virtual void IndexRecords(FBL_IndexFile& index) = 0;
  // The index a bulk build fills: the field's index object, made first when the field
  // is Indexed and has none yet; null when the field has no index. This form has none.
  virtual FBL_IndexFile* GetIndexFile() { return nullptr; }
  // The index's file was thrown out: a sort map made from it goes too (nothing here).
  virtual void OnIndexThrownOut() {}
};

// Makes a key the field's current value for one lookup, and the field's own value again
// on every exit.
class FBL_StPointedValue {
 public:
  FBL_StPointedValue(FBL_IndexField& field, const void* value)
      : mField(field), mOld(field.ExchangeValuePointer(const_cast<void*>(value))) {}
  ~FBL_StPointedValue() { mField.ExchangeValuePointer(mOld); }
  FBL_StPointedValue(const FBL_StPointedValue&) = delete;
  FBL_StPointedValue& operator=(const FBL_StPointedValue&) = delete;

 private:
  FBL_IndexField& mField;
  void* mOld;
};

// Brings a stored key of a field of this type code to host form, or back (the same
// reversal): 2, 4 or 8 bytes reversed by type, other keys unchanged.
void FBL_SwapIndexKey(u8 type, char* key);

// A key read from (written to) a file of the other byte order, brought to host form (to
// the file's form) in place: integers reversed as FBL_SwapIndexKey does, and the
// characters of a string, text or VarChar key after its length byte translated from the
// stored character set to the native one (FBL_MAC_WIN), or back (FBL_WIN_MAC).
void FBL_IndexKeyToNative(u8 type, char* key);
void FBL_IndexKeyToStored(u8 type, char* key);

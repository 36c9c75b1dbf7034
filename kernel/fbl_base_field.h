// FBL_BaseField: the abstract column of the kernel, one object per field of a table, and
// FBL_tagField, the descriptor it shares, reference-counted, with its clones. A field
// owns the value buffer of the current record (allocated by the derived type) with its
// NULL and changed flags; the descriptor owns everything stored for the column: value
// file, second file, NULL bitmap, secondary index, sort map and compiled method. A change
// made through any sharer is seen by all; the descriptor goes with the last sharer.
//
// Callers guarantee: one thread at a time; the table, the base object and the database
// outlive the fields connected to them; file objects exist only for a connected field.
#pragma once

#include <vector>

#include "foundation/fbl_encryption.h"
#include "foundation/fbl_encryption_key.h"
#include "foundation/fbl_string.h"
#include "kernel/fbl_object_services.h"
#include "storage/fbl_index_field.h"
#include "storage/fbl_secondary_index.h"
#include "storage/fbl_sort_map.h"
#include "platform/types.h"

class FBL_ArraySet;
class FBL_IndexFile;
class FBL_BitSet;
class FBL_BitSetFile;
class FBL_Compressor;
class FBL_DataBase;
class FBL_DataFile;
class FBL_EmbededFile;
class FBL_FileStream;
class FBL_Table;
class FBL_Task;
class FBL_FieldSorter;
class OBL_FieldConstraints;
class OBL_Item;

// The flag word.
enum : u16 {
  kFBL_Indexed = 0x0001,
  kFBL_Unique = 0x0002,
  kFBL_UniqueCompanion = 0x0004,  // set together with Unique
  kFBL_Ranged = 0x0008,           // set by SetRange
  kFBL_Nullable = 0x0010,
  kFBL_ByWords = 0x0020,
  kFBL_Compressed = 0x0040,
  kFBL_Stored = 0x0100,  // the field has its own value file
  kFBL_Constant = 0x0200,
  kFBL_Method = 0x0400
};

// The flags that are stored as schema properties of the field's element, with their
// property ids.
struct FBL_FlagProperty {
  u16 flag;
  i32 property;
};
inline constexpr FBL_FlagProperty kFBL_StoredFlags[] = {{kFBL_Indexed, kOBL_PropIndexed},
                                                        {kFBL_Unique, kOBL_PropUnique},
                                                        {kFBL_Nullable, kOBL_PropNullable},
                                                        {kFBL_ByWords, kOBL_PropByWords},
                                                        {kFBL_Compressed, kOBL_PropCompressed}};

// File kinds of a field's files (a negative kind is temporary).
enum : i16 {
  kFBL_KindTable = 3,
  kFBL_KindTemporaryTable = -3,
  kFBL_KindSystemTable = 13,
  kFBL_KindIndex = 5,
  kFBL_KindSortMap = 6,
  kFBL_KindTemporarySortMap = -6,  // a sort map while it is built
  kFBL_KindNullBitmap = 10,
  kFBL_KindTemporaryNullBitmap = -10,
  // A column between its conversion's switch and its throwing out: kept by a container
  // opened after a stop, so that an open finds it while the column's name is missing.
  kFBL_KindReplacedColumn = 15
};

// The name of a column's replaced copy, in the column's container: a temporary table's
// is temporary too.
u64 FBL_ReplacedColumnCode(u64 columnCode);
// The name of a field's NULL bitmap, by its table file's name and the field's handle.
u64 FBL_NullBitmapCode(u64 tableCode, u16 handle);

struct FBL_tagField {
  u16 mRefCount = 0;
  u8 mType = 0;
  u16 mFlags = 0;
  FBL_SecondaryIndex* mIndex = nullptr;
  FBL_SM* mSortMap = nullptr;
  FBL_EmbededFile* mValueFile = nullptr;
  FBL_EmbededFile* mSecondFile = nullptr;
  FBL_BitSetFile* mNullFile = nullptr;
  OBL_Item* mMethod = nullptr;
  FBL_String* mMethodText = nullptr;
  u32 mSysRecID = 0;
  // The compressor of a BLOB field's values, present while the field is Compressed.
  FBL_Compressor* mCompressor = nullptr;
};

// The field is what its index reads keys through (FBL_IndexField).
class FBL_BaseField : public FBL_IndexField {
 public:
  FBL_BaseField();
  // A null name makes no descriptor (a clone gets its source's in InitClonedField).
  FBL_BaseField(const char* name, unsigned char type, u16 flags);
  FBL_BaseField(const FBL_BaseField&) = delete;
  FBL_BaseField& operator=(const FBL_BaseField&) = delete;
  virtual ~FBL_BaseField();

  // Not virtual.
  // 1-based position in the table's field list; 0 when not in it or not connected.
  u16 GetHandle() const;
  FBL_DataBase* GetDataBase() const;
  bool IsTemporary() const;
  FBL_DataFile* ChooseDataFile(bool blob) const;
  void SetRange(void* min, void* max);
  void SetCondition(FBL_String* condition);
  FBL_BitSet* FindNotNulls();
  void FlushIndexFile();
  // A new sort map object of count entries for this field (the file of kind 6, or of
  // another kind, named by the base object's id and the handle, in the database's index
  // and temporary data file); null for a field without table, base object or such a
  // data file.
  FBL_SM* MakeSortMap(u32 count, i16 kind = kFBL_KindSortMap);
  // Every path that drops the field's sort map: the descriptor lets go of the loaded map
  // first, then the map is closed and deleted; with forgetFile its file is thrown out
  // too (also when no map was loaded).
  void DropSortMap(bool forgetFile);
  void SetMethod(const char* text, bool store, bool compile);
  void CompileMethod();
  void AllocateOldValue();
  void ClearOldValue();
  // A new field from its schema element (null when the type names no field class).
  static FBL_BaseField* CreateFromSysTable(FBL_SysItemServices* items, u32 recID);
  // A new field from the old schema stream (321 when the type names no field class).
  static FBL_BaseField* CreateFromStream(FBL_FileStream& stream);

  // The virtual interface, in slot order.
  virtual void ConnectToTable(FBL_Table* table, bool append, bool noCompile);
  virtual void InitClonedField(FBL_BaseField* source, FBL_Table* table);
  virtual void CopyParameters(FBL_BaseField* source);
  virtual void SetBlank();
  virtual bool IsNull() const;
  virtual void Assign(FBL_BaseField& other) = 0;
  virtual void SetValue(const void* value);
  virtual u32 PutValueToIndex(void* place);
  virtual FBL_BitSet* FindNulls();
  virtual void DoMethod(u32 recID, void* buffer);
  virtual void SetName(const char* name, bool store);
  virtual u32 GetBytes() const = 0;
  virtual u32 GetMaxTextLength() const = 0;
  virtual u32 GetValueBytes(char* value) const;
  virtual u32 GetKeyBytes() const;
  virtual const FBL_HashDS* GetHashDS() const = 0;
  virtual FBL_String* GetString(u32 max);
  virtual FBL_String* GetXMLString(u32 max);
  virtual char* GetString(char* buffer, u16 size);
  virtual void SetString(const char* text);
  virtual void SetXMLString(FBL_String& text);
  virtual void AddToBaseObject(FBL_BaseObjectServices* owner);
  virtual u16 GetFlags() const;
  virtual void ClearFlags(u16 flags, bool store);
  virtual void SetFlags(u16 flags, bool store);
  virtual bool FindValue(u32* count);
  virtual FBL_BitSet* Find(const void* value);
  virtual FBL_ArraySet* FindAsArraySet(const void* value);
  virtual FBL_BitSet* Find(const void* left, bool leftIncluded, const void* right, bool rightIncluded);
  virtual FBL_ArraySet* FindAsArraySet(const void* left, bool leftIncluded, const void* right, bool rightIncluded);
  virtual FBL_BitSet* Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) = 0;
  virtual FBL_BitSet* MakeSearch();
  virtual FBL_BitSet* MakeSearch(OBL_FieldConstraints* node);
  // Condition "not equal to value": the table's records without a pair of value, NULLs
  // included; empty when every record has the value.
  FBL_BitSet* FindNotEqual(FBL_String* value);
  virtual FBL_BitSet* SearchLike(const char* pattern, bool caseSensitive);
  virtual FBL_BitSet* SearchRegEx(const char* pattern, bool caseSensitive);
  virtual FBL_String* GetTokenValue(char*& text) = 0;
  virtual void MakeIndexes();
  virtual FBL_SecondaryIndex* NewSXObject(bool unique);
  virtual void CreateIndex();
  virtual void ThrowOutIndex(bool forgetSortMap);
  virtual void Reindex();
  virtual bool CheckIndexFile();
  virtual void AddToIndex(u32 recID, FBL_FieldSorter* sorter, const char* value, bool updateSortMap);
  virtual void DeleteFromIndex(bool updateSortMap, u32 recID);
  virtual u8 GetHashValue(char* key);
  virtual int CompareValueWith(const void* key) = 0;
  virtual int Compare(const void* a, const void* b) = 0;
  virtual FBL_SM* GetSM(bool build);
  virtual FBL_FieldSorter* GetFieldSorter(u32 count, FBL_Task* task);
  virtual void DefragmentLogical();
  virtual bool Diagnose(FBL_String& report, bool verbose);
  virtual bool Diagnose_ForEmptyTable(FBL_String& text, bool verbose);
  virtual bool Diagnose_ForNotEmptyTable(FBL_String& text, bool verbose);
  virtual void ReadSysItem(FBL_SysItemServices* items);
  virtual u32 WriteSysItem();
  virtual void PutTo(FBL_FileStream& stream);
  virtual void GetFrom(FBL_FileStream& stream);
  virtual void MakeFile(u16 handle);
  virtual void MakeNullFile();
  virtual void Create();
  virtual void ThrowOut();
  virtual void SetRecordsCount(u32 n);
  virtual void Open();
  virtual void Close();
  virtual void OnCreation();
  virtual bool OnDeletion();
  virtual void Flush();
  virtual void ChangeIndexOfName(u16 handle);
  virtual u32 ReadRecord(u32 recID, char* buffer) = 0;
  // The record's slot as stored: exactly min(length, slot) bytes (the whole slot for 0)
  // into buffer, or into the field with its NULL flag when buffer is null; returns the
  // bytes read. The base refuses it (303): a type that offers it gives its own.
  virtual u32 ReadRecord(u32 recID, char* buffer, u32 length);
  virtual void WriteRecord(u32 recID) = 0;
  // A fixed-size field keeps the record's slot and NULL bit (the next record at the id
  // writes both); it only checks that its files are open (303).
  virtual void DeleteRecord(u32 recID);
  virtual void ConvertFile(FBL_BaseField* source, bool throwOutIndex);
  virtual void ConvertPageFile(FBL_BaseField* source, bool throwOutIndex);
  virtual void ConvertToNative(void* value, u32 length);
  virtual void Unused() {}
  // The inverse of ConvertToNative: a value in native order brought to the stored order
  // of a data file of the other byte order. The base is ConvertToNative, right for types
  // whose conversion is its own inverse (a byte swap); a type whose stored form differs
  // otherwise gives its own.
  virtual void ConvertFromNative(void* value, u32 length);
  // The length of the field's own column for records 1..maxRecID; the base is
  // maxRecID x GetBytes(). A type that stores its column otherwise gives its own.
  virtual u64 GetColumnLength(u32 maxRecID) const;
  // The value as its column slot holds it (GetBytes() bytes, native order), and back
  // (the NULL flag cleared): the base's slot is the value buffer itself; a type whose
  // slot holds more than its value buffer (a count before the bytes) gives both.
  virtual void PutSlot(char* slot);
  virtual void TakeSlot(const char* slot);
  virtual void AskForEncryptors();
  virtual bool IsEncrypted();
  virtual void SetEncryption(FBL_TSharablePtr<FBL_EncryptionKey> key);
  virtual void ChangeEncryption(FBL_TSharablePtr<FBL_EncryptionKey> oldKey, FBL_TSharablePtr<FBL_EncryptionKey> newKey);
  virtual void SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction);
  virtual void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor,
                                FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                FBL_TSharablePtr<FBL_Encryption> newDecryptor);
  virtual FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const;
  virtual FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const;
  virtual void CopyValueToOld();
  virtual void LoadOldValue();
  virtual bool NewValueDiffer();
  virtual void SwapFromOldValue();
  virtual void SwapToOldValue();

  // What the index calls (FBL_IndexField): the type code for a key's byte order, the
  // value buffer pointed at a bound, the table's counts, and the pairs of every record.
  u8 GetIndexKeyType() const override { return GetType(); }
  void* ExchangeValuePointer(void* value) override;
  bool NamesIndex(const FBL_SecondaryIndex* index) const override { return index && GetIndex() == index; }
  u32 GetIndexedRecordCount() override;
  u32 GetIndexedMaxRecID() override;
  void IndexRecords(FBL_IndexFile& index) override;
  // The index a bulk build fills, made (MakeIndexes) when the field is Indexed and has
  // none yet.
  FBL_IndexFile* GetIndexFile() override;
  // A loaded sort map goes with the index file it was made from.
  void OnIndexThrownOut() override;

  // Members the table, the index and the object layer read.
  FBL_tagField* GetDescriptor() const { return mTag; }
  const FBL_String& GetName() const { return mName; }
  FBL_Table* GetTable() const { return mTable; }
  FBL_BaseObjectServices* GetBaseObject() const { return mBaseObject; }
  u8 GetType() const { return mTag ? mTag->mType : 0; }
  u32 GetRecID() const { return mRecID; }
  // The record a method field follows without reading (the table's navigation).
  void SetRecID(u32 recID) { mRecID = recID; }
  void* GetValue() const {
    Settle();
    return mValue;
  }
  bool GetNullFlag() const {
    Settle();
    return mIsNull != 0;
  }
  void SetNullFlag(bool isNull) {
    Settle();
    mIsNull = isNull;
  }
  bool IsChanged() const { return mChanged != 0; }
  void SetChanged(bool changed) { mChanged = changed; }
  bool IsMethod() const { return (GetFlags() & kFBL_Method) != 0; }
  OBL_Item* GetMethod() const { return mTag ? mTag->mMethod : nullptr; }
  const FBL_String* GetMethodText() const { return mTag ? mTag->mMethodText : nullptr; }
  FBL_EmbededFile* GetValueFile() const { return mTag ? mTag->mValueFile : nullptr; }
  FBL_EmbededFile* GetSecondFile() const { return mTag ? mTag->mSecondFile : nullptr; }
  FBL_BitSetFile* GetNullFile() const { return mTag ? mTag->mNullFile : nullptr; }
  FBL_SecondaryIndex* GetIndex() const { return mTag ? mTag->mIndex : nullptr; }
  const FBL_String* GetCondition() const { return mCondition; }
  u32 GetTupleColumn() const { return mTupleColumn; }
  void SetTupleColumn(u32 column) { mTupleColumn = column; }
  FBL_BaseField* GetOrigin() const { return mOrigin; }
  // The schema item table of the field's database; null when there is none.
  FBL_SysItemServices* GetSysItem() const;
  // Whether the value file lies in a data file of the other byte order.
  bool IsSwapped() const;

  // Makes recID the field's record (record id set, changed flag cleared) and puts off
  // reading it until the value, the NULL flag or the old value is first asked for, or
  // the field writes, closes, is thrown out or cut below it; a value replaced whole
  // before that (SetValue, SetBlank, SetString, Assign, a read) is never read. The read
  // put off fails where it is made: with tolerant the field is blanked, otherwise the
  // failure passes to that caller. False, with nothing changed, when the read cannot be
  // put off: the type reads otherwise than by fixed slots, or the record is not there to
  // read now (a file not open, the slot past the value file's end); the caller reads at
  // once and meets the failure there.
  bool DeferRead(u32 recID, bool tolerant);
  // Whether a read is put off.
  bool IsReadPending() const { return mPending != 0; }
  // Makes the read put off, if any.
  void Settle() const {
    if (mPending) const_cast<FBL_BaseField*>(this)->ReadPending();
  }

 protected:
  // The record slots of a fixed-size type, GetBytes() bytes per record id in the value
  // file: ReadFixedRecord loads record recID into the field (buffer null: record id,
  // changed flag, NULL flag from the bitmap; a NULL record reads as zeros) or reads its
  // slot into buffer; WriteFixedRecord writes the value buffer and the NULL bit. Values
  // pass ConvertToNative in a data file of the other byte order. Record id 0 means the
  // current record (362 when there is none). Writing (and DeleteRecord) needs the value
  // file and the NULL bitmap open: 303 otherwise, since the bytes would be lost.
  u32 ReadFixedRecord(u32 recID, char* buffer);
  void WriteFixedRecord(u32 recID);
  // The two steps of every fixed-slot write: StartWrite settles the field, checks that
  // its files are open (303), makes recID (0: the current record) the field's record,
  // computes a calculated value and returns the record id; WriteSlot then writes the
  // record's slot (width bytes, in the file's order) and its NULL bit in the order that
  // leaves the old value or the new one after a stop, and clears the changed flag.
  u32 StartWrite(u32 recID);
  void WriteSlot(u32 recID, const char* slot, u32 width);
  // The read DeferRead put off, now.
  void ReadPending();

  // The schema item table when the field has an element in it (and should store);
  // null otherwise.
  FBL_SysItemServices* StoringItems() const;
  // The name code of one of the field's files: the table file's id, the kind, handle.
  u64 FileNameCode(i16 kind, u16 handle) const;
  i16 TableFileKind() const;
  // The table file's name code; 308 without table or table file.
  u64 TableFileNameCode() const;
  // Drops the NULL bitmap object (closing it, and throwing its file out when asked).
  void DropNullFile(bool throwOut);
  // A new index object takes the owning base object's ciphers when that is encrypted.
  void TakeBaseObjectCiphers(FBL_SecondaryIndex& index) const;
  // The index object of a fixed-size key: unique (FBL_SXUnique) or counted
  // (FBL_SXNotUnique), in the temporary data file; null without one.
  FBL_SecondaryIndex* NewFixedKeyIndex(bool unique);
  // The index object of length-prefixed text keys (FBL_SXString), unique or not, in the
  // temporary data file; null without one.
  FBL_SecondaryIndex* NewStringIndex(bool unique);

  FBL_tagField* mTag;
  FBL_String mName;
  FBL_Table* mTable;
  FBL_BaseObjectServices* mBaseObject;
  u32 mRecID;
  void* mValue;
  u32 mIsNull;
  u32 mChanged;
  char* mOldValue;
  u32 mOldIsNull;
  u32 mSavedIsNull;
  FBL_String* mCondition;
  u32 mTupleColumn;
  FBL_BaseField* mOrigin;
  // Set by a type whose ReadRecord loads through ReadFixedRecord: its reads can be put off.
  bool mFixedSlots = false;
  // The values kept aside while the field holds keys it was pointed at
  // (ExchangeValuePointer), innermost last: exchanges nest (a bulk build stores its keys
  // while the field holds a slot's key, and checks look keys up inside a change); the
  // first mBoundDepth are in use, the rest kept for reuse.
  std::vector<std::vector<char>> mBoundSaves;
  u32 mBoundDepth = 0;
  // The record whose read is put off (0: none) and whether that read is tolerant.
  u32 mPending = 0;
  bool mPendingTolerant = false;

  // The properties of the stored flags among flags set to value, for a field in the
  // schema.
  void StoreFlagProperties(u16 flags, i32 value);

 private:
  // Applies op to the value file, the second file and the NULL bitmap, in that order,
  // each that exists.
  void FilesDo(void (*op)(FBL_EmbededFile& file));
  void ReleaseDescriptor();
  // The index step of SetFlags and ClearFlags: a new index object for the current
  // flags, built when connected. On failure the new object is gone and the old one is
  // back in the descriptor.
  // Returns the old object (the caller deletes it once nothing can fail any more).
  FBL_SecondaryIndex* RemakeIndex(bool throwOutOld);
  // Drops a newly made index object and puts the previous one back.
  void DiscardIndex(FBL_SecondaryIndex* previous);
  // Reads record recID's slot of width bytes from the value file into buffer, in
  // native byte order; nothing without a value file.
  void ReadSlot(u32 recID, char* buffer, u32 width);
  // Exchanges the bytes of the value buffer and the old value (nothing without either).
  void ExchangeWithOld();
  // The index a search goes through, with this field as its field: a field that is not
  // Indexed becomes Indexed for good first (stored, index built). Null when the field
  // has no index object even then (it is not connected).
  FBL_SecondaryIndex* SearchIndex();
  // ConvertFile and ConvertPageFile: the new column filled from source's slots (or, by
  // record, through source's ReadRecord) in a temporary file that then takes the
  // column's place; the invariants are at the top of fbl_base_field_convert.cpp.
  void FillColumnFrom(FBL_BaseField* source, bool byRecord, bool throwOutIndex);
};

// Thrown by the operations whose subsystem is not built yet: 307 with what is missing.
[[noreturn]] void FBL_ThrowNotBuilt(const char* what);

// BF_BLOB (type 21): a value of any length kept outside the table's column, the base of
// the Text and Picture fields. The column holds one u32 per record, the reference: the
// first block of the value's chain in the field's BLOB file (FBL_BLOBFile), 0 when the
// record has no value. A value of 0 bytes is a chain too; only the reference 0 is NULL,
// and it is the field's only NULL (a BLOB field is never Indexed, Unique or Nullable).
// A Compressed field stores each value as one zlib stream made from the whole value,
// through the descriptor's compressor; the chain's first block keeps the value's length
// before compression.
//
// Chains are released exactly once and never while a record's slot names them:
// - a chain the field made since its record was loaded or written (not yet stored) is
//   released at once when the value is replaced, deleted or another record is loaded;
// - the chain the column names is released by the record's write once the slot holds
//   the new reference (WriteRecord compares the stored and the new reference), or by
//   DeleteRecord, which stores 0 first;
// - SwapFromOldValue releases nothing.
// Writes at a non-zero offset change the value in its chain and keep the reference.
//
// Reads: ReadBLOBData tolerates failures (what it could not read is zero-filled);
// LoadBLOBData reports them (-39 past the value's end). Each operation opens the BLOB
// file and closes it again, also when it fails.
//
// Callers guarantee what FBL_BaseField asks; CompressRecords and UncompressRecords are
// called only while the values are plain, or compressed by the descriptor's compressor,
// as they assume.
#pragma once

#include <vector>

#include "kernel/bf_numeric.h"
#include "platform/file_spec.h"

class FBL_BLOBFile;
class FBL_Compressor;
class FBL_EmbededFile;

class BF_BLOB : public BF_ULONG {
 public:
  static constexpr u32 kDefaultSegment = 1024;
  static constexpr u32 kMinSegment = 128;
  // The size of the compressor's own buffer: the piece in which values stream.
  static constexpr u32 kCompressorBuffer = 51200;
  // The level a field made Compressed gets when none is stored.
  static constexpr i16 kDefaultLevel = 9;
  // A BLOB field never takes these flags.
  static constexpr u16 kNeverFlags = kFBL_Indexed | kFBL_Unique | kFBL_Nullable;

  // Without descriptor (a clone's start).
  BF_BLOB();
  BF_BLOB(const char* name, u16 flags);
  ~BF_BLOB() override;

  // ---- the value: the BLOB kinds' own interface ----------------------------------
  // Size of the value in bytes (uncompressed); 0 for NULL and on any failure. A
  // calculated field asks its method's length rule.
  virtual u32 GetDataSize() const;
  // Writes length bytes at offset. Offset 0 makes a new chain (the value is replaced);
  // a non-zero offset (at most the value's size, else -39) writes into the value's
  // chain, lengthening it as needed; in a Compressed field the whole value is merged
  // and compressed again into the same chain. Null data makes the value NULL. A
  // failure passes out with the reference as it was. Nothing without a BLOB file.
  virtual void WriteBLOBData(const char* data, u32 length, u32 offset);
  // Reads length bytes from offset into buffer; what lies past the value's end, or
  // could not be read, is zero-filled. Returns length.
  virtual u32 ReadBLOBData(char* buffer, u32 length, u32 offset) const;
  // The value becomes NULL; the chain goes as the header says.
  virtual void DeleteBLOBData();
  // Shortens or lengthens the stored value (bytes gained read as zeros); failures are
  // tolerated. A Compressed value is decompressed, cut or grown and compressed again.
  virtual void SetBLOBLength(u32 length);
  virtual bool Repair(FBL_String& report);
  // False, with a line when verbose, when blocks lie in no chain: used has a bit per
  // block, set for each block of a chain.
  virtual bool Diagnose_Orphans(FBL_String& report, bool verbose, FBL_BitSet& used);

  // length bytes at offset, or the failure: -39 when they pass the value's end (a NULL
  // value has none), the BLOB file's or zlib's error otherwise.
  virtual void LoadBLOBData(char* buffer, u32 length, u32 offset) const;
  // The value's size, or the failure that GetDataSize turns into 0 (a calculated field
  // asks its method, as GetDataSize does).
  u32 LoadDataSize() const;
  // GetString's hex text of the first min(size, max) bytes, or the failure of a read;
  // null for NULL.
  FBL_String* LoadString(u32 max) const;

  // ---- compression, segment, disk files ------------------------------------------
  // A compressor of the level for a field that became Compressed (every stored value
  // compressed, "Compression" stored with store), none for a field that no longer is
  // (every value stored plain again). Deleted records are skipped. A failure before the
  // slots all name the new chains leaves the field, its values and its compressor as
  // they were; one after passes on with the change done (the chains not released are
  // orphans, or released by the next open). A stop leaves a journal that the next open
  // (or change of form) finishes, or the values as they were.
  void MakeCompressor(i16 level, bool store);
  // The same moves with the compressor the descriptor has: its values plain and to be
  // compressed, or compressed and to be stored plain; the caller switches the
  // compressor between.
  void CompressRecords();
  void UncompressRecords();
  // Releases the chain that a record write replaced, when one is pending.
  void DoDeleayDelete();
  // At least 128; for a BLOB file made afterwards ("Segment" stored with store).
  void SetSegmentSize(u32 size, bool store);
  // A disk file's data as the value (a new chain); nothing for a null file name.
  void StoreDiskFile(const FBL_FileSpec* file);
  // The value, as a stored disk file, written into the given file.
  void RestoreDiskFile(const FBL_FileSpec* file);

  u32 GetSegmentSize() const { return mSegmentSize; }
  u32 GetReference() const { return Get(); }
  bool IsDeletePending() const { return mDeletePending != 0; }
  FBL_BLOBFile* GetBLOBFile() const;
  FBL_Compressor* GetCompressor() const { return mTag ? mTag->mCompressor : nullptr; }

  // ---- FBL_BaseField ---------------------------------------------------------------
  using BF_ULONG::GetString;
  void CopyParameters(FBL_BaseField* source) override;
  void SetBlank() override;
  bool IsNull() const override;
  // A BLOB source's data (a clone on the same record, whose value is stored, gives its
  // reference); any other source's whole text.
  void Assign(FBL_BaseField& source) override;
  // The live records whose reference is 0; the caller owns the set.
  FBL_BitSet* FindNulls() override;
  u32 GetMaxTextLength() const override { return 0xFFFFFFFFu; }
  // Hex text of the first min(size, max) bytes; the buffer form returns the text's end.
  FBL_String* GetString(u32 max) override;
  char* GetString(char* buffer, u16 size) override;
  FBL_String* GetXMLString(u32 indent) override;
  // The text's bytes as the value.
  void SetString(const char* text) override;
  void SetXMLString(FBL_String& text) override;
  // Indexed, Unique and Nullable are dropped; Compressed makes a compressor (level 9).
  // The Compressed flag is the values' form: it changes, and is stored, once they moved.
  void SetFlags(u16 flags, bool store) override;
  // Compressed cleared stores every value plain again.
  void ClearFlags(u16 flags, bool store) override;
  FBL_SM* GetSM(bool build) override;
  bool Diagnose_ForEmptyTable(FBL_String& report, bool verbose) override;
  bool Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose) override;
  void ReadSysItem(FBL_SysItemServices* items) override;
  u32 WriteSysItem() override;
  void PutTo(FBL_FileStream& stream) override;
  void GetFrom(FBL_FileStream& stream) override;
  void MakeFile(u16 handle) override;
  void MakeNullFile() override {}
  // A change of the values' form that a stop or a failure cut short is finished (a
  // journal found whole) or forgotten (a torn one: the values are still in the old form);
  // in a read-only container a whole journal refuses the open (kFBL_WritePermission) and
  // the field stays closed.
  void Open() override;
  u32 ReadRecord(u32 recID, char* buffer) override;
  void WriteRecord(u32 recID) override;
  // Stores 0 in the record's slot, then releases the chain it named.
  void DeleteRecord(u32 recID) override;
  void SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) override;
  using BF_ULONG::ChangeEncryption;
  void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor, FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                        FBL_TSharablePtr<FBL_Encryption> newDecryptor) override;
  FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const override;
  FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const override;
  // This field's column and BLOB file made from source's column. A BLOB source of the
  // same kind, or of any kind in a file of the machine's byte order, gives its column,
  // BLOB file and compressor as they are (its values need no change). Another BLOB
  // source's values are assigned record by record as new chains in its own BLOB file,
  // which passes to this field with the column (the old chains released after the
  // switch, the new ones when a failure comes before it; a stop leaves orphans). Any
  // other source's values go into a new BLOB file, which a failure before the column's
  // switch throws out. The field is not connected; source is.
  void ConvertFile(FBL_BaseField* source, bool throwOutIndex) override;

 protected:
  // For the derived kinds: their type code.
  BF_BLOB(const char* name, u8 type, u16 flags);

  // The reference in the column's slot of a record (0 past the column's end).
  u32 StoredReference(u32 recID) const;
  // Writes a reference into a record's slot.
  void StoreReference(u32 recID, u32 reference);
  // The value's size as stored with compressor (null: plain): uncompressed; 0 for no
  // chain; a failure passes on.
  u32 SizeOf(u32 reference, FBL_Compressor* compressor) const;

 private:
  void SetReference(u32 reference);
  // The values moved into the form (see bf_blob.cpp), then flag and compressor switched;
  // the flag stored with storeFlag, the level with storeLevel.
  void MoveToForm(bool compressed, i16 level, bool storeFlag, bool storeLevel);
  // Finishes or forgets the journal of a move that a stop or a failure cut short.
  void FinishStoppedMove();
  // The form the values are in: flag and compressor (kept when it has the level).
  void TakeForm(bool compressed, i16 level);
  // The BLOB file's and the column's containers flushed: what was written is on disk.
  void Barrier() const;
  // Step 5's schema items: the flag with storeFlag, a compressed form's level with
  // storeLevel.
  void StoreForm(bool compressed, i16 level, bool storeFlag, bool storeLevel);
  // Steps 6 and 7: the journal (when one was written) thrown out, then the old chains
  // released.
  void EndMove(bool journaled, const std::vector<u32>& old);
  // Releases the chain made since the last load or write, if any (not the one the
  // column names).
  void ReleaseFresh();
  // A new chain, made by this field, becomes the value.
  void TakeNewChain(u32 made);
  void ReleaseChain(u32 reference) const;
  // The value's bytes as stored with compressor.
  void ReadValue(u32 reference, FBL_Compressor* compressor, char* buffer, u32 length, u32 offset) const;
  // Writes a whole value as a new chain (reference 0) or over an existing chain, its
  // length then cut to what was written; returns the chain.
  u32 WriteValue(FBL_Compressor* compressor, const char* data, u32 length, u32 reference) const;
  // A BLOB source's values assigned as new chains into its own BLOB file, which passes to
  // this field with the new column; the old chains are then released.
  void ConvertThroughAssignment(BF_BLOB* source, bool throwOutIndex);
  // Steps 1 to 4 of a recompression (see bf_blob.cpp): every live value read with from
  // and written anew with to (the form compressed, level), the journal written, the
  // slots then naming the new chains; all or nothing. Returns the old chains; journaled
  // tells whether a journal is left to throw out.
  std::vector<u32> MoveValues(FBL_Compressor* from, FBL_Compressor* to, bool compressed, i16 level, bool& journaled);
  void ReleaseChains(const std::vector<u32>& chains);

  u32 mSegmentSize = kDefaultSegment;
  u32 mDeletePending = 0;
  // The chain made since the last load or write of the record (0: none).
  u32 mFresh = 0;
  // The chain a record write replaced, released by DoDeleayDelete.
  u32 mReplaced = 0;
  // While a conversion fills a new column, each chain made is stored: none is released.
  bool mConverting = false;
  // The chains made while converting, released when the conversion fails before its
  // switch.
  std::vector<u32> mMadeInConversion;
};

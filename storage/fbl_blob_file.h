// FBL_BLOBFile: an embedded file of variable-length values (the records of BLOB, Text
// and Picture fields), cut into blocks of one size. A record is a chain of blocks; its
// id is the number of its first block, which the field keeps (0: no value). Freed
// blocks form a doubly linked deleted chain, taken from before the file grows; free
// blocks at the end are cut off after every release.
//
// Layout, every u32 in the container's byte order (the reserved words as they are held):
//   0-3 block size (header included), 4-7 head of the deleted chain, 8-31 reserved; the
//   header page is 1,024 bytes. Block b starts at 1,024 + (b - 1) x block size: a 32-byte
//   header (next, first block / previous free block, index in the record, bytes in the
//   block, and in a first block the record's length and uncompressed length), then
//   block size - 32 bytes of data.
//
// Every structure read is checked before it is used: a record id that is not a first
// block, a chain whose links disagree, a block outside the file or a block size of 32
// or less is 301; an offset past a record's end, or more bytes than it holds, is -39.
// Callers guarantee one thread at a time and that the object goes before its container.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/file_spec.h"
#include "storage/fbl_embedded_file.h"

class FBL_BitSet;

// A block header in the machine's order. In a free block mFirstBlock is the previous
// free block and every word after it is 0.
struct FBL_BLOBBlockHeader {
  u32 mNext = 0;
  u32 mFirstBlock = 0;
  u32 mIndex = 0;
  u32 mBytesInBlock = 0;
  u32 mDataSize = 0;
  u32 mUncompressedSize = 0;
  u32 mReserved[2] = {0, 0};

  u32 PrevBlock() const { return mFirstBlock; }
  bool IsFree() const { return mIndex == 0; }
};

constexpr u32 kFBL_BLOBHeaderPage = 1024;
constexpr u32 kFBL_BLOBBlockHeaderSize = 32;
// Block size of BLOB files converted from the old format.
constexpr u32 kFBL_BLOBConvertedBlockSize = 10240;
// The header of a disk file stored in a record.
constexpr u32 kFBL_BLOBDiskFileHeader = 88;

class FBL_BLOBFile : public FBL_EmbededFile {
 public:
  FBL_BLOBFile(FBL_DataFile* dataFile, u64 nameCode, u32 blockSize);
  ~FBL_BLOBFile() override;

  // Counted; the first reads the file header and takes the block size from it.
  void Open() override;
  // At most the header page.
  bool IsEmpty() const override;
  // Deletes the file; a damaged one too (its header is not read).
  void ThrowOut() override;
  // Makes the file with its header page (a file that exists is left as it is) and
  // leaves it closed.
  void Create() override;

  // Words of the record's first block. They take stored ids only (not 0).
  u32 GetDataSize(u32 record);
  u32 GetUncompressedSize(u32 record);
  void SetUncompressedSize(u32 record, u32 n);

  // length bytes from offset into buf; nothing for record 0.
  void ReadRecord(char* buf, u32 length, u32 record, u32 offset);
  // Writes length bytes at offset (at most the record's length), allocating blocks past
  // its last; record 0 makes a new record. Returns the record id. On a failure a
  // record the call made is deleted; an existing one keeps its length and blocks.
  u32 WriteRecord(const char* data, u32 length, u32 record, u32 offset);
  // Frees every block of the record; nothing for 0.
  void DeleteRecord(u32 record);
  // Shortens or lengthens the record; bytes gained read as zeros. Length 0 keeps the
  // first block (the field keeps the id).
  void SetBLOBLength(u32 record, u32 length);

  // A disk file's data into a record (0: a new one) after an 88-byte header (name,
  // creator and type 0, fork lengths); returns the record id.
  u32 StoreDiskFile(const FBL_FileSpec* file, u32 record);
  // A stored disk file's data into the given file (made anew); a partial file is
  // removed on a failure.
  void RestoreDiskFile(const FBL_FileSpec* file, u32 record);

  // The current header is the record's first block: moves it to the block that holds
  // offset (the last block for the record's length).
  void FindStartBlock(u32 offset);
  // Takes a block (the deleted chain's head, else a new one at the end) and, for a
  // record (firstBlock not 0), links it after the current block. The new block's header
  // is current and unwritten. willFill: bytes from the block's start that the caller
  // writes at once (a new block is zero-filled past them).
  u32 AllocBlock(u32 firstBlock, u32 willFill = 0);
  u32 BlocksInRecord(u32 n) const;
  // Moves up to n blocks of a chain, from block on, into the deleted chain.
  void FreeBlocks(u32 block, u32 n);
  // Cuts free blocks off the end of the file; when blocks of the deleted chain were
  // among them, the chain is linked anew from the free blocks left.
  void TryTruncateFile();

  // Diagnosis: false on a finding, its text appended when verbose.
  bool Diagnose_ChainOfBlocks(FBL_String& report, bool verbose, u32 record, FBL_BitSet& used);
  bool Diagnise_StartBlock(FBL_String& report, bool verbose, u32 block);
  bool Diagnose_DeletedBlocks(FBL_String& report, bool verbose, FBL_BitSet& used);
  // The first block that is free and has no previous block; 0 when none.
  u32 FindHeadOfDeletedBlocks();
  // For files of older versions: a head past the last block is searched again, the
  // previous-block links of the deleted chain are set from its next links, and the
  // chain ends before a block met twice or not free.
  void Repair_DeletedChain_1_8_10();

  u32 GetBlockSize() const { return mBlockSize; }
  // Data bytes of a block.
  u32 GetCapacity() const { return mBlockSize - kFBL_BLOBBlockHeaderSize; }
  u32 GetDeletedHead() const { return mFileHeader[1]; }
  // Blocks the file holds.
  u32 GetBlockCount() const { return mBlocks; }
  const FBL_BLOBBlockHeader& GetCurrentHeader() const { return mCurrent; }

 private:
  // A record as its first block tells it.
  struct Record {
    u32 first;
    u32 size;
    u32 blocks;
  };
  // What a write into an existing record changed, so that a failure can put it back.
  struct Growth {
    u32 lastBlock = 0;  // the record's last block, when the write reached it
    u32 lastBytes = 0;  // and its bytes before
    u32 firstAppended = 0;
    u32 appended = 0;
    bool sizeWritten = false;
  };

  bool Swapped() const;
  u64 HeaderPosition(u32 block) const;
  bool InFile(u32 block) const;
  // Reads a block's header into the current one: LoadBlock for any block whose header
  // the file holds, ReadBlock for blocks 1 to mBlocks; 301 otherwise.
  void LoadBlock(u32 block);
  void ReadBlock(u32 block);
  u32 ReadNext(u32 block);
  u32 ReadPrev(u32 block);
  void WriteCurrent();
  void WriteBlockHeader(u32 block, const FBL_BLOBBlockHeader& header);
  void WriteFileHeader(u32 deletedHead);
  // count bytes at a file position; zeros for null data.
  void WriteData(const char* data, u32 count, u64 at);
  void CheckLength(u32 offset, u32 length) const;

  // The record whose first block this is (its header current); 301 when it is not one.
  Record OpenRecord(u32 record);
  // What block k of a record holds.
  u32 BytesOfBlock(const Record& r, u32 k) const;
  // Makes block k (1 to r.blocks) of the record current, walking from the first block
  // or from the last block reached in it; 301 for links that disagree.
  void SeekBlock(const Record& r, u32 k);
  void StepToNext(const Record& r);
  void CheckBlockOf(const Record& r, u32 block, u32 k);
  void Remember(u32 record);
  void ForgetCursor() { mCursorRecord = 0; }
  // Writes length bytes (zeros for null data) at offset, at most r.size; r follows.
  void WriteSpan(Record& r, const char* data, u32 length, u32 offset, Growth* growth);
  // WriteSpan into an existing record, put back to its length and blocks on a failure.
  void WriteIntoRecord(Record& r, const char* data, u32 length, u32 offset);
  // Puts an existing record back to its length and blocks after a failed write.
  void UndoGrowth(const Record& before, const Growth& growth);

  // Whether a free block (its header current; current again after) is in the deleted
  // chain: the head, or named by a free previous block whose next it is.
  bool InDeletedChain(u32 block);
  // A head in the file, free, first, with a next that links back (its header current).
  bool HeadIsSound(u32 head);
  // Takes the deleted chain's head; false when the chain is empty.
  bool TakeDeletedHead(u32* block);
  // The blocks to keep: the last one in use, passing free blocks and the blocks of
  // [fromIndex, fromIndex + count) of record `first`, which are being freed; chainCut
  // tells whether a block of the deleted chain lies past it.
  u32 KeptBlocks(u32 first, u32 fromIndex, u32 count, bool* chainCut);
  // Cuts the file after block `keep`.
  void CutAfter(u32 keep);
  // Links every free block into a new deleted chain after cutting the free tail: what
  // a damaged chain becomes. Writes only free blocks and the file header.
  void RebuildDeletedChain();
  // Blocks at the end that neither a record nor the deleted chain holds (left by a
  // stop, a failed cut, or cipher padding past the last block) do not count.
  void CountBlocks();
  // The diagnosis of a record's chain (record not 0) or of the deleted chain (0).
  bool DiagnoseWalk(FBL_String& report, bool verbose, u32 record, FBL_BitSet& used);
  [[noreturn]] void Damaged(const char* what, u32 block) const;

  // Bytes 0-31 as last read or written: block size, deleted head, reserved.
  u32 mFileHeader[8];
  u32 mBlockSize;
  u32 mBlocks;
  FBL_BLOBBlockHeader mCurrent;
  u32 mCurrentBlock;
  u64 mCurrentPosition;
  // A change failed part way: the deleted chain is rebuilt before its next use.
  bool mSuspect;
  // Opening only to throw the file out reads nothing of it.
  bool mRawOpen;
  // The last block reached in a record: chunked reads and writes walk a chain once.
  u32 mCursorRecord;
  u32 mCursorBlock;
  u32 mCursorIndex;
};

// Invariants (CheckBLOBFile in the tests checks them after every change):
// - Every block 1 to mBlocks is in exactly one record or in the deleted chain; block k
//   of a record names the record's first block, has index k and is full unless it is
//   the last; the record's length is in its first block.
// - The deleted chain is doubly linked from the head in the file header; its blocks
//   have index 0 and no bytes.
// - The last block is in use: free blocks at the end are cut off after every release.
//   Blocks past mBlocks that the file still holds (cipher padding, a cut that failed,
//   a stop) belong to nothing and are taken again as the file grows.
//
// Write order. The bytes pass through the cache, which writes them in an order of its
// own at a flush, so a stop may leave any mix of the changes since the last flush.
// What keeps the records flushed before whole is that nothing is written from a
// structure that was not checked:
// 1. A block header is written only for a block of the record being changed (first
//    block and index checked), a new block, or a free block whose links were checked.
// 2. A record id that is not a first block, or a chain whose links disagree, is 301 and
//    nothing of it is freed.
// 3. A deleted chain found damaged (a head in use, links that disagree, a block past
//    the file) is rebuilt from the free blocks before it is used; a block in use never
//    enters it. So is a chain after a failed change.
// 4. Freeing reads all it needs, then cuts the file (the step done by the container,
//    which can fail on its own), then frees and links what is left: a failed read or
//    cut changes nothing. A failed write into an existing record puts its last block,
//    its length and the blocks it appended back.
// A stop can so leak blocks or damage a record changed since the last flush, never a
// record flushed before and left alone.
#include "storage/fbl_blob_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_disk_file.h"

namespace {

constexpr u32 kZeroChunk = 4096;
const char kZeros[kZeroChunk] = {};
// Pieces in which disk files are copied.
constexpr u32 kCopyChunk = 65536;

[[noreturn]] void EndOfRecord() { throw xFBL_Exception(kFBL_EndOfFile); }

void Encode(const FBL_BLOBBlockHeader& h, u8* bytes, bool swap) {
  const u32 words[6] = {h.mNext, h.mFirstBlock, h.mIndex, h.mBytesInBlock, h.mDataSize, h.mUncompressedSize};
  for (int i = 0; i < 6; ++i) FBL_StoreU32(bytes + 4 * i, words[i], swap);
  std::memcpy(bytes + 24, h.mReserved, 8);
}

FBL_BLOBBlockHeader Decode(const u8* bytes, bool swap) {
  FBL_BLOBBlockHeader h;
  h.mNext = FBL_LoadU32(bytes, swap);
  h.mFirstBlock = FBL_LoadU32(bytes + 4, swap);
  h.mIndex = FBL_LoadU32(bytes + 8, swap);
  h.mBytesInBlock = FBL_LoadU32(bytes + 12, swap);
  h.mDataSize = FBL_LoadU32(bytes + 16, swap);
  h.mUncompressedSize = FBL_LoadU32(bytes + 20, swap);
  std::memcpy(h.mReserved, bytes + 24, 8);
  return h;
}

// The file header's 32 bytes: the block size and the deleted chain's head, then the
// reserved words as they are held.
void EncodeFileHeader(const u32 (&header)[8], u8* bytes, bool swap) {
  FBL_StoreU32(bytes, header[0], swap);
  FBL_StoreU32(bytes + 4, header[1], swap);
  std::memcpy(bytes + 8, header + 2, 24);
}

void DecodeFileHeader(const u8* bytes, bool swap, u32 (&header)[8]) {
  header[0] = FBL_LoadU32(bytes, swap);
  header[1] = FBL_LoadU32(bytes + 4, swap);
  std::memcpy(header + 2, bytes + 8, 24);
}

FBL_BLOBBlockHeader FreeHeader(u32 next, u32 prev) {
  FBL_BLOBBlockHeader h;
  h.mNext = next;
  h.mFirstBlock = prev;
  return h;
}

}  // namespace

FBL_BLOBFile::FBL_BLOBFile(FBL_DataFile* dataFile, u64 nameCode, u32 blockSize)
    : FBL_EmbededFile(dataFile, nameCode),
      mFileHeader{},
      mBlockSize(blockSize),
      mBlocks(0),
      mCurrentBlock(0),
      mCurrentPosition(0),
      mSuspect(false),
      mRawOpen(false),
      mCursorRecord(0),
      mCursorBlock(0),
      mCursorIndex(0) {}

FBL_BLOBFile::~FBL_BLOBFile() = default;

void FBL_BLOBFile::Damaged(const char* what, u32 block) const {
  char text[160];
  std::snprintf(text, sizeof text, "BLOB file %u/%d/%u: block %u: %s", FBL_NameCodeId(mNameCode),
                int(FBL_NameCodeKind(mNameCode)), unsigned(FBL_NameCodeSub(mNameCode)), block, what);
  throw xFBL_DataFileError(ERR_DATAFILE, text);
}

bool FBL_BLOBFile::Swapped() const { return GetDataFile()->IsSwapped(); }

// ---- Life cycle ----

void FBL_BLOBFile::Create() {
  if (mBlockSize <= kFBL_BLOBBlockHeaderSize) Damaged("a block size of 32 bytes or less", 0);
  if (ExistsOnDisk()) return;
  FBL_EmbededFile::Create();
  FBL_EmbededFile::Open();
  try {
    const u32 header[8] = {mBlockSize, 0, 0, 0, 0, 0, 0, 0};
    u8 bytes[kFBL_BLOBBlockHeaderSize];
    EncodeFileHeader(header, bytes, Swapped());
    SetPosition(0);
    Write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    SetLength(kFBL_BLOBHeaderPage);
    FBL_File::Flush();
    std::memcpy(mFileHeader, header, sizeof header);
  } catch (...) {
    // A file without its header would stay unusable: what was made goes.
    try {
      Close();
      ThrowOut();
    } catch (...) {
    }
    throw;
  }
  Close();
}

void FBL_BLOBFile::ThrowOut() {
  mRawOpen = true;
  try {
    FBL_EmbededFile::ThrowOut();
  } catch (...) {
    mRawOpen = false;
    throw;
  }
  mRawOpen = false;
  mBlocks = 0;
  ForgetCursor();
}

void FBL_BLOBFile::Open() {
  if (IsOpen() || mRawOpen) {
    FBL_EmbededFile::Open();
    return;
  }
  FBL_EmbededFile::Open();
  if (!IsOpen()) return;
  try {
    if (GetLength() < kFBL_BLOBBlockHeaderSize) Damaged("no file header", 0);
    u8 bytes[kFBL_BLOBBlockHeaderSize];
    SetPosition(0);
    Read(reinterpret_cast<char*>(bytes), sizeof bytes);
    DecodeFileHeader(bytes, Swapped(), mFileHeader);
    if (mFileHeader[0] <= kFBL_BLOBBlockHeaderSize) Damaged("a block size of 32 bytes or less", 0);
    mBlockSize = mFileHeader[0];
    mSuspect = false;
    ForgetCursor();
    CountBlocks();
  } catch (...) {
    Close();
    throw;
  }
}

bool FBL_BLOBFile::IsEmpty() const { return GetLength() <= kFBL_BLOBHeaderPage; }

void FBL_BLOBFile::CountBlocks() {
  const u64 length = GetLength();
  const u64 blocks = length > kFBL_BLOBHeaderPage ? (length - kFBL_BLOBHeaderPage) / mBlockSize : 0;
  mBlocks = blocks > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<u32>(blocks);
  while (mBlocks > 0) {
    LoadBlock(mBlocks);
    if (!mCurrent.IsFree() || InDeletedChain(mBlocks)) break;
    --mBlocks;
  }
}

// ---- Headers ----

u64 FBL_BLOBFile::HeaderPosition(u32 block) const {
  return kFBL_BLOBHeaderPage + u64(block - 1) * mBlockSize;
}

bool FBL_BLOBFile::InFile(u32 block) const { return block >= 1 && block <= mBlocks; }

void FBL_BLOBFile::LoadBlock(u32 block) {
  const u64 at = HeaderPosition(block);
  if (block == 0 || at + kFBL_BLOBBlockHeaderSize > GetLength()) Damaged("lies outside the file", block);
  u8 bytes[kFBL_BLOBBlockHeaderSize];
  SetPosition(at);
  Read(reinterpret_cast<char*>(bytes), sizeof bytes);
  mCurrent = Decode(bytes, Swapped());
  mCurrentBlock = block;
  mCurrentPosition = at;
}

void FBL_BLOBFile::ReadBlock(u32 block) {
  if (!InFile(block)) Damaged("lies outside the file", block);
  LoadBlock(block);
}

void FBL_BLOBFile::WriteBlockHeader(u32 block, const FBL_BLOBBlockHeader& header) {
  u8 bytes[kFBL_BLOBBlockHeaderSize];
  Encode(header, bytes, Swapped());
  SetPosition(HeaderPosition(block));
  Write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void FBL_BLOBFile::WriteCurrent() { WriteBlockHeader(mCurrentBlock, mCurrent); }

void FBL_BLOBFile::WriteFileHeader(u32 deletedHead) {
  u32 header[8];
  std::memcpy(header, mFileHeader, sizeof header);
  header[1] = deletedHead;
  u8 bytes[kFBL_BLOBBlockHeaderSize];
  EncodeFileHeader(header, bytes, Swapped());
  SetPosition(0);
  Write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  mFileHeader[1] = deletedHead;
}

void FBL_BLOBFile::WriteData(const char* data, u32 count, u64 at) {
  SetPosition(at);
  if (data) {
    Write(data, count);
    return;
  }
  while (count) {
    const u32 n = std::min(count, kZeroChunk);
    Write(kZeros, n);
    count -= n;
  }
}

// ---- Records ----

u32 FBL_BLOBFile::BlocksInRecord(u32 n) const {
  if (n == 0) return 1;
  const u32 cap = GetCapacity();
  return n / cap + (n % cap != 0);
}

u32 FBL_BLOBFile::BytesOfBlock(const Record& r, u32 k) const {
  return k < r.blocks ? GetCapacity() : r.size - (r.blocks - 1) * GetCapacity();
}

FBL_BLOBFile::Record FBL_BLOBFile::OpenRecord(u32 record) {
  if (!IsOpen()) throw xFBL_Exception(ERR_ASSERTION_FAIL, "BLOB file not open");
  if (!InFile(record)) Damaged("is not a record", record);
  ReadBlock(record);
  if (mCurrent.mIndex != 1 || mCurrent.mFirstBlock != record) Damaged("is not the first block of a record", record);
  Record r{record, mCurrent.mDataSize, BlocksInRecord(mCurrent.mDataSize)};
  if (r.blocks > mBlocks || mCurrent.mBytesInBlock != BytesOfBlock(r, 1)) Damaged("has a wrong length", record);
  return r;
}

void FBL_BLOBFile::CheckBlockOf(const Record& r, u32 block, u32 k) {
  if (mCurrent.mFirstBlock != r.first || mCurrent.mIndex != k || mCurrent.mBytesInBlock != BytesOfBlock(r, k))
    Damaged("does not follow its record's chain", block);
}

void FBL_BLOBFile::StepToNext(const Record& r) {
  const u32 k = mCurrent.mIndex + 1;
  const u32 next = mCurrent.mNext;
  if (next == 0) EndOfRecord();
  ReadBlock(next);
  CheckBlockOf(r, next, k);
}

void FBL_BLOBFile::SeekBlock(const Record& r, u32 k) {
  u32 at = 1;
  if (mCursorRecord == r.first && mCursorIndex > 1 && mCursorIndex <= k && InFile(mCursorBlock)) {
    // The last block reached: still the record's block of that index, or no use.
    ReadBlock(mCursorBlock);
    const FBL_BLOBBlockHeader& h = mCurrent;
    if (h.mFirstBlock == r.first && h.mIndex == mCursorIndex && h.mBytesInBlock == BytesOfBlock(r, mCursorIndex))
      at = mCursorIndex;
    else
      ReadBlock(r.first);
  } else {
    ReadBlock(r.first);
  }
  for (; at < k; ++at) StepToNext(r);
  Remember(r.first);
}

void FBL_BLOBFile::Remember(u32 record) {
  mCursorRecord = record;
  mCursorBlock = mCurrentBlock;
  mCursorIndex = mCurrent.mIndex;
}

void FBL_BLOBFile::FindStartBlock(u32 offset) {
  const Record r{mCurrentBlock, mCurrent.mDataSize, BlocksInRecord(mCurrent.mDataSize)};
  if (offset > r.size) EndOfRecord();
  SeekBlock(r, offset < r.size ? offset / GetCapacity() + 1 : r.blocks);
}

u32 FBL_BLOBFile::GetDataSize(u32 record) { return OpenRecord(record).size; }

u32 FBL_BLOBFile::GetUncompressedSize(u32 record) {
  OpenRecord(record);
  return mCurrent.mUncompressedSize;
}

void FBL_BLOBFile::SetUncompressedSize(u32 record, u32 n) {
  OpenRecord(record);
  mCurrent.mUncompressedSize = n;
  WriteCurrent();
}

void FBL_BLOBFile::ReadRecord(char* buf, u32 length, u32 record, u32 offset) {
  if (record == 0) return;
  const Record r = OpenRecord(record);
  if (offset > r.size || length > r.size - offset) EndOfRecord();
  if (length == 0) return;
  const u32 cap = GetCapacity();
  SeekBlock(r, offset / cap + 1);
  u32 position = offset - (mCurrent.mIndex - 1) * cap;
  for (u32 done = 0;;) {
    const u32 chunk = std::min(mCurrent.mBytesInBlock - position, length - done);
    SetPosition(mCurrentPosition + kFBL_BLOBBlockHeaderSize + position);
    Read(buf + done, chunk);
    done += chunk;
    if (done == length) break;
    StepToNext(r);
    position = 0;
  }
  Remember(r.first);
}

void FBL_BLOBFile::WriteSpan(Record& r, const char* data, u32 length, u32 offset, Growth* growth) {
  if (length == 0) return;
  const u32 cap = GetCapacity();
  const Record before = r;
  const u32 end = offset + length;
  const u32 size = std::max(r.size, end);
  u32 k = offset / cap + 1;
  // The record's last block as it was, when the write reaches it: a failure puts it back.
  const auto noteLast = [&] {
    if (mCurrent.mIndex != before.blocks || growth->lastBlock) return;
    growth->lastBlock = mCurrentBlock;
    growth->lastBytes = mCurrent.mBytesInBlock;
  };
  // An offset at the end of a full last block starts a new block.
  SeekBlock(r, std::min(k, r.blocks));
  noteLast();
  u32 position = offset - (k - 1) * cap;
  for (u32 done = 0;;) {
    const u32 chunk = std::min(cap - position, length - done);
    if (k > r.blocks) {
      // The current block is the record's last: the new one goes after it.
      AllocBlock(r.first, kFBL_BLOBBlockHeaderSize + chunk);
      if (growth->appended == 0) growth->firstAppended = mCurrentBlock;
    }
    mCurrent.mBytesInBlock = std::max(mCurrent.mBytesInBlock, position + chunk);
    if (k == 1) mCurrent.mDataSize = size;
    WriteCurrent();
    if (k > r.blocks) {
      ++r.blocks;
      ++growth->appended;
    }
    if (k == 1) growth->sizeWritten = true;
    WriteData(data ? data + done : nullptr, chunk, mCurrentPosition + kFBL_BLOBBlockHeaderSize + position);
    Remember(r.first);
    done += chunk;
    if (done == length) break;
    if (k < r.blocks) {
      StepToNext(before);
      noteLast();
    }
    ++k;
    position = 0;
  }
  if (size != r.size && !growth->sizeWritten) {
    ReadBlock(r.first);
    mCurrent.mDataSize = size;
    WriteCurrent();
    growth->sizeWritten = true;
  }
  r.size = size;
  r.blocks = BlocksInRecord(size);
}

void FBL_BLOBFile::UndoGrowth(const Record& before, const Growth& growth) {
  if (growth.lastBlock) {
    LoadBlock(growth.lastBlock);
    mCurrent.mNext = 0;
    mCurrent.mBytesInBlock = growth.lastBytes;
    if (before.blocks == 1) mCurrent.mDataSize = before.size;
    WriteCurrent();
  }
  if (growth.appended) FreeBlocks(growth.firstAppended, growth.appended);
  if (growth.sizeWritten && before.blocks > 1) {
    LoadBlock(before.first);
    mCurrent.mDataSize = before.size;
    WriteCurrent();
  }
}

void FBL_BLOBFile::CheckLength(u32 offset, u32 length) const {
  if (u64(offset) + length > 0xFFFFFFFFull) throw xFBL_Exception(ERR_ASSERTION_FAIL, "A BLOB value of 4 GB or more");
}

u32 FBL_BLOBFile::WriteRecord(const char* data, u32 length, u32 record, u32 offset) {
  CheckLength(offset, length);
  if (record == 0) {
    if (!IsOpen()) throw xFBL_Exception(ERR_ASSERTION_FAIL, "BLOB file not open");
    const u32 first = AllocBlock(0, kFBL_BLOBBlockHeaderSize + std::min(GetCapacity(), offset + length));
    Record r{first, 0, 1};
    try {
      WriteCurrent();
      Growth growth;
      // Bytes before the offset of a new record read as zeros.
      WriteSpan(r, nullptr, offset, 0, &growth);
      WriteSpan(r, data, length, offset, &growth);
    } catch (...) {
      mSuspect = true;
      try {
        FreeBlocks(first, r.blocks);
      } catch (...) {
        // The write's failure is the one to report; the chain is rebuilt before its
        // next use.
      }
      throw;
    }
    return first;
  }
  Record r = OpenRecord(record);
  if (offset > r.size) EndOfRecord();
  WriteIntoRecord(r, data, length, offset);
  return record;
}

void FBL_BLOBFile::WriteIntoRecord(Record& r, const char* data, u32 length, u32 offset) {
  const Record before = r;
  Growth growth;
  try {
    WriteSpan(r, data, length, offset, &growth);
  } catch (...) {
    mSuspect = true;
    try {
      UndoGrowth(before, growth);
    } catch (...) {
      // The write's failure is the one to report.
    }
    throw;
  }
}

void FBL_BLOBFile::DeleteRecord(u32 record) {
  if (record == 0) return;
  const Record r = OpenRecord(record);
  if (mCursorRecord == record) ForgetCursor();
  FreeBlocks(record, r.blocks);
}

void FBL_BLOBFile::SetBLOBLength(u32 record, u32 length) {
  if (record == 0) return;
  Record r = OpenRecord(record);
  if (length == r.size) return;
  if (length > r.size) {
    WriteIntoRecord(r, nullptr, length - r.size, r.size);
    return;
  }
  // The tail is freed first: a failure there changes nothing. What is written after it
  // is read before it. Length 0 keeps the first block, which the field still names.
  const u32 keep = BlocksInRecord(length);
  SeekBlock(r, keep);
  const u32 last = mCurrentBlock;
  FBL_BLOBBlockHeader lastHeader = mCurrent;
  FBL_BLOBBlockHeader firstHeader;
  if (keep > 1) {
    ReadBlock(r.first);
    firstHeader = mCurrent;
  }
  if (keep < r.blocks) FreeBlocks(lastHeader.mNext, r.blocks - keep);
  try {
    lastHeader.mNext = 0;
    lastHeader.mBytesInBlock = length - (keep - 1) * GetCapacity();
    if (keep == 1) lastHeader.mDataSize = length;
    WriteBlockHeader(last, lastHeader);
    if (keep > 1) {
      firstHeader.mDataSize = length;
      WriteBlockHeader(r.first, firstHeader);
    }
  } catch (...) {
    mSuspect = true;
    throw;
  }
  ForgetCursor();
}

// ---- Blocks and the deleted chain ----

bool FBL_BLOBFile::InDeletedChain(u32 block) {
  const u32 prev = mCurrent.PrevBlock();
  if (block == mFileHeader[1]) return prev == 0;
  if (!InFile(prev) || prev == block) return false;
  LoadBlock(prev);
  const bool linked = mCurrent.IsFree() && mCurrent.mNext == block;
  LoadBlock(block);
  return linked;
}

bool FBL_BLOBFile::HeadIsSound(u32 head) {
  if (!InFile(head)) return false;
  LoadBlock(head);
  if (!mCurrent.IsFree() || mCurrent.PrevBlock() != 0) return false;
  const u32 next = mCurrent.mNext;
  if (next == 0) return true;
  if (!InFile(next) || next == head) return false;
  LoadBlock(next);
  const bool sound = mCurrent.IsFree() && mCurrent.PrevBlock() == head;
  LoadBlock(head);
  return sound;
}

bool FBL_BLOBFile::TakeDeletedHead(u32* block) {
  u32 head = mFileHeader[1];
  if (head == 0) return false;
  if (!HeadIsSound(head)) {
    RebuildDeletedChain();
    head = mFileHeader[1];
    if (head == 0 || !HeadIsSound(head)) return false;
  }
  const u32 next = mCurrent.mNext;
  if (next) WriteBlockHeader(next, FreeHeader(ReadNext(next), 0));
  WriteFileHeader(next);
  *block = head;
  return true;
}

u32 FBL_BLOBFile::ReadNext(u32 block) {
  LoadBlock(block);
  return mCurrent.mNext;
}

u32 FBL_BLOBFile::AllocBlock(u32 firstBlock, u32 willFill) {
  const u32 afterBlock = mCurrentBlock;
  const u32 afterIndex = mCurrent.mIndex;
  try {
    if (mSuspect) RebuildDeletedChain();
    u32 block = 0;
    if (!TakeDeletedHead(&block)) {
      if (mBlocks >= 0xFFFFFFFEu) Damaged("no block can be added", mBlocks);
      block = mBlocks + 1;
      // The file holds the whole block at once: zeros past what the caller writes.
      const u64 at = HeaderPosition(block);
      const u64 from = std::max<u64>(GetLength(), at + std::min(willFill, mBlockSize));
      if (from < at + mBlockSize) {
        const u32 count = static_cast<u32>(at + mBlockSize - from);
        WriteData(nullptr, count, from);
      }
      mBlocks = block;
    }
    if (firstBlock) {
      u8 word[4];
      FBL_StoreU32(word, block, Swapped());
      SetPosition(HeaderPosition(afterBlock));
      Write(reinterpret_cast<const char*>(word), 4);
    }
    mCurrent = FBL_BLOBBlockHeader();
    mCurrent.mFirstBlock = firstBlock ? firstBlock : block;
    mCurrent.mIndex = firstBlock ? afterIndex + 1 : 1;
    mCurrentBlock = block;
    mCurrentPosition = HeaderPosition(block);
    return block;
  } catch (...) {
    mSuspect = true;
    throw;
  }
}

u32 FBL_BLOBFile::KeptBlocks(u32 first, u32 fromIndex, u32 count, bool* chainCut) {
  u32 b = mBlocks;
  for (; b >= 1; --b) {
    // A block whose header the file does not hold (a growth that failed) is nothing.
    if (HeaderPosition(b) + kFBL_BLOBBlockHeaderSize > GetLength()) continue;
    LoadBlock(b);
    const FBL_BLOBBlockHeader& h = mCurrent;
    const bool freed = count && h.mFirstBlock == first && h.mIndex >= fromIndex && h.mIndex - fromIndex < count;
    if (freed) continue;
    if (!h.IsFree()) break;
    if (InDeletedChain(b)) *chainCut = true;
  }
  return b;
}

void FBL_BLOBFile::CutAfter(u32 keep) {
  if (keep >= mBlocks) return;
  const u64 length = HeaderPosition(keep + 1);
  if (length < GetLength()) SetLength(length);
  mBlocks = keep;
  if (mCursorBlock > keep) ForgetCursor();
  // An enciphered file keeps whole 1 KB units: the blocks it still holds past the cut
  // are marked free, so that no reopening counts one as in use.
  for (u32 b = keep + 1; HeaderPosition(b) + kFBL_BLOBBlockHeaderSize <= GetLength(); ++b)
    WriteBlockHeader(b, FreeHeader(0, 0));
}

void FBL_BLOBFile::FreeBlocks(u32 block, u32 n) {
  if (block == 0 || n == 0) return;
  // The segment is checked whole before anything is written.
  ReadBlock(block);
  if (mCurrent.IsFree()) Damaged("is free already", block);
  const u32 first = mCurrent.mFirstBlock;
  const u32 fromIndex = mCurrent.mIndex;
  std::vector<u32> blocks{block};
  while (blocks.size() < n && mCurrent.mNext != 0) {
    const u32 next = mCurrent.mNext;
    const u32 k = mCurrent.mIndex + 1;
    ReadBlock(next);
    if (mCurrent.mFirstBlock != first || mCurrent.mIndex != k) Damaged("does not follow its record's chain", next);
    blocks.push_back(next);
  }
  if (mCursorRecord == first) ForgetCursor();

  // Everything is read before the first change, so that a failed read changes nothing.
  bool chainCut = false;
  const u32 keep = KeptBlocks(first, fromIndex, u32(blocks.size()), &chainCut);
  const u32 oldHead = mFileHeader[1];
  const bool sound = !chainCut && !mSuspect && (oldHead == 0 || HeadIsSound(oldHead));
  const u32 oldHeadNext = sound && oldHead ? mCurrent.mNext : 0;
  // 1. The free tail goes; a failed cut has changed nothing.
  CutAfter(keep);
  try {
    // 2. What is left of the segment is freed and put before the old head.
    u32 prev = 0;
    u32 head = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i] > keep) continue;
      u32 next = 0;
      for (size_t j = i + 1; j < blocks.size() && !next; ++j)
        if (blocks[j] <= keep) next = blocks[j];
      if (!next && sound) next = oldHead;
      WriteBlockHeader(blocks[i], FreeHeader(next, prev));
      if (!head) head = blocks[i];
      prev = blocks[i];
    }
    if (!sound) {
      // The old chain cannot be trusted: every free block is linked anew.
      RebuildDeletedChain();
      return;
    }
    if (head) {
      if (oldHead) WriteBlockHeader(oldHead, FreeHeader(oldHeadNext, prev));
      WriteFileHeader(head);
    }
  } catch (...) {
    mSuspect = true;
    throw;
  }
}

void FBL_BLOBFile::TryTruncateFile() {
  bool chainCut = false;
  const u32 keep = KeptBlocks(0, 0, 0, &chainCut);
  CutAfter(keep);
  if (chainCut) RebuildDeletedChain();
}

void FBL_BLOBFile::RebuildDeletedChain() {
  bool chainCut = false;
  CutAfter(KeptBlocks(0, 0, 0, &chainCut));
  u32 head = 0;
  u32 pending = 0;
  u32 pendingPrev = 0;
  for (u32 b = 1; b <= mBlocks; ++b) {
    LoadBlock(b);
    if (!mCurrent.IsFree()) continue;
    if (pending) WriteBlockHeader(pending, FreeHeader(b, pendingPrev));
    if (!head) head = b;
    pendingPrev = pending;
    pending = b;
  }
  if (pending) WriteBlockHeader(pending, FreeHeader(0, pendingPrev));
  WriteFileHeader(head);
  mSuspect = false;
}

// ---- Disk files ----

u32 FBL_BLOBFile::StoreDiskFile(const FBL_FileSpec* file, u32 record) {
  if (!file) return record;
  FBL_FileMacOS disk(file);
  disk.Open();
  const u32 given = record;
  try {
    const u64 length = disk.GetLength();
    if (length > 0xFFFFFFFFull - kFBL_BLOBDiskFileHeader)
      throw xFBL_Exception(ERR_ASSERTION_FAIL, "A disk file of 4 GB or more cannot be stored");
    // Name, creator and type 0 (not kept here), the data fork's length, no resource
    // fork, no flags.
    u8 header[kFBL_BLOBDiskFileHeader] = {};
    const std::string name = file->GetNameText();
    std::memcpy(header, name.data(), std::min<size_t>(name.size(), 63));
    FBL_StoreU32(header + 72, static_cast<u32>(length), Swapped());
    const u32 oldSize = record ? GetDataSize(record) : 0;
    record = WriteRecord(reinterpret_cast<const char*>(header), sizeof header, record, 0);
    std::vector<char> chunk(kCopyChunk);
    for (u64 done = 0; done < length;) {
      const u32 n = static_cast<u32>(std::min<u64>(kCopyChunk, length - done));
      disk.SetPosition(done);
      disk.Read(chunk.data(), n);
      WriteRecord(chunk.data(), n, record, static_cast<u32>(kFBL_BLOBDiskFileHeader + done));
      done += n;
    }
    const u32 size = static_cast<u32>(kFBL_BLOBDiskFileHeader + length);
    if (oldSize > size) SetBLOBLength(record, size);
  } catch (...) {
    try {
      if (given == 0 && record != 0) DeleteRecord(record);
      disk.Close();
    } catch (...) {
    }
    throw;
  }
  disk.Close();
  return record;
}

void FBL_BLOBFile::RestoreDiskFile(const FBL_FileSpec* file, u32 record) {
  if (!file || record == 0) return;
  const u32 size = GetDataSize(record);
  if (size < kFBL_BLOBDiskFileHeader) Damaged("holds no disk file", record);
  u8 header[kFBL_BLOBDiskFileHeader];
  ReadRecord(reinterpret_cast<char*>(header), sizeof header, record, 0);
  const u32 creator = FBL_LoadU32(header + 64, Swapped());
  const u32 type = FBL_LoadU32(header + 68, Swapped());
  const u32 dataFork = FBL_LoadU32(header + 72, Swapped());
  const u32 resourceFork = FBL_LoadU32(header + 76, Swapped());
  if (u64(dataFork) + resourceFork + kFBL_BLOBDiskFileHeader != size) Damaged("holds a damaged disk file", record);
  // Only the caller's file is written; the name in the record is not used.
  FBL_FileMacOS disk(file);
  disk.CreateNew(creator, type);
  try {
    disk.Open();
    std::vector<char> chunk(kCopyChunk);
    for (u32 done = 0; done < dataFork;) {
      const u32 n = std::min(kCopyChunk, dataFork - done);
      ReadRecord(chunk.data(), n, record, kFBL_BLOBDiskFileHeader + done);
      disk.SetPosition(done);
      disk.Write(chunk.data(), n);
      done += n;
    }
    disk.Close();
  } catch (...) {
    try {
      if (disk.IsOpen()) disk.Close();
      disk.ThrowOut();
    } catch (...) {
    }
    throw;
  }
}

// ---- Diagnosis and repair ----

bool FBL_BLOBFile::Diagnise_StartBlock(FBL_String& report, bool verbose, u32 block) {
  const u64 length = GetLength();
  const u64 begin = block ? HeaderPosition(block) : 0;
  const u64 end = begin + mBlockSize;
  const bool starts = block != 0 && length >= begin;
  if (starts && length >= end - 1) return true;
  if (verbose) {
    report += "\t\t\t\t\tBlock ";
    report.AddUInt(block);
    report += starts ? " has end after EOF file length is " : " has beging after EOF file length is ";
    report.AddULLong(length);
    report += starts ? " but block end is " : " but block beging is ";
    report.AddULLong(starts ? end : begin);
    report += "\n";
  }
  return false;
}

namespace {

// Appends the finding when verbose and the values differ (or always, when asked);
// true when there is nothing to report.
bool Finding(FBL_String& report, bool verbose, const char* lead, u32 block, const char* what, u32 must, u32 fact,
             bool onlyWhenDifferent = true) {
  if (onlyWhenDifferent && must == fact) return true;
  if (!verbose) return false;
  report += lead;
  report.AddUInt(block);
  report += what;
  report.AddUInt(must);
  report += " in fact ";
  report.AddUInt(fact);
  report += "\n";
  return false;
}

}  // namespace

bool FBL_BLOBFile::DiagnoseWalk(FBL_String& report, bool verbose, u32 record, FBL_BitSet& used) {
  const bool deleted = record == 0;
  const char* lead = deleted ? "\t\t\t\t\tDeleted block " : "\t\t\t\t\tBlock ";
  bool ok = true;
  // A walk longer than the file has blocks has met a block twice.
  const u64 most = GetLength() > kFBL_BLOBHeaderPage ? (GetLength() - kFBL_BLOBHeaderPage) / mBlockSize + 1 : 1;
  u32 previous = 0;
  u32 b = deleted ? mFileHeader[1] : record;
  for (u32 k = 1; b != 0 && k <= most; ++k) {
    if (!Diagnise_StartBlock(report, verbose, b)) return false;
    LoadBlock(b);
    if (used.Include(b)) {
      // In another chain too, or met before on this walk: the walk ends here.
      if (verbose) {
        report += lead;
        report.AddUInt(b);
        report += deleted ? " is met twice.\n"
                          : " already belong to OTHER record.Probably developer forget call SetBlank() before "
                            "AddRecord().\n";
      }
      return false;
    }
    used.SetBit(b);
    const FBL_BLOBBlockHeader h = mCurrent;
    if (deleted) {
      ok &= Finding(report, verbose, lead, b, " has wrong mPrevBlock must be ", previous, h.PrevBlock());
    } else {
      const u32 cap = GetCapacity();
      if (h.mBytesInBlock > cap) {
        Finding(report, verbose, lead, b, " has wrong mBytesInBlock must be <= ", cap, h.mBytesInBlock, false);
        ok = false;
      }
      ok &= Finding(report, verbose, lead, b, " has wrong mIndex must be ", k, h.mIndex);
      ok &= Finding(report, verbose, lead, b, " has wrong mFirstBlock must be ", record, h.mFirstBlock);
    }
    previous = b;
    b = h.mNext;
  }
  return ok;
}

bool FBL_BLOBFile::Diagnose_ChainOfBlocks(FBL_String& report, bool verbose, u32 record, FBL_BitSet& used) {
  return record != 0 && DiagnoseWalk(report, verbose, record, used);
}

bool FBL_BLOBFile::Diagnose_DeletedBlocks(FBL_String& report, bool verbose, FBL_BitSet& used) {
  return DiagnoseWalk(report, verbose, 0, used);
}

u32 FBL_BLOBFile::FindHeadOfDeletedBlocks() {
  for (u32 b = 1; b <= mBlocks; ++b) {
    LoadBlock(b);
    if (mCurrent.mIndex == 0 && mCurrent.PrevBlock() == 0) return b;
  }
  return 0;
}

void FBL_BLOBFile::Repair_DeletedChain_1_8_10() {
  try {
    u32 head = mFileHeader[1];
    if (head > mBlocks) head = FindHeadOfDeletedBlocks();
    FBL_BitSet met(mBlocks);
    u32 prev = 0;
    for (u32 b = head; b != 0;) {
      if (!InFile(b) || met.Include(b)) {
        // A link out of the file or back into the chain: the chain ends before it.
        if (prev) WriteBlockHeader(prev, FreeHeader(0, ReadPrev(prev)));
        else head = 0;
        break;
      }
      LoadBlock(b);
      if (!mCurrent.IsFree()) {
        if (prev) WriteBlockHeader(prev, FreeHeader(0, ReadPrev(prev)));
        else head = 0;
        break;
      }
      met.SetBit(b);
      const u32 next = mCurrent.mNext;
      if (mCurrent.PrevBlock() != prev) WriteBlockHeader(b, FreeHeader(next, prev));
      prev = b;
      b = next;
    }
    WriteFileHeader(head);
    TryTruncateFile();
  } catch (...) {
    mSuspect = true;
    throw;
  }
}

u32 FBL_BLOBFile::ReadPrev(u32 block) {
  LoadBlock(block);
  return mCurrent.PrevBlock();
}

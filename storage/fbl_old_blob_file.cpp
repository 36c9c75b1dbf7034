/*
 * Reads records from an embedded file split into equal blocks behind a 1024-byte header page. Open
 * takes the block size from the header, and block positions depend on it. A record is named by its
 * first block, which holds its length, the count of further blocks, their numbers and then the
 * first data; ReadRecord follows those numbers in order.
 */
#include "storage/fbl_old_blob_file.h"

#include <algorithm>
#include <cstdio>

#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"

namespace {
constexpr u32 kHeaderPage = 1024;
// Length and count of further blocks at the start of a first block.
constexpr u32 kFirstWords = 8;
}  // namespace

FBL_oldBLOBFile::FBL_oldBLOBFile(FBL_DataFile* dataFile, u64 nameCode, u32 blockSize)
    : FBL_EmbededFile(dataFile, nameCode), mBlockSize(blockSize), mFreeHead(0) {}

void FBL_oldBLOBFile::Damaged(const char* what, u32 block) const {
  char text[160];
  std::snprintf(text, sizeof text, "Old BLOB file %u/%d/%u: block %u: %s", FBL_NameCodeId(mNameCode),
                int(FBL_NameCodeKind(mNameCode)), unsigned(FBL_NameCodeSub(mNameCode)), block, what);
  throw xFBL_DataFileError(ERR_DATAFILE, text);
}

u32 FBL_oldBLOBFile::ReadWord(u64 at) {
  u8 bytes[4];
  SetPosition(at);
  Read(reinterpret_cast<char*>(bytes), 4);
  return FBL_LoadU32(bytes, GetDataFile()->IsSwapped());
}

void FBL_oldBLOBFile::Open() {
  if (IsOpen()) {
    FBL_EmbededFile::Open();
    return;
  }
  FBL_EmbededFile::Open();
  if (!IsOpen()) return;
  try {
    if (GetLength() < kFirstWords) Damaged("no file header", 0);
    mBlockSize = ReadWord(0);
    mFreeHead = ReadWord(4);
    if (mBlockSize <= kFirstWords) Damaged("a block size of 8 bytes or less", 0);
  } catch (...) {
    // Undoes the base open, so a file with a bad header does not stay open.
    Close();
    throw;
  }
}

bool FBL_oldBLOBFile::IsEmpty() const { return GetLength() == kHeaderPage; }

// Blocks count from 1: with 512-byte blocks, block 3 starts at 1024 + 2 * 512 = 2048. Block 0
// would wrap, so CheckBlock rejects it first.
u64 FBL_oldBLOBFile::BlockPosition(u32 block) const { return kHeaderPage + u64(block - 1) * mBlockSize; }

void FBL_oldBLOBFile::CheckBlock(u32 block) const {
  // Bytes past the file's end are -39 when they are read.
  if (block == 0 || BlockPosition(block) >= GetLength()) Damaged("lies outside the file", block);
}

u32 FBL_oldBLOBFile::GetDataSize(u32 record) {
  CheckBlock(record);
  return ReadWord(BlockPosition(record));
}

void FBL_oldBLOBFile::ReadRecord(u32 record, char* buf, u32 length) {
  CheckBlock(record);
  const u64 at = BlockPosition(record);
  const u32 size = ReadWord(at);
  const u32 m = ReadWord(at + 4);
  // The numbers of the further blocks must leave the first block room for them.
  if (m > (mBlockSize - kFirstWords) / 4) Damaged("lists more blocks than it can hold", record);
  // A short buffer gets only the record's first length bytes; a longer one is left untouched past
  // size.
  u32 remaining = std::min(size, length);
  // With 512-byte blocks and m = 3, this is 512 - 8 - 12 = 492 bytes.
  const u32 inFirst = mBlockSize - kFirstWords - 4 * m;
  u32 n = std::min(remaining, inFirst);
  SetPosition(at + kFirstWords + 4 * u64(m));
  Read(buf, n);
  u32 done = n;
  remaining -= n;
  for (u32 i = 0; i < m && remaining; ++i) {
    const u32 block = ReadWord(at + kFirstWords + 4 * u64(i));
    CheckBlock(block);
    n = std::min(remaining, mBlockSize);
    SetPosition(BlockPosition(block));
    Read(buf + done, n);
    done += n;
    remaining -= n;
  }
  // The listed blocks ended before the record's stated length was reached.
  if (remaining) throw xFBL_Exception(kFBL_EndOfFile);
}

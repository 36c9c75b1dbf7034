/*
 * Serves the disk calls of FBL_File from a byte vector. Read_disk and Write_disk count the call,
 * then apply a planned failure, and only then touch the medium, so a failed call moves no bytes.
 */
#include "tests/support/memory_file.h"

#include <cstring>

#include "foundation/fbl_errors.h"

MemoryFile::MemoryFile(FBL_Cache* cache) {
  if (cache) SetCache(cache);
}

MemoryFile::~MemoryFile() = default;

void MemoryFile::Open() {
  ++mOpenCount;
  ++mOpenCalls;
}

void MemoryFile::Close() {
  if (mOpenCount) --mOpenCount;
}

u32 MemoryFile::Read_disk(char* buffer, u64 offset, u32 count) {
  ++mReadCalls;
  if (mReadFailCode != 0) {
    // The counter stays at 0 once used up: after FailReads(code, 2) two reads pass, and the third
    // and later ones throw.
    if (mReadFailAfter == 0) throw xFBL_Exception(mReadFailCode);
    --mReadFailAfter;
  }
  if (offset >= mMedium.size()) return 0;
  const u64 left = mMedium.size() - offset;
  // The offset lies inside the medium here, so left cannot wrap: 4 bytes asked at offset 8 of 10
  // give 2.
  const u32 n = left < count ? static_cast<u32>(left) : count;
  std::memcpy(buffer, mMedium.data() + offset, n);
  return n;
}

u32 MemoryFile::Write_disk(const char* data, u64 offset, u32 count) {
  ++mWriteCalls;
  if (mWriteFailCode != 0) {
    if (mWriteFailAfter == 0) {
      if (mShortWrite) return 0;
      throw xFBL_Exception(mWriteFailCode);
    }
    --mWriteFailAfter;
  }
  if (offset + count > mMedium.size()) mMedium.resize(offset + count, 0);
  std::memcpy(mMedium.data() + offset, data, count);
  if (offset + count > mLength) mLength = offset + count;
  if (mLogWrites) mWrites.push_back({offset, std::vector<u8>(data, data + count)});
  return count;
}

void MemoryFile::SetLength(u64 length) {
  // Only a shorter length can leave cached bytes past the end.
  if (length < mLength) CutCachedBlocks(length);
  mMedium.resize(length, 0);
  mLength = length;
}

void MemoryFile::ThrowOut() {
  FBL_File::ThrowOut();
  mMedium.clear();
  mLength = 0;
}

void MemoryFile::SetMedium(const std::vector<u8>& bytes) {
  mMedium = bytes;
  mLength = bytes.size();
}

void MemoryFile::FailReads(i32 code, u32 after) {
  mReadFailCode = code;
  mReadFailAfter = after;
}

void MemoryFile::FailWrites(i32 code, u32 after, bool shortWrite) {
  mWriteFailCode = code;
  mWriteFailAfter = after;
  mShortWrite = shortWrite;
}

void MemoryFile::ClearLog() {
  mWrites.clear();
  // Planned failures and the open count are kept; only the log and the call counters restart.
  mReadCalls = mWriteCalls = mOpenCalls = 0;
}

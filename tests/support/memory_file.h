// MemoryFile: an FBL_File whose medium is a byte vector, for tests of the cache and of
// everything built on FBL_File. The medium behaves as a disk file does: a write past
// its end grows it (the gap reads as zeros), a read past its end returns fewer bytes,
// SetLength cuts or grows it and drops the cached bytes past a new, shorter end. It
// counts opens and medium calls, logs every write, and can be told to fail reads or
// writes with a system result code. The destructor does not flush: a test that wants
// the changes calls Flush() first.
#pragma once

#include <vector>

#include "platform/types.h"
#include "storage/fbl_file.h"

class MemoryFile : public FBL_File {
 public:
  struct WriteRecord {
    u64 offset;
    std::vector<u8> bytes;
  };

  // Binds to gCache as every file does, or to the given cache.
  explicit MemoryFile(FBL_Cache* cache = nullptr);
  ~MemoryFile() override;

  void Open() override;
  void Close() override;
  u32 Read_disk(char* buffer, u64 offset, u32 count) override;
  u32 Write_disk(const char* data, u64 offset, u32 count) override;
  void SetLength(u64 length) override;
  u64 GetLength() const override { return mLength; }
  // Empties the medium and drops the cached blocks.
  void ThrowOut() override;

  // The medium itself; a test may fill it before the first read.
  std::vector<u8>& Medium() { return mMedium; }
  // Puts bytes on the medium directly (as another program would) and sets the length.
  void SetMedium(const std::vector<u8>& bytes);

  // From the next call on, after `after` more successful calls, reads (or writes)
  // fail: with `code` thrown as xFBL_Exception, or, for writes with shortWrite, by
  // returning 0 bytes written. code 0 turns the failure off.
  void FailReads(i32 code, u32 after = 0);
  void FailWrites(i32 code, u32 after = 0, bool shortWrite = false);

  u32 ReadCalls() const { return mReadCalls; }
  u32 WriteCalls() const { return mWriteCalls; }
  u32 OpenCalls() const { return mOpenCalls; }
  const std::vector<WriteRecord>& Writes() const { return mWrites; }
  void ClearLog();
  // Keeps no copy of written bytes when false (long runs).
  void SetLogWrites(bool on) { mLogWrites = on; }

 private:
  std::vector<u8> mMedium;
  std::vector<WriteRecord> mWrites;
  bool mLogWrites = true;
  i32 mReadFailCode = 0;
  u32 mReadFailAfter = 0;
  i32 mWriteFailCode = 0;
  u32 mWriteFailAfter = 0;
  bool mShortWrite = false;
  u32 mReadCalls = 0;
  u32 mWriteCalls = 0;
  u32 mOpenCalls = 0;
};

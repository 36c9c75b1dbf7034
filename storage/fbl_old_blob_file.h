// FBL_oldBLOBFile: the BLOB file of old databases, read once when such a database is
// converted. After a 1,024-byte header page (block size, head of the free list), block
// b starts at 1,024 + (b - 1) x block size. A record's first block begins with its
// length and the count m of further blocks, then their m numbers, then data; the
// further blocks hold data only. Integers are in the container's byte order. Every
// number read is checked: a record or block outside the file, a count of further blocks
// that the first block cannot hold, or a block size of 8 bytes or less is 301, and a
// record that ends before its length is -39; nothing is read past a block or a buffer.
#pragma once

#include "storage/fbl_embedded_file.h"

class FBL_oldBLOBFile : public FBL_EmbededFile {
 public:
  FBL_oldBLOBFile(FBL_DataFile* dataFile, u64 nameCode, u32 blockSize);

  // Counted; the first reads the 8-byte header and takes the block size from it.
  void Open() override;
  // Exactly the header page.
  bool IsEmpty() const override;

  u32 GetDataSize(u32 record);
  // At most length bytes of the record (its whole value when length is its size).
  void ReadRecord(u32 record, char* buf, u32 length);

  u32 GetBlockSize() const { return mBlockSize; }

 private:
  u64 BlockPosition(u32 block) const;
  // 301 unless the block starts in the file.
  void CheckBlock(u32 block) const;
  u32 ReadWord(u64 at);
  [[noreturn]] void Damaged(const char* what, u32 block) const;

  u32 mBlockSize;
  u32 mFreeHead;
};

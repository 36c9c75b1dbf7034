// FBL_EmbededFile: a logical file inside a data-file container, a chain of clusters
// named by a 64-bit name code, read and written through the cache like any file. It is
// the base of every typed file. Constructing one touches nothing on disk: Create makes
// the file, Open finds it, ThrowOut deletes it. An embedded file must be destroyed
// before its container.
#pragma once

#include <vector>

#include "foundation/fbl_encryption.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_file.h"

class FBL_DataFile;

class FBL_EmbededFile : public FBL_File {
 public:
  FBL_EmbededFile(FBL_DataFile* dataFile, u64 nameCode);
  // Writes the dirty blocks (a failure is lost: owners flush first) and leaves the
  // container's list.
  ~FBL_EmbededFile() override;

  // Deletes the file (not in a read-only container) and forgets its cached blocks.
  void ThrowOut() override;
  // A file that does not exist cannot be opened: IsOpen stays false.
  void Open() override;
  void Close() override;
  u32 Read_disk(char* buffer, u64 offset, u32 count) override;
  u32 Write_disk(const char* data, u64 offset, u32 count) override;
  // A file that is not open takes no bytes (307): they could never reach the container,
  // whose writes need the file open, and would be lost at the next flush.
  u32 Write(const char* data, u32 count) override;
  // An enciphered file keeps whole 1 KB units: growing writes enciphered zeros through
  // the cache, shrinking rounds up to a multiple of 1,024.
  void SetLength(u64 length) override;
  // Closed: the length in the files table (0 for a file that does not exist).
  u64 GetLength() const override;

  virtual u64 GetNameCode() const { return mNameCode; }
  // Makes the file when it does not exist; an existing one is left as it is.
  virtual void Create();
  virtual bool ExistsOnDisk();
  // Writes and drops the cached blocks first, so that none was made with the old cipher.
  virtual void SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction);
  // Re-enciphers the whole file in 1 KB units; check must be the current decryptor (null
  // for a plain file), otherwise nothing happens.
  virtual void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> check, FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                FBL_TSharablePtr<FBL_Encryption> newDecryptor);

  bool IsReadOnly() const;
  // In a read-only container the file leaves it for the database's temporary data file
  // (the container's database supplies it); in a writable one nothing happens. The file
  // must be closed.
  void UseDataFileForWrite();
  // Leaves the current container for another; the file must be closed.
  void MoveToDataFile(FBL_DataFile* target);
  // Renames an existing file to a code no file of the container has.
  bool ChangeName(u64 newCode);
  // After shortening: drops the cached bytes past the end.
  void ThrowOutBlocksAfterEOF();

  FBL_DataFile* GetDataFile() const { return mDataFile; }
  const FBL_FileRecord& GetRecord() const { return mRecord; }
  i32 GetRecordIndex() const { return mRecordIndex; }

 protected:
  friend class FBL_DataFile;

  FBL_DataFile& Container() const;
  void ForgetRecord();
  // Drops the blocks on leaving the container, telling it when some were written since
  // its last sync.
  void LeaveContainer();
  // The file went from under the object: its blocks are dropped unwritten and it is
  // closed, knowing no record.
  void Detach();

  u64 mNameCode;
  FBL_DataFile* mDataFile;
  FBL_FileRecord mRecord;
  i32 mRecordIndex;
  // The first clusters of the chain in order, as far as they were needed (kept by the
  // container through growth, shrinking and moves; empty until a walk).
  std::vector<u32> mChain;
  // Blocks were written into the container since its last good sync (kept by it).
  bool mWroteSinceSync;
};

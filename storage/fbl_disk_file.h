// FBL_FileMacOS: a plain disk file named by an FBL_FileSpec, the cached file with the
// medium filled in through the platform's file service; the base of the data-file
// container and the file of dumps, listings, import and export. Owners close the file
// before they destroy it; a write the file refuses for lack of permission marks it
// read-only and fails with -61, its data staying dirty in the cache.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/file_service.h"
#include "platform/file_spec.h"
#include "storage/fbl_file.h"

class FBL_FileMacOS : public FBL_File {
 public:
  // Copies the file spec; opens and creates nothing.
  explicit FBL_FileMacOS(const FBL_FileSpec* spec);
  // Writes the dirty blocks and pushes them to the device; never throws, so a failure
  // here loses those changes: owners flush and close first. An open descriptor is
  // closed rather than leaked.
  ~FBL_FileMacOS() override;

  // Deletes the file from disk, then drops its cached blocks unwritten.
  void ThrowOut() override;
  // The first Open opens the file read-write, or read-only when the file or its volume
  // allows no writing; the cached length becomes the file's size (or the end of its
  // data still in the cache, when further) and the position 0. Later ones only count.
  void Open() override;
  // The last Close writes the dirty blocks first when write-through is set.
  void Close() override;
  // Returns the bytes read: fewer than count only where the file on disk ends.
  u32 Read_disk(char* buffer, u64 offset, u32 count) override;
  u32 Write_disk(const char* data, u64 offset, u32 count) override;
  // Writes straight to disk as Write_disk does, and these bytes are on the device when
  // it returns (the file's other changes need not be).
  u32 WriteDurable(const char* data, u64 offset, u32 count);
  // Drops the cached bytes past a new end, so that no later flush writes them back.
  void SetLength(u64 length) override;
  // The cached length while open; closed, the size on disk or the end of the data still
  // in the cache, whichever is further.
  u64 GetLength() const override;
  // Writes the dirty blocks, then pushes the file's data to the device (checked). After
  // a failed push the cached data written since the last good one are dirty again, so a
  // retry writes them again; when some of them had already left the cache, every later
  // Flush fails with the push's code, until the file is created anew or thrown out.
  // Data a derived class writes around the cache are its own to write again.
  void Flush() override;

  // Replaces an existing file by a new empty one; creator and type are kept for the
  // original's Mac codes and not stored. -47 while the file is open.
  virtual void CreateNew(u32 creator, u32 type);
  virtual bool ExistsOnDisk() const;
  // The length-prefixed name of the file spec.
  virtual const unsigned char* GetName() const;
  virtual const FBL_String& GetFullPath() const;

  bool IsVolumeLocked() const;
  // Files here have no resource fork: fails as for a missing one (-43).
  void OpenResFork();

  bool IsReadOnly() const { return mReadOnly; }
  const FBL_FileSpec& GetSpec() const { return mSpec; }

 protected:
  // Called before every write or size change reaches the file (a derived class marks
  // the file as in use on its first one).
  virtual void WillWrite() {}

 private:
  // Pushes what this object wrote to the device, through a reference of its own when
  // the file is closed.
  void SyncToDevice();
  // Sets the size on disk and the cached length; cuts no cached block.
  void ResizeOnDisk(u64 length);
  void MarkReadOnlyOnRefusal(OSErr err);
  u32 WriteToDisk(const char* data, u64 offset, u32 count, bool durable);
  // The file's contents were replaced: nothing of the old ones waits for a sync.
  void ForgetUnsyncedWrites();

  FBL_FileSpec mSpec;
  FBL_DiskRef mRef;
  bool mReadOnly;
  // Written or resized since the last push to the device.
  bool mUnsynced;
  // The failure of a push that lost data the cache cannot write again; 0 when none.
  OSErr mSyncFailure;
  mutable FBL_String mFullPath;
};

// FBL_SecondaryIndex: what a field needs of its secondary index object, and the hash
// descriptor that a field type gives its index. The index itself (hash groups of sorted
// pages in an embedded file of kind 5, FBL_IndexFile) derives from it; a field owns its
// index object through its shared descriptor and deletes it through this interface.
#pragma once

#include "foundation/fbl_encryption.h"
#include "foundation/fbl_sort_hash.h"
#include "platform/types.h"

class FBL_IndexField;

// The static record a field type names for its index: the sort-hash function of a key
// (none: every key hashes to 0) and the number of hash groups.
struct FBL_HashDS {
  FBL_SortHashFunc mHashFunc;
  u16 mGroups;
};

class FBL_SecondaryIndex {
 public:
  virtual ~FBL_SecondaryIndex() = default;

  // The field whose current value is the key of the next operation.
  virtual void SetField(FBL_IndexField* field) = 0;
  virtual bool IsUnique() const = 0;
  virtual u64 GetNameCode() const = 0;
  virtual bool ExistsOnDisk() = 0;
  // An empty index file.
  virtual void Create() = 0;
  // Opening an index whose file is missing builds it from the records.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Deletes the index file; the object stays and rebuilds it on its next open.
  virtual void ThrowOut() = 0;
  virtual bool ChangeName(u64 newCode) = 0;
  // Builds the index from the table's records; a unique index refuses duplicate values
  // with 344 and is then left without file.
  virtual void BuildIndex() = 0;
  // Throws the file out and builds it again.
  virtual void ReBuild() = 0;
  virtual void SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) = 0;
};

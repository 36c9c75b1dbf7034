// FBL_SecondaryIndex: what a field needs of its secondary index object, and the hash
// descriptor that a field type gives its index. The index itself (hash groups of sorted
// pages in an embedded file of kind 5, FBL_IndexFile) derives from it; a field owns its
// index object through its shared descriptor and deletes it through this interface.
#pragma once

#include "foundation/fbl_encryption.h"
#include "foundation/fbl_sort_hash.h"
#include "platform/types.h"

class FBL_ArraySet;
class FBL_BitSet;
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

  // What a field's upkeep and searches ask, each opening and closing the index around
  // itself. The key is the field's current value. Add: 344 for a value a unique index
  // holds, nothing changed. An open that built the file has the record in already, so the
  // add (or the count of a NULL) is not made twice.
  virtual void AddPair(u32 recID) = 0;
  virtual void DeletePair(u32 recID) = 0;
  // A record whose value is NULL has no pair but is counted.
  virtual void AddNull() = 0;
  virtual void DeleteNull() = 0;
  // Whether the current value is in the index; count (when given) gets its RecIDs.
  virtual bool FindValue(u32* count) = 0;
  // The RecIDs of the keys between the bounds (null: an open end), a new set owned by the
  // caller: in index order, or as a bit set of bits bits (0: the table's highest RecID).
  virtual FBL_ArraySet* LoadRangeAsArraySet(bool leftIncl, const void* left, const void* right, bool rightIncl) = 0;
  virtual FBL_BitSet* LoadRangeAsBitSet(bool leftIncl, const void* left, const void* right, bool rightIncl,
                                        u32 bits) = 0;
};

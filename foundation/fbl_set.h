// FBL_Set and FBL_SetIterator: the common face of the record sets (sets of 1-based
// record ids of one table) that searches, selections, sorts and joins hand around.
// Iterators are made by the set and deleted by the caller; a set outlives its iterators.
#pragma once

#include "platform/types.h"

class FBL_SetIterator;

// Operation codes of FBL_ArraySet::MakeOperation.
enum FBL_SetOperation : u32 {
  kIntersection = 1,
  kUnion = 2,
  kDifference = 3,
  kSymmetricDifference = 4,
};

class FBL_Set {
 public:
  virtual ~FBL_Set();

  virtual bool IsEmpty() const { return GetCount() == 0; }
  virtual u32 GetCount() const = 0;
  // A new iterator on the set; the caller deletes it.
  virtual FBL_SetIterator* GetIterator() const = 0;
};

class FBL_SetIterator {
 public:
  virtual ~FBL_SetIterator();

  virtual u32 GetCurrentItem() const = 0;
  // True when the move reached an item.
  virtual bool First() = 0;
  virtual bool Last() = 0;
  virtual bool Next() = 0;
  virtual bool Prev() = 0;
  virtual bool GoTo(u32 n) = 0;
  // The same moves, giving the record id reached or 0 when the move failed.
  virtual u32 FirstItem() { return First() ? GetCurrentItem() : 0; }
  virtual u32 LastItem() { return Last() ? GetCurrentItem() : 0; }
  virtual u32 NextItem() { return Next() ? GetCurrentItem() : 0; }
  virtual u32 PrevItem() { return Prev() ? GetCurrentItem() : 0; }
};

// FBL_SM: what a field needs of its sort map (the rank of every record's value in index
// order, kept in an embedded file of kind 6 named by the base object's id and the
// field's handle). The sort map itself is built in storage; a field owns a loaded one
// through its shared descriptor and deletes it through this interface.
#pragma once

#include "platform/types.h"

class FBL_SM {
 public:
  virtual ~FBL_SM() = default;

  virtual u64 GetNameCode() const = 0;
  virtual void Close() = 0;
  // Closes the map and deletes its file.
  virtual void ForgetMap() = 0;
  virtual bool ChangeName(u64 newCode) = 0;
};

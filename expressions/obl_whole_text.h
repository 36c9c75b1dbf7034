// OBL_WholeText: the scratch room into which a text function fetches one argument
// whole (in the buffer form, with a room of the argument's length by the length rule
// plus the NUL), or as far as it needs (a limit on the characters). Short texts stay
// in the object itself; a longer one takes a heap room, freed with the object, so a
// request that keeps it on its stack frees it before it returns, also when an
// exception passes. One fetch per object.
#pragma once

#include <memory>

#include "kernel/obl_item.h"

class OBL_WholeText {
 public:
  OBL_WholeText() = default;
  OBL_WholeText(const OBL_WholeText&) = delete;
  OBL_WholeText& operator=(const OBL_WholeText&) = delete;

  // Asks the item for the record's text, at most limit characters; false when the value
  // is NULL (the text is then empty). A room that cannot be allocated throws
  // ERR_NOT_ENOUGH_RAM.
  bool Fetch(OBL_Item& item, u32 recID, u32 limit = kOBL_MaxLength);

  // The text, NUL-terminated; its length counts every byte up to the end the item
  // returned (a binary text may hold NULs inside).
  char* Data() { return mData; }
  u32 Length() const { return mLength; }

 private:
  static constexpr u32 kLocalRoom = 256;

  char mLocal[kLocalRoom];
  std::unique_ptr<char[]> mHeap;
  char* mData = mLocal;
  u32 mLength = 0;
};

// The end an item returned for a room of size bytes at buffer, checked: an end outside
// the room is replaced by the end of the text written there.
char* OBL_CheckedEnd(char* buffer, u32 size, char* end);

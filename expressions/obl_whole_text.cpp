// Invariants kept here: the room is the text's length + 1 bytes (never 0), the text
// ends at a NUL inside it, and the length never passes the room.
#include "expressions/obl_whole_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/fbl_errors.h"

char* OBL_CheckedEnd(char* buffer, u32 size, char* end) {
  if (end && end >= buffer && end < buffer + size) return end;
  return buffer + strnlen(buffer, size - 1);
}

bool OBL_WholeText::Fetch(OBL_Item& item, u32 recID, u32 limit) {
  const u32 room = std::min(item.LengthFor(recID), std::min(limit, kOBL_MaxLength)) + 1;
  if (room > kLocalRoom) {
    // A room the allocator cannot give is the engine's memory error, as for strings.
    try {
      mHeap.reset(new char[room]);
    } catch (const std::bad_alloc&) {
      throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
    }
    mData = mHeap.get();
  }
  mData[0] = '\0';
  char* end = OBL_CheckedEnd(mData, room, item.str_val(recID, mData, room));
  *end = '\0';
  mLength = static_cast<u32>(end - mData);
  if (!item.mIsNull) return true;
  mData[0] = '\0';
  mLength = 0;
  return false;
}

/*
 * Maps error codes to messages and gives exceptions their text. A code is searched for in
 * FBL_ErrorMap, and its 1-based row selects the matching string, either directly or through the
 * platform's string list. A message stored in the exception takes precedence over the table. An
 * exception frees the message it owns, so copying one allocates a second text.
 */
#include "foundation/fbl_errors.h"

#include <cstring>

#include "platform/resources.h"

// Rows must stay parallel to gDBL_ErrorStrings: code 320 is at index 13, as is "Can not open a new
// version". The codes have gaps, so a row has to be searched for, not computed.
const u32 FBL_ErrorMap[kErrorTableSize] = {
    0,   300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 320, 321, 322,
    323, 324, 325, 326, 327, 328, 340, 341, 342, 343, 344, 345, 346, 347, 348, 349,
    350, 351, 360, 361, 362, 363, 370, 371, 372, 380, 381, 382, 390, 391, 392, 393,
    394, 395, 500, 501, 502, 503, 510, 520, 521, 522, 523, 524, 525, 550, 551, 600,
    601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 612, 613, 614, 615, 616,
    617, 618, 619, 620, 621, 622, 623, 624, 625, 626, 627, 628, 629, 630, 640};

// The size is fixed, so leaving out a string would still compile: later texts would shift to wrong
// codes and the last row would be null.
const char* const gDBL_ErrorStrings[kErrorTableSize] = {
    "No error",
    "Internal error",
    "DataFile error",
    "Table error",
    "Field error",
    "Index error",
    "Parser error",
    "Cache not exists",
    "Assertion fail",
    "Assertion NULL",
    "Cache is small for this database",
    "Wrong parameter type",
    "Not enough RAM",
    "Can not open a new version",
    "Can not read domain",
    "File not found",
    "BaseObject not found",
    "Field not found",
    "Wrong password",
    "Wrong encryption key",
    "Database is not opened",
    "Wrong structure encryption key",
    "Field not indexed",
    "Field is constant",
    "Field is method",
    "Field is composed",
    "Field is unique",
    "Index not sorted",
    "Field name not unique",
    "Field is not method",
    "Error of inventory page of VarChar field",
    "Cannot create a field",
    "Language not found",
    "VarChar field corrupted",
    "Table is empty",
    "Table is corrupted",
    "Record not found",
    "Cannot Set Record Lock",
    "Index corrupted",
    "Cannot to build index",
    "Error of inventory page of Index",
    "Need a value",
    "Need left bound",
    "Need right bound",
    "Wrong dbRef",
    "Wrong boRef",
    "Wrong fldRef",
    "Wrong CursorRef",
    "WrongDbInfoRef",
    "WrongClientInfoRef",
    "OBL internal error",
    "BaseObject error",
    "Relation error",
    "Database error",
    "Wrong database name",
    "Wrong base number",
    "Wrong child type",
    "Object is not empty",
    "Corrupted chain",
    "Expected BaseObject not found",
    "Expected field fot found",
    "Can not relate",
    "Relation is not empty",
    "Expected key word SELECT",
    "Expected key word FROM",
    "Table Not Found",
    "Field Not Found",
    "Syntax error",
    "Can't be updated",
    "Expected key word NULL",
    "Expected '('",
    "Expected ')'",
    "Expected expression",
    "Wrong field type",
    "Not string field",
    "Expected value",
    "Wrong link",
    "Ambiguous link",
    "Missing link",
    "Wrong expression",
    "Mixed agregate and normal functions",
    "Expected ','",
    "Not enough parameters",
    "Expected key word TABLE",
    "Expected key word WHERE",
    "Expected key word INTO",
    "Expected key word VALUES",
    "Expected key word SET",
    "Expected '='",
    "Expected '.'",
    "Invalid field length",
    "Invalid field value",
    "Missing field values",
    "Expected string constant",
    "ORDER BY field must be from table that has at least one SELECTed field.",
};

namespace {

// The message list is served to the platform's string-list lookup, one item per row.
const bool kMessagesRegistered = [] {
  // Runs during static initialisation; the array it passes holds only constants, so it is ready
  // whatever the order.
  RegisterStringList(kErrorStringListID, gDBL_ErrorStrings, kErrorTableSize);
  return true;
}();

char* CopyText(const char* s) {
  size_t n = std::strlen(s);
  char* copy = new char[n + 1];
  std::memcpy(copy, s, n + 1);
  return copy;
}

}  // namespace

// Returning i + 1 keeps 0 free for "no row": code 0 gives row 1, while a negative platform code
// cast to u32 matches nothing.
u32 FBL_GetIndexOfException(u32 code) {
  for (u32 i = 0; i < kErrorTableSize; ++i)
    if (FBL_ErrorMap[i] == code) return i + 1;
  return 0;
}

const char* FBL_ErrorMessage(u32 code) {
  u32 pos = FBL_GetIndexOfException(code);
  return pos ? gDBL_ErrorStrings[pos - 1] : "";
}

// A null message stays null and unowned, which makes LoadErrorString fall back to the table's
// text.
xFBL_Exception::xFBL_Exception(i32 code, const char* message)
    : mErrorCode(code), mMessage(message ? CopyText(message) : nullptr), mOwnsMessage(message != nullptr) {}

// The members start out empty because CopyFrom overwrites mMessage without freeing it.
xFBL_Exception::xFBL_Exception(const xFBL_Exception& other) : mErrorCode(0), mMessage(nullptr), mOwnsMessage(false) {
  CopyFrom(other);
}

xFBL_Exception& xFBL_Exception::operator=(const xFBL_Exception& other) {
  // Self-assignment would otherwise free the very text about to be copied.
  if (this != &other) {
    if (mOwnsMessage) delete[] mMessage;
    // Cleared before CopyFrom, which can throw while allocating; the destructor then does not free
    // the old text a second time.
    mMessage = nullptr;
    mOwnsMessage = false;
    CopyFrom(other);
  }
  return *this;
}

void xFBL_Exception::CopyFrom(const xFBL_Exception& other) {
  mErrorCode = other.mErrorCode;
  if (other.mMessage && other.mOwnsMessage) {
    // Ownership is claimed only after the copy succeeds, so a throwing allocation leaves nothing
    // to free.
    mMessage = CopyText(other.mMessage);
    mOwnsMessage = true;
  } else {
    // Only a null message gets here, since the constructor that stores a text also owns it.
    mMessage = other.mMessage;
    mOwnsMessage = false;
  }
}

xFBL_Exception::~xFBL_Exception() {
  if (mOwnsMessage) delete[] mMessage;
}

void xFBL_Exception::LoadErrorString(FBL_String* text) const {
  if (!text) return;
  if (mMessage)
    *text = mMessage;
  else
    *text = FBL_ErrorMessage(static_cast<u32>(mErrorCode));
}

void xFBL_Exception::LoadErrorString(unsigned char* text) const {
  if (!text) return;
  if (mMessage) {
    // The length prefix is a single byte, hence the cap of 255; the caller's buffer needs room for
    // 256 bytes in all.
    FBL_c2pstrcpy(mMessage, text, 255);
    return;
  }
  (void)kMessagesRegistered;
  // GetIndString counts items from 1, so the row is passed on unchanged; row 0 yields an empty
  // string, a zero length byte.
  u32 pos = FBL_GetIndexOfException(static_cast<u32>(mErrorCode));
  if (pos)
    GetIndString(text, kErrorStringListID, static_cast<i16>(pos));
  else
    text[0] = 0;
}

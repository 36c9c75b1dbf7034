// The error table shared by every layer, and the exception classes that carry a
// failure's 32-bit code. Platform result codes (negative) travel in the same field
// and have no row. Exceptions are thrown by value and caught by reference; a copy
// owns its own copy of the message.
#pragma once

#include "foundation/fbl_string.h"
#include "platform/types.h"

// Codes of the error table.
enum : i32 {
  ERR_NO_ERROR = 0,
  ERR_INTERNAL = 300,
  ERR_DATAFILE = 301,
  ERR_TABLE = 302,
  ERR_FIELD = 303,
  ERR_INDEX = 304,
  ERR_PARSER = 305,
  ERR_CACHE_NOT_EXISTS = 306,
  ERR_ASSERTION_FAIL = 307,
  ERR_ASSERTION_NULL = 308,
  ERR_CACHE_TOO_SMALL = 309,
  ERR_WRONG_PARAMETER_TYPE = 310,
  ERR_NOT_ENOUGH_RAM = 311,
  ERR_CANT_OPEN_NEW_VERSION = 320,
  ERR_CANT_READ_DOMAIN = 321,
  ERR_FILE_NOT_FOUND = 322,
  ERR_BASEOBJECT_NOT_FOUND = 323,
  ERR_FIELD_NOT_FOUND = 324,
  ERR_WRONG_PASSWORD = 325,
  ERR_WRONG_ENCRYPTION_KEY = 326,
  ERR_DATABASE_NOT_OPENED = 327,
  ERR_WRONG_STRUCTURE_KEY = 328,
  ERR_FIELD_NOT_INDEXED = 340,
  ERR_FIELD_IS_CONSTANT = 341,
  ERR_FIELD_IS_METHOD = 342,
  ERR_FIELD_IS_COMPOSED = 343,
  ERR_FIELD_IS_UNIQUE = 344,
  ERR_INDEX_NOT_SORTED = 345,
  ERR_FIELD_NAME_NOT_UNIQUE = 346,
  ERR_FIELD_IS_NOT_METHOD = 347,
  ERR_INV_PAGE_VARCHAR = 348,
  ERR_CANNOT_CREATE_FIELD = 349,
  ERR_LANGUAGE_NOT_FOUND = 350,
  ERR_VARCHAR_CORRUPTED = 351,
  ERR_TABLE_EMPTY = 360,
  ERR_TABLE_CORRUPTED = 361,
  ERR_RECORD_NOT_FOUND = 362,
  ERR_CANNOT_SET_LOCK = 363,
  ERR_INDEX_CORRUPTED = 370,
  ERR_CANNOT_BUILD_INDEX = 371,
  ERR_INV_PAGE_INDEX = 372,
  ERR_NEED_VALUE = 380,
  ERR_NEED_LEFT_BOUND = 381,
  ERR_NEED_RIGHT_BOUND = 382,
  ERR_OBL_INTERNAL = 500,
  ERR_BASEOBJECT = 501,
  ERR_RELATION = 502,
  ERR_DATABASE = 503,
  ERR_WRONG_CHILD_TYPE = 521,
  ERR_EXPECTED_BO_NOT_FOUND = 524,
  ERR_EXPECTED_FIELD_NOT_FOUND = 525,
  ERR_RELATION_NOT_EMPTY = 551,
};

constexpr u32 kErrorTableSize = 95;
extern const u32 FBL_ErrorMap[kErrorTableSize];
extern const char* const gDBL_ErrorStrings[kErrorTableSize];

// 1-based row of a code in the error table; 0 when it has none.
u32 FBL_GetIndexOfException(u32 code);

// The table's message for a code; "" when it has no row.
const char* FBL_ErrorMessage(u32 code);

class xFBL_Exception {
 public:
  explicit xFBL_Exception(i32 code = ERR_INTERNAL) : mErrorCode(code), mMessage(nullptr), mOwnsMessage(false) {}
  // Keeps its own copy of the message.
  xFBL_Exception(i32 code, const char* message);
  xFBL_Exception(const xFBL_Exception& other);
  xFBL_Exception& operator=(const xFBL_Exception& other);
  virtual ~xFBL_Exception();

  // The failure's message as a length-prefixed string (at most 255 bytes).
  virtual void LoadErrorString(unsigned char* text) const;
  // The failure's message; nothing when text is null.
  virtual void LoadErrorString(FBL_String* text) const;

  i32 GetErrorCode() const { return mErrorCode; }
  const char* GetMessage() const { return mMessage; }

 private:
  void CopyFrom(const xFBL_Exception& other);

  i32 mErrorCode;
  char* mMessage;
  bool mOwnsMessage;
};

#define FBL_DECLARE_EXCEPTION(Name, Base, Code)                               \
  class Name : public Base {                                                   \
   public:                                                                     \
    explicit Name(i32 code = Code) : Base(code) {}                             \
    Name(i32 code, const char* message) : Base(code, message) {}               \
  };

FBL_DECLARE_EXCEPTION(xFBL_DataFileError, xFBL_Exception, ERR_DATAFILE)
FBL_DECLARE_EXCEPTION(xFBL_CantOpenNewVersion, xFBL_DataFileError, ERR_CANT_OPEN_NEW_VERSION)
FBL_DECLARE_EXCEPTION(xFBL_CantReadDomain, xFBL_DataFileError, ERR_CANT_READ_DOMAIN)
FBL_DECLARE_EXCEPTION(xFBL_WrongEncryptionKey, xFBL_DataFileError, ERR_WRONG_ENCRYPTION_KEY)
FBL_DECLARE_EXCEPTION(xFBL_DatabaseIsNotOpened, xFBL_DataFileError, ERR_DATABASE_NOT_OPENED)
FBL_DECLARE_EXCEPTION(xFBL_WrongStructureEncryptionKey, xFBL_DataFileError, ERR_WRONG_STRUCTURE_KEY)
FBL_DECLARE_EXCEPTION(xFBL_TableError, xFBL_Exception, ERR_TABLE)
FBL_DECLARE_EXCEPTION(xFBL_CannotSetLock, xFBL_TableError, ERR_CANNOT_SET_LOCK)
FBL_DECLARE_EXCEPTION(xFBL_FieldError, xFBL_Exception, ERR_FIELD)
FBL_DECLARE_EXCEPTION(xFBL_FieldIsConstant, xFBL_FieldError, ERR_FIELD_IS_CONSTANT)
FBL_DECLARE_EXCEPTION(xFBL_FieldIsUnique, xFBL_FieldError, ERR_FIELD_IS_UNIQUE)
FBL_DECLARE_EXCEPTION(xFBL_InvPageVarChar, xFBL_FieldError, ERR_INV_PAGE_VARCHAR)
FBL_DECLARE_EXCEPTION(xFBL_CorruptedVarChar, xFBL_FieldError, ERR_VARCHAR_CORRUPTED)
FBL_DECLARE_EXCEPTION(xFBL_IndexError, xFBL_Exception, ERR_INDEX)
FBL_DECLARE_EXCEPTION(xFBL_SXCorrupted, xFBL_IndexError, ERR_INDEX_CORRUPTED)
FBL_DECLARE_EXCEPTION(xFBL_InvPage, xFBL_SXCorrupted, ERR_INV_PAGE_INDEX)
FBL_DECLARE_EXCEPTION(xFBL_FailToBuild, xFBL_IndexError, ERR_CANNOT_BUILD_INDEX)
FBL_DECLARE_EXCEPTION(xFBL_ParserError, xFBL_Exception, ERR_PARSER)
FBL_DECLARE_EXCEPTION(xFBL_NeedValue, xFBL_ParserError, ERR_NEED_VALUE)
FBL_DECLARE_EXCEPTION(xFBL_NeedLeftBound, xFBL_ParserError, ERR_NEED_LEFT_BOUND)
FBL_DECLARE_EXCEPTION(xFBL_NeedRightBound, xFBL_ParserError, ERR_NEED_RIGHT_BOUND)
FBL_DECLARE_EXCEPTION(xOBL_Exception, xFBL_Exception, ERR_OBL_INTERNAL)
FBL_DECLARE_EXCEPTION(xOBL_BaseObjectError, xOBL_Exception, ERR_BASEOBJECT)
FBL_DECLARE_EXCEPTION(xOBL_WrongChildType, xOBL_BaseObjectError, ERR_WRONG_CHILD_TYPE)
FBL_DECLARE_EXCEPTION(xOBL_CorruptedChain, xOBL_BaseObjectError, 523)
FBL_DECLARE_EXCEPTION(xOBL_ExpectedBONotFound, xOBL_BaseObjectError, ERR_EXPECTED_BO_NOT_FOUND)
FBL_DECLARE_EXCEPTION(xOBL_ExpectedFieldNotFound, xOBL_BaseObjectError, ERR_EXPECTED_FIELD_NOT_FOUND)
FBL_DECLARE_EXCEPTION(xOBL_RelationError, xOBL_Exception, ERR_RELATION)
FBL_DECLARE_EXCEPTION(xOBL_RelationIsNotEmpty, xOBL_RelationError, ERR_RELATION_NOT_EMPTY)

#undef FBL_DECLARE_EXCEPTION

// A failure of the expression parser, with the byte offset in the text where it was found.
class xOBL_ParserError : public xOBL_Exception {
 public:
  xOBL_ParserError(i32 code, u32 offset) : xOBL_Exception(code), mOffset(offset) {}
  xOBL_ParserError(i32 code, u32 offset, const char* message) : xOBL_Exception(code, message), mOffset(offset) {}
  u32 GetOffset() const { return mOffset; }

 private:
  u32 mOffset;
};

/*
 * Checks the error table and the exception classes built on it. A code is looked up to give a
 * position, the position selects a message, and an exception loads that message into a string
 * object or a length-prefixed buffer unless it carries text of its own. The tests walk the whole
 * table, try known and unknown codes, and then look at copying, at catching by category and at the
 * code each class sets by default.
 */
#include "foundation/fbl_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The first byte is the length and the text follows it; no terminator is needed.
std::string Pascal(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

TEST(ErrorTableTest, EveryCodeMapsToItsRowAndMessage) {
  std::set<u32> seen;
  for (u32 i = 0; i < kErrorTableSize; ++i) {
    u32 code = FBL_ErrorMap[i];
    EXPECT_TRUE(seen.insert(code).second) << "duplicate code " << code;
    // Positions count from 1, so row 0 gives 1, and 0 is left to mean that the code is not in the
    // table.
    EXPECT_EQ(FBL_GetIndexOfException(code), i + 1);

    xFBL_Exception e(static_cast<i32>(code));
    FBL_String text;
    e.LoadErrorString(&text);
    EXPECT_STREQ(text.c_str(), gDBL_ErrorStrings[i]);

    unsigned char p[256];
    e.LoadErrorString(p);
    // One length byte can count to 255 at most, so longer messages are expected to be cut there.
    EXPECT_EQ(Pascal(p), std::string(gDBL_ErrorStrings[i]).substr(0, 255));
  }
  EXPECT_EQ(FBL_ErrorMap[kErrorTableSize - 1], 640u);
}

TEST(ErrorTableTest, KnownRowsAndUnknownCodes) {
  struct Case {
    u32 code, pos;
    const char* message;
  } cases[] = {
      {0, 1, "No error"},
      {300, 2, "Internal error"},
      {301, 3, "DataFile error"},
      {344, 27, "Field is unique"},
      {525, 61, "Expected field fot found"},
      {640, 95, "ORDER BY field must be from table that has at least one SELECTed field."},
      {631, 0, ""},
      {static_cast<u32>(-43), 0, ""},
      {999, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FBL_GetIndexOfException(c.code), c.pos) << c.code;
    EXPECT_STREQ(FBL_ErrorMessage(c.code), c.message);
    xFBL_Exception e(static_cast<i32>(c.code));
    // The old text, like the 9 set as length byte below, has to be replaced even when the code is
    // unknown and the message empty.
    FBL_String text("stale");
    e.LoadErrorString(&text);
    EXPECT_STREQ(text.c_str(), c.message);
    unsigned char p[256] = {9};
    e.LoadErrorString(p);
    EXPECT_EQ(Pascal(p), c.message);
  }
  xFBL_Exception e(300);
  // The casts choose the overload, since a bare nullptr would fit both.
  e.LoadErrorString(static_cast<FBL_String*>(nullptr));  // nothing to fill, nothing fails
  e.LoadErrorString(static_cast<unsigned char*>(nullptr));
}

TEST(ExceptionTest, OwnMessageWinsAndIsCopiedDeeply) {
  xFBL_Exception copy(0);
  {
    std::string text = "table 'people' is busy";
    xFBL_Exception original(363, text.c_str());
    // Overwrites the source characters in place, so an exception that had kept only the pointer
    // would now show x's.
    text.assign(text.size(), 'x');  // the exception keeps its own copy
    // Assignment and, on the next line, copy construction are separate code paths, and each must
    // duplicate the text.
    copy = original;
    xFBL_Exception second(original);
    FBL_String s;
    second.LoadErrorString(&s);
    EXPECT_STREQ(s.c_str(), "table 'people' is busy");
  }  // original and second are gone: copy's text must be its own
  FBL_String s;
  copy.LoadErrorString(&s);
  EXPECT_STREQ(s.c_str(), "table 'people' is busy");
  EXPECT_NE(copy.GetMessage(), nullptr);

  try {
    // The temporary string is gone before the handler runs, so the text read there must be the
    // exception's own copy. Its 300 characters are cut to 255 in the buffer.
    throw xFBL_CannotSetLock(363, std::string(300, 'm').c_str());
  } catch (const xFBL_Exception& e) {
    unsigned char p[256];
    e.LoadErrorString(p);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(e.GetErrorCode(), 363);
  }
}

TEST(ExceptionTest, CategoriesCatchTheirSubclasses) {
  // Handlers are tried in the order written, so xFBL_Exception has to come last: placed first, it
  // would take every class derived from it and hide the category. The result names the handler
  // that ran, and 0 means that nothing was thrown.
  auto catches = [](auto thrower) -> int {
    try {
      thrower();
    } catch (const xFBL_DataFileError& e) {
      return 1;
    } catch (const xFBL_IndexError& e) {
      return 2;
    } catch (const xOBL_Exception& e) {
      return 3;
    } catch (const xFBL_Exception& e) {
      return 4;
    }
    return 0;
  };
  EXPECT_EQ(catches([] { throw xFBL_WrongEncryptionKey(); }), 1);
  EXPECT_EQ(catches([] { throw xFBL_CantOpenNewVersion(); }), 1);
  EXPECT_EQ(catches([] { throw xFBL_InvPage(); }), 2);
  EXPECT_EQ(catches([] { throw xFBL_FailToBuild(); }), 2);
  EXPECT_EQ(catches([] { throw xOBL_RelationIsNotEmpty(); }), 3);
  EXPECT_EQ(catches([] { throw xOBL_ParserError(616, 12); }), 3);
  EXPECT_EQ(catches([] { throw xFBL_FieldIsUnique(); }), 4);

  struct Case {
    i32 got, want;
  } codes[] = {
      {xFBL_DataFileError().GetErrorCode(), 301},      {xFBL_CantOpenNewVersion().GetErrorCode(), 320},
      {xFBL_CantReadDomain().GetErrorCode(), 321},     {xFBL_WrongEncryptionKey().GetErrorCode(), 326},
      {xFBL_DatabaseIsNotOpened().GetErrorCode(), 327}, {xFBL_WrongStructureEncryptionKey().GetErrorCode(), 328},
      {xFBL_CannotSetLock().GetErrorCode(), 363},      {xFBL_FieldIsConstant().GetErrorCode(), 341},
      {xFBL_FieldIsUnique().GetErrorCode(), 344},      {xFBL_InvPageVarChar().GetErrorCode(), 348},
      {xFBL_CorruptedVarChar().GetErrorCode(), 351},   {xFBL_SXCorrupted().GetErrorCode(), 370},
      {xFBL_InvPage().GetErrorCode(), 372},            {xFBL_FailToBuild().GetErrorCode(), 371},
      {xFBL_NeedValue().GetErrorCode(), 380},          {xFBL_NeedLeftBound().GetErrorCode(), 381},
      {xFBL_NeedRightBound().GetErrorCode(), 382},     {xOBL_BaseObjectError().GetErrorCode(), 501},
      {xOBL_WrongChildType().GetErrorCode(), 521},     {xOBL_ExpectedBONotFound().GetErrorCode(), 524},
      {xOBL_ExpectedFieldNotFound().GetErrorCode(), 525}, {xOBL_RelationIsNotEmpty().GetErrorCode(), 551},
  };
  for (const auto& c : codes) EXPECT_EQ(c.got, c.want);
  // The parser error takes a second argument, a position, next to its code.
  EXPECT_EQ(xOBL_ParserError(616, 12).GetOffset(), 12u);
}

}  // namespace

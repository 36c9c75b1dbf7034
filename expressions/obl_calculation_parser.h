// OBL_CaclculationParser: compiles the method text of a calculated field into an
// expression tree. Its only state is the base object in whose scope the field names of
// the text are looked up. The caller owns the returned root item. A text that does not
// parse is reported by xOBL_ParserError with the byte offset of the fault.
//
// The expression language itself is not built yet: every text is refused with 305 at
// offset 0, so a calculated field keeps the empty item and reads as NULL until then.
//
// OBL_RegisterCalculationParser makes the kernel compile method texts with this parser
// (start-up calls it once; tests that compile methods call it themselves).
#pragma once

#include "foundation/fbl_errors.h"
#include "kernel/obl_item.h"

class FBL_BaseObjectServices;

class OBL_CaclculationParser {
 public:
  explicit OBL_CaclculationParser(FBL_BaseObjectServices* scope) : mScope(scope) {}

  OBL_Item* Parse(char* text) {
    (void)text;
    throw xOBL_ParserError(ERR_PARSER, 0, "The expression language is not built yet");
  }

  FBL_BaseObjectServices* GetScope() const { return mScope; }

 private:
  FBL_BaseObjectServices* mScope;
};

void OBL_RegisterCalculationParser();

/*
 * Keeps one process-wide parser pointer, replaced by each registration, and forwards method texts
 * to it.
 */
#include "kernel/fbl_method_parser.h"

#include "foundation/fbl_errors.h"

namespace {
FBL_MethodParser* gMethodParser = nullptr;
}  // namespace

void FBL_SetMethodParser(FBL_MethodParser* parser) { gMethodParser = parser; }

FBL_MethodParser* FBL_GetMethodParser() { return gMethodParser; }

OBL_Item* FBL_ParseMethod(FBL_BaseObjectServices* scope, char* text) {
  // Thrown before the text is read, so the offset is 0.
  if (!gMethodParser) throw xOBL_ParserError(ERR_PARSER, 0, "No expression parser is registered");
  return gMethodParser->Parse(scope, text);
}

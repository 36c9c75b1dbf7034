// FBL_MethodParser: how the kernel compiles the method text of a calculated field. The
// expression engine registers its parser at start-up (as the object layer registers its
// field factory); the kernel never includes the engine's headers. Parse returns the root
// of a new tree that the caller owns, or null when the text yields none, and reports a
// text that does not parse with xOBL_ParserError (the byte offset of the fault).
#pragma once

class FBL_BaseObjectServices;
class OBL_Item;

class FBL_MethodParser {
 public:
  virtual ~FBL_MethodParser() = default;
  // Field names of the text are looked up in scope, the base object of the field.
  virtual OBL_Item* Parse(FBL_BaseObjectServices* scope, char* text) = 0;
};

// Registered at start-up; null removes it. Not owned.
void FBL_SetMethodParser(FBL_MethodParser* parser);
FBL_MethodParser* FBL_GetMethodParser();
// Through the registered parser; without one every text is refused with 305.
OBL_Item* FBL_ParseMethod(FBL_BaseObjectServices* scope, char* text);

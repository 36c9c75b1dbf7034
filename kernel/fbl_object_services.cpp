/*
 * Keeps one process-wide factory pointer and forwards field creation to it.
 */
#include "kernel/fbl_object_services.h"

namespace {
FBL_FieldFactory* gFieldFactory = nullptr;
}  // namespace

void FBL_SetFieldFactory(FBL_FieldFactory* factory) { gFieldFactory = factory; }

FBL_FieldFactory* FBL_GetFieldFactory() { return gFieldFactory; }

FBL_BaseField* NewField(char* name, unsigned char type) {
  // Unlike FBL_ParseMethod, a missing registration gives null here, not an exception.
  return gFieldFactory ? gFieldFactory->NewField(name, type) : nullptr;
}

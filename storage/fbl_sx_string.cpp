/*
 * Passes the caller's unique flag to the base, then installs a string page over this index.
 */
#include "storage/fbl_sx_string.h"

#include <memory>

#include "storage/fbl_string_page.h"

FBL_SXString::FBL_SXString(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field, bool unique)
    : FBL_IndexFile(dataFile, nameCode, field, unique) {
  SetLogicalPage(std::make_unique<FBL_StringPage>(*this));
}

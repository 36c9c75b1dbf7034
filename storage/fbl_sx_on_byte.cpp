/*
 * Passes false for uniqueness whatever the field asks, then installs FBL_AdressedPage as the page
 * layout.
 */
#include "storage/fbl_sx_on_byte.h"

#include <memory>

#include "storage/fbl_adressed_page.h"

FBL_SXOnBYTE::FBL_SXOnBYTE(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field)
    : FBL_IndexFile(dataFile, nameCode, field, false) {
  SetLogicalPage(std::make_unique<FBL_AdressedPage>(*this));
}

/*
 * Builds the index with the unique flag off and gives it a counted page.
 */
#include "storage/fbl_sx_not_unique.h"

#include <memory>

#include "storage/fbl_counted_page.h"

FBL_SXNotUnique::FBL_SXNotUnique(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field)
    : FBL_IndexFile(dataFile, nameCode, field, false) {
  SetLogicalPage(std::make_unique<FBL_CountedPage>(*this));
}

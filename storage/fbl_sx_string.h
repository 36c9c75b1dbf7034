// FBL_SXString: the secondary index of String, VarChar, FixedBinary, VarBinary and Text
// fields: every distinct key once with its RecIDs (FBL_StringPage), keys of varying
// length; unique or not as the field asks (a Text field's is never unique).
#pragma once

#include "storage/fbl_index_file.h"

class FBL_SXString : public FBL_IndexFile {
 public:
  FBL_SXString(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field, bool unique = false);
};

// How a field double builds its index pair by pair, as the kernel's indexing task does in
// bulk: the file is made and opened, addPairs fills it (AddPairFast, a NULL only
// counted), and it is closed with its header; a failure leaves no file and passes on.
// BuildFromRecords is that build over a double's records (RecID to an optional value):
// set makes each value the field's before its pair goes in. Header-only.
#pragma once

#include "storage/fbl_index_file.h"

template <class AddPairs>
void BuildPairByPair(FBL_IndexFile& index, AddPairs addPairs) {
  index.Create();
  index.FBL_EmbededFile::Open();
  try {
    addPairs();
  } catch (...) {
    index.SetHeaderDirty(false);
    index.Close();
    index.ThrowOut();
    throw;
  }
  index.Close();
}

template <class Records, class Set>
void BuildFromRecords(FBL_IndexFile& index, const Records& records, Set set) {
  BuildPairByPair(index, [&] {
    for (const auto& [recID, value] : records) {
      if (value) {
        set(*value);
        index.AddPairFast(recID);
      } else {
        index.SetPairCount(index.GetPairCount() + 1);
      }
    }
  });
}

// FBL_RecompressionJournal: the record of a BLOB field's values moving from one stored
// form into the other (plain into compressed, or back). It lies in the container of the
// field's BLOB file, under the BLOB file's name with a kind of its own, from the moment
// every new chain is on the disk until the slots all name them and the form is stored;
// the old chains are released only after it is gone. A journal found whole names the
// form the values are moving into, and each live record's old and new chain; one found
// torn (a stop while it was written) says nothing, and the slots were not yet touched.
//
// Callers guarantee that the container is open and, for Write and ThrowOut, writable.
#pragma once

#include <vector>

#include "platform/types.h"
#include "storage/fbl_embedded_file.h"

class FBL_DataFile;

class FBL_RecompressionJournal {
 public:
  // The file kind; positive, so that a container opened after a stop keeps it.
  static constexpr i16 kKind = 9;

  struct Entry {
    u32 record;
    u32 old;
    u32 made;
  };
  struct Contents {
    // The form the values move into.
    bool compressed = false;
    i16 level = 0;
    std::vector<Entry> entries;
  };

  // The journal of the BLOB file named blobCode in container.
  FBL_RecompressionJournal(FBL_DataFile* container, u64 blobCode);

  bool Exists();
  // Made anew with the contents, written and the container flushed: once it returns the
  // journal is whole on the disk.
  void Write(const Contents& contents);
  // The contents of a whole journal; false for a torn one (a stop while it was written).
  // The container's errors pass on.
  bool Read(Contents& contents);
  // Thrown out and the container flushed.
  void ThrowOut();

 private:
  FBL_EmbededFile mFile;
};

// The temporary-items folder: one private folder per process, made on first request with
// mkdtemp under $TMPDIR (or /tmp when it is unset or empty), removed at exit when empty.
// The file service creates files in it with O_EXCL and mode 0600.
#pragma once

#include <string>

#include "platform/types.h"

// The folder's resolved path, making the folder on the first call; a failure is reported
// and the next call tries again.
OSErr FBL_FindTemporaryFolder(std::string* folder);

// Whether folder is the temporary-items folder (false while it has not been made).
bool FBL_IsTemporaryFolder(const std::string& folder);

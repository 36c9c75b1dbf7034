// The code of the xFBL_Exception an action throws; 0 when it throws none. Other
// exceptions pass on.
#pragma once

#include "foundation/fbl_errors.h"

template <class Action>
i32 ErrorOf(Action&& action) {
  try {
    action();
  } catch (const xFBL_Exception& e) {
    return e.GetErrorCode();
  }
  return 0;
}

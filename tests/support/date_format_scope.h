// Points gDTFormat at a record of its own for its scope (date order, separators, the
// century rule of a format the system would give) and puts the old pointer back.
// DateStaticDataScope sets up the system date-format record, which a database made in
// its scope copies, and takes it down at the end.
#pragma once

#include "foundation/fbl_date_format.h"

class DateFormatScope {
 public:
  explicit DateFormatScope(u8 order = 0, char dateSep = '/', char timeSep = ':')
      : mFormat{order, dateSep, timeSep, 1900, 2000, 20}, mSaved(gDTFormat) {
    gDTFormat = &mFormat;
  }
  ~DateFormatScope() { gDTFormat = mSaved; }
  DateFormatScope(const DateFormatScope&) = delete;
  DateFormatScope& operator=(const DateFormatScope&) = delete;

  FBL_DTFormat mFormat;

 private:
  FBL_DTFormat* mSaved;
};

class DateStaticDataScope {
 public:
  DateStaticDataScope() { InitDateStaticData(); }
  ~DateStaticDataScope() { DestroyDateStaticData(); }
  DateStaticDataScope(const DateStaticDataScope&) = delete;
  DateStaticDataScope& operator=(const DateStaticDataScope&) = delete;
};

// The field fixture for Date, Time and DateTime fields: the system date-format record is
// set up before the database copies it (century window 20, centuries 1900 and 2000), and
// the database has its schema element, so that its date format can be set and stored.
#pragma once

#include "foundation/fbl_date_format.h"
#include "tests/support/field_fixture.h"

class CalendarFixture : public FieldFixture {
 protected:
  void SetUp() override {
    InitDateStaticData();
    FieldFixture::SetUp();
  }
  void TearDown() override {
    FieldFixture::TearDown();
    DestroyDateStaticData();
  }
  void OpenWorld() override {
    FieldFixture::OpenWorld();
    mDb->SetDataBaseRecID(mStore.CreateElement(0, -1));
  }

  // The database's date order and separators.
  void Format(u8 order, char dateSep, char timeSep = ':') {
    mDb->SetDateFormat(order);
    mDb->SetDateSep(dateSep);
    mDb->SetTimeSep(timeSep);
  }
};

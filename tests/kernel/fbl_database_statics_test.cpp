#include <gtest/gtest.h>

#include "foundation/fbl_language.h"
#include "kernel/fbl_database.h"
#include "tests/support/kernel_database_doubles.h"

// The kernel's start-up is what makes the languages available to fields; its shut-down
// releases them.
TEST(KernelStatics, StartUpBringsTheLanguages) {
  FBL_DataBase::InitStaticMembers();
  FBL_Language* ascii = FBL_LanguageManager::GetLanguage(nullptr);
  ASSERT_NE(ascii, nullptr);
  EXPECT_STREQ(ascii->GetName().c_str(), "ASCII");
  FBL_Language* swedish = FBL_LanguageManager::GetLanguage("Swedish");
  EXPECT_NE(swedish, ascii);
  FBL_DataBase::DestroyStaticMembers();
  EXPECT_EQ(FBL_LanguageManager::GetLanguage(nullptr), nullptr);
}

// A database made before the start-up still prints dates with the system's separators
// and order, the same record the start-up sets up.
TEST(KernelStatics, ADataBaseMadeBeforeStartUpTakesTheSystemDateFormat) {
  FBL_DTFormat before;
  {
    KernelTestDataBase db;
    before = db.GetDateFormat();
  }
  FBL_DataBase::InitStaticMembers();
  const FBL_DTFormat system = *gSystemDTFormat;
  FBL_DataBase::DestroyStaticMembers();
  EXPECT_NE(before.mDateSep, '\0');
  EXPECT_NE(before.mTimeSep, '\0');
  EXPECT_EQ(before.mDateSep, system.mDateSep);
  EXPECT_EQ(before.mTimeSep, system.mTimeSep);
  EXPECT_EQ(before.mDateOrder, system.mDateOrder);
  EXPECT_EQ(before.mHighCentury, system.mHighCentury);
  EXPECT_EQ(before.mLowCentury, system.mLowCentury);
  EXPECT_EQ(before.mBound, system.mBound);
}

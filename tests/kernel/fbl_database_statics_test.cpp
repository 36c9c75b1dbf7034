#include <gtest/gtest.h>

#include "foundation/fbl_language.h"
#include "kernel/fbl_database.h"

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

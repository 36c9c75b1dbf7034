/*
 * Runs each text as a search on one field and compares either the ids found with those SQLite
 * selects, or the error code with the expected one. A case without SQL is one that must fail; its
 * condition is cleared afterwards so that the next case starts without it.
 */
#include "tests/support/condition_texts.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/fbl_base_field.h"
#include "tests/support/bit_set_ids.h"

void ExpectConditionTexts(FBL_BaseField* field, SqliteReference& sql, const std::string& table,
                          const std::vector<ConditionText>& cases, SqlLiterals literals) {
  for (const ConditionText& c : cases) {
    SCOPED_TRACE(std::string(field->GetName().c_str()) + ": " + c.text);
    field->SetCondition(new FBL_String(c.text));
    std::unique_ptr<FBL_BitSet> found;
    i32 error = 0;
    try {
      found.reset(field->MakeSearch());
    } catch (const xFBL_Exception& e) {
      error = e.GetErrorCode();
    }
    if (!c.sql) {
      EXPECT_EQ(error, c.error);
      if (!field->GetCondition()) {
        ADD_FAILURE() << "the condition went with the failure";
      } else {
        EXPECT_STREQ(field->GetCondition()->c_str(), c.text);
      }
      field->SetCondition(nullptr);
      continue;
    }
    // These assertions leave the function, so an unexpected error or a missing set also skips the
    // remaining cases.
    ASSERT_EQ(error, 0);
    EXPECT_EQ(field->GetCondition(), nullptr);
    ASSERT_NE(found, nullptr);
    const std::string condition = literals == SqlLiterals::kAsBlobs ? SqlBlobLiterals(c.sql) : std::string(c.sql);
    EXPECT_EQ(SetIds(*found), sql.IdsWhere(table, condition)) << condition;
  }
}

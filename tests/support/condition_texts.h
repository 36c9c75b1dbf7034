// Condition texts run as a field's search and checked against SQLite over the same rows:
// each case is a text with the same condition in SQL on column v of a reference table,
// or with the error code the text must fail with (the field's condition then stays
// set, and no set leaks).
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "tests/support/sqlite_reference.h"

class FBL_BaseField;

struct ConditionText {
  const char* text;
  const char* sql;  // null for a text that fails
  i32 error = 0;
};

enum class SqlLiterals { kAsWritten, kAsBlobs };

// Every case on field against table's rows; with kAsBlobs the SQL's quoted literals
// become BLOBs (a column of BLOBs compares bytes only with BLOBs).
void ExpectConditionTexts(FBL_BaseField* field, SqliteReference& sql, const std::string& table,
                          const std::vector<ConditionText>& cases, SqlLiterals literals = SqlLiterals::kAsWritten);

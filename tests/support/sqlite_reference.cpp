#include "tests/support/sqlite_reference.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>

SqliteReference::SqliteReference() {
  if (sqlite3_open(":memory:", &mDb) != SQLITE_OK) ADD_FAILURE() << "SQLite cannot open a memory database";
}

SqliteReference::~SqliteReference() { sqlite3_close(mDb); }

SqlValue SqliteReference::Eval(const std::string& expression) {
  SqlValue v;
  const std::string sql = "SELECT " + expression;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(mDb);
    return v;
  }
  if (sqlite3_step(statement) == SQLITE_ROW) {
    switch (sqlite3_column_type(statement, 0)) {
      case SQLITE_INTEGER:
        v.kind = SqlValue::kInteger;
        v.integer = sqlite3_column_int64(statement, 0);
        break;
      case SQLITE_FLOAT:
        v.kind = SqlValue::kReal;
        v.real = sqlite3_column_double(statement, 0);
        break;
      case SQLITE_TEXT:
        v.kind = SqlValue::kText;
        v.text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        break;
      default:
        break;
    }
  } else {
    ADD_FAILURE() << sql << ": no row";
  }
  sqlite3_finalize(statement);
  return v;
}

i64 SqliteReference::Integer(const std::string& expression, bool& isNull) {
  const SqlValue v = Eval(expression);
  isNull = v.kind == SqlValue::kNull;
  if (!isNull && v.kind != SqlValue::kInteger) ADD_FAILURE() << expression << " is not an integer";
  return isNull ? 0 : v.integer;
}

void SqliteReference::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    ADD_FAILURE() << sql << ": " << (message ? message : "");
  sqlite3_free(message);
}

std::vector<i64> SqliteReference::Integers(const std::string& query) {
  std::vector<i64> column;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(mDb, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << sqlite3_errmsg(mDb);
    return column;
  }
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) column.push_back(sqlite3_column_int64(statement, 0));
  if (step != SQLITE_DONE) ADD_FAILURE() << query << ": " << sqlite3_errmsg(mDb);
  sqlite3_finalize(statement);
  return column;
}

std::string SqlText(const std::string& text) {
  std::string s = "'";
  for (char c : text) {
    if (c == '\'') s += '\'';
    s += c;
  }
  return s + "'";
}

std::string SqlReal(double value) {
  if (std::isinf(value)) return value > 0 ? "9e999" : "-9e999";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  std::string s = text;
  // A real literal, never an integer one.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

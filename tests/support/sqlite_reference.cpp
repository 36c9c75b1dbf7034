/*
 * Runs SQL on a private in-memory SQLite connection that is opened with the object and closed with
 * it, after registering a regexp callback that SQL expressions can use. Eval and Integers prepare,
 * step and finalise their own statement within the call, and Integer and IdsWhere build on them.
 * SQL errors go to ADD_FAILURE, which marks the test as failed but lets it run on, so callers
 * still get a NULL, a zero or a shortened list. The free functions at the end need no connection
 * and only write literals.
 */
#include "tests/support/sqlite_reference.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <regex>

namespace {

// SQLite calls this when it drops the stored pattern; the cast is needed for the regex destructor
// to run.
void DeleteRegex(void* regex) { delete static_cast<std::regex*>(regex); }

// regexp(pattern, value[, ignoreCase]); the compiled pattern is kept with the statement.
void Regexp(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // SQLite's default result is NULL, so returning without setting one is enough.
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return;  // NULL
  auto* regex = static_cast<std::regex*>(sqlite3_get_auxdata(context, 0));
  if (!regex) {
    // An empty BLOB comes as a null pointer. The byte count, not a terminator, gives the length,
    // so NUL bytes stay in the pattern.
    const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    const std::string pattern(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    auto flags = std::regex::ECMAScript;
    if (argc > 2 && sqlite3_value_int(argv[2])) flags |= std::regex::icase;
    try {
      regex = new std::regex(pattern, flags);
    } catch (const std::regex_error& e) {
      // The exception must end here, as it may not unwind through SQLite's C frames.
      sqlite3_result_error(context, e.what(), -1);
      return;
    }
    sqlite3_set_auxdata(context, 0, regex, DeleteRegex);
    // SQLite owns the regex from here and may delete it at once, for instance when short of
    // memory, so the pointer is read back and not reused.
    regex = static_cast<std::regex*>(sqlite3_get_auxdata(context, 0));
    if (!regex) {
      sqlite3_result_error_nomem(context);
      return;
    }
  }
  const auto* v = static_cast<const char*>(sqlite3_value_blob(argv[1]));
  const int n = sqlite3_value_bytes(argv[1]);
  sqlite3_result_int(context, std::regex_search(v ? v : "", (v ? v : "") + n, *regex) ? 1 : 0);
}

}  // namespace

SqliteReference::SqliteReference() {
  if (sqlite3_open(":memory:", &mDb) != SQLITE_OK) ADD_FAILURE() << "SQLite cannot open a memory database";
  // SQLite tells functions apart by name and argument count, so each count needs its own
  // registration.
  for (int argc : {2, 3})
    if (sqlite3_create_function(mDb, "regexp", argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Regexp, nullptr,
                                nullptr) != SQLITE_OK)
      ADD_FAILURE() << "SQLite takes no REGEXP function: " << sqlite3_errmsg(mDb);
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
      // Both NULL and a BLOB end here and leave the kind at kNull.
      default:
        break;
    }
  } else {
    // A plain expression gives one row, so this is usually an error at run time, such as a pattern
    // that Regexp rejects.
    ADD_FAILURE() << sql << ": no row";
  }
  sqlite3_finalize(statement);
  return v;
}

i64 SqliteReference::Integer(const std::string& expression, bool& isNull) {
  const SqlValue v = Eval(expression);
  isNull = v.kind == SqlValue::kNull;
  // A real or text result fails the test and returns 0, the default of the integer member.
  if (!isNull && v.kind != SqlValue::kInteger) ADD_FAILURE() << expression << " is not an integer";
  return isNull ? 0 : v.integer;
}

void SqliteReference::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    ADD_FAILURE() << sql << ": " << (message ? message : "");
  // SQLite allocated the message, so SQLite must free it; null is allowed.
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
  // The loop also ends on an error; rows read before it stay in the result.
  if (step != SQLITE_DONE) ADD_FAILURE() << query << ": " << sqlite3_errmsg(mDb);
  sqlite3_finalize(statement);
  return column;
}

std::vector<u32> SqliteReference::IdsWhere(const std::string& table, const std::string& condition) {
  std::vector<u32> ids;
  for (i64 id : Integers("SELECT id FROM " + table + " WHERE " + condition + " ORDER BY id"))
    ids.push_back(static_cast<u32>(id));
  return ids;
}

std::string SqlText(const std::string& text) {
  std::string s = "'";
  for (char c : text) {
    if (c == '\'') s += '\'';
    s += c;
  }
  return s + "'";
}

std::string SqlBlob(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "X'";
  for (char c : bytes) {
    // Without the unsigned cast a byte such as 0xE9 could be negative and index outside kHex; with
    // it the digits are 14 and 9, "E9".
    s += kHex[static_cast<unsigned char>(c) >> 4];
    s += kHex[static_cast<unsigned char>(c) & 15];
  }
  return s + "'";
}

std::string SqlBlobLiterals(const std::string& sql) {
  std::string out;
  for (size_t i = 0; i < sql.size();) {
    if (sql[i] != '\'') {
      out += sql[i++];
      continue;
    }
    std::string bytes;
    for (++i; i < sql.size(); ++i) {
      if (sql[i] == '\'') {
        // A doubled quote is one quote of the value and does not end the literal: 'it''s' becomes
        // X'69742773'.
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
          bytes += '\'';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      bytes += sql[i];
    }
    out += SqlBlob(bytes);
  }
  return out;
}

std::string SqlReal(double value) {
  if (std::isinf(value)) return value > 0 ? "9e999" : "-9e999";
  char text[40];
  // 17 significant digits identify a double exactly. 2 prints as "2" and gets ".0" below; 1e+300
  // stays as it is.
  std::snprintf(text, sizeof text, "%.17g", value);
  std::string s = text;
  // A real literal, never an integer one.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// SQLite as a reference for expected values: the value of one SQL expression, computed
// by SQLite in an in-memory database, for tables of cases whose expected column must not
// come from the engine itself; the ids of the rows a condition selects. Also the SQL
// literals of test values.
//
// The database has a REGEXP function over std::regex (ECMAScript, the "C" locale, bytes
// as they are, also of BLOBs): `v REGEXP p` is true when p matches anywhere in v, NULL
// for a NULL v; `regexp(p, v, 1)` ignores the case of ASCII letters. It shares with the
// engine's patterns literals, ".", classes and ranges, anchors, quantifiers, groups and
// alternation over texts without line breaks; a pattern it cannot compile is an SQL
// error.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

struct sqlite3;

struct SqlValue {
  enum Kind { kNull, kInteger, kReal, kText } kind = kNull;
  i64 integer = 0;
  double real = 0.0;
  std::string text;
};

class SqliteReference {
 public:
  SqliteReference();
  ~SqliteReference();
  SqliteReference(const SqliteReference&) = delete;
  SqliteReference& operator=(const SqliteReference&) = delete;

  // The value of "SELECT <expression>"; an SQL error fails the calling test.
  SqlValue Eval(const std::string& expression);
  // An integer result as the engine's items give one: 0 with isNull for NULL.
  i64 Integer(const std::string& expression, bool& isNull);
  // Runs statements that return nothing (tables of reference rows).
  void Exec(const std::string& sql);
  // The first column of every row of a query, as integers.
  std::vector<i64> Integers(const std::string& query);
  // The ids of table's rows (column id) that meet an SQL condition, in order.
  std::vector<u32> IdsWhere(const std::string& table, const std::string& condition);

  sqlite3* Handle() const { return mDb; }

 private:
  sqlite3* mDb = nullptr;
};

// 'text' with its quotes doubled.
std::string SqlText(const std::string& text);
// X'..': the bytes as a BLOB literal.
std::string SqlBlob(const std::string& bytes);
// The SQL with every quoted literal ('it''s') made a BLOB literal of its bytes.
std::string SqlBlobLiterals(const std::string& sql);
// A real that reads back exactly (every finite double; infinities as 9e999).
std::string SqlReal(double value);

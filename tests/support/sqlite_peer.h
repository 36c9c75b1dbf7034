// The SQLite database that a benchmark measures the engine against, without journal and
// sync, with a page cache of cacheKiB: OpenSqlitePeer makes a new file (an old one is
// removed); SqlitePeer opens the file as it is and throws on every SQL error.
// Header only: benchmarks do not link the test support library.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

inline std::string SqlitePeerPragmas(int cacheKiB) {
  return "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" + std::to_string(cacheKiB);
}

inline sqlite3* OpenSqlitePeer(const std::string& path, int cacheKiB) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string pragmas = SqlitePeerPragmas(cacheKiB);
  if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    std::fprintf(stderr, "sqlite: %s\n", pragmas.c_str());
  return db;
}

// One connection to the peer, closed with the object; the statements Prepare gives are
// finalised with it (callers close their blob handles first).
class SqlitePeer {
 public:
  SqlitePeer(const std::string& path, int cacheKiB) {
    if (sqlite3_open(path.c_str(), &mDb) != SQLITE_OK) Fail("open");
    Exec(SqlitePeerPragmas(cacheKiB));
  }
  ~SqlitePeer() {
    for (sqlite3_stmt* s : mStatements) sqlite3_finalize(s);
    sqlite3_close(mDb);
  }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql.c_str());
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(mDb, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    mStatements.push_back(s);
    return s;
  }
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(mDb));
  }
  sqlite3* Handle() const { return mDb; }

 private:
  sqlite3* mDb = nullptr;
  std::vector<sqlite3_stmt*> mStatements;
};

// The SQLite database that a benchmark measures the engine against: a new file at path
// (an old one is removed) without journal and sync, with a page cache of cacheKiB.
// Header only: benchmarks do not link the test support library.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>

inline sqlite3* OpenSqlitePeer(const std::string& path, int cacheKiB) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string pragmas =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" + std::to_string(cacheKiB);
  if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    std::fprintf(stderr, "sqlite: %s\n", pragmas.c_str());
  return db;
}

// The SQLite side of a comparison: a new database file at path with journal_mode=OFF,
// synchronous=OFF, a cache of cacheBytes and an open transaction.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "platform/types.h"

inline void ExecSQL(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "sqlite: %s\n", sql);
}

inline sqlite3* OpenSQLitePeer(const std::string& path, u32 cacheBytes, const char* createTable) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  ExecSQL(db, "PRAGMA journal_mode=OFF");
  ExecSQL(db, "PRAGMA synchronous=OFF");
  ExecSQL(db, ("PRAGMA cache_size=-" + std::to_string(cacheBytes / 1024)).c_str());
  ExecSQL(db, createTable);
  ExecSQL(db, "BEGIN");
  return db;
}

// The two sides of a comparison that closes its databases and opens them again between
// phases. ReopenableIndexedTable: an indexed table (id 7, kind 3) in a new container at
// a path, its fields given by connect at every open (the table owns them). ReopenablePeer:
// an SQLite database made new at a path, one connection that Reopen closes and opens
// again. Needs the test doubles of tests/support/schema_doubles.cpp compiled into the
// benchmark.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kernel/fbl_indexed_table.h"
#include "tests/support/schema_doubles.h"
#include "tests/support/sqlite_peer.h"

class ReopenableIndexedTable {
 public:
  // Adds the fields to the table (ConnectToTable) and gives them to the base object.
  using Connect = std::function<void(FBL_IndexedTable&, TestBaseObject&)>;

  ReopenableIndexedTable(const std::string& path, Connect connect) : mWorld(path), mConnect(std::move(connect)) {
    mWorld.Create(0);
    Open();
  }
  ~ReopenableIndexedTable() { Close(); }
  ReopenableIndexedTable(const ReopenableIndexedTable&) = delete;
  ReopenableIndexedTable& operator=(const ReopenableIndexedTable&) = delete;

  void Reopen() {
    Close();
    mWorld.Open();
    Open();
  }
  FBL_IndexedTable& Table() const { return *mTable; }

 private:
  void Open() {
    mTable = std::make_unique<FBL_IndexedTable>(mWorld.DataBase(), u64(7) << 32 | u64(3) << 16);
    mConnect(*mTable, *mWorld.Object());
    mTable->Init();
  }
  void Close() {
    mTable->Close();
    mTable.reset();
    mWorld.Close();
  }

  ReopenableDataBase mWorld;
  Connect mConnect;
  std::unique_ptr<FBL_IndexedTable> mTable;
};

class ReopenablePeer {
 public:
  ReopenablePeer(const std::string& path, int cacheKiB) : mPath(path), mCacheKiB(cacheKiB) {
    sqlite3_close(OpenSqlitePeer(path, cacheKiB));
    Reopen();
  }
  // Statements prepared before are finalised.
  void Reopen() {
    mDb.reset();
    mDb = std::make_unique<SqlitePeer>(mPath, mCacheKiB);
  }
  SqlitePeer& Db() const { return *mDb; }

 private:
  std::string mPath;
  int mCacheKiB;
  std::unique_ptr<SqlitePeer> mDb;
};

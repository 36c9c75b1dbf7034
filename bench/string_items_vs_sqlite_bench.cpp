// A String(60) calculated field "CONCAT(UPPER(s), '-', SUBSTR(s, 2, 5), RPAD(t, 10,
// '.'))" computed by DoMethod for each of a million records, against SQLite's
// SELECT sum(length(upper(s) || '-' || substr(s, 2, 5) || substr(t || '..........', 1,
// 10))) FROM t over the same rows, in the same iteration (SQLite's cache holds the
// data); the sums of the lengths are checked equal (t has at most 10 characters, so
// RPAD and SQLite's cut agree).
// The String fields are not built yet: s, t (String(20)) and the calculated field are
// the in-memory String field double of the tests, so a record's text is copied from
// memory, not read through the block cache as a real String field will read it; what
// is measured is the items' work per record plus that copy.
// Reports ours_ms, sqlite_ms and ratio (ours / SQLite; the goal is at most 1.5).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "bench/peer_report.h"
#include "expressions/obl_item_func_string.h"
#include "tests/support/item_trees.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sqlite_peer.h"
#include "tests/support/text_field_double.h"

namespace {

constexpr u32 kRecords = 1000000;

// s: 8 to 20 letters; t: 0 to 10.
std::string ValueOfS(u32 r) {
  std::string s(8 + r % 13, 'a');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (r * 7 + i * 3) % 26);
  return s;
}
std::string ValueOfT(u32 r) { return std::string(r % 11, static_cast<char>('A' + r % 26)); }

OBL_Item* Expression(FBL_BaseField* s, FBL_BaseField* t) {
  FBL_Array<OBL_Item*> parts;
  parts.Append(new OBL_Item_Func_Upper(FieldItem(s)));
  parts.Append(Txt("-"));
  parts.Append(new OBL_Item_Func_SubStr(FieldItem(s), Num(2), Num(5)));
  parts.Append(new OBL_Item_Func_RPad(FieldItem(t), Num(10), Txt(".")));
  return new OBL_Item_Func_Concat(&parts);
}

class Records {
 public:
  Records()
      : mS("s", kTypeString, 20), mT("t", kTypeString, 20), mC("c", kTypeString, 60, kFBL_Nullable | kFBL_Method) {
    for (u32 r = 1; r <= kRecords; ++r) {
      mS.mRecords.emplace_back(ValueOfS(r));
      mT.mRecords.emplace_back(ValueOfT(r));
    }
    mC.mRecords.resize(kRecords);
    mC.GetDescriptor()->mMethod = Expression(&mS, &mT);
  }
  double SumOfLengths() {
    double sum = 0;
    for (u32 r = 1; r <= kRecords; ++r) {
      mC.DoMethod(r, mC.GetValue());
      sum += static_cast<double>(std::strlen(static_cast<const char*>(mC.GetValue())));
    }
    return sum;
  }

 private:
  TextFieldDouble mS, mT, mC;
};

class SqliteRows {
 public:
  explicit SqliteRows(const ScratchFolder& folder) {
    mDb = OpenSqlitePeer(folder.Item("peer.sqlite"), 65536);
    sqlite3_exec(mDb, "CREATE TABLE t(s TEXT, t TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(mDb, "INSERT INTO t(rowid, s, t) VALUES(?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(mDb, "BEGIN", nullptr, nullptr, nullptr);
    for (u32 r = 1; r <= kRecords; ++r) {
      const std::string s = ValueOfS(r), t = ValueOfT(r);
      sqlite3_bind_int64(insert, 1, r);
      sqlite3_bind_text(insert, 2, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, t.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
  }
  ~SqliteRows() { sqlite3_close(mDb); }
  double Sum() {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(mDb,
                       "SELECT sum(length(upper(s) || '-' || substr(s, 2, 5) || substr(t || '..........', 1, 10))) "
                       "FROM t",
                       -1, &select, nullptr);
    double sum = -1;
    if (sqlite3_step(select) == SQLITE_ROW) sum = sqlite3_column_double(select, 0);
    sqlite3_finalize(select);
    return sum;
  }

 private:
  sqlite3* mDb = nullptr;
};

void BM_ConcatUpperSubstrRpad(benchmark::State& state) {
  ScratchFolder folder;
  Records records;
  SqliteRows peer(folder);
  SumAgainstPeer(
      state, "sqlite", kRecords, 0.0, [&] { return records.SumOfLengths(); }, [&] { return peer.Sum(); });
}

BENCHMARK(BM_ConcatUpperSubstrRpad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

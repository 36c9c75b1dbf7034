// A kernel table over the container of the test's byte order for table tests: five
// numeric fields (a nullable Long, Double, Short, LLong, Byte; with mAllKinds also the
// other six numeric kinds), a row of their values,
// a look at the table file as it stands on the container, and the record cycle as a
// model in memory sees it (rows by id, the lowest free id reused).
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/bf_numeric.h"
#include "kernel/fbl_database_file.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_byte_order.h"
#include "tests/support/crash_states.h"
#include "tests/support/field_fixture.h"

inline constexpr u64 kTableCode = u64(7) << 32 | u64(3) << 16;

// One record of the model: the Long column is nullable.
struct Row {
  std::optional<i32> l;
  double d = 0;
  i16 s = 0;
  i64 ll = 0;
  u8 b = 0;
  // The other kinds (zero unless the table has them).
  u16 us = 0;
  i32 md = 0;
  u32 umd = 0;
  u32 ul = 0;
  u64 ull = 0;
  float f = 0;
  // Column by column: 0 L, 1 D, 2 S, 3 LL, 4 B, then the other kinds.
  static constexpr int kColumns = 11;
  bool Same(const Row& o, int column) const {
    switch (column) {
      case 0: return l == o.l;
      case 1: return d == o.d;
      case 2: return s == o.s;
      case 3: return ll == o.ll;
      case 4: return b == o.b;
      case 5: return us == o.us;
      case 6: return md == o.md;
      case 7: return umd == o.umd;
      case 8: return ul == o.ul;
      case 9: return ull == o.ull;
      default: return f == o.f;
    }
  }
  bool operator==(const Row& o) const {
    for (int c = 0; c < kColumns; ++c)
      if (!Same(o, c)) return false;
    return true;
  }
};

inline std::string Show(const Row& r) {
  return (r.l ? std::to_string(*r.l) : std::string("NULL")) + " " + std::to_string(r.d) + " " +
         std::to_string(r.s) + " " + std::to_string(r.ll) + " " + std::to_string(r.b) + " " + std::to_string(r.us) +
         " " + std::to_string(r.md) + " " + std::to_string(r.umd) + " " + std::to_string(r.ul) + " " +
         std::to_string(r.ull) + " " + std::to_string(r.f);
}

// A database over the container of the test's byte order, a base object ("Things", id
// 7) and a table (kTableCode) that owns the fields the test connects to it.
class TableWorldTest : public ContainerWorldTest {
 protected:
  // The database and the base object; the test makes the table.
  void OpenDatabase() {
    mDb = std::make_unique<TestDataBase>(mFile.get(), &mStore);
    mObject = std::make_unique<TestBaseObject>("Things", 7, mStore.CreateElement(0, -2));
  }
  void CloseWorld() override {
    mTable.reset();
    mObject.reset();
    mDb.reset();
  }
  void ReopenWorld() {
    CloseWorld();
    Reopen();
    OpenWorld();
  }
  template <class F>
  F* Connect(F* field) {
    mObject->Adopt(field);
    field->ConnectToTable(mTable.get(), true, false);
    return field;
  }
  // Records the container before every write and size change of work, which starts and
  // ends on a flushed table (the states before and after it are commits); returns the
  // states with the table and the container closed. None when work failed fatally.
  std::vector<CrashRecorder::State> RecordFlushedWork(const std::function<void()>& work) {
    mTable->Flush();
    CrashRecorder recorder(mPath);
    recorder.Commit({});
    work();
    if (::testing::Test::HasFatalFailure()) return {};
    mTable->Flush();
    recorder.Commit({});
    recorder.Stop();
    CloseWorld();
    CloseContainer();
    return recorder.States();
  }
  // Puts a recorded state of the container in place of the file (the container closed).
  void PutState(const std::vector<u8>& bytes) {
    std::ofstream(mPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  MemoryPropertyStore mStore;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<TestBaseObject> mObject;
  std::unique_ptr<FBL_Table> mTable;
};

// A table that owns five numeric fields, over the container of the test's byte order.
class TableTest : public TableWorldTest {
 protected:
  void OpenWorld() override { OpenWorld(true); }
  void OpenWorld(bool init) {
    OpenDatabase();
    mTable = std::make_unique<FBL_Table>(mDb.get(), kTableCode);
    mL = Connect(new BF_LONG("L", kFBL_Nullable));
    mD = Connect(new BF_DOUBLE("D", 0));
    mS = Connect(new BF_SHORT("S", 0));
    mLL = Connect(new BF_LLong("LL", 0));
    mB = Connect(new BF_BYTE("B", 0));
    if (mAllKinds) {
      mUS = Connect(new BF_USHORT("US", 0));
      mMd = Connect(new BF_Medium("Md", 0));
      mUMd = Connect(new BF_UMedium("UMd", 0));
      mUL = Connect(new BF_ULONG("UL", 0));
      mULL = Connect(new BF_ULLong("ULL", 0));
      mF = Connect(new BF_FLOAT("F", 0));
    }
    if (init) mTable->Init();
  }

  void Put(const Row& r) {
    if (r.l)
      mL->Put(*r.l);
    else
      mL->SetBlank();
    mD->Put(r.d);
    mS->Put(r.s);
    mLL->Put(r.ll);
    mB->Put(r.b);
    if (!mAllKinds) return;
    mUS->Put(r.us);
    mMd->Put(r.md);
    mUMd->Put(r.umd);
    mUL->Put(r.ul);
    mULL->Put(r.ull);
    mF->Put(r.f);
  }
  Row Held() const {
    Row r;
    if (!mL->IsNull()) r.l = mL->Get();
    r.d = mD->Get();
    r.s = mS->Get();
    r.ll = mLL->Get();
    r.b = mB->Get();
    if (!mAllKinds) return r;
    r.us = mUS->Get();
    r.md = mMd->Get();
    r.umd = mUMd->Get();
    r.ul = mUL->Get();
    r.ull = mULL->Get();
    r.f = mF->Get();
    return r;
  }
  FBL_DataBaseFile* File() const { return mTable->GetTableFile(); }
  // The table file as it stands on the container: its header and what its map holds
  // (bits of the map, set bits, the largest of them).
  struct Stored {
    u32 live, highest, bits, set, largest;
  };
  Stored ReadStored() {
    FBL_DataBaseFile file(nullptr, mFile.get(), kTableCode);
    file.Open();
    char bytes[8];
    file.SetPosition(0);
    file.Read(bytes, 8);
    Stored s{FBL_LoadU32(bytes, Swapped()), FBL_LoadU32(bytes + 4, Swapped()), file.GetAreaBytes() * 8, 0, 0};
    for (u32 i = 0; i < file.GetAreaBytes(); ++i) {
      file.LocByte(i);
      const u8 b = file.GetCachedByte();
      s.set += static_cast<u32>(__builtin_popcount(b));
      if (b) s.largest = i * 8 + static_cast<u32>(31 - __builtin_clz(b)) + 1;
    }
    file.Close();
    return s;
  }

  BF_LONG* mL = nullptr;
  BF_DOUBLE* mD = nullptr;
  BF_SHORT* mS = nullptr;
  BF_LLong* mLL = nullptr;
  BF_BYTE* mB = nullptr;
  bool mAllKinds = false;
  BF_USHORT* mUS = nullptr;
  BF_Medium* mMd = nullptr;
  BF_UMedium* mUMd = nullptr;
  BF_ULONG* mUL = nullptr;
  BF_ULLong* mULL = nullptr;
  BF_FLOAT* mF = nullptr;
};

// A table over a data cache of the least size, so that walks and steps evict and reload
// blocks.
class LeastCacheTableTest : public TableTest {
 protected:
  void SetUp() override {
    DestroyDataBaseCache();
    MakeDataBaseCache(kMinCacheSize);
    TableTest::SetUp();
  }
  void TearDown() override {
    TableTest::TearDown();
    DestroyDataBaseCache();
  }
};

// The record cycle as the model sees it: rows by id, the lowest free id reused.
class Model {
 public:
  u32 NextID() const {
    u32 expect = 1;
    for (const auto& [id, row] : mRows) {
      if (id != expect) return expect;
      ++expect;
    }
    return expect;
  }
  u32 Highest() const { return mRows.empty() ? 0 : mRows.rbegin()->first; }
  u32 After(u32 r) const {
    auto it = mRows.upper_bound(r);
    return it == mRows.end() ? 0 : it->first;
  }
  u32 Before(u32 r) const {
    auto it = mRows.lower_bound(r);
    return it == mRows.begin() ? 0 : std::prev(it)->first;
  }
  std::map<u32, Row> mRows;
};

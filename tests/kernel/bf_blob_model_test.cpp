// The BLOB field against SQLite: a seeded record cycle of BLOB values (0 bytes to
// megabytes; whole writes, writes at offsets, length changes, deletes of values and of
// records, values replaced before any write or left unstored, compression turned on and
// off) in segments from 128 to 16,384 bytes, mirrored in an SQLite BLOB column and
// compared after each step and after reopening, in containers of each byte order. After
// each step every block of the BLOB file is in exactly one chain (of a live record or
// the deleted chain), and a compressed value's raw chain inflates with zlib to the value.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "kernel/bf_blob.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_blob_file.h"
#include "tests/support/blob_check.h"
#include "tests/support/blob_field_fixture.h"
#include "tests/support/sqlite_peer.h"

namespace {

using std::string;
using Value = std::optional<string>;

// The mirror: table t(id INTEGER PRIMARY KEY, v BLOB).
class Mirror {
 public:
  Mirror() : mPeer(":memory:", 1024) {
    mPeer.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
    mPut = mPeer.Prepare("INSERT OR REPLACE INTO t(id, v) VALUES(?, ?)");
    mGet = mPeer.Prepare("SELECT v FROM t WHERE id = ?");
    mDrop = mPeer.Prepare("DELETE FROM t WHERE id = ?");
    mAll = mPeer.Prepare("SELECT id FROM t ORDER BY id");
  }
  void Put(u32 id, const Value& v) {
    sqlite3_bind_int64(mPut, 1, id);
    if (v)
      sqlite3_bind_blob(mPut, 2, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(mPut, 2);
    Step(mPut);
  }
  Value Get(u32 id) {
    sqlite3_bind_int64(mGet, 1, id);
    Value v;
    if (sqlite3_step(mGet) == SQLITE_ROW && sqlite3_column_type(mGet, 0) != SQLITE_NULL) {
      const char* p = static_cast<const char*>(sqlite3_column_blob(mGet, 0));
      v = string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(mGet, 0)));
    }
    sqlite3_reset(mGet);
    return v;
  }
  void Drop(u32 id) {
    sqlite3_bind_int64(mDrop, 1, id);
    Step(mDrop);
  }
  std::vector<u32> Ids() {
    std::vector<u32> ids;
    while (sqlite3_step(mAll) == SQLITE_ROW) ids.push_back(static_cast<u32>(sqlite3_column_int64(mAll, 0)));
    sqlite3_reset(mAll);
    return ids;
  }

 private:
  void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) mPeer.Fail("step");
    sqlite3_reset(s);
  }
  SqlitePeer mPeer;
  sqlite3_stmt* mPut;
  sqlite3_stmt* mGet;
  sqlite3_stmt* mDrop;
  sqlite3_stmt* mAll;
};

class BlobModelTest : public BlobFieldFixture {
 protected:
  // A size: mostly small, some past a compressor buffer, a few of megabytes.
  u32 RandomSize() {
    const u32 pick = mRandom() % 20;
    if (pick < 2) return 0;
    if (pick < 13) return mRandom() % 3000;
    if (pick < 19) return 40000 + mRandom() % 160000;
    return (1u << 20) + mRandom() % (1u << 20);
  }
  string RandomBytes(u32 n) { return mRandom() % 2 ? Compressible(n, mRandom()) : Noise(n, mRandom()); }

  // Every live record reads as the mirror holds it; the file holds their chains and the
  // deleted chain and nothing else; compressed chains inflate to their values.
  void Compare(BF_BLOB* f) {
    std::unique_ptr<FBL_BitSet> live(mTable->SelectAllRecords());
    std::vector<u32> ids;
    for (u32 r = 1; r <= mTable->GetMaxRecID(); ++r)
      if (live->Include(r)) ids.push_back(r);
    ASSERT_EQ(ids, mMirror.Ids());
    std::set<u32> chains;
    for (u32 r : ids) {
      SCOPED_TRACE(r);
      ASSERT_TRUE(mTable->GoToRecord(r));
      const Value expect = mMirror.Get(r);
      ASSERT_EQ(f->IsNull(), !expect);
      if (!expect) continue;
      chains.insert(f->GetReference());
      ASSERT_EQ(f->GetDataSize(), expect->size());
      ASSERT_TRUE(Whole(f) == *expect) << "value of " << expect->size() << " bytes differs";
      if (f->GetCompressor()) {
        ASSERT_TRUE(Inflated(f) == *expect) << "raw chain does not inflate to the value";
      }
    }
    ExpectChainsAre(f, chains);
  }

  // The raw chain of the current value through zlib.
  static string Inflated(BF_BLOB* f) {
    FBL_BLOBFile* file = f->GetBLOBFile();
    file->Open();
    const u32 ref = f->GetReference();
    string raw(file->GetDataSize(ref), '\0');
    file->ReadRecord(&raw[0], static_cast<u32>(raw.size()), ref, 0);
    uLongf n = file->GetUncompressedSize(ref);
    file->Close();
    string out(n + 1, '\0');
    uLongf have = n + 1;
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &have, reinterpret_cast<const Bytef*>(raw.data()),
                   raw.size()) != Z_OK)
      return "<not a zlib stream>";
    out.resize(have);
    return out;
  }

  void Run(u32 segment, bool compressed, int steps) {
    BF_BLOB* f = AddBlob(compressed ? kFBL_Compressed : 0, segment);
    mTable->CreateAll();
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const std::vector<u32> ids = mMirror.Ids();
      const u32 pick = mRandom() % 20;
      const u32 any = ids.empty() ? 0 : ids[mRandom() % ids.size()];
      if (ids.size() < 4 || pick < 6) {
        // An add; sometimes a value replaced before it is stored.
        Value v;
        if (mRandom() % 8) v = RandomBytes(RandomSize());
        if (mRandom() % 5 == 0) {
          const string first = RandomBytes(RandomSize());
          f->WriteBLOBData(first.data(), static_cast<u32>(first.size()), 0);
        }
        f->WriteBLOBData(v ? v->data() : nullptr, v ? static_cast<u32>(v->size()) : 0, 0);
        mMirror.Put(mTable->AddRecord(false), v);
      } else if (pick < 9) {
        // A whole new value.
        ASSERT_TRUE(mTable->GoToRecord(any));
        const string v = RandomBytes(RandomSize());
        f->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
        mTable->UpdateRecord(false);
        mMirror.Put(any, v);
      } else if (pick < 12) {
        // Writes at offsets inside the value and at its end.
        ASSERT_TRUE(mTable->GoToRecord(any));
        Value v = mMirror.Get(any);
        if (!v) {
          v = RandomBytes(mRandom() % 500);
          f->WriteBLOBData(v->data(), static_cast<u32>(v->size()), 0);
        }
        for (int w = 0; w < 2; ++w) {
          const u32 at = v->empty() ? 0 : 1 + mRandom() % v->size();
          const string data = RandomBytes(mRandom() % 4 ? mRandom() % 2000 : RandomSize());
          f->WriteBLOBData(data.data(), static_cast<u32>(data.size()), at);
          if (at + data.size() > v->size()) v->resize(at + data.size());
          v->replace(at, data.size(), data);
        }
        mTable->UpdateRecord(false);
        mMirror.Put(any, v);
      } else if (pick < 13) {
        // A new length; the bytes gained read as zeros.
        ASSERT_TRUE(mTable->GoToRecord(any));
        Value v = mMirror.Get(any);
        if (!v) continue;
        const u32 n = mRandom() % 2 ? static_cast<u32>(v->size() / 2) : static_cast<u32>(v->size() + mRandom() % 3000);
        f->SetBLOBLength(n);
        v->resize(n, '\0');
        mTable->UpdateRecord(false);
        mMirror.Put(any, v);
      } else if (pick < 14) {
        ASSERT_TRUE(mTable->GoToRecord(any));
        f->DeleteBLOBData();
        mTable->UpdateRecord(false);
        mMirror.Put(any, std::nullopt);
      } else if (pick < 17) {
        ASSERT_TRUE(mTable->GoToRecord(any));
        mTable->DeleteRecord(true);
        mMirror.Drop(any);
      } else if (pick < 18) {
        // A value set and left unstored: the next load lets its chain go.
        ASSERT_TRUE(mTable->GoToRecord(any));
        const string v = RandomBytes(RandomSize());
        f->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
        ASSERT_TRUE(mTable->GoToRecord(ids.front()));
      } else if (pick < 19) {
        compressed = !compressed;
        if (compressed)
          f->SetFlags(kFBL_Compressed, false);
        else
          f->ClearFlags(kFBL_Compressed, false);
        ASSERT_EQ(f->GetCompressor() != nullptr, compressed);
      } else {
        ReopenWorld();
        f = AddBlob(compressed ? kFBL_Compressed : 0, segment);
        mTable->OpenAll();
      }
      ASSERT_NO_FATAL_FAILURE(Compare(f));
    }
    ReopenWorld();
    f = AddBlob(compressed ? kFBL_Compressed : 0, segment);
    mTable->OpenAll();
    ASSERT_NO_FATAL_FAILURE(Compare(f));
    mTable->CloseAll();
  }

  Mirror mMirror;
  std::mt19937 mRandom{32};
};

TEST_P(BlobModelTest, PlainValuesInSmallSegmentsMatchSqlite) { Run(128, false, 60); }
TEST_P(BlobModelTest, CompressedValuesInSmallSegmentsMatchSqlite) { Run(128, true, 60); }
TEST_P(BlobModelTest, ValuesInDefaultSegmentsMatchSqlite) { Run(1024, mRandom() % 2 == 0, 80); }
TEST_P(BlobModelTest, ValuesInLargeSegmentsMatchSqlite) { Run(16384, true, 80); }

INSTANTIATE_BYTE_ORDERS(BlobModelTest);

}  // namespace

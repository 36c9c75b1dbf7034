// The BLOB and Text fields against SQLite: a seeded record cycle of values (0 bytes to
// megabytes; whole writes, writes at offsets, length changes, deletes of values and of
// records, values replaced before any write or left unstored, compression turned on and
// off) in segments from 128 to 16,384 bytes, mirrored in an SQLite BLOB column and
// compared after each step and after reopening, in containers of each byte order. After
// each step every block of the BLOB file is in exactly one chain (of a live record or
// the deleted chain), and a compressed value's raw chain inflates with zlib to the value
// as stored.
//
// The same cycle runs over each kind: BLOB values of any bytes in a plain table; Text
// values (characters, some of them 0x80 and above) of an Indexed field in an indexed
// table, whose raw chains hold the other character set in a container of the other byte
// order, whose GetString gives the text, and whose keys (the first 255 bytes) find
// exactly the records that hold them after every step.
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
#include "kernel/bf_string.h"
#include "kernel/bf_text.h"
#include "kernel/fbl_indexed_table.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_blob_file.h"
#include "tests/support/blob_check.h"
#include "tests/support/blob_field_fixture.h"
#include "tests/support/sqlite_peer.h"
#include "tests/support/text_records.h"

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

// BLOB values: any bytes, in a plain table.
struct BlobKind {
  static BF_BLOB* Make(u16 flags) { return new BF_BLOB("Data", flags); }
  static std::unique_ptr<FBL_Table> MakeTable(FBL_DataBase* db) {
    return std::make_unique<FBL_Table>(db, Code(8, 3));
  }
  static string Bytes(size_t n, u32 seed, bool compressible) {
    return compressible ? Compressible(n, seed) : Noise(n, seed);
  }
  // The bytes the chain holds for a value.
  static string Stored(const string& value, bool) { return value; }
  static void ExpectRecord(BF_BLOB*, const string&) {}
  static void ExpectRecords(BF_BLOB*, const std::map<u32, Value>&) {}
};

// Text values: Windows-1252 characters (0x20 to 0xFF; a length change adds zeros) of an
// Indexed field, in a table that keeps its keys.
struct TextKind {
  static BF_BLOB* Make(u16 flags) { return new BF_TEXT("Data", static_cast<u16>(flags | kFBL_Indexed)); }
  static std::unique_ptr<FBL_Table> MakeTable(FBL_DataBase* db) {
    return std::make_unique<FBL_IndexedTable>(db, Code(8, 3));
  }
  static string Bytes(size_t n, u32 seed, bool compressible) {
    static const char* const kWords[] = {"caf\xE9 ", "na\xEFve ", "\xFC" "ber ", "\x9C" "uvre ", "se\xF1or ",
                                         "plain "};
    string s;
    s.reserve(n + 8);
    if (compressible) {
      for (u32 i = 0; s.size() < n; ++i) s += kWords[(i * 5 + seed + i / 13) % 6];
      s.resize(n);
      return s;
    }
    s = Noise(n, seed);
    for (char& c : s) c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 0xE0);
    return s;
  }
  static string Stored(const string& value, bool swapped) {
    string s = value;
    if (swapped && !s.empty()) BF_STRING::TranslateFromNative(s.data(), s.data(), static_cast<u32>(s.size()));
    return s;
  }
  static void ExpectRecord(BF_BLOB* f, const string& value) {
    std::unique_ptr<FBL_String> text(f->GetString(0xFFFFFFFFu));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(string(text->c_str(), text->GetLength()) == value) << "GetString differs";
  }
  static void ExpectRecords(BF_BLOB* f, const std::map<u32, Value>& texts) {
    ExpectTextIndexOf(static_cast<BF_TEXT*>(f), texts);
  }
};

template <class Kind>
class FieldModelTest : public BlobFieldFixture {
 protected:
  void CloseWorld() override {
    mRecords.reset();
    BlobFieldFixture::CloseWorld();
  }

  // The field of the kind, connected to a table of the kind that owns it, opened (made
  // the first time).
  BF_BLOB* OpenField(u32 segment, bool compressed) {
    mRecords = Kind::MakeTable(mDb.get());
    BF_BLOB* f = Kind::Make(compressed ? kFBL_Compressed : 0);
    f->SetSegmentSize(segment, false);
    // The table owns its fields.
    mObject->Adopt(f);
    f->ConnectToTable(mRecords.get(), true, false);
    mRecords->Init();
    return f;
  }
  BF_BLOB* ReopenField(u32 segment, bool compressed) {
    mRecords->Close();
    mRecords.reset();
    ReopenWorld();
    return OpenField(segment, compressed);
  }

  // A size: mostly small, some past a compressor buffer, a few of megabytes.
  u32 RandomSize() {
    const u32 pick = mRandom() % 20;
    if (pick < 2) return 0;
    if (pick < 13) return mRandom() % 3000;
    if (pick < 19) return 40000 + mRandom() % 160000;
    return (1u << 20) + mRandom() % (1u << 20);
  }
  string RandomBytes(u32 n) {
    const bool compressible = mRandom() % 2;
    return Kind::Bytes(n, mRandom(), compressible);
  }

  // Every live record reads as the mirror holds it; the file holds their chains and the
  // deleted chain and nothing else; raw chains (inflated when compressed) hold the
  // values as stored.
  void Compare(BF_BLOB* f) {
    std::unique_ptr<FBL_BitSet> live(mRecords->SelectAllRecords());
    std::vector<u32> ids;
    for (u32 r = 1; r <= mRecords->GetMaxRecID(); ++r)
      if (live->Include(r)) ids.push_back(r);
    ASSERT_EQ(ids, mMirror.Ids());
    std::set<u32> chains;
    std::map<u32, Value> values;
    for (u32 r : ids) {
      SCOPED_TRACE(r);
      ASSERT_TRUE(mRecords->GoToRecord(r));
      const Value expect = mMirror.Get(r);
      values[r] = expect;
      ASSERT_EQ(f->IsNull(), !expect);
      if (!expect) continue;
      chains.insert(f->GetReference());
      ASSERT_EQ(f->GetDataSize(), expect->size());
      ASSERT_TRUE(Whole(f) == *expect) << "value of " << expect->size() << " bytes differs";
      const string stored = Kind::Stored(*expect, Swapped());
      if (f->GetCompressor() || stored != *expect) {
        ASSERT_TRUE(Raw(f) == stored) << "raw chain does not hold the value as stored";
      }
      ASSERT_NO_FATAL_FAILURE(Kind::ExpectRecord(f, *expect));
    }
    ExpectChainsAre(f, chains);
    Kind::ExpectRecords(f, values);
  }

  // The raw chain of the current value, through zlib when compressed.
  static string Raw(BF_BLOB* f) {
    FBL_BLOBFile* file = f->GetBLOBFile();
    file->Open();
    const u32 ref = f->GetReference();
    string raw(file->GetDataSize(ref), '\0');
    if (!raw.empty()) file->ReadRecord(&raw[0], static_cast<u32>(raw.size()), ref, 0);
    uLongf n = f->GetCompressor() ? file->GetUncompressedSize(ref) : 0;
    file->Close();
    if (!f->GetCompressor()) return raw;
    string out(n + 1, '\0');
    uLongf have = n + 1;
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &have, reinterpret_cast<const Bytef*>(raw.data()),
                   raw.size()) != Z_OK)
      return "<not a zlib stream>";
    out.resize(have);
    return out;
  }

  void Run(u32 segment, bool compressed, int steps) {
    BF_BLOB* f = OpenField(segment, compressed);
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
        mMirror.Put(mRecords->AddRecord(false), v);
      } else if (pick < 9) {
        // A whole new value.
        ASSERT_TRUE(mRecords->GoToRecord(any));
        const string v = RandomBytes(RandomSize());
        f->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
        mRecords->UpdateRecord(false);
        mMirror.Put(any, v);
      } else if (pick < 12) {
        // Writes at offsets inside the value and at its end.
        ASSERT_TRUE(mRecords->GoToRecord(any));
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
        mRecords->UpdateRecord(false);
        mMirror.Put(any, v);
      } else if (pick < 13) {
        // A new length; the bytes gained read as zeros.
        ASSERT_TRUE(mRecords->GoToRecord(any));
        Value v = mMirror.Get(any);
        if (!v) continue;
        const u32 n = mRandom() % 2 ? static_cast<u32>(v->size() / 2) : static_cast<u32>(v->size() + mRandom() % 3000);
        f->SetBLOBLength(n);
        v->resize(n, '\0');
        mRecords->UpdateRecord(false);
        mMirror.Put(any, v);
      } else if (pick < 14) {
        ASSERT_TRUE(mRecords->GoToRecord(any));
        f->DeleteBLOBData();
        mRecords->UpdateRecord(false);
        mMirror.Put(any, std::nullopt);
      } else if (pick < 17) {
        ASSERT_TRUE(mRecords->GoToRecord(any));
        mRecords->DeleteRecord(true);
        mMirror.Drop(any);
      } else if (pick < 18) {
        // A value set and left unstored: the next load lets its chain go.
        ASSERT_TRUE(mRecords->GoToRecord(any));
        const string v = RandomBytes(RandomSize());
        f->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
        ASSERT_TRUE(mRecords->GoToRecord(ids.front()));
      } else if (pick < 19) {
        compressed = !compressed;
        if (compressed)
          f->SetFlags(kFBL_Compressed, false);
        else
          f->ClearFlags(kFBL_Compressed, false);
        ASSERT_EQ(f->GetCompressor() != nullptr, compressed);
      } else {
        f = ReopenField(segment, compressed);
      }
      ASSERT_NO_FATAL_FAILURE(Compare(f));
    }
    f = ReopenField(segment, compressed);
    ASSERT_NO_FATAL_FAILURE(Compare(f));
    mRecords->Close();
  }

  Mirror mMirror;
  std::mt19937 mRandom{32};
  std::unique_ptr<FBL_Table> mRecords;
};

class BlobModelTest : public FieldModelTest<BlobKind> {};
class TextModelTest : public FieldModelTest<TextKind> {};

TEST_P(BlobModelTest, PlainValuesInSmallSegmentsMatchSqlite) { Run(128, false, 60); }
TEST_P(BlobModelTest, CompressedValuesInSmallSegmentsMatchSqlite) { Run(128, true, 60); }
TEST_P(BlobModelTest, ValuesInDefaultSegmentsMatchSqlite) { Run(1024, mRandom() % 2 == 0, 80); }
TEST_P(BlobModelTest, ValuesInLargeSegmentsMatchSqlite) { Run(16384, true, 80); }

// Fewer steps: each Text step also moves and checks keys.
TEST_P(TextModelTest, PlainTextsInSmallSegmentsMatchSqlite) { Run(128, false, 40); }
TEST_P(TextModelTest, CompressedTextsInSmallSegmentsMatchSqlite) { Run(128, true, 40); }
TEST_P(TextModelTest, TextsInDefaultSegmentsMatchSqlite) { Run(1024, mRandom() % 2 == 0, 50); }
TEST_P(TextModelTest, TextsInLargeSegmentsMatchSqlite) { Run(16384, true, 50); }

INSTANTIATE_BYTE_ORDERS(BlobModelTest);
INSTANTIATE_BYTE_ORDERS(TextModelTest);

}  // namespace

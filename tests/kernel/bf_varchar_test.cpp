// The VarChar and VarBinary fields in containers of each byte order: random writes of
// 0 ... M bytes, NULLs, deletes and new record counts against an SQLite table of the
// same rows, with the pages checked after every step and everything read again after
// reopening, in a cache small enough to evict pages; reads bounded by the buffer; text
// forms and flags of the binary field; old values; a new maximum length; conversion
// into new files named as the table's kind names them, a failed conversion and one
// stopped at each write; the diagnosis; the schema items.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_blob.h"
#include "kernel/bf_text.h"
#include "kernel/bf_varchar.h"
#include "kernel/fbl_database.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_files_table.h"
#include "tests/support/crash_states.h"
#include "tests/support/container_check.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/test_cipher.h"

namespace {

using std::string;
using Row = std::optional<string>;

// The rows of an SQLite table (id INTEGER PRIMARY KEY, v BLOB) in memory, kept as the
// field's value file keeps its entries: every id 1 ... the count has a row.
class SqliteRows {
 public:
  SqliteRows() {
    sqlite3_open(":memory:", &mDb);
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
  }
  ~SqliteRows() { sqlite3_close(mDb); }
  SqliteRows(const SqliteRows&) = delete;
  SqliteRows& operator=(const SqliteRows&) = delete;

  void Put(u32 id, const Row& v) {
    if (id > Count()) SetCount(id - 1);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(mDb, "INSERT OR REPLACE INTO t VALUES (?, ?)", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, id);
    if (v)
      sqlite3_bind_blob(s, 2, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(s, 2);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(mDb);
    sqlite3_finalize(s);
  }
  // Ids past n go; ids up to n that have no row get an empty one.
  void SetCount(u32 n) {
    Exec("DELETE FROM t WHERE id > " + std::to_string(n));
    Exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
         ") INSERT OR IGNORE INTO t SELECT i, zeroblob(0) FROM k WHERE " + std::to_string(n) + " > 0");
  }
  u32 Count() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(mDb, "SELECT count(*) FROM t", -1, &s, nullptr);
    sqlite3_step(s);
    const u32 n = static_cast<u32>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return n;
  }
  // The rows by id, from id 1.
  std::vector<Row> All() {
    std::vector<Row> rows;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(mDb, "SELECT id, v FROM t ORDER BY id", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      EXPECT_EQ(sqlite3_column_int64(s, 0), static_cast<i64>(rows.size() + 1));
      if (sqlite3_column_type(s, 1) == SQLITE_NULL) {
        rows.emplace_back();
      } else {
        const char* p = static_cast<const char*>(sqlite3_column_blob(s, 1));
        rows.emplace_back(string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, 1))));
      }
    }
    sqlite3_finalize(s);
    return rows;
  }

 private:
  void Exec(const string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
    sqlite3_free(message);
  }
  sqlite3* mDb = nullptr;
};

// The value a String, VarChar, VarBinary or Text field holds now (nullopt for NULL).
Row Held(FBL_BaseField* f) {
  if (auto* text = dynamic_cast<BF_TEXT*>(f)) {
    if (text->IsNull()) return std::nullopt;
    string v(text->GetDataSize(), '\0');
    text->LoadBLOBData(v.data(), static_cast<u32>(v.size()), 0);
    return v;
  }
  if (f->GetNullFlag()) return std::nullopt;
  if (auto* b = dynamic_cast<BF_VarBinary*>(f)) return string(b->GetData(), b->GetDataLength());
  return string(static_cast<BF_STRING*>(f)->GetText());
}

void Put(FBL_BaseField* f, const Row& v) {
  if (auto* text = dynamic_cast<BF_TEXT*>(f)) {
    if (v)
      text->WriteBLOBData(v->data(), static_cast<u32>(v->size()), 0);
    else
      text->DeleteBLOBData();
  } else if (!v) {
    f->SetBlank();
  } else if (auto* b = dynamic_cast<BF_VarBinary*>(f)) {
    b->Put(v->data(), static_cast<u32>(v->size()));
  } else {
    *static_cast<BF_STRING*>(f) = v->c_str();
  }
}

class VarCharFieldTest : public FieldFixture {
 protected:
  template <class F = BF_VarChar>
  F* Add(const char* name, u16 maxLength, u16 flags = kFBL_Nullable) {
    F* f = Adopt(new F(name, maxLength, flags));
    f->GetDescriptor()->mSysRecID = f->WriteSysItem();
    return f;
  }
  BF_VarChar* AddOfType(u8 type, const char* name, u16 maxLength) {
    return type == kTypeVarBinary ? static_cast<BF_VarChar*>(Add<BF_VarBinary>(name, maxLength))
                                  : Add<BF_VarChar>(name, maxLength);
  }
  // The name codes of every file in the container but the files table, in order.
  std::set<u64> Files() {
    std::set<u64> codes;
    FBL_FilesTableEmb& table = mFile->GetFilesTable();
    for (u32 i = 1; i < table.GetRecordCount(); ++i)
      if (table.IsRecordInUse(i)) codes.insert(table.GetFileRecord(static_cast<i32>(i)).mNameCode);
    return codes;
  }
  // Records of the field's table added with these values.
  void AddRows(FBL_BaseField* f, const std::vector<Row>& values) { AddRowsTo(*mTable, f, values); }
  void AddRowsTo(FBL_Table& table, FBL_BaseField* f, const std::vector<Row>& values) {
    for (const Row& v : values) {
      Put(f, v);
      table.AddRecord(false);
    }
  }
  void ExpectValues(BF_VarChar* f, const std::vector<Row>& values) {
    for (u32 r = 1; r <= values.size(); ++r) {
      f->ReadRecord(r, nullptr);
      EXPECT_EQ(Held(f), values[r - 1]) << "record " << r;
    }
  }
  // Every record the field's file holds against the rows.
  void ExpectRows(BF_VarChar* f, SqliteRows& rows) {
    ASSERT_EQ(f->GetVarCharFile()->CheckPages(), "");
    const std::vector<Row> want = rows.All();
    ASSERT_EQ(f->GetVarCharFile()->GetRecordsCount(), want.size());
    for (u32 r = 1; r <= want.size(); ++r) {
      f->ReadRecord(r, nullptr);
      ASSERT_EQ(Held(f), want[r - 1]) << "record " << r;
    }
  }
};

// Values of 0 ... M bytes (any byte but 0 for a text) written anywhere, past the end
// too, NULLs, deletes and record counts up and down on both types, against SQLite: the
// pages are checked and every record compared after each step, and again after the
// container is closed and opened. M = 508 leaves no slack in a page (a split at 0);
// 16,383 and 16,384 are the last field of 16-bit offsets and the first of 32-bit ones.
TEST_P(VarCharFieldTest, RandomRecordsMatchSqlite) {
  struct Case {
    u32 maxLength;
    u32 steps;
    u32 cache;
  };
  for (const u8 type : {kTypeVarChar, kTypeVarBinary}) {
    for (const Case c : {Case{20, 400, kMinCacheSize}, Case{508, 300, kMinCacheSize},
                         Case{16383, 90, 400 << 10}, Case{16384, 90, 400 << 10}}) {
      SCOPED_TRACE((type == kTypeVarChar ? "VarChar(" : "VarBinary(") + std::to_string(c.maxLength) + ")");
      gCache->SetMaxBytes(c.cache);
      SqliteRows rows;
      BF_VarChar* f = AddOfType(type, "V", static_cast<u16>(c.maxLength));
      mTable->CreateAll();
      std::mt19937 random(c.maxLength + type);
      auto value = [&]() -> Row {
        const u32 pick = random() % 12;
        if (pick == 0) return std::nullopt;
        const u32 n = pick == 1 ? 0 : pick == 2 ? c.maxLength : random() % (c.maxLength + 1) / (pick < 6 ? 1 : 8);
        string v(n, '\0');
        for (char& ch : v) ch = static_cast<char>(type == kTypeVarChar ? 1 + random() % 255 : random() % 256);
        return v;
      };
      for (u32 step = 0; step < c.steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const u32 n = rows.Count();
        const u32 op = random() % 100;
        if (op < 45 || n == 0) {
          const u32 r = n + 1 + (op % 9 == 0 ? random() % 40 : 0);
          const Row v = value();
          Put(f, v);
          f->WriteRecord(r);
          rows.Put(r, v);
        } else if (op < 85) {
          const u32 r = 1 + random() % n;
          const Row v = value();
          Put(f, v);
          f->WriteRecord(r);
          rows.Put(r, v);
        } else if (op < 93) {
          const u32 r = 1 + random() % n;
          f->DeleteRecord(r);
          rows.Put(r, string());
        } else {
          const u32 count = op < 97 ? n + random() % 300 : random() % (n + 1);
          f->SetRecordsCount(count);
          rows.SetCount(count);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectRows(f, rows));
      }
      ReopenWorld();
      f = AddOfType(type, "V", static_cast<u16>(c.maxLength));
      mTable->OpenAll();
      ASSERT_NO_FATAL_FAILURE(ExpectRows(f, rows));
      mTable->CloseAll();
      mTable->ThrowOut();
      ReopenWorld();
    }
  }
  gCache->SetMaxBytes(1 << 20);
}


// A stored text is cut at the maximum length and kept in the data file's character set;
// NULL reads as the empty text with the NULL flag, a deleted record as the empty text
// without it; a read never passes the maximum length, into the field's buffer or a
// caller's of exactly the room the form asks for.
TEST_P(VarCharFieldTest, ReadsStopAtTheMaximumLength) {
  BF_VarChar* f = Add("V", 5);
  BF_VarBinary* b = Add<BF_VarBinary>("B", 4);
  mTable->CreateAll();
  *f = "abcdefgh";
  EXPECT_STREQ(f->GetText(), "abcde");
  f->WriteRecord(1);
  b->Put("\x01\x00\x02\x03\x04\x05", 6);
  b->WriteRecord(1);
  *f = "\xE9t\xE9";
  f->WriteRecord(2);
  f->SetBlank();
  f->WriteRecord(3);
  b->SetBlank();
  b->WriteRecord(3);
  *f = "gone";
  f->WriteRecord(4);
  f->DeleteRecord(4);
  // The stored bytes: é is Mac OS Roman 0x8E in a file of the other byte order.
  char raw[8] = {};
  ASSERT_EQ(f->GetVarCharFile()->ReadRecord(2, raw, sizeof raw), 3u);
  EXPECT_EQ(static_cast<u8>(raw[0]), Swapped() ? 0x8E : 0xE9);

  struct Case {
    u32 recID;
    const char* text;
    bool isNull;
  };
  for (const Case c : {Case{1, "abcde", false}, Case{2, "\xE9t\xE9", false}, Case{3, "", true}, Case{4, "", false}}) {
    SCOPED_TRACE("record " + std::to_string(c.recID));
    EXPECT_EQ(f->ReadRecord(c.recID, nullptr), std::strlen(c.text));
    EXPECT_STREQ(f->GetText(), c.text);
    EXPECT_EQ(f->IsNull(), c.isNull);
    // A caller's buffer gets the stored text, also of a NULL record.
    std::unique_ptr<char[]> room(new char[6]);
    EXPECT_EQ(f->ReadRecord(c.recID, room.get()), std::strlen(c.text));
    EXPECT_STREQ(room.get(), c.text);
  }
  // The form with a size: at most size - 1 bytes and the zero byte.
  for (const u32 size : {1u, 3u, 6u, 40u}) {
    std::unique_ptr<char[]> room(new char[size]);
    const u32 n = f->ReadRecord(1, room.get(), size);
    EXPECT_EQ(n, std::min(size - 1, 5u)) << size;
    EXPECT_EQ(string(room.get()), string("abcde").substr(0, n)) << size;
  }
  EXPECT_EQ(b->ReadRecord(1, nullptr), 4u);
  EXPECT_EQ(Held(b), string("\x01\x00\x02\x03", 4));
  std::unique_ptr<char[]> bytes(new char[4]);
  EXPECT_EQ(b->ReadRecord(1, bytes.get()), 4u);
  EXPECT_EQ(string(bytes.get(), 4), string("\x01\x00\x02\x03", 4));
  EXPECT_EQ(b->ReadRecord(3, nullptr), 0u);
  EXPECT_TRUE(b->IsNull());
  mTable->CloseAll();
}

// Hexadecimal text forms and the flags a binary field takes.
TEST_P(VarCharFieldTest, BinaryTextFormsAndFlags) {
  BF_VarBinary* b = Add<BF_VarBinary>("B", 8, 0);
  b->SetFlags(kFBL_Indexed | kFBL_ByWords | kFBL_Nullable, false);
  EXPECT_EQ(b->GetFlags() & (kFBL_Indexed | kFBL_ByWords | kFBL_Nullable), kFBL_Nullable);
  EXPECT_EQ(b->GetIndex(), nullptr);
  b->Put("\x00\xAB\x10\xFF", 4);
  auto text = [](FBL_String* s) {
    std::unique_ptr<FBL_String> owned(s);
    return string(owned->c_str());
  };
  EXPECT_EQ(text(b->GetString(100u)), "00 AB 10 FF");
  EXPECT_EQ(text(b->GetString(2u)), "00 AB");
  EXPECT_EQ(text(b->GetXMLString(1u)), "\n\t\t00 AB 10 FF\n\t");
  char raw[8] = {};
  EXPECT_EQ(b->GetString(raw, 3) - raw, 3);
  EXPECT_EQ(string(raw, 3), string("\x00\xAB\x10", 3));
  FBL_String hex("41 42 43 44 45 46 47 48 49");
  b->SetXMLString(hex);
  EXPECT_EQ(Held(b), string("ABCDEFGH"));
  FBL_String empty("");
  b->SetBlank();
  b->SetXMLString(empty);
  EXPECT_EQ(Held(b), string());
  b->SetString("xy\0z");
  EXPECT_EQ(Held(b), string("xy"));
  b->SetBlank();
  EXPECT_EQ(text(b->GetString(100u)), "");
  EXPECT_EQ(text(b->GetXMLString(1u)), "");
  EXPECT_EQ(b->GetString(raw, 8), raw);
  EXPECT_EQ(raw[0], '\0');
}

// The old value of a binary field has its own length: a value made shorter differs from
// the old one although its first bytes are the same.
TEST_P(VarCharFieldTest, OldValuesCompareLengthsThenBytes) {
  BF_VarBinary* b = Add<BF_VarBinary>("B", 8);
  BF_VarChar* f = Add("V", 8);
  mTable->CreateAll();
  b->Put("abcdef", 6);
  b->WriteRecord(1);
  *f = "abcdef";
  f->WriteRecord(1);
  mTable->MarkRecords(1);
  struct Case {
    const char* what;
    Row value;
    bool differs;
  };
  const Case cases[] = {{"same", string("abcdef"), false},
                        {"shorter", string("abc"), true},
                        {"longer", string("abcdefg"), true},
                        {"one byte", string("abcdeF"), true},
                        {"NULL", std::nullopt, true}};
  for (BF_VarChar* field : {static_cast<BF_VarChar*>(b), f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(string(c.what) + (field == b ? " binary" : " text"));
      field->ReadRecord(1, nullptr);
      field->LoadOldValue();
      Put(field, c.value);
      EXPECT_EQ(field->NewValueDiffer(), c.differs);
      // The old value swapped in is the stored one, and back.
      field->SwapToOldValue();
      EXPECT_EQ(Held(field), Row(string("abcdef")));
      field->SwapFromOldValue();
      EXPECT_EQ(Held(field), c.value);
    }
    field->AllocateOldValue();
    Put(field, string("abc"));
    field->CopyValueToOld();
    EXPECT_FALSE(field->NewValueDiffer());
    Put(field, string("ab"));
    EXPECT_TRUE(field->NewValueDiffer());
    field->ClearOldValue();
  }
  mTable->CloseAll();
}

// Gives fixed bytes with a declared maximum length of its own choosing.
class BytesItem : public OBL_Item {
 public:
  BytesItem(string bytes, u32 declared) : mBytes(std::move(bytes)), mDeclared(declared) {
    mResultType = kResultString;
  }
  char* str_val(u32, char* buffer, u32 size) override {
    mIsNull = 0;
    if (size == 0) return buffer;
    const u32 n = std::min<u32>(size - 1, static_cast<u32>(mBytes.size()));
    std::memcpy(buffer, mBytes.data(), n);
    buffer[n] = '\0';
    return buffer + n;
  }
  void setup_length_type() override { mLengthType = kLengthBounded; }
  u32 define_length(u32) override { return mDeclared; }
  string mBytes;
  u32 mDeclared;
};

// Assignment by the source's type; a calculated binary source gives the length its
// expression declares, but never more than its own buffer holds.
TEST_P(VarCharFieldTest, AssignTakesTheBytesOfEveryType) {
  BF_VarBinary* b = Add<BF_VarBinary>("B", 200);
  BF_VarChar* text = Add("T", 10);
  BF_VarBinary* small = Add<BF_VarBinary>("Small", 4);
  BF_LONG* number = Adopt(new BF_LONG("N", 0));
  BF_BLOB* blob = Adopt(new BF_BLOB("Blob", 0));
  mTable->CreateAll();
  // An empty BLOB gives an empty value, not NULL; a longer one its first bytes.
  blob->WriteBLOBData("", 0, 0);
  b->Assign(*blob);
  EXPECT_EQ(Held(b), Row(string()));
  const string large = Pattern(300, 4);
  blob->WriteBLOBData(large.data(), static_cast<u32>(large.size()), 0);
  b->Assign(*blob);
  EXPECT_EQ(Held(b), Row(large.substr(0, 200)));
  *text = "hello";
  b->Assign(*text);
  EXPECT_EQ(Held(b), Row(string("hello")));
  number->Put(0x01020304);
  b->Assign(*number);
  const i32 native = 0x01020304;
  EXPECT_EQ(Held(b), Row(string(reinterpret_cast<const char*>(&native), 4)));
  small->Put("\x00\x01\x02", 3);
  b->Assign(*small);
  EXPECT_EQ(Held(b), Row(string("\x00\x01\x02", 3)));
  small->SetBlank();
  b->Assign(*small);
  EXPECT_TRUE(b->IsNull());
  // Into a text field the bytes end at the first zero byte.
  small->Put("ab\0c", 4);
  text->Assign(*small);
  EXPECT_STREQ(text->GetText(), "ab");

  // A calculated source that declares 100,000 bytes: its own 4-byte buffer is the most
  // that is taken.
  BF_VarBinary* calc = Adopt(new BF_VarBinary("Calc", 4, 0), false);
  calc->SetMethod("something", false, false);
  delete calc->GetDescriptor()->mMethod;
  calc->GetDescriptor()->mMethod = new BytesItem("wxyz", 100000);
  calc->ConnectToTable(mTable.get(), true, true);
  b->Assign(*calc);
  EXPECT_EQ(Held(b), Row(string("wxy\0", 4)));
  static_cast<BytesItem*>(calc->GetDescriptor()->mMethod)->mDeclared = 2;
  calc->GetDescriptor()->mMethod->mLengthType = OBL_Item::kLengthNotSettled;
  b->Assign(*calc);
  EXPECT_EQ(Held(b), Row(string("wx")));
  mTable->CloseAll();
}


// A new maximum length writes the values into files of the new page layout, cutting
// longer values (a binary value's length with them) and throwing the index out when it
// shrinks; the field's files keep their names, the value read now is kept (cut), and
// the "MaxLength" item follows.
TEST_P(VarCharFieldTest, ANewMaximumLengthRewritesTheFiles) {
  FBL_LanguageManager::InitStaticMembers();
  BF_VarChar* f = Add("V", 10, kFBL_Nullable | kFBL_Indexed);
  BF_VarBinary* b = Add<BF_VarBinary>("B", 10);
  mTable->CreateAll();
  const std::vector<Row> texts = {string("\xE9l\xE9phant"), std::nullopt, string("abcdefghij"), string("ab")};
  const std::vector<Row> bytes = {string("\x00\x01\x02\x03\x04\x05", 6), string("z"), std::nullopt,
                                  string("0123456789")};
  for (size_t i = 0; i < texts.size(); ++i) {
    Put(f, texts[i]);
    Put(b, bytes[i]);
    mTable->AddRecord(false);
    f->AddToIndex(0, nullptr, nullptr, true);
  }
  const u64 valuesCode = f->GetValueFile()->GetNameCode();
  const u64 refCode = f->GetSecondFile()->GetNameCode();
  const std::set<u64> files = Files();
  auto cut = [](const std::vector<Row>& rows, size_t n) {
    std::vector<Row> out;
    for (const Row& r : rows) out.push_back(r ? Row(r->substr(0, n)) : r);
    return out;
  };
  struct Step {
    u16 length;
    u32 width;
  };
  size_t kept = 10;  // the shortest maximum so far
  for (const Step step : {Step{20000, 4}, Step{3, 2}, Step{30, 2}}) {
    SCOPED_TRACE("to " + std::to_string(step.length));
    const size_t before = f->GetMaxLength();
    Put(f, string("current"));
    Put(b, string("\x09\x08\x07\x06\x05", 5));
    f->SetMaxLength(step.length, true);
    b->SetMaxLength(step.length, true);
    const size_t now = std::min<size_t>(before, step.length);
    EXPECT_EQ(Held(f), Row(string("current").substr(0, now)));
    EXPECT_EQ(Held(b), Row(string("\x09\x08\x07\x06\x05", 5).substr(0, now)));
    EXPECT_EQ(f->GetVarCharFile()->GetVarCharPage()->GetWidth(), step.width);
    EXPECT_EQ(f->GetValueFile()->GetNameCode(), valuesCode);
    EXPECT_EQ(f->GetSecondFile()->GetNameCode(), refCode);
    // Nothing but the index (thrown out when the maximum shrinks) comes or goes.
    std::set<u64> left = Files();
    left.insert(files.begin(), files.end());
    EXPECT_EQ(left, files);
    std::unique_ptr<FBL_String> item(mStore.GetPropertyValue(f->GetDescriptor()->mSysRecID, kOBL_PropMaxLength));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(string(item->c_str()), std::to_string(step.length));
    kept = std::min<size_t>(kept, step.length);
    ExpectValues(f, cut(texts, kept));
    ExpectValues(b, cut(bytes, kept));
    // The index is the String field's, over the values now stored.
    std::unique_ptr<FBL_BitSet> found(f->Find("ab", true, "ab", false));
    EXPECT_TRUE(found->Include(3) && found->Include(4));
    EXPECT_FALSE(found->Include(1));
    EXPECT_EQ(Files(), files);
  }
  mTable->CloseAll();
  mTable->OpenAll();
  ExpectValues(f, cut(texts, 3));
  ExpectValues(b, cut(bytes, 3));
  mTable->CloseAll();
}

// A conversion's files take the names the table's kind gives (value files of the
// table's kind; reference files 12, 14 or -12) in the data file the field's files are
// in, and nothing else is left in it.
TEST_P(VarCharFieldTest, ConvertedFilesAreNamedByTheTablesKind) {
  struct Case {
    i16 tableKind;
    i32 objectID;
    i16 refKind;
    i16 nullKind;
  };
  for (const Case c : {Case{kFBL_KindTable, 9, 12, 10}, Case{kFBL_KindSystemTable, 9, 14, 10},
                       Case{kFBL_KindTemporaryTable, -9, -12, -10}}) {
    SCOPED_TRACE("table kind " + std::to_string(c.tableKind));
    const u32 id = static_cast<u32>(c.objectID);
    TestTable table(mDb.get(), id, c.tableKind);
    TestBaseObject object("Other", c.objectID, mStore.CreateElement(0, -2));
    std::unique_ptr<BF_VarChar> f(new BF_VarChar("V", 10, kFBL_Nullable));
    object.Adopt(f.get());
    f->ConnectToTable(&table, true, false);
    table.CreateAll();
    AddRowsTo(table, f.get(), {string("one"), std::nullopt, string("three")});
    const std::set<u64> before = Files();
    const u64 valuesCode = FBL_MakeNameCode(id, c.tableKind, 1);
    const u64 refCode = FBL_MakeNameCode(id, c.refKind, 1);
    ASSERT_TRUE(before.count(valuesCode) && before.count(refCode) && before.count(FBL_MakeNameCode(id, c.nullKind, 1)));
    f->SetMaxLength(2, false);
    EXPECT_EQ(f->GetValueFile()->GetNameCode(), valuesCode);
    EXPECT_EQ(f->GetSecondFile()->GetNameCode(), refCode);
    EXPECT_EQ(Files(), before);
    ExpectValues(f.get(), {string("on"), std::nullopt, string("th")});
    // Back to a String column: one value file of the table's kind, the reference file gone.
    BF_STRING text("V", 10, 0);
    text.ConvertFile(f.get(), false);
    EXPECT_EQ(text.GetValueFile()->GetNameCode(), valuesCode);
    EXPECT_EQ(f->GetValueFile(), nullptr);
    EXPECT_EQ(f->GetSecondFile(), nullptr);
    std::set<u64> after = before;
    after.erase(refCode);
    EXPECT_EQ(Files(), after);
    const char* texts[] = {"on", "", "th"};
    for (u32 r = 1; r <= 3; ++r) {
      text.ReadRecord(r, nullptr);
      EXPECT_STREQ(text.GetText(), texts[r - 1]) << r;
    }
    table.CloseAll();
    text.ThrowOut();
    table.ThrowOut();
  }
}

// Every write, size change and sync of a new maximum length failing once in turn: a
// failed one leaves the field on its files, reading every value, with no file of the
// attempt left; done again, it succeeds.
TEST_P(VarCharFieldTest, AFailedConversionLeavesTheFieldOnItsFiles) {
  gCache->SetMaxBytes(kMinCacheSize);
  BF_VarChar* f = Add("V", 300);
  mTable->CreateAll();
  std::vector<Row> values;
  for (u32 r = 1; r <= 120; ++r) values.push_back(r % 7 ? Row(Pattern(r * 5 % 300, r)) : std::nullopt);
  for (Row& v : values)
    if (v) std::replace(v->begin(), v->end(), '\0', 'x');
  AddRows(f, values);
  mTable->Flush();
  const std::set<u64> files = Files();
  for (const FBL_DiskOperation operation :
       {FBL_DiskOperation::kWrite, FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
    for (int skip = 0;; ++skip) {
      ASSERT_LT(skip, 400);
      SCOPED_TRACE("operation " + std::to_string(int(operation)) + " fails after " + std::to_string(skip));
      const u16 length = f->GetMaxLength() == 300 ? 400 : 300;
      int failed = 0;
      i32 error = 0;
      {
        DiskFault fault(operation, EIO, skip, true);
        error = ErrorOf([&] { f->SetMaxLength(length, false); });
        failed = fault.Failed();
      }
      if (error && f->GetMaxLength() != length) {
        EXPECT_EQ(Files(), files);
        ASSERT_EQ(f->GetVarCharFile()->CheckPages(), "");
        ExpectValues(f, values);
        ASSERT_EQ(ErrorOf([&] { f->SetMaxLength(length, false); }), 0);
      }
      // Done, perhaps with a replaced file left for the next open or conversion to throw
      // out.
      EXPECT_EQ(f->GetMaxLength(), length);
      std::set<u64> kept;
      bool replacedLeft = false;
      for (const u64 code : Files()) {
        const i16 kind = FBL_NameCodeKind(code);
        if (kind == kFBL_KindReplacedColumn || kind == kFBL_KindReplacedVarCharRef)
          replacedLeft = true;
        else if (kind >= 0)
          kept.insert(code);
      }
      EXPECT_EQ(kept, files);
      ASSERT_EQ(f->GetVarCharFile()->CheckPages(), "");
      ExpectValues(f, values);
      if (replacedLeft) {
        ReopenWorld();
        f = Add("V", length);
        mTable->OpenAll();
        EXPECT_EQ(Files(), files);
        ExpectValues(f, values);
      }
      if (failed == 0) break;
    }
  }
  ReopenWorld();
  f = Add("V", 300);
  mTable->OpenAll();
  ExpectValues(f, values);
  mTable->CloseAll();
  gCache->SetMaxBytes(1 << 20);
}

// A conversion stopped at each write, into new files of a shorter maximum length (the
// values cut), from a String column and into one, and from a Text column (its BLOB file
// goes after the switch): every state opens on the column of
// before or on the one of after, whole (each record reads its old value, or each its new
// one), and once a state has the new column each later one has it; the last one has it.
// The field's schema changes after its conversion: a state of a new maximum opens with
// the old one; one of a new type as the field of before, else (on its own copy) as the
// field of after. After the open no replaced copy is left.
TEST_P(VarCharFieldTest, AStoppedConversionLeavesOneColumnWhole) {
  struct Case {
    const char* what;
    u8 fromType;
    u16 from;
    u8 toType;
    u16 to;
  };
  const std::vector<Row> values = {string("first"),  std::nullopt,    string(),           string(60, 'w'),
                                   string("gone"),   string(250, 'q'), string("0123456789abcdefghijklmn")};
  const u32 deleted = 5;
  for (const Case c : {Case{"a shorter maximum", kTypeVarChar, 300, kTypeVarChar, 20},
                       Case{"from a String column", kTypeString, 300, kTypeVarChar, 300},
                       Case{"into a String column", kTypeVarChar, 300, kTypeString, 300},
                       Case{"from a Text column", kTypeText, 0, kTypeVarChar, 300}}) {
    SCOPED_TRACE(c.what);
    CloseWorld();
    Make();
    OpenWorld();
    const bool typeChanges = c.fromType != c.toType;
    auto addField = [&](bool after) -> FBL_BaseField* {
      const u16 length = after ? c.to : c.from;
      const u8 type = after ? c.toType : c.fromType;
      if (type == kTypeString) return Add<BF_STRING>("V", length);
      if (type != kTypeText) return Add("V", length);
      auto* text = Adopt(new BF_TEXT("V", kFBL_Nullable));
      text->GetDescriptor()->mSysRecID = text->WriteSysItem();
      return text;
    };
    FBL_BaseField* source = addField(false);
    mTable->CreateAll();
    AddRows(source, values);
    ASSERT_TRUE(mTable->GoToRecord(deleted));
    mTable->DeleteRecord(false);
    mTable->Flush();
    mFile->Flush();
    std::vector<CrashRecorder::State> states;
    {
      CrashRecorder recorder(mPath);
      recorder.Commit({});
      if (typeChanges) {
        std::unique_ptr<BF_STRING> target(c.toType == kTypeString ? new BF_STRING("V", c.to, kFBL_Nullable)
                                                                  : new BF_VarChar("V", c.to, kFBL_Nullable));
        target->ConvertFile(source, false);
      } else {
        static_cast<BF_VarChar*>(source)->SetMaxLength(c.to, false);
      }
      mFile->Flush();
      recorder.Commit({});
      recorder.Stop();
      states = recorder.States();
    }
    mTable->CloseAll();
    CloseWorld();
    CloseContainer();
    // Whether the state opened with the field of before or of after reads every live
    // record as the column of before (or after) holds it.
    auto readsWhole = [&](const CrashRecorder::State& state, bool afterField, bool newValues) {
      WriteWholeFile(mPath, state.bytes);
      Reopen();
      OpenWorld();
      FBL_BaseField* f = addField(afterField);
      bool whole = ErrorOf([&] { mTable->OpenAll(); }) == 0;
      for (u32 r = 1; whole && r <= values.size(); ++r) {
        if (r == deleted) continue;
        const Row want = values[r - 1] && newValues ? Row(values[r - 1]->substr(0, c.to)) : values[r - 1];
        Row held;
        whole = ErrorOf([&] {
                  f->ReadRecord(r, nullptr);
                  held = Held(f);
                }) == 0 &&
                held == want;
      }
      if (whole) {
        for (const u64 code : Files()) {
          const i16 kind = FBL_NameCodeKind(code);
          EXPECT_TRUE(kind != kFBL_KindReplacedColumn && kind != kFBL_KindReplacedVarCharRef) << std::hex << code;
        }
      }
      ErrorOf([&] { mTable->CloseAll(); });
      CloseWorld();
      CloseContainer();
      return whole;
    };
    bool reachedNew = false;
    for (size_t s = 0; s < states.size(); ++s) {
      SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
      const bool last = s + 1 == states.size();
      bool isNew = false;
      if (typeChanges) {
        isNew = !readsWhole(states[s], false, false);
        if (isNew) {
          ASSERT_TRUE(readsWhole(states[s], true, true)) << "neither column whole";
        }
      } else {
        isNew = readsWhole(states[s], false, true);
        if (!isNew) {
          ASSERT_TRUE(readsWhole(states[s], false, false)) << "neither column whole";
        }
      }
      EXPECT_TRUE(isNew || !reachedNew) << "the old column back after the new one";
      EXPECT_TRUE(isNew || !last);
      reachedNew = reachedNew || isNew;
      const std::vector<std::string> problems = CheckContainerFile(mPath, ContainerCheck::kAfterStop);
      ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
    }
    Reopen();
    OpenWorld();
  }
}

// The diagnosis of an empty table finds pages left in the value file; of a table with
// records, a deleted record that kept a value.
TEST_P(VarCharFieldTest, DiagnosisTexts) {
  BF_VarChar* f = Add("V", 20);
  mTable->CreateAll();
  FBL_String report;
  EXPECT_TRUE(f->Diagnose_ForEmptyTable(report, true));
  f->SetRecordsCount(1100);  // three pages of empty entries
  EXPECT_FALSE(f->Diagnose_ForEmptyTable(report, false));
  EXPECT_STREQ(report.c_str(), "");
  EXPECT_FALSE(f->Diagnose_ForEmptyTable(report, true));
  EXPECT_STREQ(report.c_str(), "(!) Table is empty but VarChar file has 3logical pages.\n");
  f->SetRecordsCount(0);
  AddRows(f, {string("a"), string("bc"), string("d")});
  FBL_String good;
  EXPECT_TRUE(f->Diagnose(good, true));
  EXPECT_STREQ(good.c_str(), "-----> Field: \"V' of type VarChar\nAll right.\n\n");
  ASSERT_TRUE(mTable->GoToRecord(2));
  mTable->DeleteRecord(false);
  EXPECT_TRUE(f->Diagnose_ForNotEmptyTable(report, true));
  // A value written under a record the table no longer holds.
  *f = "stale";
  f->WriteRecord(2);
  FBL_String bad;
  EXPECT_FALSE(f->Diagnose_ForNotEmptyTable(bad, true));
  EXPECT_STREQ(bad.c_str(), "...........Page 1\n(!) Length of deleted 2 record is NOT zero\n");
  mTable->CloseAll();
}

// The schema keeps the type and the maximum length; a field made from it has the page
// layout of that length.
TEST_P(VarCharFieldTest, TheSchemaKeepsTypeAndMaximumLength) {
  NumericFieldFactory factory;
  for (const u8 type : {kTypeVarChar, kTypeVarBinary}) {
    BF_VarChar* f = AddOfType(type, type == kTypeVarChar ? "Text" : "Bytes", 16384);
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromSysTable(&mStore, f->GetDescriptor()->mSysRecID));
    auto* same = dynamic_cast<BF_VarChar*>(back.get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetType(), type);
    EXPECT_EQ(same->GetMaxLength(), 16384u);
    EXPECT_EQ(dynamic_cast<BF_VarBinary*>(back.get()) != nullptr, type == kTypeVarBinary);
    EXPECT_EQ(same->GetBytes(), type == kTypeVarChar ? 16385u : 16384u);
    mObject->Adopt(same);
    mFields.emplace_back(back.release());
    same->ConnectToTable(mTable.get(), true, false);
    EXPECT_EQ(same->GetVarCharFile()->GetVarCharPage()->GetWidth(), 4u);
  }
}

// An enciphered field: the values are enciphered, the reference file is not; values
// read the same after a change of cipher and after defragmenting.
TEST_P(VarCharFieldTest, CiphersReachTheValuesOnly) {
  mObject->mEncryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kEncrypt));
  mObject->mDecryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kDecrypt));
  BF_VarChar* f = Add("V", 300);
  mTable->CreateAll();
  EXPECT_TRUE(f->GetEncryptor());
  EXPECT_FALSE(static_cast<FBL_EmbededFile*>(f->GetSecondFile())->GetEncryptor());
  std::vector<Row> values;
  std::mt19937 random(3);
  for (u32 r = 1; r <= 200; ++r) values.push_back(Row(string(random() % 60, char('a' + r % 26))));
  AddRows(f, values);
  // Longer values in the middle: pages split out of order.
  for (u32 r = 1; r <= 200; r += 3) {
    values[r - 1] = string(200 + random() % 100, 'q');
    ASSERT_TRUE(mTable->GoToRecord(r));
    Put(f, values[r - 1]);
    mTable->UpdateRecord(false);
  }
  ExpectValues(f, values);
  FBL_TSharablePtr<FBL_Encryption> other(new TestCipher(FBL_Encryption::kEncrypt, 0x21));
  FBL_TSharablePtr<FBL_Encryption> otherBack(new TestCipher(FBL_Encryption::kDecrypt, 0x21));
  f->ChangeEncryption(f->GetDecryptor(), other, otherBack);
  EXPECT_EQ(f->GetDecryptor(), otherBack);
  EXPECT_FALSE(static_cast<FBL_EmbededFile*>(f->GetSecondFile())->GetEncryptor());
  ExpectValues(f, values);
  ASSERT_NE(f->GetVarCharFile()->GetInventory().GetFragmentation(), 0);
  f->DefragmentLogical();
  EXPECT_EQ(f->GetVarCharFile()->GetInventory().GetFragmentation(), 0);
  EXPECT_TRUE(f->GetValueFile()->IsOpen());
  ASSERT_EQ(f->GetVarCharFile()->CheckPages(), "");
  ExpectValues(f, values);
  mTable->CloseAll();
  mTable->OpenAll();
  ExpectValues(f, values);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(VarCharFieldTest);

// ---- failures and stops -------------------------------------------------------------

// The steps of ordinary record writes the sweeps below run: an add, updates that split
// pages and that empty values so that pages join, a value made NULL, a delete and a
// delete of the highest record. Each names the records it touches and gives their new
// values (nullopt: deleted).
struct RecordStep {
  const char* what;
  std::vector<std::pair<u32, std::optional<Row>>> records;
};

class VarCharRecordsTest : public VarCharFieldTest {
 protected:
  static constexpr u16 kMaxLength = 300;
  static constexpr u32 kRecords = 150;

  void SetUp() override {
    VarCharFieldTest::SetUp();
    gCache->SetMaxBytes(kMinCacheSize);
  }
  void TearDown() override {
    gCache->SetMaxBytes(1 << 20);
    VarCharFieldTest::TearDown();
  }
  static Row Text(u32 n, u32 seed) {
    string v = Pattern(n, seed);
    std::replace(v.begin(), v.end(), '\0', 'z');
    return v;
  }
  // The records the steps start from, written and flushed.
  void Build() {
    mField = Add("V", kMaxLength);
    mTable->CreateAll();
    for (u32 r = 1; r <= kRecords; ++r) mModel.push_back(r % 11 == 0 ? std::nullopt : Text(r % 90, r));
    AddRows(mField, mModel);
    FlushAll();
  }
  void FlushAll() {
    mTable->Flush();
    mFile->Flush();
  }
  // The world and the field over the container as it is on disk.
  void OpenAgain() {
    Reopen();
    OpenWorld();
    mField = Add("V", kMaxLength);
    mTable->OpenAll();
  }
  void CloseAgain() {
    mTable->CloseAll();
    CloseWorld();
    CloseContainer();
  }
  static const std::vector<RecordStep>& Steps() {
    static const std::vector<RecordStep> steps = {
        {"an add", {{kRecords + 1, Text(250, 7)}}},
        {"updates that split pages", {{40, Text(290, 1)}, {41, Text(280, 2)}, {3, Text(299, 3)}}},
        {"updates that empty values and join pages", [] {
           std::vector<std::pair<u32, std::optional<Row>>> records;
           for (u32 r = 60; r <= 100; ++r) records.push_back({r, Row(string())});
           return records;
         }()},
        {"a value made NULL", {{12, Row()}}},
        {"a delete", {{20, std::nullopt}}},
        {"a delete of the highest record", {{kRecords, std::nullopt}}},
    };
    return steps;
  }
  // One record of a step, through the table's record cycle.
  void Apply(u32 recID, const std::optional<Row>& value) {
    if (!value) {
      // Done again after the record went, the delete is the cut that may have failed.
      if (mTable->GoToRecord(recID))
        mTable->DeleteRecord(false);
      else
        mTable->Truncate();
      return;
    }
    if (recID > mTable->GetMaxRecID()) {
      Put(mField, *value);
      mTable->AddRecord(false);
      return;
    }
    ASSERT_TRUE(mTable->GoToRecord(recID));
    Put(mField, *value);
    mTable->UpdateRecord(false);
  }
  // The model after the step: a deleted record keeps an empty entry; the highest one is
  // cut away.
  static std::vector<Row> After(std::vector<Row> model, const RecordStep& step) {
    for (const auto& [recID, value] : step.records) {
      if (recID > model.size()) model.resize(recID);
      model[recID - 1] = value ? *value : Row(string());
      if (!value && recID == model.size()) model.pop_back();
    }
    return model;
  }
  // The table's records read as the model has them, the pages sound.
  void ExpectModel(const std::vector<Row>& model) {
    ASSERT_EQ(mField->GetVarCharFile()->CheckPages(), "");
    ASSERT_EQ(mField->GetVarCharFile()->GetRecordsCount(), model.size());
    ExpectValues(mField, model);
  }

  BF_VarChar* mField = nullptr;
  std::vector<Row> mModel;
};

// Each read, write, size change and sync failing once in turn in each step, in the least
// cache, from the flushed records: a failed record write done again succeeds; the pages
// are then sound and every record reads as the model has it, also after the container is
// closed and opened again.
TEST_P(VarCharRecordsTest, EachDiskOperationFailingOnceInAStep) {
  Build();
  CloseAgain();
  const std::vector<u8> base = ReadWholeFile(mPath);
  for (const RecordStep& step : Steps()) {
    const std::vector<Row> want = After(mModel, step);
    for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite,
                                              FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
      SCOPED_TRACE(string(step.what) + ", operation " + std::to_string(int(operation)));
      for (int skip = 0;; ++skip) {
        ASSERT_LT(skip, 1000);
        SCOPED_TRACE("fault after " + std::to_string(skip));
        WriteWholeFile(mPath, base);
        OpenAgain();
        int failed = 0;
        {
          DiskFault fault(operation, EIO, skip, true);
          for (const auto& [recID, value] : step.records) {
            if (ErrorOf([&] { Apply(recID, value); }) != 0) {
              ASSERT_EQ(ErrorOf([&] { Apply(recID, value); }), 0) << "record " << recID << " done again";
            }
          }
          if (ErrorOf([&] { FlushAll(); }) != 0) {
            ASSERT_EQ(ErrorOf([&] { FlushAll(); }), 0) << "flush done again";
          }
          failed = fault.Failed();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectModel(want));
        CloseAgain();
        OpenAgain();
        ASSERT_NO_FATAL_FAILURE(ExpectModel(want));
        CloseAgain();
        const std::vector<std::string> problems = CheckContainerFile(mPath);
        ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
        if (failed == 0) break;
      }
    }
  }
  OpenAgain();
}

// A stop at any write of the steps, all run after the flushed records and flushed at the
// end: every state opens, and each record reads its value of before the steps or of after
// them, or fails as damaged (351, 348); the state at the end reads exactly the new values.
TEST_P(VarCharRecordsTest, EveryStopOfAFewWritesOpensWithOldOrNewValues) {
  Build();
  std::vector<Row> after = mModel;
  for (const RecordStep& step : Steps()) after = After(after, step);
  std::vector<CrashRecorder::State> states;
  {
    CrashRecorder recorder(mPath);
    recorder.Commit({});
    for (const RecordStep& step : Steps())
      for (const auto& [recID, value] : step.records) ASSERT_NO_FATAL_FAILURE(Apply(recID, value));
    FlushAll();
    recorder.Commit({});
    recorder.Stop();
    states = recorder.States();
  }
  CloseAgain();
  ASSERT_GT(states.size(), 3u);
  u32 damaged = 0;
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s) + " of " + std::to_string(states.size()));
    WriteWholeFile(mPath, states[s].bytes);
    ASSERT_EQ(ErrorOf([&] { OpenAgain(); }), 0);
    const bool last = s + 1 == states.size();
    const u32 highest = std::max<u32>(static_cast<u32>(mModel.size()), static_cast<u32>(after.size()));
    for (u32 r = 1; r <= highest && r <= mTable->GetMaxRecID(); ++r) {
      if (!mTable->GetTableFile()->Get(r)) continue;
      Row held;
      const i32 error = ErrorOf([&] {
        mField->ReadRecord(r, nullptr);
        held = Held(mField);
      });
      if (error) {
        ASSERT_TRUE(!last && (error == ERR_VARCHAR_CORRUPTED || error == ERR_INV_PAGE_VARCHAR))
            << "record " << r << " fails with " << error;
        ++damaged;
        continue;
      }
      const bool isOld = r <= mModel.size() && held == mModel[r - 1];
      const bool isNew = r <= after.size() && held == after[r - 1];
      ASSERT_TRUE(last ? isNew : (isOld || isNew)) << "record " << r;
    }
    CloseAgain();
    const std::vector<std::string> problems = CheckContainerFile(mPath, ContainerCheck::kAfterStop);
    ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
  }
  RecordProperty("damaged_reads", static_cast<int>(damaged));
  OpenAgain();
}

INSTANTIATE_BYTE_ORDERS(VarCharRecordsTest);

}  // namespace

// What the text import and export tests share: cells (rows of byte texts) in a file of
// their own form that Python's csv module reads and writes too (a peer that shares no
// code with the engine: /usr/bin/python3 runs the script below), and an indexed table
// whose fields take every kind of column the importers and exporters convert.
//
// The table: N, a Nullable unique indexed Long; S, a Nullable indexed String(40); T, a
// Nullable String of 30,000 bytes (the long texts; a test may take fewer); D, a Double; B, a Boolean; Dt, a
// Nullable Date; V, a Nullable VarChar(40); X, a Text (of any length). Cells list them in
// that order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_date_format.h"
#include "kernel/bf_text.h"
#include "kernel/bf_varchar.h"
#include "kernel/fbl_exporter.h"
#include "kernel/fbl_importer.h"
#include "kernel/fbl_indexed_table.h"
#include "platform/file_spec.h"
#include "storage/fbl_disk_file.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/error_of.h"
#include "tests/support/table_fixture.h"

using Cells = std::vector<std::vector<std::string>>;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// The cells' file: u32 rows, then per row u32 cells, then per cell u32 length and the
// bytes (little-endian).
inline void WriteCells(const std::string& path, const Cells& cells) {
  std::string out;
  auto put = [&out](u32 v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
  };
  put(u32(cells.size()));
  for (const auto& row : cells) {
    put(u32(row.size()));
    for (const auto& cell : row) {
      put(u32(cell.size()));
      out += cell;
    }
  }
  WriteBytes(path, out);
}

inline Cells ReadCells(const std::string& path) {
  const std::string in = ReadBytes(path);
  size_t at = 0;
  auto get = [&]() {
    u32 v = 0;
    for (int i = 0; i < 4 && at < in.size(); ++i) v |= u32(u8(in[at++])) << (8 * i);
    return v;
  };
  Cells cells(get());
  for (auto& row : cells) {
    row.resize(get());
    for (auto& cell : row) {
      const u32 n = get();
      cell = in.substr(at, n);
      at += n;
    }
  }
  return cells;
}

// The peer: reads a delimited file strictly into cells, writes cells as a delimited
// file (every field quoted with a comma, nothing quoted with another delimiter; CR
// after each record), writes cells as fixed-width records (each cut and padded with
// ljust) and reads fixed-width records into cells (each column stripped).
inline constexpr const char* kCsvPeerScript = R"(
import csv, struct, sys

def read_cells(path):
    data = open(path, 'rb').read()
    pos = 0
    def get():
        nonlocal pos
        (v,) = struct.unpack_from('<I', data, pos)
        pos += 4
        return v
    rows = []
    for _ in range(get()):
        row = []
        for _ in range(get()):
            n = get()
            row.append(data[pos:pos + n])
            pos += n
        rows.append(row)
    return rows

def write_cells(path, rows):
    with open(path, 'wb') as f:
        f.write(struct.pack('<I', len(rows)))
        for row in rows:
            f.write(struct.pack('<I', len(row)))
            for cell in row:
                f.write(struct.pack('<I', len(cell)))
                f.write(cell)

def dialect(delimiter):
    if delimiter == ',':
        return dict(delimiter=',', quotechar='"', doublequote=True, strict=True, lineterminator='\r',
                    quoting=csv.QUOTE_ALL)
    return dict(delimiter=delimiter, quotechar=None, strict=True, lineterminator='\r', quoting=csv.QUOTE_NONE)

mode, source, target = sys.argv[1:4]
csv.field_size_limit(1 << 30)
if mode in ('read', 'write'):
    delimiter = chr(int(sys.argv[4]))
    if mode == 'read':
        with open(source, newline='', encoding='latin-1') as f:
            rows = [[c.encode('latin-1') for c in row] for row in csv.reader(f, **dialect(delimiter))]
        write_cells(target, rows)
    else:
        with open(target, 'w', newline='', encoding='latin-1') as f:
            csv.writer(f, **dialect(delimiter)).writerows([[c.decode('latin-1') for c in row]
                                                            for row in read_cells(source)])
else:
    widths = [int(w) for w in sys.argv[4].split(',')]
    if mode == 'fixed-write':
        with open(target, 'wb') as f:
            for row in read_cells(source):
                f.write(b''.join(cell[:w].ljust(w) for cell, w in zip(row, widths)))
    else:
        data = open(source, 'rb').read()
        length = sum(widths)
        rows = []
        for at in range(0, len(data), length):
            row, off = [], at
            for w in widths:
                row.append(data[off:off + w].strip())
                off += w
            rows.append(row)
        write_cells(target, rows)
)";

// Runs the peer in folder (where the arguments name their files) with the arguments;
// its exit status (0 when it succeeded).
inline int RunCsvPeer(const ScratchFolder& folder, const std::string& arguments) {
  const std::string script = folder.Item("csv_peer.py");
  WriteBytes(script, kCsvPeerScript);
  return std::system(("cd '" + folder.Folder() + "' && /usr/bin/python3 csv_peer.py " + arguments).c_str());
}

// A disk file object for path (the caller owns it).
inline std::unique_ptr<FBL_FileMacOS> DiskFile(const std::string& path) {
  FBL_FileSpec spec;
  FBL_PathToFileSpec(path.c_str(), &spec);
  return std::make_unique<FBL_FileMacOS>(&spec);
}

class ExchangeTableTest : public TableWorldTest {
 protected:
  void SetUp() override {
    InitDateStaticData();
    TableWorldTest::SetUp();
  }
  void TearDown() override {
    TableWorldTest::TearDown();
    DestroyDateStaticData();
  }
  void OpenWorld() override {
    OpenDatabase();
    mDb->SetDataBaseRecID(mStore.CreateElement(0, -1));
    mTable = std::make_unique<FBL_IndexedTable>(mDb.get(), kTableCode);
    mN = Connect(new BF_LONG("N", kFBL_Nullable | kFBL_Indexed | kFBL_Unique));
    mS = Connect(new BF_STRING("S", 40, kFBL_Nullable | kFBL_Indexed));
    mT = Connect(new BF_STRING("T", LongTextLength(), kFBL_Nullable));
    mD = Connect(new BF_DOUBLE("D", 0));
    mB = Connect(new BF_BOOL("B", 0));
    mDt = Connect(new BF_DATE("Dt", kFBL_Nullable));
    mV = Connect(new BF_VarChar("V", 40, kFBL_Nullable));
    mX = Connect(new BF_TEXT("X", 0));
    mTable->Init();
  }
  // The maximum length of T.
  virtual u16 LongTextLength() const { return 30000; }
  FBL_IndexedTable& Table() { return static_cast<FBL_IndexedTable&>(*mTable); }
  std::vector<FBL_BaseField*> Fields() const { return {mN, mS, mT, mD, mB, mDt, mV, mX}; }

  // Adds a record per row, each cell given to its field as text (an empty cell blanks
  // it); a row that repeats a unique value is left out.
  void Fill(const Cells& rows) {
    for (const auto& row : rows) {
      mTable->SetBlank();
      const std::vector<FBL_BaseField*> fields = Fields();
      for (size_t c = 0; c < row.size() && c < fields.size(); ++c)
        if (row[c].empty())
          fields[c]->SetBlank();
        else
          fields[c]->SetString(row[c].c_str());
      try {
        mTable->AddRecord(true);
      } catch (const xFBL_Exception& e) {
        if (e.GetErrorCode() != ERR_FIELD_IS_UNIQUE) throw;
      }
    }
  }

  // Every live record's text forms, in record order (the empty text for NULL).
  Cells TableCells() {
    Cells cells;
    for (bool at = mTable->FirstRecord(); at; at = mTable->NextRecord(false)) {
      std::vector<std::string> row;
      for (FBL_BaseField* field : Fields()) {
        std::unique_ptr<FBL_String> text(field->GetString(0xFFFFFFFFu));
        row.push_back(text ? std::string(text->c_str(), text->GetLength()) : std::string());
      }
      cells.push_back(row);
    }
    return cells;
  }

  // Imports the file at path into every field in order; the error code (0 for none).
  i32 ImportText(const std::string& path, char fieldDelimiter, char recordDelimiter) {
    auto file = DiskFile(path);
    FBL_TextImporter importer(*file, false, fieldDelimiter, recordDelimiter, nullptr);
    importer.MakeAnalise();
    EXPECT_TRUE(importer.IsAnalised()) << path;
    for (FBL_BaseField* field : Fields()) importer.AppendField(field);
    return ErrorOf([&] { importer.Run(); });
  }

  // Exports every live record through every field; the error code (0 for none).
  i32 ExportText(const std::string& path, char fieldDelimiter, char recordDelimiter) {
    auto file = DiskFile(path);
    FBL_TextExporter exporter(mTable->SelectAllRecords(), true, *file, false, fieldDelimiter, recordDelimiter,
                              nullptr);
    for (FBL_BaseField* field : Fields()) exporter.AppendField(field);
    return ErrorOf([&] { exporter.Run(); });
  }

  // Each indexed field's index answers like the records: the search of each value held
  // (of at most about 300 values, evenly spread) finds exactly the live records of that
  // text (the NULLs for a NULL).
  void ExpectIndexesAgree() {
    const Cells cells = TableCells();
    std::vector<u32> ids;
    for (bool at = mTable->FirstRecord(); at; at = mTable->NextRecord(false)) ids.push_back(mTable->GetCurrentRecID());
    const std::vector<std::pair<FBL_BaseField*, size_t>> indexed = {{mN, 0}, {mS, 1}};
    for (const auto& [field, column] : indexed) {
      // The records of each text, and where it is first held.
      std::map<std::string, std::pair<u32, std::vector<u32>>> groups;
      for (size_t i = 0; i < ids.size(); ++i) {
        auto& group = groups[cells[i][column]];
        if (group.second.empty()) group.first = ids[i];
        group.second.push_back(ids[i]);
      }
      const size_t every = groups.size() / 300 + 1;
      size_t n = 0;
      for (const auto& [text, group] : groups) {
        if (n++ % every) continue;
        mTable->GoToRecord(group.first);
        std::unique_ptr<FBL_BitSet> found(field->IsNull() ? field->FindNulls() : field->Find(nullptr));
        ASSERT_TRUE(found) << field->GetName().c_str();
        EXPECT_EQ(SetIds(*found), group.second) << field->GetName().c_str() << " holding '" << text << "'";
      }
    }
  }

  BF_LONG* mN = nullptr;
  BF_STRING* mS = nullptr;
  BF_STRING* mT = nullptr;
  BF_DOUBLE* mD = nullptr;
  BF_BOOL* mB = nullptr;
  BF_DATE* mDt = nullptr;
  BF_VarChar* mV = nullptr;
  BF_TEXT* mX = nullptr;
};

// A progresser that keeps the percents it hears and asks the task to stop at one of
// them (0: never).
class StopAt : public FBL_Progresser {
 public:
  StopAt(FBL_Task& task, u16 at) : mTask(task), mAt(at) {}
  void SetPercent(u16 percent) override {
    mSeen.push_back(percent);
    if (percent == mAt) mTask.SetState(FBL_Task::kStopRequested);
  }
  void SetTaskName(const char*) override {}

  FBL_Task& mTask;
  u16 mAt;
  std::vector<u16> mSeen;
};

// Random cells for the table's columns: texts built of the pieces that delimited text
// must carry (quotes at the start, quotes before delimiters and line ends, CR, LF,
// CR LF, VT, TAB, bytes above 0x7F), empty texts, and now and then a 30,000-byte text
// of any bytes but zero. With plain set, the texts hold no TAB, CR or LF (and no
// quote, which the tab peer would not read back the same).
class ExchangeCells {
 public:
  ExchangeCells(u32 seed, bool plain, u32 longTexts = 30000) : mRandom(seed), mPlain(plain), mLongTexts(longTexts) {}

  std::vector<std::string> Row(u32 k) {
    const bool nullNumber = k % 7 == 3;
    return {nullNumber ? "" : std::to_string(i32(k * 2654435761u)), Text(40, false), Text(mLongTexts, true),
            std::to_string(i32(mRandom() % 20001) - 10000) + "." + std::to_string(mRandom() % 100),
            std::to_string(mRandom() % 2),
            k % 5 == 1 ? "" : Date(), Text(40, false), Text(2 * mLongTexts + 10000, true)};
  }
  Cells Rows(u32 n) {
    Cells rows;
    for (u32 k = 1; k <= n; ++k) rows.push_back(Row(k));
    return rows;
  }

 private:
  std::string Date() {
    char text[16];
    std::snprintf(text, sizeof text, "%02u/%02u/%04u", 1 + unsigned(mRandom() % 12), 1 + unsigned(mRandom() % 28),
                  1900 + unsigned(mRandom() % 200));
    return text;
  }
  std::string Text(u32 most, bool mayBeLong) {
    static const char* const kPieces[] = {"\"", "\",", "\"\r", "\r", "\n", "\r\n", "\v", "\t", "\"\"", "a",
                                          "xyz", "\xE9\xFF\x80", ",", "\"a\"", " "};
    static const char* const kPlain[] = {"a", "xyz", "\xE9\xFF\x80", ",", " ", "\v", "b c"};
    const u32 kind = mRandom() % 16;
    std::string s;
    if (kind == 0) return s;
    if (kind == 1 && mayBeLong) {
      s.resize(most);
      for (char& c : s) {
        c = char(1 + mRandom() % 255);
        if (mPlain && (c == '\t' || c == '\r' || c == '\n' || c == '"')) c = 'q';
      }
      return s;
    }
    const u32 pieces = 1 + mRandom() % 5;
    for (u32 i = 0; i < pieces; ++i)
      s += mPlain ? kPlain[mRandom() % std::size(kPlain)] : kPieces[mRandom() % std::size(kPieces)];
    return s.substr(0, most);
  }

  std::mt19937 mRandom;
  bool mPlain;
  u32 mLongTexts;
};

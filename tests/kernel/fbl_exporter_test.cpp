// Text export: what the exporters write parses with Python's csv module (strict) to the
// values the table holds (comma and CR, tab and CR), fixed-width records read back with
// Python's strip as the texts cut to their widths; export then import gives back every
// value; the cases of the delimited and fixed forms; cursor exports of Text values (a
// long one grows the buffer, an unreadable one ends the export with its error); a field
// is never cut nor written past the buffer; a stop leaves whole records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_field_types.h"
#include "tests/support/cursor_double.h"
#include "tests/support/text_exchange.h"
#include "tests/support/text_field_double.h"

namespace {

// Each test fills the table, runs an exporter into a file of mFolder, and judges the result by its
// exact bytes or by what a separate Python reader makes of it. Expected values are mostly taken
// with TableCells() after filling, so an export is compared with what the table holds and not with
// the texts given to it. An exporter gets its fields through AppendField, or takes its columns
// from a cursor, before Run() writes the records.
class ExporterTest : public ExchangeTableTest {
 protected:
  // The field a letter names: N, S, T, V or X.
  FBL_BaseField* Named(char f) const {
    // Any letter other than N, S, T and V gives mX, so a mistyped letter in a case exports X
    // without an error.
    switch (f) {
      case 'N': return mN;
      case 'S': return mS;
      case 'T': return mT;
      case 'V': return mV;
      default: return mX;
    }
  }
  // Python's reading of a delimited file into cells.
  Cells PeerRead(const std::string& name, char delimiter) {
    // The delimiter goes over as its character code (a tab as 9), so that no raw tab has to
    // survive in the argument text. Python leaves its cells in cells.read, which the next step
    // loads.
    EXPECT_EQ(RunCsvPeer(mFolder, "read " + name + " cells.read " + std::to_string(int(delimiter))), 0);
    return ReadCells(mFolder.Item("cells.read"));
  }
};

INSTANTIATE_BYTE_ORDERS(ExporterTest);

TEST_P(ExporterTest, PythonReadsExportsAsTheValuesAndTheyImportBack) {
  struct Mode {
    char delimiter;
    bool plain;
  };
  for (const Mode mode : {Mode{',', false}, Mode{'\t', true}}) {
    SCOPED_TRACE(mode.delimiter == ',' ? "comma" : "tab");
    Fill(ExchangeCells(mode.plain ? 7 : 3, mode.plain).Rows(80));
    const Cells expect = TableCells();
    ASSERT_EQ(ExportText(mFolder.Item("out.txt"), mode.delimiter, '\r'), 0);
    EXPECT_EQ(PeerRead("out.txt", mode.delimiter), expect);
    // Emptying the table first means that the rows compared below can only come from the import.
    mTable->DeleteAllRecords();
    ASSERT_EQ(ImportText(mFolder.Item("out.txt"), mode.delimiter, '\r'), 0);
    Cells imported = expect;
    // A vertical tab in a text comes back from the import as a CR, so the expected cells are
    // changed the same way: "a\vb" is expected as "a\rb".
    for (auto& row : imported)
      for (auto& cell : row)
        for (char& c : cell)
          if (c == '\v') c = '\r';
    EXPECT_EQ(TableCells(), imported);
    mTable->DeleteAllRecords();
  }
}

// Texts of every length around the first buffer's end, full of quotes: each record is
// written whole (the buffer doubling as it must) and reads back the same.
TEST_P(ExporterTest, AFieldIsNeverCutNorWrittenPastTheBuffer) {
  Cells rows;
  // Lengths run from 20,400 to 20,517 in steps of 3. The first quote moves with k % 3, so that
  // doubled quotes fall at differing offsets from the buffer's end. For k = 0 there are 2,915
  // quotes, so the field takes 20,400 + 2,915 + 2 = 23,317 bytes.
  for (u32 k = 0; k < 40; ++k) {
    std::string t(20400 + k * 3, 'a');
    for (size_t i = k % 3; i < t.size(); i += 7) t[i] = '"';
    rows.push_back({std::to_string(k), "\"", t, "1", "0", ""});
  }
  Fill(rows);
  const Cells expect = TableCells();
  ASSERT_EQ(ExportText(mFolder.Item("out.csv"), ',', '\r'), 0);
  EXPECT_EQ(PeerRead("out.csv", ','), expect);
}

TEST_P(ExporterTest, DelimitedAndFixedCases) {
  struct Case {
    const char* name;
    Cells rows;  // N, S, T
    // An empty list selects the delimited exporter, and then the field character below counts; the
    // fixed form does not use it.
    std::vector<unsigned short> widths;  // fixed width when given
    char field;
    std::string fields;  // the fields exported, by letter
    std::string bytes;
  };
  // Only the comma form quotes; tab and semicolon write values bare. Fixed records have no
  // separator at all: with widths 3 and 5, "abcd" is cut to "abc" and "x" is padded with four
  // blanks, giving "abcx    ".
  const Case cases[] = {
      {"tab: a NULL gives an empty field", {{"1", "abc", ""}}, {}, '\t', "NST", "1\tabc\t\r"},
      {"one field", {{"1", "abc", ""}}, {}, '\t', "S", "abc\r"},
      {"comma: every field quoted, every quote doubled",
       {{"1", "say \"hi\"", "\"\"x"}}, {}, ',', "NST", "\"1\",\"say \"\"hi\"\"\",\"\"\"\"\"x\"\r"},
      {"comma: a NULL is an empty quoted field", {{"", "", "x"}}, {}, ',', "NST", "\"\",\"\",\"x\"\r"},
      {"two records", {{"1", "a", "b"}, {"2", "c", "d"}}, {}, ';', "NS", "1;a\r2;c\r"},
      {"fixed widths cut and pad", {{"1", "abcd", "x"}}, {3, 5}, 0, "ST", "abcx    "},
      {"fixed: a NULL gives blanks", {{"12345", "", "x"}}, {3, 2, 1}, 0, "NST", "123  x"},
      {"fixed: columns without field are blank", {{"1", "ab", ""}}, {2, 3}, 0, "S", "ab   "},
      {"no live records: an empty file", {}, {}, ',', "NST", ""},
      {"a Text and a VarChar value as they are", {{"1", "", "", "", "", "", "v\"", "x\r\"y"}}, {}, ',', "VX",
       "\"v\"\"\",\"x\r\"\"y\"\r"},
      {"fixed: a Text field gives a column of blanks", {{"1", "ab", "", "", "", "", "vv", "text"}}, {2, 3, 3}, 0, "SXV",
       "ab   vv "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mTable->DeleteAllRecords();
    Cells rows = c.rows;
    // Cases give only the leading cells; the rest are filled with empty ones, which the table
    // takes as NULL.
    for (auto& row : rows) row.resize(Fields().size());
    Fill(rows);
    auto file = DiskFile(mFolder.Item("out.txt"));
    // Declared before the exporter, which is handed a pointer into it, so the array outlives its
    // user.
    std::vector<unsigned short> widths = c.widths;
    std::unique_ptr<FBL_Exporter> exporter;
    if (widths.empty())
      exporter = std::make_unique<FBL_TextExporter>(mTable->SelectAllRecords(), true, *file, false, c.field, '\r',
                                                    nullptr);
    else
      exporter = std::make_unique<FBL_FixedTextExporter>(u16(widths.size()), widths.data(), mTable->SelectAllRecords(),
                                                         true, *file, false, nullptr);
    // The order of the letters is the column order, and the n-th field takes the n-th width: "SXV"
    // with 2, 3, 3 gives "ab", three blanks and "vv ".
    for (char f : c.fields) exporter->AppendField(Named(f));
    exporter->Run();
    EXPECT_EQ(exporter->GetState(), FBL_Task::kFinished);
    // The exporter is destroyed before the bytes are read, so whatever it does at its end is part
    // of the comparison.
    exporter.reset();
    EXPECT_EQ(ReadBytes(mFolder.Item("out.txt")), c.bytes);
  }
}

TEST_P(ExporterTest, FixedWidthRecordsReadBackWithPythonsStrip) {
  Cells rows = ExchangeCells(13, true).Rows(50);
  Fill(rows);
  // One record takes 5 + 30,000 + 12 = 30,017 bytes.
  const Cells cells = TableCells();
  // A record longer than the first buffer.
  unsigned short widths[] = {5, 30000, 12};
  auto file = DiskFile(mFolder.Item("fixed.txt"));
  {
    FBL_FixedTextExporter exporter(3, widths, mTable->SelectAllRecords(), true, *file, false, nullptr);
    exporter.AppendField(mN);
    exporter.AppendField(mT);
    exporter.AppendField(mS);
    exporter.Run();
  }
  ASSERT_EQ(RunCsvPeer(mFolder, "fixed-read fixed.txt cells.read 5,30000,12"), 0);
  const Cells read = ReadCells(mFolder.Item("cells.read"));
  Cells expect;
  // Cutting must come before stripping, as the exporter cuts the unstripped text: " abcd" at width
  // 3 is written as " ab" and reads back as "ab", while stripping first would give "abc". A text
  // of whitespace alone becomes empty, since padding cannot be told from it.
  auto cutStripped = [](const std::string& s, size_t width) {
    std::string t = s.substr(0, width);
    const char* space = " \t\n\v\f\r";
    const size_t from = t.find_first_not_of(space);
    return from == std::string::npos ? std::string() : t.substr(from, t.find_last_not_of(space) + 1 - from);
  };
  // The fields were appended as N, T, S, so the table's cells are picked in the order 0, 2, 1.
  for (const auto& row : cells) expect.push_back({cutStripped(row[0], 5), cutStripped(row[2], 30000), cutStripped(row[1], 12)});
  EXPECT_EQ(read, expect);
}

// A Text column that fails to give its bytes.
class UnreadableText : public TextFieldDouble {
 public:
  using TextFieldDouble::TextFieldDouble;
  u32 ReadBLOBData(char*, u32, u32) const override { throw xFBL_Exception(ERR_NOT_ENOUGH_RAM, "the value cannot be read"); }
};

TEST_P(ExporterTest, CursorExportsOfTextValues) {
  const std::string long30000 = std::string(29999, 'q') + "\"";
  const std::string long65535(65535, 'w');
  struct Case {
    const char* name;
    u8 type;
    u16 maxLength;
    std::vector<std::optional<std::string>> rows;
    std::string bytes;
    u32 bufferSize;
  };
  // The long text ends in a quote, which is doubled: 30,000 + 1 + 2 enclosing quotes + CR make
  // 30,004 bytes, within 40,960. The second case needs 65,535 + 3 = 65,538 bytes, so the buffer
  // has to double once more.
  const Case cases[] = {
      {"a 30,000-byte text makes the buffer grow to 40,960 bytes", kTypeText, 0, {long30000, std::nullopt, "a"},
       "\"" + long30000 + "\"\"\r\"\"\r\"a\"\r", 40960},
      {"a text form of 65,535 bytes is written whole", kTypeString, 65535, {long65535}, "\"" + long65535 + "\"\r",
       81920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextFieldDouble column("T", c.type, c.maxLength);
    column.mRecords = c.rows;
    TestCursor cursor(&column, u32(c.rows.size()));
    // The cursor loads a row by having the column read that record. The lambda holds the column by
    // reference, so the column is declared before the cursor.
    cursor.mLoad = [&column](u32 row) { column.ReadRecord(row, nullptr); };
    auto file = DiskFile(mFolder.Item("cursor.csv"));
    FBL_TextExporter exporter(&cursor, *file, false, ',', '\r', nullptr);
    EXPECT_EQ(ErrorOf([&] { exporter.Run(); }), 0);
    EXPECT_EQ(exporter.GetBufferSize(), c.bufferSize);
    EXPECT_EQ(ReadBytes(mFolder.Item("cursor.csv")), c.bytes);
  }
  {
    SCOPED_TRACE("an unreadable Text value ends the export with its error");
    UnreadableText column("T", kTypeText, 0);
    column.mRecords = {std::string("abc")};
    TestCursor cursor(&column, 1);
    cursor.mLoad = [&column](u32 row) { column.ReadRecord(row, nullptr); };
    auto file = DiskFile(mFolder.Item("cursor.csv"));
    FBL_TextExporter exporter(&cursor, *file, false, ',', '\r', nullptr);
    EXPECT_EQ(ErrorOf([&] { exporter.Run(); }), ERR_NOT_ENOUGH_RAM);
    // The failure comes before any growth, and the task still counts as finished although Run()
    // threw.
    EXPECT_EQ(exporter.GetBufferSize(), FBL_Exporter::kFirstBufferSize);
    EXPECT_EQ(exporter.GetState(), FBL_Task::kFinished);
  }
  {
    SCOPED_TRACE("a cursor without columns writes nothing");
    // Three rows are offered, yet not even their record separators may be written.
    TestCursor cursor(nullptr, 3);
    auto file = DiskFile(mFolder.Item("cursor.csv"));
    FBL_TextExporter exporter(&cursor, *file, false, ',', '\r', nullptr);
    exporter.Run();
    EXPECT_EQ(ReadBytes(mFolder.Item("cursor.csv")), "");
  }
}


TEST_P(ExporterTest, AStopLeavesWholeRecords) {
  Cells rows;
  // Texts grow from 5 to 2,000 bytes and each S value holds a quote, so a record cut short would
  // show as a differing last row or a parse error.
  for (u32 k = 1; k <= 400; ++k) rows.push_back({std::to_string(k), "s\"" + std::to_string(k), std::string(k * 5, 'x')});
  for (auto& row : rows) row.resize(Fields().size());
  Fill(rows);
  const Cells cells = TableCells();
  auto file = DiskFile(mFolder.Item("out.csv"));
  {
    FBL_TextExporter exporter(mTable->SelectAllRecords(), true, *file, false, ',', '\r', nullptr);
    exporter.SetProgresser(new StopAt(exporter, 40), true);
    for (FBL_BaseField* field : Fields()) exporter.AppendField(field);
    exporter.Run();
    // A stopped export ends in the same state as a complete one; only the number of records tells
    // them apart.
    EXPECT_EQ(exporter.GetState(), FBL_Task::kFinished);
  }
  const Cells read = PeerRead("out.csv", ',');
  // The two bounds show that the stop fell midway: some records were written, but not all 400.
  // What was written must then equal the table's first rows, in order.
  EXPECT_GT(read.size(), 100u);
  EXPECT_LT(read.size(), 400u);
  EXPECT_EQ(read, Cells(cells.begin(), cells.begin() + read.size()));
}

}  // namespace

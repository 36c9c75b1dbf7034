// Text import: files that Python's csv module writes (every field quoted, CR; and tab
// mode) and fixed-width files it pads import to the same values; the three import
// modes give one table with indexes that agree with it; the cases of the delimited
// form (quotes, line ends in quoted values, skipped and missing columns, cut texts);
// moving back through a file; a stop; and hostile files, which end with an error or a
// stated result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "tests/support/text_exchange.h"

namespace {

using namespace std::string_literals;

// The texts an import gives back for cells: a vertical tab arrives as CR.
Cells AsImported(Cells cells) {
  for (auto& row : cells)
    for (auto& cell : row)
      for (char& c : cell)
        if (c == '\v') c = '\r';
  return cells;
}

// The columns N, S and T of the table's cells.
Cells FirstThree(const Cells& cells) {
  Cells out;
  for (const auto& row : cells) out.push_back({row[0], row[1], row[2]});
  return out;
}

class ImporterTest : public ExchangeTableTest {
 protected:
  // The outcome of importing bytes with the targets named by letters (N, S, T; '-'
  // skips a column): whether the file was analysed, the error (0: none), the columns
  // counted.
  struct Outcome {
    bool analysed = false;
    i32 error = 0;
    u16 columns = 0;
    u32 bufferSize = 0;
  };
  // The field a letter names (N, S, T, V, X); null for any other.
  FBL_BaseField* Target(char t) const {
    switch (t) {
      case 'N': return mN;
      case 'S': return mS;
      case 'T': return mT;
      case 'V': return mV;
      case 'X': return mX;
      default: return nullptr;
    }
  }
  Outcome Import(const std::string& bytes, char fieldDelimiter, char recordDelimiter, const std::string& targets) {
    const std::string path = mFolder.Item("import.txt");
    WriteBytes(path, bytes);
    auto file = DiskFile(path);
    FBL_TextImporter importer(*file, false, fieldDelimiter, recordDelimiter, nullptr);
    Outcome outcome;
    outcome.error = ErrorOf([&] {
      importer.MakeAnalise();
      outcome.analysed = importer.IsAnalised();
      outcome.columns = importer.GetColumnCount();
      for (char t : targets) importer.AppendField(Target(t));
      importer.Run();
    });
    outcome.bufferSize = importer.GetBufferSize();
    return outcome;
  }
};

INSTANTIATE_BYTE_ORDERS(ImporterTest);

TEST_P(ImporterTest, FilesPythonWritesImportToTheSameValues) {
  struct Mode {
    char delimiter;
    bool plain;
  };
  for (const Mode mode : {Mode{',', false}, Mode{'\t', true}}) {
    SCOPED_TRACE(mode.delimiter == ',' ? "comma" : "tab");
    Fill(ExchangeCells(mode.plain ? 31 : 17, mode.plain).Rows(80));
    const Cells expect = TableCells();
    mTable->DeleteAllRecords();
    WriteCells(mFolder.Item("cells"), expect);
    ASSERT_EQ(RunCsvPeer(mFolder, "write cells peer.txt " + std::to_string(int(mode.delimiter))), 0);
    ASSERT_EQ(ImportText(mFolder.Item("peer.txt"), mode.delimiter, '\r'), 0);
    EXPECT_EQ(TableCells(), AsImported(expect));
    ExpectIndexesAgree();
    mTable->DeleteAllRecords();
  }
}

TEST_P(ImporterTest, FixedWidthFilesPythonPadsImportStripped) {
  Cells cells = ExchangeCells(23, true).Rows(60);
  // Every record has a number of its own (N is unique).
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i].resize(2);
    if (cells[i][0].empty()) cells[i][0] = std::to_string(i);
  }
  WriteCells(mFolder.Item("cells"), cells);
  ASSERT_EQ(RunCsvPeer(mFolder, "fixed-write cells fixed.txt 12,40"), 0);
  ASSERT_EQ(RunCsvPeer(mFolder, "fixed-read fixed.txt stripped 12,40"), 0);
  const Cells stripped = ReadCells(mFolder.Item("stripped"));

  auto file = DiskFile(mFolder.Item("fixed.txt"));
  unsigned short widths[] = {12, 40};
  FBL_FixedTextImporter importer(2, widths, *file, false, nullptr);
  importer.MakeAnalise();
  ASSERT_TRUE(importer.IsAnalised());
  importer.AppendField(mN);
  importer.AppendField(mS);
  importer.Run();
  Cells got;
  for (const auto& row : TableCells()) got.push_back({row[0], row[1]});
  // An all-blank Long column reads as 0.
  Cells expect = stripped;
  for (auto& row : expect)
    if (row[0].empty()) row[0] = "0";
  EXPECT_EQ(got, expect);
}

TEST_P(ImporterTest, FixedWidthRecordsMustFillTheFile) {
  struct Case {
    std::vector<unsigned short> widths;
    std::string bytes;
    bool analysed;
    Cells rows;  // N and S
  };
  const Case cases[] = {
      {{3, 4}, "  1 ab \t 2abcd", true, {{"1", "ab"}, {"2", "abcd"}}},
      {{3, 4}, "  1 ab \t 2abcd ", false, {}},
      {{0, 0}, "abc", false, {}},
      {{0, 0}, "", false, {}},
      {{3, 0, 4}, "\v\f7\n xy", true, {{"7", "xy"}}},
      {{}, "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    mTable->DeleteAllRecords();
    WriteBytes(mFolder.Item("fixed.txt"), c.bytes);
    auto file = DiskFile(mFolder.Item("fixed.txt"));
    std::vector<unsigned short> widths = c.widths;
    FBL_FixedTextImporter importer(u16(widths.size()), widths.data(), *file, false, nullptr);
    importer.MakeAnalise();
    EXPECT_EQ(importer.IsAnalised(), c.analysed);
    EXPECT_EQ(importer.GetBufferSize(), importer.GetRecordBytes() + 1);
    importer.AppendField(mN);
    if (c.widths.size() == 3) importer.AppendField(nullptr);
    importer.AppendField(mS);
    importer.Run();
    Cells got;
    for (const auto& row : TableCells()) got.push_back({row[0], row[1]});
    EXPECT_EQ(got, c.rows);
  }
}

TEST_P(ImporterTest, DelimitedCases) {
  struct Case {
    const char* name;
    std::string bytes;
    char field, record;
    const char* targets;
    u16 columns;
    Cells rows;  // N, S, T
  };
  const std::string longS(50, 'x');
  const Case cases[] = {
      {"tab: three columns", "1\tb\tc\r", '\t', '\r', "NST", 3, {{"1", "b", "c"}}},
      {"tab: an empty column blanks its field", "1\t\tc\r", '\t', '\r', "NST", 3, {{"1", "", "c"}}},
      {"tab: quotes are text", "1\t\"b\"\tc\r", '\t', '\r', "NST", 3, {{"1", "\"b\"", "c"}}},
      {"a vertical tab arrives as CR", "1\ta\vb\tc\r", '\t', '\r', "NST", 3, {{"1", "a\rb", "c"}}},
      {"doubled quotes become one", "\"1\",\"b \"\" x \"\"\",\"c\"\r", ',', '\r', "NST", 3, {{"1", "b \" x \"", "c"}}},
      {"a value holding a quote and a comma", "\"1\",\"a\"\",b\",\"c\"\r", ',', '\r', "NST", 3, {{"1", "a\",b", "c"}}},
      {"a value beginning with a quote", "\"1\",\"\"\"x\",\"\"\"\"\r", ',', '\r', "NST", 3, {{"1", "\"x", "\""}}},
      {"line ends in a quoted value continue the record, CR LF keeping its LF",
       "\"1\",\"a\r\nb\",\"c\r\"\r\n\"2\",\"x\",\"y\"\r\n", ',', '\r', "NST", 3, {{"1", "a\r\nb", "c\r"}, {"2", "x", "y"}}},
      {"a line end after a doubled quote continues too", "\"1\",\"a\"\"\rb\",\"c\"\r", ',', '\r', "NST", 3,
       {{"1", "a\"\rb", "c"}}},
      {"unquoted fields end at the line end", "1,b,c\r2,d,e\r", ',', '\r', "NST", 3, {{"1", "b", "c"}, {"2", "d", "e"}}},
      {"quotes inside an unquoted field are text", "1,a\"b,c\r", ',', '\r', "NST", 3, {{"1", "a\"b", "c"}}},
      {"a skipped column follows the quote rule", "\"x,y\",1,z\r", ',', '\r', "-NS", 3, {{"1", "z", ""}}},
      {"missing fields leave their fields blank", "1,b\r", ',', '\r', "NST", 2, {{"1", "b", ""}}},
      {"surplus fields are ignored", "1,b,c,d,e\r", ',', '\r', "NST", 5, {{"1", "b", "c"}}},
      {"a value longer than its field is cut", "1," + longS + ",c\r", ',', '\r', "NST", 3, {{"1", longS.substr(0, 40), "c"}}},
      {"line feed as record delimiter", "1,b,c\n2,d,e\n", ',', '\n', "NST", 3, {{"1", "b", "c"}, {"2", "d", "e"}}},
      {"the last record may lack its delimiter", "1,b,c\r2,d,e", ',', '\r', "NST", 3, {{"1", "b", "c"}, {"2", "d", "e"}}},
      {"an unclosed quote runs to the end of the file", "1,b,c\r2,\"d\r3,e\r", ',', '\r', "NST", 3,
       {{"1", "b", "c"}, {"2", "d\r3,e\r", ""}}},
      {"a repeated unique value skips its record", "1,a,x\r1,b,y\r2,c,z\r", ',', '\r', "NST", 3,
       {{"1", "a", "x"}, {"2", "c", "z"}}},
      {"an empty line is a blank record", "1,a,x\r\r2,c,z\r", ',', '\r', "NST", 3, {{"1", "a", "x"}, {"", "", ""}, {"2", "c", "z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mTable->DeleteAllRecords();
    const Outcome outcome = Import(c.bytes, c.field, c.record, c.targets);
    EXPECT_TRUE(outcome.analysed);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.columns, c.columns);
    EXPECT_EQ(FirstThree(TableCells()), c.rows);
  }
}

// A Text field takes a value of any length as its bytes, a VarChar(40) the first 40 bytes.
TEST_P(ImporterTest, TextAndVarCharColumns) {
  const std::string longText = std::string(100000, 't') + "\r\n\"" + std::string(70000, 'u');
  const std::string longV(60, 'v');
  const std::string bytes = "\"" + longV + "\",\"" + std::string(100000, 't') + "\r\n\"\"" + std::string(70000, 'u') +
                            "\"\r\"\",\"\"\r";
  const Outcome outcome = Import(bytes, ',', '\r', "VX");
  EXPECT_EQ(outcome.error, 0);
  Cells got;
  for (const auto& row : TableCells()) got.push_back({row[6], row[7]});
  EXPECT_EQ(got, (Cells{{longV.substr(0, 40), longText}, {"", ""}}));
  // An empty field blanks the Text: NULL.
  ASSERT_TRUE(mTable->GoToRecord(2));
  EXPECT_TRUE(mX->IsNull());
}

// Files of random bytes, without a record delimiter, with a zero byte, with a 1 MB
// record, with 70,000 columns: each ends with an error or the stated result.
TEST_P(ImporterTest, HostileFilesEndWithAnErrorOrAStatedResult) {
  std::mt19937 random(5);
  auto randomBytes = [&](size_t n, int low) {
    std::string s(n, '\0');
    for (char& c : s) c = char(low + random() % (256 - low));
    return s;
  };
  const std::string megabyte = "\"1\",\"" + std::string(1 << 20, 'x') + "\r\n" + std::string(1000, 'y') +
                               "\",\"t\"\r\"2\",\"s\",\"u\"\r";
  std::string wide;
  for (int i = 0; i < 70000; ++i) wide += "7\t";
  wide += "\r";
  const std::string noDelimiter(100000, 'a');

  struct Case {
    const char* name;
    std::string bytes;
    char field;
    bool analysed;
    i32 error;
    i64 records;  // -1: any number
  };
  const Case cases[] = {
      {"no record delimiter", noDelimiter, ',', false, 0, 0},
      {"a zero byte in the record analysed", "1,a\0b,c\r"s, ',', false, ERR_DATAFILE, 0},
      {"a zero byte in a later record", "1,a,c\r2,b\0,d\r"s, ',', true, ERR_DATAFILE, 1},
      {"a 1 MB record", megabyte, ',', true, 0, 2},
      {"70,000 columns", wide, '\t', true, 0, 1},
      {"an empty file", "", ',', true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mTable->DeleteAllRecords();
    const Outcome outcome = Import(c.bytes, c.field, '\r', "NST");
    EXPECT_EQ(outcome.analysed, c.analysed);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(i64(mTable->GetRecordCount()), c.records);
    EXPECT_LE(outcome.bufferSize, c.bytes.size() + 2);
    ExpectIndexesAgree();
  }
  // Random bytes: without zero bytes they import as far as they go; with them the
  // file is refused (301) or, when its first record does not end with a delimiter, not
  // analysed.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    mTable->DeleteAllRecords();
    const std::string bytes = randomBytes(200000, round % 2);
    const Outcome outcome = Import(bytes, round < 4 ? ',' : '\t', '\r', "NST-S");
    if (round % 2)
      EXPECT_EQ(outcome.error, 0);
    else
      EXPECT_TRUE(outcome.error == ERR_DATAFILE || (!outcome.analysed && outcome.error == 0)) << outcome.error;
    EXPECT_LE(outcome.bufferSize, bytes.size() + 2);
    ExpectIndexesAgree();
  }
}

TEST_P(ImporterTest, RunWithoutAnalysisImportsNothing) {
  WriteBytes(mFolder.Item("a.txt"), "1,a,b\r");
  auto file = DiskFile(mFolder.Item("a.txt"));
  FBL_TextImporter importer(*file, false, ',', '\r', nullptr);
  importer.AppendField(mN);
  importer.Run();
  EXPECT_EQ(mTable->GetRecordCount(), 0u);
  EXPECT_EQ(importer.GetState(), FBL_Task::kNotStarted);
}

TEST_P(ImporterTest, RecordsAreReadBackwards) {
  WriteBytes(mFolder.Item("a.txt"), "1,a,x\r\n2,bb,y\r\n3,c,zz\r\n");
  auto file = DiskFile(mFolder.Item("a.txt"));
  FBL_TextImporter importer(*file, false, ',', '\r', nullptr);
  importer.MakeAnalise();
  ASSERT_TRUE(importer.FirstRecord());
  EXPECT_STREQ(importer.GetRecord(), "1,a,x\r");
  EXPECT_FALSE(importer.PrevRecord());
  ASSERT_TRUE(importer.NextRecord());
  ASSERT_TRUE(importer.NextRecord());
  EXPECT_STREQ(importer.GetRecord(), "3,c,zz\r");
  EXPECT_FALSE(importer.NextRecord());
  ASSERT_TRUE(importer.PrevRecord());
  EXPECT_STREQ(importer.GetRecord(), "2,bb,y\r");
  ASSERT_TRUE(importer.PrevRecord());
  EXPECT_STREQ(importer.GetRecord(), "1,a,x\r");
  EXPECT_FALSE(importer.PrevRecord());
  ASSERT_TRUE(importer.NextRecord());
  EXPECT_STREQ(importer.GetRecord(), "2,bb,y\r");

  WriteBytes(mFolder.Item("f.txt"), "ab1cd2ef3");
  auto fixedFile = DiskFile(mFolder.Item("f.txt"));
  unsigned short widths[] = {2, 1};
  FBL_FixedTextImporter fixed(2, widths, *fixedFile, false, nullptr);
  ASSERT_TRUE(fixed.FirstRecord());
  ASSERT_TRUE(fixed.NextRecord());
  ASSERT_TRUE(fixed.NextRecord());
  EXPECT_STREQ(fixed.GetRecord(), "ef3");
  ASSERT_TRUE(fixed.PrevRecord());
  EXPECT_STREQ(fixed.GetRecord(), "cd2");
}


TEST_P(ImporterTest, AStopKeepsTheRecordsSoFarWithTheirIndexes) {
  Cells rows;
  std::string bytes;
  for (u32 k = 1; k <= 500; ++k) {
    rows.push_back({std::to_string(k), "s" + std::to_string(k % 17), "t"});
    bytes += rows.back()[0] + "," + rows.back()[1] + ",t\r";
  }
  WriteBytes(mFolder.Item("a.txt"), bytes);
  for (u16 stopAt : {u16(0), u16(30)}) {
    SCOPED_TRACE(stopAt);
    mTable->DeleteAllRecords();
    auto file = DiskFile(mFolder.Item("a.txt"));
    FBL_TextImporter importer(*file, false, ',', '\r', nullptr);
    auto* progress = new StopAt(importer, stopAt);
    importer.SetProgresser(progress, true);
    FBL_ArraySet added;
    importer.SetResultSet(&added);
    importer.MakeAnalise();
    for (char t : std::string("NST")) importer.AppendField(Target(t));
    importer.Run();
    EXPECT_EQ(importer.GetState(), FBL_Task::kFinished);
    const u32 count = mTable->GetRecordCount();
    EXPECT_EQ(added.GetCount(), count);
    if (stopAt) {
      EXPECT_LT(count, 500u);
      EXPECT_GT(count, 0u);
      EXPECT_EQ(progress->mSeen.back(), stopAt);
    } else {
      EXPECT_EQ(count, 500u);
      ASSERT_GE(progress->mSeen.size(), 2u);
      EXPECT_EQ(progress->mSeen.back(), 200);
      EXPECT_EQ(progress->mSeen[progress->mSeen.size() - 2], 100);
    }
    EXPECT_EQ(FirstThree(TableCells()), Cells(rows.begin(), rows.begin() + count));
    ExpectIndexesAgree();
  }
}

// Short texts, so that a table of thousands of records has a table file ten times the
// size of a small import.
class ImportModesTest : public ImporterTest {
 protected:
  u16 LongTextLength() const override { return 100; }
};

INSTANTIATE_BYTE_ORDERS(ImportModesTest);

// The same records imported into an empty table (the non-unique indexes dropped and
// built again, the unique one kept up to date), into an empty table without unique
// field (every index built again), and into a table of 2,400 records by a small
// file (every index kept up to date) give one table, and every index agrees with it.
TEST_P(ImportModesTest, EachModeGivesTheSameTableAndIndexes) {
  Cells rows = ExchangeCells(41, false, 100).Rows(2400);
  const std::vector<std::string> last = {"9", "x", "y", "1", "1", ""};
  auto csv = [&](const Cells& cells, const std::string& name) {
    WriteCells(mFolder.Item("cells"), cells);
    ASSERT_EQ(RunCsvPeer(mFolder, "write cells " + name + " 44"), 0);
  };
  csv(rows, "first.csv");
  csv({last}, "last.csv");
  rows.push_back(last);
  csv(rows, "all.csv");
  // A table file more than ten times the small file: the small import keeps the indexes.
  const u64 small = ReadBytes(mFolder.Item("last.csv")).size();

  ASSERT_EQ(ImportText(mFolder.Item("all.csv"), ',', '\r'), 0);
  const Cells expect = TableCells();
  EXPECT_EQ(expect.size(), rows.size());
  ExpectIndexesAgree();

  mTable->DeleteAllRecords();
  ASSERT_EQ(ImportText(mFolder.Item("first.csv"), ',', '\r'), 0);
  ASSERT_GT(mTable->GetTableFile()->GetLength(), 10 * small);
  ASSERT_EQ(ImportText(mFolder.Item("last.csv"), ',', '\r'), 0);
  EXPECT_EQ(TableCells(), expect);
  ExpectIndexesAgree();

  mTable->DeleteAllRecords();
  mN->ClearFlags(kFBL_Unique, true);
  ASSERT_EQ(ImportText(mFolder.Item("all.csv"), ',', '\r'), 0);
  EXPECT_EQ(TableCells(), expect);
  ExpectIndexesAgree();
}

}  // namespace

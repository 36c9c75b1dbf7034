// The BLOB field in containers of each byte order: what a new field is, values of every
// size read whole and in part, plain and compressed, across reopening; when chains are
// released; assignment, text forms, the schema items, the diagnosis and disk files. The
// BLOB file is checked after each step (every block in one chain).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_compressor.h"
#include "foundation/fbl_errors.h"
#include "kernel/bf_blob.h"
#include "kernel/bf_string.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_exporter.h"
#include "kernel/fbl_indexed_table.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "platform/result_codes.h"
#include "storage/fbl_blob_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_disk_file.h"
#include "storage/fbl_file_stream.h"
#include "tests/support/blob_check.h"
#include "tests/support/error_of.h"
#include "tests/support/test_cipher.h"
#include "tests/support/blob_field_fixture.h"

namespace {

using std::string;

class BlobTest : public BlobFieldFixture {};

// Flags a BLOB field never takes are dropped; the segment is 1,024 until set, never
// below 128; there is no sort map and the text is unbounded.
TEST_P(BlobTest, ANewFieldHasTheShapeOfAReferenceColumn) {
  BF_BLOB f("Data", kFBL_Indexed | kFBL_Unique | kFBL_Nullable | kFBL_Compressed);
  EXPECT_EQ(f.GetType(), kTypeBLOB);
  EXPECT_EQ(f.GetFlags(), kFBL_Stored | kFBL_Compressed);
  ASSERT_NE(f.GetCompressor(), nullptr);
  EXPECT_EQ(f.GetCompressor()->GetBufferSize(), BF_BLOB::kCompressorBuffer);
  EXPECT_EQ(f.GetSegmentSize(), 1024u);
  EXPECT_EQ(f.GetBytes(), 4u);
  EXPECT_EQ(f.GetMaxTextLength(), 0xFFFFFFFFu);
  EXPECT_EQ(f.GetSM(true), nullptr);
  EXPECT_TRUE(f.IsNull());
  f.SetFlags(kFBL_Indexed | kFBL_Nullable, false);
  EXPECT_EQ(f.GetFlags(), kFBL_Stored | kFBL_Compressed);
  for (const auto& [given, kept] : std::vector<std::pair<u32, u32>>{{0, 128}, {100, 128}, {128, 128}, {129, 129}, {16384, 16384}}) {
    f.SetSegmentSize(given, false);
    EXPECT_EQ(f.GetSegmentSize(), kept) << given;
  }
}

// Values from 0 bytes to past several compressor buffers, in segments from 128 to
// 16,384 bytes, plain and compressed: each read back whole, in parts and past its end
// (zero-filled), before and after reopening; the file holds each value's chain and
// nothing else.
TEST_P(BlobTest, ValuesReadBackWholeAndInPart) {
  struct Case {
    u32 segment;
    bool compressed;
  };
  const Case cases[] = {{128, false}, {1024, false}, {16384, false}, {128, true}, {1024, true}, {16384, true}};
  const u32 sizes[] = {0, 1, 95, 96, 97, 992, 993, 60000, 200000};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "segment " << c.segment << (c.compressed ? " compressed" : " plain"));
    BF_BLOB* f = AddBlob(c.compressed ? kFBL_Compressed : 0, c.segment);
    mTable->CreateAll();
    std::vector<string> values;
    for (u32 size : sizes) {
      values.push_back(Compressible(size, size));
      f->WriteBLOBData(values.back().data(), size, 0);
      EXPECT_FALSE(f->IsNull());
      EXPECT_EQ(f->GetDataSize(), size);
      mTable->AddRecord(false);
    }
    for (int round = 0; round < 2; ++round) {
      for (u32 r = 1; r <= values.size(); ++r) {
        SCOPED_TRACE(r);
        const string& v = values[r - 1];
        ASSERT_TRUE(mTable->GoToRecord(r));
        EXPECT_EQ(Whole(f), v);
        const u32 n = static_cast<u32>(v.size());
        const u32 at = n / 3;
        string part(n - at + 7, 'x');
        EXPECT_EQ(f->ReadBLOBData(&part[0], static_cast<u32>(part.size()), at), part.size());
        EXPECT_EQ(part, v.substr(at) + string(7, '\0'));
        if (c.compressed && n) {
          // The first block holds the stream's length, and the value's before compression.
          FBL_BLOBFile* file = f->GetBLOBFile();
          file->Open();
          EXPECT_EQ(file->GetUncompressedSize(f->GetReference()), n);
          EXPECT_NE(file->GetDataSize(f->GetReference()), n);
          file->Close();
        }
        char byte = 0;
        EXPECT_EQ(ErrorOf([&] { f->LoadBLOBData(&byte, 1, n); }), kFBL_EndOfFile);
      }
      ExpectChainsAre(f, LiveChains(f));
      if (round == 0) {
        ReopenWorld();
        f = AddBlob(c.compressed ? kFBL_Compressed : 0, c.segment);
        mTable->OpenAll();
      }
    }
    // The next case starts from no table.
    mTable->ThrowOut();
    ReopenWorld();
  }
}

// Null data makes the value NULL (reference 0); 0 bytes is a value of one block.
TEST_P(BlobTest, NullIsTheReferenceZero) {
  BF_BLOB* f = AddBlob();
  mTable->CreateAll();
  f->WriteBLOBData("", 0, 0);
  EXPECT_FALSE(f->IsNull());
  EXPECT_NE(f->GetReference(), 0u);
  EXPECT_EQ(f->GetDataSize(), 0u);
  mTable->AddRecord(false);
  f->WriteBLOBData(nullptr, 0, 0);
  EXPECT_TRUE(f->IsNull());
  EXPECT_EQ(f->GetReference(), 0u);
  mTable->AddRecord(false);
  std::unique_ptr<FBL_BitSet> nulls(f->FindNulls());
  EXPECT_FALSE(nulls->Include(1));
  EXPECT_TRUE(nulls->Include(2));
  EXPECT_EQ(f->GetBLOBFile()->GetBlockCount(), 1u);
  mTable->CloseAll();
}

// Chains go once and never while a slot names them: each case is a step on record 2 of
// three, after which the BLOB file holds exactly the live records' chains (and the
// deleted chain) and the record reads what the step left.
TEST_P(BlobTest, ChainsAreReleasedOnceAndNeverWhileNamed) {
  struct Case {
    const char* what;
    std::function<void(BF_BLOB*, FBL_Table*)> step;
    // What record 2 holds after the step (nullopt: NULL).
    std::optional<string> after;
  };
  const string big = Compressible(5000, 1);
  const Case cases[] = {
      {"a whole new value, stored",
       [&](BF_BLOB* f, FBL_Table* t) {
         f->WriteBLOBData(big.data(), 5000, 0);
         t->UpdateRecord(false);
       },
       big},
      {"a value replaced before it is stored",
       [&](BF_BLOB* f, FBL_Table* t) {
         f->WriteBLOBData(big.data(), 5000, 0);
         f->WriteBLOBData("short", 5, 0);
         t->UpdateRecord(false);
       },
       string("short")},
      {"writes at offsets 0, then 4, then 8 in one chain",
       [&](BF_BLOB* f, FBL_Table* t) {
         f->WriteBLOBData("abcd", 4, 0);
         f->WriteBLOBData("efgh", 4, 4);
         f->WriteBLOBData(big.data(), 5000, 8);
         t->UpdateRecord(false);
       },
       "abcdefgh" + big},
      {"writes at offsets keep the stored chain",
       [&](BF_BLOB* f, FBL_Table* t) {
         const u32 reference = f->GetReference();
         f->WriteBLOBData("XY", 2, 3);
         t->UpdateRecord(false);
         EXPECT_EQ(f->GetReference(), reference);
       },
       string("twoXY")},
      {"the value deleted and the record stored",
       [&](BF_BLOB* f, FBL_Table* t) {
         f->DeleteBLOBData();
         EXPECT_TRUE(f->IsDeletePending());
         t->UpdateRecord(false);
         EXPECT_FALSE(f->IsDeletePending());
       },
       std::nullopt},
      {"a value set and the record left unstored",
       [&](BF_BLOB* f, FBL_Table* t) {
         f->WriteBLOBData(big.data(), 5000, 0);
         ASSERT_TRUE(t->GoToRecord(1));
       },
       string("two")},
      {"a value set, deleted and stored",
       [&](BF_BLOB* f, FBL_Table* t) {
         f->WriteBLOBData(big.data(), 5000, 0);
         f->DeleteBLOBData();
         t->UpdateRecord(false);
       },
       std::nullopt},
      {"the same value stored twice",
       [&](BF_BLOB* f, FBL_Table* t) {
         t->UpdateRecord(false);
         f->SetChanged(true);
         t->UpdateRecord(false);
       },
       string("two")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BF_BLOB* f = AddBlob();
    mTable->CreateAll();
    for (const char* v : {"one", "two", "three"}) {
      f->WriteBLOBData(v, static_cast<u32>(std::strlen(v)), 0);
      mTable->AddRecord(false);
    }
    ASSERT_TRUE(mTable->GoToRecord(2));
    c.step(f, mTable.get());
    ExpectChainsAre(f, LiveChains(f));
    ASSERT_TRUE(mTable->GoToRecord(2));
    EXPECT_EQ(f->IsNull(), !c.after);
    if (c.after) {
      EXPECT_EQ(Whole(f), *c.after);
    }
    // Deleting the record lets its chain go; its slot holds 0.
    mTable->DeleteRecord(true);
    ExpectChainsAre(f, LiveChains(f));
    for (u32 r : {1u, 3u}) {
      ASSERT_TRUE(mTable->GoToRecord(r));
      EXPECT_EQ(Whole(f), r == 1 ? "one" : "three");
    }
    mTable->ThrowOut();
    ReopenWorld();
  }
}

// Assignment: a BLOB source's data (a clone on another record gives its data, a clone
// on the same record its reference), a NULL source NULL, any other source its whole
// text, also past 512 bytes.
TEST_P(BlobTest, AssignTakesDataOrTheWholeText) {
  BF_BLOB* f = AddBlob();
  auto* g = Adopt(new BF_BLOB("Other", kFBL_Compressed));
  auto* s = Adopt(new BF_STRING("Text", 1000, 0));
  auto* l = Adopt(new BF_LONG("Count", kFBL_Nullable));
  mTable->CreateAll();
  const string long_text = Compressible(700, 3);
  f->WriteBLOBData("first", 5, 0);
  g->WriteBLOBData(long_text.data(), 700, 0);
  *s = long_text.c_str();
  l->Put(-42);
  mTable->AddRecord(false);
  f->WriteBLOBData("second", 6, 0);
  g->WriteBLOBData(nullptr, 0, 0);
  mTable->AddRecord(false);

  ASSERT_TRUE(mTable->GoToRecord(1));
  BF_BLOB clone;
  clone.InitClonedField(f, nullptr);
  clone.ReadRecord(2, nullptr);
  f->Assign(clone);
  EXPECT_EQ(Whole(f), "second");
  EXPECT_NE(f->GetReference(), clone.GetReference());
  // On the same record, the stored chain itself (the copy made above goes).
  clone.ReadRecord(1, nullptr);
  f->Assign(clone);
  EXPECT_EQ(f->GetReference(), clone.GetReference());
  EXPECT_EQ(Whole(f), "first");
  f->Assign(*g);
  EXPECT_EQ(Whole(f), long_text);
  f->Assign(*s);
  EXPECT_EQ(Whole(f), long_text);
  f->Assign(*l);
  EXPECT_EQ(Whole(f), "-42");
  l->SetBlank();
  f->Assign(*l);
  EXPECT_TRUE(f->IsNull());
  mTable->UpdateRecord(false);
  ExpectChainsAre(f, LiveChains(f));
  // Record 2 kept its own chain through all of it.
  ASSERT_TRUE(mTable->GoToRecord(2));
  EXPECT_EQ(Whole(f), "second");
  mTable->CloseAll();
}

// Text forms: hex of the first bytes, nothing for 0 bytes; the XML dump between line
// breaks and back; a text given is stored as its bytes.
TEST_P(BlobTest, TextFormsAreHexDumps) {
  BF_BLOB* f = AddBlob();
  mTable->CreateAll();
  f->WriteBLOBData("\x01\xAB" "z", 3, 0);
  std::unique_ptr<FBL_String> text(f->GetString(2));
  EXPECT_STREQ(text->c_str(), "01 AB");
  text.reset(f->GetString(0));
  EXPECT_STREQ(text->c_str(), "");
  char shortText[6];
  EXPECT_EQ(f->GetString(shortText, sizeof shortText), shortText + 5) << "the text's end";
  EXPECT_STREQ(shortText, "01 AB");
  std::unique_ptr<FBL_String> xml(f->GetXMLString(1));
  const string dump = xml->c_str();
  EXPECT_EQ(dump.front(), '\n');
  EXPECT_EQ(dump.substr(dump.size() - 2), "\n\t");
  f->WriteBLOBData("", 0, 0);
  xml.reset(f->GetXMLString(1));
  EXPECT_STREQ(xml->c_str(), "");
  FBL_String back(dump.c_str());
  f->SetXMLString(back);
  EXPECT_EQ(Whole(f), string("\x01\xAB" "z", 3));
  f->SetString("plain text");
  EXPECT_EQ(Whole(f), "plain text");
  mTable->AddRecord(false);
  mTable->CloseAll();
}

// "Segment" and "Compression" in the field's schema element: written with the field,
// read back into a new field (a stored segment below 128 read as 128, the stored level
// taken), a level zlib has not refused with 321.
TEST_P(BlobTest, SegmentAndCompressionGoThroughTheSchema) {
  NumericFieldFactory factory;
  BF_BLOB* f = AddBlob(kFBL_Compressed, 4096);
  const u32 rec = f->WriteSysItem();
  EXPECT_EQ(mStore.Value(rec, kOBL_PropSegment), "4096");
  EXPECT_EQ(mStore.Value(rec, kOBL_PropCompression), "9");
  struct Case {
    const char* segment;
    const char* level;
    u32 segmentRead;
    i16 levelRead;
    i32 error;
  } cases[] = {{"4096", "9", 4096, 9, 0}, {"100", "1", 128, 1, 0}, {"0", "-1", 128, -1, 0},
               {"16384", "0", 16384, 0, 0}, {"1024", "12", 0, 0, ERR_CANT_READ_DOMAIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    mStore.SetProperty(rec, kOBL_PropSegment, c.segment);
    mStore.SetProperty(rec, kOBL_PropCompression, c.level);
    std::unique_ptr<FBL_BaseField> back;
    ASSERT_EQ(ErrorOf([&] { back.reset(FBL_BaseField::CreateFromSysTable(&mStore, rec)); }), c.error);
    if (c.error) continue;
    auto* blob = dynamic_cast<BF_BLOB*>(back.get());
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->GetSegmentSize(), c.segmentRead);
    ASSERT_NE(blob->GetCompressor(), nullptr);
    EXPECT_EQ(blob->GetCompressor()->GetLevel(), c.levelRead);
  }
  // Set with store, the segment is written at once.
  f->SetSegmentSize(64, true);
  EXPECT_EQ(mStore.Value(rec, kOBL_PropSegment), "128");
}

// The diagnosis: records past the end of the column, blocks in no chain, and a BLOB file
// that holds blocks while the table holds no record.
TEST_P(BlobTest, DiagnosisNamesWhatIsWrong) {
  BF_BLOB* f = AddBlob();
  mTable->CreateAll();
  f->WriteBLOBData("x", 1, 0);
  FBL_String report;
  EXPECT_FALSE(f->Diagnose_ForEmptyTable(report, true));
  EXPECT_STREQ(report.c_str(), "(!) Table is empty but BLOB file is not.\n");
  // The first chain, replaced before any record took it, heads the deleted chain.
  f->WriteBLOBData("y", 1, 0);
  report = "";
  EXPECT_FALSE(f->Diagnose_ForEmptyTable(report, true));
  EXPECT_STREQ(report.c_str(),
               "(!) Table is empty but BLOB file is not.\n"
               "(!) Table is empty but DeleteBlock is not ZERO.\n");
  report = "";
  EXPECT_FALSE(f->Diagnose_ForEmptyTable(report, false));
  EXPECT_STREQ(report.c_str(), "");
  for (const char* v : {"one", "two", "three"}) {
    f->WriteBLOBData(v, static_cast<u32>(std::strlen(v)), 0);
    mTable->AddRecord(false);
  }
  report = "";
  EXPECT_TRUE(f->Diagnose_ForNotEmptyTable(report, true)) << report.c_str();
  f->GetValueFile()->SetLength(4);
  report = "";
  EXPECT_FALSE(f->Diagnose_ForNotEmptyTable(report, true));
  EXPECT_STREQ(report.c_str(),
               "............Record 2 is after EOF.\n"
               "............Record 3 is after EOF.\n"
               "(!) Minor problem: exists 2 orphan segments.(indicate mistake in algorithm.)\n");
  report = "";
  EXPECT_FALSE(f->Diagnose_ForNotEmptyTable(report, false));
  EXPECT_STREQ(report.c_str(), "");
  mTable->CloseAll();
}

// A disk file stored as the value (plain, and compressed as every value of the field
// is) and written back byte for byte.
TEST_P(BlobTest, DiskFilesGoInAndComeBack) {
  const string data = Compressible(70000, 5);
  const string in = mFolder.Item("in.bin");
  WriteWholeFile(in, std::vector<u8>(data.begin(), data.end()));
  FBL_FileSpec inSpec;
  ASSERT_EQ(FBL_PathToFileSpec(in.c_str(), &inSpec), 0);
  for (u16 flags : {u16(0), u16(kFBL_Compressed)}) {
    SCOPED_TRACE(flags);
    BF_BLOB* f = AddBlob(flags);
    mTable->CreateAll();
    f->StoreDiskFile(&inSpec);
    EXPECT_EQ(f->GetDataSize(), kFBL_BLOBDiskFileHeader + data.size());
    mTable->AddRecord(false);
    const string out = mFolder.Item(flags ? "out-compressed.bin" : "out.bin");
    FBL_FileSpec outSpec;
    ASSERT_EQ(FBL_PathToFileSpec(out.c_str(), &outSpec), 0);
    f->RestoreDiskFile(&outSpec);
    const std::vector<u8> back = ReadWholeFile(out);
    EXPECT_TRUE(string(back.begin(), back.end()) == data);
    ExpectChainsAre(f, LiveChains(f));
    mTable->ThrowOut();
    ReopenWorld();
  }
}

// A column converted into a BLOB column and out of one: a Long or String column's
// values become the texts they have (a deleted record's slot 0, no chain), plain or
// compressed, in a new BLOB file under the field's name; a BLOB column becomes a String
// column of hex texts, its BLOB file thrown out; between BLOB columns the files, the
// chains and the compressor change hands as they are.
TEST_P(BlobTest, ColumnsConvertIntoAndOutOfBLOBColumns) {
  struct Case {
    const char* what;
    u8 from;
    u16 fromFlags;
    u8 to;
    u16 toFlags;
    std::vector<string> expected;  // records 1..4 after the conversion; record 3 is deleted
  };
  const Case cases[] = {
      {"Long into BLOB", kTypeLong, 0, kTypeBLOB, 0, {"10", "-7", "", "300"}},
      {"Long into compressed BLOB", kTypeLong, 0, kTypeBLOB, kFBL_Compressed, {"10", "-7", "", "300"}},
      {"String into BLOB", kTypeString, 0, kTypeBLOB, 0, {"ten", "minus seven", "", "three hundred"}},
      {"BLOB into String", kTypeBLOB, 0, kTypeString, 0, {"74 65 6E", "6D 69 6E", "", "74 68 72"}},
      {"compressed BLOB into BLOB", kTypeBLOB, kFBL_Compressed, kTypeBLOB, 0, {"ten", "minus seven", "", "three hundred"}},
      // Another BLOB kind (a picture column's type code): in a big-endian file the
      // values go through assignment into a file that takes the field's name after the
      // source's is gone.
      {"BLOB into another BLOB kind", kTypeBLOB, kFBL_Compressed, kTypePicture, kFBL_Compressed,
       {"ten", "minus seven", "", "three hundred"}},
  };
  const char* const texts[] = {"ten", "minus seven", "gone", "three hundred"};
  const i32 numbers[] = {10, -7, 55, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FBL_BaseField* source = c.from == kTypeString ? new BF_STRING("Old", 20, c.fromFlags)
                                                  : NewNumericField(c.from, "Old", c.fromFlags);
    Adopt(source);
    mTable->CreateAll();
    for (u32 r = 1; r <= 4; ++r) {
      if (auto* b = dynamic_cast<BF_BLOB*>(source))
        b->WriteBLOBData(texts[r - 1], static_cast<u32>(std::strlen(texts[r - 1])), 0);
      else if (auto* l = dynamic_cast<BF_LONG*>(source))
        l->Put(numbers[r - 1]);
      else
        *static_cast<BF_STRING*>(source) = texts[r - 1];
      mTable->AddRecord(false);
    }
    ASSERT_TRUE(mTable->GoToRecord(3));
    mTable->DeleteRecord(true);
    const u16 handle = source->GetHandle();
    std::unique_ptr<FBL_BaseField> target(c.to == kTypeString   ? new BF_STRING("New", 8, c.toFlags)
                                          : c.to == kTypePicture ? new BF_BLOB("New", c.toFlags)
                                                                 : NewNumericField(c.to, "New", c.toFlags));
    if (c.to == kTypePicture) target->GetDescriptor()->mType = kTypePicture;
    target->ConvertFile(source, true);
    EXPECT_EQ(source->GetValueFile(), nullptr);
    EXPECT_EQ(source->GetSecondFile(), nullptr);
    ASSERT_NE(target->GetValueFile(), nullptr);
    EXPECT_EQ(target->GetValueFile()->GetNameCode(), FBL_MakeNameCode(7, 3, handle));
    if (auto* blob = dynamic_cast<BF_BLOB*>(target.get())) {
      ASSERT_NE(blob->GetBLOBFile(), nullptr);
      EXPECT_EQ(blob->GetBLOBFile()->GetNameCode(), FBL_MakeNameCode(7, 7, handle));
      EXPECT_EQ(blob->GetCompressor() != nullptr, (c.from == kTypeBLOB ? c.fromFlags : c.toFlags) != 0);
      std::set<u32> chains;
      for (u32 r = 1; r <= 4; ++r) {
        SCOPED_TRACE(r);
        blob->ReadRecord(r, nullptr);
        EXPECT_EQ(blob->IsNull(), r == 3);
        if (r == 3) continue;
        chains.insert(blob->GetReference());
        EXPECT_EQ(Whole(blob), c.expected[r - 1]);
      }
      const std::vector<string> problems = CheckBLOBFile(*blob->GetBLOBFile(), chains);
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      FBL_BLOBFile gone(mFile.get(), FBL_MakeNameCode(7, 7, handle), 1024);
      EXPECT_FALSE(gone.ExistsOnDisk());
      for (u32 r : {1u, 2u, 4u}) {
        target->ReadRecord(r, nullptr);
        EXPECT_STREQ(static_cast<BF_STRING*>(target.get())->GetText(), c.expected[r - 1].c_str()) << r;
      }
    }
    // The next case starts from no table and no column.
    target->ThrowOut();
    target.reset();
    mTable->ThrowOut();
    ReopenWorld();
  }
}

// A BLOB column keeps NULL as no value, without a bitmap: converted into a Nullable
// column, its NULLs stay NULL (an empty value stays empty), also once the table is
// opened again; into a column that is not Nullable they become the type's blank value.
TEST_P(BlobTest, ANullableColumnKeepsABLOBColumnsNulls) {
  for (const u16 flags : {u16(kFBL_Nullable), u16(0)}) {
    SCOPED_TRACE(flags ? "Nullable" : "not Nullable");
    BF_BLOB* source = AddBlob();
    mTable->CreateAll();
    // Each value and the hex text the String field takes.
    const struct {
      std::optional<string> value;
      const char* text;
    } values[] = {{string("ab"), "61 62"}, {std::nullopt, ""}, {string(), ""}, {string("cd"), "63 64"}, {std::nullopt, ""}};
    for (const auto& [v, text] : values) {
      if (v)
        source->WriteBLOBData(v->data(), static_cast<u32>(v->size()), 0);
      else
        source->SetBlank();
      mTable->AddRecord(false);
    }
    // A deleted record is no NULL.
    ASSERT_TRUE(mTable->GoToRecord(5));
    mTable->DeleteRecord(true);
    std::unique_ptr<BF_STRING> target(new BF_STRING("New", 12, flags));
    target->ConvertFile(source, true);
    ReopenWorld();
    auto* f = Adopt(new BF_STRING("Data", 12, flags));
    mTable->OpenAll();
    for (u32 r = 1; r <= 4; ++r) {
      SCOPED_TRACE(r);
      ASSERT_TRUE(mTable->GoToRecord(r));
      EXPECT_EQ(f->IsNull(), flags && !values[r - 1].value);
      EXPECT_STREQ(f->GetText(), values[r - 1].text);
    }
    EXPECT_EQ(f->GetNullFile() != nullptr, flags != 0);
    target.reset();
    mTable->ThrowOut();
    ReopenWorld();
  }
}

// The read that tolerates failures gives zeros where the one that reports them fails: a
// slot naming no chain (301) and a read past the end (-39); the size reads 0.
TEST_P(BlobTest, AReadThatFailsGivesZerosOrTheFailure) {
  BF_BLOB* f = AddBlob();
  mTable->CreateAll();
  f->WriteBLOBData("abcdef", 6, 0);
  mTable->AddRecord(false);
  const u32 good = f->GetReference();
  auto slot = [&](u32 reference) {
    PutSlot(f, 1, reference);
    f->ReadRecord(1, nullptr);
  };
  string buffer(8, 'x');
  EXPECT_EQ(f->ReadBLOBData(&buffer[0], 8, 4), 8u);
  EXPECT_EQ(buffer, string("ef") + string(6, '\0'));
  EXPECT_EQ(ErrorOf([&] { f->LoadBLOBData(&buffer[0], 3, 4); }), kFBL_EndOfFile);
  slot(good + 40);
  EXPECT_EQ(f->GetDataSize(), 0u);
  buffer.assign(8, 'x');
  EXPECT_EQ(f->ReadBLOBData(&buffer[0], 8, 0), 8u);
  EXPECT_EQ(buffer, string(8, '\0'));
  EXPECT_EQ(ErrorOf([&] { f->LoadBLOBData(&buffer[0], 1, 0); }), ERR_DATAFILE);
  slot(good);
  EXPECT_EQ(Whole(f), "abcdef");
  mTable->CloseAll();
}

// A BLOB field of the Text kind, as the Text field is to its base.
class TextKindBlob : public BF_BLOB {
 public:
  TextKindBlob() : BF_BLOB("Text", kTypeText, 0) {}
};

// An export writes a Text value's bytes and a BLOB value's hex text, and a value that
// cannot be read ends it with the read's error (never exported as zeros or as empty).
TEST_P(BlobTest, AnExportReadsValuesOrEndsWithTheFailure) {
  BF_BLOB* blob = AddBlob();
  BF_BLOB* text = Adopt(new TextKindBlob);
  mTable->CreateAll();
  blob->WriteBLOBData("\x01\xAB", 2, 0);
  text->WriteBLOBData("abc", 3, 0);
  mTable->AddRecord(false);
  const string out = mFolder.Item("out.csv");
  auto exportBoth = [&] {
    FBL_FileSpec spec;
    FBL_PathToFileSpec(out.c_str(), &spec);
    FBL_FileMacOS file(&spec);
    FBL_TextExporter exporter(mTable->SelectAllRecords(), true, file, false, ',', '\r', nullptr);
    exporter.AppendField(text);
    exporter.AppendField(blob);
    return ErrorOf([&] { exporter.Run(); });
  };
  ASSERT_EQ(exportBoth(), 0);
  const std::vector<u8> bytes = ReadWholeFile(out);
  EXPECT_EQ(string(bytes.begin(), bytes.end()), "\"abc\",\"01 AB\"\r");
  for (BF_BLOB* broken : {text, blob}) {
    SCOPED_TRACE(broken->GetName().c_str());
    const u32 good = broken->GetReference();
    PutSlot(broken, 1, good + 40);
    EXPECT_EQ(exportBoth(), ERR_DATAFILE);
    PutSlot(broken, 1, good);
    EXPECT_EQ(exportBoth(), 0);
  }
  mTable->CloseAll();
}

// The BLOB file takes the base object's ciphers, the reference column stays plain: no
// value's bytes are in the container as they are, and every value reads back after
// reopening.
TEST_P(BlobTest, TheBLOBFileIsEncipheredAndTheColumnIsNot) {
  auto withCiphers = [&](u16 flags) {
    mObject->mEncryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kEncrypt));
    mObject->mDecryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kDecrypt));
    return AddBlob(flags);
  };
  BF_BLOB* f = withCiphers(kFBL_Compressed);
  EXPECT_TRUE(f->GetEncryptor());
  EXPECT_TRUE(f->GetBLOBFile()->GetEncryptor());
  EXPECT_FALSE(f->GetValueFile()->GetEncryptor());
  mTable->CreateAll();
  const string value = Compressible(3000, 9);
  const string plain = Noise(5000, 9);
  for (int i = 0; i < 2; ++i) {
    f->WriteBLOBData(value.data(), 3000, 0);
    mTable->AddRecord(false);
  }
  f->ClearFlags(kFBL_Compressed, false);
  f->WriteBLOBData(plain.data(), 5000, 0);
  mTable->AddRecord(false);
  mTable->Flush();
  const std::vector<u8> bytes = ReadWholeFile(mPath);
  const string container(bytes.begin(), bytes.end());
  EXPECT_EQ(container.find(plain.substr(100, 64)), string::npos);
  EXPECT_EQ(container.find(value.substr(100, 64)), string::npos);
  ReopenWorld();
  f = withCiphers(0);
  mTable->OpenAll();
  for (u32 r = 1; r <= 3; ++r) {
    ASSERT_TRUE(mTable->GoToRecord(r));
    EXPECT_TRUE(Whole(f) == (r == 3 ? plain : value)) << r;
  }
  ExpectChainsAre(f, LiveChains(f), BLOBCheckOptions{false, true});
  mTable->CloseAll();
}

// In an indexed table, whose update loads the stored reference as the old value and
// swaps it in and out around the index steps, each chain still goes once: by the
// record's write when the reference changed, never when only the index key changed or
// the value changed in its chain.
TEST_P(BlobTest, AnIndexedTableUpdateReleasesEachChainOnce) {
  std::map<u32, std::optional<string>> model;
  {
    FBL_IndexedTable table(mDb.get(), FBL_MakeNameCode(8, 3, 0));
    auto* f = new BF_BLOB("Data", 0);
    auto* key = new BF_LONG("Key", kFBL_Indexed);
    for (FBL_BaseField* field : {static_cast<FBL_BaseField*>(f), static_cast<FBL_BaseField*>(key)}) {
      mObject->Adopt(field);
      field->ConnectToTable(&table, true, false);
    }
    table.Create();
    table.Open();
    auto check = [&](const char* step) {
      SCOPED_TRACE(step);
      std::set<u32> chains;
      for (const auto& [r, v] : model) {
        ASSERT_TRUE(table.GoToRecord(r));
        ASSERT_EQ(f->IsNull(), !v);
        if (!v) continue;
        chains.insert(f->GetReference());
        EXPECT_EQ(Whole(f), *v);
      }
      const std::vector<string> problems = CheckBLOBFile(*f->GetBLOBFile(), chains);
      EXPECT_TRUE(problems.empty()) << problems.front();
      FBL_String report;
      EXPECT_TRUE(f->Diagnose_ForNotEmptyTable(report, true)) << report.c_str();
    };
    for (i32 k = 1; k <= 3; ++k) {
      const string v = Compressible(2000 * k, k);
      f->WriteBLOBData(v.data(), static_cast<u32>(v.size()), 0);
      key->Put(k);
      model[table.AddRecord(false)] = v;
    }
    check("adds");
    ASSERT_TRUE(table.GoToRecord(2));
    key->Put(20);
    table.UpdateRecord(false);
    check("the key alone");
    ASSERT_TRUE(table.GoToRecord(2));
    f->WriteBLOBData("new two", 7, 0);
    table.UpdateRecord(false);
    model[2] = string("new two");
    check("a new value");
    ASSERT_TRUE(table.GoToRecord(2));
    f->WriteBLOBData("TWO", 3, 4);
    key->Put(21);
    table.UpdateRecord(false);
    model[2] = string("new TWO");
    check("the value in its chain, and the key");
    ASSERT_TRUE(table.GoToRecord(3));
    f->DeleteBLOBData();
    key->Put(30);
    table.UpdateRecord(false);
    model[3] = std::nullopt;
    check("the value deleted");
    ASSERT_TRUE(table.GoToRecord(1));
    table.DeleteRecord(true);
    model.erase(1);
    check("a record deleted");
    table.Close();
  }
}

// The old schema stream: the segment follows the field's data as a u32 in the file's
// order, read back from formats after 291 (a stored 64 read as 128) and not before.
TEST_P(BlobTest, TheOldStreamHoldsTheSegmentAfterFormat291) {
  NumericFieldFactory factory;
  BF_BLOB f("Data", kFBL_Compressed);
  f.SetSegmentSize(4096, false);
  FBL_FileStream stream(mFile.get(), FBL_MakeNameCode(1, 2, 9));
  stream.Create();
  stream.Open();
  f.PutTo(stream);
  const u64 length = stream.GetLength();
  u8 word[4];
  stream.SetPosition(length - 4);
  stream.Read(reinterpret_cast<char*>(word), 4);
  EXPECT_EQ(FBL_LoadU32(word, Swapped()), 4096u);
  const u32 saved = FBL_DataBase::sReadDomainAs;
  struct Case {
    u32 format;
    u32 stored;
    u32 segment;
    u64 read;
  } cases[] = {{400, 4096, 4096, length}, {292, 64, 128, length}, {291, 4096, 1024, length - 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    FBL_StoreU32(word, c.stored, Swapped());
    stream.SetPosition(length - 4);
    stream.Write(reinterpret_cast<const char*>(word), 4);
    FBL_DataBase::sReadDomainAs = c.format;
    stream.SetPosition(0);
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromStream(stream));
    FBL_DataBase::sReadDomainAs = saved;
    auto* blob = dynamic_cast<BF_BLOB*>(back.get());
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->GetSegmentSize(), c.segment);
    EXPECT_NE(blob->GetCompressor(), nullptr);
    EXPECT_EQ(stream.GetPosition(), c.read);
  }
  stream.Close();
}

// A change of cipher re-enciphers the BLOB file, when the field's present cipher is the
// one named; the values read under the new pair, also after reopening.
TEST_P(BlobTest, AChangeOfCipherReEnciphersTheBLOBFile) {
  using Cipher = FBL_TSharablePtr<FBL_Encryption>;
  auto pair = [](u8 key) {
    return std::make_pair(Cipher(new TestCipher(FBL_Encryption::kEncrypt, key)),
                          Cipher(new TestCipher(FBL_Encryption::kDecrypt, key)));
  };
  const auto first = pair(0x11), second = pair(0x22), other = pair(0x33);
  mObject->mEncryptor = first.first;
  mObject->mDecryptor = first.second;
  BF_BLOB* f = AddBlob();
  mTable->CreateAll();
  const string value = Noise(3000, 4);
  f->WriteBLOBData(value.data(), 3000, 0);
  mTable->AddRecord(false);
  f->ChangeEncryption(other.second, second.first, second.second);
  EXPECT_EQ(f->GetEncryptor().get(), first.first.get());
  f->ChangeEncryption(first.second, second.first, second.second);
  EXPECT_EQ(f->GetEncryptor().get(), second.first.get());
  EXPECT_EQ(f->GetDecryptor().get(), second.second.get());
  EXPECT_FALSE(f->GetValueFile()->GetEncryptor());
  ASSERT_TRUE(mTable->GoToRecord(1));
  EXPECT_TRUE(Whole(f) == value);
  ReopenWorld();
  mObject->mEncryptor = second.first;
  mObject->mDecryptor = second.second;
  f = AddBlob();
  mTable->OpenAll();
  ASSERT_TRUE(mTable->GoToRecord(1));
  EXPECT_TRUE(Whole(f) == value);
  mTable->CloseAll();
}

// A calculated BLOB field's size is its method's length: a bounded method's length is
// asked once and kept, an unbounded one's for each record.
TEST(BlobFieldTest, ACalculatedFieldsSizeIsItsMethodsLength) {
  class LengthItem : public OBL_Item {
   public:
    explicit LengthItem(bool bounded) : mBounded(bounded) {}
    void setup_length_type() override { mLengthType = mBounded ? kLengthBounded : kLengthUnbounded; }
    u32 define_length(u32 recID) override {
      ++mAsked;
      return mBounded ? 42 : recID * 10;
    }
    bool mBounded;
    u32 mAsked = 0;
  };
  for (bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    BF_BLOB f("Calc", 0);
    auto* item = new LengthItem(bounded);
    f.GetDescriptor()->mMethod = item;
    for (u32 r : {1u, 2u, 7u}) {
      f.SetRecID(r);
      EXPECT_EQ(f.GetDataSize(), bounded ? 42u : r * 10);
    }
    EXPECT_EQ(item->mAsked, bounded ? 1u : 3u);
  }
}

INSTANTIATE_BYTE_ORDERS(BlobTest);

}  // namespace

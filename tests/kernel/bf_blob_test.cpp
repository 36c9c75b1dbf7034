// The BLOB field in containers of each byte order: what a new field is, values of every
// size written whole and at offsets, read whole and in part, plain and compressed, in a
// table's record cycle and across reopening, with the BLOB file checked after each step.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_compressor.h"
#include "foundation/fbl_errors.h"
#include "kernel/bf_blob.h"
#include "kernel/fbl_table.h"
#include "platform/result_codes.h"
#include "storage/fbl_blob_file.h"
#include "tests/support/blob_check.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"

namespace {

using std::string;

// Bytes that compress (runs of words) and tell apart their places and seed.
string Compressible(size_t n, u32 seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
  string s;
  s.reserve(n);
  for (u32 i = 0; s.size() < n; ++i) s += kWords[(i * 7 + seed + i / 11) % 5];
  s.resize(n);
  return s;
}

class BlobTest : public FieldFixture {
 protected:
  BF_BLOB* AddBlob(u16 flags = 0, u32 segment = BF_BLOB::kDefaultSegment) {
    auto* f = new BF_BLOB("Data", flags);
    f->SetSegmentSize(segment, false);
    return Adopt(f);
  }

  // The whole value through the read that reports failures.
  static string Whole(const BF_BLOB* f) {
    string s(f->GetDataSize(), '\0');
    f->LoadBLOBData(&s[0], static_cast<u32>(s.size()), 0);
    return s;
  }

  // The BLOB file holds exactly the chains of the live records, each sound.
  void ExpectSoundFile(BF_BLOB* f) {
    std::set<u32> chains;
    for (u32 r = 1; r <= mTable->GetMaxRecID(); ++r) {
      f->ReadRecord(r, nullptr);
      if (f->GetReference()) chains.insert(f->GetReference());
    }
    const std::vector<string> problems = CheckBLOBFile(*f->GetBLOBFile(), chains);
    string lines;
    for (const string& p : problems) lines += p + "\n";
    EXPECT_EQ(lines, "");
    FBL_String report;
    EXPECT_TRUE(f->Diagnose_ForNotEmptyTable(report, true)) << report.c_str();
  }
};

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
      ExpectSoundFile(f);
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

INSTANTIATE_BYTE_ORDERS(BlobTest);

}  // namespace

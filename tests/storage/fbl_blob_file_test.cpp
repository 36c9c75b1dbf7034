// The BLOB file: a seeded model of writes at offsets, resizes, deletes and reopening
// against a map of byte strings with a chain check after every step (blocks of 128,
// 1,024 and 10,240 bytes, plain and enciphered, every byte order); the edges of blocks
// and of the file; damaged files giving 301 or a diagnosis that ends; the diagnosis
// texts; disk files in records; the old format.
#include "storage/fbl_blob_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "storage/fbl_old_blob_file.h"
#include "tests/support/blob_check.h"
#include "tests/support/container_fixture.h"
#include "tests/support/crash_states.h"
#include "tests/support/error_of.h"
#include "tests/support/test_cipher.h"

namespace {

const u64 kBlobCode = FBL_MakeNameCode(5, 7, 2);

class BLOBFileTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    Make(4096);
  }
  void TearDown() override {
    CloseBlob();
    ContainerTest::TearDown();
  }

  void MakeBlob(u32 blockSize, bool cipher = false) {
    CloseBlob();
    mCipher = cipher;
    mBlob = NewBlob(blockSize);
    mBlob->Create();
    mBlob->Open();
    ASSERT_TRUE(mBlob->IsOpen());
  }
  std::unique_ptr<FBL_BLOBFile> NewBlob(u32 blockSize) {
    auto blob = std::make_unique<FBL_BLOBFile>(mFile.get(), kBlobCode, blockSize);
    if (mCipher) {
      blob->SetEncryptor(new TestCipher(FBL_Encryption::kEncrypt), FBL_Encryption::kEncrypt);
      blob->SetEncryptor(new TestCipher(FBL_Encryption::kDecrypt), FBL_Encryption::kDecrypt);
    }
    return blob;
  }
  void CloseBlob() {
    if (mBlob && mBlob->IsOpen()) mBlob->Close();
    mBlob.reset();
  }
  // The container and the BLOB file closed and opened again on fresh objects (the
  // block size given is not the stored one: the stored one counts).
  void ReopenAll() {
    CloseBlob();
    Reopen();
    mBlob = NewBlob(77);
    mBlob->Open();
    ASSERT_TRUE(mBlob->IsOpen());
  }

  std::string Value(u32 record) {
    std::string s(mBlob->GetDataSize(record), '\0');
    mBlob->ReadRecord(&s[0], u32(s.size()), record, 0);
    return s;
  }
  u32 Store(const std::string& data) {
    const u32 r = mBlob->WriteRecord(data.data(), u32(data.size()), 0, 0);
    mModel[r] = data;
    return r;
  }
  void ExpectSound(const BLOBCheckOptions& options = {}) {
    std::set<u32> records;
    for (const auto& item : mModel) records.insert(item.first);
    const std::vector<std::string> problems = CheckBLOBFile(*mBlob, records, options);
    ASSERT_TRUE(problems.empty()) << ProblemLines(problems);
  }
  void ExpectModel() {
    for (const auto& [r, data] : mModel) ASSERT_EQ(Value(r), data) << "record " << r;
  }
  // A stored word of the BLOB file, written through it.
  void PatchWord(u64 at, u32 value) {
    u8 bytes[4];
    FBL_StoreU32(bytes, value, Swapped());
    mBlob->SetPosition(at);
    mBlob->Write(reinterpret_cast<const char*>(bytes), 4);
  }
  u64 HeaderAt(u32 block) const { return 1024 + u64(block - 1) * mBlob->GetBlockSize(); }

  std::unique_ptr<FBL_BLOBFile> mBlob;
  std::map<u32, std::string> mModel;
  bool mCipher = false;
};

TEST_P(BLOBFileTest, SeededChangesAgainstAModel) {
  for (const u32 blockSize : {128u, 1024u, 10240u}) {
    for (const bool cipher : {false, true}) {
      SCOPED_TRACE(std::to_string(blockSize) + (cipher ? " enciphered" : " plain"));
      mModel.clear();
      Make(4096);
      MakeBlob(blockSize, cipher);
      const u32 cap = blockSize - 32;
      std::mt19937 random(blockSize + cipher + 7 * GetParam());
      auto size = [&]() -> u32 {
        const u32 sizes[] = {0, 1, cap - 1, cap, cap + 1, 2 * cap, 3 * cap + 5};
        const u32 pick = random() % 10;
        return pick < 7 ? sizes[pick] : random() % (pick == 9 ? 60000 : 12 * cap);
      };
      auto any = [&]() { return std::next(mModel.begin(), random() % mModel.size())->first; };
      for (int step = 0; step < 150; ++step) {
        const u32 what = mModel.empty() ? 0 : random() % 9;
        if (what <= 1) {
          const u32 r = Store(Pattern(size(), step));
          ASSERT_EQ(mModel.count(r), 1u);
        } else if (what == 2) {
          const u32 r = any();
          std::string& s = mModel[r];
          const u32 offset = random() % (s.size() + 1);
          const std::string data = Pattern(size(), step + 1000);
          ASSERT_EQ(mBlob->WriteRecord(data.data(), u32(data.size()), r, offset), r);
          if (s.size() < offset + data.size()) s.resize(offset + data.size());
          s.replace(offset, data.size(), data);
        } else if (what == 3) {
          // In chunks at rising offsets, as a compressed value is stored.
          const std::string data = Pattern(random() % 40000, step + 2000);
          const u32 chunk = 1 + random() % 6000;
          u32 r = 0;
          for (u32 at = 0; at < data.size() || r == 0; at += chunk) {
            const u32 n = std::min<u32>(chunk, u32(data.size()) - at);
            r = mBlob->WriteRecord(data.data() + at, n, r, at);
          }
          mModel[r] = data;
        } else if (what == 4) {
          const u32 r = any();
          std::string& s = mModel[r];
          const u32 choices[] = {0, u32(s.size() / 2), u32(s.size() + 1 + random() % 5000), cap * (1 + random() % 4),
                                 u32(s.size())};
          const u32 length = choices[random() % 5];
          mBlob->SetBLOBLength(r, length);
          s.resize(length, '\0');
        } else if (what <= 6) {
          const u32 r = any();
          mBlob->DeleteRecord(r);
          mModel.erase(r);
        } else if (what == 7) {
          // Chunked reads at offsets.
          const u32 r = any();
          const std::string& s = mModel[r];
          const u32 offset = random() % (s.size() + 1);
          const u32 chunk = 1 + random() % 3000;
          for (u32 at = offset; at < s.size(); at += chunk) {
            const u32 n = std::min<u32>(chunk, u32(s.size()) - at);
            std::string got(n, '\0');
            mBlob->ReadRecord(&got[0], n, r, at);
            ASSERT_EQ(got, s.substr(at, n)) << "record " << r << " at " << at;
          }
        } else {
          ASSERT_NO_FATAL_FAILURE(ReopenAll());
          ASSERT_NO_FATAL_FAILURE(ExpectModel());
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSound()) << "after step " << step << " (" << what << ")";
      }
      ASSERT_NO_FATAL_FAILURE(ExpectModel());
      ASSERT_NO_FATAL_FAILURE(ReopenAll());
      ASSERT_NO_FATAL_FAILURE(ExpectModel());
      for (const auto& item : mModel) mBlob->DeleteRecord(item.first);
      mModel.clear();
      ASSERT_NO_FATAL_FAILURE(ExpectSound());
      EXPECT_TRUE(mBlob->IsEmpty());
      EXPECT_EQ(mBlob->GetLength(), 1024u) << "every record deleted leaves the header page";
      CloseBlob();
    }
  }
}

TEST_P(BLOBFileTest, BlocksAtTheirEdges) {
  MakeBlob(1024);
  EXPECT_TRUE(mBlob->IsEmpty());
  EXPECT_EQ(mBlob->GetLength(), 1024u);
  EXPECT_EQ(mBlob->BlocksInRecord(0), 1u);
  EXPECT_EQ(mBlob->BlocksInRecord(992), 1u);
  EXPECT_EQ(mBlob->BlocksInRecord(993), 2u);

  const u32 empty = Store("");
  EXPECT_EQ(mBlob->GetBlockCount(), 1u) << "a record of 0 bytes owns a block";
  const u32 full = Store(Pattern(992, 1));
  const u32 over = Store(Pattern(993, 2));
  EXPECT_EQ(mBlob->GetBlockCount(), 4u);
  mBlob->SetPosition(HeaderAt(4) + 12);
  char word[4];
  mBlob->Read(word, 4);
  EXPECT_EQ(FBL_LoadU32(word, Swapped()), 1u) << "the second block of 993 bytes holds 1";
  ExpectSound();

  // Reading at the end gives nothing; past it is -39.
  char b[2];
  EXPECT_EQ(ErrorOf([&] { mBlob->ReadRecord(b, 0, full, 992); }), 0);
  EXPECT_EQ(ErrorOf([&] { mBlob->ReadRecord(b, 1, full, 992); }), kFBL_EndOfFile);
  EXPECT_EQ(ErrorOf([&] { mBlob->ReadRecord(b, 0, full, 993); }), kFBL_EndOfFile);
  EXPECT_EQ(ErrorOf([&] { mBlob->WriteRecord(b, 1, full, 993); }), kFBL_EndOfFile);
  // Writing at the end of a full block appends the next one.
  ASSERT_EQ(mBlob->WriteRecord("xy", 2, full, 992), full);
  mModel[full] += "xy";
  ExpectSound();
  ExpectModel();

  // Set to a multiple of the capacity every block is full.
  mBlob->SetBLOBLength(over, 992 * 3);
  mModel[over].resize(992 * 3, '\0');
  ExpectSound();
  ExpectModel();
  // Length 0 keeps the first block: the field still names the record.
  mBlob->SetBLOBLength(over, 0);
  mModel[over].clear();
  EXPECT_EQ(mBlob->GetDataSize(over), 0u);
  ExpectSound();

  // Deleting the record at the end cuts the file to its last block in use; a new
  // record takes the deleted chain's head, and the next head has no previous block.
  const u32 a = Store(Pattern(3000, 3));
  const u32 z = Store(Pattern(2000, 4));
  const u64 before = mBlob->GetLength();
  mBlob->DeleteRecord(z);
  mModel.erase(z);
  EXPECT_EQ(mBlob->GetLength(), before - 3 * 1024);
  mBlob->DeleteRecord(a);
  mModel.erase(a);
  EXPECT_EQ(mBlob->GetLength(), 1024 + 1024 * u64(mBlob->GetBlockCount()));
  ExpectSound();
  mBlob->DeleteRecord(empty);
  mModel.erase(empty);
  ASSERT_NE(mBlob->GetDeletedHead(), 0u);
  const u32 head = mBlob->GetDeletedHead();
  const u32 taken = Store("x");
  EXPECT_EQ(taken, head);
  ExpectSound();

  FBL_String report;
  FBL_BitSet used(mBlob->GetBlockCount());
  EXPECT_TRUE(mBlob->Diagnose_DeletedBlocks(report, true, used));
  EXPECT_TRUE(report.IsEmpty());

  // The uncompressed length lives in the first block.
  mBlob->SetUncompressedSize(full, 123456);
  ASSERT_NO_FATAL_FAILURE(ReopenAll());
  EXPECT_EQ(mBlob->GetUncompressedSize(full), 123456u);
  ExpectModel();
  ExpectSound();
}

TEST_P(BLOBFileTest, RecordIdsThatAreNoRecordAre301) {
  MakeBlob(256);
  const u32 a = Store(Pattern(1000, 1));
  const u32 b = Store(Pattern(600, 2));
  const u32 second = a + 1;  // a's second block
  char buffer[16];
  for (const u32 id : {second, b + 100, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ErrorOf([&] { mBlob->ReadRecord(buffer, 1, id, 0); }), ERR_DATAFILE);
    EXPECT_EQ(ErrorOf([&] { mBlob->WriteRecord(buffer, 1, id, 0); }), ERR_DATAFILE);
    EXPECT_EQ(ErrorOf([&] { mBlob->DeleteRecord(id); }), ERR_DATAFILE);
    EXPECT_EQ(ErrorOf([&] { mBlob->SetBLOBLength(id, 3); }), ERR_DATAFILE);
    EXPECT_EQ(ErrorOf([&] { mBlob->GetDataSize(id); }), ERR_DATAFILE);
  }
  EXPECT_EQ(ErrorOf([&] { mBlob->GetDataSize(0); }), ERR_DATAFILE);
  // A double delete cannot put blocks in the deleted chain twice.
  mBlob->DeleteRecord(a);
  mModel.erase(a);
  EXPECT_EQ(ErrorOf([&] { mBlob->DeleteRecord(a); }), ERR_DATAFILE);
  ExpectSound();
  ExpectModel();
  // Record 0 reads and deletes nothing.
  EXPECT_EQ(ErrorOf([&] { mBlob->ReadRecord(buffer, 5, 0, 0); }), 0);
  EXPECT_EQ(ErrorOf([&] { mBlob->DeleteRecord(0); }), 0);
}

TEST_P(BLOBFileTest, DamagedFilesGive301OrADiagnosisThatEnds) {
  // A block size of 32 or less, given and stored.
  for (const u32 size : {0u, 32u}) {
    FBL_BLOBFile bad(mFile.get(), FBL_MakeNameCode(9, 7, 1), size);
    EXPECT_EQ(ErrorOf([&] { bad.Create(); }), ERR_DATAFILE);
    EXPECT_FALSE(bad.ExistsOnDisk());
  }
  for (const u32 stored : {0u, 16u, 32u}) {
    SCOPED_TRACE(stored);
    MakeBlob(256);
    PatchWord(0, stored);
    CloseBlob();
    FBL_BLOBFile blob(mFile.get(), kBlobCode, 256);
    EXPECT_EQ(ErrorOf([&] { blob.Open(); }), ERR_DATAFILE);
    EXPECT_FALSE(blob.IsOpen());
    blob.ThrowOut();
    EXPECT_FALSE(blob.ExistsOnDisk()) << "a damaged file can be thrown out";
  }

  // Capacity 224: a holds blocks 1 to 5, b 6 to 9, c 10 to 14, d 15.
  MakeBlob(256);
  const u32 a = Store(Pattern(1000, 1));
  const u32 b = Store(Pattern(700, 2));
  const u32 c = Store(Pattern(1000, 3));
  const u32 d = Store(Pattern(10, 4));
  ASSERT_EQ(std::vector<u32>({a, b, c, d}), std::vector<u32>({1, 6, 10, 15}));

  // Links that disagree: a's second block leads into b.
  PatchWord(HeaderAt(2), b + 1);
  std::string all(1000, '\0');
  EXPECT_EQ(ErrorOf([&] { mBlob->ReadRecord(&all[0], 1000, a, 0); }), ERR_DATAFILE);
  EXPECT_EQ(ErrorOf([&] { mBlob->DeleteRecord(a); }), ERR_DATAFILE) << "nothing of it is freed";
  FBL_String report;
  FBL_BitSet used(mBlob->GetBlockCount());
  EXPECT_TRUE(mBlob->Diagnose_ChainOfBlocks(report, true, b, used));
  EXPECT_TRUE(report.IsEmpty()) << "b itself is sound";
  EXPECT_FALSE(mBlob->Diagnose_ChainOfBlocks(report, true, a, used));
  EXPECT_NE(std::string(report.c_str()).find("Block 7 already belong to OTHER record."), std::string::npos)
      << report.c_str();
  PatchWord(HeaderAt(2), 3);
  mModel.erase(d);
  mBlob->DeleteRecord(d);
  ExpectSound();
  ExpectModel();

  // A cyclic deleted chain: the diagnosis and the repair end, and the repair cuts it.
  mBlob->DeleteRecord(c);
  mModel.erase(c);
  mBlob->DeleteRecord(a);
  mModel.erase(a);
  const u32 e = Store(Pattern(20, 5));  // the file's end in use again
  ASSERT_EQ(mModel.count(e), 1u);
  ExpectSound();
  // Walk to the chain's last block and point it back at the head.
  u32 last = mBlob->GetDeletedHead();
  for (;;) {
    mBlob->SetPosition(HeaderAt(last));
    char word[4];
    mBlob->Read(word, 4);
    const u32 next = FBL_LoadU32(word, Swapped());
    if (next == 0) break;
    last = next;
  }
  PatchWord(HeaderAt(last), mBlob->GetDeletedHead());
  report = FBL_String();
  FBL_BitSet none(mBlob->GetBlockCount());
  EXPECT_FALSE(mBlob->Diagnose_DeletedBlocks(report, true, none));
  EXPECT_NE(std::string(report.c_str()).find("is met twice"), std::string::npos) << report.c_str();
  mBlob->Repair_DeletedChain_1_8_10();
  ExpectSound();
  ExpectModel();

  // A head that names a block in use is never taken: the chain is rebuilt.
  PatchWord(4, b);
  ASSERT_NO_FATAL_FAILURE(ReopenAll());
  Store(Pattern(3000, 6));
  Store(Pattern(50, 7));
  ExpectSound();
  ExpectModel();
  // A head past the file's end, and a free block's id for a record.
  const u32 head = mBlob->GetDeletedHead();
  PatchWord(4, 100000);
  ASSERT_NO_FATAL_FAILURE(ReopenAll());
  EXPECT_EQ(ErrorOf([&] { mBlob->GetDataSize(head ? head : 1); }), head ? ERR_DATAFILE : 0);
  mBlob->Repair_DeletedChain_1_8_10();
  ExpectSound();
  Store(Pattern(5000, 8));
  ExpectSound();
  ExpectModel();
}

TEST_P(BLOBFileTest, DiagnosisTexts) {
  MakeBlob(256);
  const u32 a = Store(Pattern(500, 1));  // blocks 1 to 3
  const u32 b = Store(Pattern(10, 2));   // 4
  PatchWord(HeaderAt(2) + 8, 7);         // a's second block: index 7
  PatchWord(HeaderAt(3) + 4, 9);         // a's third block: first block 9
  PatchWord(HeaderAt(3) + 12, 300);      // and 300 bytes
  FBL_String report;
  FBL_BitSet used(mBlob->GetBlockCount());
  EXPECT_FALSE(mBlob->Diagnose_ChainOfBlocks(report, true, a, used));
  EXPECT_STREQ(report.c_str(),
               "\t\t\t\t\tBlock 2 has wrong mIndex must be 2 in fact 7\n"
               "\t\t\t\t\tBlock 3 has wrong mBytesInBlock must be <= 224 in fact 300\n"
               "\t\t\t\t\tBlock 3 has wrong mFirstBlock must be 1 in fact 9\n");
  FBL_String quiet;
  FBL_BitSet again(mBlob->GetBlockCount());
  EXPECT_FALSE(mBlob->Diagnose_ChainOfBlocks(quiet, false, a, again));
  EXPECT_TRUE(quiet.IsEmpty());
  EXPECT_TRUE(mBlob->Diagnose_ChainOfBlocks(quiet, true, b, again));

  report = FBL_String();
  EXPECT_FALSE(mBlob->Diagnise_StartBlock(report, true, 6));
  EXPECT_STREQ(report.c_str(),
               "\t\t\t\t\tBlock 6 has beging after EOF file length is 2048 but block beging is 2304\n");
  report = FBL_String();
  EXPECT_TRUE(mBlob->Diagnise_StartBlock(report, true, 4));
  EXPECT_TRUE(report.IsEmpty());

  // A deleted block whose previous link is wrong.
  const u32 c = Store(Pattern(10, 3));  // 5
  Store(Pattern(10, 4));                // 6: keeps the file's end in use
  mBlob->DeleteRecord(b);
  mBlob->DeleteRecord(c);  // chain 5 -> 4
  PatchWord(HeaderAt(4) + 4, 2);
  report = FBL_String();
  FBL_BitSet free(mBlob->GetBlockCount());
  EXPECT_FALSE(mBlob->Diagnose_DeletedBlocks(report, true, free));
  EXPECT_STREQ(report.c_str(), "\t\t\t\t\tDeleted block 4 has wrong mPrevBlock must be 5 in fact 2\n");
  EXPECT_EQ(mBlob->FindHeadOfDeletedBlocks(), 5u);
  mBlob->Repair_DeletedChain_1_8_10();
  report = FBL_String();
  FBL_BitSet repaired(mBlob->GetBlockCount());
  EXPECT_TRUE(mBlob->Diagnose_DeletedBlocks(report, true, repaired));
  EXPECT_TRUE(report.IsEmpty()) << report.c_str();
  mCheckAtEnd = true;
}

TEST_P(BLOBFileTest, DiskFilesInRecords) {
  MakeBlob(1024);
  const std::string source = mFolder.Item("picture.jpg");
  const std::string data = Pattern(70000, 9);
  std::ofstream(source, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  FBL_FileSpec in, out;
  ASSERT_EQ(FBL_PathToFileSpec(source.c_str(), &in), 0);
  const u32 r = mBlob->StoreDiskFile(&in, 0);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(mBlob->GetDataSize(r), 88u + 70000);
  const std::string stored = Value(r);
  EXPECT_EQ(stored.substr(0, 12), std::string("picture.jpg") + '\0');
  EXPECT_EQ(FBL_LoadU32(stored.data() + 72, Swapped()), 70000u);
  EXPECT_EQ(FBL_LoadU32(stored.data() + 76, Swapped()), 0u) << "no resource fork";
  EXPECT_EQ(stored.substr(88), data);

  // Restored into the caller's file only.
  const std::string target = mFolder.Item("restored");
  ASSERT_EQ(FBL_PathToFileSpec(target.c_str(), &out), 0);
  { std::ofstream(target) << "old contents that are longer than nothing"; }
  mBlob->RestoreDiskFile(&out, r);
  const std::vector<u8> back = ReadWholeFile(target);
  EXPECT_EQ(std::string(back.begin(), back.end()), data);

  // A smaller file stored over the record shortens it.
  std::ofstream(source, std::ios::binary | std::ios::trunc) << "tiny";
  EXPECT_EQ(mBlob->StoreDiskFile(&in, r), r);
  EXPECT_EQ(mBlob->GetDataSize(r), 92u);
  mModel[r] = Value(r);
  ExpectSound();

  // A record that is no stored disk file is refused, and no file is made.
  const u32 plain = Store("not a disk file");
  const std::string never = mFolder.Item("never");
  FBL_FileSpec none;
  ASSERT_EQ(FBL_PathToFileSpec(never.c_str(), &none), 0);
  EXPECT_EQ(ErrorOf([&] { mBlob->RestoreDiskFile(&none, plain); }), ERR_DATAFILE);
  EXPECT_TRUE(ReadWholeFile(never).empty());
}

// Plain, key A, key B, plain again: the records read back after each step and after
// reopening, and the padding the ciphers' 1 KB units leave is taken as the file grows.
TEST_P(BLOBFileTest, ReencipheredRecordsReadBack) {
  MakeBlob(128);
  for (u32 i = 0; i < 12; ++i) Store(Pattern(37 * i * i, i));
  mBlob->DeleteRecord(std::next(mModel.begin(), 4)->first);
  mModel.erase(std::next(mModel.begin(), 4));
  FBL_TSharablePtr<FBL_Encryption> encA(new TestCipher(FBL_Encryption::kEncrypt, 0x11));
  FBL_TSharablePtr<FBL_Encryption> decA(new TestCipher(FBL_Encryption::kDecrypt, 0x11));
  FBL_TSharablePtr<FBL_Encryption> encB(new TestCipher(FBL_Encryption::kEncrypt, 0x44));
  FBL_TSharablePtr<FBL_Encryption> decB(new TestCipher(FBL_Encryption::kDecrypt, 0x44));
  struct Key {
    FBL_TSharablePtr<FBL_Encryption> check, enc, dec;
  };
  const Key steps[] = {{nullptr, encA, decA}, {decA, encB, decB}, {decB, nullptr, nullptr}};
  BLOBCheckOptions padded;
  padded.padded = true;
  for (const Key& k : steps) {
    mBlob->ChangeEncryption(k.check, k.enc, k.dec);
    ExpectModel();
    ExpectSound(padded);
    CloseBlob();
    Reopen();
    mBlob = std::make_unique<FBL_BLOBFile>(mFile.get(), kBlobCode, 128);
    mBlob->SetEncryptor(k.enc, FBL_Encryption::kEncrypt);
    mBlob->SetEncryptor(k.dec, FBL_Encryption::kDecrypt);
    mBlob->Open();
    ExpectModel();
    ExpectSound(padded);
    // The padding past the last block is taken by the next records.
    const u64 length = mBlob->GetLength();
    Store(Pattern(90, 50));
    EXPECT_EQ(mBlob->GetLength(), length) << "a new block lies in the padding";
    ExpectSound(padded);
  }
}

// The old format: a file made byte by byte in the container's order.
TEST_P(BLOBFileTest, OldFormatReadsBackAndBoundsItsCounts) {
  const u32 size = 64;
  const u64 code = FBL_MakeNameCode(5, 3, 2);
  const bool big = !FBL_HostIsBigEndian() == Swapped();
  Bytes e(1024 + 6 * size, big);
  e.U32(0, size);
  // Record 1: 150 bytes, further blocks 4 and 2 (data 64 - 16 = 48 in the first).
  const std::string value = Pattern(150, 3);
  e.U32(1024, 150);
  e.U32(1028, 2);
  e.U32(1032, 4);
  e.U32(1036, 2);
  // Record 5: 20 bytes in its first block; record 6: a count it cannot hold.
  e.U32(1024 + 4 * size, 20);
  e.U32(1024 + 5 * size, 100);
  e.U32(1024 + 5 * size + 4, 1000);
  std::vector<u8> bytes = e.Get();
  auto put = [&](u64 at, const std::string& s) { std::copy(s.begin(), s.end(), bytes.begin() + at); };
  put(1024 + 16, value.substr(0, 48));
  put(1024 + 3 * size, value.substr(48, 64));
  put(1024 + 1 * size, value.substr(112));
  const std::string small = Pattern(20, 4);
  put(1024 + 4 * size + 8, small);
  {
    FBL_EmbededFile raw(mFile.get(), code);
    raw.Create();
    raw.Open();
    WriteAt(raw, 0, std::string(bytes.begin(), bytes.end()));
    raw.Close();
  }
  FBL_oldBLOBFile old(mFile.get(), code, 10240);
  old.Open();
  ASSERT_TRUE(old.IsOpen());
  EXPECT_EQ(old.GetBlockSize(), size);
  EXPECT_FALSE(old.IsEmpty());
  EXPECT_EQ(old.GetDataSize(1), 150u);
  std::string got(150, '\0');
  old.ReadRecord(1, &got[0], 150);
  EXPECT_EQ(got, value);
  std::string part(100, '\0');
  old.ReadRecord(1, &part[0], 100);
  EXPECT_EQ(part, value.substr(0, 100));
  std::string s(20, '\0');
  old.ReadRecord(5, &s[0], 20);
  EXPECT_EQ(s, small);
  std::string big6(100, '\0');
  EXPECT_EQ(ErrorOf([&] { old.ReadRecord(6, &big6[0], 100); }), ERR_DATAFILE);
  EXPECT_EQ(ErrorOf([&] { old.GetDataSize(7); }), ERR_DATAFILE);
  EXPECT_EQ(ErrorOf([&] { old.GetDataSize(0); }), ERR_DATAFILE);
  old.Close();
}

INSTANTIATE_BYTE_ORDERS(BLOBFileTest);

}  // namespace

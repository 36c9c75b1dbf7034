// Embedded files and the files table: many files worked on at random against a model
// and compared after reopening, in both byte orders; creation, growth, shrinking,
// renaming, deletion and its order on disk, enciphered files, the listing and labels.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "foundation/fbl_errors.h"
#include "storage/fbl_data_file.h"
#include "tests/support/container_fixture.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/test_cipher.h"

namespace {

class EmbeddedFileTest : public ContainerTest {
 protected:
  // The file comes back open with an empty content. It points into the container, so tests destroy
  // it before they close or reopen that.
  std::unique_ptr<FBL_EmbededFile> New(u64 code) {
    auto f = std::make_unique<FBL_EmbededFile>(mFile.get(), code);
    f->Create();
    f->Open();
    return f;
  }
  // Clusters are numbered from 1 and start after the first 1024 bytes: with 1 KB clusters, cluster
  // 2 begins at 1024 + 1 * 1024 = 2048. The widening comes before the product, which could
  // overflow 32 bits.
  u64 TableOffset() const { return 1024 + u64(mFile->GetHeader().mFilesTableCluster - 1) * mFile->GetClusterSize(); }
  // After a stop, the closed container shows only what a stop may leave: clusters in no
  // chain, and the problem named.
  void ExpectOnlyLeftovers(const std::string& also = "") {
    CloseContainer();
    mCheckAtEnd = false;
    for (const std::string& problem : CheckContainerFile(mPath))
      EXPECT_TRUE(problem.find("in no chain") != std::string::npos || problem == also) << problem;
  }
};

TEST_P(EmbeddedFileTest, ManyFilesAgainstAModelSurviveReopening) {
  Make(1024);
  std::mt19937 random(GetParam() * 7919 + 17);
  std::map<u64, std::string> model;
  std::map<u64, std::unique_ptr<FBL_EmbededFile>> open;
  // Needs a model that is not empty. The loop below ensures it: with fewer than four files it
  // creates one instead of picking.
  auto pick = [&]() -> u64 {
    auto it = model.begin();
    std::advance(it, random() % model.size());
    return it->first;
  };
  const i16 kinds[] = {3, 5, 6, 7, 10, 12, 13, -3};
  u32 nextId = 1;
  // Thirty files of 9 KB fill more than the first FAT cluster describes.
  for (int i = 0; i < 30; ++i) {
    // The id only ever grows, so no name code comes twice, whatever kind and sub number go with
    // it.
    const u64 code = Code(nextId++, kinds[i % 8], u16(i));
    open[code] = New(code);
    // 9000 bytes take 9 clusters of 1 KB, so thirty files take 270, while one FAT cluster of 1024
    // bytes has room for 256 entries of 4 bytes.
    model[code] = Pattern(9000, 1000 + i);
    WriteAt(*open[code], 0, model[code]);
    open[code]->Flush();
  }
  ASSERT_GT(mFile->GetHeader().mFATClusters, 1u);
  for (int step = 0; step < 600; ++step) {
    const u32 op = model.size() < 4 ? 0 : random() % 12;
    if (op == 0 && model.size() < 40) {
      const u64 code = Code(nextId++, kinds[random() % 8], u16(random() % 5));
      open[code] = New(code);
      model[code].clear();
      continue;
    }
    const u64 code = pick();
    FBL_EmbededFile& f = *open[code];
    std::string& m = model[code];
    switch (op) {
      case 1:
      case 2:
      case 3:
      case 10: {  // write, often past the end
        // Bytes between the end and a write past it are undefined: none are left.
        const u64 at = random() % (m.size() + 1);
        const std::string data = Pattern(1 + random() % 6000, step);
        WriteAt(f, at, data);
        // The model must grow before the copy, or the copy would run past its end: 50 bytes at 90
        // in a text of 100 need 140.
        if (m.size() < at + data.size()) m.resize(at + data.size());
        std::copy(data.begin(), data.end(), m.begin() + at);
        break;
      }
      case 4: {  // resize; new bytes are undefined until written
        const u64 length = random() % 30000;
        const u64 old = m.size();
        f.SetLength(length);
        // Filling the new bytes gives them a defined value that matches the zeros the model is
        // resized with.
        if (length > old) f.FillByZero(old, length - old);
        m.resize(length, '\0');
        break;
      }
      case 5:
        ASSERT_EQ(ReadAll(f), m) << "step " << step;
        break;
      case 6:
        f.Flush();
        break;
      case 7: {  // rename
        EXPECT_FALSE(f.ChangeName(pick())) << "a taken name";
        const u64 renamed = Code(nextId++, 3, 9);
        ASSERT_TRUE(f.ChangeName(renamed));
        // The references f and m stay valid here: moving the pointer does not move the file, and
        // adding to a map does not disturb its other entries. The old entries are erased last
        // because m refers to one of them.
        open[renamed] = std::move(open[code]);
        model[renamed] = m;
        open.erase(code);
        model.erase(code);
        break;
      }
      case 8:
        f.ThrowOut();
        EXPECT_FALSE(f.ExistsOnDisk());
        open.erase(code);
        model.erase(code);
        break;
      // Takes 9 and 11, and also 0 when forty files exist already. Changes not yet flushed must
      // survive the close.
      default:
        f.Close();
        f.Open();
        break;
    }
  }
  // The file objects go before the container they point to is closed.
  open.clear();
  Reopen();
  // The files table counts itself as a file, hence one more than the model.
  EXPECT_EQ(mFile->GetHeader().mFileCount, model.size() + 1);
  for (const auto& [code, content] : model) {
    FBL_EmbededFile f(mFile.get(), code);
    f.Open();
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(ReadAll(f), content);
  }
}

TEST_P(EmbeddedFileTest, AFileThatWasNeverMadeCannotBeOpened) {
  Make(1024);
  i32 index = -1;
  const FBL_FileRecord none = mFile->GetFilesTable().GetFileByName(Code(4, 3), &index);
  EXPECT_FALSE(none.InUse());
  // The lookup overwrites the -1: a name not found gives index 0 and a record not in use.
  EXPECT_EQ(index, 0);
  FBL_EmbededFile f(mFile.get(), Code(4, 3));
  // Unlike a file on disk, a missing embedded file does not throw when opened; callers have to ask
  // IsOpen.
  f.Open();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_FALSE(f.ExistsOnDisk());
}

TEST_P(EmbeddedFileTest, AnEmptyBlockPastTheEndDoesNotLengthenTheFile) {
  Make(1024);
  auto f = New(Code(1, 3));
  f->Write("abc", 3);
  f->Flush();
  // Looked up past the end and never written: it holds no data of the file.
  gCache->GetBlock(f.get(), 10240, 10, false);
  f->Close();
  f->Open();
  EXPECT_EQ(f->GetLength(), 3u);
  f->Close();
}

TEST_P(EmbeddedFileTest, ReadingAClosedFileFails) {
  Make(1024);
  auto f = New(Code(1, 3));
  f->Close();
  char byte = 0;
  try {
    // Calls the container directly, so the refusal is tested without the file's own read in
    // between.
    mFile->ReadEmbeded(f.get(), &byte, 0, 1);
    FAIL();
  } catch (const xFBL_Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), ERR_ASSERTION_FAIL);
  }
  EXPECT_THROW(f->SetLength(10), xFBL_Exception);
}

TEST_P(EmbeddedFileTest, WritingAClosedFileFailsAtOnceAndCachesNothing) {
  Make(1024);
  auto f = New(Code(1, 3));
  WriteAt(*f, 0, "kept");
  f->Close();
  // The bytes would go into the cache over what the file holds, where no flush can
  // write them (that needs the file open): the write is refused before it changes
  // anything.
  f->SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { f->Write("lost", 4); }), ERR_ASSERTION_FAIL);
  f.reset();
  Reopen();
  FBL_EmbededFile back(mFile.get(), Code(1, 3));
  back.Open();
  EXPECT_EQ(ReadAll(back), "kept");
  back.Close();
}

TEST_P(EmbeddedFileTest, SlotsAndClustersOfThrownOutFilesAreReused) {
  Make(1024);
  auto a = New(Code(1, 3));
  EXPECT_EQ(a->GetLength(), 0u);
  // Even an empty file owns one cluster from its creation.
  EXPECT_EQ(a->GetRecord().mClusterCount, 1u);
  // Record 0 belongs to the files table itself.
  EXPECT_EQ(a->GetRecordIndex(), 1);
  auto b = New(Code(2, 3));
  auto c = New(Code(3, 3));
  // Noted before the deletion, to show below that the next file takes over both the slot and the
  // cluster.
  const u32 cluster = b->GetRecord().mFirstCluster;
  b->ThrowOut();
  EXPECT_EQ(mFile->GetFilesTable().GetRecordCount(), 4u) << "a middle record stays, zeroed";
  EXPECT_FALSE(mFile->GetFilesTable().GetFileRecord(2).InUse());
  auto d = New(Code(4, 3));
  EXPECT_EQ(d->GetRecordIndex(), 2);
  EXPECT_EQ(d->GetRecord().mFirstCluster, cluster);
  d->ThrowOut();
  c->ThrowOut();
  // The table is cut by its last record only. Slot 2, already empty, stays, which leaves records 0
  // to 2, and 3 * 24 = 72 bytes.
  EXPECT_EQ(mFile->GetFilesTable().GetRecordCount(), 3u) << "the last record goes";
  EXPECT_EQ(mFile->GetFilesTable().GetLength(), 72u);
}

TEST_P(EmbeddedFileTest, GrowingClearsTheRestOfTheLastCluster) {
  Make(1024);
  auto old = New(Code(1, 3));
  WriteAt(*old, 0, std::string(2048, '\xEE'));
  old->Flush();
  // This file takes the cluster after the old one's. Without it the freed clusters would be the
  // container's last and be cut off, and their old bytes could not turn up in the new file.
  auto keeper = New(Code(3, 3));
  // Clusters 3 and 4 are free again and hold the old bytes.
  old->ThrowOut();
  auto f = New(Code(2, 3));
  const FBL_FileRecord created = f->GetRecord();
  WriteAt(*f, 0, std::string(1500, '\x11'));
  f->Flush();
  EXPECT_EQ(f->GetRecord().mClusterCount, 2u);
  EXPECT_EQ(f->GetRecord().mLength, 1500u);
  // The count starts at 1, so this asks for the cluster that follows the first.
  const u32 second = mFile->FindNthClusterInFile(f.get(), 2);
  // Writing inside the length allocates nothing and leaves the record as it is.
  mFile->GetFilesTable().Flush();
  const FBL_FileRecord before = mFile->GetFilesTable().GetFileRecord(f->GetRecordIndex());
  WriteAt(*f, 100, "abc");
  f->Flush();
  const FBL_FileRecord after = mFile->GetFilesTable().GetFileRecord(f->GetRecordIndex());
  EXPECT_EQ(after.mClusterCount, before.mClusterCount);
  EXPECT_EQ(after.mLength, before.mLength);
  EXPECT_EQ(created.mFirstCluster, after.mFirstCluster);
  EXPECT_EQ(second, 4u);
  f.reset();
  old.reset();
  keeper.reset();
  CloseContainer();
  const std::vector<u8> disk = ReadWholeFile(mPath);
  const u64 at = 1024 + u64(second - 1) * 1024;
  // Of the 1500 bytes, 1024 fill the first cluster and 476 go here. The rest of the cluster must
  // read zero, not 0xEE from its earlier owner.
  for (u32 i = 0; i < 476; ++i) ASSERT_EQ(disk[at + i], 0x11) << i;
  for (u32 i = 476; i < 1024; ++i) ASSERT_EQ(disk[at + i], 0) << i;
}

TEST_P(EmbeddedFileTest, ShrinkingFreesTheClustersBeyondTheLength) {
  Make(1024);
  auto f = New(Code(1, 3));
  WriteAt(*f, 0, Pattern(3000, 1));
  f->Flush();
  // Two clusters serve the container itself, for the FAT and the files table, and 3000 bytes take
  // three more.
  EXPECT_EQ(mFile->GetClusterCount(), 5u);
  f->SetLength(1024);
  EXPECT_EQ(f->GetRecord().mClusterCount, 1u);
  EXPECT_EQ(mFile->GetClusterCount(), 3u) << "the freed clusters were the container's last";
  f->SetLength(0);
  EXPECT_EQ(f->GetRecord().mClusterCount, 1u) << "the first cluster stays";
  EXPECT_EQ(f->GetLength(), 0u);
  f->SetLength(2100);
  // 2100 bytes are 52 more than two clusters hold, so a third is needed.
  EXPECT_EQ(f->GetRecord().mClusterCount, 3u);
}

TEST_P(EmbeddedFileTest, ALengthNoChainCanHoldIsRefused) {
  Make(1024);
  auto f = New(Code(1, 3));
  // Rounding the first length up to whole clusters would overflow 64 bits. The second needs
  // exactly 4294967295 clusters, the largest 32-bit number. Both must be refused before the record
  // changes.
  for (u64 length : {~u64(0), u64(0xFFFFFFFF) * 1024}) {
    try {
      f->SetLength(length);
      ADD_FAILURE() << length;
    } catch (const xFBL_Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), ERR_DATAFILE) << length;
    }
    EXPECT_EQ(f->GetRecord().mLength, 0u);
    EXPECT_EQ(f->GetRecord().mClusterCount, 1u);
  }
}

TEST_P(EmbeddedFileTest, ChangeNameCodeReplacesOnlyAnExistingFile) {
  Make(1024);
  {
    auto a = New(Code(1, -1));
    WriteAt(*a, 0, Pattern(2000, 2));
    auto b = New(Code(2, 3));
    WriteAt(*b, 0, Pattern(5000, 3));
  }
  EXPECT_FALSE(mFile->ChangeNameCode(Code(1, -1), Code(7, 3), true)) << "no file has the new name";
  EXPECT_FALSE(mFile->ChangeNameCode(Code(1, -1), Code(2, 3), false)) << "replacing not asked";
  EXPECT_FALSE(mFile->ChangeNameCode(Code(1, -1), Code(1, -1), true));
  EXPECT_TRUE(mFile->ChangeNameCode(Code(1, -1), Code(2, 3), true));
  // The files table and the renamed file: the one that had the name before is gone.
  EXPECT_EQ(mFile->GetHeader().mFileCount, 2u);
  Reopen();
  FBL_EmbededFile old(mFile.get(), Code(1, -1)), renamed(mFile.get(), Code(2, 3));
  EXPECT_FALSE(old.ExistsOnDisk());
  renamed.Open();
  EXPECT_EQ(ReadAll(renamed), Pattern(2000, 2));
}

TEST_P(EmbeddedFileTest, ThrowOutClearsTheRecordBeforeItFreesTheChain) {
  Make(1024);
  auto keep = New(Code(1, 3));
  auto gone = New(Code(2, 3));
  // With a file behind it, the deleted one has a middle record, which is zeroed in place instead
  // of cut off.
  auto last = New(Code(3, 3));
  WriteAt(*gone, 0, Pattern(3000, 4));
  gone->Flush();
  const u32 first = gone->GetRecord().mFirstCluster;
  const i32 index = gone->GetRecordIndex();
  // Puts everything so far on disk, so the first write allowed below belongs to the deletion.
  mFile->Flush();
  {
    // The process stops after the first write reaches the disk.
    DiskFault fault(FBL_DiskOperation::kWrite, EIO, 1);
    EXPECT_THROW(gone->ThrowOut(), xFBL_Exception);
  }
  const std::vector<u8> disk = ReadWholeFile(mPath);
  const u64 record = TableOffset() + 24 * u64(index);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(disk[record + i], 0) << "the record is cleared on disk";
  // The FAT starts at byte 1024 with 4 bytes for each cluster. In the opposite order a stop could
  // leave a record pointing at free clusters, which another file might then be given; this way
  // clusters are at worst lost.
  EXPECT_NE(FBL_LoadU32(&disk[1024 + 4 * (first - 1)], Swapped()), 0u) << "its clusters are not free yet";
  // The disk works again: the work is finished and nothing is lost but clusters.
  keep.reset();
  gone.reset();
  last.reset();
  ExpectOnlyLeftovers();
}

TEST_P(EmbeddedFileTest, OnlyAnExplicitFlushOrCloseSyncs) {
  Make(1024);
  auto shrunk = New(Code(1, 3));
  auto gone = New(Code(2, 3));
  auto grown = New(Code(3, 3));
  WriteAt(*shrunk, 0, Pattern(3000, 7));
  WriteAt(*gone, 0, Pattern(3000, 8));
  shrunk->Flush();
  gone->Flush();
  {
    // Every device sync fails: allocating, shrinking, deleting and renaming write their
    // steps in order (the crash-state tests prove the order) without one.
    DiskFault fault(FBL_DiskOperation::kFlush, EIO);
    WriteAt(*grown, 0, Pattern(9000, 9));
    grown->Flush();
    shrunk->SetLength(1000);
    gone->ThrowOut();
    EXPECT_TRUE(grown->ChangeName(Code(4, 3)));
    // The fault is armed for every sync, so a count of zero proves that none was asked for.
    EXPECT_EQ(fault.Failed(), 0);
    // The container's flush syncs, and reports the failure.
    EXPECT_THROW(mFile->Flush(), xFBL_Exception);
    EXPECT_EQ(fault.Failed(), 1);
  }
  mFile->Flush();
  shrunk.reset();
  gone.reset();
  grown.reset();
  Reopen();
  FBL_EmbededFile renamed(mFile.get(), Code(4, 3));
  renamed.Open();
  EXPECT_EQ(ReadAll(renamed), Pattern(9000, 9));
}

TEST_P(EmbeddedFileTest, EncipheredFilesKeepWholeUnits) {
  Make(1024);
  FBL_TSharablePtr<FBL_Encryption> enc(new TestCipher(FBL_Encryption::kEncrypt));
  FBL_TSharablePtr<FBL_Encryption> dec(new TestCipher(FBL_Encryption::kDecrypt));
  auto f = New(Code(1, 3));
  f->SetEncryptor(enc, FBL_Encryption::kEncrypt);
  f->SetEncryptor(dec, FBL_Encryption::kDecrypt);
  const std::string data = Pattern(3072, 5);
  WriteAt(*f, 0, data);
  f->Flush();
  f->SetLength(1100);
  // A shortened file is cut only after a whole unit, 1024 bytes here: 1100 lies in the second
  // unit, so both stay.
  EXPECT_EQ(f->GetLength(), 2048u);
  EXPECT_EQ(ReadAll(*f), data.substr(0, 2048));
  f->SetLength(0);
  EXPECT_EQ(f->GetLength(), 0u);
  f->SetLength(1500);
  // The added bytes are read through the decryptor, so they must be stored enciphered to come back
  // as zeros.
  EXPECT_EQ(ReadAll(*f), std::string(1500, '\0')) << "grown with enciphered zeros";
  // A cut inside the last, partial unit keeps the unit: the file never grows by it.
  f->SetLength(1200);
  // Rounding 1200 up would give 2048, more than the file has, so the length stays.
  EXPECT_EQ(f->GetLength(), 1500u);
  EXPECT_EQ(ReadAll(*f), std::string(1500, '\0'));
}

TEST_P(EmbeddedFileTest, ChangeEncryptionReenciphersTheWholeFile) {
  Make(1024);
  FBL_TSharablePtr<FBL_Encryption> enc(new TestCipher(FBL_Encryption::kEncrypt, 0x21));
  FBL_TSharablePtr<FBL_Encryption> dec(new TestCipher(FBL_Encryption::kDecrypt, 0x21));
  FBL_TSharablePtr<FBL_Encryption> enc2(new TestCipher(FBL_Encryption::kEncrypt, 0x77));
  FBL_TSharablePtr<FBL_Encryption> dec2(new TestCipher(FBL_Encryption::kDecrypt, 0x77));
  const std::string data = Pattern(2500, 6);
  {
    auto f = New(Code(1, 3));
    WriteAt(*f, 0, data);
    f->Flush();
    // The first argument is checked against the cipher in use; the other two are the new pair.
    f->ChangeEncryption(dec, enc, dec);
    EXPECT_EQ(f->GetDecryptor().get(), nullptr) << "a plain file takes no check cipher";
    f->ChangeEncryption(nullptr, enc, dec);
    EXPECT_EQ(f->GetLength(), 3072u) << "the last unit is whole";
    f->ChangeEncryption(dec2, enc2, dec2);
    EXPECT_EQ(f->GetDecryptor().get(), dec.get()) << "a wrong check changes nothing";
    // The check now matches the cipher in use, so the content is deciphered with the old pair and
    // stored with the second.
    f->ChangeEncryption(dec, enc2, dec2);
  }
  CloseContainer();
  const std::vector<u8> disk = ReadWholeFile(mPath);
  // Byte 3072 is where cluster 3 begins, the first one given to a file.
  EXPECT_NE(std::string(disk.begin() + 3072, disk.begin() + 3072 + 100), data.substr(0, 100)) << "enciphered on disk";
  Reopen();
  FBL_EmbededFile f(mFile.get(), Code(1, 3));
  f.SetEncryptor(enc2, FBL_Encryption::kEncrypt);
  f.SetEncryptor(dec2, FBL_Encryption::kDecrypt);
  f.Open();
  // The bytes added to complete the last unit, 3072 - 2500 = 572, read as zeros.
  EXPECT_EQ(ReadAll(f), data + std::string(3072 - 2500, '\0'));
}

TEST_P(EmbeddedFileTest, DumpFilesListsTheFilesInUse) {
  Make(1024);
  const std::string listing = mFolder.Item("listing.txt");
  FBL_FileSpec location;
  ASSERT_EQ(FBL_PathToFileSpec(listing.c_str(), &location), 0);
  auto text = [&] {
    std::ifstream in(listing, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  mFile->GetFilesTable().DumpFiles(&location);
  EXPECT_EQ(text(), "Files Table        0\t0\n");
  {
    auto a = New(Code(12, 5, 3));
    // An id above 2147483647 and the largest sub number show that both are printed unsigned.
    auto b = New(Code(4000000000u, -2, 65535));
  }
  mFile->GetFilesTable().DumpFiles(&location);
  // The second listing replaces the first in the file, and it includes files that are closed.
  EXPECT_EQ(text(), "Files Table        0\t0\nIndex \t\t\t\t12\t3\nLocks file \t\t4000000000\t65535\n");
}

TEST(FilesTable, KindLabels) {
  const struct {
    i16 kind;
    const char* label;
  } cases[] = {{-5, "Join Table \t\t"}, {-4, "Tmp File2 (used for type conversion)"}, {-3, "Temporary table \t"},
               {-2, "Locks file \t\t"}, {-1, "Tmp file \t\t\t"}, {0, ""}, {1, "Files Table        "},
               {2, "Domain             "}, {3, "Table \t\t\t\t"}, {4, "Link \t\t\t\t"}, {5, "Index \t\t\t\t"},
               {6, "Index2             "}, {7, "BLOB file\t\t \t"}, {8, ""}, {9, "Custom domain      "},
               {10, "Nulls \t\t\t\t"}, {11, "Descriptors \t\t"}, {12, ""}, {-6, ""}, {-7, ""}, {14, ""}};
  // Compares the text to the last blank and tab, since they are part of the label. Kinds without a
  // label give an empty string, not null.
  for (const auto& c : cases) EXPECT_STREQ(FBL_FilesTableEmb::EmbTypeToString(c.kind), c.label) << c.kind;
}

TEST(NameCode, FieldsKeepTheirPlaces) {
  const u64 code = FBL_MakeNameCode(0x01020304, -3, 0x0506);
  // The id takes the upper 32 bits, then 16 for the kind and 16 for the sub number. The kind -3
  // becomes FFFD and must not spread its sign into the id above it.
  EXPECT_EQ(code, 0x01020304FFFD0506ull);
  EXPECT_EQ(FBL_NameCodeId(code), 0x01020304u);
  EXPECT_EQ(FBL_NameCodeKind(code), -3);
  EXPECT_EQ(FBL_NameCodeSub(code), 0x0506);
  FBL_FileRecord r;
  r.mFirstCluster = 7;
  r.mClusterCount = 2;
  // Both halves are set, so swapping or losing one would show.
  r.mLength = 0x0000000100000002ull;
  r.mNameCode = code;
  u8 bytes[24];
  FBL_EncodeFileRecord(r, bytes, true);
  // Big-endian layout of a record: 4 bytes first cluster, 4 bytes cluster count, 8 bytes length, 8
  // bytes name code, together 24.
  const u8 big[24] = {0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3, 4, 0xFF, 0xFD, 5, 6};
  EXPECT_EQ(std::memcmp(bytes, big, 24), 0);
  const FBL_FileRecord back = FBL_DecodeFileRecord(big, true);
  EXPECT_EQ(back.mLength, r.mLength);
  EXPECT_EQ(back.mNameCode, code);
}

INSTANTIATE_BYTE_ORDERS(EmbeddedFileTest);

}  // namespace

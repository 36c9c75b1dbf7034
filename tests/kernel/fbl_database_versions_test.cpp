// What the kernel database's files record about themselves and about protection: the
// password hash and its check at open, format versions and the converters that read
// older ones, the schema version, and the data and structure ciphers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/fbl_encryption_key.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_password.h"
#include "kernel/fbl_database.h"
#include "platform/result_codes.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_file_stream.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/kernel_database_fixture.h"

namespace {

class DataBaseVersionsTest : public KernelDataBaseFixture {
 protected:
  FBL_DataFileHeader HeaderOnDisk(const std::string& name) const {
    const std::vector<u8> bytes = ReadWholeFile(mFolder.Item(name));
    return FBL_DecodeHeader(bytes.data(), FBL_IsSwappedOrder(bytes.at(1)));
  }
  // Every file's bytes, to show that nothing was written.
  std::map<std::string, std::vector<u8>> Snapshot() const {
    std::map<std::string, std::vector<u8>> all;
    for (const std::string& name : FilesOnDisk()) all[name] = ReadWholeFile(mFolder.Item(name));
    return all;
  }
  // The converters the double was asked to run, in order.
  static std::vector<std::string> Conversions(const KernelTestDataBase& db) {
    std::vector<std::string> steps;
    for (const std::string& entry : db.mLog)
      if (entry.rfind("convert ", 0) == 0) steps.push_back(entry.substr(8));
    return steps;
  }
  i32 OpenWith(const char* password) {
    KernelTestDataBase db;
    const i32 code = ErrorOf([&] { db.OpenDataBase(&mSpec, password); });
    if (code == 0) db.CloseDataBase();
    return code;
  }
};

FBL_TSharablePtr<FBL_EncryptionKey> Key(const char* text) {
  return FBL_TSharablePtr<FBL_EncryptionKey>(new FBL_EncryptionKey(text, static_cast<u32>(strlen(text))));
}

TEST_P(DataBaseVersionsTest, APasswordGuardsEveryFileThatHoldsItsHash) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    EXPECT_TRUE(db.CheckPassword(nullptr));
    EXPECT_TRUE(db.CheckPassword(""));
    EXPECT_FALSE(db.CheckPassword("x"));
    EXPECT_TRUE(db.SetPassword("", "open sesame"));
    EXPECT_FALSE(db.SetPassword("wrong", "other")) << "a wrong old password changes nothing";
    db.CloseDataBase();
  }
  u32 hash[2];
  OBL_HashPassword(hash, "open sesame");
  for (const char* name : {"Base.qdb", "Base.dat"}) {
    EXPECT_EQ(HeaderOnDisk(name).mPassword[0], hash[0]) << name;
    EXPECT_EQ(HeaderOnDisk(name).mPassword[1], hash[1]) << name;
  }
  EXPECT_EQ(HeaderOnDisk("Base.ind").mPassword[0], 0u) << "the index file keeps its words";

  // Without the BLOB file only the description and main files count.
  for (const char* wrong : {static_cast<const char*>(nullptr), "", "open", "open sesame!"})
    EXPECT_EQ(OpenWith(wrong), ERR_WRONG_PASSWORD) << (wrong ? wrong : "null");
  EXPECT_EQ(OpenWith("opensesame"), 0) << "blanks and tabs do not count";
  EXPECT_EQ(OpenWith(" open\tsesame "), 0);

  // A BLOB file made later takes the hash.
  {
    KernelTestDataBase db;
    db.OpenDataBase(&mSpec, "open sesame");
    db.GetBLOB_DataFile();
    db.CloseDataBase();
  }
  EXPECT_EQ(HeaderOnDisk("Base.blb").mPassword[0], hash[0]);
  EXPECT_EQ(HeaderOnDisk("Base.blb").mPassword[1], hash[1]);
  EXPECT_EQ(OpenWith("open sesame"), 0);
  EXPECT_EQ(OpenWith(nullptr), ERR_WRONG_PASSWORD);

  // A BLOB file on disk with another hash refuses the open.
  {
    const std::vector<u8> bytes = ReadWholeFile(mFolder.Item("Base.blb"));
    const u8 zero[8] = {0};
    PatchFile(mFolder.Item("Base.blb"), 28, zero, 8);
    EXPECT_EQ(OpenWith("open sesame"), ERR_WRONG_PASSWORD);
    PatchFile(mFolder.Item("Base.blb"), 28, &bytes[28], 8);
  }

  // Back to no password.
  {
    KernelTestDataBase db;
    db.OpenDataBase(&mSpec, "open sesame");
    EXPECT_TRUE(db.SetPassword("open sesame", ""));
    db.CloseDataBase();
  }
  EXPECT_EQ(OpenWith(nullptr), 0);
  EXPECT_EQ(OpenWith("open sesame"), ERR_WRONG_PASSWORD);
  ExpectSoundFiles();
}

TEST_P(DataBaseVersionsTest, APasswordOfBlanksIsNoPassword) {
  // Blanks and tabs do not count: a password of nothing else is the empty one.
  {
    KernelTestDataBase db;
    Create(db, 4);
    db.GetBLOB_DataFile();
    db.CloseDataBase();
  }
  EXPECT_EQ(OpenWith(" \t "), 0);
  {
    KernelTestDataBase db;
    db.OpenDataBase(&mSpec, nullptr);
    EXPECT_TRUE(db.SetPassword("  ", "pw"));
    EXPECT_TRUE(db.SetPassword("pw", "\t"));
    db.CloseDataBase();
  }
  for (const char* name : {"Base.qdb", "Base.dat", "Base.blb"}) EXPECT_EQ(HeaderOnDisk(name).mPassword[0], 0u) << name;
  EXPECT_EQ(OpenWith(nullptr), 0);
  EXPECT_EQ(OpenWith(" "), 0);
  EXPECT_EQ(OpenWith("pw"), ERR_WRONG_PASSWORD);

  // A file whose blank password was stored as the hash of blanks opens without one.
  u32 blanks[2];
  OBL_HashPassword(blanks, " ");
  u8 words[8];
  for (const char* name : {"Base.qdb", "Base.dat", "Base.blb"}) {
    const bool swap = FBL_IsSwappedOrder(ReadWholeFile(mFolder.Item(name)).at(1));
    FBL_StoreU32(words, blanks[0], swap);
    FBL_StoreU32(words + 4, blanks[1], swap);
    PatchFile(mFolder.Item(name), 28, words, 8);
  }
  for (const char* none : {static_cast<const char*>(nullptr), "", "\t"})
    EXPECT_EQ(OpenWith(none), 0) << (none ? none : "null");
  EXPECT_EQ(OpenWith("pw"), ERR_WRONG_PASSWORD);
}

TEST_P(DataBaseVersionsTest, AMainFileMadeAgainCarriesTheHash) {
  {
    KernelTestDataBase db;
    Create(db, 2);
    db.SetPassword(nullptr, "pw");
    db.SetSchemaVersion(5);
    db.CloseDataBase();
  }
  fs::remove(mFolder.Item("Base.dat"));
  EXPECT_EQ(OpenWith(nullptr), ERR_WRONG_PASSWORD);
  EXPECT_FALSE(fs::exists(mFolder.Item("Base.dat"))) << "a wrong password makes no file";
  EXPECT_EQ(OpenWith("pw"), 0);
  EXPECT_EQ(HeaderOnDisk("Base.dat").mPassword[0], HeaderOnDisk("Base.qdb").mPassword[0]);
  EXPECT_EQ(HeaderOnDisk("Base.dat").mPassword[1], HeaderOnDisk("Base.qdb").mPassword[1]);
  EXPECT_EQ(HeaderOnDisk("Base.dat").mVersion, 0x00050000u | kFBL_FormatVersion);
  EXPECT_EQ(OpenWith("pw"), 0);
  EXPECT_EQ(OpenWith(nullptr), ERR_WRONG_PASSWORD);
}

TEST_P(DataBaseVersionsTest, AWrongPasswordIsRefusedBeforeAnythingIsWritten) {
  // A current database and an old one, whose open would convert its file records and
  // run the converters.
  u32 hash[2];
  OBL_HashPassword(hash, "pw");
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "format 0x189" : "current format");
    if (old) {
      WriteOldFormatContainer(DescriptionPath(), 0x00010189, Order(), hash);
    } else {
      KernelTestDataBase db;
      Create(db, 4);
      db.SetPassword(nullptr, "pw");
      db.GetBLOB_DataFile();
      db.CloseDataBase();
    }
    const auto before = Snapshot();
    KernelTestDataBase db;
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, "not pw"); }), ERR_WRONG_PASSWORD);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(Ran(db, "MakeSystemTables(open)"));
    EXPECT_TRUE(Conversions(db).empty());
    ExpectNothingHeld(db);
    for (const std::string& name : FilesOnDisk()) fs::remove(mFolder.Item(name));
  }
}

TEST_P(DataBaseVersionsTest, EachOldFormatGoesToItsConverters) {
  const struct {
    u16 format;
    std::vector<std::string> steps;
  } cases[] = {
      {1, {"10_12", "12_121", "121_124"}}, {0x12, {"12_121", "121_124"}}, {0x121, {"121_124"}},
      {0x124, {"124_18"}},                 {0x180, {"18_186"}},           {0x186, {"186_189", "189_19"}},
      {0x189, {"189_19+schema"}},          {0x150, {}},                   {0x100, {}},
  };
  const u32 noPassword[2] = {0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    WriteOldFormatContainer(DescriptionPath(), 0x00030000u | c.format, Order(), noPassword);
    KernelTestDataBase db;
    const i32 code = ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); });
    EXPECT_EQ(Conversions(db), c.steps);
    if (c.steps.empty()) {
      EXPECT_EQ(code, ERR_CANT_READ_DOMAIN);
      ExpectNothingHeld(db);
      continue;
    }
    ASSERT_EQ(code, 0);
    db.CloseDataBase();
    // The converted file carries the current format (the schema version kept) and is
    // read as such from now on.
    EXPECT_EQ(HeaderOnDisk("Base.qdb").mVersion, 0x00030000u | kFBL_FormatVersion);
    KernelTestDataBase again;
    again.OpenDataBase(&mSpec, nullptr);
    EXPECT_TRUE(Conversions(again).empty());
    EXPECT_TRUE(Ran(again, "ReadSysItem"));
    again.CloseDataBase();
    ExpectSoundFiles();
  }
}

TEST_P(DataBaseVersionsTest, TheLastConverterOfAChainDecides) {
  const u32 noPassword[2] = {0, 0};
  const struct {
    const char* declining;
    i32 code;
  } cases[] = {{"10_12", 0}, {"12_121", 0}, {"121_124", ERR_CANT_READ_DOMAIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declining);
    WriteOldFormatContainer(DescriptionPath(), 0x00010001u, Order(), noPassword);
    KernelTestDataBase db;
    db.mConverterResults[c.declining] = false;
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), c.code);
    EXPECT_EQ(Conversions(db), (std::vector<std::string>{"10_12", "12_121", "121_124"}));
    if (c.code == 0) db.CloseDataBase();
    EXPECT_EQ(HeaderOnDisk("Base.qdb").GetFormatVersion(), c.code == 0 ? kFBL_FormatVersion : 1);
  }
}

TEST_P(DataBaseVersionsTest, ConvertedFilesKeepTheirWideRecordsWhenTheSchemaConversionFails) {
  // A mode-2 database of format 0x180: the open widens the file records of both
  // files; the schema's converter then fails.
  const u32 noPassword[2] = {0, 0};
  WriteOldFormatContainer(DescriptionPath(), 0x00010180u, Order(), noPassword, 2);
  WriteOldFormatContainer(mFolder.Item("Base.dat"), 0x00010180u, Order(), noPassword, 2);
  {
    KernelTestDataBase db;
    db.mConverterResults["18_186"] = false;
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), ERR_CANT_READ_DOMAIN);
    ExpectNothingHeld(db);
  }
  // The main file carries the current format with its new records; its contents
  // stay readable whatever becomes of the schema's conversion.
  EXPECT_EQ(HeaderOnDisk("Base.dat").mRecordMark, kFBL_RecordMarkConverted);
  EXPECT_EQ(HeaderOnDisk("Base.dat").mVersion, 0x00010000u | kFBL_FormatVersion);
  const std::vector<std::string> problems = CheckContainerFile(mFolder.Item("Base.dat"));
  EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);

  // The description keeps its old version word, which chooses the converters, over
  // records already widened: the next open reads them as they are and converts.
  EXPECT_EQ(HeaderOnDisk(DescriptionPath()).mRecordMark, kFBL_RecordMarkConverted);
  EXPECT_EQ(HeaderOnDisk(DescriptionPath()).mVersion, 0x00010180u);
  {
    KernelTestDataBase db;
    db.OpenDataBase(&mSpec, nullptr);
    db.CloseDataBase();
  }
  EXPECT_EQ(HeaderOnDisk(DescriptionPath()).mVersion, 0x00010000u | kFBL_FormatVersion);
  for (const std::string& path : {DescriptionPath(), mFolder.Item("Base.dat")}) {
    const std::vector<std::string> found = CheckContainerFile(path);
    EXPECT_TRUE(found.empty()) << path << ": " << (found.empty() ? "" : found[0]);
  }
}

TEST_P(DataBaseVersionsTest, FilesMadeAgainInAnOldDatabaseAreReadAsWhatTheyAre) {
  // A mode-4 database of format 0x180 without its main and index files: the open makes
  // them anew (in the current format), and the schema's converter then fails.
  const u32 noPassword[2] = {0, 0};
  WriteOldFormatContainer(DescriptionPath(), 0x00020180u, Order(), noPassword, 4);
  {
    KernelTestDataBase db;
    db.mConverterResults["18_186"] = false;
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), ERR_CANT_READ_DOMAIN);
  }
  for (const char* name : {"Base.dat", "Base.ind"})
    EXPECT_EQ(HeaderOnDisk(name).mVersion, 0x00020000u | kFBL_FormatVersion) << name;
  // The next open reads them as they are and converts the schema.
  KernelTestDataBase db;
  db.OpenDataBase(&mSpec, nullptr);
  EXPECT_EQ(Conversions(db), std::vector<std::string>{"18_186"});
  db.CloseDataBase();
  ExpectSoundFiles();
}

TEST_P(DataBaseVersionsTest, OldSchemasAreReadFromTheDescriptionStream) {
  KernelTestDataBase db;
  Create(db, 1);
  {
    FBL_FileStream stream(db.GetDescription_DataFile(), FBL_MakeNameCode(1, 2, 0));
    stream.Create();
    stream.Open();
    stream.Write("old schema", 10);
    stream.Close();
  }
  const u32 saved = FBL_DataBase::sReadDomainAs;
  for (const u32 as : {1u, 0x186u, 0x189u}) {
    db.mLog.clear();
    db.mReadFromStream.clear();
    FBL_DataBase::sReadDomainAs = as;
    db.ReadDomain();
    const bool fromStream = as <= 0x186;
    EXPECT_EQ(db.mLog, std::vector<std::string>{fromStream ? "GetFrom" : "ReadSysItem"}) << as;
    EXPECT_EQ(db.mReadFromStream, fromStream ? "old schema" : "");
    EXPECT_EQ(db.GetDescriptionStream(), nullptr);
  }
  FBL_DataBase::sReadDomainAs = saved;
  db.CloseDataBase();
}

TEST_P(DataBaseVersionsTest, TheSchemaVersionReachesEveryFile) {
  KernelTestDataBase db;
  EXPECT_EQ(db.GetSchemaVersion(), 0);
  EXPECT_EQ(ErrorOf([&] { db.SetSchemaVersion(3); }), ERR_DATABASE_NOT_OPENED);
  Create(db, 4);
  EXPECT_EQ(db.GetSchemaVersion(), 1);
  db.GetBLOB_DataFile();
  db.SetSchemaVersion(7);
  EXPECT_EQ(db.GetSchemaVersion(), 7);
  db.CloseDataBase();
  for (const std::string& name : FilesOnDisk()) EXPECT_EQ(HeaderOnDisk(name).mVersion, 0x00070000u | 400u) << name;

  // A read-only index file keeps its word; the others take the new one.
  {
    DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES, 2, true);
    db.OpenDataBase(&mSpec, nullptr);
  }
  ASSERT_FALSE(db.IsReadOnly());
  db.SetSchemaVersion(8);
  db.CloseDataBase();
  for (const std::string& name : FilesOnDisk())
    EXPECT_EQ(HeaderOnDisk(name).mVersion, (name == "Base.ind" ? 0x00070000u : 0x00080000u) | 400u) << name;
}

TEST_P(DataBaseVersionsTest, AReadOnlyDatabaseRefusesHeaderChanges) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    db.GetBLOB_DataFile();
    db.CloseDataBase();
  }
  const auto before = Snapshot();
  KernelTestDataBase db;
  {
    DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES);
    db.OpenDataBase(&mSpec, nullptr);
  }
  ASSERT_TRUE(db.IsReadOnly());
  EXPECT_EQ(ErrorOf([&] { db.SetPassword(nullptr, "pw"); }), kFBL_WritePermission);
  EXPECT_EQ(ErrorOf([&] { db.SetSchemaVersion(9); }), kFBL_WritePermission);
  EXPECT_EQ(ErrorOf([&] { db.ChangeStructureEncryption(nullptr, Key("k")); }), kFBL_WritePermission);
  db.CloseDataBase();
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(OpenWith(nullptr), 0);
}

TEST_P(DataBaseVersionsTest, DataCiphersFollowTheirKey) {
  KernelTestDataBase db;
  db.SetEncryption(Key("data key"));
  EXPECT_TRUE(db.GetDataEncryptor());
  EXPECT_TRUE(db.GetDataDecryptor());
  EXPECT_TRUE(db.IsEncrypted());
  Create(db, 4);
  db.CloseDataBase();

  // A wrong key, or none, is refused by the schema read; the right one opens.
  for (const char* key : {"other key", ""}) {
    KernelTestDataBase other;
    other.SetEncryption(Key(key));
    EXPECT_EQ(ErrorOf([&] { other.OpenDataBase(&mSpec, nullptr); }), ERR_WRONG_ENCRYPTION_KEY) << key;
    ExpectNothingHeld(other);
  }
  {
    KernelTestDataBase right;
    right.SetEncryption(Key("data key"));
    right.OpenDataBase(&mSpec, nullptr);
    right.CloseDataBase();
  }

  // A key of length 0 removes the ciphers; the property answers then.
  db.SetEncryption(Key(""));
  EXPECT_FALSE(db.GetDataEncryptor());
  EXPECT_FALSE(db.GetDataDecryptor());
  EXPECT_FALSE(db.IsEncrypted());
  db.mStore.mElements.clear();
  db.SetSysItem(&db.mStore);
  db.SetDataBaseRecID(db.mStore.CreateElement(0, 1));
  db.mStore.SetProperty(db.GetDataBaseRecID(), kOBL_PropDbEncrypted, "1");
  EXPECT_TRUE(db.IsEncrypted());
  db.mStore.SetProperty(db.GetDataBaseRecID(), kOBL_PropDbEncrypted, "256");
  EXPECT_FALSE(db.IsEncrypted()) << "only the low byte counts";
  db.SetSysItem(nullptr);
}

TEST_P(DataBaseVersionsTest, StructureEncryptionIsSetChangedAndRemoved) {
  KernelTestDataBase db;
  db.SetStructureEncryption(Key(""));
  EXPECT_FALSE(db.GetStructureEncryptor()) << "an empty key is no key";
  EXPECT_FALSE(db.GetStructureDecryptor());
  Create(db, 4);
  EXPECT_FALSE(db.IsStructureEncrypted());

  // Set: the schema table is enciphered, the property and the header flag record it.
  db.ChangeStructureEncryption(nullptr, Key("structure"));
  EXPECT_EQ(db.mStore.mReEncryptions, 1u);
  EXPECT_TRUE(db.IsStructureEncrypted());
  EXPECT_EQ(db.mStore.Value(db.GetDataBaseRecID(), kOBL_PropStructureEncrypted), "1");
  db.CloseDataBase();
  EXPECT_EQ(HeaderOnDisk("Base.qdb").mStructureEncrypted, 1u);

  // Without the key the description is refused, with it it opens.
  {
    KernelTestDataBase other;
    EXPECT_EQ(ErrorOf([&] { other.OpenDataBase(&mSpec, nullptr); }), ERR_WRONG_STRUCTURE_KEY);
    ExpectNothingHeld(other);
  }
  KernelTestDataBase keyed;
  keyed.SetStructureEncryption(Key("structure"));
  keyed.OpenDataBase(&mSpec, nullptr);
  EXPECT_TRUE(keyed.IsStructureEncrypted());

  // Changed: the old key must be the right one.
  EXPECT_EQ(ErrorOf([&] { keyed.ChangeStructureEncryption(Key("wrong"), Key("new")); }), ERR_WRONG_STRUCTURE_KEY);
  EXPECT_EQ(ErrorOf([&] { keyed.ChangeStructureEncryption(Key(""), Key("new")); }), ERR_WRONG_STRUCTURE_KEY);
  keyed.ChangeStructureEncryption(Key("structure"), Key("new"));
  EXPECT_TRUE(keyed.GetStructureEncryptor()->IsEqual(FBL_CreateEncryptor(kFBL_Blowfish, Key("new"),
                                                                         FBL_Encryption::kEncrypt)));
  // Removed: an empty new key.
  keyed.ChangeStructureEncryption(Key("new"), Key(""));
  EXPECT_FALSE(keyed.GetStructureEncryptor());
  EXPECT_EQ(keyed.mStore.Value(keyed.GetDataBaseRecID(), kOBL_PropStructureEncrypted), "0");
  keyed.CloseDataBase();
  EXPECT_EQ(HeaderOnDisk("Base.qdb").mStructureEncrypted, 0u);
  EXPECT_EQ(OpenWith(nullptr), 0);
  ExpectSoundFiles();
}

TEST_P(DataBaseVersionsTest, AStructureKeyChangeThatFailsKeepsTheOldKey) {
  // The key stays with the object across close and open.
  KernelTestDataBase db;
  Create(db, 4);
  db.ChangeStructureEncryption(nullptr, Key("old"));
  db.CloseDataBase();

  // The schema table cannot be enciphered anew: the database keeps the key its
  // structure is enciphered with, and opens with it again.
  db.OpenDataBase(&mSpec, nullptr);
  db.mStore.mReEncryptionFailure = kFBL_DiskFull;
  EXPECT_EQ(ErrorOf([&] { db.ChangeStructureEncryption(Key("old"), Key("new")); }), kFBL_DiskFull);
  EXPECT_EQ(ErrorOf([&] { db.ChangeStructureEncryption(Key("old"), Key("")); }), kFBL_DiskFull);
  const FBL_TSharablePtr<FBL_Encryption> oldCipher(FBL_CreateEncryptor(kFBL_Blowfish, Key("old"), FBL_Encryption::kEncrypt));
  ASSERT_TRUE(db.GetStructureEncryptor());
  EXPECT_TRUE(db.GetStructureEncryptor()->IsEqual(oldCipher));
  EXPECT_TRUE(db.GetStructureDecryptor());
  db.mStore.mReEncryptionFailure = 0;
  db.CloseDataBase();
  EXPECT_EQ(HeaderOnDisk("Base.qdb").mStructureEncrypted, 1u);
  db.OpenDataBase(&mSpec, nullptr);
  EXPECT_TRUE(db.mStore.GetEncryptor()->IsEqual(oldCipher)) << "the schema table is read with the old key";
  db.ChangeStructureEncryption(Key("old"), Key("new"));
  db.CloseDataBase();
}

INSTANTIATE_DATABASE_BYTE_ORDERS(DataBaseVersionsTest);

}  // namespace

// The kernel database's files and life cycle: which files each mode makes and serves
// each role with, the BLOB file made on first use, missing siblings made anew at open,
// the temporary data file when the index file is read-only, create over an existing
// database, opens that fail (and leave nothing open or locked), the read-only state,
// and containers that stay sound through flush and close.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "kernel/fbl_database.h"
#include "kernel/bf_numeric.h"
#include "kernel/fbl_database_file.h"
#include "kernel/fbl_table.h"
#include "platform/file_service.h"
#include "platform/result_codes.h"
#include "platform/temporary_folder.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_embedded_file.h"
#include "tests/support/container_check.h"
#include "tests/support/crash_states.h"
#include "tests/support/disk_faults.h"
#include "tests/support/error_of.h"
#include "tests/support/kernel_database_doubles.h"
#include "tests/support/kernel_database_fixture.h"
#include "tests/support/scratch_folder.h"

namespace {

using KernelDataBaseTest = KernelDataBaseFixture;

struct ModeCase {
  FBL_DbMode mode;       // as asked
  FBL_DbMode stored;     // as made
  const char* main;      // the file of each role
  const char* blob;
  const char* index;
};

const ModeCase kModes[] = {
    {1, 1, "Base.qdb", "Base.qdb", "Base.qdb"}, {2, 2, "Base.dat", "Base.dat", "Base.dat"},
    {3, 3, "Base.dat", "Base.dat", "Base.ind"}, {4, 4, "Base.dat", "Base.blb", "Base.ind"},
    {5, 5, "Base.qdb", "Base.qdb", "Base.ind"}, {6, 6, "Base.qdb", "Base.blb", "Base.ind"},
    {7, 7, "Base.qdb", "Base.blb", "Base.qdb"}, {8, 8, "Base.dat", "Base.blb", "Base.dat"},
    {0, 4, "Base.dat", "Base.blb", "Base.ind"}, {9, 4, "Base.dat", "Base.blb", "Base.ind"},
};

TEST_P(KernelDataBaseTest, EachModeMakesItsFilesAndServesItsRoles) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    for (const std::string& name : FilesOnDisk()) fs::remove(mFolder.Item(name));
    const bool separateBlob = std::string(c.blob) == "Base.blb";
    const bool separateIndex = std::string(c.index) == "Base.ind";
    const bool separateMain = std::string(c.main) == "Base.dat";

    // After create: the description and the separate main and index files, no BLOB file.
    Names made = {"Base.qdb", c.main, c.index};
    {
      KernelTestDataBase db;
      Create(db, c.mode);
      EXPECT_EQ(FilesOnDisk(), made);
      EXPECT_EQ(db.GetMode(), c.stored);
      EXPECT_EQ(db.GetDescription_DataFile()->GetClusterSize(), separateMain ? 4096u : 8192u);
      EXPECT_EQ(db.GetSegmentSize(), 8192u);
      EXPECT_EQ(NameOf(db.GetMain_DataFile()), c.main);
      EXPECT_EQ(NameOf(db.GetTemporaryDataFile(true)), c.index);
      FBL_DataBaseFile* table = db.GetFile(FBL_MakeNameCode(40, 3, 0));
      FBL_DataBaseFile* system = db.GetFile(FBL_MakeNameCode(41, 13, 0));
      FBL_DataBaseFile* temporary = db.GetFile(FBL_MakeNameCode(42, -3, 0));
      EXPECT_EQ(table->GetDataFile(), db.GetMain_DataFile());
      EXPECT_EQ(system->GetDataFile(), db.GetDescription_DataFile());
      EXPECT_EQ(NameOf(temporary->GetDataFile()), c.index);
      db.DeleteFile(table);
      db.DeleteFile(system);
      db.DeleteFile(temporary);

      // The first BLOB makes the BLOB file, with 32 KB segments.
      FBL_DataFile* blob = db.GetBLOB_DataFile();
      EXPECT_EQ(NameOf(blob), c.blob);
      if (separateBlob) EXPECT_EQ(blob->GetClusterSize(), kFBL_LateFileSegment);
      PutMarker(blob, 1);
      made.insert(c.blob);
      EXPECT_EQ(FilesOnDisk(), made);
      db.CloseDataBase();
      EXPECT_EQ(db.GetMode(), 0u);
      EXPECT_EQ(db.GetMain_DataFile(), nullptr);
    }
    ExpectSoundFiles();

    // A missing index file is made anew at open, in the description's byte order.
    if (separateIndex) fs::remove(mFolder.Item("Base.ind"));
    {
      KernelTestDataBase db;
      db.OpenDataBase(&mSpec, nullptr);
      EXPECT_EQ(FilesOnDisk(), made);
      FBL_DataFile* index = db.GetTemporaryDataFile(false);
      if (separateIndex) {
        EXPECT_EQ(index->GetClusterSize(), kFBL_LateFileSegment);
        EXPECT_EQ(index->GetHeader().mByteOrder, db.GetDescription_DataFile()->GetHeader().mByteOrder);
      }
      EXPECT_TRUE(HasMarker(db.GetBLOB_DataFile(), 1));
      EXPECT_FALSE(db.IsReadOnly());
      db.CloseDataBase();
    }
    ExpectSoundFiles();

    // A read-only index file: temporary data go to a file of their own in the private
    // temporary folder, which the close deletes.
    if (separateIndex) {
      KernelTestDataBase db;
      {
        // The description, then the main file, then the index file are opened.
        DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES, separateMain ? 2 : 1, true);
        db.OpenDataBase(&mSpec, nullptr);
      }
      EXPECT_FALSE(db.IsReadOnly());
      FBL_DataFile* index = db.GetTemporaryDataFile(false);
      ASSERT_TRUE(index->IsReadOnly());
      FBL_DataFile* temporary = db.GetTemporaryDataFile(true);
      ASSERT_NE(temporary, index);
      EXPECT_TRUE(FBL_IsTemporaryFolder(temporary->GetSpec().folder));
      const std::string path = temporary->GetSpec().GetPath();
      EXPECT_TRUE(fs::exists(path));
      FBL_DataBaseFile* table = db.GetFile(FBL_MakeNameCode(42, -3, 0));
      EXPECT_EQ(table->GetDataFile(), temporary);
      db.DeleteFile(table);
      db.CloseDataBase();
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(FilesOnDisk(), made);
    }
    ExpectSoundFiles();
  }
}

TEST_P(KernelDataBaseTest, SiblingNamesComeFromTheDescriptionName) {
  const struct {
    const char* name;
    const char* base;
  } cases[] = {{"Base.qdb", "Base"}, {"Base.QDB", "Base"}, {"Base", "Base"}, {"a.qdb.qdb", "a.qdb.qdb"},
               {".qdb", ".qdb"}, {"x.qdbz", "x.qdbz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    FBL_FileSpec spec = SpecOf(c.name, &folder);
    KernelTestDataBase db;
    db.CreateDataBase(&spec, 1024, 3, Order());
    db.CloseDataBase();
    const std::string base = c.base;
    EXPECT_EQ(FilesOnDisk(&folder), (Names{c.name, base + ".dat", base + ".ind"}));
  }
}

TEST_P(KernelDataBaseTest, OnlyTheNamesAModeUsesMustFit) {
  // Names of 252 to 255 bytes without the description suffix: no room for ".dat".
  for (const size_t length : {252u, 255u}) {
    SCOPED_TRACE(length);
    ScratchFolder folder;
    const std::string name(length, 'n');
    FBL_FileSpec spec = SpecOf(name, &folder);
    {
      // Mode 1 keeps everything in the description file.
      KernelTestDataBase db;
      db.CreateDataBase(&spec, 1024, 1, Order());
      PutMarker(db.GetBLOB_DataFile(), 1);
      db.CloseDataBase();
      db.OpenDataBase(&spec, nullptr);
      EXPECT_TRUE(HasMarker(db.GetMain_DataFile(), 1));
      db.CloseDataBase();
      EXPECT_EQ(FilesOnDisk(&folder), Names{name});
    }
    // A mode with a sibling refuses the name and leaves nothing.
    ScratchFolder other;
    FBL_FileSpec otherSpec = SpecOf(name, &other);
    KernelTestDataBase db;
    EXPECT_EQ(ErrorOf([&] { db.CreateDataBase(&otherSpec, 1024, 3, Order()); }), kFBL_BadName);
    EXPECT_TRUE(FilesOnDisk(&other).empty());
  }
}

TEST_P(KernelDataBaseTest, CreateOverAnExistingDatabaseReplacesItsFiles) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    PutMarker(db.GetDescription_DataFile(), 1);
    PutMarker(db.GetMain_DataFile(), 2);
    PutMarker(db.GetBLOB_DataFile(), 3);
    db.CloseDataBase();
  }
  KernelTestDataBase db;
  Create(db, 4);
  EXPECT_EQ(FilesOnDisk(), (Names{"Base.qdb", "Base.dat", "Base.ind"})) << "the old BLOB file is gone";
  EXPECT_FALSE(HasMarker(db.GetDescription_DataFile(), 1));
  EXPECT_FALSE(HasMarker(db.GetMain_DataFile(), 2));
  EXPECT_FALSE(HasMarker(db.GetBLOB_DataFile(), 3));
  db.CloseDataBase();
  ExpectSoundFiles();
}

TEST_P(KernelDataBaseTest, ASchemaIsWrittenAtCreateAndReadAtOpen) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    EXPECT_EQ(db.mLog, (std::vector<std::string>{"MakeSystemTables(create)", "WriteSysItem"}));
    db.SetDateSep('-');
    db.SetTimeSep('.');
    db.SetDateFormat(2);
    EXPECT_EQ(db.GetDateFormat().mDateSep, '-');
    EXPECT_EQ(db.GetDateFormat().mTimeSep, '.');
    EXPECT_EQ(db.GetDateFormat().mDateOrder, 2);
    db.WriteDomain();
    db.CloseDataBase();
    EXPECT_EQ(db.mLog.back(), "DestroyApplicationDomain");
  }
  KernelTestDataBase db;
  db.OpenDataBase(&mSpec, "");
  EXPECT_EQ(db.mLog, (std::vector<std::string>{"MakeSystemTables(open)", "ReadSysItem"}));
  EXPECT_EQ(db.mStore.Value(db.GetDataBaseRecID(), kOBL_PropDateSep), "-");
  EXPECT_EQ(db.mStore.Value(db.GetDataBaseRecID(), kOBL_PropTimeSep), ".");
  EXPECT_EQ(db.mStore.Value(db.GetDataBaseRecID(), kOBL_PropDateFormat), "2");
  db.CloseDataBase();
}

TEST_P(KernelDataBaseTest, FlushLeavesEveryContainerSoundOnDisk) {
  KernelTestDataBase db;
  Create(db, 4);
  for (FBL_DataFile* file : {db.GetDescription_DataFile(), db.GetMain_DataFile(), db.GetBLOB_DataFile(),
                             db.GetTemporaryDataFile(false)})
    PutMarker(file, 5);
  db.FlushAll();
  // A copy taken now, while the database stays open, is what a stop would leave: it
  // opens with everything flushed, and closes sound.
  ScratchFolder copy;
  for (const std::string& name : FilesOnDisk()) fs::copy_file(mFolder.Item(name), copy.Item(name));
  {
    KernelTestDataBase stopped;
    FBL_FileSpec spec = SpecOf("Base.qdb", &copy);
    stopped.OpenDataBase(&spec, nullptr);
    for (FBL_DataFile* file : {stopped.GetDescription_DataFile(), stopped.GetMain_DataFile(),
                               stopped.GetBLOB_DataFile(), stopped.GetTemporaryDataFile(false)})
      EXPECT_TRUE(HasMarker(file, 5)) << NameOf(file);
    stopped.CloseDataBase();
  }
  ExpectSoundFiles(&copy);
  db.FlushDataFiles();
  db.Compact();
  db.DefragmentSegments();
  db.CloseDataBase();
  ExpectSoundFiles();
}

TEST_P(KernelDataBaseTest, AFailedCreateLeavesNoDatabaseBehind) {
  // The schema cannot be made or written; each write of the create fails in its turn.
  for (const char* step : {"MakeSystemTables(create)", "WriteSysItem"}) {
    KernelTestDataBase db;
    db.FailAt(step, ERR_INTERNAL);
    EXPECT_EQ(ErrorOf([&] { Create(db, 4); }), ERR_INTERNAL) << step;
    ExpectNothingHeld(db);
    EXPECT_TRUE(FilesOnDisk().empty()) << step;
  }
  for (int skip = 0;; ++skip) {
    ASSERT_LT(skip, 200);
    KernelTestDataBase db;
    i32 code = 0;
    {
      DiskFault fault(FBL_DiskOperation::kWrite, EIO, skip, true);
      code = ErrorOf([&] { Create(db, 4); });
    }
    if (code == 0) {
      db.CloseDataBase();
      break;
    }
    EXPECT_EQ(code, kFBL_IOError) << "fault after " << skip;
    ExpectNothingHeld(db);
    EXPECT_TRUE(FilesOnDisk().empty()) << "fault after " << skip;
    KernelTestDataBase other;
    EXPECT_EQ(ErrorOf([&] { other.OpenDataBase(&mSpec, nullptr); }), kFBL_FileNotFound);
  }
  // Files the create did not make stay.
  {
    std::ofstream(mFolder.Item("Base.blb")) << "not ours";
    KernelTestDataBase db;
    db.FailAt("WriteSysItem", ERR_INTERNAL);
    EXPECT_EQ(ErrorOf([&] { Create(db, 3); }), ERR_INTERNAL);
    EXPECT_EQ(FilesOnDisk(), (Names{"Base.blb"}));
  }
}

TEST_P(KernelDataBaseTest, CompactingPassesOverAReadOnlyIndexFile) {
  {
    KernelTestDataBase db;
    Create(db, 4, 1024);
    // A hole before the main file's last clusters, for the compaction to take back.
    FBL_EmbededFile filler(db.GetMain_DataFile(), FBL_MakeNameCode(7, 3, 9));
    filler.Create();
    filler.Open();
    filler.SetLength(64 * 1024);
    PutMarker(db.GetMain_DataFile(), 8);
    filler.Close();
    filler.ThrowOut();
    db.CloseDataBase();
  }
  const std::vector<u8> index = ReadWholeFile(mFolder.Item("Base.ind"));
  const auto mainSize = fs::file_size(mFolder.Item("Base.dat"));
  {
    KernelTestDataBase db;
    {
      DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES, 2, true);
      db.OpenDataBase(&mSpec, nullptr);
    }
    ASSERT_FALSE(db.IsReadOnly());
    ASSERT_TRUE(db.GetTemporaryDataFile(false)->IsReadOnly());
    db.Compact();
    db.DefragmentSegments();
    db.CloseDataBase();
  }
  EXPECT_LT(fs::file_size(mFolder.Item("Base.dat")), mainSize);
  EXPECT_EQ(ReadWholeFile(mFolder.Item("Base.ind")), index);
  ExpectSoundFiles();

  // A read-only database says so.
  KernelTestDataBase db;
  {
    DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES);
    db.OpenDataBase(&mSpec, nullptr);
  }
  EXPECT_EQ(ErrorOf([&] { db.Compact(); }), kFBL_WritePermission);
  EXPECT_TRUE(HasMarker(db.GetMain_DataFile(), 8));
  db.CloseDataBase();
}

TEST_P(KernelDataBaseTest, OpeningAMissingDatabaseMakesNoFile) {
  KernelTestDataBase db;
  EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), kFBL_FileNotFound);
  EXPECT_TRUE(FilesOnDisk().empty());
  ExpectNothingHeld(db);
  EXPECT_FALSE(Ran(db, "MakeSystemTables(open)"));
}

TEST_P(KernelDataBaseTest, AFailedOpenReportsTheFirstErrorAndHoldsNothing) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    PutMarker(db.GetBLOB_DataFile(), 1);
    db.CloseDataBase();
  }
  const Names made = FilesOnDisk();

  // The schema cannot be read, and the clean-up fails too: the first error counts.
  {
    KernelTestDataBase db;
    db.FailAt("ReadSysItem", ERR_WRONG_ENCRYPTION_KEY);
    db.FailAt("DestroyApplicationDomain", ERR_INTERNAL);
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), ERR_WRONG_ENCRYPTION_KEY);
    ExpectNothingHeld(db);
  }

  // Every read and every write of an open fails in its turn: a failure the open
  // cannot pass over is reported as it was and leaves nothing open.
  for (const FBL_DiskOperation operation : {FBL_DiskOperation::kRead, FBL_DiskOperation::kWrite}) {
    int skip = 0;
    for (;; ++skip) {
      ASSERT_LT(skip, 400) << "the open never ended its reads";
      KernelTestDataBase db;
      i32 code = 0;
      int failed = 0;
      {
        DiskFault fault(operation, EIO, skip, true);
        code = ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); });
        failed = fault.Failed();
      }
      if (code == 0) {
        db.CloseDataBase();
        if (failed == 0) break;
        continue;
      }
      EXPECT_EQ(code, kFBL_IOError) << "fault after " << skip;
      ExpectNothingHeld(db);
      EXPECT_EQ(FilesOnDisk(), made);
    }
    // A clean open writes nothing: each file's open mark waits for its first write.
    if (operation == FBL_DiskOperation::kRead)
      EXPECT_GE(skip, 4) << "the faults reached each file of the open";
    else
      EXPECT_EQ(skip, 0) << "a clean open writes nothing";
    ExpectSoundFiles();
  }

  // A damaged description.
  {
    std::vector<u8> header = ReadWholeFile(DescriptionPath());
    u8 bad[4];
    FBL_StoreU32(bad, 3, FBL_IsSwappedOrder(header.at(1)));
    PatchFile(DescriptionPath(), 8, bad, 4);
    KernelTestDataBase db;
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), ERR_DATAFILE);
    ExpectNothingHeld(db);
    EXPECT_FALSE(Ran(db, "MakeSystemTables(open)"));
  }

  // A missing folder.
  {
    FBL_FileSpec spec = mSpec;
    spec.folder += "/missing";
    KernelTestDataBase db;
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&spec, nullptr); }), kFBL_FolderNotFound);
    EXPECT_FALSE(db.IsOpen());
  }
}

TEST_P(KernelDataBaseTest, ACloseThatFailsStillReleasesEveryFile) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    PutMarker(db.GetBLOB_DataFile(), 1);
    db.FailAt("DestroyApplicationDomain", ERR_INTERNAL);
    EXPECT_EQ(ErrorOf([&] { db.CloseDataBase(); }), ERR_INTERNAL);
    ExpectNothingHeld(db);
  }
  {
    KernelTestDataBase db;
    db.OpenDataBase(&mSpec, nullptr);
    PutMarker(db.GetMain_DataFile(), 2);
    {
      DiskFault fault(FBL_DiskOperation::kFlush, EIO);
      EXPECT_EQ(ErrorOf([&] { db.CloseDataBase(); }), kFBL_IOError) << "the first failure";
    }
    ExpectNothingHeld(db);
  }
  KernelTestDataBase db;
  db.OpenDataBase(&mSpec, nullptr);
  EXPECT_TRUE(HasMarker(db.GetBLOB_DataFile(), 1));
  db.CloseDataBase();
  ExpectSoundFiles();
}

TEST_P(KernelDataBaseTest, WhatAFailedCloseLeftIsNeverUsedAgain) {
  // The schema's destruction fails at close and leaves a table holding its file.
  KernelTestDataBase db;
  Create(db, 4);
  const u64 code = FBL_MakeNameCode(40, 3, 0);
  FBL_DataBaseFile* stale = db.GetFile(code);
  db.FailAt("DestroyApplicationDomain", ERR_INTERNAL);
  db.mStore.SetProperty(db.GetDataBaseRecID(), kOBL_PropDbEncrypted, "1");
  EXPECT_EQ(ErrorOf([&] { db.CloseDataBase(); }), ERR_INTERNAL);
  ExpectNothingHeld(db);
  // Nor is the closed database's schema table asked or changed.
  EXPECT_FALSE(db.IsEncrypted());
  db.SetDateSep('-');
  EXPECT_EQ(db.GetDateFormat().mDateSep, '-');
  EXPECT_NE(db.mStore.Value(db.GetDataBaseRecID(), kOBL_PropDateSep), "-");

  // Opened again, the same object hands out a table file in its new main file.
  db.FailNowhere();
  db.OpenDataBase(&mSpec, nullptr);
  FBL_DataBaseFile* table = db.GetFile(code);
  ASSERT_NE(table, stale);
  EXPECT_EQ(table->GetDataFile(), db.GetMain_DataFile());
  table->Create();
  table->Open();
  table->SetPosition(0);
  table->Write("12345678", 8);
  table->Close();
  // The old holder lets go of its own object only.
  db.DeleteFile(stale);
  EXPECT_EQ(db.GetFile(code), table);
  db.DeleteFile(table);
  db.DeleteFile(table);
  db.CloseDataBase();
  ExpectSoundFiles();
}

TEST_P(KernelDataBaseTest, ATableThatOutlivesItsDatabaseFailsSafely) {
  const u64 code = FBL_MakeNameCode(40, 3, 0);
  for (const bool closeFails : {false, true}) {
    SCOPED_TRACE(closeFails ? "the close fails" : "a clean close");
    KernelTestDataBase db;
    Create(db, 4);
    TestBaseObject owner("T", 40, 0);
    auto table = std::make_unique<FBL_Table>(&db, code);
    BF_LONG* field = new BF_LONG("L", 0);
    owner.Adopt(field);
    field->ConnectToTable(table.get(), true, false);
    table->Init();
    field->Put(7);
    table->AddRecord(true);
    ASSERT_TRUE(table->LockRecord(1, kFBL_SharedLock, 2));
    if (closeFails) {
      db.FailAt("DestroyApplicationDomain", ERR_INTERNAL);
      EXPECT_EQ(ErrorOf([&] { db.CloseDataBase(); }), ERR_INTERNAL);
    } else {
      db.CloseDataBase();
    }
    ExpectNothingHeld(db);
    // Every operation fails with 327; what only reads memory answers (ASan shows that no
    // freed memory is read); the destructor is safe.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"add", [&] { table->AddRecord(true); }},
        {"update", [&] { table->UpdateRecord(true); }},
        {"delete", [&] { table->DeleteRecord(false); }},
        {"delete all", [&] { table->DeleteAllRecords(); }},
        {"first", [&] { table->FirstRecord(); }},
        {"go to", [&] { table->GoToRecord(1); }},
        {"flush", [&] { table->Flush(); }},
        {"open", [&] { table->Open(); }},
        {"truncate", [&] { table->Truncate(); }},
        {"select all", [&] { delete table->SelectAllRecords(); }},
        {"lock", [&] { table->LockRecord(1, kFBL_ExclusiveLock, 3); }}};
    for (const auto& [what, call] : calls) EXPECT_EQ(ErrorOf(call), ERR_DATABASE_NOT_OPENED) << what;
    EXPECT_EQ(table->GetRecordCount(), 1u);
    EXPECT_FALSE(table->CanModifyRecord(1));
    // The database opened again hands out a table file of its own.
    db.FailNowhere();
    db.OpenDataBase(&mSpec, nullptr);
    FBL_Table again(&db, code);
    EXPECT_NE(again.GetTableFile(), table->GetTableFile());
    again.Init();
    EXPECT_EQ(again.GetRecordCount(), 1u);
    EXPECT_EQ(ErrorOf([&] { table->Close(); }), 0);
    table.reset();  // deletes its field
    EXPECT_EQ(again.GetRecordCount(), 1u);
    again.Close();
  }
}

TEST_P(KernelDataBaseTest, AStoredModeOutsideOneToEightIsRefused) {
  {
    KernelTestDataBase db;
    Create(db, 3);
    db.CloseDataBase();
  }
  for (const u32 mode : {0u, 9u, 0x10004u}) {
    const std::vector<u8> header = ReadWholeFile(DescriptionPath());
    u8 bytes[4];
    FBL_StoreU32(bytes, mode, FBL_IsSwappedOrder(header.at(1)));
    PatchFile(DescriptionPath(), 24, bytes, 4);
    KernelTestDataBase db;
    EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), ERR_DATAFILE) << mode;
    ExpectNothingHeld(db);
  }
}

TEST_P(KernelDataBaseTest, AReadOnlyBlobFileMakesTheDatabaseReadOnly) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    PutMarker(db.GetBLOB_DataFile(), 1);
    db.CloseDataBase();
  }
  KernelTestDataBase db;
  {
    // The description, main and index files open for writing; the BLOB file cannot.
    DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES, 3, true);
    db.OpenDataBase(&mSpec, nullptr);
  }
  EXPECT_TRUE(db.IsReadOnly());
  FBL_DataFile* blob = db.GetBLOB_DataFile();
  EXPECT_TRUE(blob->IsReadOnly());
  EXPECT_TRUE(HasMarker(blob, 1));
  // A write into it is refused, not taken and lost.
  EXPECT_EQ(ErrorOf([&] { PutMarker(blob, 2); }), kFBL_WritePermission);
  db.mLog.clear();
  db.WriteDomain();
  EXPECT_TRUE(db.mLog.empty()) << "a read-only database writes no schema";
  db.CloseDataBase();
  ExpectSoundFiles();
}

TEST_P(KernelDataBaseTest, TheReadOnlyStateEndsWithItsDatabase) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    db.CloseDataBase();
  }
  KernelTestDataBase db;
  {
    DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES);
    db.OpenDataBase(&mSpec, nullptr);
  }
  EXPECT_TRUE(db.IsReadOnly());
  EXPECT_EQ(ErrorOf([&] { db.GetBLOB_DataFile(); }), kFBL_WritePermission) << "no BLOB file is made";
  EXPECT_EQ(FilesOnDisk(), (Names{"Base.qdb", "Base.dat", "Base.ind"}));
  db.CloseDataBase();
  EXPECT_FALSE(db.IsReadOnly());

  // The same object makes another database: its schema is written.
  ScratchFolder other;
  FBL_FileSpec spec = SpecOf("Other.qdb", &other);
  db.mLog.clear();
  db.CreateDataBase(&spec, 4096, 1, Order());
  EXPECT_FALSE(db.IsReadOnly());
  EXPECT_EQ(db.mLog.back(), "WriteSysItem");
  db.CloseDataBase();
  db.OpenDataBase(&mSpec, nullptr);
  EXPECT_FALSE(db.IsReadOnly());
  db.CloseDataBase();
}

TEST_P(KernelDataBaseTest, AFileThatCannotBeMadeLeavesNothingInTheWay) {
  // A protected mode-4 database: a half-made BLOB or main file would stand in for the
  // missing one at every later open (damaged, or without the password's hash).
  {
    KernelTestDataBase db;
    Create(db, 4);
    db.SetPassword(nullptr, "pw");
    db.CloseDataBase();
  }
  const auto opensWithItsPassword = [&] {
    KernelTestDataBase db;
    const i32 code = ErrorOf([&] { db.OpenDataBase(&mSpec, "pw"); });
    if (code == 0) db.CloseDataBase();
    return code;
  };
  for (const FBL_DiskOperation operation :
       {FBL_DiskOperation::kWrite, FBL_DiskOperation::kSetSize, FBL_DiskOperation::kFlush}) {
    SCOPED_TRACE(static_cast<int>(operation));
    // The BLOB file, made when the first BLOB is stored, on a disk that is full.
    for (int skip = 0;; ++skip) {
      ASSERT_LT(skip, 50);
      KernelTestDataBase db;
      db.OpenDataBase(&mSpec, "pw");
      i32 code = 0;
      {
        DiskFault full(operation, ENOSPC, skip, true);
        code = ErrorOf([&] { db.GetBLOB_DataFile(); });
      }
      if (code == 0) {
        db.CloseDataBase();
        fs::remove(mFolder.Item("Base.blb"));
        break;
      }
      EXPECT_EQ(code, kFBL_DiskFull) << "fault after " << skip;
      // No file, or a whole one (the failure came when it was opened in place), and
      // nothing under the name it was made under.
      if (fs::exists(mFolder.Item("Base.blb"))) {
        EXPECT_TRUE(CheckContainerFile(mFolder.Item("Base.blb"), ContainerCheck::kAfterStop).empty()) << "fault after " << skip;
      }
      EXPECT_FALSE(fs::exists(mFolder.Item("~Base.blb"))) << "fault after " << skip;
      ASSERT_NE(db.GetBLOB_DataFile(), nullptr) << "made once the disk has room";
      db.CloseDataBase();
      EXPECT_EQ(opensWithItsPassword(), 0) << "fault after " << skip;
      fs::remove(mFolder.Item("Base.blb"));
    }
    // The main file, missing and made anew at open.
    for (int skip = 0;; ++skip) {
      ASSERT_LT(skip, 50);
      fs::remove(mFolder.Item("Base.dat"));
      KernelTestDataBase db;
      i32 code = 0;
      {
        DiskFault full(operation, ENOSPC, skip, true);
        code = ErrorOf([&] { db.OpenDataBase(&mSpec, "pw"); });
      }
      if (code == 0) {
        db.CloseDataBase();
        break;
      }
      EXPECT_EQ(code, kFBL_DiskFull) << "fault after " << skip;
      ExpectNothingHeld(db);
      EXPECT_EQ(opensWithItsPassword(), 0) << "fault after " << skip;
    }
  }
  ExpectSoundFiles();
}

TEST_P(KernelDataBaseTest, AStopWhileAFileIsMadeLeavesNoneOrAWholeOne) {
  // The BLOB file made on first use, a missing ".dat" or ".ind" made again at open; with
  // a password and without. Every state a stop can leave opens with the password and
  // keeps what was flushed before.
  struct Case {
    const char* made;
    bool atOpen;
    const char* password;
  } const cases[] = {{"Base.blb", false, "pw"}, {"Base.blb", false, nullptr}, {"Base.dat", true, "pw"},
                     {"Base.ind", true, "pw"},  {"Base.ind", true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.made) + (c.password ? " with a password" : ""));
    for (const auto& entry : fs::directory_iterator(mFolder.Path())) fs::remove(entry.path());
    const bool mainMade = std::string(c.made) == "Base.dat";
    {
      KernelTestDataBase db;
      Create(db, 4);
      PutMarker(db.GetDescription_DataFile(), 1);
      PutMarker(db.GetMain_DataFile(), 2);
      if (c.password) db.SetPassword(nullptr, c.password);
      db.CloseDataBase();
    }
    if (c.atOpen) fs::remove(mFolder.Item(c.made));
    FolderCrashRecorder recorder(mFolder.Folder());
    {
      KernelTestDataBase db;
      db.OpenDataBase(&mSpec, c.password);
      if (!c.atOpen) db.GetBLOB_DataFile();
      db.CloseDataBase();
    }
    recorder.Stop();
    ASSERT_GT(recorder.States().size(), 2u);
    ScratchFolder restored;
    const FBL_FileSpec spec = SpecOf("Base.qdb", &restored);
    for (size_t i = 0; i < recorder.States().size(); ++i) {
      SCOPED_TRACE("state " + std::to_string(i));
      FolderCrashRecorder::Restore(recorder.States()[i], restored.Folder());
      KernelTestDataBase db;
      ASSERT_EQ(ErrorOf([&] { db.OpenDataBase(&spec, c.password); }), 0);
      EXPECT_TRUE(HasMarker(db.GetDescription_DataFile(), 1));
      if (!mainMade) EXPECT_TRUE(HasMarker(db.GetMain_DataFile(), 2));
      ASSERT_NE(db.GetBLOB_DataFile(), nullptr);
      PutMarker(db.GetBLOB_DataFile(), 3);
      db.CloseDataBase();
      ExpectSoundFiles(&restored);
    }
  }
}

TEST_P(KernelDataBaseTest, TemporaryFilesHaveNamesOfTheirOwn) {
  ScratchFolder other;
  FBL_FileSpec otherSpec = SpecOf("Base.qdb", &other);
  for (FBL_FileSpec* spec : {&mSpec, &otherSpec}) {
    KernelTestDataBase db;
    db.CreateDataBase(spec, 4096, 3, Order());
    db.CloseDataBase();
  }
  // A file that already has the description's name in the temporary folder is left
  // alone.
  std::string folder;
  ASSERT_EQ(FBL_FindTemporaryFolder(&folder), 0);
  const std::string squatter = folder + "/Base.qdb";
  { std::ofstream(squatter) << "not ours"; }

  KernelTestDataBase first, second;
  for (const auto& [db, spec] : {std::make_pair(&first, &mSpec), std::make_pair(&second, &otherSpec)}) {
    DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES, 2, true);
    db->OpenDataBase(spec, nullptr);
  }
  FBL_DataFile* a = first.GetTemporaryDataFile(true);
  FBL_DataFile* b = second.GetTemporaryDataFile(true);
  EXPECT_NE(a->GetSpec().GetPath(), b->GetSpec().GetPath());
  EXPECT_NE(a->GetSpec().GetPath(), squatter);
  EXPECT_EQ(first.GetTemporaryDataFile(true), a) << "made once";
  first.CloseDataBase();
  second.CloseDataBase();
  EXPECT_EQ(ReadWholeFile(squatter).size(), 8u);
  fs::remove(squatter);
}

TEST_P(KernelDataBaseTest, TheTemporaryFileGoesEvenWhenTheCloseFails) {
  {
    KernelTestDataBase db;
    Create(db, 4);
    db.CloseDataBase();
  }
  for (const FBL_DiskOperation operation : {FBL_DiskOperation::kWrite, FBL_DiskOperation::kFlush}) {
    SCOPED_TRACE(static_cast<int>(operation));
    KernelTestDataBase db;
    {
      DiskFault readOnly(FBL_DiskOperation::kOpenForWriting, EACCES, 2, true);
      db.OpenDataBase(&mSpec, nullptr);
    }
    FBL_DataFile* temporary = db.GetTemporaryDataFile(true);
    ASSERT_NE(temporary, db.GetTemporaryDataFile(false));
    const std::string path = temporary->GetSpec().GetPath();
    PutMarker(temporary, 3);
    {
      DiskFault failing(operation, EIO);
      EXPECT_EQ(ErrorOf([&] { db.CloseDataBase(); }), kFBL_IOError);
    }
    ExpectNothingHeld(db);
    EXPECT_FALSE(fs::exists(path)) << "temporary data stay behind";
  }
}

TEST_P(KernelDataBaseTest, NoDataCacheNoDatabase) {
  DestroyDataBaseCache();
  KernelTestDataBase db;
  EXPECT_EQ(ErrorOf([&] { Create(db, 4); }), ERR_CACHE_NOT_EXISTS);
  EXPECT_EQ(ErrorOf([&] { db.OpenDataBase(&mSpec, nullptr); }), ERR_CACHE_NOT_EXISTS);
  EXPECT_TRUE(FilesOnDisk().empty());
  MakeDataBaseCache(1 << 20);
}

INSTANTIATE_DATABASE_BYTE_ORDERS(KernelDataBaseTest);

}  // namespace

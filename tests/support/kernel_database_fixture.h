// A kernel database in a scratch folder for one test, made in the byte order the test
// runs with ("Base.qdb" by default), with looks at the files on disk: which exist,
// whether each is a sound container, whether anything of a closed database is still
// open or locked, and marker files that tell an old container from a new one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kernel/fbl_database.h"
#include "platform/file_service.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_embedded_file.h"
#include "tests/support/container_check.h"
#include "tests/support/kernel_database_doubles.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using Names = std::set<std::string>;

class KernelDataBaseFixture : public ::testing::TestWithParam<u8> {
 protected:
  void SetUp() override {
    MakeDataBaseCache(1 << 20);
    FBL_DataBase::InitStaticMembers();
    mSpec = SpecOf("Base.qdb");
  }

  u8 Order() const { return GetParam(); }
  std::string DescriptionPath() const { return mFolder.Item("Base.qdb"); }

  FBL_FileSpec SpecOf(const std::string& name, const ScratchFolder* folder = nullptr) const {
    FBL_FileSpec spec;
    EXPECT_EQ(FBL_PathToFileSpec((folder ? folder : &mFolder)->Item(name).c_str(), &spec), 0);
    return spec;
  }

  Names FilesOnDisk(const ScratchFolder* folder = nullptr) const {
    Names names;
    for (const auto& entry : fs::directory_iterator((folder ? folder : &mFolder)->Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Every container in the folder is sound on disk.
  void ExpectSoundFiles(const ScratchFolder* folder = nullptr) const {
    for (const std::string& name : FilesOnDisk(folder)) {
      const std::vector<std::string> problems = CheckContainerFile((folder ? folder : &mFolder)->Item(name));
      EXPECT_TRUE(problems.empty()) << name << ": " << (problems.empty() ? "" : problems[0]);
    }
  }

  // Nothing of the database is open: every file can be opened for writing (a lock
  // still held would refuse it).
  void ExpectNothingHeld(const KernelTestDataBase& db) const {
    EXPECT_FALSE(db.IsOpen());
    for (const std::string& name : FilesOnDisk()) {
      FBL_FileSpec spec = SpecOf(name);
      FBL_DiskRef ref = 0;
      bool readOnly = true;
      EXPECT_EQ(FBL_DiskOpen(spec, FBL_DiskPermission::kReadWrite, &ref, &readOnly), 0) << name;
      if (ref) FBL_DiskClose(ref);
    }
  }

  void Create(KernelTestDataBase& db, FBL_DbMode mode, u32 segment = 8192) {
    db.CreateDataBase(&mSpec, segment, mode, Order());
  }

  // A file of data in a container, to tell an old file from a new one.
  static void PutMarker(FBL_DataFile* file, u32 id) {
    FBL_EmbededFile marker(file, FBL_MakeNameCode(id, 3, 9));
    marker.Create();
    marker.Open();
    marker.SetPosition(0);
    marker.Write("marker", 6);
    marker.Close();
  }
  static bool HasMarker(FBL_DataFile* file, u32 id) {
    FBL_EmbededFile marker(file, FBL_MakeNameCode(id, 3, 9));
    return marker.ExistsOnDisk();
  }

  ScratchFolder mFolder;
  FBL_FileSpec mSpec;
};

// Whether a schema operation of the double ran.
inline bool Ran(const KernelTestDataBase& db, const std::string& operation) {
  return std::find(db.mLog.begin(), db.mLog.end(), operation) != db.mLog.end();
}

inline std::string NameOf(FBL_DataFile* file) { return file ? file->GetSpec().GetNameText() : "(none)"; }

// Big- and little-endian databases.
#define INSTANTIATE_DATABASE_BYTE_ORDERS(Suite)                                    \
  INSTANTIATE_TEST_SUITE_P(ByteOrders, Suite, ::testing::Values<u8>(1, 2),         \
                           [](const ::testing::TestParamInfo<u8>& info) {           \
                             return std::string(info.param == 1 ? "BigEndian"       \
                                                                : "LittleEndian"); \
                           })

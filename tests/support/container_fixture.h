// A data-file container in a scratch folder for one test, made in the byte order the
// test is run with. When the test ends the container is closed and checked on disk
// (CheckContainerFile) unless the test asked for no check. Embedded file objects of a
// test must be gone before Reopen and before the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/file_spec.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "tests/support/container_check.h"
#include "tests/support/scratch_folder.h"

// Bytes that tell apart their places and the seed they were made with.
inline std::string Pattern(size_t n, u32 seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed * 101 + (i >> 9)) & 0xFF);
  return s;
}

inline void WriteAt(FBL_File& f, u64 at, const std::string& data) {
  f.SetPosition(at);
  f.Write(data.data(), static_cast<u32>(data.size()));
}

inline std::string ReadAll(FBL_File& f) {
  std::string s(static_cast<size_t>(f.GetLength()), '\0');
  f.SetPosition(0);
  if (!s.empty()) f.Read(&s[0], static_cast<u32>(s.size()));
  return s;
}

class ContainerTest : public ::testing::TestWithParam<u8> {
 protected:
  void SetUp() override {
    MakeDataBaseCache(1 << 20);
    mPath = mFolder.Item("base.qdb");
    ASSERT_EQ(FBL_PathToFileSpec(mPath.c_str(), &mLocation), 0);
  }

  void TearDown() override {
    if (mFile) {
      mFile->Close();
      mFile.reset();
    }
    if (mCheckAtEnd) {
      const std::vector<std::string> problems = CheckContainerFile(mPath);
      std::string text;
      for (const std::string& p : problems) text += p + "\n";
      EXPECT_TRUE(problems.empty()) << text;
    }
  }

  u8 Order() const { return GetParam(); }
  bool Swapped() const { return FBL_IsSwappedOrder(FBL_RecordedByteOrder(Order())); }

  // Creates and opens a new container.
  void Make(u32 clusterSize = 1024, u8 order = 0xFF) {
    CloseContainer();
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), clusterSize, 4, order == 0xFF ? Order() : order);
    mFile->Open();
  }
  // A fresh object on the same file, opened.
  void Reopen() {
    if (mFile) mFile->Close();
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Open();
  }
  void CloseContainer() {
    if (mFile) mFile->Close();
    mFile.reset();
  }

  // A stored u32 in the file's order.
  void PatchU32(u64 offset, u32 value) {
    u8 bytes[4];
    FBL_StoreU32(bytes, value, Swapped());
    PatchFile(mPath, offset, bytes, 4);
  }
  u32 ReadU32(u64 offset) const {
    const std::vector<u8> bytes = ReadWholeFile(mPath);
    return FBL_LoadU32(&bytes.at(offset), Swapped());
  }

  ScratchFolder mFolder;
  std::string mPath;
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
  bool mCheckAtEnd = true;
};

// A container made for the test with objects over it that the test opens and closes
// as a whole (a "world"): opened after the container is made, closed before the end.
class ContainerWorldTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    Make();
    OpenWorld();
  }
  void TearDown() override {
    CloseWorld();
    ContainerTest::TearDown();
  }
  virtual void OpenWorld() = 0;
  virtual void CloseWorld() = 0;
};

// The byte orders a container is made in: big-endian (swapped here), little-endian,
// and the machine's own.
#define INSTANTIATE_BYTE_ORDERS(Suite)                                             \
  INSTANTIATE_TEST_SUITE_P(ByteOrders, Suite, ::testing::Values<u8>(1, 2, 0),       \
                           [](const ::testing::TestParamInfo<u8>& info) {            \
                             return std::string(info.param == 1   ? "BigEndian"      \
                                                : info.param == 2 ? "LittleEndian"   \
                                                                  : "HostOrder");    \
                           })

// A data-file container in a scratch folder for one test, made in the byte order the
// test is run with. When the test ends the container is closed and checked on disk
// (CheckContainerFile) unless the test asked for no check. Embedded file objects of a
// test must be gone before Reopen and before the test ends.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_spec.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "tests/support/container_check.h"
#include "tests/support/crash_states.h"
#include "tests/support/scratch_folder.h"

// Expected bytes written independently of the engine's encoders.
class Bytes {
 public:
  Bytes(size_t size, bool bigEndian) : mBytes(size, 0), mBig(bigEndian) {}
  void U8(size_t at, u8 v) { mBytes[at] = v; }
  void U16(size_t at, u16 v) { Put(at, v, 2); }
  void U32(size_t at, u32 v) { Put(at, v, 4); }
  void U64(size_t at, u64 v) { Put(at, v, 8); }
  const std::vector<u8>& Get() const { return mBytes; }

 private:
  void Put(size_t at, u64 v, int n) {
    for (int i = 0; i < n; ++i) mBytes[at + (mBig ? n - 1 - i : i)] = static_cast<u8>(v >> (8 * i));
  }
  std::vector<u8> mBytes;
  bool mBig;
};

// The name code of a file: id, kind and sub-number.
inline u64 Code(u32 id, i16 kind, u16 sub = 0) { return FBL_MakeNameCode(id, kind, sub); }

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

// Writes bytes (a recorded state, a device's) as the container file at path; false
// when the path names no file.
inline bool WriteContainerCopy(const std::string& path, const std::vector<u8>& bytes, FBL_FileSpec* location) {
  WriteWholeFile(path, bytes);
  return FBL_PathToFileSpec(path.c_str(), location) == 0;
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
      EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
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

// A container test that keeps one open object per file it writes (made, and the file
// created, on first use) and the contents each file should read back.
class ContainerFilesTest : public ContainerTest {
 protected:
  FBL_EmbededFile& Object(u64 code) {
    auto& kept = mOpen[code];
    if (!kept) {
      // Kept only once made and open, so that a failed try is made again.
      auto f = std::make_unique<FBL_EmbededFile>(mFile.get(), code);
      f->Create();
      f->Open();
      kept = std::move(f);
    }
    return *kept;
  }
  // Writes the file whole and flushes its object (not the container); the model follows.
  FBL_EmbededFile& Put(u64 code, const std::string& data) {
    FBL_EmbededFile& f = Object(code);
    WriteAt(f, 0, data);
    if (f.GetLength() > data.size()) f.SetLength(data.size());
    f.Flush();
    mModel[code] = data;
    return f;
  }
  void Throw(u64 code) {
    Object(code).ThrowOut();
    mOpen.erase(code);
    mModel.erase(code);
  }
  // The bytes (a device's, a copy's) open as a container that holds every file of the
  // model as written, and nothing else, and close sound.
  void ExpectBytesHoldEveryFile(const std::vector<u8>& bytes) {
    const std::string path = mFolder.Item("held.qdb");
    FBL_FileSpec location;
    ASSERT_TRUE(WriteContainerCopy(path, bytes, &location));
    FBL_DataFile container(&location, nullptr);
    ASSERT_NO_THROW(container.Open());
    for (const auto& [code, data] : mModel) {
      FBL_EmbededFile f(&container, code);
      f.Open();
      ASSERT_TRUE(f.IsOpen()) << "file " << FBL_NameCodeId(code);
      EXPECT_EQ(ReadAll(f), data) << "file " << FBL_NameCodeId(code);
    }
    EXPECT_EQ(container.GetFilesTable().CountRecordsInUse(), mModel.size() + 1);
    container.Close();
    EXPECT_EQ(ProblemLines(CheckContainerFile(path)), "");
  }

  std::map<u64, std::unique_ptr<FBL_EmbededFile>> mOpen;
  std::map<u64, std::string> mModel;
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

// A container of the old format (20-byte records, format 0x189) with a files table of
// `records` records, the given files in use at records 1, 2, ... and the rest free.
// Cluster size 1,024; as many FAT clusters as the file needs.
inline std::vector<u8> OldFormatContainer(u8 order, u32 records, const std::vector<std::pair<u64, std::string>>& files) {
  constexpr u32 kSize = 1024;
  const bool big = order == 1;
  const u32 tableClusters = (records * 20 + kSize - 1) / kSize;
  u32 dataClusters = tableClusters;
  for (const auto& file : files) dataClusters += file.second.empty() ? 1 : u32((file.second.size() + kSize - 1) / kSize);
  u32 fat = 1;
  while (fat * kSize / 4 < fat + dataClusters) ++fat;
  const u32 total = fat + dataClusters;
  Bytes e(1024 + size_t(total) * kSize, big);
  e.U8(1, order);
  e.U16(2, 32);
  e.U32(4, 0x00010189);
  e.U32(8, kSize);
  e.U32(12, fat);
  e.U32(16, u32(files.size()) + 1);
  e.U32(20, fat + 1);
  e.U32(24, 4);
  auto entry = [&](u32 c, u32 v) { e.U32(1024 + 4 * size_t(c - 1), v); };
  auto chain = [&](u32 first, u32 count) {
    for (u32 i = 0; i < count; ++i) entry(first + i, i + 1 == count ? 0xFFFFFFFFu : first + i + 1);
  };
  for (u32 c = 1; c <= fat; ++c) entry(c, c);
  auto record = [&](u32 index, u32 first, u32 count, u32 length, u64 code) {
    const size_t at = 1024 + size_t(fat) * kSize + size_t(index) * 20;
    e.U32(at, first), e.U32(at + 4, count), e.U32(at + 8, length);
    e.U32(at + 12, FBL_NameCodeId(code)), e.U16(at + 16, u16(FBL_NameCodeKind(code))), e.U16(at + 18, FBL_NameCodeSub(code));
  };
  chain(fat + 1, tableClusters);
  record(0, fat + 1, tableClusters, records * 20, kFBL_FilesTableNameCode);
  u32 next = fat + 1 + tableClusters;
  std::vector<std::pair<u32, const std::string*>> places;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& data = files[i].second;
    const u32 count = data.empty() ? 1 : u32((data.size() + kSize - 1) / kSize);
    chain(next, count);
    record(u32(i) + 1, next, count, u32(data.size()), files[i].first);
    places.emplace_back(next, &data);
    next += count;
  }
  std::vector<u8> bytes = e.Get();
  for (const auto& [first, data] : places) std::copy(data->begin(), data->end(), bytes.begin() + 1024 + size_t(first - 1) * kSize);
  return bytes;
}

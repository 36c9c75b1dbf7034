/*
 * Tests the kinds of file that live inside a container: streams of strings and doubles, bit maps
 * behind a header, and arrays of numbers. Each test makes a container, creates and opens a file in
 * it under a 64-bit code, and checks positions, lengths and contents, in both byte orders. Some
 * reopen the container between writing and reading, so that the values must come from disk. The
 * last test moves a file from a read-only container to a temporary one, which it hands over
 * through a global pointer and a provider function.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_bit_set_file.h"
#include "storage/fbl_file_stream.h"
#include "storage/fbl_number_files.h"
#include "tests/support/container_fixture.h"
#include "tests/support/disk_faults.h"

namespace {

// The codes share the 7 in the upper half and differ below it, so they name separate files. The
// low 16 bits of kLongsCode are 0, which leaves kLongsCode + 1 free for a second array.
constexpr u64 kStreamCode = (u64{7} << 32) | (u64{9} << 16);
constexpr u64 kBitsCode = (u64{7} << 32) | (u64{2} << 16) | 1;
constexpr u64 kLongsCode = (u64{7} << 32) | (u64{5} << 16);

class TypedFilesTest : public ContainerTest {};

// Leaves the position at the end of the file, so a caller that wants to read on must set it anew.
// An empty file skips the read, as data() of an empty vector may be null.
std::vector<u8> FileBytes(FBL_File& f) {
  std::vector<u8> bytes(static_cast<size_t>(f.GetLength()));
  f.SetPosition(0);
  if (!bytes.empty()) f.Read(reinterpret_cast<char*>(bytes.data()), static_cast<u32>(bytes.size()));
  return bytes;
}

TEST_P(TypedFilesTest, StreamRoundTripsInTheContainersOrder) {
  Make();
  {
    FBL_FileStream s(mFile.get(), kStreamCode);
    s.Create();
    s.Open();
    const unsigned char abc[] = {3, 'a', 'b', 'c'};
    // The results count the length too: one byte before a Pascal string (1 + 3), four before a C
    // string (4 + 0 and 4 + 5). The closing zero of a C string is not stored.
    EXPECT_EQ(s.WritePString(abc), 4u);
    EXPECT_EQ(s.WriteCString(""), 4u);
    EXPECT_EQ(s.WriteCString("hello"), 9u);
    s << 1.0 << -2.5;
    const std::vector<u8> bytes = FileBytes(s);
    ASSERT_EQ(bytes.size(), 4u + 4 + 9 + 16);
    EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + 4), (std::vector<u8>{3, 'a', 'b', 'c'}));
    EXPECT_EQ(std::vector<u8>(bytes.begin() + 4, bytes.begin() + 8), (std::vector<u8>{0, 0, 0, 0}));
    const std::vector<u8> five = Swapped() ? std::vector<u8>{0, 0, 0, 5} : std::vector<u8>{5, 0, 0, 0};
    EXPECT_EQ(std::vector<u8>(bytes.begin() + 8, bytes.begin() + 12), five);
    // A double is most significant byte first in every container.
    EXPECT_EQ(std::vector<u8>(bytes.begin() + 17, bytes.begin() + 25),
              (std::vector<u8>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    s.Close();
  }
  Reopen();
  FBL_FileStream s(mFile.get(), kStreamCode);
  s.Open();
  // One length byte and up to 255 characters, the most a Pascal string can have.
  unsigned char p[256];
  EXPECT_EQ(s.ReadPString(p), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "abc");
  EXPECT_EQ(s.GetPosition(), 4u);
  char text[16];
  EXPECT_EQ(s.ReadCString(text, sizeof text), 4u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(s.ReadCString(text, sizeof text), 9u);
  EXPECT_STREQ(text, "hello");
  double a = 0, b = 0;
  s >> a >> b;
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, -2.5);
  s.Close();
}

TEST_P(TypedFilesTest, ReadCStringKeepsToTheCallersBuffer) {
  Make();
  FBL_FileStream s(mFile.get(), kStreamCode);
  s.Create();
  s.Open();
  s.WriteCString("a longer text");
  s.WriteCString("next");
  s.SetPosition(0);
  char small[6];
  std::memset(small, 'x', sizeof small);
  char guard[4] = {'g', 'g', 'g', 0};
  // The result is what was consumed, 4 + 13 = 17 bytes, not what fitted. The buffer of 6 takes 5
  // characters and the closing zero, and the position moves past the rest, so the next read starts
  // at "next".
  EXPECT_EQ(s.ReadCString(small, 6), 17u);  // consumed whole
  EXPECT_STREQ(small, "a lon");
  EXPECT_STREQ(guard, "ggg");
  char next[8];
  s.ReadCString(next, sizeof next);
  EXPECT_STREQ(next, "next");

  // A stored length past the end of the file.
  s.SetPosition(s.GetLength());
  char bogus[4];
  // Appends a length of 1000 in the container's byte order with no characters behind it, then
  // steps back onto it.
  FBL_StoreU32(bogus, 1000, Swapped());
  s.Write(bogus, 4);
  s.SetPosition(s.GetLength() - 4);
  try {
    s.ReadCString(next, sizeof next);
    FAIL();
  } catch (const xFBL_Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), ERR_ASSERTION_FAIL);
  }
  EXPECT_EQ(s.GetPosition(), s.GetLength());  // the length was consumed
  s.SetPosition(s.GetLength());
  EXPECT_THROW(s.ReadPString(reinterpret_cast<unsigned char*>(next)), xFBL_Exception);
  s.Close();
}

TEST_P(TypedFilesTest, BitMapAfterAHeader) {
  Make();
  FBL_BitSetFile f(mFile.get(), kBitsCode, 8);
  f.Create();
  f.Open();
  EXPECT_EQ(f.First(), 0u);
  EXPECT_EQ(f.Last(), 0u);
  EXPECT_EQ(f.GetFree(), 0u);
  f.Set(0, true);  // nothing
  EXPECT_EQ(f.GetLength(), 0u);

  // Bit r lies in byte 8 + (r - 1) / 8, so bit 9 is the first of byte 9 and the file grows to 10
  // bytes. Bits count from 1, as 0 is the answer for "none".
  f.Set(9, true);
  EXPECT_EQ(f.GetLength(), 10u);
  EXPECT_EQ(f.First(), 9u);
  EXPECT_EQ(f.Next(), 0u);
  EXPECT_EQ(f.GetFree(), 1u);

  // Cut by the plain length: a bit set before must not come back when the map grows.
  f.SetLength(8);
  // Bit 10 shares byte 9 with the old bit 9, so growing must clear the bytes it brings back.
  f.Set(10, true);
  EXPECT_EQ(f.First(), 10u);
  EXPECT_EQ(f.Next(), 0u);

  f.SetItemsCount(0);
  EXPECT_EQ(f.GetLength(), 8u);
  // 17 items need 3 bytes of map, which with the header makes 11.
  f.SetItemsCount(17);
  EXPECT_EQ(f.GetLength(), 11u);
  EXPECT_EQ(f.First(), 0u);  // the new bytes are clear

  for (u32 r = 1; r <= 11; ++r) f.Set(r, true);
  EXPECT_EQ(f.GetFree(), 12u);  // area 0xFF 0x07
  for (u32 r = 12; r <= 24; ++r) f.Set(r, true);
  EXPECT_EQ(f.GetFree(), 0u);  // every bit set: the caller appends
  f.Close();
}

TEST_P(TypedFilesTest, BitMapMatchesASetAndSurvivesReopening) {
  Make();
  std::set<u32> model;
  {
    FBL_BitSetFile f(mFile.get(), kBitsCode, 8);
    f.Create();
    f.Open();
    u32 seed = 12345;
    for (int i = 0; i < 400; ++i) {
      // A fixed start and unsigned wraparound give the same sequence on every run. RecIDs fall in
      // 1 ... 3000, and about two in three steps set a bit while the others clear one.
      seed = seed * 1103515245u + 12345u;
      u32 r = 1 + (seed >> 8) % 3000;
      bool on = (seed >> 4) % 3 != 0;
      f.Set(r, on);
      if (on)
        model.insert(r);
      else
        model.erase(r);
    }
    f.Close();
  }
  Reopen();
  FBL_BitSetFile f(mFile.get(), kBitsCode, 8);
  f.Open();
  std::vector<u32> forward, backward;
  // First() and Last() place the cursor that Next() and Prev() move; 0 ends the walk and cannot be
  // a RecID.
  for (u32 r = f.First(); r; r = f.Next()) forward.push_back(r);
  for (u32 r = f.Last(); r; r = f.Prev()) backward.push_back(r);
  EXPECT_EQ(forward, std::vector<u32>(model.begin(), model.end()));
  EXPECT_EQ(backward, std::vector<u32>(model.rbegin(), model.rend()));

  // The caller owns the returned set. Its maximum is the number of bits in the map area, not the
  // highest bit set.
  std::unique_ptr<FBL_BitSet> set(f.GetBitSet());
  EXPECT_EQ(set->GetMaxValue(), f.GetAreaBytes() * 8);
  EXPECT_EQ(set->GetCount(), model.size());
  for (u32 r : model) EXPECT_TRUE(set->Include(r));
  u32 firstFree = 1;
  while (model.count(firstFree)) ++firstFree;
  EXPECT_EQ(f.GetFree(), firstFree);
  f.Close();
}

TEST_P(TypedFilesTest, NumberArraysTruncate) {
  Make();
  FBL_ULongFile f(mFile.get(), kLongsCode);
  f.Create();
  f.Open();
  const char items[12] = {};
  f.Write(items, 12);
  // Truncate counts items, not bytes, and does not lengthen a file: 12 bytes are 3 items, so 5
  // changes nothing and 2 leaves 8 bytes.
  f.Truncate(5);
  EXPECT_EQ(f.GetLength(), 12u);
  f.Truncate(2);
  EXPECT_EQ(f.GetLength(), 8u);
  f.Close();

  FBL_UShortFile s(mFile.get(), kLongsCode + 1);
  s.Create();
  s.Open();
  s.Write(items, 6);
  s.Truncate(1);
  EXPECT_EQ(s.GetLength(), 2u);
  s.Close();
}

// A file that must be written in a read-only container moves to the writable
// temporary data file the database supplies.
FBL_DataFile* gTemporary = nullptr;
// The provider is a plain function pointer and cannot capture the test's container, so it returns
// the global.
FBL_DataFile* ProvideTemporary(FBL_DataBase*, bool) { return gTemporary; }

TEST_P(TypedFilesTest, AFileOfAReadOnlyContainerMovesToTheTemporaryOne) {
  Make();
  CloseContainer();
  FBL_FileSpec tmpSpec;
  ASSERT_EQ(FBL_PathToFileSpec(mFolder.Item("tmp.dat").c_str(), &tmpSpec), 0);
  FBL_DataFile temporary(&tmpSpec, nullptr);
  temporary.Create(FBL_FourCharCode("Qtmp"), 1024, 4, 0);
  temporary.Open();
  {
    // Opening for writing fails only within this block, which makes Reopen() fall back to
    // read-only access; the temporary container was opened before it.
    DiskFault locked(FBL_DiskOperation::kOpenForWriting, EACCES);
    Reopen();
  }
  ASSERT_TRUE(mFile->IsReadOnly());
  {
    FBL_BitSetFile f(mFile.get(), kBitsCode, 8);
    FBL_SetTemporaryDataFileProvider(nullptr);
    try {
      f.UseDataFileForWrite();
      FAIL() << "no writable place";
    } catch (const xFBL_Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), -61);
    }
    gTemporary = &temporary;
    FBL_SetTemporaryDataFileProvider(&ProvideTemporary);
    // Switches the file object to the other container, so it has to come before Create() and
    // Open().
    f.UseDataFileForWrite();
    EXPECT_EQ(f.GetDataFile(), &temporary);
    f.Create();
    f.Open();
    f.Set(5, true);
    EXPECT_EQ(f.First(), 5u);
    f.Close();
    // The provider and the pointer are global and would outlive the local container, so both are
    // reset for later tests.
    FBL_SetTemporaryDataFileProvider(nullptr);
    gTemporary = nullptr;
  }
  {
    FBL_BitSetFile g(&temporary, kBitsCode, 8);  // it lives in the temporary file now
    g.Open();
    EXPECT_EQ(g.First(), 5u);
    g.Close();
  }
  temporary.Close();
  EXPECT_TRUE(CheckContainerFile(mFolder.Item("tmp.dat")).empty());
}

INSTANTIATE_BYTE_ORDERS(TypedFilesTest);

}  // namespace

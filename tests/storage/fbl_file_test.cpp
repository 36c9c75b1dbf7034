/*
 * Checks the position, length and write rules of a file that works through a block cache, with its
 * bytes held in memory. GoogleTest builds the fixture anew for each test, so no cached block or
 * position passes from one test to another. Tests put bytes on the medium or write through the
 * file, then compare results, position and medium. A plain write can stay in the cache, so a test
 * that looks at the medium after one first calls Flush or turns write-through on.
 */
#include "storage/fbl_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "tests/support/memory_file.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  FileTest() : cache(new FBL_Cache(200000)), file(new MemoryFile(cache.get())) {}
  void Put(const std::string& s) { file->SetMedium(std::vector<u8>(s.begin(), s.end())); }
  std::string Medium() const { return std::string(file->Medium().begin(), file->Medium().end()); }
  i32 ReadError(u32 count) {
    // The spare byte keeps data() a usable pointer when count is 0.
    std::vector<char> buf(count + 1);
    try {
      file->Read(buf.data(), count);
    } catch (const xFBL_Exception& e) {
      return e.GetErrorCode();
    }
    return 0;
  }

  // Declared before file because the constructor hands cache.get() to it; members are destroyed in
  // reverse order, so the file goes while its cache still exists.
  std::unique_ptr<FBL_Cache> cache;
  std::unique_ptr<MemoryFile> file;
};

TEST_F(FileTest, ReadAtTheEnd) {
  Put("abcdef");
  file->SetPosition(6);
  EXPECT_EQ(ReadError(0), 0);
  EXPECT_EQ(ReadError(1), -39);
  // A failed read leaves the position where it was, even when some of the bytes were there, as
  // with 3 asked for at 4 of 6 below.
  EXPECT_EQ(file->GetPosition(), 6u);
  file->SetPosition(4);
  EXPECT_EQ(ReadError(3), -39);
  EXPECT_EQ(file->GetPosition(), 4u);
  file->SetPosition(10);
  // Reading nothing is accepted at the end (6) but not beyond it (10).
  EXPECT_EQ(ReadError(0), -39);
  file->SetPosition(2);
  char buf[4];
  file->Read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(file->GetPosition(), 6u);
}

TEST_F(FileTest, WriteAdvancesAndGrowsTheLength) {
  EXPECT_EQ(file->Write("x", 0), 0u);
  EXPECT_EQ(file->GetBlockCount(), 0u);
  file->SetPosition(5000);
  EXPECT_EQ(file->Write("tail", 4), 4u);
  EXPECT_EQ(file->GetPosition(), 5004u);
  EXPECT_EQ(file->GetLength(), 5004u);
  file->SetPosition(0);
  file->Write("head", 4);
  EXPECT_EQ(file->GetLength(), 5004u);
  file->Flush();
  ASSERT_EQ(file->Medium().size(), 5004u);
  EXPECT_EQ(Medium().substr(0, 4), "head");
  // The gap left by writing at 5000 in an empty file reaches the medium as zeros.
  EXPECT_EQ(Medium().substr(4, 4996), std::string(4996, '\0'));
  EXPECT_EQ(Medium().substr(5000), "tail");
}

TEST_F(FileTest, ReadLine) {
  struct Case {
    const char* text;
    char delimiter;
    u32 max;
    u32 result;
    u32 consumed;
  };
  // A newline delimiter is consumed but not counted: "abc\n" gives 3 and moves 4. A carriage
  // return is counted, and a line feed right after it is consumed uncounted: "abc\r\nde" gives 4
  // and moves 5. Reaching max ends the line at once, so "ab\r\n" with max 3 leaves its line feed
  // unread.
  const Case cases[] = {
      {"abc\n", '\n', 100, 3, 4},     {"abc\r\nde", '\r', 100, 4, 5}, {"abc\r", '\r', 100, 4, 4},
      {"abcdef", '\n', 4, 4, 4},      {"abc", '\n', 100, 3, 3},       {"\nx", '\n', 100, 0, 1},
      {"abc\rx", '\r', 100, 4, 4},    {"ab\r\n", '\r', 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    file->ThrowOut();
    Put(c.text);
    file->SetPosition(0);
    char buf[100];
    EXPECT_EQ(file->ReadLine(buf, c.max, c.delimiter), c.result);
    EXPECT_EQ(file->GetPosition(), c.consumed);
  }
  // At the end of the file.
  char buf[10];
  EXPECT_EQ(file->ReadLine(buf, 10, '\n'), 0u);
}

TEST_F(FileTest, FillByZero) {
  struct Case {
    const char* what;
    u64 length;
    u64 start;
    u64 count;
    u64 zeroFrom;
    u64 zeroTo;
  };
  const Case cases[] = {
      {"inside", 5000, 100, 200, 100, 300},
      {"count 0 means to the end", 5000, 4000, 0, 4000, 5000},
      {"cut at the length", 5000, 4900, 1000, 4900, 5000},
      {"start at the end", 5000, 5000, 10, 0, 0},
      {"start beyond", 5000, 6000, 10, 0, 0},
      {"empty file", 0, 0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file->ThrowOut();
    // Filled with a nonzero byte, so a zero found later can only come from FillByZero.
    file->SetMedium(std::vector<u8>(c.length, 0xEE));
    file->ClearLog();
    file->FillByZero(c.start, c.count);
    // The medium is compared without a Flush, so the zeros must already be there when FillByZero
    // returns.
    EXPECT_EQ(file->Medium().size(), c.length);
    for (u64 i = 0; i < c.length; ++i) {
      const bool zero = i >= c.zeroFrom && i < c.zeroTo;
      if ((file->Medium()[i] == 0) != zero) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
    if (c.zeroTo == c.zeroFrom) {
      EXPECT_EQ(file->WriteCalls(), 0u);
    }
  }
}

TEST_F(FileTest, PreloadSizeAboveTheCacheBecomesATenth) {
  file->SetPLSize(2 * cache->GetMaxBytes());
  u64 start, end;
  u32 size;
  file->GetRange(start, end, size);
  // A tenth of the 200000-byte cache.
  EXPECT_EQ(size, 20000u);
  file->SetPLSize(0);
  file->SetRange(10, 20);
  file->GetRange(start, end, size);
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(end, 20u);
  EXPECT_EQ(size, 20000u);  // none set: a tenth of the cache
  file->SetPLSize(4096);
  file->GetRange(start, end, size);
  EXPECT_EQ(size, 4096u);
}

TEST_F(FileTest, WriteThroughWritesAtOnce) {
  file->Write("dirty", 5);
  EXPECT_EQ(file->WriteCalls(), 0u);
  file->SetWriteChanges(true);
  EXPECT_EQ(Medium(), "dirty");
  EXPECT_EQ(file->WriteCalls(), 1u);
  file->SetWriteChanges(true);
  // Turning write-through on again finds nothing left to write, so the count stays at 1.
  EXPECT_EQ(file->WriteCalls(), 1u);
  file->SetPosition(3000);
  file->Write("now", 3);
  EXPECT_EQ(file->WriteCalls(), 2u);
  EXPECT_EQ(Medium().substr(3000), "now");
  EXPECT_EQ(file->GetOpenCount(), 0u);
}

TEST_F(FileTest, DestroyingAFileLosesWhatItDidNotWrite) {
  file->Write("lost", 4);
  file.reset();
  // The unwritten block must leave the cache together with its file.
  EXPECT_EQ(cache->GetUsedBytes(), 0u);
  EXPECT_TRUE(cache->CheckHeap());
}

TEST_F(FileTest, ClearValuesResetsTheFields) {
  file->SetCacheBlockSize(4096);
  file->SetRange(1, 2);
  file->SetPLSize(100);
  file->SetWriteChanges(true);
  file->SetPosition(7);
  file->ThrowOut();
  file->ClearValues();
  EXPECT_EQ(file->GetPosition(), 0u);
  EXPECT_EQ(file->GetLength(), 0u);
  EXPECT_EQ(file->GetCacheBlockSize(0), 0xFFFFFFFFu);
  EXPECT_FALSE(file->GetWriteChanges());
  u64 start, end;
  u32 size;
  file->GetRange(start, end, size);
  EXPECT_EQ(start + end, 0u);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(file->IsEmpty());
}

}  // namespace

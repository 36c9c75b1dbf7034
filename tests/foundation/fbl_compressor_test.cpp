// The zlib compressor in the calling order of BLOB values: its chunked streams are plain
// zlib streams (zlib's own uncompress reads them), zlib's compress2 streams of every
// level read back through it, values whose stream fills the buffer exactly once or
// three times are stored whole, and damaged or short input is -3, never a short value.
#include "foundation/fbl_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "foundation/fbl_errors.h"
#include "tests/support/compressor_steps.h"
#include "tests/support/error_of.h"

namespace {

constexpr u32 kFieldBuffer = 51200;

// Text-like bytes that compress, with some noise so that the stream is not trivial.
std::string Compressible(size_t n, u32 seed) {
  // The same seed gives the same text on every run. Whole words are appended until the length is
  // reached or passed, and the final resize cuts the overshoot.
  std::mt19937 random(seed);
  static const char* const words[] = {"record ", "value ", "field ", "table ", "index ", "blob ", "\n"};
  std::string s;
  while (s.size() < n) {
    s += words[random() % 7];
    if (random() % 5 == 0) s += char('a' + random() % 26);
  }
  s.resize(n);
  return s;
}

// Random bytes do not compress, so the stream comes out slightly longer than its input.
std::string Noise(size_t n, u32 seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string ZlibUncompress(const std::string& stored, size_t length) {
  std::string out(length, '\0');
  // On entry size is the room in the output, on return the number of bytes written. A stream
  // holding more than length bytes fails for lack of room, and one holding fewer shortens the
  // result.
  uLongf size = length;
  const int result = uncompress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(stored.data()),
                                stored.size());
  EXPECT_EQ(result, Z_OK);
  out.resize(size);
  return out;
}

std::string Compress2(const std::string& data, int level) {
  // compressBound is the worst case for this input length, so compress2 cannot run out of room;
  // the string is then cut to the real size.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), level),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(ZipCompressor, ChunkedStreamsArePlainZlibStreams) {
  struct Case {
    size_t size;
    i16 level;
    u32 buffer;
    bool noise;
  };
  // Level 0 stores without compressing and -1 is zlib's default. Buffers of 7 and 16 bytes are far
  // smaller than the streams or values they carry, so both directions have to resume in the middle
  // of a stream.
  const Case cases[] = {{0, 9, kFieldBuffer, false},       {1, 9, kFieldBuffer, false},
                        {1, 0, 16, true},                  {100000, 6, kFieldBuffer, false},
                        {300000, 1, kFieldBuffer, true},   {5000, 9, 7, false},
                        {2000000, -1, kFieldBuffer, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, level " + std::to_string(c.level) + ", buffer " +
                 std::to_string(c.buffer));
    // The size serves as the seed too, so each case has its own repeatable data.
    const std::string data = c.noise ? Noise(c.size, u32(c.size)) : Compressible(c.size, u32(c.size));
    FBL_ZipCompressor z(c.level, c.buffer);
    const std::string stored = CompressInChunks(z, data);
    EXPECT_EQ(z.GetLevel(), c.level);
    EXPECT_EQ(ZlibUncompress(stored, c.size), data);
    EXPECT_EQ(UncompressInChunks(z, stored, u32(c.size)), data);
    if (c.size == 0) {
      EXPECT_GT(stored.size(), 0u) << "an empty value is a complete stream";
    }
  }
}

TEST(ZipCompressor, ReadsZlibStreamsOfEveryLevel) {
  const std::string data = Compressible(400000, 3) + Noise(70000, 4);
  // The level given here matters only for compressing; this one object has to read streams of all
  // ten levels.
  FBL_ZipCompressor z(9, kFieldBuffer);
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const std::string stored = Compress2(data, level);
    EXPECT_EQ(UncompressInChunks(z, stored, u32(data.size())), data);
  }
}

// A stream that fills the buffer exactly `buffers` times: noise, its length found by
// stepping on what the compressor makes of it.
std::string FillsTheBuffer(FBL_ZipCompressor& z, u32 buffers) {
  const u32 target = buffers * z.GetBufferSize();
  // Noise costs its own length plus a small overhead, so the search starts just below the target.
  u32 n = target - 100;
  for (int step = 0; step < 20; ++step) {
    const std::string data = Noise(n, 11);
    const u32 size = u32(CompressInChunks(z, data).size());
    if (size == target) return data;
    // Corrects the length by the miss: with a target of 51200 and a stream of 51120, n grows by
    // 80. If the stream is too long, the unsigned difference wraps and the addition still lowers
    // n.
    n += target - size;
  }
  ADD_FAILURE() << "no value compresses to " << target << " bytes";
  return {};
}

TEST(ZipCompressor, StreamsOfWholeBuffersAreStoredWhole) {
  FBL_ZipCompressor z(6, kFieldBuffer);
  for (u32 buffers : {1u, 3u}) {
    SCOPED_TRACE(buffers);
    const std::string data = FillsTheBuffer(z, buffers);
    ASSERT_FALSE(data.empty());
    u32 chunks = 0;
    std::string stored;
    // Each chunk must be full and their number exact, so an extra empty chunk after the last full
    // one would fail the test.
    CompressInChunks(z, data.data(), u32(data.size()), [&](const char* p, u32 n) {
      EXPECT_EQ(n, kFieldBuffer);
      stored.append(p, n);
      ++chunks;
    });
    EXPECT_EQ(chunks, buffers);
    EXPECT_EQ(ZlibUncompress(stored, data.size()), data);
    EXPECT_EQ(UncompressInChunks(z, stored, u32(data.size())), data);
  }
}

TEST(ZipCompressor, DamagedOrShortInputIsADataError) {
  const std::string data = Compressible(150000, 8);
  FBL_ZipCompressor z(9, 4096);
  const std::string stored = CompressInChunks(z, data);
  std::string flippedCheck = stored;
  // A zlib stream ends with its Adler-32, so this damages only the checksum: all data still
  // inflates, and the error can show only at the very end.
  flippedCheck.back() = static_cast<char>(flippedCheck.back() ^ 0x01);
  std::string flippedHeader = stored;
  // The first two bytes, read as one big-endian number, must be a multiple of 31. This flip
  // changes that number by 4096, which is 4 modulo 31, so the header check fails.
  flippedHeader[0] = static_cast<char>(flippedHeader[0] ^ 0x10);
  struct Case {
    const char* what;
    std::string stored;
    u32 length;
  };
  // Cutting 9 bytes removes the 4-byte Adler-32 and the last 5 bytes of compressed data.
  const Case cases[] = {{"truncated", stored.substr(0, stored.size() - 9), u32(data.size())},
                        {"cut to its header", stored.substr(0, 2), u32(data.size())},
                        {"nothing stored", "", u32(data.size())},
                        {"a flipped Adler-32", flippedCheck, u32(data.size())},
                        {"a damaged header", flippedHeader, u32(data.size())},
                        {"an expected length too short", stored, u32(data.size() - 1)},
                        {"an expected length too long", stored, u32(data.size() + 1)},
                        {"noise", Noise(20000, 2), u32(data.size())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf([&] { UncompressInChunks(z, c.stored, c.length); }), Z_DATA_ERROR);
  }
  // The compressor is usable after every failure.
  EXPECT_EQ(UncompressInChunks(z, stored, u32(data.size())), data);
}

TEST(ZipCompressor, RefusesWhatZlibRefuses) {
  // zlib accepts levels from -1 to 9. The constructor takes 12 without complaint, and the error
  // appears when a stream is prepared.
  FBL_ZipCompressor bad(12, 1024);
  const std::string data = "abc";
  EXPECT_EQ(ErrorOf([&] { bad.PrepareCompress(data.data(), 3); }), Z_STREAM_ERROR);
  FBL_ZipCompressor z(9, 1024);
  EXPECT_EQ(ErrorOf([&] { z.Compress(); }), Z_STREAM_ERROR) << "no stream prepared";
  // A stream left unfinished is ended by the next one and by the destructor.
  z.PrepareCompress(data.data(), 3);
  z.PrepareUncompress(nullptr, 0);
}

TEST(ZipCompressor, BoundOfCompressedBytes) {
  FBL_ZipCompressor z(9, 1024);
  EXPECT_EQ(z.GetMaxCompressedBytes(1000), 2013u);
  EXPECT_EQ(z.GetMaxCompressedBytes(0), 12u);
  EXPECT_EQ(z.GetMaxCompressedBytes(0xFFFFFFFFu), 0xFFFFFFFFu);
  // Twice this length is already 2^32, so the bound stops at the largest u32; a wrapped value
  // would be far too small for a buffer.
  EXPECT_EQ(z.GetMaxCompressedBytes(0x80000000u), 0xFFFFFFFFu);
  // The product of the two counts is 2^32, which is 0 in 32 bits. The allocator must return null
  // here, not a tiny block.
  EXPECT_EQ(FBL_ZipCompressor::Allocate(nullptr, 0x10000, 0x10000), nullptr);
}

}  // namespace

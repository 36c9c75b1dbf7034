// The JPEG header scan over streams that cjpeg makes and byte edits of them: what it
// takes and refuses and what it reads of the frame and the JFIF header; every cut and
// every mangled byte of a stream walked without reading past the data's end (the test
// build runs under ASan, and each stream lies in a buffer of its exact size); the stored
// form of a JPEG value and where readers find its stream.
#include "kernel/fbl_jpeg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/jpeg_tools.h"

namespace {

using Bytes = std::vector<u8>;

const FBL_Image& Colour() {
  static const FBL_Image image = SmoothTestImage(24, 16, 3);
  return image;
}

Bytes Baseline() {
  static const Bytes stream = CjpegStream(Colour(), "");
  return stream;
}

size_t Segment(const Bytes& s, u8 code) {
  size_t at = SegmentOffset(s, code);
  EXPECT_NE(at, std::string::npos) << "no segment " << int(code);
  return at;
}

// Bytes inserted before the frame header.
Bytes WithSegmentBeforeFrame(Bytes s, const Bytes& segment) {
  s.insert(s.begin() + static_cast<std::ptrdiff_t>(Segment(s, 0xC0)), segment.begin(), segment.end());
  return s;
}

Bytes EditedJFIF(size_t offset, std::initializer_list<u8> bytes) {
  Bytes s = Baseline();
  size_t at = Segment(s, 0xE0) + offset;
  for (u8 b : bytes) s[at++] = b;
  return s;
}

// A fourth component in the frame header: the shape of a CMYK frame.
Bytes FourComponents() {
  Bytes s = Baseline();
  size_t frame = Segment(s, 0xC0);
  size_t length = (size_t(s[frame + 2]) << 8) | s[frame + 3];
  const Bytes extra = {4, 0x11, 0};
  s.insert(s.begin() + static_cast<std::ptrdiff_t>(frame + 2 + length), extra.begin(), extra.end());
  s[frame + 3] = static_cast<u8>(length + 3);
  s[frame + 9] = 4;
  return s;
}

Bytes EditedAt(u8 code, size_t offset, u8 value) {
  Bytes s = Baseline();
  s[Segment(s, code) + offset] = value;
  return s;
}

// A Huffman-table segment of one table (class 0, id 2) of one symbol.
Bytes HuffmanSegmentOfId2() {
  Bytes s = {0xFF, 0xC4, 0, 20, 0x02, 1};
  s.resize(s.size() + 15 + 1, 0);
  return s;
}

struct ScanResult {
  const char* after = nullptr;
  u16 width = 0, height = 0;
  i32 hRes = kFBL_DefaultResolution, vRes = kFBL_DefaultResolution;
  i16 depth = kFBL_ColourDepth;
};

// The walk over a copy of exactly the stream's bytes; after is an offset into it (or null).
ScanResult Detect(const Bytes& s, size_t* offset = nullptr) {
  std::vector<char> exact(s.begin(), s.end());
  ScanResult r;
  r.after = MarkerDetect(exact.data(), exact.data() + exact.size(), &r.width, &r.height, &r.hRes, &r.vRes, &r.depth);
  if (r.after) {
    EXPECT_GT(r.after, exact.data());
    EXPECT_LE(r.after, exact.data() + exact.size());
    if (offset) *offset = static_cast<size_t>(r.after - exact.data());
  }
  return r;
}

// Where the scan header of a stream that cjpeg made ends.
size_t ScanHeaderEnd(const Bytes& s) {
  size_t scan = Segment(s, 0xDA);
  return scan + 2 + ((size_t(s[scan + 2]) << 8) | s[scan + 3]);
}

struct AcceptCase {
  const char* name;
  std::function<Bytes()> stream;
  u16 width, height;
  i16 depth;
  i32 hRes, vRes;
};

constexpr i32 k72 = 72 << 16;

const std::vector<AcceptCase>& AcceptedStreams() {
  static const std::vector<AcceptCase> cases = {
      {"baseline", Baseline, 24, 16, kFBL_ColourDepth, k72, k72},
      {"grey", [] { return CjpegStream(Colour(), "-grayscale"); }, 24, 16, kFBL_GreyDepth, k72, k72},
      {"restarts", [] { return CjpegStream(Colour(), "-restart 1"); }, 24, 16, kFBL_ColourDepth, k72, k72},
      {"optimised tables", [] { return CjpegStream(Colour(), "-optimize"); }, 24, 16, kFBL_ColourDepth, k72, k72},
      {"RGB without JFIF", [] { return CjpegStream(Colour(), "-rgb"); }, 24, 16, kFBL_ColourDepth,
       kFBL_DefaultResolution, kFBL_DefaultResolution},
      {"aspect 2:3", [] { return EditedJFIF(11, {0, 0, 2, 0, 3}); }, 24, 16, kFBL_ColourDepth, 144 << 16, 216 << 16},
      {"300 dpi", [] { return EditedJFIF(11, {1, 0x01, 0x2C, 0x01, 0x2C}); }, 24, 16, kFBL_ColourDepth, 300 << 16,
       300 << 16},
      {"100 dots per cm", [] { return EditedJFIF(11, {2, 0, 100, 0, 1}); }, 24, 16, kFBL_ColourDepth, 100 * 0x28A3D,
       0x28A3D},
      {"65,535 dpi saturates", [] { return EditedJFIF(11, {1, 0xFF, 0xFF, 0, 1}); }, 24, 16, kFBL_ColourDepth,
       0x7FFFFFFF, 1 << 16},
      {"unknown units keep 72 dpi", [] { return EditedJFIF(11, {7, 0, 9, 0, 9}); }, 24, 16, kFBL_ColourDepth,
       kFBL_DefaultResolution, kFBL_DefaultResolution},
      {"JFIF 1.00", [] { return EditedJFIF(10, {0}); }, 24, 16, kFBL_ColourDepth, k72, k72},
      {"application data and a comment",
       [] { return WithSegmentBeforeFrame(Baseline(), {0xFF, 0xE5, 0, 4, 1, 2, 0xFF, 0xFE, 0, 3, 'x'}); }, 24, 16,
       kFBL_ColourDepth, k72, k72},
      {"fill bytes and a stuffed zero", [] { return WithSegmentBeforeFrame(Baseline(), {0xFF, 0xFF, 0xFF, 0x00}); },
       24, 16, kFBL_ColourDepth, k72, k72},
      {"huffman table of id 2", [] { return WithSegmentBeforeFrame(Baseline(), HuffmanSegmentOfId2()); }, 24, 16,
       kFBL_ColourDepth, k72, k72},
  };
  return cases;
}

}  // namespace

TEST(JPEGScan, TakesBaselineStreamsAndReadsTheirFrameAndJFIFHeader) {
  for (const AcceptCase& c : AcceptedStreams()) {
    SCOPED_TRACE(c.name);
    Bytes s = c.stream();
    size_t offset = 0;
    ScanResult r = Detect(s, &offset);
    ASSERT_NE(r.after, nullptr);
    EXPECT_EQ(offset, ScanHeaderEnd(s));
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.depth, c.depth);
    EXPECT_EQ(r.hRes, c.hRes);
    EXPECT_EQ(r.vRes, c.vRes);
  }
}

TEST(JPEGScan, RefusesWhatItDoesNotDecompress) {
  const struct {
    const char* name;
    std::function<Bytes()> stream;
  } cases[] = {
      {"progressive", [] { return CjpegStream(Colour(), "-progressive"); }},
      {"arithmetic coding", [] { return CjpegStream(Colour(), "-arithmetic"); }},
      {"JFIF 1.02", [] { return EditedJFIF(10, {2}); }},
      {"JFIF 2.01", [] { return EditedJFIF(9, {2}); }},
      {"JFIF length without its thumbnail", [] { return EditedJFIF(16, {1, 1}); }},
      {"four components (CMYK)", FourComponents},
      {"two components", [] { return EditedAt(0xC0, 9, 2); }},
      {"12-bit samples", [] { return EditedAt(0xC0, 4, 12); }},
      {"extended frame", [] { return EditedAt(0xC0, 1, 0xC1); }},
      {"16-bit quantisation tables", [] { return CjpegStream(Colour(), "-quality 5"); }},
      {"lossless frame", [] { return EditedAt(0xC0, 1, 0xC3); }},
      {"hierarchical marker", [] { return EditedAt(0xC0, 1, 0xDE); }},
      {"reserved marker", [] { return WithSegmentBeforeFrame(Baseline(), {0xFF, 0x02, 0, 2}); }},
      {"scan of a component the frame lacks", [] { return EditedAt(0xDA, 5, 9); }},
      {"scan with DC table 2", [] { return EditedAt(0xDA, 6, 0x20); }},
      {"scan with AC table 3", [] { return EditedAt(0xDA, 6, 0x03); }},
      {"scan before the frame", [] { return WithSegmentBeforeFrame(Baseline(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}); }},
      {"quantisation table past its segment", [] { return EditedAt(0xDB, 4, 0x10); }},
      {"huffman counts past their segment", [] { return EditedAt(0xC4, 5, 0xFF); }},
      {"no scan", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xD9}; }},
      {"a first byte 0xDA", [] {
         Bytes s = Baseline();
         s[0] = 0xDA;
         return s;
       }},
      {"nothing", [] { return Bytes{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Detect(c.stream()).after, nullptr);
  }
}

// Cut anywhere before the end of its scan header, a stream is refused; cut after it, the
// walk ends where it did on the whole stream.
TEST(JPEGScan, EveryCutOfAStreamIsWalkedInsideItsBytes) {
  for (const AcceptCase& c : AcceptedStreams()) {
    SCOPED_TRACE(c.name);
    Bytes s = c.stream();
    const size_t scanEnd = ScanHeaderEnd(s);
    for (size_t n = 0; n <= s.size(); ++n) {
      size_t offset = 0;
      const char* after = Detect(Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n)), &offset).after;
      if (n < scanEnd) {
        EXPECT_EQ(after, nullptr) << n;
      } else {
        EXPECT_NE(after, nullptr) << n;
        EXPECT_EQ(offset, scanEnd) << n;
      }
    }
  }
}

// Every length word before the scan set to every value that can matter, and every byte
// of the headers set to every value: the walk stays inside the data (ASan) and, when it
// takes the stream, ends inside it.
TEST(JPEGScan, MangledSegmentsAreWalkedInsideTheirBytes) {
  for (const AcceptCase& c : AcceptedStreams()) {
    SCOPED_TRACE(c.name);
    const Bytes s = c.stream();
    std::vector<u32> lengths;
    for (u32 length = 0; length <= s.size() + 2; ++length) lengths.push_back(length);
    lengths.push_back(0xFFFF);
    for (size_t at : SegmentLengthOffsets(s)) {
      for (u32 length : lengths) {
        Bytes m = s;
        m[at] = static_cast<u8>(length >> 8);
        m[at + 1] = static_cast<u8>(length);
        Detect(m);
      }
    }
  }
  const Bytes grey = CjpegStream(Colour(), "-grayscale");
  for (size_t at = 0; at < ScanHeaderEnd(grey); ++at) {
    for (u32 value = 0; value < 256; ++value) {
      Bytes m = grey;
      m[at] = static_cast<u8>(value);
      Detect(m);
    }
  }
}

TEST(JPEGScan, TableWalkersStopAtTheirSegmentsEnd) {
  const u8 quant[] = {0x00, 0x10};  // 8-bit, then 16-bit entries
  std::vector<char> q(1 + 64 + 1 + 128, 1);
  q[0] = static_cast<char>(quant[0]);
  q[65] = static_cast<char>(quant[1]);
  EXPECT_EQ(SwallowQuantTable(q.data(), q.data() + q.size()), q.data() + q.size());
  EXPECT_EQ(SwallowQuantTable(q.data(), q.data() + q.size() - 1), nullptr);
  EXPECT_EQ(SwallowQuantTable(q.data(), q.data()), q.data());

  // Two tables of 3 and 0 symbols, then a class the walk does not know.
  std::vector<char> h(17 + 3 + 17 + 2, 0);
  h[0] = 0x10;
  h[1] = 3;
  h[20] = 0x01;
  h[37] = 0x22;
  const char* after = SwallowHuffTable(h.data(), h.data() + h.size());
  EXPECT_EQ(after, h.data() + 37);
  EXPECT_EQ(SwallowHuffTable(h.data(), h.data() + 19), nullptr);
  EXPECT_EQ(SwallowHuffTable(h.data(), h.data() + 30), nullptr);
}

TEST(JPEGScan, TheDescriptionOfAStream) {
  Bytes s = EditedJFIF(11, {1, 0x01, 0x2C, 0, 150});
  FBL_JPEGDescription d;
  ASSERT_TRUE(ScanJPEG(reinterpret_cast<const char*>(s.data()), static_cast<u32>(s.size()), d));
  EXPECT_EQ(d.recordSize, 86u);
  EXPECT_EQ(d.codecType, 0x6A706567u);
  EXPECT_EQ(d.spatialQuality, 0x200u);
  EXPECT_EQ(d.width, 24);
  EXPECT_EQ(d.height, 16);
  EXPECT_EQ(d.hRes, 300 << 16);
  EXPECT_EQ(d.vRes, 150 << 16);
  EXPECT_EQ(d.dataSize, s.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name) + 1, d.name[0]), "Photo");
  EXPECT_EQ(d.depth, kFBL_ColourDepth);
  EXPECT_EQ(d.clutID, -1);
  EXPECT_EQ(d.srcLeft, 0);
  EXPECT_EQ(d.srcTop, 0);
  EXPECT_EQ(d.srcRight, 24);
  EXPECT_EQ(d.srcBottom, 16);
  EXPECT_EQ(d.pictureVersion, -2);
  EXPECT_FALSE(ScanJPEG(reinterpret_cast<const char*>(s.data()), 100, d));
}

// What the scan takes decompresses as djpeg decompresses it; what it refuses, or a frame
// beyond the memory the process may use, gives no image.
TEST(JPEGScan, DecompressesWhatItTakes) {
  for (const char* options : {"", "-grayscale", "-restart 1"}) {
    SCOPED_TRACE(options);
    Bytes s = CjpegStream(Colour(), options);
    auto image = JFIF_QTPict(reinterpret_cast<const char*>(s.data()), static_cast<u32>(s.size()));
    ASSERT_NE(image, nullptr);
    FBL_Image judged = DjpegImage(s);
    EXPECT_EQ(image->width, judged.width);
    EXPECT_EQ(image->components, judged.components);
    EXPECT_TRUE(image->rows == judged.rows);
  }
  Bytes progressive = CjpegStream(Colour(), "-progressive");
  EXPECT_NE(DjpegImage(progressive).components, 0);
  EXPECT_EQ(JFIF_QTPict(reinterpret_cast<const char*>(progressive.data()), static_cast<u32>(progressive.size())),
            nullptr);
  Bytes huge = Baseline();
  size_t frame = Segment(huge, 0xC0);
  for (size_t i : {5, 7}) huge[frame + i] = 0xFF;  // 65,500 x 65,500
  for (size_t i : {6, 8}) huge[frame + i] = 0xDC;
  EXPECT_NE(Detect(huge).after, nullptr);
  EXPECT_EQ(JFIF_QTPict(reinterpret_cast<const char*>(huge.data()), static_cast<u32>(huge.size())), nullptr);
}

TEST(JPEGValue, HeadThenStreamWithinTheBound) {
  FBL_Image image = SmoothTestImage(40, 30, 3);
  std::vector<u8> stream;
  ASSERT_EQ(FBL_JPEGCompress(image, 75, 0, stream), FBL_JPEGResult::kOk);
  const u32 n = static_cast<u32>(kFBL_JPEGHeadBytes + stream.size());
  ASSERT_LT(n, 0x7FFFu);

  std::vector<u8> value = {0xAB, 0xCD};
  ASSERT_TRUE(FBL_AppendJPEGData(image, 75, 0, value));
  const Bytes head = {u8(n >> 8), u8(n), 0, 0, 0, 0, 0, 30, 0, 40};
  EXPECT_TRUE(Bytes(value.begin() + 2, value.begin() + 12) == head);
  EXPECT_TRUE(Bytes(value.begin() + 12, value.end()) == stream);
  const char* data = reinterpret_cast<const char*>(value.data()) + 2;
  EXPECT_EQ(FBL_JPEGStreamStart(data, n), kFBL_JPEGHeadBytes);
  EXPECT_EQ(FBL_JPEGStreamEnd(data, kFBL_JPEGHeadBytes, n), n);

  for (u32 size : {n, n + 1, n - 1, kFBL_JPEGHeadBytes, 1u}) {
    SCOPED_TRACE(size);
    std::vector<u8> bounded = {7};
    EXPECT_EQ(FBL_AppendJPEGData(image, 75, size, bounded), size >= n);
    EXPECT_EQ(bounded.size(), size >= n ? 1 + n : 1u);
  }
  FBL_Image bad = image;
  bad.components = 4;
  std::vector<u8> untouched = {7};
  EXPECT_FALSE(FBL_AppendJPEGData(bad, 75, 0, untouched));
  EXPECT_EQ(untouched.size(), 1u);
}

// Words of more than 15 bits would let the head hold FF D8 (a width of 0xFFD8, a size
// word ending in FF before a height of D8xx): the head caps them.
TEST(JPEGValue, TheHeadOfALargePictureHoldsNoStartMarker) {
  FBL_Image wide = SmoothTestImage(65496, 8, 1);
  std::vector<u8> value;
  ASSERT_TRUE(FBL_AppendJPEGData(wide, 100, 0, value));
  ASSERT_GT(value.size(), 0x7FFFu);
  const Bytes head = {0x7F, 0xFF, 0, 0, 0, 0, 0, 8, 0x7F, 0xFF};
  EXPECT_TRUE(Bytes(value.begin(), value.begin() + 10) == head);
  EXPECT_EQ(FBL_JPEGStreamStart(reinterpret_cast<const char*>(value.data()), static_cast<u32>(value.size())),
            kFBL_JPEGHeadBytes);
}

TEST(JPEGValue, ReadersFindTheStreamByItsMarkers) {
  const struct {
    Bytes data;
    u32 start, end;
  } cases[] = {
      {{}, 0, 0},
      {{0x01, 0x02, 0xFF, 0xD8, 0x05, 0xFF, 0xD9}, 2, 7},
      {{0x01, 0xFF, 0xD9}, 3, 3},                          // no start: both at the end
      {{0xFF, 0xD9, 0x00, 0xFF, 0xD8, 0x01}, 3, 3},        // an end only before the start
      {{0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0xFF, 0xD9, 0x07}, 0, 7},  // the last end
      {{0xFF, 0xD8, 0xFF}, 0, 0},                          // no end
      {{0xFF, 0xFF, 0xD8, 0xD9}, 1, 1},                    // a fill byte before the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    u32 length = static_cast<u32>(c.data.size());
    std::vector<char> exact(c.data.begin(), c.data.end());
    u32 start = FBL_JPEGStreamStart(exact.data(), length);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(FBL_JPEGStreamEnd(exact.data(), start, length), c.end);
  }
}

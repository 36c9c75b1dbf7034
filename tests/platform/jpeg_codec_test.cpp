#include "platform/jpeg_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/jpeg_tools.h"

namespace {

std::vector<u8> Compressed(const FBL_Image& image, u16 quality, u32 maxBytes = 0) {
  std::vector<u8> out;
  EXPECT_EQ(FBL_JPEGCompress(image, quality, maxBytes, out), FBL_JPEGResult::kOk);
  return out;
}

FBL_Image Decompressed(const std::vector<u8>& stream, FBL_JPEGResult expected = FBL_JPEGResult::kOk) {
  FBL_Image image;
  EXPECT_EQ(FBL_JPEGDecompress(stream.data(), static_cast<u32>(stream.size()), image), expected);
  return image;
}

void ExpectSameImage(const FBL_Image& a, const FBL_Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.components, b.components);
  EXPECT_TRUE(a.rows == b.rows);
}

}  // namespace

// Quality 90 of a smooth image keeps it close (djpeg as the judge), and our decoder
// gives djpeg's pixels of our stream.
TEST(JPEGCodec, ASmoothImageAtQuality90DecodesCloseToTheOriginal) {
  for (u16 components : {1, 3}) {
    SCOPED_TRACE(components);
    FBL_Image image = SmoothTestImage(123, 77, components);
    std::vector<u8> stream = Compressed(image, 90);
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_EQ(stream[1], 0xD8);
    FBL_Image judged = DjpegImage(stream);
    ASSERT_EQ(judged.components, components);
    EXPECT_GE(Psnr(image, judged), 30.0);
    ExpectSameImage(Decompressed(stream), judged);
  }
}

TEST(JPEGCodec, QualityOrdersTheStreamsAndAboveOneHundredIsOneHundred) {
  FBL_Image image = SmoothTestImage(64, 64, 3);
  std::vector<u8> low = Compressed(image, 10), high = Compressed(image, 100);
  EXPECT_LT(low.size(), high.size());
  EXPECT_LT(Psnr(image, Decompressed(low)), Psnr(image, Decompressed(high)));
  EXPECT_TRUE(Compressed(image, 250) == high);
  EXPECT_FALSE(Compressed(image, 0).empty());
}

// Streams that cjpeg makes, of every kind the library decodes, read as djpeg reads them.
TEST(JPEGCodec, CjpegStreamsReadAsDjpegsPixels) {
  const FBL_Image colour = SmoothTestImage(50, 37, 3);
  for (const char* options : {"", "-quality 30", "-grayscale", "-restart 1", "-restart 2B", "-optimize",
                              "-progressive", "-arithmetic", "-rgb", "-sample 1x1", "-sample 2x2,1x1,1x1"}) {
    SCOPED_TRACE(options);
    std::vector<u8> stream = CjpegStream(colour, options);
    ExpectSameImage(Decompressed(stream), DjpegImage(stream));
  }
}

// The bound counts stream bytes only; a stream that would pass it leaves out as it was.
TEST(JPEGCodec, TheBoundRefusesALongerStreamAndKeepsWhatOutHeld) {
  FBL_Image image = SmoothTestImage(300, 200, 3);
  const size_t exact = Compressed(image, 75).size();
  const std::vector<u8> prefix = {1, 2, 3};
  for (u32 bound : {u32(exact), u32(exact + 1), u32(exact - 1), 100u, 1u}) {
    SCOPED_TRACE(bound);
    std::vector<u8> out = prefix;
    FBL_JPEGResult result = FBL_JPEGCompress(image, 75, bound, out);
    if (bound >= exact) {
      EXPECT_EQ(result, FBL_JPEGResult::kOk);
      EXPECT_EQ(out.size(), prefix.size() + exact);
      EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
    } else {
      EXPECT_EQ(result, FBL_JPEGResult::kTooLarge);
      EXPECT_TRUE(out == prefix);
    }
  }
}

TEST(JPEGCodec, ImagesItCannotCompressAreRefused) {
  FBL_Image good = SmoothTestImage(8, 8, 3);
  FBL_Image noWidth = good, twoComponents = good, shortRows = good, tooWide = good;
  noWidth.width = 0;
  twoComponents.components = 2;
  shortRows.rows.pop_back();
  tooWide.width = 70000;
  for (const FBL_Image* image : {&noWidth, &twoComponents, &shortRows, &tooWide}) {
    std::vector<u8> out;
    EXPECT_EQ(FBL_JPEGCompress(*image, 50, 0, out), FBL_JPEGResult::kBadImage);
    EXPECT_TRUE(out.empty());
  }
}

// Damaged streams come back as an error or as the image the library steps to, never a
// crash; a frame of 65,500 x 65,500 colour pixels (the library's largest) is refused
// before its buffer is made.
TEST(JPEGCodec, DamagedAndHugeStreamsAreRefusedOrSteppedOver) {
  std::vector<u8> stream = CjpegStream(SmoothTestImage(24, 16, 3), "-restart 1");
  Decompressed({}, FBL_JPEGResult::kBadImage);
  for (size_t n = 0; n < stream.size(); ++n) {
    std::vector<u8> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    FBL_Image image;
    FBL_JPEGResult result = FBL_JPEGDecompress(cut.data(), static_cast<u32>(cut.size()), image);
    if (result == FBL_JPEGResult::kOk)
      EXPECT_EQ(image.rows.size(), image.ByteCount());
    else
      EXPECT_TRUE(image.rows.empty());
  }
  size_t frame = SegmentOffset(stream, 0xC0);
  ASSERT_NE(frame, std::string::npos);
  std::vector<u8> huge = stream;
  for (size_t i : {5, 7}) huge[frame + i] = 0xFF;  // height and width 0xFFDC
  for (size_t i : {6, 8}) huge[frame + i] = 0xDC;
  FBL_Image image = Decompressed(huge, FBL_JPEGResult::kNoMemory);
  EXPECT_TRUE(image.rows.empty());
}

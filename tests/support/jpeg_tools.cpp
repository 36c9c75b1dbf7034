/*
 * Runs the cjpeg and djpeg tools through the shell and exchanges pixels with them as PNM files in
 * a ScratchFolder. CjpegStream writes an image as PNM, runs the tool and reads back the stream;
 * DjpegImage goes the other way and parses the tool's output with ReadPnm. SegmentOffset and
 * SegmentLengthOffsets both rest on WalkSegments and differ only in what their visitor keeps.
 */
#include "tests/support/jpeg_tools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "tests/support/scratch_folder.h"

namespace {

void WriteFile(const std::string& path, const u8* data, size_t length) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
}

// A file that cannot be opened gives an empty vector, not an error, so CjpegStream returns an
// empty stream when the tool wrote nothing.
std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WritePnm(const std::string& path, const FBL_Image& image) {
  std::ostringstream head;
  // P5 is binary grey and P6 binary RGB; the maximum 255 means one byte per sample, so the rows
  // can follow the header unchanged.
  head << (image.components == 1 ? "P5" : "P6") << "\n" << image.width << " " << image.height << "\n255\n";
  std::string text = head.str();
  std::vector<u8> bytes(text.begin(), text.end());
  bytes.insert(bytes.end(), image.rows.begin(), image.rows.end());
  WriteFile(path, bytes.data(), bytes.size());
}

// djpeg writes "P5"/"P6", white space, width, height, maximum, one white space byte.
FBL_Image ReadPnm(const std::vector<u8>& bytes) {
  FBL_Image image;
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return image;
  size_t at = 2;
  u32 numbers[3] = {};
  for (u32& n : numbers) {
    while (at < bytes.size() && std::isspace(bytes[at])) ++at;
    while (at < bytes.size() && std::isdigit(bytes[at])) n = n * 10 + (bytes[at++] - '0');
  }
  // Exactly one byte is skipped: a sample may itself have the value of a white space character.
  ++at;
  image.width = numbers[0];
  image.height = numbers[1];
  image.components = bytes[1] == '5' ? 1 : 3;
  // The pixels must fill the rest of the file exactly, so a truncated or overlong file gives an
  // empty image.
  if (numbers[2] != 255 || at + image.ByteCount() != bytes.size()) return FBL_Image();
  image.rows.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return image;
}

}  // namespace

FBL_Image SmoothTestImage(u32 width, u32 height, u16 components) {
  FBL_Image image;
  image.width = width;
  image.height = height;
  image.components = components;
  image.rows.resize(image.ByteCount());
  u8* p = image.rows.data();
  for (u32 y = 0; y < height; ++y) {
    for (u32 x = 0; x < width; ++x) {
      double fx = double(x) / width, fy = double(y) / height;
      double wave = std::sin(6.0 * fx + 4.0 * fy);
      // With fx and fy below 1 and wave within -1 to 1, the three samples stay within 20 to 230,
      // 40 to 230 and 38 to 218, so the cast to u8 needs no clamping. The array also limits
      // components to 3.
      double samples[3] = {40 + 170 * fx + 20 * wave, 60 + 150 * fy - 20 * wave, 128 + 90 * wave * fx};
      for (u16 c = 0; c < components; ++c) *p++ = static_cast<u8>(std::lround(samples[c]));
    }
  }
  return image;
}

std::vector<u8> CjpegStream(const FBL_Image& image, const std::string& options) {
  ScratchFolder folder;
  std::string in = folder.Item("in.pnm"), out = folder.Item("out.jpg");
  WritePnm(in, image);
  std::string command = "cjpeg " + options + " -outfile '" + out + "' '" + in + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(out);
}

FBL_Image DjpegImage(const u8* data, size_t length) {
  ScratchFolder folder;
  std::string in = folder.Item("in.jpg"), out = folder.Item("out.pnm");
  WriteFile(in, data, length);
  std::string command = "djpeg -pnm -outfile '" + out + "' '" + in + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return FBL_Image();
  return ReadPnm(ReadFile(out));
}

double Psnr(const FBL_Image& a, const FBL_Image& b) {
  EXPECT_EQ(a.rows.size(), b.rows.size());
  // Without the test for empty rows, two refused decodes would leave sum at 0 and pass as a
  // perfect match.
  if (a.rows.size() != b.rows.size() || a.rows.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    double d = double(a.rows[i]) - b.rows[i];
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  // The squared peak over the mean squared error: when every sample is off by 1, sum equals the
  // sample count and the result is about 48.13 dB.
  return 10 * std::log10(255.0 * 255.0 * a.rows.size() / sum);
}

namespace {

// Calls visit(offset of the FF byte, code) for each segment up to and with the scan;
// fill bytes and markers without a segment are stepped over.
template <class Visit>
void WalkSegments(const std::vector<u8>& s, Visit visit) {
  size_t at = 2;  // after the start-of-image marker
  while (at + 4 <= s.size() && s[at] == 0xFF) {
    u8 code = s[at + 1];
    if (code == 0xFF || code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
      // A fill byte advances by one only, since the FF after it may start the real marker: FF FF
      // C0 is next seen as FF C0.
      at += code == 0xFF ? 1 : 2;
      continue;
    }
    visit(at, code);
    if (code == 0xDA) return;
    // The length word is big-endian and counts itself but not the marker: FF DB 00 43 advances by
    // 2 + 67 = 69 bytes.
    at += 2 + ((size_t(s[at + 2]) << 8) | s[at + 3]);
  }
}

}  // namespace

size_t SegmentOffset(const std::vector<u8>& stream, u8 code) {
  size_t found = std::string::npos;
  WalkSegments(stream, [&](size_t at, u8 c) {
    // The visitor cannot stop the walk, so later segments of the same code are passed over here.
    if (c == code && found == std::string::npos) found = at;
  });
  return found;
}

std::vector<size_t> SegmentLengthOffsets(const std::vector<u8>& stream) {
  std::vector<size_t> offsets;
  WalkSegments(stream, [&](size_t at, u8) { offsets.push_back(at + 2); });
  return offsets;
}

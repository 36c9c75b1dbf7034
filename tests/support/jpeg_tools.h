// The command-line JPEG tools as references for tests: streams that cjpeg makes of a test
// image with its options, and the pixels djpeg decodes a stream into (PNM files in a
// scratch folder in between). Also a smooth test image, the PSNR of two images, and the
// places of marker segments in a stream, for tests that edit bytes of a stream.
#pragma once

#include <string>
#include <vector>

#include "platform/jpeg_codec.h"
#include "platform/types.h"

// Soft gradients and a slow wave: what a photograph's blocks mostly look like.
FBL_Image SmoothTestImage(u32 width, u32 height, u16 components);

// The stream cjpeg makes of image with options (e.g. "-grayscale -restart 1"); the test
// fails when cjpeg does.
std::vector<u8> CjpegStream(const FBL_Image& image, const std::string& options);

// The image djpeg decodes a stream into; an empty image (no components) when djpeg
// refuses the stream.
FBL_Image DjpegImage(const u8* data, size_t length);
inline FBL_Image DjpegImage(const std::vector<u8>& stream) { return DjpegImage(stream.data(), stream.size()); }

// Peak signal-to-noise ratio in dB of two images of one shape (infinite when equal).
double Psnr(const FBL_Image& a, const FBL_Image& b);

// Offset of the first marker segment of code (its FF byte) in a stream, walking the
// segments from the start-of-image marker up to the scan; npos when there is none.
size_t SegmentOffset(const std::vector<u8>& stream, u8 code);
// Offsets of the length words of every segment before the scan, the scan's included.
std::vector<size_t> SegmentLengthOffsets(const std::vector<u8>& stream);

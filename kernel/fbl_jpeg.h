// JPEG streams inside picture values: the header scan that decides which streams the
// engine decompresses (baseline Huffman frames of 1 or 3 components of 8-bit samples,
// JFIF headers of version 1.00 or 1.01, or none), the description it gives of them, the
// stored form of a JPEG value, and the conversions between images and stored values
// through the platform's JPEG service.
//
// A JPEG value (picture format 20) holds, after the picture header of its field, a
// 10-byte head of big-endian 16-bit words (size, top 0, left 0, bottom = height,
// right = width, each at most 32,767) and the stream from its start-of-image marker on.
// Readers find the stream by its markers: it begins at the first FF D8 and ends after
// the last FF D9 at or after that.
//
// Callers guarantee: every pointer pair names readable bytes [data, end); the walkers
// read nothing outside it.
#pragma once

#include <memory>
#include <vector>

#include "platform/jpeg_codec.h"
#include "platform/types.h"

constexpr u16 kFBL_PictureJPEG = 20;
constexpr u32 kFBL_JPEGHeadBytes = 10;
// 72 dots per inch in 16.16 fixed point.
constexpr i32 kFBL_DefaultResolution = 0x00480000;
// The depths a scan gives: one component, three.
constexpr i16 kFBL_GreyDepth = 40;
constexpr i16 kFBL_ColourDepth = 32;

// What the header scan tells of a stream, as the original platform's image description
// and picture parameters recorded it. Resolutions are 16.16 fixed point.
struct FBL_JPEGDescription {
  // The image description.
  u32 recordSize = 86;
  u32 codecType = 0x6A706567;  // 'jpeg'
  u16 version = 0;
  u16 revisionLevel = 0;
  u32 vendor = 0;
  u32 temporalQuality = 0;
  u32 spatialQuality = 0x200;  // normal quality
  u16 width = 0;
  u16 height = 0;
  i32 hRes = kFBL_DefaultResolution;
  i32 vRes = kFBL_DefaultResolution;
  u32 dataSize = 0;
  unsigned char name[32] = {5, 'P', 'h', 'o', 't', 'o'};  // length-prefixed
  i16 depth = kFBL_ColourDepth;
  i16 clutID = -1;
  // The picture parameters: the source rectangle (0, 0, width, height) and the version.
  i16 srcLeft = 0;
  i16 srcTop = 0;
  u16 srcRight = 0;
  u16 srcBottom = 0;
  i16 pictureVersion = -2;
};

// Walks the marker segments of [data, end) up to the start-of-scan marker and gives the
// first byte after the scan header, or null when the stream is not one the engine
// decompresses or ends (or has a segment that ends) before that. Fills width, height,
// the resolutions from a JFIF header (left as they are without one) and the depth from
// the frame header.
const char* MarkerDetect(const char* data, const char* end, u16* width, u16* height, i32* hRes, i32* vRes,
                         i16* depth);
// Walk the tables of a quantisation-table and a Huffman-table segment's body
// [data, end); the position after the last table walked, or null when a table passes
// end. The Huffman walk stops at a table class and id other than 0x00, 0x01, 0x10, 0x11.
const char* SwallowQuantTable(const char* data, const char* end);
const char* SwallowHuffTable(const char* data, const char* end);

// The header scan of a stream of length bytes into desc; false when MarkerDetect refuses
// it (desc then holds the defaults and whatever the walk filled).
bool ScanJPEG(const char* data, u32 length, FBL_JPEGDescription& desc);
// The stream decompressed; null when the scan refuses it, its frame needs more memory
// than the process may use, or the library fails on it.
std::unique_ptr<FBL_Image> JFIF_QTPict(const char* data, u32 length);

// Where the stream lies in a JPEG value's data of length bytes: the offset of the first
// FF D8 (length when there is none), and the end just after the last FF D9 at or after
// start (start when there is none).
u32 FBL_JPEGStreamStart(const char* data, u32 length);
u32 FBL_JPEGStreamEnd(const char* data, u32 start, u32 length);

// Appends the data of a JPEG value of image at quality 0..100 to value: the head, then
// the stream. size bounds the data appended (0: no bound). False, with value as it was,
// when the image cannot be compressed or its data would pass size.
bool FBL_AppendJPEGData(const FBL_Image& image, u16 quality, u32 size, std::vector<u8>& value);

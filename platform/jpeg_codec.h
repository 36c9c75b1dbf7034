// The JPEG service: images compressed to and decompressed from baseline JPEG streams
// through libjpeg-turbo, with a neutral image type in place of the original platform's
// pictures. Nothing else includes the library's headers; its failures never leave as
// C++ exceptions: each call reports them in its result.
//
// Callers guarantee: an image's rows hold height x width x components bytes; streams
// handed in are readable over their whole length. Calls may run on any thread; they
// share no state.
#pragma once

#include <vector>

#include "platform/types.h"

// An image of 8-bit samples: 1 component (grey) or 3 (red, green, blue), rows top first,
// each row width x components bytes with no padding.
struct FBL_Image {
  u32 width = 0;
  u32 height = 0;
  u16 components = 0;
  std::vector<u8> rows;

  u64 ByteCount() const { return u64(width) * height * components; }
};

enum class FBL_JPEGResult : u8 {
  kOk,
  // The image or stream is not one the service handles (no pixels, a component count
  // other than 1 or 3, a stream the library refuses).
  kBadImage,
  // The compressed stream would pass the caller's bound.
  kTooLarge,
  // The decompressed frame needs more memory than the process may still use.
  kNoMemory,
};

// Compresses image at quality 0..100 (the library's scale; higher is better; above 100
// counts as 100) and appends the stream to out, whose earlier bytes stay. maxBytes
// bounds the stream (0: no bound but available memory); on failure out has its earlier
// size again.
FBL_JPEGResult FBL_JPEGCompress(const FBL_Image& image, u16 quality, u32 maxBytes, std::vector<u8>& out);

// Decompresses a whole stream (from its start-of-image marker) into image: grey frames
// to 1 component, colour frames to RGB. The frame is refused (kNoMemory) before any
// pixel buffer is made when it needs more than the available memory. Damage after the
// frame's header that the library can step over (a stream cut short, stray bytes) leaves
// the rest of the image filled as the library fills it; image is cleared on failure.
FBL_JPEGResult FBL_JPEGDecompress(const u8* data, u32 length, FBL_Image& image);

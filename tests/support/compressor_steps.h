// The calling order in which BLOB values go through a compressor: compressing, the
// buffer is drained after each step (the bytes in it are the whole buffer while more
// is to come, then what the total leaves over, the whole buffer when that is 0);
// decompressing, the stored bytes are fed in chunks of at most the buffer size.
// Header-only, so that benchmarks can use it too.
#pragma once

#include <algorithm>
#include <string>

#include "foundation/fbl_compressor.h"

// Calls sink(bytes, count) with each chunk; returns the stream's total.
template <class Sink>
u32 CompressInChunks(FBL_Compressor& c, const void* data, u32 length, Sink&& sink) {
  const u32 b = c.GetBufferSize();
  c.PrepareCompress(data, length);
  bool more = true;
  while (more) {
    more = c.Compress();
    const u32 total = c.GetCompressedSize();
    u32 chunk = more ? b : total % b;
    if (!more && chunk == 0 && total != 0) chunk = b;
    sink(c.GetBuffer(), chunk);
    c.ResetBuffer(true);
  }
  const u32 total = c.GetCompressedSize();
  c.FinalizeCompress();
  return total;
}

inline std::string CompressInChunks(FBL_Compressor& c, const std::string& data) {
  std::string out;
  CompressInChunks(c, data.data(), u32(data.size()), [&](const char* p, u32 n) { out.append(p, n); });
  return out;
}

// Fills dst with length bytes from the stored stream; source(offset, buffer, count)
// supplies count stored bytes from offset.
template <class Source>
void UncompressInChunks(FBL_Compressor& c, void* dst, u32 length, u32 stored, Source&& source) {
  const u32 b = c.GetBufferSize();
  c.PrepareUncompress(dst, length);
  u32 offset = 0;
  u32 chunk = std::min(stored, b);
  while (chunk != 0) {
    source(offset, c.GetBuffer(), chunk);
    c.Uncompress(chunk);
    stored -= chunk;
    offset += chunk;
    chunk = std::min(stored, b);
    c.ResetBuffer(false);
  }
  c.FinalizeUncompress();
}

inline std::string UncompressInChunks(FBL_Compressor& c, const std::string& stored, u32 length) {
  std::string out(length, '\0');
  UncompressInChunks(c, &out[0], length, u32(stored.size()),
                     [&](u32 offset, char* buffer, u32 n) { std::copy_n(stored.data() + offset, n, buffer); });
  return out;
}

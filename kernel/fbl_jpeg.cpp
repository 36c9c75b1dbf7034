// Invariants kept here:
// - The marker walk never reads at or past `end`, and reads a segment's body only after
//   its length has been checked to lie inside the data; the table walkers get the
//   segment's end and never read past it.
// - A refused stream and one that ends before its scan header both give null: a
//   refusal ends the walk at once, since nothing after it can make the stream usable.
#include "kernel/fbl_jpeg.h"

#include <cstring>

namespace {

using Byte = unsigned char;

u32 BigEndian16(const Byte* p) { return (u32(p[0]) << 8) | p[1]; }

void PutBigEndian16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}

// A whole number of 16.16 units, saturated as the platform's fixed-point arithmetic
// saturates.
i32 SaturatedFixed(u64 sixteenths) { return sixteenths > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(sixteenths); }

// 2.54 in 16.16 fixed point: dots per centimetre to dots per inch.
constexpr u64 kInchesPerCentimetre = 0x00028A3D;

// The JFIF header's body (after the segment length): "JFIF\0", version, units,
// densities, thumbnail size. False when it is not a header the engine takes.
bool ReadJFIF(const Byte* body, u32 length, i32* hRes, i32* vRes) {
  if (length < 16) return false;
  u32 version = BigEndian16(body + 5);
  if (version != 0x0100 && version != 0x0101) return false;
  u64 x = BigEndian16(body + 8);
  u64 y = BigEndian16(body + 10);
  switch (body[7]) {
    case 0:  // aspect ratio only
      *hRes = SaturatedFixed((72 * x) << 16);
      *vRes = SaturatedFixed((72 * y) << 16);
      break;
    case 1:  // dots per inch
      *hRes = SaturatedFixed(x << 16);
      *vRes = SaturatedFixed(y << 16);
      break;
    case 2:  // dots per centimetre
      *hRes = SaturatedFixed(x * kInchesPerCentimetre);
      *vRes = SaturatedFixed(y * kInchesPerCentimetre);
      break;
    default:
      break;
  }
  return length == 16 + 3 * u32(body[12]) * body[13];
}

bool TableSelectorTaken(u32 selector) { return selector == 0 || selector == 1 || selector == 15; }

}  // namespace

const char* SwallowQuantTable(const char* data, const char* end) {
  const Byte* p = reinterpret_cast<const Byte*>(data);
  const Byte* e = reinterpret_cast<const Byte*>(end);
  while (p < e) {
    size_t entries = (*p >> 4) ? 128 : 64;
    if (size_t(e - p) - 1 < entries) return nullptr;
    p += 1 + entries;
  }
  return reinterpret_cast<const char*>(p);
}

const char* SwallowHuffTable(const char* data, const char* end) {
  const Byte* p = reinterpret_cast<const Byte*>(data);
  const Byte* e = reinterpret_cast<const Byte*>(end);
  while (p < e && (*p == 0x00 || *p == 0x01 || *p == 0x10 || *p == 0x11)) {
    if (e - p < 17) return nullptr;
    size_t symbols = 0;
    for (int i = 1; i <= 16; ++i) symbols += p[i];
    if (size_t(e - p) - 17 < symbols) return nullptr;
    p += 17 + symbols;
  }
  return reinterpret_cast<const char*>(p);
}

const char* MarkerDetect(const char* data, const char* end, u16* width, u16* height, i32* hRes, i32* vRes,
                         i16* depth) {
  const Byte* p = reinterpret_cast<const Byte*>(data);
  const Byte* e = reinterpret_cast<const Byte*>(end);
  if (p >= e || *p == 0xDA) return nullptr;
  Byte ids[3];
  u32 idCount = 0;
  bool framed = false;
  for (;;) {
    while (p < e && *p != 0xFF) ++p;
    while (p < e && *p == 0xFF) ++p;  // the marker's byte and any fill bytes
    if (p >= e) return nullptr;
    Byte code = *p++;
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD9)) continue;
    if (code == 0xDC || code == 0xDD) {
      if (e - p < 4) return nullptr;
      p += 4;
      continue;
    }
    // Every other marker starts a segment whose length counts its own two bytes.
    if (e - p < 2) return nullptr;
    u32 length = BigEndian16(p);
    if (length < 2 || length > size_t(e - p)) return nullptr;
    const Byte* body = p + 2;
    const Byte* segmentEnd = p + length;
    const u32 bodyLength = length - 2;
    p = segmentEnd;
    if (code == 0xC0) {
      if (bodyLength < 6 || body[0] != 8) return nullptr;
      u32 components = body[5];
      if ((components != 1 && components != 3) || bodyLength < 6 + 3 * components) return nullptr;
      *height = static_cast<u16>(BigEndian16(body + 1));
      *width = static_cast<u16>(BigEndian16(body + 3));
      *depth = components == 1 ? kFBL_GreyDepth : kFBL_ColourDepth;
      idCount = components;
      for (u32 i = 0; i < components; ++i) ids[i] = body[6 + 3 * i];
      framed = true;
    } else if (code == 0xC4) {
      if (!SwallowHuffTable(reinterpret_cast<const char*>(body), reinterpret_cast<const char*>(segmentEnd)))
        return nullptr;
    } else if (code == 0xDB) {
      if (!SwallowQuantTable(reinterpret_cast<const char*>(body), reinterpret_cast<const char*>(segmentEnd)))
        return nullptr;
    } else if (code == 0xE0 && length >= 6 && std::memcmp(body, "JFIF", 4) == 0) {
      if (!ReadJFIF(body, length, hRes, vRes)) return nullptr;
    } else if ((code >= 0xE0 && code <= 0xEF) || code >= 0xF0) {
      // application data, comments, extensions: skipped by their length
    } else if (code == 0xDA) {
      if (!framed || bodyLength < 1) return nullptr;
      u32 count = body[0];
      if (bodyLength < 1 + 2 * count) return nullptr;
      for (u32 i = 0; i < count; ++i) {
        Byte id = body[1 + 2 * i];
        Byte selectors = body[2 + 2 * i];
        bool known = false;
        for (u32 k = 0; k < idCount; ++k) known = known || ids[k] == id;
        if (!known || !TableSelectorTaken(selectors >> 4) || !TableSelectorTaken(selectors & 0x0F))
          return nullptr;
      }
      return reinterpret_cast<const char*>(segmentEnd);
    } else {
      // other frame kinds, arithmetic coding, reserved markers
      return nullptr;
    }
  }
}

bool ScanJPEG(const char* data, u32 length, FBL_JPEGDescription& desc) {
  desc = FBL_JPEGDescription();
  if (!MarkerDetect(data, data + length, &desc.width, &desc.height, &desc.hRes, &desc.vRes, &desc.depth))
    return false;
  desc.dataSize = length;
  desc.srcRight = desc.width;
  desc.srcBottom = desc.height;
  return true;
}

std::unique_ptr<FBL_Image> JFIF_QTPict(const char* data, u32 length) {
  FBL_JPEGDescription desc;
  if (!ScanJPEG(data, length, desc)) return nullptr;
  auto image = std::make_unique<FBL_Image>();
  if (FBL_JPEGDecompress(reinterpret_cast<const u8*>(data), length, *image) != FBL_JPEGResult::kOk)
    return nullptr;
  return image;
}

u32 FBL_JPEGStreamStart(const char* data, u32 length) {
  const Byte* p = reinterpret_cast<const Byte*>(data);
  for (u32 i = 0; i + 1 < length; ++i)
    if (p[i] == 0xFF && p[i + 1] == 0xD8) return i;
  return length;
}

u32 FBL_JPEGStreamEnd(const char* data, u32 start, u32 length) {
  const Byte* p = reinterpret_cast<const Byte*>(data);
  for (u32 i = length; i >= start + 2; --i)
    if (p[i - 2] == 0xFF && p[i - 1] == 0xD9) return i;
  return start;
}

bool FBL_AppendJPEGData(const FBL_Image& image, u16 quality, u32 size, std::vector<u8>& value) {
  if (size != 0 && size <= kFBL_JPEGHeadBytes) return false;
  const size_t headAt = value.size();
  value.resize(headAt + kFBL_JPEGHeadBytes);
  u32 streamBound = size ? size - kFBL_JPEGHeadBytes : 0;
  if (FBL_JPEGCompress(image, quality, streamBound, value) != FBL_JPEGResult::kOk) {
    value.resize(headAt);
    return false;
  }
  // Words of at most 32,767 keep the head free of FF D8, so readers find the stream.
  auto clamp = [](u64 v) { return static_cast<u32>(v > 0x7FFF ? 0x7FFF : v); };
  u8* head = value.data() + headAt;
  PutBigEndian16(head, clamp(value.size() - headAt));
  PutBigEndian16(head + 2, 0);
  PutBigEndian16(head + 4, 0);
  PutBigEndian16(head + 6, clamp(image.height));
  PutBigEndian16(head + 8, clamp(image.width));
  return true;
}

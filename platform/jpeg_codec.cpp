// Invariants kept here:
// - Every library call runs inside a function that set the error jump; a library error
//   (error_exit) and a failure of our own destination (bound passed, no memory) leave by
//   longjmp to it. Frames skipped by the jump are the library's and our callbacks', which
//   hold no objects with destructors at the time they jump; the function that set the
//   jump holds only plain structs, destroys the library object and reports the result.
// - No C++ exception leaves a callback: growing the output catches allocation failures
//   and turns them into a jump.
// - Warnings are silent and not fatal (the library steps over the damage they report).
#include "platform/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>

#include "platform/memory_info.h"

namespace {

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  FBL_JPEGResult result;
};

[[noreturn]] void JumpOut(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

[[noreturn]] void Fail(ErrorJump& errors, FBL_JPEGResult result) {
  errors.result = result;
  std::longjmp(errors.jump, 1);
}

void Silent(j_common_ptr) {}

jpeg_error_mgr* InstallErrors(ErrorJump& errors) {
  jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = JumpOut;
  errors.mgr.output_message = Silent;
  errors.result = FBL_JPEGResult::kBadImage;
  return &errors.mgr;
}

bool Resize(std::vector<u8>& bytes, size_t n) noexcept {
  try {
    bytes.resize(n);
    return true;
  } catch (...) {
    return false;
  }
}

// The compressed stream grows in the caller's vector after its first `start` bytes,
// never past limit bytes of stream.
struct VectorDestination {
  jpeg_destination_mgr mgr;
  std::vector<u8>* out;
  size_t start;
  size_t limit;
  ErrorJump* errors;
};

constexpr size_t kFirstChunk = 64 * 1024;

VectorDestination& DestinationOf(j_compress_ptr cinfo) {
  return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

void GrowTo(VectorDestination& dest, size_t size) {
  if (!Resize(*dest.out, size)) Fail(*dest.errors, FBL_JPEGResult::kNoMemory);
}

void InitDestination(j_compress_ptr cinfo) {
  VectorDestination& dest = DestinationOf(cinfo);
  GrowTo(dest, dest.start + std::min(kFirstChunk, dest.limit + 1));
  dest.mgr.next_output_byte = dest.out->data() + dest.start;
  dest.mgr.free_in_buffer = dest.out->size() - dest.start;
}

// Called as soon as the buffer is full, also by the stream's last byte: the buffer
// grows to limit + 1 bytes, and a stream that fills that passes the bound.
boolean EmptyOutput(j_compress_ptr cinfo) {
  VectorDestination& dest = DestinationOf(cinfo);
  size_t used = dest.out->size() - dest.start;
  if (used > dest.limit) Fail(*dest.errors, FBL_JPEGResult::kTooLarge);
  GrowTo(dest, dest.start + std::min(dest.limit + 1, std::max(used * 2, used + kFirstChunk)));
  dest.mgr.next_output_byte = dest.out->data() + dest.start + used;
  dest.mgr.free_in_buffer = dest.out->size() - dest.start - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  VectorDestination& dest = DestinationOf(cinfo);
  dest.out->resize(dest.out->size() - dest.mgr.free_in_buffer);
  if (dest.out->size() - dest.start > dest.limit) Fail(*dest.errors, FBL_JPEGResult::kTooLarge);
}

FBL_JPEGResult Compress(const FBL_Image& image, int quality, size_t limit, std::vector<u8>& out) {
  jpeg_compress_struct cinfo{};
  ErrorJump errors;
  VectorDestination dest;
  cinfo.err = InstallErrors(errors);
  dest.mgr.init_destination = InitDestination;
  dest.mgr.empty_output_buffer = EmptyOutput;
  dest.mgr.term_destination = TermDestination;
  dest.out = &out;
  dest.start = out.size();
  dest.limit = limit;
  dest.errors = &errors;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    out.resize(dest.start);
    return errors.result;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.mgr;
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = image.components;
  cinfo.in_color_space = image.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t(image.width) * image.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.rows.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return FBL_JPEGResult::kOk;
}

FBL_JPEGResult Decompress(const u8* data, u32 length, u64 available, FBL_Image& image) {
  jpeg_decompress_struct cinfo{};
  ErrorJump errors;
  cinfo.err = InstallErrors(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    image = FBL_Image();
    return errors.result;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(available);
  jpeg_mem_src(&cinfo, data, length);
  jpeg_read_header(&cinfo, TRUE);
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo.out_color_space = JCS_RGB;
      break;
    default:
      Fail(errors, FBL_JPEGResult::kBadImage);
  }
  jpeg_calc_output_dimensions(&cinfo);
  image.width = cinfo.output_width;
  image.height = cinfo.output_height;
  image.components = static_cast<u16>(cinfo.output_components);
  if (image.ByteCount() > available || !Resize(image.rows, image.ByteCount()))
    Fail(errors, FBL_JPEGResult::kNoMemory);
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(image.width) * image.components;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.rows.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return FBL_JPEGResult::kOk;
}

}  // namespace

FBL_JPEGResult FBL_JPEGCompress(const FBL_Image& image, u16 quality, u32 maxBytes, std::vector<u8>& out) {
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
      image.height > JPEG_MAX_DIMENSION || (image.components != 1 && image.components != 3) ||
      image.rows.size() != image.ByteCount())
    return FBL_JPEGResult::kBadImage;
  size_t limit = maxBytes ? maxBytes : GetAvailableMemory();
  return Compress(image, std::min<u16>(quality, 100), limit, out);
}

FBL_JPEGResult FBL_JPEGDecompress(const u8* data, u32 length, FBL_Image& image) {
  image = FBL_Image();
  return Decompress(data, length, GetAvailableMemory(), image);
}

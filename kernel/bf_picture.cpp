// The picture field. Invariants:
// - Every picture is written by one WriteBLOBData of header and data at offset 0: a
//   new chain, which BF_BLOB releases or stores as for any value; a failure leaves the
//   value as it was.
// - A stored length is checked against the value's size before a buffer is made for
//   it or a byte of data is read.
#include "kernel/bf_picture.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "kernel/fbl_jpeg.h"
#include "platform/memory_info.h"
#include "platform/result_codes.h"
#include "storage/fbl_blob_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"

BF_Picture::BF_Picture() : BF_BLOB() {}

BF_Picture::BF_Picture(const char* name, u16 flags) : BF_BLOB(name, kTypePicture, flags) {}

// With no BLOB file or data file behind the field the words stay in native order. PutHeader and
// ReadHeader both ask here, so a header is written and read by the same rule.
bool BF_Picture::HeaderSwapped() const {
  FBL_BLOBFile* file = GetBLOBFile();
  return file && file->GetDataFile() && file->GetDataFile()->IsSwapped();
}

void BF_Picture::PutHeader(char* header, u32 format, u32 length) const {
  const bool swapped = HeaderSwapped();
  FBL_StoreU32(header, format, swapped);
  FBL_StoreU32(header + 4, length, swapped);
}

void BF_Picture::ReadHeader(u32& format, u32& length) const {
  // Zeroed so that bytes the read does not fill decode as format 0 and length 0.
  char header[kHeaderBytes] = {};
  ReadBLOBData(header, kHeaderBytes, 0);
  const bool swapped = HeaderSwapped();
  format = FBL_LoadU32(header, swapped);
  length = FBL_LoadU32(header + 4, swapped);
  // The sum is taken in 64 bits: a stored length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits
  // and pass the check.
  if (length != 0 && u64(kHeaderBytes) + length > GetDataSize()) throw xFBL_Exception(kFBL_EndOfFile);
}

void BF_Picture::PutPicture(u16 format, const char* data, u32 length) {
  if (!data) {
    WriteBLOBData(nullptr, 0, 0);
    return;
  }
  // Keeps header plus data within the u32 count passed below: the largest length is 0xFFFFFFF7,
  // for a total of 0xFFFFFFFF.
  if (length > 0xFFFFFFFFu - kHeaderBytes) throw xFBL_Exception(kFBL_BadParameter);
  std::vector<char> value(kHeaderBytes + size_t(length));
  PutHeader(value.data(), format, length);
  if (length) std::memcpy(value.data() + kHeaderBytes, data, length);
  WriteBLOBData(value.data(), static_cast<u32>(value.size()), 0);
}

char* BF_Picture::GetPicture(u32& length, u16& format, char* buffer) {
  u32 word = 0, n = 0;
  ReadHeader(word, n);
  if (buffer && n > length) throw xFBL_Exception(kFBL_BadParameter);
  // Owns a new buffer until the release at the end, so a failing read frees it. For a caller's
  // buffer it stays empty and the release does nothing.
  std::unique_ptr<char[]> made;
  if (!buffer) {
    made.reset(new char[n]);
    buffer = made.get();
  }
  if (n) ReadBLOBData(buffer, n, kHeaderBytes);
  format = static_cast<u16>(word);
  if (format == kFBL_PictureJPEG && n) {
    const u32 start = FBL_JPEGStreamStart(buffer, n);
    // The ranges may overlap, hence memmove. With n 10 and start 3, seven bytes move to the front
    // and n becomes 7.
    std::memmove(buffer, buffer + start, n - start);
    n -= start;
  }
  length = n;
  made.release();
  return buffer;
}

bool BF_Picture::WriteAsJPG(const FBL_Image* image, u16 quality, u32 size) {
  if (quality > 100) quality = mDefaultQuality;
  if (!image || !GetBLOBFile()) return false;
  // Every failure is the answer false.
  try {
    return WriteAsJPG_aux(*image, quality, size);
  } catch (const xFBL_Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool BF_Picture::WriteAsJPG_aux(const FBL_Image& image, u16 quality, u32 size) {
  if (size > GetAvailableMemory()) return false;
  // The compressed data is appended after these 8 bytes, and the header is filled in once the
  // length is known. Nothing is stored before compression has succeeded, so a refusal leaves the
  // old value.
  std::vector<u8> value(kHeaderBytes);
  if (!FBL_AppendJPEGData(image, quality, size, value) || value.size() > 0xFFFFFFFFu) return false;
  const u32 total = static_cast<u32>(value.size());
  PutHeader(reinterpret_cast<char*>(value.data()), kFBL_PictureJPEG, total - kHeaderBytes);
  WriteBLOBData(reinterpret_cast<const char*>(value.data()), total, 0);
  return true;
}

std::unique_ptr<FBL_Image> BF_Picture::ReadFromJPG() {
  if (GetReference() == 0) return nullptr;
  return ReadFromJPG_aux();
}

std::unique_ptr<FBL_Image> BF_Picture::ReadFromJPG_aux() {
  u32 format = 0, n = 0;
  ReadHeader(format, n);
  if (static_cast<u16>(format) != kFBL_PictureJPEG || n == 0) return nullptr;
  std::vector<char> data(n);
  ReadBLOBData(data.data(), n, kHeaderBytes);
  const u32 start = FBL_JPEGStreamStart(data.data(), n);
  const u32 end = FBL_JPEGStreamEnd(data.data(), start, n);
  // Only the stream itself is decoded: bytes before start and from end onward are left out.
  return JFIF_QTPict(data.data() + start, end - start);
}

/*
 * Items are packed back to back at the current position, so a reader must make the same calls in
 * the same order as the writer. Each returned count is the space the item takes in the file,
 * prefix included, even when the caller's buffer received less.
 */
#include "storage/fbl_file_stream.h"

#include <cstring>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"

bool FBL_FileStream::Swapped() const { return GetDataFile() && GetDataFile()->IsSwapped(); }

u32 FBL_FileStream::WritePString(const unsigned char* text) {
  const u32 n = text[0];
  Write(reinterpret_cast<const char*>(text), n + 1);
  return n + 1;
}

u32 FBL_FileStream::ReadPString(unsigned char* text) {
  Read(reinterpret_cast<char*>(text), 1);
  const u32 n = text[0];
  if (n) Read(reinterpret_cast<char*>(text + 1), n);
  return n + 1;
}

u32 FBL_FileStream::WriteCString(const char* text) {
  // A null pointer is stored as length 0, so it reads back as an empty string.
  const u32 n = text ? static_cast<u32>(std::strlen(text)) : 0;
  char length[4];
  FBL_StoreU32(length, n, Swapped());
  Write(length, 4);
  if (n) Write(text, n);
  return 4 + n;
}

u32 FBL_FileStream::ReadCString(char* text, u32 size) {
  char length[4];
  Read(length, 4);
  const u32 n = FBL_LoadU32(length, Swapped());
  if (n > GetLength() - GetPosition()) throw xFBL_Exception(ERR_ASSERTION_FAIL);
  // One byte is kept for the terminator: with size 8, a stored length of 7 fits whole, while 8
  // keeps 7 characters and skips one below. With size 0 the buffer is never touched.
  const u32 kept = size == 0 ? 0 : (n < size ? n : size - 1);
  if (kept) Read(text, kept);
  if (size) text[kept] = 0;
  SetPosition(GetPosition() + (n - kept));
  return 4 + n;
}

namespace {

// Doubles travel most significant byte first, whatever the container's order.
void StoreDouble(char* out, double v) {
  u64 bits;
  std::memcpy(&bits, &v, 8);
  FBL_StoreU64(out, bits, !FBL_HostIsBigEndian());
}

double LoadDouble(const char* in) {
  u64 bits = FBL_LoadU64(in, !FBL_HostIsBigEndian());
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

}  // namespace

FBL_FileStream& FBL_FileStream::operator<<(double value) {
  char bytes[8];
  StoreDouble(bytes, value);
  Write(bytes, 8);
  return *this;
}

FBL_FileStream& FBL_FileStream::operator>>(double& value) {
  char bytes[8];
  Read(bytes, 8);
  value = LoadDouble(bytes);
  return *this;
}

// Invariants: mMode says which zlib stream is initialised (none, deflate or inflate);
// every Prepare ends the one before, and the destructor ends the last, so no zlib state
// leaks whatever the caller's order. Inflating succeeds only when inflate reached
// Z_STREAM_END having produced exactly the expected length: a truncated stream, a short
// output buffer or trailing damage is -3, never a shorter value taken for the whole.
// zlib is given only the caller's and the own buffer with their true sizes, so it can
// neither read past the input nor write past the output.
#include "foundation/fbl_compressor.h"

#include <cstring>
#include <new>

#include "foundation/fbl_errors.h"

FBL_Compressor::FBL_Compressor(i16 level, u32 bufferSize)
    : mLevel(level), mBuffer(new char[bufferSize ? bufferSize : 1]), mBufferSize(bufferSize) {}

FBL_Compressor::~FBL_Compressor() { delete[] mBuffer; }

FBL_ZipCompressor::FBL_ZipCompressor(i16 level, u32 bufferSize)
    : FBL_Compressor(level, bufferSize), mMode(Mode::kIdle), mExpected(0), mEnded(false) {
  std::memset(&mStream, 0, sizeof mStream);
  mStream.zalloc = &FBL_ZipCompressor::Allocate;
  mStream.zfree = &FBL_ZipCompressor::Free;
  mStream.opaque = Z_NULL;
}

FBL_ZipCompressor::~FBL_ZipCompressor() { EndStream(); }

voidpf FBL_ZipCompressor::Allocate(voidpf, uInt items, uInt size) {
  const u64 bytes = u64(items) * size;
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return Z_NULL;
  char* p = new (std::nothrow) char[bytes]();
  return p;
}

void FBL_ZipCompressor::Free(voidpf, voidpf p) { delete[] static_cast<char*>(p); }

void FBL_ZipCompressor::ThrowError(i32 code) const {
  if (mStream.msg) throw xFBL_Exception(code, mStream.msg);
  throw xFBL_Exception(code);
}

void FBL_ZipCompressor::EndStream() {
  if (mMode == Mode::kDeflate) deflateEnd(&mStream);
  if (mMode == Mode::kInflate) inflateEnd(&mStream);
  mMode = Mode::kIdle;
}

void FBL_ZipCompressor::PrepareCompress(const void* src, u32 len) {
  EndStream();
  mStream.next_in = static_cast<Bytef*>(const_cast<void*>(src));
  mStream.avail_in = len;
  mStream.next_out = reinterpret_cast<Bytef*>(mBuffer);
  mStream.avail_out = mBufferSize;
  mStream.msg = nullptr;
  ThrowIfError(deflateInit(&mStream, mLevel));
  mMode = Mode::kDeflate;
}

bool FBL_ZipCompressor::Compress() {
  if (mMode != Mode::kDeflate) ThrowError(Z_STREAM_ERROR);
  const int result = deflate(&mStream, Z_FINISH);
  if (result == Z_STREAM_END) return false;
  if (result == Z_OK) return true;
  ThrowError(result);
}

u32 FBL_ZipCompressor::GetCompressedSize() const { return static_cast<u32>(mStream.total_out); }

void FBL_ZipCompressor::FinalizeCompress() {
  if (mMode != Mode::kDeflate) return;
  mMode = Mode::kIdle;
  ThrowIfError(deflateEnd(&mStream));
}

void FBL_ZipCompressor::PrepareUncompress(const void* dst, u32 len) {
  EndStream();
  mStream.next_out = static_cast<Bytef*>(const_cast<void*>(dst));
  mStream.avail_out = len;
  mStream.next_in = reinterpret_cast<Bytef*>(mBuffer);
  mStream.avail_in = 0;
  mStream.msg = nullptr;
  mExpected = len;
  mEnded = false;
  ThrowIfError(inflateInit(&mStream));
  mMode = Mode::kInflate;
}

i32 FBL_ZipCompressor::Uncompress(u32 n) {
  if (mMode != Mode::kInflate) ThrowError(Z_STREAM_ERROR);
  mStream.avail_in = n < mBufferSize ? n : mBufferSize;
  const int result = inflate(&mStream, Z_FINISH);
  if (result == Z_STREAM_END) {
    mEnded = true;
    return result;
  }
  if (result == Z_BUF_ERROR) return result;
  // Z_OK cannot end a finishing call: it is as wrong as any other result here.
  ThrowError(result == Z_OK ? Z_DATA_ERROR : result);
}

i32 FBL_ZipCompressor::FinalizeUncompress() {
  if (mMode != Mode::kInflate) return Z_OK;
  const bool whole = mEnded && mStream.total_out == mExpected;
  mMode = Mode::kIdle;
  const i32 result = inflateEnd(&mStream);
  if (!whole) throw xFBL_Exception(Z_DATA_ERROR, "The compressed value ends short of its length");
  return result;
}

void FBL_ZipCompressor::ResetBuffer(bool forOutput) {
  if (forOutput) {
    mStream.next_out = reinterpret_cast<Bytef*>(mBuffer);
    mStream.avail_out = mBufferSize;
  } else {
    mStream.next_in = reinterpret_cast<Bytef*>(mBuffer);
  }
}

u32 FBL_ZipCompressor::GetMaxCompressedBytes(u32 n) const {
  const double bound = double(n) * 1.001 + double(n) + 12;
  return bound >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(bound);
}

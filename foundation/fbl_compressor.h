// FBL_Compressor: the streaming compressor of BLOB values, and FBL_ZipCompressor, its
// one implementation over zlib. The compressor owns a fixed buffer that is always the
// compressed side: compressing fills it and the caller drains it chunk by chunk;
// decompressing, the caller fills it chunk by chunk while the output goes straight
// into the caller's memory. The stored form is a plain zlib stream (header, deflate
// data, Adler-32 trailer).
//
// Callers guarantee: the source of PrepareCompress and the destination of
// PrepareUncompress stay valid until the matching Finalize; after a Compress that
// returned true the buffer is drained and ResetBuffer(true) called before the next;
// Uncompress(n) follows n bytes put at the start of the buffer (ResetBuffer(false)
// first); one thread at a time. Failures throw xFBL_Exception with zlib's result as the
// code (-3 corrupt or truncated data, -4 no memory, -2 a bad level or call order).
#pragma once

#include <zlib.h>

#include "platform/types.h"

class FBL_Compressor {
 public:
  // Allocates the own buffer of bufferSize bytes (a failure passes out).
  FBL_Compressor(i16 level, u32 bufferSize);
  virtual ~FBL_Compressor();
  FBL_Compressor(const FBL_Compressor&) = delete;
  FBL_Compressor& operator=(const FBL_Compressor&) = delete;

  // The stream's input is len bytes at src, its output the own buffer.
  virtual void PrepareCompress(const void* src, u32 len) = 0;
  virtual void FinalizeCompress() = 0;
  // The stream's output is len bytes at dst, its input the own buffer.
  virtual void PrepareUncompress(const void* dst, u32 len) = 0;
  // Ends the stream; throws -3 unless the stream ended with exactly the length given
  // to PrepareUncompress.
  virtual i32 FinalizeUncompress() = 0;
  // n x 1.001 + n + 12, at most 0xFFFFFFFF.
  virtual u32 GetMaxCompressedBytes(u32 n) const = 0;
  // Bytes produced since PrepareCompress.
  virtual u32 GetCompressedSize() const = 0;
  // One step: true when the buffer is full and more is to come, false at the end.
  virtual bool Compress() = 0;
  // The caller put n compressed bytes in the buffer: Z_STREAM_END (1) when the output
  // is complete, Z_BUF_ERROR (-5) when more input is needed.
  virtual i32 Uncompress(u32 n) = 0;
  // true: the output restarts at the start of the buffer; false: the input does.
  virtual void ResetBuffer(bool forOutput) = 0;

  i16 GetLevel() const { return mLevel; }
  char* GetBuffer() const { return mBuffer; }
  u32 GetBufferSize() const { return mBufferSize; }

 protected:
  i16 mLevel;
  char* mBuffer;
  u32 mBufferSize;
};

class FBL_ZipCompressor : public FBL_Compressor {
 public:
  // level: 0 to 9, or -1 for zlib's default.
  FBL_ZipCompressor(i16 level, u32 bufferSize);
  // Ends a stream still in progress.
  ~FBL_ZipCompressor() override;

  // A stream still in progress is ended first.
  void PrepareCompress(const void* src, u32 len) override;
  void FinalizeCompress() override;
  void PrepareUncompress(const void* dst, u32 len) override;
  i32 FinalizeUncompress() override;
  u32 GetMaxCompressedBytes(u32 n) const override;
  u32 GetCompressedSize() const override;
  bool Compress() override;
  i32 Uncompress(u32 n) override;
  void ResetBuffer(bool forOutput) override;

  // zlib's memory routines: zero-filled arrays, null (not an exception) when there is no
  // room, since they are called from C.
  static voidpf Allocate(voidpf opaque, uInt items, uInt size);
  static void Free(voidpf opaque, voidpf p);

  [[noreturn]] void ThrowError(i32 code) const;
  void ThrowIfError(i32 code) const {
    if (code != Z_OK) ThrowError(code);
  }

 private:
  enum class Mode { kIdle, kDeflate, kInflate };
  // Ends a stream in progress, quietly: its result is of no use to anyone.
  void EndStream();

  z_stream mStream;
  Mode mMode;
  // Inflating: the output length asked for, and whether inflate reached the end.
  u32 mExpected;
  bool mEnded;
};

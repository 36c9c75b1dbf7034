// BF_Picture (type 19): a BLOB field whose value is a picture. The value is an 8-byte
// header, two u32 words in the byte order of the data file that holds the BLOB file
// (the format code, whose low 16 bits are the format, and the length n of the data),
// then the n bytes of picture data. A picture is written whole by one write of header
// and data, so that a Compressed field keeps it as one stream.
//
// JPEG pictures (format 20) are converted from and to images through the platform's
// JPEG service; their data is the head and stream of kernel/fbl_jpeg.h, the same in
// files of either byte order. Nothing read from a stored picture is trusted: a length
// that passes the value is refused (-39) before any buffer is made for it.
//
// Callers guarantee what BF_BLOB asks; a buffer given to GetPicture holds the number of
// bytes given in length.
#pragma once

#include <memory>

#include "kernel/bf_blob.h"
#include "platform/jpeg_codec.h"

class BF_Picture : public BF_BLOB {
 public:
  // The JPEG quality used when a caller passes one above 100.
  static constexpr u16 kDefaultQuality = 50;
  static constexpr u32 kHeaderBytes = 8;

  // Without descriptor (a clone's start).
  BF_Picture();
  BF_Picture(const char* name, u16 flags);

  // Stores a picture of any format: the header, then length bytes of data, as the whole
  // value. Null data makes the value NULL.
  void PutPicture(u16 format, const char* data, u32 length);
  // The stored picture's format, length and data: into buffer, which holds length bytes
  // on entry (a picture that needs more is -50, and nothing is read), or, for a null
  // buffer, into a new one that the caller owns (delete[]). No value gives format 0 and
  // length 0. A JPEG picture comes without the bytes before its stream's first FF D8
  // (length 0 when it has none). A stored length that passes the value is -39; damage
  // the BLOB file's reads step over reads as zeros.
  char* GetPicture(u32& length, u16& format, char* buffer);

  // Compresses image at quality 0..100 (above 100: the default quality) and stores it as
  // a JPEG picture; size bounds the stored data (0: no bound but available memory).
  // False for a null image, one the JPEG service cannot compress, data that would pass
  // size, a size beyond the available memory, or a failure to store it: the value is
  // then as it was.
  bool WriteAsJPG(const FBL_Image* image, u16 quality, u32 size);
  // The stored JPEG picture decompressed. Null for no value (the BLOB file untouched), a
  // format other than JPEG, no data, or a stream the header scan refuses, whose frame
  // needs more memory than the process may use, or that the library cannot decode.
  // Failures of the BLOB file, and a stored length that passes the value (-39), pass on.
  std::unique_ptr<FBL_Image> ReadFromJPG();

  u16 GetDefaultQuality() const { return mDefaultQuality; }

 private:
  bool WriteAsJPG_aux(const FBL_Image& image, u16 quality, u32 size);
  std::unique_ptr<FBL_Image> ReadFromJPG_aux();
  // The stored header: format word and data length, the length checked against the
  // value's size.
  void ReadHeader(u32& format, u32& length) const;
  // Whether the header words are stored in the other byte order.
  bool HeaderSwapped() const;
  void PutHeader(char* header, u32 format, u32 length) const;

  u16 mDefaultQuality = kDefaultQuality;
};

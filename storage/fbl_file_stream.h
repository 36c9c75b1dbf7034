// FBL_FileStream: an embedded file read and written as a serial stream of strings and
// numbers at its current position, without separators. Integers follow the container's
// byte order; doubles are stored most significant byte first in every container.
#pragma once

#include "storage/fbl_embedded_file.h"

class FBL_FileStream : public FBL_EmbededFile {
 public:
  FBL_FileStream(FBL_DataFile* dataFile, u64 nameCode) : FBL_EmbededFile(dataFile, nameCode) {}

  // A length byte, then that many characters; returns 1 + n.
  u32 WritePString(const unsigned char* text);
  // Reads into a buffer of 256 bytes; returns 1 + n.
  u32 ReadPString(unsigned char* text);

  // A u32 length, then the characters without a terminator; returns 4 + n.
  u32 WriteCString(const char* text);
  // Reads a string stored by WriteCString into a buffer of size bytes, always
  // terminated; a longer string is consumed whole and cut to size - 1 characters.
  // A stored length past the end of the file fails with 307 (the length is consumed).
  u32 ReadCString(char* text, u32 size);

  FBL_FileStream& operator<<(double value);
  FBL_FileStream& operator>>(double& value);

 private:
  bool Swapped() const;
};

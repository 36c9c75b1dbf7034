// FBL_BitSetFile: a persistent bit map after a fixed header, one bit per record id in
// the layout of FBL_BitSet (bit r is bit (r - 1) mod 8 of byte (r - 1) / 8 of the area),
// so the area copies into a bit set as it stands. It keeps one byte of the area cached
// and a current position for stepping through the set bits.
#pragma once

#include "storage/fbl_embedded_file.h"

class FBL_BitSet;

class FBL_BitSetFile : public FBL_EmbededFile {
 public:
  static const u8 sMasks[8];

  FBL_BitSetFile(FBL_DataFile* dataFile, u64 nameCode, u16 headerSize);

  // The file reset, and the cached byte forgotten.
  void ClearValues() override;

  // Bytes in the bit area: the length past the header (0 when shorter).
  u32 GetAreaBytes() const;

  // Makes byte index of the area the cached byte, reading it unless cached already.
  void LocByte(u32 index);
  u8 GetCachedByte() const { return mByte; }

  // Record 0 does nothing; the area grows with zero bytes to hold r.
  void Set(u32 r, bool value);
  bool Get(u32 r);

  // Step through the set bits from the current position; 0 when there is none.
  u32 First();
  u32 Next();
  u32 Last();
  u32 Prev();

  // The first clear bit from bit 1; 0 when every bit of the area is set.
  u32 GetFree();
  // The length becomes header + ceil(n / 8); new bytes are cleared.
  void SetItemsCount(u32 n);
  // A new set (the caller owns it) of 8 x area bytes holding a copy of the area.
  // Writes n raw bytes of bits at the start of the area (growing it when it is shorter)
  // and forgets the cached byte, which they may have replaced.
  void WriteArea(const u8* bytes, u32 n);
  FBL_BitSet* GetBitSet();

 private:
  // The number of the first set bit at or after bit `bit` of the cached byte, moving
  // forward through the area; 0 (position left on the last byte) when there is none.
  u32 ScanForward(u32 bit);
  u32 ScanBackward(i32 bit);

  u16 mHeaderSize;
  u8 mByte;
  bool mCached;
  u32 mIndex;
  u8 mBit;
};

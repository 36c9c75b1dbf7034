/*
 * Keeps a set of bits, numbered from 1, in an embedded file behind a header of mHeaderSize bytes.
 * Single-bit access and the scans go through one cached byte, loaded by LocByte, while GetFree,
 * WriteArea and GetBitSet handle the area in bulk. The cached byte's index and mBit are also the
 * scan position that Next and Prev continue from. Get and Set move the index but not mBit, so they
 * must not be mixed into a running scan.
 */
#include "storage/fbl_bit_set_file.h"

#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"

// Bits count from the lowest: item 10 is in byte 1 under mask 0x02.
const u8 FBL_BitSetFile::sMasks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

namespace {
constexpr u32 kZeroChunk = 1024;
const char kZeros[kZeroChunk] = {};
}  // namespace

FBL_BitSetFile::FBL_BitSetFile(FBL_DataFile* dataFile, u64 nameCode, u16 headerSize)
    : FBL_EmbededFile(dataFile, nameCode), mHeaderSize(headerSize), mByte(0), mCached(false), mIndex(0), mBit(0) {}

void FBL_BitSetFile::ClearValues() {
  FBL_EmbededFile::ClearValues();
  // A reset file must read its bytes again: a byte kept from before could be stale.
  mByte = 0;
  mCached = false;
  mIndex = 0;
  mBit = 0;
}

u32 FBL_BitSetFile::GetAreaBytes() const {
  const u64 length = GetLength();
  // A file no longer than its header has no area; subtracting would wrap.
  return length > mHeaderSize ? static_cast<u32>(length - mHeaderSize) : 0;
}

void FBL_BitSetFile::LocByte(u32 index) {
  if (mCached && mIndex == index) return;
  SetPosition(static_cast<u64>(mHeaderSize) + index);
  char b;
  Read(&b, 1);
  // The cache changes after the read, so if Read throws, the old byte and index still match.
  mByte = static_cast<u8>(b);
  mIndex = index;
  mCached = true;
}

void FBL_BitSetFile::Set(u32 r, bool value) {
  if (r == 0) return;
  const u32 index = (r - 1) / 8;
  const u64 need = static_cast<u64>(mHeaderSize) + index + 1;
  u64 length = GetLength();
  // The file grows to reach r even when value is false, and the gap is filled with zeros.
  if (length < need) {
    // A byte cached from before the file was shortened is one of the zeros now.
    if (mCached && mHeaderSize + u64(mIndex) >= length) mCached = false;
    SetPosition(length);
    while (length < need) {
      u32 n = static_cast<u32>(need - length < kZeroChunk ? need - length : kZeroChunk);
      Write(kZeros, n);
      length += n;
    }
  }
  LocByte(index);
  const u8 byte = value ? static_cast<u8>(mByte | sMasks[(r - 1) % 8]) : static_cast<u8>(mByte & ~sMasks[(r - 1) % 8]);
  SetPosition(static_cast<u64>(mHeaderSize) + index);
  const char b = static_cast<char>(byte);
  // The cached byte changes once the file holds it: after a failed write it still says
  // what the file says.
  Write(&b, 1);
  mByte = byte;
}

void FBL_BitSetFile::WriteArea(const u8* bytes, u32 n) {
  // Dropped before writing, since the write may replace the cached byte or fail partway.
  mCached = false;
  if (!n) return;
  SetPosition(mHeaderSize);
  Write(reinterpret_cast<const char*>(bytes), n);
}

bool FBL_BitSetFile::Get(u32 r) {
  // Items past the end count as clear and cause no read.
  if (r == 0 || (r - 1) / 8 >= GetAreaBytes()) return false;
  LocByte((r - 1) / 8);
  return (mByte & sMasks[(r - 1) % 8]) != 0;
}

// Starts in the cached byte. For byte 2 holding 0x12 and bit 2, rest is 0x10, so mBit becomes 4
// and the result is 2 * 8 + 4 + 1 = 21. Next passes 8 after bit 7, which leaves rest at 0 and
// moves on to the next byte.
u32 FBL_BitSetFile::ScanForward(u32 bit) {
  const u32 bytes = GetAreaBytes();
  for (;;) {
    // Only the bits from `bit` up count; a byte with none of them set is passed whole.
    const u8 rest = static_cast<u8>(mByte & (0xFFu << bit));
    if (bit < 8 && rest) {
      mBit = static_cast<u8>(__builtin_ctz(rest));
      return mIndex * 8 + mBit + 1;
    }
    if (mIndex + 1 >= bytes) {
      // Parked on the last bit, so a further Next returns 0 again.
      mBit = 7;
      return 0;
    }
    LocByte(mIndex + 1);
    bit = 0;
  }
}

u32 FBL_BitSetFile::ScanBackward(i32 bit) {
  for (;;) {
    // Prev passes -1 after bit 0; the test keeps that out of the shift.
    const u8 rest = bit >= 0 ? static_cast<u8>(mByte & (0xFFu >> (7 - bit))) : 0;
    if (rest) {
      mBit = static_cast<u8>(31 - __builtin_clz(rest));
      return mIndex * 8 + mBit + 1;
    }
    if (mIndex == 0) {
      mBit = 0;
      return 0;
    }
    LocByte(mIndex - 1);
    bit = 7;
  }
}

u32 FBL_BitSetFile::First() {
  if (GetAreaBytes() == 0) return 0;
  LocByte(0);
  return ScanForward(0);
}

u32 FBL_BitSetFile::Next() {
  const u32 bytes = GetAreaBytes();
  if (bytes == 0) return 0;
  // Once the cache is dropped or the file shortened below the position, the scan starts over.
  if (!mCached || mIndex >= bytes) return First();
  LocByte(mIndex);
  return ScanForward(mBit + 1u);
}

u32 FBL_BitSetFile::Last() {
  const u32 bytes = GetAreaBytes();
  if (bytes == 0) return 0;
  LocByte(bytes - 1);
  return ScanBackward(7);
}

u32 FBL_BitSetFile::Prev() {
  const u32 bytes = GetAreaBytes();
  if (bytes == 0) return 0;
  if (!mCached || mIndex >= bytes) return Last();
  LocByte(mIndex);
  return ScanBackward(static_cast<i32>(mBit) - 1);
}

// Reads past the cache in chunks, so the scan position stays put. A first byte of 0x07 gives item
// 4; 0 means no clear bit within the area, not that the file was extended.
u32 FBL_BitSetFile::GetFree() {
  const u32 bytes = GetAreaBytes();
  char chunk[kZeroChunk];
  for (u32 done = 0; done < bytes;) {
    const u32 n = bytes - done < kZeroChunk ? bytes - done : kZeroChunk;
    SetPosition(static_cast<u64>(mHeaderSize) + done);
    Read(chunk, n);
    for (u32 i = 0; i < n; ++i) {
      const u8 b = static_cast<u8>(chunk[i]);
      if (b != 0xFF) return (done + i) * 8 + static_cast<u32>(__builtin_ctz(static_cast<u8>(~b))) + 1;
    }
    done += n;
  }
  return 0;
}

void FBL_BitSetFile::SetItemsCount(u32 n) {
  const u64 oldLength = GetLength();
  // Ten items take 2 bytes. Rounding by remainder avoids n + 7, which could wrap. After shrinking
  // to 10, items 11 to 16 keep their bits, as whole bytes are kept.
  const u64 length = static_cast<u64>(mHeaderSize) + (n / 8) + (n % 8 ? 1 : 0);
  SetLength(length);
  if (length > oldLength) FillByZero(oldLength, length - oldLength);
  mCached = false;  // the cached byte may lie past the new end
}

FBL_BitSet* FBL_BitSetFile::GetBitSet() {
  const u32 bytes = GetAreaBytes();
  // The item count must fit 32 bits: 536870912 bytes would make bytes * 8 wrap to 0.
  if (static_cast<u64>(bytes) * 8 > 0xFFFFFFFFull) throw xFBL_Exception(ERR_NOT_ENOUGH_RAM);
  FBL_BitSet* set = new FBL_BitSet(bytes * 8);
  if (bytes) {
    std::vector<char> area(bytes);
    SetRange(0, GetLength());
    // The range set above is reset on both ways out; a failed read also frees the set before the
    // error goes on. On success the caller owns the set.
    try {
      SetPosition(mHeaderSize);
      Read(area.data(), bytes);
    } catch (...) {
      SetRange(0, 0);
      delete set;
      throw;
    }
    SetRange(0, 0);
    set->AssignBytes(reinterpret_cast<const u8*>(area.data()), bytes);
  }
  return set;
}

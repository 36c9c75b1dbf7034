// Byte order of stored integers. A data file records its order in one byte (1: most
// significant byte first, anything else: least significant first); a file whose order
// is not the machine's is "swapped": every integer it stores is reversed on the way in
// and out. Words are read from and written to byte buffers with memcpy, so buffers need
// no alignment.
#pragma once

#include <cstring>

#include "platform/types.h"

constexpr u8 kFBL_BigEndianOrder = 1;
constexpr u8 kFBL_LittleEndianOrder = 2;

inline bool FBL_HostIsBigEndian() {
  const u16 probe = 1;
  u8 first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

// Whether a file with this byte-order byte must be swapped on this machine.
inline bool FBL_IsSwappedOrder(u8 byteOrder) {
  return (byteOrder == kFBL_BigEndianOrder) != FBL_HostIsBigEndian();
}

// The byte a new file records for a creation flag: 0 is the machine's own order.
inline u8 FBL_RecordedByteOrder(u8 flag) {
  if (flag != 0) return flag;
  return FBL_HostIsBigEndian() ? kFBL_BigEndianOrder : kFBL_LittleEndianOrder;
}

inline u16 FBL_Swap16(u16 v) { return static_cast<u16>((v >> 8) | (v << 8)); }
inline u32 FBL_Swap32(u32 v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
inline u64 FBL_Swap64(u64 v) {
  return (static_cast<u64>(FBL_Swap32(static_cast<u32>(v))) << 32) | FBL_Swap32(static_cast<u32>(v >> 32));
}

inline u16 FBL_LoadU16(const void* p, bool swap) {
  u16 v;
  std::memcpy(&v, p, 2);
  return swap ? FBL_Swap16(v) : v;
}
inline u32 FBL_LoadU32(const void* p, bool swap) {
  u32 v;
  std::memcpy(&v, p, 4);
  return swap ? FBL_Swap32(v) : v;
}
inline u64 FBL_LoadU64(const void* p, bool swap) {
  u64 v;
  std::memcpy(&v, p, 8);
  return swap ? FBL_Swap64(v) : v;
}
inline void FBL_StoreU16(void* p, u16 v, bool swap) {
  if (swap) v = FBL_Swap16(v);
  std::memcpy(p, &v, 2);
}
inline void FBL_StoreU32(void* p, u32 v, bool swap) {
  if (swap) v = FBL_Swap32(v);
  std::memcpy(p, &v, 4);
}
inline void FBL_StoreU64(void* p, u64 v, bool swap) {
  if (swap) v = FBL_Swap64(v);
  std::memcpy(p, &v, 8);
}

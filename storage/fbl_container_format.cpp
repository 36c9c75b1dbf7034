/*
 * Converts a container's header and files-table records between file bytes and structs one field
 * at a time, so struct padding never reaches the file. Each encoder mirrors its decoder's offsets,
 * and the two must change together. Nothing here checks lengths or values: the buffer must hold
 * the whole structure.
 */
#include "storage/fbl_container_format.h"

#include "storage/fbl_byte_order.h"

FBL_DataFileHeader FBL_DecodeHeader(const u8* b, bool swap) {
  FBL_DataFileHeader h;
  h.mReserved = b[0];
  // A single byte has no order, so this reads the same whatever swap is.
  h.mByteOrder = b[1];
  h.mRecordMark = FBL_LoadU16(b + 2, swap);
  h.mVersion = FBL_LoadU32(b + 4, swap);
  h.mClusterSize = FBL_LoadU32(b + 8, swap);
  h.mFATClusters = FBL_LoadU32(b + 12, swap);
  h.mFileCount = FBL_LoadU32(b + 16, swap);
  h.mFilesTableCluster = FBL_LoadU32(b + 20, swap);
  h.mMode = FBL_LoadU32(b + 24, swap);
  h.mPassword[0] = FBL_LoadU32(b + 28, swap);
  h.mPassword[1] = FBL_LoadU32(b + 32, swap);
  h.mOpenMark = FBL_LoadU32(b + kFBL_OpenMarkOffset, swap);
  h.mStructureEncrypted = FBL_LoadU32(b + 40, swap);
  return h;
}

void FBL_EncodeHeader(const FBL_DataFileHeader& h, u8* b, bool swap) {
  b[0] = h.mReserved;
  b[1] = h.mByteOrder;
  FBL_StoreU16(b + 2, h.mRecordMark, swap);
  FBL_StoreU32(b + 4, h.mVersion, swap);
  FBL_StoreU32(b + 8, h.mClusterSize, swap);
  FBL_StoreU32(b + 12, h.mFATClusters, swap);
  FBL_StoreU32(b + 16, h.mFileCount, swap);
  FBL_StoreU32(b + 20, h.mFilesTableCluster, swap);
  FBL_StoreU32(b + 24, h.mMode, swap);
  FBL_StoreU32(b + 28, h.mPassword[0], swap);
  FBL_StoreU32(b + 32, h.mPassword[1], swap);
  FBL_StoreU32(b + kFBL_OpenMarkOffset, h.mOpenMark, swap);
  FBL_StoreU32(b + 40, h.mStructureEncrypted, swap);
}

namespace {

// Three loads, because a single 64-bit load on a little-endian machine would put the sub-number in
// the top bits. Id 5, kind -1, sub-number 2 give 0x00000005FFFF0002.
u64 LoadNameCode(const u8* b, bool swap) {
  return FBL_MakeNameCode(FBL_LoadU32(b, swap), static_cast<i16>(FBL_LoadU16(b + 4, swap)), FBL_LoadU16(b + 6, swap));
}

void StoreNameCode(u8* b, u64 code, bool swap) {
  FBL_StoreU32(b, FBL_NameCodeId(code), swap);
  // The cast keeps the bits: kind -1 is stored as 0xFFFF and loads back as -1.
  FBL_StoreU16(b + 4, static_cast<u16>(FBL_NameCodeKind(code)), swap);
  FBL_StoreU16(b + 6, FBL_NameCodeSub(code), swap);
}

}  // namespace

FBL_FileRecord FBL_DecodeFileRecord(const u8* b, bool swap) {
  FBL_FileRecord r;
  r.mFirstCluster = FBL_LoadU32(b, swap);
  r.mClusterCount = FBL_LoadU32(b + 4, swap);
  r.mLength = FBL_LoadU64(b + 8, swap);
  r.mNameCode = LoadNameCode(b + 16, swap);
  return r;
}

void FBL_EncodeFileRecord(const FBL_FileRecord& r, u8* b, bool swap) {
  FBL_StoreU32(b, r.mFirstCluster, swap);
  FBL_StoreU32(b + 4, r.mClusterCount, swap);
  FBL_StoreU64(b + 8, r.mLength, swap);
  StoreNameCode(b + 16, r.mNameCode, swap);
}

FBL_FileRecord FBL_DecodeOldFileRecord(const u8* b, bool swap) {
  FBL_FileRecord r;
  r.mFirstCluster = FBL_LoadU32(b, swap);
  r.mClusterCount = FBL_LoadU32(b + 4, swap);
  // Zero-extended to 64 bits; the shorter length puts the name code at 12, not 16.
  r.mLength = FBL_LoadU32(b + 8, swap);
  r.mNameCode = LoadNameCode(b + 12, swap);
  return r;
}

void FBL_EncodeOldFileRecord(const FBL_FileRecord& r, u8* b, bool swap) {
  FBL_StoreU32(b, r.mFirstCluster, swap);
  FBL_StoreU32(b + 4, r.mClusterCount, swap);
  // Keeps the low 32 bits, so the length must be below 2^32, as any length from
  // FBL_DecodeOldFileRecord is.
  FBL_StoreU32(b + 8, static_cast<u32>(r.mLength), swap);
  StoreNameCode(b + 12, r.mNameCode, swap);
}

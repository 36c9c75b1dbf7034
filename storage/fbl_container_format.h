// The on-disk format of a data-file container: the 44-byte header of its first page,
// the cluster allocation table and the records of its files table, with name codes.
// Structures are held in memory in the machine's order and converted field by field at
// their offsets; `swap` says whether the file's order differs from the machine's.
#pragma once

#include "platform/types.h"

// The header page; cluster c starts at kFBL_HeaderPageSize + (c - 1) * cluster size.
constexpr u32 kFBL_HeaderPageSize = 1024;
constexpr u32 kFBL_HeaderSize = 44;
constexpr u32 kFBL_OpenMarkOffset = 36;

constexpr u32 kFBL_MinClusterSize = 1024;
constexpr u32 kFBL_MaxClusterSize = 65536;

// FAT entry values besides a successor: free, and the end of a chain. A FAT cluster's
// entry holds its own number.
constexpr u32 kFBL_FreeCluster = 0;
constexpr u32 kFBL_EndOfChain = 0xFFFFFFFFu;

// Version word: low half the format version, high half the schema version.
constexpr u16 kFBL_FormatVersion = 400;
constexpr u32 kFBL_NewVersionWord = 0x00010000u | kFBL_FormatVersion;
// Formats below this one keep 20-byte file records.
constexpr u16 kFBL_FirstWideRecordVersion = 394;
// Record-format mark at header offset 2.
constexpr u16 kFBL_RecordMarkNew = 32;
constexpr u16 kFBL_RecordMarkConverted = 64;

constexpr u32 kFBL_FileRecordSize = 24;
constexpr u32 kFBL_OldFileRecordSize = 20;

struct FBL_DataFileHeader {
  u8 mReserved = 0;
  u8 mByteOrder = 0;
  u16 mRecordMark = 0;
  u32 mVersion = 0;
  u32 mClusterSize = 0;
  u32 mFATClusters = 0;
  u32 mFileCount = 0;
  u32 mFilesTableCluster = 0;
  u32 mMode = 0;
  u32 mPassword[2] = {0, 0};
  u32 mOpenMark = 0;
  u32 mStructureEncrypted = 0;

  u16 GetFormatVersion() const { return static_cast<u16>(mVersion & 0xFFFF); }
  u16 GetSchemaVersion() const { return static_cast<u16>(mVersion >> 16); }
};

// From / to the 44 bytes at the start of the file.
FBL_DataFileHeader FBL_DecodeHeader(const u8* bytes, bool swap);
void FBL_EncodeHeader(const FBL_DataFileHeader& header, u8* bytes, bool swap);

// Name code: id (high 32 bits), kind (signed), sub-number. 0 names nothing.
inline u64 FBL_MakeNameCode(u32 id, i16 kind, u16 sub) {
  return (static_cast<u64>(id) << 32) | (static_cast<u64>(static_cast<u16>(kind)) << 16) | sub;
}
inline u32 FBL_NameCodeId(u64 code) { return static_cast<u32>(code >> 32); }
inline i16 FBL_NameCodeKind(u64 code) { return static_cast<i16>(static_cast<u16>(code >> 16)); }
inline u16 FBL_NameCodeSub(u64 code) { return static_cast<u16>(code); }

// The files table: id 0, kind 1, sub-number 0.
constexpr i16 kFBL_FilesTableKind = 1;
constexpr u64 kFBL_FilesTableNameCode = u64(kFBL_FilesTableKind) << 16;

// One record of the files table; free when its name code is 0.
struct FBL_FileRecord {
  u32 mFirstCluster = 0;
  u32 mClusterCount = 0;
  u64 mLength = 0;
  u64 mNameCode = 0;

  bool InUse() const { return mNameCode != 0; }
};

inline bool FBL_SameFileRecord(const FBL_FileRecord& a, const FBL_FileRecord& b) {
  return a.mFirstCluster == b.mFirstCluster && a.mClusterCount == b.mClusterCount && a.mLength == b.mLength &&
         a.mNameCode == b.mNameCode;
}

// The 24-byte record: each field reversed on its own in a swapped file, so that id,
// kind and sub-number keep their places.
FBL_FileRecord FBL_DecodeFileRecord(const u8* bytes, bool swap);
void FBL_EncodeFileRecord(const FBL_FileRecord& record, u8* bytes, bool swap);
// The 20-byte record of the old formats (32-bit length).
FBL_FileRecord FBL_DecodeOldFileRecord(const u8* bytes, bool swap);
// Only while an old table is converted (a cluster it names may move meanwhile).
void FBL_EncodeOldFileRecord(const FBL_FileRecord& record, u8* bytes, bool swap);

// The journal's bytes, in the container's byte order:
//   magic, version, form (0 plain, 1 compressed), level, entry count,
//   per entry: record, old chain, new chain,
//   the trailer: entry count again, CRC-32 of everything before it, end mark.
// A journal is whole only when its length is what the count says and the trailer
// checks. Write order: 1. a file of the name from an earlier attempt thrown out; 2. the
// file made and every byte written in one piece; 3. the container flushed.
#include "kernel/fbl_recompression_journal.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "foundation/fbl_errors.h"
#include "kernel/fbl_file_scopes.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"

namespace {

constexpr u32 kMagic = 0x424A524Eu;  // "BJRN"
constexpr u32 kEndMark = 0x444F4E45u;  // "DONE"
constexpr u32 kVersion = 1;
constexpr u32 kHeadBytes = 20;
constexpr u32 kEntryBytes = 12;
constexpr u32 kTrailerBytes = 12;

u32 Checksum(const std::vector<u8>& bytes, size_t count) {
  uLong crc = crc32(0L, Z_NULL, 0);
  return static_cast<u32>(crc32(crc, bytes.data(), static_cast<uInt>(count)));
}

// The whole file's bytes written from, or read into, bytes: the file opened for it and
// closed again (quietly when the transfer failed: that failure is the news).
void Transfer(FBL_EmbededFile& file, std::vector<u8>& bytes, bool write) {
  OpenedFile open(&file);
  file.SetPosition(0);
  for (size_t at = 0; at < bytes.size();) {
    const u32 piece = static_cast<u32>(std::min<size_t>(bytes.size() - at, 1u << 30));
    char* p = reinterpret_cast<char*>(bytes.data() + at);
    if (write)
      file.Write(p, piece);
    else
      file.Read(p, piece);
    at += piece;
  }
  open.Done();
}

}  // namespace

FBL_RecompressionJournal::FBL_RecompressionJournal(FBL_DataFile* container, u64 blobCode)
    : mFile(container, FBL_MakeNameCode(FBL_NameCodeId(blobCode), kKind, FBL_NameCodeSub(blobCode))) {}

bool FBL_RecompressionJournal::Exists() { return mFile.ExistsOnDisk(); }

void FBL_RecompressionJournal::Write(const Contents& contents) {
  const bool swap = mFile.GetDataFile()->IsSwapped();
  const size_t n = contents.entries.size();
  std::vector<u8> bytes(kHeadBytes + n * kEntryBytes + kTrailerBytes);
  u8* p = bytes.data();
  auto put = [&](u32 v) {
    FBL_StoreU32(p, v, swap);
    p += 4;
  };
  put(kMagic);
  put(kVersion);
  put(contents.compressed ? 1 : 0);
  put(static_cast<u32>(static_cast<i32>(contents.level)));
  put(static_cast<u32>(n));
  for (const Entry& e : contents.entries) {
    put(e.record);
    put(e.old);
    put(e.made);
  }
  put(static_cast<u32>(n));
  put(Checksum(bytes, static_cast<size_t>(p - bytes.data())));
  put(kEndMark);

  // 1.
  if (mFile.ExistsOnDisk()) mFile.ThrowOut();
  // 2.
  mFile.Create();
  Transfer(mFile, bytes, true);
  // 3.
  mFile.GetDataFile()->Flush();
}

bool FBL_RecompressionJournal::Read(Contents& contents) {
  const bool swap = mFile.GetDataFile()->IsSwapped();
  const u64 length = mFile.GetLength();
  if (length < kHeadBytes + kTrailerBytes || (length - kHeadBytes - kTrailerBytes) % kEntryBytes != 0) return false;
  const u64 n = (length - kHeadBytes - kTrailerBytes) / kEntryBytes;
  if (n > 0xFFFFFFFFu) return false;
  std::vector<u8> bytes(static_cast<size_t>(length));
  Transfer(mFile, bytes, false);
  const u8* p = bytes.data();
  auto get = [&]() {
    const u32 v = FBL_LoadU32(p, swap);
    p += 4;
    return v;
  };
  if (get() != kMagic || get() != kVersion) return false;
  const u32 form = get();
  const i32 level = static_cast<i32>(get());
  if (form > 1 || level < -1 || level > 9 || get() != n) return false;
  std::vector<Entry> entries(static_cast<size_t>(n));
  for (Entry& e : entries) {
    e.record = get();
    e.old = get();
    e.made = get();
  }
  const size_t summed = static_cast<size_t>(p - bytes.data()) + 4;
  if (get() != n) return false;
  if (get() != Checksum(bytes, summed)) return false;
  if (get() != kEndMark) return false;
  contents.compressed = form == 1;
  contents.level = static_cast<i16>(level);
  contents.entries = std::move(entries);
  return true;
}

void FBL_RecompressionJournal::ThrowOut() {
  if (!mFile.ExistsOnDisk()) return;
  mFile.ThrowOut();
  mFile.GetDataFile()->Flush();
}

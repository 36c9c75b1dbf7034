/*
 * Loads a BLOB file into one string and follows the block links in it, collecting a line of text
 * for each mismatch. The chains of the given records are walked first and the deleted chain
 * second, and both enter their blocks in one map from block to owner. The closing tests for leaked
 * blocks, a free tail and excess length read that map, so they depend on both walks having been
 * done. Two early returns cover a file or a block size too small to decode.
 */
#include "tests/support/blob_check.h"

#include <map>

#include "storage/fbl_blob_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "tests/support/container_fixture.h"

namespace {

constexpr u32 kPage = 1024;
constexpr u32 kFreeOwner = 0xFFFFFFFFu;

struct Header {
  u32 next, first, index, bytes, size;
};

}  // namespace

std::vector<std::string> CheckBLOBFile(FBL_BLOBFile& file, const std::set<u32>& records,
                                       const BLOBCheckOptions& options) {
  std::vector<std::string> problems;
  const std::string bytes = ReadAll(file);
  const bool swap = file.GetDataFile()->IsSwapped();
  if (bytes.size() < kPage) return {"shorter than the header page: " + std::to_string(bytes.size())};
  auto word = [&](u64 at) { return FBL_LoadU32(bytes.data() + at, swap); };
  const u32 size = word(0);
  if (size <= 32) return {"block size " + std::to_string(size)};
  const u32 capacity = size - 32;
  const u32 blocks = u32((bytes.size() - kPage) / size);
  // Blocks count from 1: with a size of 256, block 3 starts at 1024 + 2 * 256 = 1536. There is no
  // bounds test here, so own must accept a block number first.
  auto header = [&](u32 b) {
    const u64 at = kPage + u64(b - 1) * size;
    return Header{word(at), word(at + 4), word(at + 8), word(at + 12), word(at + 16)};
  };
  std::map<u32, u32> owner;
  // A block can be claimed once, so a false result also ends a walk that has run into a cycle.
  auto own = [&](u32 b, u32 who, const std::string& where) {
    if (b == 0 || b > blocks) {
      problems.push_back(where + ": block " + std::to_string(b) + " outside the file");
      return false;
    }
    if (owner.count(b)) {
      problems.push_back(where + ": block " + std::to_string(b) + " also in chain " + std::to_string(owner[b]));
      return false;
    }
    owner[b] = who;
    return true;
  };

  for (u32 r : records) {
    const std::string where = "record " + std::to_string(r);
    if (!own(r, r, where)) continue;
    const u32 length = header(r).size;
    // An empty value still takes one block. With a capacity of 224, a length of 500 needs (500 +
    // 223) / 224 = 3.
    const u32 expected = length == 0 ? 1 : (length + capacity - 1) / capacity;
    u32 b = r;
    u32 k = 1;
    u64 sum = 0;
    for (;;) {
      const Header h = header(b);
      if (h.first != r || h.index != k)
        problems.push_back(where + ": block " + std::to_string(b) + " names " + std::to_string(h.first) + "/" +
                           std::to_string(h.index) + ", must be " + std::to_string(r) + "/" + std::to_string(k));
      if (h.next != 0 && h.bytes != capacity)
        problems.push_back(where + ": block " + std::to_string(b) + " is not full but has a next");
      if (h.bytes > capacity) problems.push_back(where + ": block " + std::to_string(b) + " holds too much");
      sum += h.bytes;
      if (h.next == 0) break;
      if (!own(h.next, r, where)) break;
      b = h.next;
      ++k;
    }
    if (sum != length || k != expected)
      problems.push_back(where + ": " + std::to_string(k) + " blocks of " + std::to_string(sum) + " bytes, length " +
                         std::to_string(length));
  }

  u32 prev = 0;
  for (u32 b = word(4); b != 0;) {
    if (!own(b, kFreeOwner, "deleted chain")) break;
    const Header h = header(b);
    if (h.index != 0 || h.bytes != 0 || h.size != 0)
      problems.push_back("deleted chain: block " + std::to_string(b) + " is not free");
    // In a free block this field holds the previous block of the deleted chain, 0 at its head.
    if (h.first != prev)
      problems.push_back("deleted chain: block " + std::to_string(b) + " has previous " + std::to_string(h.first) +
                         ", must be " + std::to_string(prev));
    prev = b;
    b = h.next;
  }

  // The map is ordered by block number, so its last key is the highest block found in a chain.
  const u32 last = owner.empty() ? 0 : owner.rbegin()->first;
  if (!options.afterStop) {
    for (u32 b = 1; b <= last; ++b)
      if (!owner.count(b)) problems.push_back("block " + std::to_string(b) + " is in no chain");
    if (last && owner[last] == kFreeOwner) problems.push_back("the last block " + std::to_string(last) + " is free");
    // Past the last block: nothing, or the padding of a 1 KB unit of an enciphered file.
    const u64 end = kPage + u64(last) * size;
    // With three blocks of 256 the end is 1792, which rounds up to 2048.
    const u64 limit = file.GetEncryptor() || options.padded ? (end + kPage - 1) / kPage * kPage : end;
    if (bytes.size() > limit)
      problems.push_back("the file holds " + std::to_string(bytes.size()) + " bytes past its last block's end " +
                         std::to_string(end));
  }
  return problems;
}

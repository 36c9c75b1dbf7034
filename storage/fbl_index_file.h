// FBL_IndexFile: the secondary index of one field, a page file whose logical pages hold
// the pairs (value, RecID) in value order, split into up to 256 hash groups (runs of
// pages, one per hash byte of the key) whose first pages the hash table in the header
// gives. FBL_SXUnique: the kind for unique fixed-size keys (FBL_UniquePage). FBL_BookMark:
// a position in index order.
//
//   bytes 0-1  u16 inventory page count     4-7  u32 pair count
//         2-3  0                            8-11 u32 page size (below 1,024 read as 1,024)
//   1,024 ...  the hash table, 4 bytes per group
//   2,048 ...  1 KB physical pages (page 1 the first inventory page)
//
// A new file is 3,072 bytes. The pair count counts NULL values too (they have no pair),
// so that it equals the table's live record count in a sound index. Every operation
// works on the field's current value (FBL_IndexField). One thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "foundation/fbl_mutex.h"
#include "storage/fbl_hash_table.h"
#include "storage/fbl_index_field.h"
#include "storage/fbl_logical_page.h"
#include "storage/fbl_page_file.h"
#include "storage/fbl_secondary_index.h"

class FBL_ArraySet;
class FBL_BitSet;
class FBL_SM;

struct FBL_BookMark {
  enum Type : u32 { kBeforeFirst = 0, kOnPair = 1, kAfterLast = 2 };
  FBL_BookMark(u32 page, u16 item) : mType(kOnPair), mPage(page), mItem(item) {}
  explicit FBL_BookMark(Type type)
      : mType(type), mPage(type == kAfterLast ? 0xFFFFFFFFu : 0), mItem(type == kAfterLast ? 0xFFFF : 0) {}
  Type mType;
  u32 mPage;
  // The 0-based item on the page; past the last item, the end of the page.
  u16 mItem;
};

constexpr u32 kFBL_IndexHeaderSize = 2048;
constexpr u32 kFBL_IndexPageSize = 1024;
constexpr u32 kFBL_NewIndexFileSize = kFBL_IndexHeaderSize + kFBL_IndexPageSize;

class FBL_IndexFile : public FBL_PageFile, public FBL_SecondaryIndex {
 public:
  FBL_IndexFile(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field, bool unique);
  ~FBL_IndexFile() override;

  void SetField(FBL_IndexField* field) override { mField = field; }
  FBL_IndexField& GetField() const { return *mField; }
  bool IsUnique() const override { return mUnique; }
  u64 GetNameCode() const override { return FBL_PageFile::GetNameCode(); }
  bool ExistsOnDisk() override { return FBL_PageFile::ExistsOnDisk(); }
  bool ChangeName(u64 newCode) override { return FBL_PageFile::ChangeName(newCode); }
  void SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) override {
    FBL_PageFile::SetEncryptor(cipher, direction);
  }

  // An empty index file (3,072 bytes) when none exists.
  void Create() override;
  // The first open after construction or ThrowOut reads the file, builds a missing one
  // and rebuilds one whose pair count is not the table's record count (371 when two
  // rebuilds do not help); later opens count.
  void Open() override;
  void Close() override;
  void Flush() override { FBL_PageFile::Flush(); }
  // Deletes the file; the next open builds it again.
  void ThrowOut() override;
  // Nothing when the file exists; else made from the table's records.
  void BuildIndex() override;
  void ReBuild() override;
  // True for no file or a new one; 370 for a file too short to be an index.
  bool IsEmpty() const override;
  bool IsGood();

  void ReadHeader() override;
  void WriteHeader() override;
  FBL_PhysicalPage* GetPage() override { return mPage.get(); }
  void ForgetAll() override;

  // The pair (current value, recID). Add: 344 for a value a unique index holds. The
  // pair count moves only when a page changed: an add of a pair the index holds, or a
  // removal of one it does not hold, leaves it.
  void AddPair(u32 recID) override;
  void AddPairFast(u32 recID);
  // Remove: 370 for a pair a unique index does not hold.
  void DeletePair(u32 recID) override;
  void DeletePairFast(u32 recID);
  // The count of NULL records, under the add-delete mutex; nothing to remove without file.
  void AddNull() override;
  void DeleteNull() override;
  // Whether the current value is in the index; count gets its RecIDs.
  bool FindValue(u32* count) override;
  // False when the index has no page; else the RecID of the smallest (largest) key.
  bool FindMinValue(u32& recID) { return FindEndValue(recID, false); }
  bool FindMaxValue(u32& recID) { return FindEndValue(recID, true); }
  // Positions of the bounds (null: open end), new, owned by the caller.
  void GetBookMarks(const void* left, bool leftIncl, FBL_BookMark*& L, const void* right, bool rightIncl,
                    FBL_BookMark*& R);
  // The RecIDs of the keys between the bounds in index order (null bound: open end), a
  // new set owned by the caller, empty when none.
  FBL_ArraySet* LoadRangeAsArraySet(bool leftIncl, const void* left, const void* right, bool rightIncl) override;
  // The same as a bit set of bits bits (0: the table's highest RecID).
  FBL_BitSet* LoadRangeAsBitSet(bool leftIncl, const void* left, const void* right, bool rightIncl,
                                u32 bits) override;
  FBL_ArraySet* LoadFirstN(u32 n, bool first);
  // For an index over a pointer field: the RecIDs of the pairs whose key is in set
  // (sorted here); null for an empty index.
  FBL_ArraySet* ConvertPointedSelection(FBL_ArraySet* set);
  // Gives every pair's RecID its rank in index order in sm, from firstRank on (equal keys
  // share one), and sm's entry 0 the shared-ranks flag (the last rank given is not the
  // table's live count); then flushes sm and its data file. The caller holds the index
  // open (a NULL value has no pair: the caller ranks NULLs).
  void GetSM(FBL_SM* sm, u32 firstRank);
  // For an index over a pointer field: out[RecID] := in[key] for every pair; the file
  // is opened and read ahead as for the range loads.
  void ConvertSM(FBL_SM* in, FBL_SM* out);

  // Held by one add or removal, and by a build for its whole run (an indexing task takes
  // it for the build it makes). Lock order: add-delete, then build; both re-enter.
  FBL_Mutex& GetAddDeleteMutex() { return mAddDeleteMutex; }
  FBL_Mutex& GetBuildMutex() { return mBuildMutex; }

  u32 GetPairCount() const { return mPairCount; }
  // Whether the latest Open built the file from the table (its pairs then hold every
  // record the table has, the one being added among them).
  bool WasBuiltOnOpen() const { return mBuiltOnOpen; }
  // For a NULL value, which has no pair but is counted.
  void SetPairCount(u32 count) {
    mPairCount = count;
    SetHeaderDirty(true);
  }
  FBL_HashTable& GetHashTable() { return mHashTable; }
  FBL_LogicalPage& GetLogicalPage() const { return *mPage; }
  // Pages sorted within and across pages, hash entries at group starts, every group's
  // keys hashing to it; the first problem, empty when sound.
  std::string CheckIndex();

 protected:
  // The kind's working page.
  void SetLogicalPage(std::unique_ptr<FBL_LogicalPage> page) { mPage = std::move(page); }

 private:
  void OpenFirstTime(u32 attempt);
  // A file without ciphers takes its field's.
  void TakeFieldCiphers();
  bool FindEndValue(u32& recID, bool max);
  // Throws out a file left in doubt; the flag clears once that succeeded.
  void DropInDoubt();
  // In a handler of a failed change of the pages: whether it may have left them
  // part-way (then the file is in doubt).
  void NoteFailedChange();
  // Throws out a file in doubt and opens it again (built from the table) as often as it
  // is held open.
  void Remake(u32 holders);
  // Close after a change that succeeded; a failure of the close leaves the file in doubt.
  void CloseAfterChange();
  // Close on a failure's way out: a failure of the close itself does not replace the
  // first one (a file left in doubt is thrown out at the next open).
  void CloseAfterFailure();
  // Test builds check the pages around one that a change touched.
  void CheckAround(u32 page);
  // The frame of the loads: open, read ahead in one range when the pages are mostly in
  // order, load (or rebuild and load again, or an empty result), close.
  template <class Result, class Load, class Empty>
  Result* LoadFrame(Load load, Empty empty, bool rebuilt = false);

  FBL_IndexField* mField;
  FBL_Mutex mAddDeleteMutex;
  FBL_Mutex mBuildMutex;
  u32 mPairCount;
  bool mUnique;
  FBL_HashTable mHashTable;
  std::unique_ptr<FBL_LogicalPage> mPage;
  // The last first open built or rebuilt the file (so its pairs are in already).
  bool mBuiltOnOpen;
  // A change of the pages failed part-way: the file is thrown out at the last close (or
  // the next open, when that failed too) and built again when next opened.
  bool mInDoubt = false;
  // While an operation goes on after a remake: the copy of its value the field points
  // at, what gives the field its own value back, and the open count of the open whose
  // close does so.
  std::vector<char> mHeldKey;
  void* mHeldPointer = nullptr;
  u32 mHeldOpenCount = 0;
  bool mValueHeld = false;
};

class FBL_SXUnique : public FBL_IndexFile {
 public:
  FBL_SXUnique(FBL_DataFile* dataFile, u64 nameCode, FBL_IndexField* field);
};

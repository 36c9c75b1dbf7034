// FBL_HashTable: the first logical page of each hash group of an index, kept in the
// index header (u32 entries at byte 1,024, in the file's byte order; none when the
// field's type has no hash, one when it hashes every key to 0). FBL_HashGroup: the run
// of logical pages of one group, made on the stack for one operation on the current
// value; while it lives the index's working page works on it.
//
// Callers guarantee: the index is open around every use; entries are written at once by
// every Update, so the file's table always matches the one in memory.
#pragma once

#include <vector>

#include "platform/types.h"

class FBL_IndexFile;

class FBL_HashTable {
 public:
  FBL_HashTable(FBL_IndexFile& index, u16 groups);

  void Read();
  // Writes entries h ... N - 1.
  void Write(u8 h);
  void ClearContents();
  // A logical page was inserted (or removed) in group h: an empty group's entry (or any
  // entry, when page is 0) becomes page, and every later group's first page moves.
  void Update(u8 h, u32 page, bool inserted);
  // Where group h starts, or would start when it is empty.
  u32 GetFirstPageOfGroup(u8 h) const;
  bool IsFirstPageOfGroup(u32 page) const;
  // Whether group h has no page.
  bool NewHashGroup(u8 h) const;
  // The last page of group h (it has pages).
  u32 GetLastPageOfGroup(u8 h) const;

  u16 GetGroupCount() const { return mGroups; }
  u32 GetEntry(u8 h) const { return h < mGroups ? mEntries[h] : 0; }

 private:
  FBL_IndexFile& mIndex;
  std::vector<u32> mEntries;
  u16 mGroups;
};

class FBL_HashGroup {
 public:
  // The group of the current value. With makeFirstPage an empty group gets its first
  // page. 370 when the table puts the group's end before its start.
  FBL_HashGroup(FBL_IndexFile& index, bool makeFirstPage);
  ~FBL_HashGroup();
  FBL_HashGroup(const FBL_HashGroup&) = delete;
  FBL_HashGroup& operator=(const FBL_HashGroup&) = delete;

  u8 GetHash() const { return mHash; }
  u32 GetFirstPage() const { return mFirst; }
  u32 GetLastPage() const { return mLast; }
  void SetLastPage(u32 page) { mLast = page; }
  bool IsNew() const { return mNew; }
  void SetNew(bool isNew) { mNew = isNew; }
  bool IsEmpty() const { return mLast == 0; }

 private:
  FBL_IndexFile& mIndex;
  u8 mHash;
  u32 mFirst;
  u32 mLast;
  bool mNew;
};

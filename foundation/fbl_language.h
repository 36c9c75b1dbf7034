// Languages: the collations by which string and text fields compare, sort and index
// their values, and the process-wide registry that names them.
//
// A language is either "ASCII", which compares bytes, or a language of the system, which
// compares by the frozen sort table of that language (platform/collation_tables.h): the
// weights of the bytes decide, then the length. The order is stored in index pages and
// sort maps, so it never depends on the host's locale.
//
// Callers guarantee: FBL_LanguageManager::InitStaticMembers has run (the kernel
// database's start-up does it) before a language is asked for; before that, and after
// DestroyStaticMembers, GetLanguage gives null. Languages are never removed before
// shut-down, so a language pointer stays valid until DestroyStaticMembers. Lengths of the
// compared texts are 16-bit counts.
#pragma once

#include "foundation/fbl_array.h"
#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_Language;

// A collation's comparison of a (la bytes) with b (lb bytes): negative, 0 or positive.
using FBL_CompareFunction = i16 (*)(const void* a, u16 la, const void* b, u16 lb,
                                    FBL_Language* lang);

// Compares bytes as unsigned values: -1 or 1 at the first difference, otherwise the
// difference of the lengths (la - lb, kept within the 16-bit range with its sign). The
// language is not used.
i16 FBL_CompareBytes(const void* a, u16 la, const void* b, u16 lb, FBL_Language* lang);

// Compares by the language's sort table: -1 or 1 at the first byte whose weights differ,
// otherwise the difference of the lengths as FBL_CompareBytes gives it. A language without
// a sort table compares bytes.
i16 FBL_InternationalCompare(const void* a, u16 la, const void* b, u16 lb, FBL_Language* lang);

class FBL_Language {
 public:
  // "ASCII" (compared by FBL_String::Compare) compares bytes; any other name takes the
  // sort table that the language map names for it, none when the map or the system lacks
  // one. Then the last byte is found.
  explicit FBL_Language(const char* name);
  FBL_Language(const FBL_Language&) = delete;
  FBL_Language& operator=(const FBL_Language&) = delete;
  ~FBL_Language();

  const FBL_String& GetName() const { return mName; }
  FBL_CompareFunction GetCompareFunction() const { return mCompare; }
  i16 Compare(const void* a, u16 la, const void* b, u16 lb) { return mCompare(a, la, b, lb, this); }

  // The byte value that sorts last in this collation (255 for "ASCII"): string fields
  // append it to a search value to bound a prefix range.
  u8 GetLastByte() const { return mLastByte; }

  // The language's private copy of its sort table (256 weights), or null.
  const u8* GetSortTable() const { return mSortTable; }
  // Replaces the sort table with a copy of the 256 weights of table (null: none).
  void SetItl2Handle(const u8* table);

 private:
  FBL_String mName;
  FBL_CompareFunction mCompare;
  u8 mLastByte;
  u8* mSortTable;
};

// An entry of the language map: a language name and its system sort-table id.
struct FBL_LanguageMap {
  FBL_LanguageMap(const char* n, i32 i) : name(n), id(i) {}
  FBL_String name;
  i32 id;
};

class FBL_LanguageManager {
 public:
  // Sets the display-name count; when the language list exists nothing else is done,
  // otherwise builds the language map (in the order of the system's sort tables) and the
  // language list with "ASCII" as its first member.
  static void InitStaticMembers();
  // Deletes every language and the map.
  static void DestroyStaticMembers();

  // The display names offered to applications (independent of the map: a name the map
  // lacks falls back to "ASCII"). i counts from 0; past the count the name is null.
  static u16 GetLanguageCount() { return sLanguageNameCount; }
  static const char* GetLanguageName(u16 i);

  // The language of a name: null or empty gives "ASCII"; a name already in the list gives
  // that language; otherwise a new language is built and kept, unless it got no sort
  // table, in which case "ASCII" is returned. Never fails; the manager owns the result.
  static FBL_Language* GetLanguage(const char* name);
  // The language of a system sort-table id: the language named by the system's table of
  // that id; an id the system has no table of (0xFFFF among them) gives "ASCII".
  static FBL_Language* GetLanguage(i16 id);

  // The system's sort table of an id (narrowed to 16 bits), or null.
  static const u8* DoGetItl2(i32 id);
  // The sort-table id of the first map entry whose name compares equal, -1 when none.
  static i32 DoGetLanguageID(const FBL_String& name);

  static FBL_Array<FBL_LanguageMap*>* sLanguageMap;
  static FBL_Array<FBL_Language*>* sLanguages;
  static const char* const sLanguageNames[];
  static u16 sLanguageNameCount;
};

#include "foundation/fbl_language.h"

#include <cstring>

#include "platform/intl_resources.h"

// Invariants:
// - sLanguages, when it exists, holds "ASCII" as its first member, and every other member
//   has a sort table; members are only removed by DestroyStaticMembers.
// - A language's sort table is its own copy, a permutation of 0..255, so two bytes have
//   equal weights only when they are equal: comparisons look for the first differing
//   byte and weigh only that one.

FBL_Array<FBL_LanguageMap*>* FBL_LanguageManager::sLanguageMap = nullptr;
FBL_Array<FBL_Language*>* FBL_LanguageManager::sLanguages = nullptr;
u16 FBL_LanguageManager::sLanguageNameCount = 0;

const char* const FBL_LanguageManager::sLanguageNames[] = {
    "Afrikaans", "Albanian", "Arabic", "Armenian", "Basque", "Byelorussian", "Bulgarian",
    "Catalan", "Chinese", "Croatian", "Czech", "Danish", "Dutch", "English", "Estonian",
    "Farsi", "Finnish", "French", "French Canadian", "German", "Greek", "Hebrew", "Hindi",
    "Hungarian", "Icelandic", "Indonesian", "Italian", "Japanese", "Korean", "Latvian",
    "Lithuanian", "Norwegian", "Polish", "Portuguese", "Romanian", "Russian", "Serbian",
    "Simplified Chinese", "Slovakian", "Slovenian", "Spanish", "Swedish", "Thai",
    "Traditional Chinese", "Turkish", "Ukrainian", "Vietnamese"};

namespace {

constexpr u16 kLanguageNameCount = sizeof(FBL_LanguageManager::sLanguageNames) /
                                   sizeof(FBL_LanguageManager::sLanguageNames[0]);
static_assert(kLanguageNameCount == 47, "the display list has 47 names");

const char kAsciiName[] = "ASCII";

// la - lb, which for two 16-bit lengths can pass the 16-bit result: kept within it with
// its sign, so that a long text never compares as the shorter one.
i16 LengthDifference(u16 la, u16 lb) {
  i32 d = static_cast<i32>(la) - static_cast<i32>(lb);
  if (d > 32767) d = 32767;
  if (d < -32767) d = -32767;
  return static_cast<i16>(d);
}

// The index of the first byte where a and b differ, n when none does; eight bytes a step.
u32 FirstDifference(const u8* a, const u8* b, u32 n) {
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 wa, wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb) {
      // Little-endian loads: the lowest set bit of the difference is the first byte.
      return i + static_cast<u32>(__builtin_ctzll(wa ^ wb)) / 8;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "FirstDifference reads little-endian words");

}  // namespace

i16 FBL_CompareBytes(const void* a, u16 la, const void* b, u16 lb, FBL_Language* /*lang*/) {
  const u16 n = la < lb ? la : lb;
  if (n) {
    const int r = std::memcmp(a, b, n);
    if (r) return static_cast<i16>(r < 0 ? -1 : 1);
  }
  return LengthDifference(la, lb);
}

i16 FBL_InternationalCompare(const void* a, u16 la, const void* b, u16 lb, FBL_Language* lang) {
  const u8* weights = lang ? lang->GetSortTable() : nullptr;
  if (!weights) return FBL_CompareBytes(a, la, b, lb, lang);
  const u8* pa = static_cast<const u8*>(a);
  const u8* pb = static_cast<const u8*>(b);
  const u16 n = la < lb ? la : lb;
  const u32 i = FirstDifference(pa, pb, n);
  if (i < n) return static_cast<i16>(weights[pa[i]] < weights[pb[i]] ? -1 : 1);
  return LengthDifference(la, lb);
}

// ---------------------------------------------------------------------------------
// FBL_Language

FBL_Language::FBL_Language(const char* name)
    : mName(name), mCompare(&FBL_CompareBytes), mLastByte(0), mSortTable(nullptr) {
  if (mName.Compare(kAsciiName) != 0) {
    const i32 id = FBL_LanguageManager::DoGetLanguageID(mName);
    SetItl2Handle(FBL_LanguageManager::DoGetItl2(id));
    mCompare = &FBL_InternationalCompare;
  }
  // The byte that sorts after every other one.
  u8 candidate = 0;
  for (u32 v = 1; v < 256; ++v) {
    const u8 byte = static_cast<u8>(v);
    if (Compare(&candidate, 1, &byte, 1) < 0) candidate = byte;
  }
  mLastByte = candidate;
}

FBL_Language::~FBL_Language() { delete[] mSortTable; }

void FBL_Language::SetItl2Handle(const u8* table) {
  u8* copy = nullptr;
  if (table) {
    copy = new u8[256];
    std::memcpy(copy, table, 256);
  }
  delete[] mSortTable;
  mSortTable = copy;
}

// ---------------------------------------------------------------------------------
// FBL_LanguageManager

void FBL_LanguageManager::InitStaticMembers() {
  sLanguageNameCount = kLanguageNameCount;
  if (sLanguages) return;
  // The map names every sort table the system has, in the system's order.
  auto* map = new FBL_Array<FBL_LanguageMap*>(10, true);
  u32 count = 0;
  const SortTable* tables = GetSortTables(count);
  try {
    for (u32 i = 0; i < count; ++i) map->Append(new FBL_LanguageMap(tables[i].name, tables[i].id));
  } catch (...) {
    delete map;
    throw;
  }
  sLanguageMap = map;
  try {
    sLanguages = new FBL_Array<FBL_Language*>(10, true);
    sLanguages->Append(new FBL_Language(kAsciiName));
  } catch (...) {
    DestroyStaticMembers();
    throw;
  }
}

void FBL_LanguageManager::DestroyStaticMembers() {
  delete sLanguages;
  sLanguages = nullptr;
  delete sLanguageMap;
  sLanguageMap = nullptr;
}

const char* FBL_LanguageManager::GetLanguageName(u16 i) {
  return i < sLanguageNameCount ? sLanguageNames[i] : nullptr;
}

FBL_Language* FBL_LanguageManager::GetLanguage(const char* name) {
  if (!sLanguages) return nullptr;
  FBL_Language* ascii = sLanguages->GetItem(1);
  if (!name || !*name) return ascii;
  for (u32 i = 1; i <= sLanguages->GetCount(); ++i) {
    FBL_Language* lang = sLanguages->GetItem(i);
    if (lang->GetName().Compare(name) == 0) return lang;
  }
  auto* lang = new FBL_Language(name);
  if (!lang->GetSortTable()) {
    delete lang;
    return ascii;
  }
  try {
    sLanguages->Append(lang);
  } catch (...) {
    delete lang;
    throw;
  }
  return lang;
}

FBL_Language* FBL_LanguageManager::GetLanguage(i16 id) {
  const SortTable* table = FindSortTable(id);
  return GetLanguage(table ? table->name : nullptr);
}

const u8* FBL_LanguageManager::DoGetItl2(i32 id) {
  const SortTable* table = FindSortTable(static_cast<i16>(id));
  return table ? table->weights : nullptr;
}

i32 FBL_LanguageManager::DoGetLanguageID(const FBL_String& name) {
  if (!sLanguageMap) return -1;
  for (u32 i = 1; i <= sLanguageMap->GetCount(); ++i) {
    const FBL_LanguageMap* entry = sLanguageMap->GetItem(i);
    if (entry->name.Compare(name.c_str()) == 0) return entry->id;
  }
  return -1;
}

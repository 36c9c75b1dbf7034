// BF_StringKeys. Invariants kept:
// - The field's value pointer is its own except inside an index operation, which
//   points it at a key on the stack and puts it back on every exit (FBL_StPointedValue).
// - The index is opened before the value pointer moves (a build the open runs reads
//   records into the field) and closed after it is back, also when the operation fails.
// - A word index counts records, not words: the pair count moves by exactly one per
//   record added or removed.
#include "kernel/bf_string_keys.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_number_text.h"
#include "foundation/fbl_task.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_formula.h"
#include "kernel/fbl_formula_task.h"
#include "kernel/fbl_object_services.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_field_sorter.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_secondary_index.h"
#include "storage/fbl_sort_map.h"

namespace {

// Runs op on an opened index and closes it again on every exit (a failure of the
// close after a failure of op does not replace it).
template <class Op>
auto WithIndex(FBL_SecondaryIndex* index, Op op) {
  try {
    auto result = op();
    index->Close();
    return result;
  } catch (...) {
    try {
      index->Close();
    } catch (...) {
    }
    throw;
  }
}

// A zero-terminated copy of n bytes of a text (a slot in a cache block may end without
// its zero when damaged), on the stack unless it is long; word entries point into it.
class TerminatedText {
 public:
  TerminatedText(const char* text, u32 n) {
    char* p = mSmall;
    if (n + 1 > sizeof mSmall) {
      mLarge.resize(n + 1);
      p = mLarge.data();
    }
    if (n) std::memcpy(p, text, n);
    p[n] = '\0';
    mText = p;
  }
  const char* Get() const { return mText; }

 private:
  char mSmall[512];
  std::vector<char> mLarge;
  const char* mText;
};

// The words of a text as the word index keeps them: sorted, each once.
struct KeptWords {
  KeptWords(const char* text, FBL_CompareFunction compare, FBL_Language* language) : words(text, 0) {
    words.SortWords(compare, language);
    words.RemoveRepeatitions(language);
  }
  u32 Kept() const {
    u32 n = 0;
    for (u32 i = 0; i < words.GetCount(); ++i) n += words.GetEntry(i).start ? 1 : 0;
    return n;
  }
  FBL_WordArray words;
};

}  // namespace

BF_StringKeys::BF_StringKeys(FBL_BaseField& field, u32 keyLimit) : mField(field), mKeyLimit(keyLimit) {
  mLanguage = FBL_LanguageManager::GetLanguage("ASCII");
  if (mLanguage) mCompare = mLanguage->GetCompareFunction();
}

// ---- language -------------------------------------------------------------------

void BF_StringKeys::Adopt(FBL_Language* language, FBL_CompareFunction compare) {
  if (!language) return;
  mLanguage = language;
  if (compare) mCompare = compare;
}

void BF_StringKeys::SetLanguage(FBL_Language* language, FBL_SysItemServices* items, u32 sysRecID) {
  if (!language || language == mLanguage) return;
  mLanguage = language;
  if (items) {
    items->SetProperty(sysRecID, kOBL_PropLanguage, language->GetName().c_str());
    items->Flush();
  }
  const FBL_CompareFunction compare = language->GetCompareFunction();
  if (compare == mCompare) {
    // Most languages share one function but not their order: the keys were sorted by
    // the old one.
    if (mField.GetFlags() & kFBL_Indexed) mField.ThrowOutIndex(true);
    return;
  }
  SetCompareFunction(compare);
}

void BF_StringKeys::SetCompareFunction(FBL_CompareFunction compare) {
  if (!compare || compare == mCompare) return;
  if (mField.GetFlags() & kFBL_Indexed) mField.ThrowOutIndex(true);
  mCompare = compare;
}

void BF_StringKeys::ReadLanguageItem(FBL_SysItemServices* items, u32 sysRecID) {
  std::unique_ptr<FBL_String> language(items->GetPropertyValue(sysRecID, kOBL_PropLanguage));
  if (!language || !language->c_str() || !language->c_str()[0]) return;
  const char* name = language->c_str();
  FBL_Language* found = (name[0] >= '0' && name[0] <= '9')
                            ? FBL_LanguageManager::GetLanguage(static_cast<i16>(FBL_ParseLong(name)))
                            : FBL_LanguageManager::GetLanguage(name);
  if (found) Adopt(found, found->GetCompareFunction());
}

void BF_StringKeys::WriteLanguageItem(FBL_SysItemServices* items, u32 sysRecID) const {
  items->SetProperty(sysRecID, kOBL_PropLanguage, mLanguage ? mLanguage->GetName().c_str() : "ASCII");
}

u16 BF_StringKeys::GetLanguageID() const {
  const i32 id = mLanguage ? FBL_LanguageManager::DoGetLanguageID(mLanguage->GetName()) : -1;
  return static_cast<u16>(id);
}

void BF_StringKeys::SetLanguageID(u16 id) {
  if (FBL_Language* found = FBL_LanguageManager::GetLanguage(static_cast<i16>(id)))
    Adopt(found, found->GetCompareFunction());
}

// ---- flags ------------------------------------------------------------------------

u16 BF_StringKeys::BeforeSetFlags(u16 flags) {
  if ((flags & kFBL_ByWords) && !(mField.GetFlags() & kFBL_ByWords)) {
    mField.ThrowOutIndex(true);
    flags = static_cast<u16>(flags & ~kFBL_Unique);
    if (mField.GetFlags() & kFBL_Unique) mField.FBL_BaseField::ClearFlags(kFBL_Unique, true);
  }
  return flags;
}

void BF_StringKeys::BeforeClearFlags(u16 flags) {
  if ((flags & kFBL_ByWords) && (mField.GetFlags() & kFBL_ByWords)) mField.ThrowOutIndex(true);
}

// ---- keys and upkeep ----------------------------------------------------------------

void BF_StringKeys::MakeKey(const char* text, u32 n, char* key) {
  n = std::min<u32>(n, 255);
  key[0] = static_cast<char>(n);
  if (n) std::memcpy(key + 1, text, n);
}

int BF_StringKeys::Compare(const void* a, const void* b) const {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  const int c = mCompare(x + 1, x[0], y + 1, y[0], mLanguage);
  return (c > 0) - (c < 0);
}

const FBL_HashDS* BF_StringKeys::HashDS() {
  static constexpr FBL_HashDS kHashDS = {nullptr, 0};
  return &kHashDS;
}

u32 BF_StringKeys::PutKey(const void* key, void* place) {
  const unsigned char* k = static_cast<const unsigned char*>(key);
  std::memcpy(place, k, k[0] + 1u);
  return k[0];
}

FBL_SecondaryIndex* BF_StringKeys::OpenIndex(bool search) {
  if (search && !(mField.GetFlags() & kFBL_Indexed)) mField.SetFlags(kFBL_Indexed, true);
  if (search) mField.MakeIndexes();
  FBL_SecondaryIndex* index = mField.GetIndex();
  if (!index) return nullptr;
  index->SetField(&mField);
  // A build the open runs reads records into the field: the value pointer is still
  // the field's own here.
  index->Open();
  return index;
}

bool BF_StringKeys::WordPairs(FBL_SecondaryIndex* index, const char* text, u32 n, u32 recID, bool add) {
  TerminatedText own(text, n);
  KeptWords kept(own.Get(), mCompare, mLanguage);
  if (kept.Kept() == 0) return false;
  auto* file = dynamic_cast<FBL_IndexFile*>(index);
  const u32 before = file ? file->GetPairCount() : 0;
  char key[256];
  u32 done = 0;
  for (u32 i = 0; i < kept.words.GetCount(); ++i) {
    const FBL_WordEntry& w = kept.words.GetEntry(i);
    if (!w.start) continue;
    MakeKey(w.start, w.length, key);
    {
      FBL_StPointedValue pointed(mField, key);
      if (add)
        index->AddPair(recID);
      else
        index->DeletePair(recID);
    }
    // Long texts let other threads run.
    if (++done % 10 == 0) FBL_TickYield();
  }
  // The pair count counts records.
  if (file) file->SetPairCount(add ? before + 1 : (before ? before - 1 : 0));
  return true;
}

void BF_StringKeys::LoadWords(FBL_FieldSorter* sorter, FBL_WordArray* words, u32 recID, const char* text, u32 n) {
  u32 kept = 0;
  for (u32 i = 0; words && i < words->GetCount(); ++i) {
    const FBL_WordEntry& w = words->GetEntry(i);
    if (!w.start) continue;
    MakeKey(w.start, w.length, sorter->GetWritePosition());
    sorter->Add(recID);
    ++kept;
  }
  if (kept) return;
  MakeKey(text, n, sorter->GetWritePosition());
  sorter->Add(recID);
}

void BF_StringKeys::AddToIndex(u32 recID, FBL_FieldSorter* sorter, bool isNull, const char* text, u32 n,
                               bool updateSortMap) {
  // A new record has no rank in a loaded sort map: the map goes.
  if (updateSortMap && mField.GetDescriptor()->mSortMap) mField.DropSortMap(true);
  const bool byWords = (mField.GetFlags() & kFBL_ByWords) != 0;
  if (sorter) {
    // The bulk builder counts NULLs by the table's live count when it is done.
    if (isNull) return;
    if (byWords) {
      TerminatedText own(text, n);
      KeptWords kept(own.Get(), mCompare, mLanguage);
      if (kept.Kept()) {
        LoadWords(sorter, &kept.words, recID, text, n);
        return;
      }
    }
    MakeKey(text, n, sorter->GetWritePosition());
    sorter->Add(recID);
    return;
  }
  FBL_SecondaryIndex* index = OpenIndex(false);
  if (!index) return;
  WithIndex(index, [&] {
    // An open that built the file has indexed and counted the record already (the table
    // holds it); the nested opens of the adds would not know.
    auto* file = dynamic_cast<FBL_IndexFile*>(index);
    if (file && file->WasBuiltOnOpen()) return 0;
    if (isNull) {
      index->AddNull();
    } else if (byWords && WordPairs(index, text, n, recID, true)) {
    } else {
      char key[256];
      MakeKey(text, n, key);
      FBL_StPointedValue pointed(mField, key);
      index->AddPair(recID);
    }
    return 0;
  });
}

void BF_StringKeys::DeleteFromIndex(u32 recID, bool isNull, const char* text, u32 n, bool updateSortMap) {
  // A deleted record has no rank: its entry in a loaded sort map becomes 0.
  if (FBL_SM* map = mField.GetDescriptor()->mSortMap; updateSortMap && map) map->Set(recID, 0);
  FBL_SecondaryIndex* index = OpenIndex(false);
  if (!index) return;
  WithIndex(index, [&] {
    if (isNull) {
      index->DeleteNull();
    } else if ((mField.GetFlags() & kFBL_ByWords) && WordPairs(index, text, n, recID, false)) {
    } else {
      char key[256];
      MakeKey(text, n, key);
      FBL_StPointedValue pointed(mField, key);
      index->DeletePair(recID);
    }
    return 0;
  });
}

bool BF_StringKeys::FindValue(const char* text, u32 n, u32* count) {
  if (!(mField.GetFlags() & kFBL_Indexed)) mField.SetFlags(kFBL_Indexed, true);
  if (mField.GetFlags() & kFBL_ByWords) return false;
  FBL_SecondaryIndex* index = OpenIndex(true);
  if (!index) return false;
  return WithIndex(index, [&] {
    char key[256];
    MakeKey(text, n, key);
    FBL_StPointedValue pointed(mField, key);
    return index->FindValue(count);
  });
}

FBL_FieldSorter* BF_StringKeys::NewSorter(u32 count, FBL_Task* task) {
  std::unique_ptr<FBL_FieldSorter> sorter(new FBL_FieldSorterStr(mField, count, task));
  sorter->InitBuffers();
  return sorter.release();
}

FBL_SM* BF_StringKeys::GetSM(bool build) {
  if (mField.GetFlags() & kFBL_ByWords) return nullptr;
  return mField.FBL_BaseField::GetSM(build);
}

// ---- searches -----------------------------------------------------------------------

void BF_StringKeys::BoundKey(const char* text, char* key) const {
  const void* end = std::memchr(text, 0, mKeyLimit);
  MakeKey(text, end ? static_cast<u32>(static_cast<const char*>(end) - text) : mKeyLimit, key);
}

template <class Set, class Run>
Set* BF_StringKeys::Range(const char* left, bool leftIncluded, const char* right, bool rightIncluded, Run run) {
  char leftKey[256];
  char rightKey[256];
  if (left) BoundKey(left, leftKey);
  if (right) BoundKey(right, rightKey);
  if (left && left == right) {
    if (leftIncluded && !rightIncluded) {
      // Every key that starts with the prefix sorts at or below the prefix followed by
      // the last-sorting byte up to the key's full width (once is not enough: the next
      // byte of a value may be that byte itself).
      const u8 last = mLanguage ? mLanguage->GetLastByte() : 0xFF;
      const u8 n = static_cast<u8>(rightKey[0]);
      std::memset(rightKey + 1 + n, static_cast<char>(last), 255u - n);
      rightKey[0] = static_cast<char>(255);
    }
    leftIncluded = rightIncluded = true;
  }
  FBL_SecondaryIndex* index = OpenIndex(true);
  if (!index) return run(left ? leftKey : nullptr, leftIncluded, right ? rightKey : nullptr, rightIncluded);
  return WithIndex(index, [&] {
    return run(left ? leftKey : nullptr, leftIncluded, right ? rightKey : nullptr, rightIncluded);
  });
}

FBL_BitSet* BF_StringKeys::Find(const char* left, bool leftIncluded, const char* right, bool rightIncluded) {
  return Range<FBL_BitSet>(left, leftIncluded, right, rightIncluded,
                           [this](const void* l, bool li, const void* r, bool ri) {
                             return mField.FBL_BaseField::Find(l, li, r, ri);
                           });
}

FBL_ArraySet* BF_StringKeys::FindAsArraySet(const char* left, bool leftIncluded, const char* right,
                                            bool rightIncluded) {
  return Range<FBL_ArraySet>(left, leftIncluded, right, rightIncluded,
                             [this](const void* l, bool li, const void* r, bool ri) {
                               return mField.FBL_BaseField::FindAsArraySet(l, li, r, ri);
                             });
}

FBL_BitSet* BF_StringKeys::Find(FBL_String* left, bool leftIncluded, FBL_String* right, bool rightIncluded) {
  auto textOf = [](FBL_String* s) -> const char* {
    if (!s) return nullptr;
    return s->c_str() ? s->c_str() : "";
  };
  const char* l = textOf(left);
  // The same string for both ends is the same text pointer.
  const char* r = right == left ? l : textOf(right);
  return mField.Find(l, leftIncluded, r, rightIncluded);
}

FBL_BitSet* BF_StringKeys::SearchRegEx(const char* pattern, bool caseSensitive) {
  FBL_Table* table = mField.GetTable();
  if (!table) return new FBL_BitSet(0);
  std::unique_ptr<FBL_BitSet> found(new FBL_BitSet(table->GetMaxRecID()));
  std::unique_ptr<FBL_RegExprFormula> formula(new FBL_RegExprFormula(found.get(), pattern, caseSensitive, mLanguage));
  // A pattern that does not compile would match nothing: an empty set would pass for
  // "no record matches".
  if (const char* error = formula->GetError()) {
    const char* name = mField.GetName().c_str();
    const std::string message = std::string(error) + " (pattern /" + (pattern ? pattern : "") + "/ of field " +
                                (name ? name : "") + ")";
    throw xFBL_ParserError(ERR_PARSER, message.c_str());
  }
  std::unique_ptr<FBL_BitSet> all(table->SelectAllRecords());
  FBL_UseFormula task(&mField, formula.release(), all.get(), false, nullptr, true);
  task.Run();
  return found.release();
}

// Text field records as tests see them: a record's text as the field holds it (NULL: no
// reference), a text put into the field, the words its word index keeps, a compare
// function of reversed bytes, an index's pair count, the check that a Text field's index answers its exact searches as the records
// say, and an indexed table of two Text fields (T: whole-value index, compressed; W: word
// index) over a data cache of the least size.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_text.h"
#include "kernel/fbl_indexed_table.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_index_file.h"
#include "tests/support/bit_set_ids.h"
#include "tests/support/table_fixture.h"

using Text = std::optional<std::string>;

inline std::vector<u32> Owned(FBL_BitSet* set) {
  std::unique_ptr<FBL_BitSet> owned(set);
  return owned ? SetIds(*owned) : std::vector<u32>{};
}

// A record's text (or bytes) as the field holds it (NULL: no reference).
inline Text Held(BF_BLOB* f) {
  if (f->IsNull()) return std::nullopt;
  std::string s(f->GetDataSize(), '\0');
  if (!s.empty()) {
    EXPECT_EQ(f->ReadBLOBData(&s[0], static_cast<u32>(s.size()), 0), s.size());
  }
  return s;
}

inline void Put(BF_TEXT* f, const Text& v) {
  if (v)
    f->WriteBLOBData(v->data(), static_cast<u32>(v->size()), 0);
  else
    f->DeleteBLOBData();
}

// The words the word index keeps of an ASCII text: runs of letters and digits, each
// once; a text without words is kept whole (its first 255 bytes).
inline std::set<std::string> WordsOf(const std::string& text) {
  std::set<std::string> words;
  std::string w;
  for (char c : text + ' ') {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      w += c;
    } else if (!w.empty()) {
      words.insert(w.substr(0, 255));
      w.clear();
    }
  }
  if (words.empty()) words.insert(text.substr(0, 255));
  return words;
}

// A compare function of bytes in reverse order (the longer of two texts that share the
// shorter one first), for tests that install one of their own.
inline i16 ReversedBytes(const void* a, u16 la, const void* b, u16 lb, FBL_Language*) {
  const int c = std::memcmp(a, b, la < lb ? la : lb);
  return static_cast<i16>(c != 0 ? (c < 0 ? 1 : -1) : (la < lb ? 1 : la > lb ? -1 : 0));
}

// The pair count of a field's index file (~0 without one).
inline u32 PairCount(FBL_BaseField* f) {
  auto* index = dynamic_cast<FBL_IndexFile*>(f->GetIndex());
  if (!index) return ~0u;
  index->Open();
  const u32 n = index->GetPairCount();
  index->Close();
  return n;
}

// The field's index against the texts by record id: one pair count per record, and the
// exact search of every key the texts give (each non-empty key without a zero byte: the
// first 255 bytes of a text, or each of its words by words) finds exactly the records
// that hold it.
inline void ExpectTextIndexOf(BF_TEXT* f, const std::map<u32, Text>& texts) {
  const bool byWords = (f->GetFlags() & kFBL_ByWords) != 0;
  std::map<std::string, std::vector<u32>> holders;
  for (const auto& [id, t] : texts) {
    if (!t) continue;
    for (const std::string& key : byWords ? WordsOf(*t) : std::set<std::string>{t->substr(0, 255)})
      holders[key].push_back(id);
  }
  EXPECT_EQ(PairCount(f), texts.size()) << f->GetName().c_str();
  for (const auto& [key, ids] : holders) {
    // The search takes a zero-terminated text.
    if (key.empty() || key.find('\0') != std::string::npos) continue;
    EXPECT_EQ(Owned(f->Find(key.c_str())), ids) << f->GetName().c_str() << " key '" << key.substr(0, 20) << "'";
  }
}

class TextTableWorldTest : public TableWorldTest {
 protected:
  void SetUp() override {
    FBL_LanguageManager::InitStaticMembers();
    TableWorldTest::SetUp();
    gCache->SetMaxBytes(kMinCacheSize);
  }
  void OpenWorld() override {
    OpenDatabase();
    mTable.reset(new FBL_IndexedTable(mDb.get(), kTableCode));
    mT = Connect(new BF_TEXT("T", kFBL_Indexed | kFBL_Compressed));
    mW = Connect(new BF_TEXT("W", kFBL_Indexed | kFBL_ByWords));
    mTable->Init();
  }

  BF_TEXT* mT = nullptr;
  BF_TEXT* mW = nullptr;
};

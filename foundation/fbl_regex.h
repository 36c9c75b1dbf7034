// FBL_Regex: a compiled regular expression over Windows-1252 text (Ruby syntax), the one
// place that speaks to the regular-expression library, so that no library header reaches
// the engine's headers. Bytes are taken as ISO-8859-1, so the ignore-case form folds the
// Latin-1 letters; the four Windows-1252 letters Latin-1 lacks (0x8A Š, 0x8C Œ, 0x8E Ž,
// 0x9F Ÿ) are lowered in the pattern and in every value before the library sees them.
//
// A pattern that does not compile leaves no expression: the library's text is kept and
// every search finds nothing. A search that runs past its retry limits (1,000,000 in one
// match attempt, 10,000,000 over the whole search) throws 305 with the library's text, so
// that a pathological pattern never passes for "no match".
//
// Callers guarantee: one thread at a time per object (different objects may search in
// parallel).
#pragma once

#include <string>

#include "platform/types.h"

class FBL_Regex {
 public:
  static constexpr unsigned long kRetryLimitInMatch = 1000000;
  static constexpr unsigned long kRetryLimitInSearch = 10000000;

  FBL_Regex(const char* pattern, u32 length, bool caseSensitive);
  ~FBL_Regex();
  FBL_Regex(const FBL_Regex&) = delete;
  FBL_Regex& operator=(const FBL_Regex&) = delete;

  bool IsCompiled() const { return mRegex != nullptr; }
  // The library's text for a pattern that did not compile; null when it compiled.
  const char* GetError() const { return mRegex ? nullptr : mError.c_str(); }

  // Whether the pattern matches anywhere in value[0, length). False when the pattern did
  // not compile; 305 over a retry limit.
  bool Search(const char* value, u32 length);

 private:
  void* mRegex = nullptr;
  void* mParam = nullptr;
  bool mIgnoreCase;
  std::string mError;
  // The value with the four extra letters lowered, reused from search to search.
  std::string mLowered;
};

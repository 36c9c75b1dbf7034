// Invariants: mRegex is null exactly when the pattern did not compile, and then mError
// holds the library's text; mParam lives as long as the object and carries the two retry
// limits. The library is initialised once per process, for ISO-8859-1 only.
#include "foundation/fbl_regex.h"

#include <oniguruma.h>

#include <cstring>
#include <mutex>

#include "foundation/fbl_errors.h"

namespace {

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_ISO_8859_1};
    onig_initialize(encodings, 1);
  });
}

// The Windows-1252 capitals outside Latin-1, and their small letters.
u8 LowerExtra(u8 c) {
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

bool HasExtraCapital(const char* text, u32 length) {
  for (u32 i = 0; i < length; ++i)
    if (LowerExtra(static_cast<u8>(text[i])) != static_cast<u8>(text[i])) return true;
  return false;
}

void LowerExtras(const char* text, u32 length, std::string& into) {
  into.assign(text, length);
  for (char& c : into) c = static_cast<char>(LowerExtra(static_cast<u8>(c)));
}

std::string ErrorText(int code, OnigErrorInfo* info) {
  OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
  if (info)
    onig_error_code_to_str(text, code, info);
  else
    onig_error_code_to_str(text, code);
  return reinterpret_cast<const char*>(text);
}

}  // namespace

FBL_Regex::FBL_Regex(const char* pattern, u32 length, bool caseSensitive) : mIgnoreCase(!caseSensitive) {
  InitLibrary();
  if (!pattern) length = 0;
  std::string lowered;
  if (mIgnoreCase && HasExtraCapital(pattern, length)) {
    LowerExtras(pattern, length, lowered);
    pattern = lowered.data();
  }
  const auto* start = reinterpret_cast<const OnigUChar*>(pattern ? pattern : "");
  OnigRegex regex = nullptr;
  OnigErrorInfo info;
  const int rc = onig_new(&regex, start, start + length, mIgnoreCase ? ONIG_OPTION_IGNORECASE : ONIG_OPTION_NONE,
                          ONIG_ENCODING_ISO_8859_1, ONIG_SYNTAX_RUBY, &info);
  if (rc != ONIG_NORMAL) {
    // The library leaves nothing to free on failure.
    mError = ErrorText(rc, &info);
    return;
  }
  OnigMatchParam* param = onig_new_match_param();
  if (!param) {
    onig_free(regex);
    throw std::bad_alloc();
  }
  onig_initialize_match_param(param);
  onig_set_retry_limit_in_match_of_match_param(param, kRetryLimitInMatch);
  onig_set_retry_limit_in_search_of_match_param(param, kRetryLimitInSearch);
  mRegex = regex;
  mParam = param;
}

FBL_Regex::~FBL_Regex() {
  if (mParam) onig_free_match_param(static_cast<OnigMatchParam*>(mParam));
  if (mRegex) onig_free(static_cast<OnigRegex>(mRegex));
}

bool FBL_Regex::Search(const char* value, u32 length) {
  if (!mRegex) return false;
  if (!value) length = 0;
  if (mIgnoreCase && HasExtraCapital(value, length)) {
    LowerExtras(value, length, mLowered);
    value = mLowered.data();
  }
  const auto* start = reinterpret_cast<const OnigUChar*>(value ? value : "");
  const auto* end = start + length;
  const int rc = onig_search_with_param(static_cast<OnigRegex>(mRegex), start, end, start, end, nullptr,
                                        ONIG_OPTION_NONE, static_cast<OnigMatchParam*>(mParam));
  if (rc >= 0) return true;
  if (rc == ONIG_MISMATCH) return false;
  // Over a retry limit, or out of memory inside the library: never "no match".
  throw xFBL_ParserError(ERR_PARSER, ErrorText(rc, nullptr).c_str());
}

/*
 * Works out each text function with plain string operations, choosing the rule by the function's
 * name. Arguments are mostly read through Walk, and the order of those reads is part of the rule:
 * a result settled early never sees a NULL in a later argument. The two forms differ mainly in
 * whether the text is cut to the limit before or after the operation. RefString gives nullopt for
 * a name it does not know, which looks the same as NULL, while RefMeasure treats any name other
 * than LENGTH and LOCATE as a span.
 */
#include "tests/support/string_reference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using std::string;

// A count as long_val reads a decimal text.
i64 Count(const string& text) {
  // Reading stops at the first character that is not a digit and gives 0 when there is none:
  // "12ab" is 12, "x" is 0. Larger values are clamped, so "3000000000" becomes 2147483647.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, v));
}

string Cut(const string& s, u64 limit) { return limit < s.size() ? s.substr(0, limit) : s; }

// Length of the leading run of characters that are in the set, or with invert, not in it. For
// "aabc", the set "ab" gives 3, and so does "c" inverted. An empty set gives 0, or the whole
// length when inverted.
size_t Spanned(const string& s, const string& set, bool invert) {
  size_t k = 0;
  while (k < s.size() && (set.find(s[k]) != string::npos) != invert) ++k;
  return k;
}

string Ltrim(const string& s) {
  const size_t k = s.find_first_not_of(' ');
  return k == string::npos ? string() : s.substr(k);
}

string Rtrim(const string& s) {
  const size_t k = s.find_last_not_of(' ');
  return k == string::npos ? string() : s.substr(0, k + 1);
}

// The pad must not be empty when count is above 0, or the loop would never end. "ab" to 5
// characters gives "ababa".
string Copies(const string& pad, u64 count) {
  string out;
  while (out.size() < count) out += pad;
  return out.substr(0, count);
}

// The arguments taken in the order given, each NULL ending the evaluation.
struct Walk {
  const RefArgs& args;
  // Once set it stays set, so every later read fails too, even of an argument that has a value. A
  // missing argument counts as NULL.
  bool isNull = false;
  const string* Text(size_t i) {
    if (isNull || i >= args.size() || !args[i]) {
      isNull = true;
      return nullptr;
    }
    return &*args[i];
  }
  bool CountOf(size_t i, i64& n) {
    const string* t = Text(i);
    if (t) n = Count(*t);
    return t != nullptr;
  }
};

RefText Replace(Walk& w, RefForm form, u64 limit) {
  const string* s = w.Text(0);
  if (!s) return std::nullopt;
  const string text = Cut(*s, limit);
  const string* f = w.Text(1);
  if (!f) return std::nullopt;
  // With limit 3, "abcd" is cut to "abc" in the string form and can match the text "abc"; in the
  // buffer form it stays whole and cannot.
  const string from = form == RefForm::kString ? Cut(*f, limit) : *f;
  // Returns before the replacement is read, so a NULL replacement matters only when there is a
  // match.
  if (from.empty() || text.find(from) == string::npos) return text;
  const string* t = w.Text(2);
  if (!t) return std::nullopt;
  const string to = form == RefForm::kString ? Cut(*t, limit) : *t;
  if (form == RefForm::kString) {
    string r;
    size_t done = 0;
    // The search runs over the source text, so inserted text is never searched again.
    for (size_t at = text.find(from); at != string::npos; at = text.find(from, done)) {
      r += text.substr(done, at - done) + to;
      done = at + from.size();
      if (r.size() > limit) return Cut(r, limit);
    }
    return Cut(r + text.substr(done), limit);
  }
  // The buffer form works within the room: what moves past it is lost.
  string r = text;
  size_t from_pos = 0;
  for (size_t at = r.find(from, from_pos); at != string::npos; at = r.find(from, from_pos)) {
    // The replacement reaches the end of the room, so nothing after it fits. "aaaab" with limit 5
    // and "b" replaced by "xyz" gives "aaaax".
    if (at + to.size() >= limit) return r.substr(0, at) + to.substr(0, limit - at);
    r = Cut(r.substr(0, at) + to + r.substr(at + from.size()), limit);
    // Continuing after the inserted text makes replacing "a" by "aa" come to an end.
    from_pos = at + to.size();
  }
  return r;
}

}  // namespace

unsigned char RefUpper(unsigned char c) {
  // These letters lie 0x20 above their capitals. 0xF7 is the division sign, and the pairs in the
  // switch have other distances.
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  switch (c) {
    case 0x9A:
      return 0x8A;
    case 0x9C:
      return 0x8C;
    case 0x9E:
      return 0x8E;
    case 0xFF:
      return 0x9F;
    default:
      return c;
  }
}

unsigned char RefLower(unsigned char c) {
  // The reverse of RefUpper; 0xD7 is the multiplication sign and stays.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  switch (c) {
    case 0x8A:
      return 0x9A;
    case 0x8C:
      return 0x9C;
    case 0x8E:
      return 0x9E;
    case 0x9F:
      return 0xFF;
    default:
      return c;
  }
}

RefText RefString(const std::string& fn, const RefArgs& args, RefForm form, u64 limit) {
  Walk w{args};
  const bool buffer = form == RefForm::kBuffer;
  i64 n = 0, pos = 0;
  if (fn == "CONCAT") {
    string r;
    bool isNull = false;
    for (const RefText& a : args) {
      if (!a) {
        if (!buffer) return std::nullopt;
        isNull = true;
        continue;
      }
      r += Cut(*a, limit);
      // The string form stops once past the limit, without seeing later arguments: "ab", "cd",
      // NULL with limit 3 gives "abc", where the buffer form gives NULL.
      if (!buffer && r.size() > limit) return Cut(r, limit);
    }
    if (isNull) return std::nullopt;
    return Cut(r, limit);
  }
  if (fn == "HEAD" || fn == "HEAD NOT" || fn == "TAIL" || fn == "TAIL NOT") {
    const bool invert = fn.size() > 4;
    const string* s = w.Text(0);
    const string* set = w.Text(1);
    if (!s || !set) return std::nullopt;
    if (fn[0] == 'H') {
      const string cut = Cut(*s, limit);
      return cut.substr(0, Spanned(cut, *set, invert));
    }
    // The buffer form skips the run in the whole text and then cuts. For "aabcd", set "a" and
    // limit 3 it gives "bcd", the string form "b".
    if (buffer) return Cut(s->substr(Spanned(*s, *set, invert)), limit);
    const string cut = Cut(*s, limit);
    return cut.substr(Spanned(cut, *set, invert));
  }
  if (fn == "INSERT") {
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    const string cut = Cut(*s, limit);
    if (!w.CountOf(1, pos)) return std::nullopt;
    if (pos < 1 || pos > i64(cut.size())) return cut;
    if (!w.CountOf(2, n)) return std::nullopt;
    if (n < 0) return cut;
    // At most as many characters are inserted as the text has from pos on, and none are removed:
    // "abcd", position 3, count 5, "xyz" gives "abxycd".
    n = std::min<i64>(n, i64(cut.size()) - pos + 1);
    const string* add = w.Text(3);
    if (!add) return std::nullopt;
    return Cut(cut.substr(0, pos - 1) + add->substr(0, n) + cut.substr(pos - 1), limit);
  }
  if (fn == "LEFT") {
    // The count is read first, so a count below 1 gives an empty text even when the text is NULL.
    // RIGHT reads the text first and gives NULL there.
    if (!w.CountOf(1, n)) return std::nullopt;
    if (n < 1) return string();
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    return Cut(s->substr(0, n), limit);
  }
  if (fn == "RIGHT") {
    const string* s = w.Text(0);
    if (!s || !w.CountOf(1, n)) return std::nullopt;
    if (n < 1) return string();
    // The characters come from the end of the uncut text: "abcdef", count 5, limit 3 gives "def".
    const u64 k = std::min<u64>({u64(n), limit, s->size()});
    return s->substr(s->size() - k);
  }
  if (fn == "LOWER" || fn == "UPPER") {
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    string r = Cut(*s, limit);
    for (char& c : r) c = static_cast<char>(fn == "UPPER" ? RefUpper(u8(c)) : RefLower(u8(c)));
    return r;
  }
  if (fn == "LPAD" || fn == "RPAD") {
    if (!w.CountOf(1, n)) return std::nullopt;
    if (n < 1) return string();
    const u64 width = std::min<u64>(n, limit);
    const string* s = w.Text(0);
    const string* pad = w.Text(2);
    if (!s || !pad) return std::nullopt;
    // A text longer than the width is not shortened to it. This check also keeps the subtraction
    // below from wrapping and Copies from getting an empty pad.
    if (pad->empty() || width <= s->size()) return Cut(*s, limit);
    const string fill = Copies(*pad, width - s->size());
    return fn == "LPAD" ? fill + *s : *s + fill;
  }
  if (fn == "LTRIM" || fn == "RTRIM" || fn == "TRIM") {
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    // With limit 3, "  abc" gives "abc" in the buffer form but "a" in the string form, where the
    // blanks use up the limit.
    if (fn == "LTRIM") return buffer ? Cut(Ltrim(*s), limit) : Ltrim(Cut(*s, limit));
    if (fn == "RTRIM") return Rtrim(Cut(*s, limit));
    return buffer ? Rtrim(Cut(Ltrim(*s), limit)) : Ltrim(Rtrim(Cut(*s, limit)));
  }
  if (fn == "REPEAT") {
    if (!w.CountOf(1, n)) return std::nullopt;
    if (n < 1) return string();
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    string r;
    // Stops at most one copy past the limit; the test for an empty text avoids up to two billion
    // idle rounds.
    for (i64 i = 0; i < n && r.size() <= limit && !s->empty(); ++i) r += *s;
    return Cut(r, limit);
  }
  if (fn == "REPLACE") return Replace(w, form, limit);
  if (fn == "REVERSE") {
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    // For "abcd" and limit 2 the buffer form gives "dc", the string form "ba".
    string r = buffer ? *s : Cut(*s, limit);
    std::reverse(r.begin(), r.end());
    return Cut(r, limit);
  }
  if (fn == "SPACE") {
    if (!w.CountOf(0, n)) return std::nullopt;
    return string(n < 1 ? 0 : std::min<u64>(n, limit), ' ');
  }
  if (fn == "SUBSTR") {
    i64 len = INT32_MAX;
    if (!w.CountOf(1, pos)) return std::nullopt;
    if (pos < 1) return string();
    if (args.size() > 2) {
      if (!w.CountOf(2, len)) return std::nullopt;
      if (len < 1) return string();
    }
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    if (i64(s->size()) < pos) return string();
    // The limit applies to the piece, not to the text before it: "abcdef" from 4 with limit 2
    // gives "de".
    return s->substr(pos - 1, std::min<u64>(len, limit));
  }
  return std::nullopt;
}

std::optional<i64> RefMeasure(const std::string& fn, const RefArgs& args) {
  Walk w{args};
  if (fn == "LENGTH") {
    const string* s = w.Text(0);
    if (!s) return std::nullopt;
    // Counts up to the first NUL byte, not the size of the string.
    return i64(std::strlen(s->c_str()));
  }
  if (fn == "LOCATE") {
    i64 start = 1;
    if (args.size() > 2) {
      if (!w.CountOf(2, start)) return std::nullopt;
      if (start < 1) return 0;
    }
    const string* sub = w.Text(0);
    const string* s = w.Text(1);
    if (!sub || !s) return std::nullopt;
    // Signed arithmetic, as a longer sub makes the last possible start negative: 3 - 5 + 1 is -1,
    // and the result is 0.
    if (start > i64(s->size()) - i64(sub->size()) + 1) return 0;
    const size_t at = s->find(*sub, start - 1);
    return at == string::npos ? 0 : i64(at) + 1;
  }
  const string* s = w.Text(0);
  const string* set = w.Text(1);
  if (!s || !set) return std::nullopt;
  return i64(Spanned(*s, *set, fn == "STRCSPN"));
}

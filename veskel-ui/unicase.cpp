/*
 * Converts between UTF-8 and UTF-32 and applies full Unicode case mapping and White_Space trimming
 * to scalar values. The string entry points decode to a u32string, map each value, then re-encode.
 * Mapping uses binary searches over sorted generated tables, with one-to-many mappings and
 * property ranges; ASCII takes a direct path that skips the tables. to_lower needs the whole
 * decoded string because final sigma depends on its neighbours. trim returns a view into its own
 * input, so the result lives only as long as the caller's text.
 */
#include "veskel-ui/unicase.h"

#include <algorithm>
#include <span>

#include "base/types.h"

namespace tovrane::unicase {
namespace {

// One table entry: a source value and up to three replacement values. Tables must be sorted by
// from for find_mapping's lower_bound.
struct CaseMapping {
  char32_t from;
  char32_t to[3];  // unused places are 0
};

// One run of values with a property. Tables must be sorted by lo and non-overlapping for in_ranges
// to work.
struct CodeRange {
  char32_t lo;
  char32_t hi;  // inclusive
};

#include "veskel-ui/unicase_tables.inc"

const CaseMapping* find_mapping(std::span<const CaseMapping> table, char32_t c) {
  // lower_bound gives the first entry whose from is not below c. Only an exact match counts;
  // anything else yields nullptr.
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const CaseMapping& m, char32_t v) { return m.from < v; });
  return it != table.end() && it->from == c ? &*it : nullptr;
}

bool in_ranges(std::span<const CodeRange> table, char32_t c) {
  // upper_bound finds the first range starting after c, so only the range before it can hold c.
  // With ranges [9,13] and [32,32] and c = 10, it points at [32,32], and [9,13] contains 10.
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t v, const CodeRange& r) { return v < r.lo; });
  return it != table.begin() && c <= std::prev(it)->hi;
}

// With no mapping, c is copied unchanged. Zero slots are skipped, so a mapping emits one, two or
// three values.
void map_into(std::u32string& out, std::span<const CaseMapping> table, char32_t c) {
  const CaseMapping* m = find_mapping(table, c);
  if (m == nullptr) {
    out.push_back(c);
    return;
  }
  for (char32_t t : m->to) {
    if (t != 0) out.push_back(t);
  }
}

bool is_case_ignorable(char32_t c) {
  return in_ranges(kCaseIgnorable, c);
}

// Σ ends a word when a cased letter precedes it and none follows, case-ignorable characters skipped on
// both sides.
bool is_final_sigma(std::u32string_view chars, size_t i) {
  // Walk left over case-ignorable characters. Reaching the start, or finding an uncased letter,
  // means no cased letter precedes.
  size_t j = i;
  while (j > 0 && is_case_ignorable(chars[j - 1])) --j;
  if (j == 0 || !in_ranges(kCased, chars[j - 1])) return false;
  // Walk right the same way. The end of the string or an uncased character means the sigma ends
  // the word.
  size_t k = i + 1;
  while (k < chars.size() && is_case_ignorable(chars[k])) ++k;
  return k == chars.size() || !in_ranges(kCased, chars[k]);
}

// One scalar value from text[pos]; its byte length goes to len (at least 1).
char32_t decode_one(std::string_view text, size_t pos, size_t& len) {
  const auto byte = [&](size_t i) { return static_cast<u8>(text[i]); };
  const u8 b0 = byte(pos);
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t c;
  u8 lo = 0x80, hi = 0xBF;  // the range of the second byte, narrowed to refuse overlong and surrogate forms
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    // E0 needs a second byte of A0 or above, so the value is at least 0x800. ED stops at 9F, which
    // keeps out the surrogates D800 to DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    // F0 needs 90 or above, so the value is at least 0x10000. F4 stops at 8F, so the value is at
    // most 0x10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80 to C1 and F5 to FF start no valid sequence: one byte gives one U+FFFD.
    return U'\uFFFD';
  }
  for (int k = 0; k < need; ++k) {
    // len covers only the valid prefix, so the next call restarts at the bad byte. For E2 82 41,
    // len is 2 and one U+FFFD is returned, then 41 decodes as 'A'.
    if (pos + len >= text.size()) return U'\uFFFD';
    const u8 b = byte(pos + len);
    if (b < lo || b > hi) return U'\uFFFD';
    // Only the second byte is narrowed; the later bytes take the full continuation range.
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++len;
  }
  return c;
}

}  // namespace

std::u32string decode(std::string_view text) {
  std::u32string out;
  // There are never more scalar values than input bytes.
  out.reserve(text.size());
  size_t len;
  for (size_t pos = 0; pos < text.size(); pos += len) out.push_back(decode_one(text, pos, len));
  return out;
}

// Byte count follows the value. For U+00E9, which is below 0x800, the output is 0xC0|3 = C3, then
// 0x80|0x29 = A9.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view chars) {
  std::string out;
  // A lower bound, since each value needs at least one byte.
  out.reserve(chars.size());
  for (char32_t c : chars) append(out, c);
  return out;
}

std::u32string to_upper(std::u32string_view chars) {
  std::u32string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    // ASCII: a–z drop by 32, and every other ASCII character stays unchanged.
    if (c < 0x80) {
      out.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
    } else {
      map_into(out, kUpper, c);
    }
  }
  return out;
}

std::u32string to_lower(std::u32string_view chars) {
  std::u32string out;
  out.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c < 0x80) {
      out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
    } else if (c == U'\u03A3') {
      out.push_back(is_final_sigma(chars, i) ? U'\u03C2' : U'\u03C3');
    } else {
      map_into(out, kLower, c);
    }
  }
  return out;
}

std::string to_upper(std::string_view text) {
  return encode(to_upper(decode(text)));
}
std::string to_lower(std::string_view text) {
  return encode(to_lower(decode(text)));
}

bool is_white_space(char32_t c) {
  return in_ranges(kWhiteSpace, c);
}

std::string_view trim(std::string_view text) {
  // begin starts past the end and end starts at 0. Empty or all-White_Space text therefore leaves
  // begin >= end and gives an empty view. Each non-space character moves end past itself, while
  // begin keeps the first one.
  size_t begin = text.size(), end = 0, len;
  for (size_t pos = 0; pos < text.size(); pos += len) {
    if (!is_white_space(decode_one(text, pos, len))) {
      begin = std::min(begin, pos);
      end = pos + len;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace tovrane::unicase

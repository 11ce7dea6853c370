/*
 * Repairs UTF-8 in one pass. Each lead byte fixes a sequence length and a narrowed range for its
 * first continuation byte. A sequence cut short becomes a single U+FFFD covering just the bytes
 * that matched. is_valid reuses this repair and counts text as valid only when it comes back
 * unchanged.
 */
#include "base/utf8.h"

namespace tovrane::utf8 {

std::string from_lossy(std::span<const u8> bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const u8 b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte exclude overlongs, surrogates and > U+10FFFF.
    size_t len = 0;
    u8 lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // Continuation bytes, C0, C1 and F5..FF cannot start a sequence, so each of them is replaced
    // on its own.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t good = 1;
    while (good < len && i + good < n) {
      const u8 c = bytes[i + good];
      const u8 min = good == 1 ? lo : 0x80;
      const u8 max = good == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++good;
    }
    if (good == len) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    } else {
      out += kReplacement;
    }
    // Only the matched bytes are consumed, so the breaking byte starts afresh: E2 28 gives U+FFFD
    // then "(", and a lone F0 at the end gives one U+FFFD.
    i += good;
  }
  return out;
}

bool is_valid(std::string_view bytes) {
  return from_lossy(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size())) == bytes;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only A..Z are folded, so the bytes of multibyte characters compare exactly as stored.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace tovrane::utf8

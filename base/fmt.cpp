/*
 * Formats numbers and text into the fixed forms that exact messages use, writing numbers through
 * snprintf into stack buffers sized for the largest value.
 */
#include "base/fmt.h"

#include <cinttypes>
#include <cstdio>

namespace tovrane::fmt {

std::string hex(u64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}

std::string hex08(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08" PRIx32, v);
  return buf;
}

std::string hex010(u32 v) {
  return "0x" + hex08(v);
}

std::string escaped(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const u8 c = static_cast<u8>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

}  // namespace tovrane::fmt

/*
 * Formats integers as lowercase hex strings, either 0x-prefixed and unpadded or zero-padded to
 * eight digits.
 */
#include "fmt.h"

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

// For example, hex010(0x1F) gives 0x0000001f.
std::string hex010(u32 v) { return "0x" + hex08(v); }

}  // namespace tovrane::fmt

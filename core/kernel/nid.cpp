/*
 * Derives function ids and maps them to HLE table rows. A name whose part after its last
 * underscore is exactly eight upper-case hex digits yields that number directly; any other name is
 * hashed with the local SHA-1 and its first four digest bytes are read little-endian. build_map
 * walks every table row in order and keys it by that id, so a later row with the same id
 * overwrites an earlier one.
 */
#include "core/kernel/nid.h"

#include <bit>
#include <cstring>

namespace tovrane::nid {

namespace {

constexpr u32 rotl(u32 v, int s) {
  return std::rotl(v, s);
}

u32 load_be(const u8* p) {
  return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]};
}

// Processes one 64-byte block. It expands the 16 big-endian words into 80, runs 80 rounds in four
// groups of 20 that differ in mixing function and constant, then adds the working values back into
// h. Unsigned addition wraps mod 2^32, as the algorithm needs.
void compress(std::array<u32, 5>& h, const u8* block) {
  u32 w[80];
  for (int i = 0; i < 16; ++i) w[i] = load_be(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    u32 f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const u32 t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

bool is_upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::array<u8, 20> sha1(std::span<const u8> bytes) {
  std::array<u32, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t i = 0;
  for (; i + 64 <= bytes.size(); i += 64) compress(h, bytes.data() + i);
  // Final block(s): the tail, 0x80, zeros, then the bit length big-endian.
  u8 tail[128] = {};
  const size_t rest = bytes.size() - i;
  if (rest) std::memcpy(tail, bytes.data() + i, rest);
  tail[rest] = 0x80;
  // The tail, the 0x80 byte and the 8-byte length must fit in one block. A 55-byte tail gives 55 +
  // 9 = 64 and one block; a 56-byte tail gives 65 and spills into a second block.
  const size_t total = rest + 9 <= 64 ? 64 : 128;
  const u64 bits = u64{bytes.size()} * 8;
  for (int b = 0; b < 8; ++b) tail[total - 1 - b] = static_cast<u8>(bits >> (8 * b));
  compress(h, tail);
  if (total == 128) compress(h, tail + 64);
  std::array<u8, 20> out;
  for (int w = 0; w < 5; ++w)
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<u8>(h[w] >> (24 - 8 * b));
  return out;
}

u32 nid_of(std::string_view name) {
  const size_t us = name.rfind('_');
  // Only exactly eight characters after the last underscore count: "f_0000001F" gives 0x1F.
  // Lower-case digits or any other character fall through to hashing.
  if (us != std::string_view::npos && name.size() - us - 1 == 8) {
    u32 v = 0;
    bool ok = true;
    for (char c : name.substr(us + 1)) {
      if (!is_upper_hex(c)) {
        ok = false;
        break;
      }
      v = (v << 4) | static_cast<u32>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (ok) return v;
  }
  const auto d = sha1(std::span(reinterpret_cast<const u8*>(name.data()), name.size()));
  return u32{d[0]} | (u32{d[1]} << 8) | (u32{d[2]} << 16) | (u32{d[3]} << 24);
}

NidMap build_map() {
  NidMap map;
  for (u64 m = 0; m < HLE_MODULES.size(); ++m) {
    const auto& rows = HLE_MODULES[m].rows;
    // A repeated id keeps the later row.
    for (u64 r = 0; r < rows.size(); ++r) map[nid_of(rows[r].name)] = HleRow{m, r};
  }
  return map;
}

}  // namespace tovrane::nid

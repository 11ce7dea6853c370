/*
 * Computes the MD5 digest of a byte vector and returns it as 32 lowercase hex characters. The
 * input is copied and padded to whole 64-byte blocks. Each block then runs through the 64-step
 * compression, which updates four running state words. Those words are printed low byte first, as
 * MD5 specifies.
 */
#pragma once
// MD5 of frames, for comparing decoded pictures with the reference decoder's per-frame figures.

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "h264/base.h"

namespace tovrane::mb16::test {

// MD5 of RFC 1321, for the per-frame figures recorded by make_fixtures.sh.
inline std::string md5_hex(const std::vector<u8>& msg) {
  // The lambda copies the literal table into a std::array, so K stays a static constexpr indexed
  // by step number.
  static constexpr std::array<u32, 64> K = [] {
    std::array<u32, 64> k{};
    // floor(abs(sin(i + 1)) * 2^32), written out to stay constexpr.
    const u32 v[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    for (int i = 0; i < 64; ++i) k[i] = v[i];
    return k;
  }();
  // These are the per-step left-rotation amounts. Each 16-step round cycles through its own four
  // values.
  static constexpr u32 S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  // Padding is done on a copy, so the caller's vector is left as it was.
  std::vector<u8> m = msg;
  // The length in bits is taken before padding and kept in 64 bits; for example, a 3-byte message
  // gives 24.
  const u64 bits = 8 * static_cast<u64>(msg.size());
  // Padding is one 0x80 byte, then zeros until the length is 56 mod 64, which leaves 8 bytes for
  // the length. Empty input becomes 0x80, 55 zeros and the length: one block.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  // The bit length is appended least significant byte first, which completes a multiple of 64
  // bytes.
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<u8>(bits >> (8 * i)));
  u32 h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t off = 0; off < m.size(); off += 64) {
    u32 w[16];
    // Words are read little-endian. The top byte is widened to u32 before the shift by 24, so the
    // shift is not done in signed int.
    for (int i = 0; i < 16; ++i) {
      w[i] = m[off + 4 * i] | (m[off + 4 * i + 1] << 8) | (m[off + 4 * i + 2] << 16) |
             (static_cast<u32>(m[off + 4 * i + 3]) << 24);
    }
    u32 a = h[0], b = h[1], c = h[2], d = h[3];
    // Four rounds of 16 steps each pick a mixing function f and a message word g. For example,
    // step 17 uses word (5*17+1)%16 = 6.
    for (u32 i = 0; i < 64; ++i) {
      u32 f, g;
      if (i < 16) {
        f = (b & c) | (~b & d), g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d, g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d), g = (7 * i) % 16;
      }
      // The registers rotate: old d becomes a, c becomes d, b becomes c, and b gains the rotated
      // sum.
      const u32 t = d;
      d = c;
      c = b;
      const u32 x = a + f + K[i] + w[g];
      b = b + ((x << S[i]) | (x >> (32 - S[i])));
      a = t;
    }
    // The block's result is added into the running state, so later blocks chain on earlier ones.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  std::string out;
  char buf[3];
  // The digest is h[0] to h[3], each written low byte first as two hex digits, for 32 characters
  // in all.
  for (u32 v : h) {
    for (int i = 0; i < 4; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", (v >> (8 * i)) & 0xFF);
      out += buf;
    }
  }
  return out;
}

}  // namespace tovrane::mb16::test

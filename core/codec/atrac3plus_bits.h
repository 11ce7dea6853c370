#pragma once
// Bit reading for ATRAC3plus frames: fixed-width fields and canonical prefix codes of up to 12 bits.

#include <array>
#include <cstddef>
#include <span>

#include "base/types.h"

namespace tovrane::atrac3plus {

inline constexpr u32 MAX_CODE_LEN = 12;

/// A canonical prefix code: `count[L]` codes of length L (1..12), decoded values in code order. The codes of
/// length L run from `first[L]`; `offset[L]` is the index in `values` of the first of them.
struct CodeTable {
  const u8* values = nullptr;
  u32 max_len = 0;
  std::array<u16, MAX_CODE_LEN + 1> count{};
  std::array<u16, MAX_CODE_LEN + 1> first{};
  std::array<u16, MAX_CODE_LEN + 1> offset{};
};

/// Builds a table from the codes per length (1 up to the longest) and the values in code order.
template <std::size_t N>
constexpr CodeTable make_code_table(const u8 (&counts)[N], const u8* values) {
  static_assert(N >= 1 && N <= MAX_CODE_LEN);
  CodeTable t;
  t.values = values;
  t.max_len = N;
  u32 first = 0;
  u32 offset = 0;
  for (u32 len = 1; len <= N; ++len) {
    t.count[len] = counts[len - 1];
    t.first[len] = static_cast<u16>(first);
    t.offset[len] = static_cast<u16>(offset);
    offset += counts[len - 1];
    first = 2 * (first + counts[len - 1]);
  }
  return t;
}

/// Reads a frame most significant bit first. Reads past the last byte give zero bits and still advance,
/// so bad data can never reach outside the frame.
class BitReader {
 public:
  explicit BitReader(std::span<const u8> bytes, std::size_t bit_pos = 0) : bytes_(bytes), pos_(bit_pos) {}

  /// An n-bit field, first bit highest; n ≤ 32 (0 gives 0).
  u32 read(u32 n) {
    if (n == 0) return 0;
    const u32 v = peek32() >> (32 - n);
    pos_ += n;
    return v;
  }
  bool read_bit() { return read(1) != 0; }

  /// One code of `table`; 12 bits that match no code give 0. Same result as matching one bit at a time.
  u32 read_code(const CodeTable& table) {
    const u32 window = peek32() >> (32 - MAX_CODE_LEN);
    for (u32 len = 1; len <= table.max_len; ++len) {
      const u32 code = window >> (MAX_CODE_LEN - len);
      const u32 index = code - table.first[len];
      if (index < table.count[len]) {
        pos_ += len;
        return table.values[table.offset[len] + index];
      }
    }
    pos_ += MAX_CODE_LEN;
    return 0;
  }

  std::size_t position() const { return pos_; }
  std::size_t bits_left() const {
    const std::size_t total = bytes_.size() * 8;
    return pos_ < total ? total - pos_ : 0;
  }

 private:
  // The 32 bits from the current position, zero beyond the last byte.
  u32 peek32() const {
    const std::size_t byte = pos_ >> 3;
    u32 word = 0;
    if (byte + 5 <= bytes_.size()) {
      const u8* p = bytes_.data() + byte;
      word = u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | u32{p[3]};
      return word << (pos_ & 7) | u32{p[4]} >> (8 - (pos_ & 7));
    }
    u64 wide = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      wide <<= 8;
      if (byte < bytes_.size() && i < bytes_.size() - byte) wide |= bytes_[byte + i];
    }
    return static_cast<u32>(wide >> (8 - (pos_ & 7)));
  }

  std::span<const u8> bytes_;
  std::size_t pos_;
};

}  // namespace tovrane::atrac3plus

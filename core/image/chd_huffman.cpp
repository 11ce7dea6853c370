#include "core/image/chd_huffman.h"

#include <algorithm>

namespace tovrane::chd {

HuffmanDecoder::HuffmanDecoder(int codes, int max_bits)
    : codes_(codes), max_bits_(max_bits), lengths_(codes), lookup_(std::size_t{1} << max_bits) {}

bool HuffmanDecoder::import_tree_rle(BitReader& in) {
  const int field = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
  int cur = 0;
  while (cur < codes_) {
    u32 len = in.read(field);
    if (len != 1) {
      lengths_[cur++] = static_cast<u8>(len);
      continue;
    }
    // 1 escapes: "1 1" is a literal 1, "1 n r" repeats n r + 3 times
    len = in.read(field);
    if (len == 1) {
      lengths_[cur++] = 1;
      continue;
    }
    int repeat = static_cast<int>(in.read(field)) + 3;
    if (repeat > codes_ - cur) return false;
    std::fill_n(lengths_.begin() + cur, repeat, static_cast<u8>(len));
    cur += repeat;
  }
  return assign_canonical_codes() && !in.overrun();
}

bool HuffmanDecoder::import_tree_huffman(BitReader& in) {
  // The code lengths are coded by a small tree of 24 symbols: 0 starts a run of the previous length,
  // n > 0 stands for length n - 1. The small tree's own lengths come first, as 3-bit fields.
  HuffmanDecoder small(24, 6);
  small.lengths_[0] = static_cast<u8>(in.read(3));
  const int start = static_cast<int>(in.read(3)) + 1;
  u32 field = 0;
  for (int i = 1; i < 24; ++i) {
    if (i < start || field == 7) {
      small.lengths_[i] = 0;
    } else {
      field = in.read(3);
      small.lengths_[i] = field == 7 ? 0 : static_cast<u8>(field);
    }
  }
  if (!small.assign_canonical_codes()) return false;

  int run_bits = 0;
  for (u32 t = static_cast<u32>(codes_ - 9); t != 0; t >>= 1) ++run_bits;

  int cur = 0;
  u8 last = 0;
  while (cur < codes_) {
    u32 value = small.decode_one(in);
    if (value != 0) {
      last = static_cast<u8>(value - 1);
      lengths_[cur++] = last;
      continue;
    }
    u32 count = in.read(3) + 2;
    if (count == 9) count += in.read(run_bits);
    for (; count != 0 && cur < codes_; --count) lengths_[cur++] = last;
    if (in.overrun()) return false;
  }
  return assign_canonical_codes() && !in.overrun();
}

bool HuffmanDecoder::assign_canonical_codes() {
  u32 first_code[33] = {};
  for (u8 len : lengths_) {
    if (len > max_bits_) return false;
    ++first_code[len];
  }
  // Longest codes first, from code value 0; every level but the root must pair up.
  u32 start = 0;
  for (int len = 32; len > 0; --len) {
    u32 next = (start + first_code[len]) >> 1;
    if (len != 1 && next * 2 != start + first_code[len]) return false;
    first_code[len] = start;
    start = next;
  }
  std::fill(lookup_.begin(), lookup_.end(), u16{0});
  for (int sym = 0; sym < codes_; ++sym) {
    const int len = lengths_[sym];
    if (len == 0) continue;
    const u32 code = first_code[len]++;
    // An over-full set of 1-bit codes would run past the table.
    if (code >= (u32{1} << len)) return false;
    const int shift = max_bits_ - len;
    std::fill(lookup_.begin() + (code << shift), lookup_.begin() + ((code + 1) << shift),
              static_cast<u16>(sym << 5 | len));
  }
  return true;
}

}  // namespace tovrane::chd

/*
 * Turns a NAL payload into an RBSP and reads it MSB first. remove_emulation_prevention copies only
 * when an 00 00 03 occurs, so the returned span may view the caller's scratch and lasts only as
 * long as it does. BitReader keeps a bit position; u(n) checks the bits left before moving it, so
 * a failed u(n) leaves the position as it was, and flag, ue and se are built on u.
 */
#include "h264/bit_reader.h"

#include <bit>

namespace tovrane::h264 {

std::span<const u8> remove_emulation_prevention(std::span<const u8> in, std::vector<u8>& scratch) {
  size_t first = in.size();
  for (size_t i = 2; i < in.size(); ++i) {
    // Only the first 00 00 03 is searched here; for example 00 00 03 01 becomes 00 00 01.
    if (in[i] == 3 && in[i - 1] == 0 && in[i - 2] == 0) {
      first = i;
      break;
    }
  }
  if (first == in.size()) return in;
  scratch.clear();
  scratch.reserve(in.size());
  scratch.insert(scratch.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(first));
  u32 zeros = 2;  // in[first - 2] and in[first - 1] are zero
  for (size_t i = first; i < in.size(); ++i) {
    const u8 b = in[i];
    // Only a 03 after two zeros of the output is dropped; the zero count restarts after it.
    if (b == 3 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    scratch.push_back(b);
  }
  return scratch;
}

u64 rbsp_stop_bit(std::span<const u8> rbsp) {
  for (size_t i = rbsp.size(); i-- > 0;) {
    // The stop bit is the lowest set bit of the last nonzero byte: a last byte 0x80 at index 5
    // gives 8*5 + 7 - 7 = 40.
    if (rbsp[i] != 0) return 8 * static_cast<u64>(i) + 7 - static_cast<u64>(std::countr_zero(rbsp[i]));
  }
  return 0;
}

std::optional<u32> BitReader::u(u32 n) {
  if (n > 32 || n > bits_left()) return std::nullopt;
  u64 v = 0;
  for (u32 i = 0; i < n; ++i) {
    const u64 p = pos_ + i;
    v = (v << 1) | ((data_[p >> 3] >> (7 - (p & 7))) & 1);
  }
  pos_ += n;
  return static_cast<u32>(v);
}

std::optional<bool> BitReader::flag() {
  auto v = u(1);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<u32> BitReader::ue() {
  u32 zeros = 0;
  for (;;) {
    auto b = u(1);
    if (!b) return std::nullopt;
    if (*b) break;
    if (++zeros >= 32) return std::nullopt;
  }
  auto rest = u(zeros);
  if (!rest) return std::nullopt;
  // Bits 00111 give two zeros and a rest of 3, so 4 - 1 + 3 = 6.
  return static_cast<u32>((u64{1} << zeros) - 1 + *rest);
}

std::optional<i32> BitReader::se() {
  auto k = ue();
  if (!k) return std::nullopt;
  // codeNum k maps to (-1)^(k+1) * ceil(k / 2); at most 2^31 - 1 in magnitude since k <= 2^32 - 2.
  const u32 mag = static_cast<u32>((static_cast<u64>(*k) + 1) / 2);
  // k = 3 gives +2 and k = 4 gives -2.
  return (*k & 1) ? static_cast<i32>(mag) : -static_cast<i32>(mag);
}

bool BitReader::align() {
  // Rounds up to a multiple of 8: position 13 becomes 16, and 16 stays 16.
  const u64 next = (pos_ + 7) & ~u64{7};
  if (next > len_ * 8) return false;
  pos_ = next;
  return true;
}

}  // namespace tovrane::h264

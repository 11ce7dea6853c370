#pragma once
// Bit reader and canonical Huffman decoder of the CHD container: the compressed hunk map and the "huff"
// hunk codec share them.
#include <array>
#include <cstddef>
#include <vector>

#include "base/types.h"

namespace tovrane::chd {

/// Reads big-endian bit fields, most significant bit first. Reading past the end yields zero bits and
/// marks the reader as overrun, so a truncated stream is detected after the fact instead of read beyond.
class BitReader {
 public:
  BitReader(const u8* data, std::size_t size) : data_(data), size_(size) {}

  /// Up to 32 bits.
  u32 peek(int bits) {
    if (bits == 0) return 0;
    fill(bits);
    return static_cast<u32>(buffer_ >> (64 - bits));
  }
  void remove(int bits) {
    buffer_ <<= bits;
    held_ -= bits;
  }
  /// Up to 32 bits.
  u32 read(int bits) {
    u32 v = peek(bits);
    remove(bits);
    return v;
  }
  /// Up to 64 bits.
  u64 read_wide(int bits) {
    if (bits <= 32) return read(bits);
    u64 high = read(bits - 32);
    return (high << 32) | read(32);
  }
  /// True once more bits were consumed than the data holds.
  bool overrun() const { return consumed_bytes_ * 8 - static_cast<std::size_t>(held_) > size_ * 8; }
  /// Bytes consumed so far, counting a partly used byte as whole.
  std::size_t bytes_used() const { return (consumed_bytes_ * 8 - static_cast<std::size_t>(held_) + 7) / 8; }

 private:
  void fill(int bits) {
    while (held_ < bits) {
      u64 byte = consumed_bytes_ < size_ ? data_[consumed_bytes_] : 0;
      ++consumed_bytes_;
      buffer_ |= byte << (56 - held_);
      held_ += 8;
    }
  }
  const u8* data_;
  std::size_t size_;
  std::size_t consumed_bytes_ = 0;
  u64 buffer_ = 0;  // held bits, left-aligned
  int held_ = 0;
};

/// Canonical Huffman decoder for up to `codes` symbols with codes of at most `max_bits` bits, in the
/// container's own canonical order (longer codes take the lower code values).
class HuffmanDecoder {
 public:
  HuffmanDecoder(int codes, int max_bits);

  /// Reads code lengths stored as small fixed-width fields with a repeat escape (the hunk map's form).
  bool import_tree_rle(BitReader& in);
  /// Reads code lengths that are themselves Huffman-coded by a small tree (the hunk codec's form).
  bool import_tree_huffman(BitReader& in);

  u32 decode_one(BitReader& in) {
    u16 entry = lookup_[in.peek(max_bits_)];
    in.remove(entry & 0x1f);
    return entry >> 5;
  }

 private:
  bool assign_canonical_codes();

  int codes_;
  int max_bits_;
  std::vector<u8> lengths_;
  std::vector<u16> lookup_;  // symbol << 5 | code length, indexed by the next max_bits bits
};

}  // namespace tovrane::chd

#pragma once
// Hand-built ATRAC3plus bit strings for the decoder tests.

#include <gtest/gtest.h>

#include <vector>

#include "core/codec/atrac3plus_unit.h"

namespace tovrane::atrac3plus::test {

/// Writes fields most significant bit first, as the decoder reads them.
class BitWriter {
 public:
  BitWriter& put(u32 value, u32 bits) {
    for (u32 i = bits; i-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= u8(0x80 >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  BitWriter& bit(bool b) { return put(b ? 1 : 0, 1); }
  BitWriter& zeros(u32 bits) {
    for (u32 i = 0; i < bits; ++i) put(0, 1);
    return *this;
  }

  /// The code of `value` in `table`; the value must be in it.
  BitWriter& code(const CodeTable& table, u32 value) {
    u32 total = 0;
    for (u32 len = 1; len <= table.max_len; ++len) total += table.count[len];
    for (u32 index = 0; index < total; ++index) {
      if (table.values[index] != value) continue;
      for (u32 len = 1; len <= table.max_len; ++len) {
        if (index >= table.offset[len] && index < table.offset[len] + table.count[len])
          return put(table.first[len] + (index - table.offset[len]), len);
      }
    }
    ADD_FAILURE() << "value " << value << " has no code";
    return *this;
  }

  std::size_t bits() const { return bits_; }
  /// The bytes written so far, padded with zero bits, plus `extra` zero bytes.
  std::vector<u8> bytes(std::size_t extra = 0) const {
    std::vector<u8> out = bytes_;
    out.resize(out.size() + extra, 0);
    return out;
  }

 private:
  std::vector<u8> bytes_;
  std::size_t bits_ = 0;
};

/// The body of a channel unit (after its type) that codes no spectrum: word-length mode 0 with all zeros, so
/// nothing but the flags, gain and tone bits follow.
inline void silent_unit_body(BitWriter& w, u32 channels, u32 num_quant_units, bool mute = false) {
  w.put(num_quant_units - 1, 5).bit(mute);
  for (u32 ch = 0; ch < channels; ++ch) w.put(0, 2).zeros(3 * num_quant_units);
  if (channels == 2) w.bit(false).bit(false);          // swap, negate
  for (u32 ch = 0; ch < channels; ++ch) w.bit(false);  // window shapes
  for (u32 ch = 0; ch < channels; ++ch) w.bit(false);  // gain data
  w.bit(false);                                        // tones
  w.bit(false);                                        // noise information
}

/// A whole frame of one silent unit and the terminator.
inline std::vector<u8> silent_frame(u32 channels, u32 num_quant_units = 32, bool mute = false) {
  BitWriter w;
  w.put(0, 1).put(channels - 1, 2);
  silent_unit_body(w, channels, num_quant_units, mute);
  w.put(3, 2);
  return w.bytes();
}

}  // namespace tovrane::atrac3plus::test

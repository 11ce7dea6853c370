#pragma once
// RBSP access: emulation-prevention removal, the stop bit, and the u(n) / ue(v) / se(v) reads.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "h264/base.h"

namespace tovrane::h264 {

/// Removes every emulation-prevention byte (the 03 of 00 00 03). Returns the unit's own bytes when it holds
/// none; otherwise fills `scratch` and returns a view of it.
std::span<const u8> remove_emulation_prevention(std::span<const u8> nal_payload, std::vector<u8>& scratch);

/// Bit index of the rbsp_stop_one_bit, counted from the first bit; 0 when no byte is nonzero.
u64 rbsp_stop_bit(std::span<const u8> rbsp);

/// Reads an RBSP MSB first. Every read fails (empty optional) when it would pass the end of the bytes.
class BitReader {
 public:
  BitReader() = default;
  explicit BitReader(std::span<const u8> rbsp)
      : data_(rbsp.data()), len_(rbsp.size()), stop_bit_(rbsp_stop_bit(rbsp)) {}

  /// u(n) for n 0..32.
  std::optional<u32> u(u32 n);
  std::optional<bool> flag();
  /// ue(v); fails on 32 or more leading zero bits, so the value is at most 2^32 - 2.
  std::optional<u32> ue();
  std::optional<i32> se();
  /// Moves to the next byte boundary; fails when that passes the end.
  bool align();
  bool more_rbsp_data() const { return pos_ < stop_bit_; }

  const u8* data() const { return data_; }
  u64 len() const { return len_; }
  u64 pos() const { return pos_; }
  u64 stop_bit() const { return stop_bit_; }
  u64 bits_left() const { return len_ * 8 - pos_; }

 private:
  const u8* data_ = nullptr;
  u64 len_ = 0;
  u64 pos_ = 0;
  u64 stop_bit_ = 0;
};

}  // namespace tovrane::h264

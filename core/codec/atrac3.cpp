#include "codec/atrac3.h"

#include <algorithm>

namespace tovrane::atrac3 {

Decoder::Decoder(u32 channels, u32 block_align, bool joint_stereo)
    : channels_(std::clamp<u32>(channels, 1, 2)), block_align_(block_align), joint_stereo_(joint_stereo) {}

// Placeholder until the decoder lands: every frame is refused as too short.
u8 Decoder::decode_frame(std::span<const u8>, std::span<i16> out) {
  std::fill(out.begin(), out.end(), i16{0});
  return 6;
}

void Decoder::reset() {}

}  // namespace tovrane::atrac3

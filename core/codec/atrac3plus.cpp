#include "codec/atrac3plus.h"

#include <algorithm>

namespace tovrane::atrac3plus {

Decoder::Decoder(u32 channels) : channels_(channels <= 1 ? 1 : 2) {}

// Placeholder until the decoder lands: every frame is refused.
u8 Decoder::decode_frame(std::span<const u8>, std::span<i16> out) {
  std::fill_n(out.begin(), std::min<size_t>(out.size(), channels_ * SAMPLES_PER_FRAME), i16{0});
  return 0;
}

void Decoder::reset() {}

}  // namespace tovrane::atrac3plus

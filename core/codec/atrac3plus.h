#pragma once
// The ATRAC3plus decoder: one frame into 2048 samples per channel of 16-bit PCM, with its state carried
// from frame to frame. Knows nothing of the console: it reads only the bytes it is given.

#include <memory>
#include <span>

#include "types.h"

namespace tovrane::atrac3plus {

/// Status byte of a decoded frame; any other value names the kind of bad data.
inline constexpr u8 STATUS_OK = 0xFF;
inline constexpr u32 SAMPLES_PER_FRAME = 2048;

class Decoder {
 public:
  /// `channels` 0 or 1 gives one channel, anything else two. Large: hold it by pointer.
  explicit Decoder(u32 channels);

  /// Decodes one frame; on success the first channels × 2048 samples of `out` receive it, interleaved.
  /// On any other status those samples are zeroed. `out` must hold channels × 2048 samples.
  u8 decode_frame(std::span<const u8> frame, std::span<i16> out);
  /// Puts the carried state back to its reset value, for a frame that does not follow the last.
  void reset();

  u32 channels() const { return channels_; }

 private:
  u32 channels_;
};

}  // namespace tovrane::atrac3plus

#pragma once
// The ATRAC3 decoder: one frame of `block_align` bytes into 1024 samples per channel of 16-bit PCM.
// Knows nothing of the console: it reads only the bytes it is given.

#include <span>

#include "types.h"

namespace tovrane::atrac3 {

/// Status byte of a decoded frame; any other value names the kind of bad data.
inline constexpr u8 STATUS_OK = 0xFF;
inline constexpr u32 SAMPLES_PER_FRAME = 1024;

class Decoder {
 public:
  /// `channels` is clamped to 1..2 (0 gives 1).
  Decoder(u32 channels, u32 block_align, bool joint_stereo);

  /// Decodes one frame; on success the first channels × 1024 samples of `out` receive it, interleaved.
  /// On any other status the whole of `out` is zeroed.
  u8 decode_frame(std::span<const u8> frame, std::span<i16> out);
  /// Clears the synthesis state and the joint-stereo histories, for a frame that does not follow the last.
  void reset();

  u32 channels() const { return channels_; }
  u32 block_align() const { return block_align_; }
  bool joint_stereo() const { return joint_stereo_; }

 private:
  u32 channels_;
  u32 block_align_;
  bool joint_stereo_;
};

}  // namespace tovrane::atrac3

#pragma once
// The ATRAC3plus decoder: one frame into 2048 samples per channel of 16-bit PCM, with its state carried
// from frame to frame. Knows nothing of the console: it reads only the bytes it is given.

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "base/types.h"

namespace tovrane::atrac3plus {

/// Status byte of a decoded frame; any other value names the kind of bad data.
inline constexpr u8 STATUS_OK = 0xFF;
inline constexpr u32 SAMPLES_PER_FRAME = 2048;

inline constexpr u32 NUM_SUBBANDS = 16;
inline constexpr u32 SUBBAND_SAMPLES = 128;
inline constexpr u32 MAX_GAIN_POINTS = 7;
inline constexpr u32 MAX_WAVES = 48;

/// Gain-control points of one subband: the gain of point i is 2^(6 - lev_code[i]) from sample
/// 4 * loc_code[i] of the subband's 128.
struct GainInfo {
  u32 num_points = 0;
  std::array<i32, MAX_GAIN_POINTS> lev_code{};
  std::array<i32, MAX_GAIN_POINTS> loc_code{};
};

/// Fade-in and fade-out of a tone band, in steps of 4 samples.
struct Envelope {
  bool has_start_point = false;
  bool has_stop_point = false;
  i32 start_pos = 0;
  i32 stop_pos = 0;
};

struct ToneBand {
  u32 num_wavs = 0;
  u32 start_index = 0;  // first wave in the frame's wave array
  Envelope pend_env;
  std::optional<Envelope> curr_env;  // resolved by the synthesis, used again by the next frame
};

struct Wave {
  u32 freq_index = 0;
  u32 amp_sf = 0;
  u32 phase_index = 0;
};

/// The tones of one frame, kept for the next frame's synthesis.
struct ToneSet {
  bool tones_present = false;
  std::array<bool, NUM_SUBBANDS> invert_phase{};
  std::array<std::array<ToneBand, NUM_SUBBANDS>, 2> bands{};
  std::array<Wave, MAX_WAVES> waves{};
};

/// The two delay rings of one channel's inverse PQF.
struct IpqfHistory {
  std::array<std::array<float, 8>, 24> buf1{};
  std::array<std::array<float, 8>, 24> buf2{};
  u32 pos = 0;
};

/// Everything carried from one frame to the next; all zero after a reset.
struct SynthState {
  std::array<std::array<bool, NUM_SUBBANDS>, 2> prev_wnd_shape{};
  ToneSet prev_tones;
  std::array<std::array<GainInfo, NUM_SUBBANDS>, 2> prev_gain{};
  std::array<std::array<float, SAMPLES_PER_FRAME>, 2> overlap{};
  std::array<IpqfHistory, 2> ipqf{};
};

struct ChannelUnit;
class Decoder;

/// Parses one frame and, when it is sound, synthesises it into the decoder's output and advances the
/// decoder's state. Any status other than STATUS_OK leaves the decoder exactly as it was.
u8 decode_channel_units(Decoder& decoder, std::span<const u8> frame);

class Decoder {
 public:
  /// `channels` 0 or 1 gives one channel, anything else two. Large: hold it by pointer.
  explicit Decoder(u32 channels);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  /// Decodes one frame; on success the first channels × 2048 samples of `out` receive it, interleaved.
  /// On any other status those samples are zeroed. `out` must hold channels × 2048 samples.
  u8 decode_frame(std::span<const u8> frame, std::span<i16> out);
  /// Puts the carried state back to its reset value, for a frame that does not follow the last.
  void reset();

  u32 channels() const { return channels_; }
  const SynthState& state() const { return state_; }

 private:
  friend u8 decode_channel_units(Decoder& decoder, std::span<const u8> frame);

  SynthState state_;
  std::array<std::array<float, SAMPLES_PER_FRAME>, 2> spectrum_{};
  std::array<std::array<float, SAMPLES_PER_FRAME>, 2> output_{};
  u32 channels_;
  // Per-frame parse scratch, cleared at the start of every frame.
  std::unique_ptr<ChannelUnit> unit_;
};

}  // namespace tovrane::atrac3plus

#pragma once
// The ATRAC3 decoder: one frame of `block_align` bytes into 1024 samples per channel of 16-bit PCM.
// Knows nothing of the console: it reads only the bytes it is given.
//
// A frame holds one sound unit per channel (or, for joint stereo, a sum unit and a byte-reversed difference
// unit). A unit gives per QMF band (256 lines each) gain points and, for the whole 1024-line spectrum, tonal
// components and quantised subbands. Synthesis runs an IMDCT per band, gain compensation and overlap, the
// joint-stereo unmixing, then a three-stage QMF tree. Everything is f32 with a fixed summation order.

#include <array>
#include <span>
#include <vector>

#include "base/types.h"

namespace tovrane::atrac3 {

using f32 = float;

/// Status byte of a decoded frame; any other value names the kind of bad data.
inline constexpr u8 STATUS_OK = 0xFF;
inline constexpr u32 SAMPLES_PER_FRAME = 1024;

/// Statuses of bad data, in the decoder's numbering.
inline constexpr u8 STATUS_BAD_ID = 0;
inline constexpr u8 STATUS_TONAL_MODE = 1;
inline constexpr u8 STATUS_TONAL_QUANTISER = 2;
inline constexpr u8 STATUS_TONAL_COUNT = 3;
inline constexpr u8 STATUS_GAIN_LOCATION = 4;
inline constexpr u8 STATUS_JOINT_FILL = 5;
inline constexpr u8 STATUS_SHORT = 6;

inline constexpr u32 NUM_LINES = 1024;
inline constexpr u32 BAND_LINES = 256;
inline constexpr u32 NUM_QMF_BANDS = 4;
inline constexpr u32 NUM_SUBBANDS = 32;
inline constexpr u32 MAX_GAIN_POINTS = 7;
inline constexpr u32 MAX_TONAL = 64;
inline constexpr u32 QMF_DELAY = 46;
inline constexpr u32 QMF_TAPS = 48;

/// First line of each coding subband, with the end of the last.
inline constexpr std::array<u32, NUM_SUBBANDS + 1> SUBBAND_START = {
    0,   8,   16,  24,  32,  40,  48,  56,  64,  80,  96,  112, 128, 144, 160, 176, 192,
    224, 256, 288, 320, 352, 384, 416, 448, 480, 512, 576, 640, 704, 768, 896, 1024};

/// Inverse of the largest quantised magnitude, by quantiser index or selector.
inline constexpr std::array<double, 8> INV_MAX = {0.0,       1.0 / 1.5, 1.0 / 2.5,  1.0 / 3.5,
                                                  1.0 / 4.5, 1.0 / 7.5, 1.0 / 15.5, 1.0 / 31.5};

struct GainInfo {
  u8 num_points = 0;
  std::array<u8, MAX_GAIN_POINTS> level{};     // 0..15
  std::array<u8, MAX_GAIN_POINTS> location{};  // 0..31, strictly increasing
};

struct TonalComponent {
  u32 position = 0;  // first spectral line
  u32 count = 0;     // 1..8 coefficients
  std::array<f32, 8> coefficients{};
};

/// One channel's parsed unit, coefficients already scaled.
struct SoundUnit {
  std::array<f32, NUM_LINES> spectrum{};
  std::array<GainInfo, NUM_QMF_BANDS> gain{};
  /// Highest QMF band index that is transformed; -1 when none.
  i32 num_bands = -1;
  /// The tonal components in the order read; already added into `spectrum`.
  std::array<TonalComponent, MAX_TONAL> tonal{};
  u32 num_tonal = 0;
};

/// One entry of an 8-bit code lookup.
struct CodeEntry {
  i8 value = 0;
  u8 length = 0;
};
using CodeTable = std::array<CodeEntry, 256>;

/// Tables computed once per process and shared read-only by every decoder.
struct Tables {
  std::array<CodeTable, 8> code;
  std::array<f32, 64> sf_table;
  std::array<f32, 512> window;
  /// The cosine matrix stored column by column: `imdct_matrix[m][r]` is row r's weight of line m, so the 256
  /// row sums can run side by side while each keeps its own order over m.
  std::array<std::array<f32, 256>, 256> imdct_matrix;
  std::array<f32, QMF_TAPS> qmf_window;
  /// 2^(-d / 8) for d = -15..15 at index d + 15: the gain ramp steps.
  std::array<f32, 31> gain_step;
};

/// Builds every table.
void init_tables(Tables& tables);
/// The shared tables, built on first use under a once-only guard.
const Tables& tables();

/// Reads bits most significant first; bits beyond the last byte read as 0, so reading never fails.
class BitReader {
 public:
  explicit BitReader(std::span<const u8> bytes, u32 bit_position = 0) : bytes_(bytes), pos_(bit_position) {}

  /// The next n bits (n <= 24), the first one most significant.
  u32 read_bits(u32 n) {
    u32 v = peek24() >> (24 - n);
    pos_ += n;
    return v;
  }
  /// One value of a prefix code: one 8-bit lookup, then only the code's length is consumed.
  i32 read_code(const CodeTable& table) {
    const CodeEntry e = table[peek24() >> 16];
    pos_ += e.length;
    return e.value;
  }
  u32 position() const { return pos_; }

 private:
  /// The next 24 bits, zero past the end.
  u32 peek24() const {
    const size_t byte = pos_ >> 3;
    u32 w = 0;
    if (byte + 4 <= bytes_.size()) {
      w = (u32{bytes_[byte]} << 24) | (u32{bytes_[byte + 1]} << 16) | (u32{bytes_[byte + 2]} << 8) |
          bytes_[byte + 3];
    } else {
      for (size_t i = 0; i < 4; ++i) w = (w << 8) | (byte + i < bytes_.size() ? bytes_[byte + i] : 0u);
    }
    return (w << (pos_ & 7)) >> 8;
  }

  std::span<const u8> bytes_;
  u32 pos_;
};

/// Reads `out.size()` mantissas of `selector` (1..7), with code tables (mode 0) or fixed-length fields (1).
void read_mantissas(BitReader& reader, u32 selector, u32 coding_mode, std::span<i32> out);
/// Reads four 2-bit joint-stereo matrix selectors, band 0 first.
std::array<u8, 4> read_matrix_selectors(BitReader& reader);
/// Parses one unit from just after its id into `unit`: STATUS_OK, or the status 1..4 of the bad data.
u8 decode_sound_unit(BitReader& reader, SoundUnit& unit);

/// Synthesis state of one channel, carried from frame to frame.
struct ChannelUnit {
  std::array<std::array<f32, BAND_LINES>, NUM_QMF_BANDS> overlap{};
  std::array<GainInfo, NUM_QMF_BANDS> prev_gain{};
  std::array<std::array<f32, QMF_DELAY>, 3> qmf_delay{};
};

struct Weighting {
  bool flag = false;
  u8 level = 7;
  bool operator==(const Weighting&) const = default;
};

/// The joint-stereo side information of the last three frames.
struct JointHistory {
  /// Oldest first.
  std::array<Weighting, 3> weighting{};
  /// Previous, current and next matrix selectors, one per QMF band.
  std::array<std::array<u8, 4>, 3> selectors = {{{3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}}};
  bool operator==(const JointHistory&) const = default;
};

/// Fills `work` with the four bands' time signals (band b at 256 b) and advances `state`.
void synth_channel(ChannelUnit& state, const SoundUnit& unit, std::span<f32, NUM_LINES> work);
/// Joint-stereo reconstruction of both channels' band signals in place.
void unmix_joint_stereo(const JointHistory& history, std::span<f32, NUM_LINES> left,
                        std::span<f32, NUM_LINES> right);
/// One two-band QMF synthesis stage: n low and n high samples (n <= 512) into 2n samples.
void qmf_synth(std::span<const f32> lo, std::span<const f32> hi, std::span<f32, QMF_DELAY> delay,
               std::span<f32> out);
/// Rounds half away from zero and clamps to 16 bits.
i16 to_pcm(f32 v);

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
  const JointHistory& history() const { return history_; }
  const ChannelUnit& channel_unit(u32 c) const { return units_[c]; }

 private:
  u8 decode_joint(std::span<const u8> frame);
  u8 decode_independent(std::span<const u8> frame);

  u32 channels_;
  u32 block_align_;
  bool joint_stereo_;
  JointHistory history_;
  std::array<ChannelUnit, 2> units_{};
  std::array<SoundUnit, 2> sound_{};
  std::array<std::array<f32, NUM_LINES>, 2> work_{};
  /// The frame reversed, for the second joint-stereo unit; sized once.
  std::vector<u8> reversed_;
};

}  // namespace tovrane::atrac3

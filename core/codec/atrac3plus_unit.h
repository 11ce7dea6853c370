#pragma once
// Inside the ATRAC3plus decoder: the parsed channel unit, the frame layout, the parse steps and the
// synthesis. Only the decoder's own files and its tests include this.

#include <array>

#include "core/codec/atrac3plus.h"
#include "core/codec/atrac3plus_bits.h"

namespace tovrane::atrac3plus {

// Status bytes for bad data.
inline constexpr u8 STATUS_FIRST_BIT = 0;
inline constexpr u8 STATUS_UNIT_TYPE = 1;
inline constexpr u8 STATUS_QUANT_UNITS = 2;
inline constexpr u8 STATUS_CODED_COUNT = 3;
inline constexpr u8 STATUS_WORDLEN = 4;
inline constexpr u8 STATUS_SCALE_FACTOR = 5;
inline constexpr u8 STATUS_GAIN = 6;
inline constexpr u8 STATUS_TONE_WAVES = 7;
inline constexpr u8 STATUS_AMPLITUDE_MODE = 8;

inline constexpr u32 NUM_QUANT_UNITS = 32;

/// First spectral line of each quant unit; the last entry closes unit 31.
inline constexpr std::array<u16, NUM_QUANT_UNITS + 1> qu_to_spec_pos = {
    0,   16,  32,  48,  64,  80,  96,  112,  128,  160,  192,  224,  256,  288,  320,  352, 384,
    448, 512, 576, 640, 704, 768, 896, 1024, 1152, 1280, 1408, 1536, 1664, 1792, 1920, 2048};
inline constexpr std::array<u8, NUM_QUANT_UNITS> qu_to_subband = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
/// First quant unit of each subband; the last entry closes subband 15.
inline constexpr std::array<u8, NUM_SUBBANDS + 1> subband_to_qu = {0,  8,  12, 16, 18, 20, 22, 23, 24,
                                                                   25, 26, 27, 28, 29, 30, 31, 32};

/// How one (table type, code table, word length) reads its lines: `group_size` codes per group (a group
/// flag precedes groups larger than one), `num_coeffs` fields of `bits` bits per code.
struct SpecTab {
  bool is_signed;
  u8 group_size;
  u8 num_coeffs;
  u8 bits;
  u8 table;  // number of the spectrum code table
};

/// Number of a descriptor: (table_type × 8 + code table) × 7 + word length − 1.
extern const std::array<SpecTab, 112> spec_tabs;

struct ChannelParams {
  std::array<i32, NUM_QUANT_UNITS> qu_wordlen{};
  std::array<i32, NUM_QUANT_UNITS> qu_sf_idx{};
  std::array<i32, NUM_QUANT_UNITS> qu_tab_idx{};
  u32 table_type = 0;
  u32 fill_mode = 0;
  u32 num_coded_vals = 0;
  u32 split_point = 0;
  std::array<i16, SAMPLES_PER_FRAME> spectrum{};  // quantised coefficients
  std::array<u32, 5> power_levs = {15, 15, 15, 15, 15};
  std::array<bool, NUM_SUBBANDS> wnd_shape{};
  std::array<GainInfo, NUM_SUBBANDS> gain{};
  u32 num_gain_subbands = 0;
};

/// What one frame's channel unit carries; built from its default value for every frame.
struct ChannelUnit {
  u32 num_quant_units = 0;
  bool mute = false;
  u32 used_quant_units = 0;
  u32 num_subbands = 0;
  u32 num_coded_subbands = 0;
  bool use_full_table = false;
  std::array<bool, NUM_SUBBANDS> swap_channels{};
  std::array<bool, NUM_SUBBANDS> negate_coeffs{};
  u32 num_tone_bands = 0;
  u32 amplitude_mode = 0;
  std::array<bool, NUM_SUBBANDS> tone_sharing{};
  std::array<bool, NUM_SUBBANDS> tone_master{};
  ToneSet tones;
  std::array<ChannelParams, 2> channels{};
};

// The small code tables of the word lengths, code-table indices, scale factors, gain data and tones.
extern const std::array<CodeTable, 4> wl_code_tables;
extern const std::array<CodeTable, 4> ct_code_tables;
extern const std::array<CodeTable, 8> sf_code_tables;
extern const std::array<CodeTable, 11> gain_code_tables;  // G0 .. G10
extern const CodeTable tone_band_code;                    // T0
extern const CodeTable tone_count_code;                   // T1
extern const CodeTable tone_count_delta_code;             // T2
extern const CodeTable tone_amp_code;                     // T3
extern const CodeTable tone_amp_delta_code;               // T5

/// The low `bits` bits of `v` as a signed number.
inline i32 sign_extend(u32 v, u32 bits) {
  const u32 shift = 32 - bits;
  return static_cast<i32>(v << shift) >> shift;
}

/// A synthesised sample as 16-bit PCM: × 32768, halves rounded away from zero, saturated.
i16 to_pcm16(float x);

/// Parses one channel unit of `channels` channels into `unit`, which must hold its default value.
u8 decode_channel_unit(BitReader& br, ChannelUnit& unit, u32 channels);

// Spectrum parameters. `ref` is channel 0's record (never read for channel 0 itself).
u8 num_coded_units(BitReader& br, u32 ch, u32 num_quant_units, ChannelParams& chan);
u8 decode_wordlen(BitReader& br, u32 ch, u32 num_quant_units, const ChannelParams& ref, ChannelParams& chan);
void unpack_sf_shape(BitReader& br, u32 count, std::array<i32, NUM_QUANT_UNITS>& sf);
u8 decode_sf_idx(BitReader& br, u32 ch, u32 used_quant_units, const ChannelParams& ref, ChannelParams& chan);
u8 decode_code_tab(BitReader& br, u32 ch, bool use_full_table, u32 used_quant_units, const ChannelParams& ref,
                   ChannelParams& chan);
void decode_spectrum(BitReader& br, u32 ch, const ChannelUnit& unit, const ChannelParams& ref,
                     ChannelParams& chan);
void decode_power_levels(BitReader& br, const ChannelUnit& unit, ChannelParams& chan);
std::array<bool, NUM_SUBBANDS> read_subband_flags(BitReader& br, u32 n);

// Gain control and tones.
u8 decode_gain_data(BitReader& br, u32 ch, const ChannelParams& ref, ChannelParams& chan);
u8 decode_tones(BitReader& br, ChannelUnit& unit, u32 channels);

/// Tables the synthesis computes once per process.
struct Tables {
  alignas(16) std::array<std::array<float, 256>, 128> imdct;  // [k][n] = cos(π/128 (n + 64.5)(k + 0.5))
  alignas(16) std::array<std::array<float, 16>, 16> ipqf;  // [j][r] = −cos(π/16 (r + 16.5)(j + 0.5)) / 1024
  std::array<float, 2048> sine;
  std::array<float, 128> long_window;
  std::array<float, 64> short_window;
  std::array<float, 256> hann;
  std::array<float, 64> amplitude;  // 2^((amp_sf − 3) / 4)
  std::array<float, 31> gain_step;  // 2^(−d / 4) for d = −15..15
};
const Tables& init_tables();

/// The scratch of one synthesis besides the decoder's own buffers.
using Spectrum = std::array<std::array<float, SAMPLES_PER_FRAME>, 2>;

/// Rebuilds `channels` channels of samples from a parsed unit into `output`, updating the overlap and IPQF
/// histories of `state`. Also resolves the current envelopes of the unit's tone bands.
void synthesize(ChannelUnit& unit, SynthState& state, Spectrum& spectrum, Spectrum& output, u32 channels);

/// Applies the previous frame's gain points of one subband to its 128 overlap-added samples.
void apply_gain_points(const GainInfo& prev, std::span<float, SUBBAND_SAMPLES> samples);

/// 128 samples of the waves of one tone band, for the region that starts `region` (0 or 128) samples into
/// the band's frame.
void waves_synth(std::span<const Wave> waves, u32 region, const Envelope& env, bool invert,
                 std::span<float, SUBBAND_SAMPLES> out);

}  // namespace tovrane::atrac3plus

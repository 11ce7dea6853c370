// ATRAC3plus frames: the decoder object, the frame and channel-unit syntax, the small code tables and the
// conversion to 16-bit samples. A frame is a sequence of channel units ended by a terminator (type 3) or by
// the end of its bytes; one unit carries all channels.

#include "core/codec/atrac3plus.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "core/codec/atrac3plus_unit.h"

namespace tovrane::atrac3plus {

namespace {

// Each counts/values pair is a canonical prefix code for make_code_table. The counts give how many
// codes there are of each length from 1 up, and the values give the decoded results in code order.
// For wl0, the 1-bit code 0 gives 0 and the 2-bit codes 10 and 11 give 1 and 7.
constexpr u8 wl0_counts[] = {1, 2};
constexpr u8 wl0_values[] = {0, 1, 7};
constexpr u8 wl1_counts[] = {1, 0, 4};
constexpr u8 wl1_values[] = {0, 1, 2, 6, 7};
constexpr u8 wl2_counts[] = {1, 0, 2, 3, 2};
constexpr u8 wl2_values[] = {0, 1, 7, 2, 5, 6, 3, 4};
constexpr u8 wl3_counts[] = {1, 0, 2, 3, 2};
constexpr u8 wl3_values[] = {0, 1, 7, 2, 3, 6, 4, 5};

constexpr u8 ct0_counts[] = {1, 1, 2};
constexpr u8 ct0_values[] = {0, 1, 2, 3};
constexpr u8 ct1_counts[] = {0, 1, 5, 2};
constexpr u8 ct1_values[] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr u8 ct2_counts[] = {0, 1, 5, 2};
constexpr u8 ct2_values[] = {0, 1, 2, 3, 6, 7, 4, 5};
constexpr u8 ct3_counts[] = {1, 0, 1, 6};
constexpr u8 ct3_values[] = {0, 1, 2, 3, 4, 5, 6, 7};

// The sf0..sf3 codes each cover 64 values with lengths up to 9 bits; sf4..sf7 cover 15 values.
constexpr u8 sf0_counts[] = {0, 1, 4, 2, 0, 0, 0, 7, 50};
constexpr u8 sf0_values[] = {0,  1,  61, 62, 63, 2,  60, 3,  4,  5,  6,  57, 58, 59, 7,  8,
                             9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                             25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                             41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56};
constexpr u8 sf1_counts[] = {0, 1, 4, 2, 0, 0, 0, 7, 50};
constexpr u8 sf1_values[] = {0,  1,  2,  62, 63, 3,  61, 4,  5,  6,  57, 58, 59, 60, 7,  8,
                             9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                             25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                             41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56};
constexpr u8 sf2_counts[] = {1, 0, 2, 0, 4, 0, 2, 1, 54};
constexpr u8 sf2_values[] = {0,  1,  63, 2,  3,  61, 62, 4,  60, 59, 5,  6,  7,  8,  9,  10,
                             11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                             27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
                             43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58};
constexpr u8 sf3_counts[] = {0, 1, 4, 0, 4, 0, 3, 0, 52};
constexpr u8 sf3_values[] = {0,  1,  2,  62, 63, 3,  4,  60, 61, 5,  58, 59, 6,  7,  8,  9,
                             10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                             26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
                             42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57};
// 4-bit two's complement deltas; 8 is never coded.
constexpr u8 sf4_counts[] = {0, 1, 4, 2, 0, 8};
constexpr u8 sf4_values[] = {0, 1, 13, 14, 15, 2, 12, 3, 4, 5, 6, 7, 9, 10, 11};
constexpr u8 sf5_counts[] = {0, 1, 4, 2, 0, 8};
constexpr u8 sf5_values[] = {0, 1, 2, 14, 15, 3, 13, 4, 5, 6, 7, 9, 10, 11, 12};
constexpr u8 sf6_counts[] = {1, 0, 2, 2, 2, 0, 8};
constexpr u8 sf6_values[] = {0, 1, 15, 2, 14, 3, 13, 4, 5, 6, 7, 9, 10, 11, 12};
constexpr u8 sf7_counts[] = {0, 1, 4, 2, 2, 2, 4};
constexpr u8 sf7_values[] = {0, 1, 2, 14, 15, 3, 13, 4, 12, 5, 11, 6, 7, 9, 10};

// g0..g10 become gain_code_tables in this order and are picked by number in the gain parser.
constexpr u8 g0_counts[] = {1, 1, 1, 1, 1, 1, 2};
constexpr u8 g0_values[] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr u8 g1_counts[] = {1, 1, 1, 1, 1, 1, 2};
constexpr u8 g1_values[] = {0, 1, 7, 2, 6, 3, 4, 5};
constexpr u8 g2_counts[] = {1, 0, 2, 2, 1, 2, 8};
constexpr u8 g2_values[] = {7, 5, 8, 6, 9, 4, 10, 11, 0, 1, 2, 3, 12, 13, 14, 15};
constexpr u8 g3_counts[] = {1, 1, 1, 1, 1, 0, 2, 0, 8};
constexpr u8 g3_values[] = {15, 14, 1, 13, 2, 3, 12, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr u8 g4_counts[] = {1, 0, 3, 1, 1, 0, 2, 0, 8};
constexpr u8 g4_values[] = {0, 1, 14, 15, 2, 13, 3, 12, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr u8 g5_counts[] = {1, 1, 1, 1, 1, 0, 1, 2, 8};
constexpr u8 g5_values[] = {0, 1, 15, 14, 2, 13, 3, 12, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr u8 g6_counts[] = {0, 1, 0, 2, 11, 18};
constexpr u8 g6_values[] = {0,  1,  31, 2,  3,  4,  5,  6,  7,  26, 27, 28, 29, 30, 8,  9,
                            10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
constexpr u8 g7_counts[] = {0, 1, 2, 4, 4, 4, 0, 16};
constexpr u8 g7_values[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr u8 g8_counts[] = {0, 0, 0, 3, 23, 6};
constexpr u8 g8_values[] = {0,  28, 29, 1,  2,  3,  4,  11, 12, 13, 14, 15, 16, 17, 18, 19,
                            20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 5,  6,  7,  8,  9,  10};
constexpr u8 g9_counts[] = {0, 0, 5, 3, 2, 3, 2, 16};
constexpr u8 g9_values[] = {2,  3,  4,  5,  6,  1,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr u8 g10_counts[] = {1, 0, 0, 3, 2, 6, 20};
constexpr u8 g10_values[] = {0,  1,  2,  31, 3,  4,  5,  6,  7,  8,  29, 30, 9,  10, 11, 12,
                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};

// These build tone_band_code, tone_count_code, tone_count_delta_code, tone_amp_code and
// tone_amp_delta_code below.
constexpr u8 t0_counts[] = {1, 0, 1, 2, 4, 8};
constexpr u8 t0_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr u8 t1_counts[] = {1, 1, 1, 1, 1, 1, 2};
constexpr u8 t1_values[] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr u8 t2_counts[] = {1, 1, 1, 1, 0, 4};
constexpr u8 t2_values[] = {0, 1, 7, 2, 3, 4, 5, 6};
constexpr u8 t3_counts[] = {0, 0, 0, 10, 8, 6, 0, 8};
constexpr u8 t3_values[] = {8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 5, 6, 7,  18, 19, 20,
                            21, 22, 4,  23, 24, 25, 26, 27, 0,  1,  2, 3, 28, 29, 30, 31};
constexpr u8 t5_counts[] = {0, 1, 3, 3, 1, 4, 4, 16};
constexpr u8 t5_values[] = {0, 1, 2,  31, 3,  29, 30, 4,  5,  6,  27, 28, 7,  24, 25, 26,
                            8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

// Number of power-compensation levels coded, by num_coded_subbands − 1.
constexpr u8 power_level_count[16] = {1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5};

}  // namespace

// Scales to the 16-bit range, clamps, then rounds to nearest. For example, 0.5 gives 16384, while
// 1.0 gives 32768 and clamps to 32767.
i16 to_pcm16(float x) {
  const float v = x * 32768.0f;
  if (v >= 32767.0f) return 32767;
  if (!(v > -32768.0f)) return -32768;  // also catches NaN
  return static_cast<i16>(std::round(v));
}

// Built during static initialisation; each table keeps a pointer into its static values array
// rather than a copy.
const std::array<CodeTable, 4> wl_code_tables = {
    make_code_table(wl0_counts, wl0_values), make_code_table(wl1_counts, wl1_values),
    make_code_table(wl2_counts, wl2_values), make_code_table(wl3_counts, wl3_values)};
const std::array<CodeTable, 4> ct_code_tables = {
    make_code_table(ct0_counts, ct0_values), make_code_table(ct1_counts, ct1_values),
    make_code_table(ct2_counts, ct2_values), make_code_table(ct3_counts, ct3_values)};
const std::array<CodeTable, 8> sf_code_tables = {
    make_code_table(sf0_counts, sf0_values), make_code_table(sf1_counts, sf1_values),
    make_code_table(sf2_counts, sf2_values), make_code_table(sf3_counts, sf3_values),
    make_code_table(sf4_counts, sf4_values), make_code_table(sf5_counts, sf5_values),
    make_code_table(sf6_counts, sf6_values), make_code_table(sf7_counts, sf7_values)};
const std::array<CodeTable, 11> gain_code_tables = {
    make_code_table(g0_counts, g0_values),  make_code_table(g1_counts, g1_values),
    make_code_table(g2_counts, g2_values),  make_code_table(g3_counts, g3_values),
    make_code_table(g4_counts, g4_values),  make_code_table(g5_counts, g5_values),
    make_code_table(g6_counts, g6_values),  make_code_table(g7_counts, g7_values),
    make_code_table(g8_counts, g8_values),  make_code_table(g9_counts, g9_values),
    make_code_table(g10_counts, g10_values)};
const CodeTable tone_band_code = make_code_table(t0_counts, t0_values);
const CodeTable tone_count_code = make_code_table(t1_counts, t1_values);
const CodeTable tone_count_delta_code = make_code_table(t2_counts, t2_values);
const CodeTable tone_amp_code = make_code_table(t3_counts, t3_values);
const CodeTable tone_amp_delta_code = make_code_table(t5_counts, t5_values);

// Nothing is read when at most two quant units are used. Otherwise one 4-bit level is read per
// group, with the count looked up by coded subbands; for example, 7 coded subbands give 4 levels.
void decode_power_levels(BitReader& br, const ChannelUnit& unit, ChannelParams& chan) {
  if (unit.used_quant_units <= 2) return;
  for (u32 g = 0; g < power_level_count[unit.num_coded_subbands - 1]; ++g) chan.power_levs[g] = br.read(4);
}

// Reads a channel unit in stream order: quant-unit count and mute flag, word lengths, then, only
// if any quant unit is used, scale factors, the table-choice flag and code tables. After that come
// spectra and power levels, stereo flags, window shapes, gain data, tones and the noise field.
// Every per-channel step runs channel 0 first, because channel 1 may be predicted from `ref`.
u8 decode_channel_unit(BitReader& br, ChannelUnit& unit, u32 channels) {
  // Five bits plus one give 1..32; counts 29 through 31 are refused.
  unit.num_quant_units = br.read(5) + 1;
  if (unit.num_quant_units > 28 && unit.num_quant_units < 32) return STATUS_QUANT_UNITS;
  unit.mute = br.read_bit();

  auto& ref = unit.channels[0];
  for (u32 ch = 0; ch < channels; ++ch) {
    if (const u8 st = decode_wordlen(br, ch, unit.num_quant_units, ref, unit.channels[ch]); st != STATUS_OK)
      return st;
  }

  unit.used_quant_units = 0;
  // Scans downward for the highest quant unit with a nonzero word length in either channel. If the
  // last such unit is q = 11, used_quant_units is 12; if none is found, it stays 0.
  for (u32 q = unit.num_quant_units; q-- > 0;) {
    if (unit.channels[0].qu_wordlen[q] != 0 || (channels == 2 && unit.channels[1].qu_wordlen[q] != 0)) {
      unit.used_quant_units = q + 1;
      break;
    }
  }
  unit.num_subbands = qu_to_subband[unit.num_quant_units - 1] + 1u;
  // With no used quant units this is 0, so the stereo flag reads below cover no subbands.
  unit.num_coded_subbands = unit.used_quant_units ? qu_to_subband[unit.used_quant_units - 1] + 1u : 0;

  if (unit.used_quant_units > 0) {
    for (u32 ch = 0; ch < channels; ++ch) {
      if (const u8 st = decode_sf_idx(br, ch, unit.used_quant_units, ref, unit.channels[ch]); st != STATUS_OK)
        return st;
    }
    unit.use_full_table = br.read_bit();
    for (u32 ch = 0; ch < channels; ++ch) {
      const u8 st =
          decode_code_tab(br, ch, unit.use_full_table, unit.used_quant_units, ref, unit.channels[ch]);
      if (st != STATUS_OK) return st;
    }
  }

  for (u32 ch = 0; ch < channels; ++ch) {
    decode_spectrum(br, ch, unit, ref, unit.channels[ch]);
    decode_power_levels(br, unit, unit.channels[ch]);
  }

  // Swap and negate flags exist only for stereo units, one per coded subband.
  if (channels == 2) {
    unit.swap_channels = read_subband_flags(br, unit.num_coded_subbands);
    unit.negate_coeffs = read_subband_flags(br, unit.num_coded_subbands);
  }
  // Window shapes are read for every subband, not only the coded ones.
  for (u32 ch = 0; ch < channels; ++ch)
    unit.channels[ch].wnd_shape = read_subband_flags(br, unit.num_subbands);

  for (u32 ch = 0; ch < channels; ++ch) {
    if (const u8 st = decode_gain_data(br, ch, ref, unit.channels[ch]); st != STATUS_OK) return st;
  }
  if (const u8 st = decode_tones(br, unit, channels); st != STATUS_OK) return st;

  // Noise information: present in the syntax, unused by the synthesis.
  if (br.read_bit()) br.read(8);
  return STATUS_OK;
}

// The frame's first bit must be zero, and parsing starts at bit 1. Exactly one unit must be
// decoded, and its 2-bit type must equal channels minus one. Any second non-terminator unit fails.
// State is updated only after a successful parse; unit_ scratch is overwritten even on failure.
u8 decode_channel_units(Decoder& d, std::span<const u8> frame) {
  // An empty frame passes this test, then finds no unit and fails with STATUS_UNIT_TYPE.
  if (!frame.empty() && (frame[0] & 0x80) != 0) return STATUS_FIRST_BIT;
  BitReader br(frame, 1);
  ChannelUnit& unit = *d.unit_;
  bool decoded = false;
  // Fewer than two bits left ends the unit list just as a type-3 terminator does.
  while (br.bits_left() >= 2) {
    const u32 type = br.read(2);
    if (type == 3) break;
    if (decoded || type + 1 != d.channels_) return STATUS_UNIT_TYPE;
    // Resets the scratch unit so nothing from the previous frame survives into this one.
    unit = ChannelUnit{};
    if (const u8 st = decode_channel_unit(br, unit, d.channels_); st != STATUS_OK) return st;
    decoded = true;
  }
  if (!decoded) return STATUS_UNIT_TYPE;

  // synthesize consumes the previous frame's window shapes, gains and tones from state_, so it
  // must run before they are replaced below.
  synthesize(unit, d.state_, d.spectrum_, d.output_, d.channels_);
  for (u32 ch = 0; ch < d.channels_; ++ch) {
    d.state_.prev_wnd_shape[ch] = unit.channels[ch].wnd_shape;
    d.state_.prev_gain[ch] = unit.channels[ch].gain;
  }
  d.state_.prev_tones = unit.tones;
  return STATUS_OK;
}

// Any channel count above 1 becomes 2. The parse scratch lives on the heap.
Decoder::Decoder(u32 channels) : channels_(channels <= 1 ? 1 : 2), unit_(std::make_unique<ChannelUnit>()) {}

Decoder::~Decoder() = default;

void Decoder::reset() {
  state_ = SynthState{};
}

// The output span is checked against the whole frame before parsing. On a failed parse exactly
// channels × 2048 samples are zeroed; on success stereo is written left then right for each
// sample.
u8 Decoder::decode_frame(std::span<const u8> frame, std::span<i16> out) {
  const std::size_t count = std::size_t{channels_} * SAMPLES_PER_FRAME;
  if (out.size() < count) fatal("atrac3plus output holds a whole frame");
  const u8 status = decode_channel_units(*this, frame);
  if (status != STATUS_OK) {
    std::fill_n(out.begin(), count, i16{0});
    return status;
  }
  if (channels_ == 1) {
    for (u32 i = 0; i < SAMPLES_PER_FRAME; ++i) out[i] = to_pcm16(output_[0][i]);
  } else {
    for (u32 i = 0; i < SAMPLES_PER_FRAME; ++i) {
      out[2 * i] = to_pcm16(output_[0][i]);
      out[2 * i + 1] = to_pcm16(output_[1][i]);
    }
  }
  return STATUS_OK;
}

}  // namespace tovrane::atrac3plus

// Sound-unit syntax: gain points, tonal components and the quantised spectrum, scaled while they are read.

#include <algorithm>

#include "base/error.h"
#include "core/codec/atrac3.h"

namespace tovrane::atrac3 {
namespace {

/// Selector-1 pairs by code value.
constexpr i8 PAIRS[9][2] = {{0, 0}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
/// Selector-1 fixed-length 2-bit fields.
constexpr i8 PAIR_FIELD[4] = {0, 1, -2, -1};
/// Fixed-length mantissa widths by selector.
constexpr u32 FIXED_BITS[8] = {0, 0, 3, 3, 4, 4, 5, 6};

// Moves the low `bits` bits to the top of a 32-bit word, then shifts them back arithmetically so
// the top field bit becomes the sign. For bits = 3 and v = 6 (binary 110), the result is -2.
i32 sign_extend(u32 v, u32 bits) {
  return static_cast<i32>(v << (32 - bits)) >> (32 - bits);
}

// Bands up to and including bands_coded (0..3) each get a 3-bit point count, then a 4-bit level
// and a 5-bit location per point. Bands above bands_coded keep zero points. Locations must
// strictly rise within a band; otherwise the unit is returned half filled with
// STATUS_GAIN_LOCATION.
u8 read_gain(BitReader& r, u32 bands_coded, SoundUnit& unit) {
  for (u32 b = 0; b < NUM_QMF_BANDS; ++b) {
    GainInfo& g = unit.gain[b];
    g.num_points = 0;
    if (b > bands_coded) continue;
    g.num_points = static_cast<u8>(r.read_bits(3));
    for (u32 j = 0; j < g.num_points; ++j) {
      g.level[j] = static_cast<u8>(r.read_bits(4));
      g.location[j] = static_cast<u8>(r.read_bits(5));
      if (j > 0 && g.location[j] <= g.location[j - 1]) return STATUS_GAIN_LOCATION;
    }
  }
  return STATUS_OK;
}

// Reads up to 31 groups. Each group has band flags, a value count of 1..8, a quantiser q and a
// coding mode. Selector 3 reads the mode per group, while selectors 0 and 1 fix it to their low
// bit. Components are then read per 64-line block of each flagged band.
u8 read_tonal(BitReader& r, u32 bands_coded, SoundUnit& unit, const Tables& t) {
  unit.num_tonal = 0;
  const u32 groups = r.read_bits(5);
  if (groups == 0) return STATUS_OK;
  const u32 selector = r.read_bits(2);
  if (selector == 2) return STATUS_TONAL_MODE;
  for (u32 group = 0; group < groups; ++group) {
    bool band_flag[NUM_QMF_BANDS] = {};
    for (u32 b = 0; b <= bands_coded; ++b) band_flag[b] = r.read_bits(1) != 0;
    const u32 values = r.read_bits(3) + 1;
    const u32 q = r.read_bits(3);
    // Quantisers 0 and 1 are refused here, so read_mantissas only ever sees selectors 2..7 from
    // this path.
    if (q < 2) return STATUS_TONAL_QUANTISER;
    const u32 mode = selector == 3 ? r.read_bits(1) : selector & 1;
    const f32 inv_max = static_cast<f32>(INV_MAX[q]);
    // There are four 64-line blocks per band, so bands_coded = 1 gives k = 0..7, and k / 4 selects
    // the band flag.
    for (u32 k = 0; k < 4 * (bands_coded + 1); ++k) {
      if (!band_flag[k / 4]) continue;
      const u32 count = r.read_bits(3);
      for (u32 c = 0; c < count; ++c) {
        // Checked before each component is stored, so the tonal array is never written past
        // MAX_TONAL.
        if (unit.num_tonal == MAX_TONAL) return STATUS_TONAL_COUNT;
        const u32 sf = r.read_bits(6);
        TonalComponent& comp = unit.tonal[unit.num_tonal++];
        comp.position = 64 * k + r.read_bits(6);
        comp.count = std::min(values, NUM_LINES - comp.position);
        i32 mantissas[8];
        read_mantissas(r, q, mode, std::span(mantissas, comp.count));
        // The scale-factor entry times INV_MAX[q] turns the integer mantissas into spectral
        // amplitudes.
        const f32 scale = t.sf_table[sf] * inv_max;
        for (u32 j = 0; j < comp.count; ++j) comp.coefficients[j] = static_cast<f32>(mantissas[j]) * scale;
      }
    }
  }
  return STATUS_OK;
}

// All selectors are read first, then the scale-factor indices (only for nonzero selectors), then
// each coded subband's mantissas. This is the order the bit stream carries them. Subbands with
// selector 0 stay zero because the spectrum is cleared before filling.
void read_spectrum(BitReader& r, SoundUnit& unit, const Tables& t) {
  const u32 num_subbands = r.read_bits(5);
  const u32 mode = r.read_bits(1);
  u32 selectors[NUM_SUBBANDS];
  u32 sf_index[NUM_SUBBANDS] = {};
  for (u32 s = 0; s <= num_subbands; ++s) selectors[s] = r.read_bits(3);
  for (u32 s = 0; s <= num_subbands; ++s) {
    if (selectors[s] != 0) sf_index[s] = r.read_bits(6);
  }
  unit.spectrum.fill(0.0f);
  i32 mantissas[128];
  for (u32 s = 0; s <= num_subbands; ++s) {
    if (selectors[s] == 0) continue;
    const u32 first = SUBBAND_START[s];
    // The width is the gap between consecutive SUBBAND_START entries.
    const u32 count = SUBBAND_START[s + 1] - first;
    read_mantissas(r, selectors[s], mode, std::span(mantissas, count));
    const f32 scale = static_cast<f32>(INV_MAX[selectors[s]]) * t.sf_table[sf_index[s]];
    for (u32 j = 0; j < count; ++j) unit.spectrum[first + j] = static_cast<f32>(mantissas[j]) * scale;
  }
  // Rounds down to the band of the last coded subband's first line, not its end.
  unit.num_bands = (static_cast<i32>(SUBBAND_START[num_subbands]) - 1) >> 8;
}

}  // namespace

// Selector 1 yields values in pairs. In mode 0 the pair comes from code table 1 through PAIRS;
// otherwise a 4-bit field is split into two PAIR_FIELD indices. An odd span drops the last pair's
// second value. Selectors 2..7 give one value each, from the selector's code table or as a
// FIXED_BITS-wide signed field. Selector 0 or above 7 is fatal.
void read_mantissas(BitReader& r, u32 selector, u32 coding_mode, std::span<i32> out) {
  if (selector == 0 || selector > 7) fatal("atrac3: mantissa selector out of range");
  const Tables& t = tables();
  const size_t n = out.size();
  if (selector == 1) {
    for (size_t i = 0; i < n; i += 2) {
      i32 first;
      i32 second;
      if (coding_mode == 0) {
        const i32 code = r.read_code(t.code[1]);
        first = PAIRS[code][0];
        second = PAIRS[code][1];
      } else {
        const u32 bits = r.read_bits(4);
        // For bits = 0b1011 the high index is 2, giving -2, and the low index is 3, giving -1.
        first = PAIR_FIELD[bits >> 2];
        second = PAIR_FIELD[bits & 3];
      }
      out[i] = first;
      if (i + 1 < n) out[i + 1] = second;
    }
    return;
  }
  if (coding_mode == 0) {
    const CodeTable& table = t.code[selector];
    for (size_t i = 0; i < n; ++i) out[i] = r.read_code(table);
  } else {
    const u32 bits = FIXED_BITS[selector];
    for (size_t i = 0; i < n; ++i) out[i] = sign_extend(r.read_bits(bits), bits);
  }
}

std::array<u8, 4> read_matrix_selectors(BitReader& r) {
  std::array<u8, 4> s;
  for (u8& v : s) v = static_cast<u8>(r.read_bits(2));
  return s;
}

// Gain, tonal and spectrum data follow one another in the stream, so they must be read in this
// order. The tonal components are then added onto the spectrum, and num_bands is widened to cover
// the furthest tonal line.
u8 decode_sound_unit(BitReader& r, SoundUnit& unit) {
  const Tables& t = tables();
  const u32 bands_coded = r.read_bits(2);
  if (const u8 st = read_gain(r, bands_coded, unit); st != STATUS_OK) return st;
  if (const u8 st = read_tonal(r, bands_coded, unit, t); st != STATUS_OK) return st;
  read_spectrum(r, unit, t);
  u32 last = 0;
  for (u32 i = 0; i < unit.num_tonal; ++i) {
    const TonalComponent& c = unit.tonal[i];
    for (u32 j = 0; j < c.count; ++j) unit.spectrum[c.position + j] += c.coefficients[j];
    last = std::max(last, c.position + c.count);
  }
  // (last + 256) >> 8 counts bands up to the band holding line last - 1; for example, last = 300
  // gives 2.
  if (unit.num_tonal > 0) unit.num_bands = std::max(unit.num_bands, static_cast<i32>((last + 256) >> 8));
  return STATUS_OK;
}

}  // namespace tovrane::atrac3

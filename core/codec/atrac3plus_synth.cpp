// ATRAC3plus synthesis: dequantisation, power-compensation noise, stereo flags, a 256-point inverse MDCT per
// subband with switchable windows, gain control, overlap-add, tone waves and the 16-band inverse PQF.
// Every sum runs in a fixed order (the transforms are direct matrix products vectorised across outputs,
// never across the summed index), so the float results do not depend on the compiler.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "core/codec/atrac3plus_data.h"
#include "core/codec/atrac3plus_unit.h"

namespace tovrane::atrac3plus {

namespace {

using v4 = float __attribute__((vector_size(16)));

// Loading and storing through memcpy puts no alignment or aliasing demand on the float pointer.
v4 load4(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store4(float* p, v4 v) {
  std::memcpy(p, &v, sizeof v);
}

// sf(i) = m(i mod 3) × 2^(i div 3 − 5); every value is exact in a float.
constexpr std::array<float, 64> make_scale_factors() {
  // Index 5 is m[2] × 2^(1 − 5) = 1.414794921875 / 16, and index 63 is m[0] × 2^16. Repeated
  // doubling is exact, so the table matches the formula bit for bit.
  constexpr float m[3] = {0.891265869140625f, 1.1229248046875f, 1.414794921875f};
  std::array<float, 64> sf{};
  for (u32 i = 0; i < 64; ++i) {
    float p = 1.0f / 32.0f;
    for (u32 k = 0; k < i / 3; ++k) p *= 2.0f;
    sf[i] = m[i % 3] * p;
  }
  return sf;
}
constexpr std::array<float, 64> scale_factors = make_scale_factors();

// Indexed by word length. Entry 0 is never read, since units with word length 0 are skipped.
constexpr float mantissa_scale[8] = {0.0f,
                                     0.748016357421875f,
                                     0.448822021484375f,
                                     0.320587158203125f,
                                     0.20400238037109375f,
                                     0.14960479736328125f,
                                     0.072391510009765625f,
                                     0.0356197357177734375f};

constexpr float power_comp_level(u32 k) {
  return float(k) / 32.0f;
}
// Noise level per 4-bit power index, from 127/32 downward. Index 15 is 0, and add_noise skips that
// level entirely.
constexpr float power_comp_levels[16] = {
    power_comp_level(127), power_comp_level(101), power_comp_level(80), power_comp_level(64),
    power_comp_level(51),  power_comp_level(40),  power_comp_level(32), power_comp_level(25),
    power_comp_level(20),  power_comp_level(16),  power_comp_level(13), power_comp_level(10),
    power_comp_level(8),   power_comp_level(6),   power_comp_level(5),  power_comp_level(0)};

// Maps each subband to the power_levs entry that sets its noise level.
constexpr u8 power_group[NUM_SUBBANDS] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4};

// Inverse-PQF coefficients as the synthesis loop reads them: columns 0..7 in order, and columns 15..8 so that
// the upper half of the outputs comes from the same history lanes in the same order.
struct IpqfCoeffs {
  alignas(16) float c1_lo[12][8];
  alignas(16) float c2_lo[12][8];
  alignas(16) float c1_hi[12][8];
  alignas(16) float c2_hi[12][8];
};

// The hi tables hold columns 15..8 so the upper eight outputs can be summed over the same history
// rows as the lower eight and then written in reverse.
IpqfCoeffs make_ipqf_coeffs() {
  IpqfCoeffs c;
  for (u32 t = 0; t < 12; ++t) {
    for (u32 i = 0; i < 8; ++i) {
      c.c1_lo[t][i] = ipqf_c1[t][i];
      c.c2_lo[t][i] = ipqf_c2[t][i];
      c.c1_hi[t][i] = ipqf_c1[t][15 - i];
      c.c2_hi[t][i] = ipqf_c2[t][15 - i];
    }
  }
  return c;
}

struct AllTables {
  Tables tables;
  IpqfCoeffs ipqf;
};

// Set only inside build_tables, which call_once runs a single time. tables() reads the pointer
// only after call_once returns, so concurrent first callers see finished tables.
AllTables* all_tables = nullptr;
std::once_flag tables_once;

void build_tables() {
  static AllTables storage;
  Tables& t = storage.tables;
  const double pi = std::numbers::pi;
  for (u32 k = 0; k < 128; ++k) {
    // IMDCT matrix of 128 spectral lines by 256 outputs.
    for (u32 n = 0; n < 256; ++n) t.imdct[k][n] = float(std::cos(pi / 128 * (n + 64.5) * (k + 0.5)));
  }
  for (u32 j = 0; j < 16; ++j) {
    // A 16 × 16 matrix that mixes subband samples into the PQF history, scaled by −1/1024.
    for (u32 r = 0; r < 16; ++r) t.ipqf[j][r] = float(-std::cos(pi / 16 * (r + 16.5) * (j + 0.5)) / 1024);
  }
  // One sine period over 2048 entries. Wave phases index it modulo 2048.
  for (u32 i = 0; i < 2048; ++i) t.sine[i] = float(std::sin(2 * pi * i / 2048));
  for (u32 i = 0; i < 128; ++i) t.long_window[i] = float(std::sin(pi * (i + 0.5) / 256));
  for (u32 i = 0; i < 64; ++i) t.short_window[i] = float(std::sin(pi * (i + 0.5) / 128));
  for (u32 i = 0; i < 256; ++i) t.hann[i] = float((1 - std::cos(2 * pi * i / 256)) / 2);
  // amplitude[i] = 2^((i − 3)/4), so index 7 gives 2.
  for (u32 i = 0; i < 64; ++i) t.amplitude[i] = float(std::exp2((double(i) - 3) / 4));
  // gain_step[d + 15] = 2^(−d/4) for level differences −15..15, so four steps span the whole
  // difference.
  for (i32 d = -15; d <= 15; ++d) t.gain_step[d + 15] = float(std::exp2(-double(d) / 4));
  storage.ipqf = make_ipqf_coeffs();
  all_tables = &storage;
}

const AllTables& tables() {
  std::call_once(tables_once, build_tables);
  return *all_tables;
}

float pow2(i32 e) {
  return std::ldexp(1.0f, e);
}

// y = C × x over 256 outputs, each sum taken in order of k from −0.0.
void imdct(const Tables& t, const float* x, float* y) {
  // Computes 32 outputs per pass in eight vector accumulators, and each output's sum runs over k
  // in order.
  for (u32 nb = 0; nb < 256; nb += 32) {
    v4 acc[8];
    for (v4& a : acc) a = v4{-0.0f, -0.0f, -0.0f, -0.0f};
    for (u32 k = 0; k < 128; ++k) {
      const v4 xk = {x[k], x[k], x[k], x[k]};
      const float* c = &t.imdct[k][nb];
      for (u32 j = 0; j < 8; ++j) acc[j] += load4(c + 4 * j) * xk;
    }
    for (u32 j = 0; j < 8; ++j) store4(y + nb + 4 * j, acc[j]);
  }
}

// Sums a band's waves over 128 samples, then applies the envelope. region is 0 or 128 in the calls
// shown, and it shifts both the phase origin and the envelope positions by that many samples.
void waves_synth_with(const Tables& t, std::span<const Wave> waves, u32 region, const Envelope& env,
                      bool invert, std::span<float, SUBBAND_SAMPLES> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  for (const Wave& w : waves) {
    const float amp = t.amplitude[w.amp_sf];
    const u32 inc = w.freq_index;
    // For example, phase_index 2, freq_index 10 and region 0 give 128 − 128 × 10 = −1152, which
    // wraps to 896. With region 128 the start is 128.
    u32 pos = (w.phase_index * 64 - (region ^ 128) * inc) & 2047;
    for (u32 i = 0; i < SUBBAND_SAMPLES; ++i) {
      out[i] += t.sine[pos] * amp;
      pos = (pos + inc) & 2047;
    }
  }
  if (invert) {
    for (float& v : out) v = -v;
  }
  auto scale = [&](i32 index, float by) {
    // Indices outside the block are ignored, so a ramp may straddle either edge.
    if (index >= 0 && index < i32(SUBBAND_SAMPLES)) out[index] *= by;
  };
  if (env.has_start_point) {
    // Envelope positions count 4-sample steps, so start_pos 10 with region 0 is sample 40.
    const i32 p = 4 * env.start_pos - i32(region);
    // Samples before the start are silenced, and the next four are ramped up by hann[0], hann[32],
    // hann[64] and hann[96].
    if (p >= 1 && p <= i32(SUBBAND_SAMPLES)) std::fill_n(out.begin(), p, 0.0f);
    // A stop point at the same position skips the rising ramp.
    if (!(env.has_stop_point && env.stop_pos == env.start_pos)) {
      for (i32 k = 0; k < 4; ++k) scale(p + k, t.hann[32 * k]);
    }
  }
  if (env.has_stop_point) {
    // The stop ramp applies the same Hann values in descending order to the four samples before p,
    // and everything from p on is zeroed.
    const i32 p = 4 * env.stop_pos + 4 - i32(region);
    for (i32 k = 0; k < 4; ++k) scale(p - 4 + k, t.hann[96 - 32 * k]);
    if (p < i32(SUBBAND_SAMPLES)) std::fill(out.begin() + std::max(p, 0), out.end(), 0.0f);
  }
}

// Gain exponent that keeps the noise of a subband below the level its gain points reach.
i32 noise_gain_exponent(const GainInfo& prev, const GainInfo& cur) {
  // For example, a current first level of 4 gives a = 2. A previous level of 3 then gives 2 + 3 =
  // 5, and a current level of 4 gives only 2, so g = 5. The result is never below 0.
  const i32 a = cur.num_points ? 6 - cur.lev_code[0] : 0;
  i32 g = 0;
  for (u32 i = 0; i < prev.num_points; ++i) g = std::max(g, a + 6 - prev.lev_code[i]);
  for (u32 i = 0; i < cur.num_points; ++i) g = std::max(g, 6 - cur.lev_code[i]);
  return g;
}

// Adds pseudo-random noise to coded units in subbands whose power level is not 15. It runs before
// the channel swap and negation.
void add_noise(const ChannelUnit& unit, const SynthState& state, Spectrum& spectrum, u32 channels) {
  // The seed is the sum of both channels' scale-factor indices over the used units.
  i32 rng = 0;
  for (u32 q = 0; q < unit.used_quant_units; ++q)
    rng += unit.channels[0].qu_sf_idx[q] + unit.channels[1].qu_sf_idx[q];
  for (u32 ch = 0; ch < channels; ++ch) {
    const ChannelParams& own = unit.channels[ch];
    for (u32 sb = 0; sb < unit.num_coded_subbands; ++sb) {
      // Each subband starts 128 entries further into the noise table, aligned to 4, so the offset
      // stays in 0..1020.
      const u32 rng_sb = u32(rng + 128 * i32(sb)) & 0x3FC;
      // In a swapped subband the power level and gain come from the other channel, while word
      // lengths and scale factors stay this channel's own.
      const u32 s = channels == 2 && unit.swap_channels[sb] ? 1 - ch : ch;
      const u32 level = unit.channels[s].power_levs[power_group[sb]];
      if (level == 15) continue;
      const i32 g = noise_gain_exponent(state.prev_gain[s][sb], unit.channels[s].gain[sb]);
      const float level_scale = power_comp_levels[level] / pow2(g);
      // Subband 0 skips its first two quant units.
      for (u32 q = subband_to_qu[sb] + (sb == 0 ? 2u : 0u); q < subband_to_qu[sb + 1]; ++q) {
        const i32 wl = own.qu_wordlen[q];
        if (wl <= 0) continue;
        // Noise per unit is the dequantisation scale divided by 2^wl, so longer word lengths get
        // less noise. It is then reduced by 2^g from the gain points.
        const float v = scale_factors[own.qu_sf_idx[q]] * mantissa_scale[wl] / pow2(wl) * level_scale;
        const u32 p0 = qu_to_spec_pos[q];
        for (u32 i = 0; i < qu_to_spec_pos[q + 1] - p0; ++i)
          spectrum[ch][p0 + i] += noise_table[(rng_sb + i) & 0x3FF] * v;
      }
    }
  }
}

// Each point holds its gain from the end of the previous one and then moves towards the next level over 4
// samples; samples after the last point keep their value.
void gain_points(const Tables& t, const GainInfo& prev, std::span<float, SUBBAND_SAMPLES> out) {
  u32 stop = 0;
  for (u32 k = 0; k < prev.num_points; ++k) {
    // gl is this point's gain. d runs to the next point's level, or to level 6 (gain 1) after the
    // last point.
    const float gl = pow2(6 - prev.lev_code[k]);
    const i32 d = k + 1 < prev.num_points ? prev.lev_code[k + 1] - prev.lev_code[k] : 6 - prev.lev_code[k];
    const float step = t.gain_step[d + 15];
    // Locations count 4-sample steps and are clamped to the block.
    const u32 p = std::min<u32>(4 * u32(prev.loc_code[k]), SUBBAND_SAMPLES);
    u32 l = stop;
    // A point located before the end of the previous ramp starts its own ramp right after that
    // ramp.
    if (stop < p) {
      for (u32 i = stop; i < p; ++i) out[i] *= gl;
      l = p;
    }
    float m = gl;
    // For example, level 4 at location 2 multiplies samples 0..7 by 4. Samples 8..11 are then
    // multiplied by 4, 4·2^(−1/2), 2 and 2^(1/2), on the way to 1.
    for (u32 i = l; i < l + 4 && i < SUBBAND_SAMPLES; ++i) {
      out[i] *= m;
      m *= step;
    }
    stop = l + 4;
  }
}

// Inverse transform, windows, overlap-add and gain control of one subband into `time`.
void synth_subband(const Tables& t, const ChannelUnit& unit, SynthState& state, const Spectrum& spectrum,
                   u32 ch, u32 sb, float* time) {
  // The subband owns 128 spectrum lines, 128 time samples and 128 overlap samples, all at the same
  // base.
  const u32 base = SUBBAND_SAMPLES * sb;
  float* overlap = &state.overlap[ch][base];
  alignas(16) float x[128];
  alignas(16) float y[256];
  const float* lines = &spectrum[ch][base];
  if (sb & 1) {
    // Odd subbands read their lines in reverse order.
    for (u32 k = 0; k < 128; ++k) x[k] = lines[127 - k];
  } else {
    std::copy_n(lines, 128, x);
  }
  imdct(t, x, y);

  // The rising half uses the previous frame's window shape. A short window means 32 zeros, a
  // 64-sample sine rise at 32..95, and samples 96..127 left unchanged.
  if (state.prev_wnd_shape[ch][sb]) {
    std::fill_n(y, 32, 0.0f);
    for (u32 i = 0; i < 64; ++i) y[32 + i] *= t.short_window[i];
  } else {
    for (u32 i = 0; i < 128; ++i) y[i] *= t.long_window[i];
  }
  // The falling half uses this frame's shape, mirrored: 128..159 unchanged, the fall at 160..223
  // and zeros from 224.
  if (unit.channels[ch].wnd_shape[sb]) {
    for (u32 i = 0; i < 64; ++i) y[160 + i] *= t.short_window[63 - i];
    std::fill_n(y + 224, 32, 0.0f);
  } else {
    for (u32 i = 0; i < 128; ++i) y[128 + i] *= t.long_window[127 - i];
  }

  const GainInfo& cur = unit.channels[ch].gain[sb];
  // Only the new half is scaled by this frame's first gain level. The stored overlap is added as
  // it is.
  const float scale = cur.num_points ? pow2(6 - cur.lev_code[0]) : 1.0f;
  for (u32 i = 0; i < 128; ++i) time[base + i] = overlap[i] + y[i] * scale;

  // The previous frame's gain points then shape the whole overlap-added block, so they must come
  // after the sum.
  gain_points(t, state.prev_gain[ch][sb], std::span<float, SUBBAND_SAMPLES>(time + base, SUBBAND_SAMPLES));
  // The second half is kept unscaled for the next frame's overlap.
  std::copy_n(y + 128, 128, overlap);
}

// Tones of one subband: the end of the previous frame's waves and the start of this frame's, cross-faded.
void synth_tones(const Tables& t, ChannelUnit& unit, const SynthState& state, u32 ch, u32 sb, float* time) {
  // now is the previous frame's band and next is this frame's.
  const ToneBand& now = state.prev_tones.bands[ch][sb];
  ToneBand& next = unit.tones.bands[ch][sb];
  if (now.num_wavs == 0 && next.num_wavs == 0) return;

  Envelope env;
  // A start point from this frame is pushed 32 positions on. env.start_pos is then at least 32, so
  // has_r2 below fails and this frame's waves add nothing to this block.
  if (next.pend_env.has_start_point && next.pend_env.start_pos < next.pend_env.stop_pos) {
    env.has_start_point = true;
    env.start_pos = next.pend_env.start_pos + 32;
  } else {
    env.has_start_point = now.pend_env.has_start_point;
    env.start_pos = now.pend_env.has_start_point ? now.pend_env.start_pos : 0;
  }
  // The previous frame's stop is used only if it is not before the start. Otherwise this frame's
  // stop, moved 32 positions on, is used, or no stop with stop_pos 64.
  if (now.pend_env.has_stop_point && now.pend_env.stop_pos >= env.start_pos) {
    env.has_stop_point = true;
    env.stop_pos = now.pend_env.stop_pos;
  } else if (next.pend_env.has_stop_point) {
    env.has_stop_point = true;
    env.stop_pos = next.pend_env.stop_pos + 32;
  } else {
    env.has_stop_point = false;
    env.stop_pos = 64;
  }
  // Stored as this band's curr_env. The r1 path reads curr_env from the previous frame's band.
  next.curr_env = env;

  alignas(16) float r1[SUBBAND_SAMPLES];
  alignas(16) float r2[SUBBAND_SAMPLES];
  // The previous waves play only if their envelope stops at position 32 or later. They run with
  // region 128, and this frame's waves with region 0.
  const bool has_r1 = now.num_wavs > 0 && now.curr_env && now.curr_env->stop_pos >= 32;
  const bool has_r2 = next.num_wavs > 0 && env.start_pos < 32;
  if (has_r1) {
    const std::span<const Wave> waves(&state.prev_tones.waves[now.start_index], now.num_wavs);
    // The invert_phase flag negates the waves of channel 1 only.
    waves_synth_with(t, waves, 128, *now.curr_env, ch == 1 && state.prev_tones.invert_phase[sb], r1);
  }
  if (has_r2) {
    const std::span<const Wave> waves(&unit.tones.waves[next.start_index], next.num_wavs);
    waves_synth_with(t, waves, 0, env, ch == 1 && unit.tones.invert_phase[sb], r2);
  }

  float* out = time + SUBBAND_SAMPLES * sb;
  if (has_r1 && has_r2) {
    // When both are present, the old waves fade out on the falling Hann half and the new ones fade
    // in on the rising half.
    for (u32 i = 0; i < 128; ++i) out[i] = (out[i] + r1[i] * t.hann[128 + i]) + r2[i] * t.hann[i];
  } else if (has_r1) {
    // Envelopes with their own stop or start point are added without the cross-fade window.
    if (now.curr_env->has_stop_point) {
      for (u32 i = 0; i < 128; ++i) out[i] += r1[i];
    } else {
      for (u32 i = 0; i < 128; ++i) out[i] += r1[i] * t.hann[128 + i];
    }
  } else if (has_r2) {
    if (env.has_start_point) {
      for (u32 i = 0; i < 128; ++i) out[i] += r2[i];
    } else {
      for (u32 i = 0; i < 128; ++i) out[i] += r2[i] * t.hann[i];
    }
  }
}

// Joins the 16 subbands of `time` into 2048 samples.
void ipqf(const AllTables& at, IpqfHistory& h, const float* time, float* out) {
  // For each of the 128 sample slots, 16 subband values are mixed by t.ipqf and pushed into the
  // 24-row history. Then 12 taps per buffer produce 16 output samples, 2048 in all.
  const Tables& t = at.tables;
  const IpqfCoeffs& c = at.ipqf;
  u32 pos = h.pos;
  for (u32 s = 0; s < SUBBAND_SAMPLES; ++s) {
    v4 o[4] = {};
    for (u32 j = 0; j < 16; ++j) {
      const float v = time[SUBBAND_SAMPLES * j + s];
      const v4 tj = {v, v, v, v};
      for (u32 r = 0; r < 4; ++r) o[r] += load4(&t.ipqf[j][4 * r]) * tj;
    }
    alignas(16) float of[16];
    for (u32 r = 0; r < 4; ++r) store4(of + 4 * r, o[r]);
    for (u32 i = 0; i < 8; ++i) {
      // Mixed outputs 8..15 go to buf1 in order, and outputs 7..0 go to buf2 reversed.
      h.buf1[pos][i] = of[8 + i];
      h.buf2[pos][i] = of[7 - i];
    }

    v4 lo[2] = {};
    v4 hi[2] = {};
    for (u32 tap = 0; tap < 12; ++tap) {
      // buf1 is read at even offsets from pos and buf2 at odd offsets, so the 12 taps of each
      // together cover all 24 rows.
      const float* b2 = h.buf2[(pos + 1 + 2 * tap) % 24].data();
      const float* b1 = h.buf1[(pos + 2 * tap) % 24].data();
      for (u32 half = 0; half < 2; ++half) {
        const v4 x2 = load4(b2 + 4 * half);
        const v4 x1 = load4(b1 + 4 * half);
        lo[half] += x2 * load4(&c.c2_lo[tap][4 * half]) + x1 * load4(&c.c1_lo[tap][4 * half]);
        hi[half] += x2 * load4(&c.c2_hi[tap][4 * half]) + x1 * load4(&c.c1_hi[tap][4 * half]);
      }
    }
    float* dst = out + 16 * s;
    alignas(16) float hv[8];
    store4(dst, lo[0]);
    store4(dst + 4, lo[1]);
    store4(hv, hi[0]);
    store4(hv + 4, hi[1]);
    // The upper eight outputs are written reversed, matching the reversed hi coefficient columns.
    for (u32 i = 0; i < 8; ++i) dst[15 - i] = hv[i];
    // pos steps back one row mod 24, so the newest row sits at pos and older rows at higher
    // offsets. h.pos carries the position to the next call.
    pos = (pos + 23) % 24;
  }
  h.pos = pos;
}

}  // namespace

// Builds the shared tables on first use and returns them.
const Tables& init_tables() {
  return tables().tables;
}

void waves_synth(std::span<const Wave> waves, u32 region, const Envelope& env, bool invert,
                 std::span<float, SUBBAND_SAMPLES> out) {
  waves_synth_with(tables().tables, waves, region, env, invert, out);
}

void apply_gain_points(const GainInfo& prev, std::span<float, SUBBAND_SAMPLES> samples) {
  gain_points(tables().tables, prev, samples);
}

// Per frame: dequantise, add noise and apply the stereo swap and negation. Then, for each channel,
// run every subband's IMDCT and overlap-add, add tones, and join the subbands with the inverse PQF
// into output.
void synthesize(ChannelUnit& unit, SynthState& state, Spectrum& spectrum, Spectrum& output, u32 channels) {
  const AllTables& at = tables();
  const Tables& t = at.tables;

  for (u32 ch = 0; ch < channels; ++ch) {
    // The float spectrum is cleared every frame. A muted unit still runs through synthesis with a
    // zero spectrum, which keeps the overlap and filter history moving.
    std::fill(spectrum[ch].begin(), spectrum[ch].end(), 0.0f);
    if (unit.mute) continue;
    const ChannelParams& chan = unit.channels[ch];
    for (u32 q = 0; q < unit.used_quant_units; ++q) {
      const i32 wl = chan.qu_wordlen[q];
      if (wl <= 0) continue;
      // Each coefficient is the quantised integer × scale_factors[sf] × mantissa_scale[wl].
      const float scale = scale_factors[chan.qu_sf_idx[q]] * mantissa_scale[wl];
      for (u32 p = qu_to_spec_pos[q]; p < qu_to_spec_pos[q + 1]; ++p)
        spectrum[ch][p] = float(chan.spectrum[p]) * scale;
    }
  }

  if (!unit.mute) {
    // Noise goes in before the swap and negation below, so both also apply to it.
    add_noise(unit, state, spectrum, channels);
    for (u32 sb = 0; sb < unit.num_coded_subbands; ++sb) {
      const u32 base = SUBBAND_SAMPLES * sb;
      // A swapped subband exchanges the two channels' 128 lines. Negation then flips channel 1's
      // lines, which after a swap are channel 0's former lines.
      if (unit.swap_channels[sb]) {
        std::swap_ranges(&spectrum[0][base], &spectrum[0][base] + SUBBAND_SAMPLES, &spectrum[1][base]);
      }
      if (unit.negate_coeffs[sb]) {
        for (u32 i = 0; i < SUBBAND_SAMPLES; ++i) spectrum[1][base + i] = -spectrum[1][base + i];
      }
    }
  }

  // Tones run when either this frame or the previous one has them, since the previous waves can
  // still sound in this block.
  const bool tones = unit.tones.tones_present || state.prev_tones.tones_present;
  alignas(16) float time[SAMPLES_PER_FRAME];
  for (u32 ch = 0; ch < channels; ++ch) {
    std::fill_n(time, SAMPLES_PER_FRAME, 0.0f);
    for (u32 sb = 0; sb < NUM_SUBBANDS; ++sb) {
      if (sb >= unit.num_subbands) {
        // Subbands at or above num_subbands are not synthesised and their overlap is cleared, so a
        // band that returns later starts from silence.
        std::fill_n(&state.overlap[ch][SUBBAND_SAMPLES * sb], SUBBAND_SAMPLES, 0.0f);
        continue;
      }
      synth_subband(t, unit, state, spectrum, ch, sb, time);
    }
    if (tones) {
      // Tones are added after all subbands, into the same time buffer, before the inverse PQF.
      for (u32 sb = 0; sb < unit.num_subbands; ++sb) synth_tones(t, unit, state, ch, sb, time);
    }
    ipqf(at, state.ipqf[ch], time, output[ch].data());
  }
}

}  // namespace tovrane::atrac3plus

// Signal reconstruction: per-band IMDCT, window, gain compensation and overlap; joint-stereo unmixing and
// weighting; the two-band QMF synthesis stage; conversion to 16 bits. All f32, sums in the order written.

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "core/codec/atrac3.h"

namespace tovrane::atrac3 {
namespace {

/// Half of the 512 outputs of the band's IMDCT, the rest mirrored, then windowed.
void imdct_band(const Tables& t, const f32* lines, bool reversed, f32* y) {
  f32 x[BAND_LINES];
  // Odd bands (833) arrive with their lines in reverse order, so they are flipped before the
  // transform.
  for (u32 j = 0; j < BAND_LINES; ++j) x[j] = reversed ? lines[BAND_LINES - 1 - j] : lines[j];
  // Each row sum runs over m in order; the rows advance side by side.
  f32 d[BAND_LINES];
  // -0.0 is the exact additive identity in IEEE arithmetic, so each sum equals one started from
  // its first product, including that product's sign.
  std::fill(std::begin(d), std::end(d), -0.0f);
  for (u32 m = 0; m < BAND_LINES; ++m) {
    const f32 xm = x[m];
    const f32* col = t.imdct_matrix[m].data();
    for (u32 r = 0; r < BAND_LINES; ++r) d[r] += xm * col[r];
  }
  // The 256 computed rows fill all 512 outputs by symmetry. Row 0 gives y[0] = -d[0] and y[255] =
  // d[0]. Row 128 gives both y[256] and y[511] as -d[128].
  for (u32 r = 0; r < 128; ++r) {
    y[r] = -d[r];
    y[255 - r] = d[r];
  }
  for (u32 r = 128; r < 256; ++r) {
    const u32 a = r + 128;
    y[a] = -d[r];
    y[767 - a] = -d[r];
  }
  for (u32 n = 0; n < 2 * BAND_LINES; ++n) y[n] *= t.window[n];
}

/// The gain curve of the previous frame's points over one band.
void gain_curve(const Tables& t, const GainInfo& g, f32* curve) {
  // Lines before the first point keep the first point's level. Lines after the last ramp stay at
  // 1.
  std::fill(curve, curve + BAND_LINES, 1.0f);
  u32 p = 0;
  for (u32 j = 0; j < g.num_points; ++j) {
    const i32 l = g.level[j];
    // The last point ramps toward level 4, whose factor 2^(4-4) is 1, matching the 1.0 of the
    // band's remainder. For level 2 the ramp runs 4, 4·2^-0.25, … down to about 1.19.
    const i32 next = j + 1 < g.num_points ? g.level[j + 1] : 4;
    const f32 lev = std::ldexp(1.0f, 4 - l);
    const f32 step = t.gain_step[next - l + 15];
    const u32 start = 8u * g.location[j];
    for (u32 i = p; i < start; ++i) curve[i] = lev;
    const u32 k = std::max(p, start);
    if (k < BAND_LINES) curve[k] = lev;
    for (u32 s = 1; s < 8 && k + s < BAND_LINES; ++s) curve[k + s] = curve[k + s - 1] * step;
    p = k + 8;
  }
}

/// Matrix coefficients (left, right) by selector, for the interpolated start of a band.
constexpr f32 MATRIX[4][2] = {{0.0f, 2.0f}, {2.0f, 2.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}};

// Level 7 means no weighting. Otherwise a = level/7 and u = sqrt(2 - a²), so a² + u² = 2, and flag
// decides which output gets the smaller weight. Level 0 gives 0 and about 1.414.
void weights(const Weighting& w, f32& first, f32& second) {
  if (w.level == 7) {
    first = second = 1.0f;
    return;
  }
  const f32 a = static_cast<f32>(w.level) / 7.0f;
  const f32 u = std::sqrt(2.0f - a * a);
  first = w.flag ? u : a;
  second = w.flag ? a : u;
}

}  // namespace

void synth_channel(ChannelUnit& state, const SoundUnit& unit, std::span<f32, NUM_LINES> work) {
  const Tables& t = tables();
  f32 y[2 * BAND_LINES];
  f32 g[BAND_LINES];
  for (u32 b = 0; b < NUM_QMF_BANDS; ++b) {
    // Bands above num_bands contribute silence but still pass through overlap and gain, so last
    // frame's tail is still output; num_bands -1 silences the new half of all four bands.
    if (static_cast<i32>(b) > unit.num_bands) {
      std::fill(std::begin(y), std::end(y), 0.0f);
    } else {
      imdct_band(t, unit.spectrum.data() + BAND_LINES * b, (b & 1) != 0, y);
    }
    const GainInfo& now = unit.gain[b];
    // The current frame's first gain level scales the new half: level 4 gives 1, level 0 gives 16.
    const f32 scale = now.num_points > 0 ? std::ldexp(1.0f, 4 - now.level[0]) : 1.0f;
    // The curve uses the previous frame's points, because prev_gain is replaced only after every
    // band is done.
    gain_curve(t, state.prev_gain[b], g);
    f32* out = work.data() + BAND_LINES * b;
    const f32* ov = state.overlap[b].data();
    // Output is (overlap + first half × scale) × curve; the second half becomes the next frame's
    // overlap unscaled.
    for (u32 n = 0; n < BAND_LINES; ++n) out[n] = (ov[n] + y[n] * scale) * g[n];
    std::copy(y + BAND_LINES, y + 2 * BAND_LINES, state.overlap[b].begin());
  }
  state.prev_gain = unit.gain;
}

void unmix_joint_stereo(const JointHistory& h, std::span<f32, NUM_LINES> left,
                        std::span<f32, NUM_LINES> right) {
  for (u32 b = 0; b < NUM_QMF_BANDS; ++b) {
    // Only the two older entries, [0] and [1], are read here; the newest, [2], takes part one
    // frame later.
    const u32 s = h.selectors[0][b] & 3;
    const u32 t = h.selectors[1][b] & 3;
    f32* L = left.data() + BAND_LINES * b;
    f32* R = right.data() + BAND_LINES * b;
    u32 k = 0;
    if (s != t) {
      for (; k < 8; ++k) {
        const f32 f = static_cast<f32>(k) * 0.125f;
        const f32 cl = (MATRIX[t][0] - MATRIX[s][0]) * f + MATRIX[s][0];
        const f32 cr = (MATRIX[t][1] - MATRIX[s][1]) * f + MATRIX[s][1];
        const f32 x = L[k];
        const f32 z = R[k];
        L[k] = cr * z + cl * x;
        R[k] = 2.0f * x - L[k];
      }
    }
    for (; k < BAND_LINES; ++k) {
      const f32 x = L[k];
      const f32 z = R[k];
      // Past the blend only the current selector matters; 2 and 3 share the plain
      // sum-and-difference form.
      switch (t) {
        case 0:
          L[k] = z + z;
          R[k] = (x - z) + (x - z);
          break;
        case 1:
          L[k] = (x + z) + (x + z);
          R[k] = z * -2.0f;
          break;
        default:
          L[k] = x + z;
          R[k] = x - z;
          break;
      }
    }
  }

  // Weighting is skipped when both older entries hold level 7, the neutral level.
  if (h.weighting[0].level == 7 && h.weighting[1].level == 7) return;
  f32 a0, b0, a1, b1;
  weights(h.weighting[0], a0, b0);
  weights(h.weighting[1], a1, b1);
  // Band 0 is never weighted. In bands 1..3 the first 8 left lines ramp between the older frame's
  // two weights, and the first 8 right lines ramp between the newer frame's two. After that, left
  // and right hold the newer frame's first and second weights.
  for (u32 b = 1; b < NUM_QMF_BANDS; ++b) {
    f32* L = left.data() + BAND_LINES * b;
    f32* R = right.data() + BAND_LINES * b;
    for (u32 k = 0; k < 8; ++k) {
      const f32 f = static_cast<f32>(k) * 0.125f;
      L[k] *= (b0 - a0) * f + a0;
      R[k] *= (b1 - a1) * f + a1;
    }
    for (u32 k = 8; k < BAND_LINES; ++k) {
      L[k] *= a1;
      R[k] *= b1;
    }
  }
}

void qmf_synth(std::span<const f32> lo, std::span<const f32> hi, std::span<f32, QMF_DELAY> delay,
               std::span<f32> out) {
  constexpr size_t MAX_N = 512;
  const size_t n = lo.size();
  // Capping n at 512 keeps the stack buffer t within 2 × 512 + 46 entries.
  if (n > MAX_N || hi.size() != n || out.size() != 2 * n) fatal("atrac3: QMF stage sizes");
  const f32* w = tables().qmf_window.data();
  f32 t[2 * MAX_N + QMF_DELAY];
  // t starts with the 46 samples kept from the previous call, so the 48-tap filter spans the call
  // boundary.
  std::copy(delay.begin(), delay.end(), t);
  for (size_t i = 0; i < n; ++i) {
    // Each low/high pair becomes a sum and a difference, interleaved.
    t[QMF_DELAY + 2 * i] = lo[i] + hi[i];
    t[QMF_DELAY + 2 * i + 1] = lo[i] - hi[i];
  }
  // Output pair m filters the 48 entries from t[2m]: even taps sum into e and odd taps into o, and
  // o is written first.
  for (size_t m = 0; m < n; ++m) {
    const f32* p = t + 2 * m;
    f32 e = 0.0f;
    f32 o = 0.0f;
    for (u32 k = 0; k < QMF_TAPS / 2; ++k) {
      e += p[2 * k] * w[2 * k];
      o += p[2 * k + 1] * w[2 * k + 1];
    }
    out[2 * m] = o;
    out[2 * m + 1] = e;
  }
  // The last 46 entries are kept; for n = 256 that is t[512..557].
  std::copy(t + 2 * n, t + 2 * n + QMF_DELAY, delay.begin());
}

i16 to_pcm(f32 v) {
  const f32 r = std::round(v);
  // A value of 32767.5 rounds to 32768 and is clamped.
  if (r >= 32767.0f) return 32767;
  if (!(r > -32768.0f)) return -32768;  // NaN included
  return static_cast<i16>(r);
}

}  // namespace tovrane::atrac3

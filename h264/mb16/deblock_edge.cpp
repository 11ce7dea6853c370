// The deblocking edge kernels: one luma edge of 16 sample lines, or the Cb and Cr edges of 8 lines each.
//
// The plain forms evaluate the sample equations line by line. The lane forms put the 16 lines of an edge
// (luma) or the 8 + 8 lines of both chroma edges side by side in SSE2 lanes: a horizontal edge reads its rows
// directly, a vertical one is transposed in and out. Each lane computes in 16 bits what its line computes in
// ints, and the masks keep the bytes of lines that are not filtered, so the bytes are the plain forms' own.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264/mb16/deblock.h"
#include "h264/mb16/recon_inl.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovrane::mb16 {

EdgeThresholds edge_thresholds(i32 qp_av, i32 offset_a, i32 offset_b) {
  const u32 a = static_cast<u32>(std::clamp(qp_av + offset_a, 0, 51));
  const u32 b = static_cast<u32>(std::clamp(qp_av + offset_b, 0, 51));
  return {DEBLOCK_ALPHA[a], DEBLOCK_BETA[b], a};
}

namespace {

// ---- Plain forms ----

// Filters one sample line across an edge; q points at q0, `step` leads from q0 to q1 (p0 is at -step).
template <bool Luma>
void filter_line(u8* q, std::ptrdiff_t step, u8 bs, const EdgeThresholds& t) {
  const i32 p0 = q[-step];
  const i32 p1 = q[-2 * step];
  const i32 q0 = q[0];
  const i32 q1 = q[step];
  if (!(std::abs(p0 - q0) < t.alpha && std::abs(p1 - p0) < t.beta && std::abs(q1 - q0) < t.beta)) return;
  if (bs < 4) {
    const i32 tc0 = DEBLOCK_TC0[t.index_a][bs - 1];
    if constexpr (Luma) {
      const i32 p2 = q[-3 * step];
      const i32 q2 = q[2 * step];
      const bool ap = std::abs(p2 - p0) < t.beta;
      const bool aq = std::abs(q2 - q0) < t.beta;
      const i32 tc = tc0 + ap + aq;
      const i32 delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
      q[-step] = detail::clip(p0 + delta);
      q[0] = detail::clip(q0 - delta);
      if (ap)
        q[-2 * step] =
            static_cast<u8>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1, -tc0, tc0));
      if (aq)
        q[step] = static_cast<u8>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1, -tc0, tc0));
    } else {
      const i32 tc = tc0 + 1;
      const i32 delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
      q[-step] = detail::clip(p0 + delta);
      q[0] = detail::clip(q0 - delta);
    }
    return;
  }
  if constexpr (Luma) {
    const i32 p2 = q[-3 * step];
    const i32 p3 = q[-4 * step];
    const i32 q2 = q[2 * step];
    const i32 q3 = q[3 * step];
    const bool near = std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
    if (std::abs(p2 - p0) < t.beta && near) {
      q[-step] = static_cast<u8>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      q[-2 * step] = static_cast<u8>((p2 + p1 + p0 + q0 + 2) >> 2);
      q[-3 * step] = static_cast<u8>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      q[-step] = static_cast<u8>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (std::abs(q2 - q0) < t.beta && near) {
      q[0] = static_cast<u8>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      q[step] = static_cast<u8>((p0 + q0 + q1 + q2 + 2) >> 2);
      q[2 * step] = static_cast<u8>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      q[0] = static_cast<u8>((2 * q1 + q0 + p1 + 2) >> 2);
    }
  } else {
    q[-step] = static_cast<u8>((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = static_cast<u8>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// `lines` sample lines from `first` (q0 of line 0); line i takes the strength of segment i / (lines / 4).
template <bool Luma>
void filter_lines(u8* first, std::ptrdiff_t across, std::ptrdiff_t along, u32 lines, const u8* bs,
                  const EdgeThresholds& t) {
  const u32 per_segment = lines / 4;
  for (u32 seg = 0; seg < 4; ++seg) {
    if (bs[seg] == 0) continue;
    for (u32 i = 0; i < per_segment; ++i) {
      filter_line<Luma>(first + static_cast<std::ptrdiff_t>(seg * per_segment + i) * along, across, bs[seg],
                        t);
    }
  }
}

#if defined(__SSE2__)

// ---- Lane forms ----

inline __m128i sel(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i absdiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// x < limit per unsigned byte, for limit >= 1 (as limit - 1 in `below`).
inline __m128i less(__m128i x, __m128i below) {
  return _mm_cmpeq_epi8(_mm_max_epu8(x, below), below);
}

// Four segment bytes, each repeated over `per` consecutive lanes of the 16 (4 for luma; 2 for chroma, whose
// second eight lanes repeat the first eight for Cr).
inline __m128i per_lane(const u8* seg4, bool chroma) {
  u32 word;
  std::memcpy(&word, seg4, 4);
  const __m128i s = _mm_cvtsi32_si128(static_cast<i32>(word));
  const __m128i pairs = _mm_unpacklo_epi8(s, s);
  return chroma ? _mm_unpacklo_epi64(pairs, pairs) : _mm_unpacklo_epi16(pairs, pairs);
}

// Widened halves of 16 byte lanes.
struct Wide {
  __m128i lo;
  __m128i hi;
};

inline Wide widen(__m128i v) {
  const __m128i z = _mm_setzero_si128();
  return {_mm_unpacklo_epi8(v, z), _mm_unpackhi_epi8(v, z)};
}

inline __m128i narrow(const Wide& w) {
  return _mm_packus_epi16(w.lo, w.hi);
}

// The eight samples of an edge's lines, p3 .. q3 (chroma uses p1 .. q1 only).
struct EdgeLanes {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The masks every form needs: lines filtered at all, and bS < 4 / bS 4 among them.
struct EdgeMasks {
  __m128i normal;
  __m128i strong;
  bool any_normal;
  bool any_strong;
};

EdgeMasks edge_masks(const EdgeLanes& e, __m128i bs, const EdgeThresholds& t) {
  const __m128i alpha_1 = _mm_set1_epi8(static_cast<char>(t.alpha - 1));
  const __m128i beta_1 = _mm_set1_epi8(static_cast<char>(t.beta - 1));
  const __m128i zero = _mm_setzero_si128();
  __m128i on = _mm_andnot_si128(_mm_cmpeq_epi8(bs, zero), less(absdiff(e.p0, e.q0), alpha_1));
  on = _mm_and_si128(on, less(absdiff(e.p1, e.p0), beta_1));
  on = _mm_and_si128(on, less(absdiff(e.q1, e.q0), beta_1));
  const __m128i four = _mm_set1_epi8(4);
  const __m128i is_strong = _mm_cmpeq_epi8(_mm_min_epu8(bs, four), four);
  EdgeMasks m;
  m.strong = _mm_and_si128(on, is_strong);
  m.normal = _mm_andnot_si128(is_strong, on);
  m.any_normal = _mm_movemask_epi8(m.normal) != 0;
  m.any_strong = _mm_movemask_epi8(m.strong) != 0;
  return m;
}

// tC0 by indexA and bS, 0 for bS 0 and 4 and above (lines that do not use it). DEBLOCK_TC0 is constant
// initialised, so it is ready when this is built.
const std::array<std::array<u8, 8>, 52> TC0_BY_BS = [] {
  std::array<std::array<u8, 8>, 52> t{};
  for (u32 a = 0; a < 52; ++a) {
    for (u32 bs = 1; bs <= 3; ++bs) t[a][bs] = DEBLOCK_TC0[a][bs - 1];
  }
  return t;
}();

// tC0 of each lane's bS.
__m128i tc0_lanes(const u8* seg4, bool chroma, const EdgeThresholds& t) {
  const std::array<u8, 8>& row = TC0_BY_BS[t.index_a];
  const u8 tc0[4] = {row[std::min<u8>(seg4[0], 7)], row[std::min<u8>(seg4[1], 7)],
                     row[std::min<u8>(seg4[2], 7)], row[std::min<u8>(seg4[3], 7)]};
  return per_lane(tc0, chroma);
}

// p0 + delta and q0 - delta of the bS < 4 form, delta clipped to +-tc (tc in 16-bit halves).
inline void apply_delta(const Wide& p0, const Wide& q0, const Wide& p1, const Wide& q1, const Wide& tc,
                        __m128i& p0_out, __m128i& q0_out) {
  const __m128i four = _mm_set1_epi16(4);
  Wide d;
  for (u32 h = 0; h < 2; ++h) {
    const __m128i a = h ? p0.hi : p0.lo;
    const __m128i b = h ? q0.hi : q0.lo;
    const __m128i c = h ? p1.hi : p1.lo;
    const __m128i e = h ? q1.hi : q1.lo;
    const __m128i lim = h ? tc.hi : tc.lo;
    __m128i x = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 2), _mm_sub_epi16(c, e));
    x = _mm_srai_epi16(_mm_add_epi16(x, four), 3);
    x = _mm_min_epi16(_mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), lim)), lim);
    (h ? d.hi : d.lo) = x;
  }
  p0_out = _mm_packus_epi16(_mm_add_epi16(p0.lo, d.lo), _mm_add_epi16(p0.hi, d.hi));
  q0_out = _mm_packus_epi16(_mm_sub_epi16(q0.lo, d.lo), _mm_sub_epi16(q0.hi, d.hi));
}

// p1 + clip(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 p1) >> 1) for the luma bS < 4 form, in bytes: it is
// (p2 + avg) >> 1 kept within p1 -+ tc0, and the bounds' saturation cannot cut a value of 0..255.
inline __m128i side_step(__m128i p1, __m128i p2, __m128i avg, __m128i tc0) {
  const __m128i half =
      _mm_sub_epi8(_mm_avg_epu8(p2, avg), _mm_and_si128(_mm_xor_si128(p2, avg), _mm_set1_epi8(1)));
  return _mm_min_epu8(_mm_max_epu8(half, _mm_subs_epu8(p1, tc0)), _mm_adds_epu8(p1, tc0));
}

// (a + 2b + c + 2) >> 2 per lane: the weak bS 4 sample (a = p1 or q1 doubled, b the sample, c the far side).
inline __m128i weak4(__m128i twice, __m128i self, __m128i other) {
  const Wide t = widen(twice);
  const Wide s = widen(self);
  const Wide o = widen(other);
  const __m128i two = _mm_set1_epi16(2);
  Wide r;
  r.lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(t.lo, 1), s.lo), _mm_add_epi16(o.lo, two)),
                        2);
  r.hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(t.hi, 1), s.hi), _mm_add_epi16(o.hi, two)),
                        2);
  return narrow(r);
}

// The strong luma form of one side: x = (p0, p1, p2, p3) of that side, y0 and y1 the other side's q0, q1.
// Writes the three new samples; `use` is the side's strong condition.
inline void strong_side(__m128i& x0, __m128i& x1, __m128i& x2, __m128i x3, __m128i y0, __m128i y1,
                        __m128i use, __m128i on) {
  const Wide a0 = widen(x0);
  const Wide a1 = widen(x1);
  const Wide a2 = widen(x2);
  const Wide a3 = widen(x3);
  const Wide b0 = widen(y0);
  const Wide b1 = widen(y1);
  const __m128i two = _mm_set1_epi16(2);
  const __m128i four = _mm_set1_epi16(4);
  Wide n0, n1, n2, w0;
  for (u32 h = 0; h < 2; ++h) {
    const __m128i p0 = h ? a0.hi : a0.lo;
    const __m128i p1 = h ? a1.hi : a1.lo;
    const __m128i p2 = h ? a2.hi : a2.lo;
    const __m128i p3 = h ? a3.hi : a3.lo;
    const __m128i q0 = h ? b0.hi : b0.lo;
    const __m128i q1 = h ? b1.hi : b1.lo;
    const __m128i s = _mm_add_epi16(_mm_add_epi16(p1, p0), q0);
    // p2 + 2 p1 + 2 p0 + 2 q0 + q1, p2 + p1 + p0 + q0, 2 p3 + 3 p2 + p1 + p0 + q0.
    const __m128i f0 = _mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(s, 1)), _mm_add_epi16(q1, four));
    const __m128i f1 = _mm_add_epi16(_mm_add_epi16(p2, s), two);
    const __m128i f2 =
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), p2), _mm_add_epi16(s, four));
    const __m128i g0 = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two));
    (h ? n0.hi : n0.lo) = _mm_srli_epi16(f0, 3);
    (h ? n1.hi : n1.lo) = _mm_srli_epi16(f1, 2);
    (h ? n2.hi : n2.lo) = _mm_srli_epi16(f2, 3);
    (h ? w0.hi : w0.lo) = _mm_srli_epi16(g0, 2);
  }
  const __m128i s_on = _mm_and_si128(use, on);
  x0 = sel(on, sel(use, narrow(n0), narrow(w0)), x0);
  x1 = sel(s_on, narrow(n1), x1);
  x2 = sel(s_on, narrow(n2), x2);
}

void luma_lanes(EdgeLanes& e, const u8* seg4, const EdgeThresholds& t) {
  const __m128i bs = per_lane(seg4, false);
  const EdgeMasks m = edge_masks(e, bs, t);
  const __m128i beta_1 = _mm_set1_epi8(static_cast<char>(t.beta - 1));
  const __m128i ap = less(absdiff(e.p2, e.p0), beta_1);
  const __m128i aq = less(absdiff(e.q2, e.q0), beta_1);
  __m128i p0 = e.p0, p1 = e.p1, p2 = e.p2, q0 = e.q0, q1 = e.q1, q2 = e.q2;
  if (m.any_normal) {
    const __m128i tc0 = tc0_lanes(seg4, false, t);
    // tc = tc0 + ap + aq: the masks are -1 where set.
    const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0, ap), aq);
    __m128i np0, nq0;
    apply_delta(widen(e.p0), widen(e.q0), widen(e.p1), widen(e.q1), widen(tc), np0, nq0);
    const __m128i avg = _mm_avg_epu8(e.p0, e.q0);
    const __m128i np1 = side_step(e.p1, e.p2, avg, tc0);
    const __m128i nq1 = side_step(e.q1, e.q2, avg, tc0);
    p0 = sel(m.normal, np0, p0);
    q0 = sel(m.normal, nq0, q0);
    p1 = sel(_mm_and_si128(m.normal, ap), np1, p1);
    q1 = sel(_mm_and_si128(m.normal, aq), nq1, q1);
  }
  if (m.any_strong) {
    const __m128i near_1 = _mm_set1_epi8(static_cast<char>((t.alpha >> 2) + 1));
    const __m128i near = less(absdiff(e.p0, e.q0), near_1);
    __m128i sp0 = e.p0, sp1 = e.p1, sp2 = e.p2, sq0 = e.q0, sq1 = e.q1, sq2 = e.q2;
    strong_side(sp0, sp1, sp2, e.p3, e.q0, e.q1, _mm_and_si128(ap, near), m.strong);
    strong_side(sq0, sq1, sq2, e.q3, e.p0, e.p1, _mm_and_si128(aq, near), m.strong);
    p0 = sel(m.strong, sp0, p0);
    p1 = sel(m.strong, sp1, p1);
    p2 = sel(m.strong, sp2, p2);
    q0 = sel(m.strong, sq0, q0);
    q1 = sel(m.strong, sq1, q1);
    q2 = sel(m.strong, sq2, q2);
  }
  e.p0 = p0;
  e.p1 = p1;
  e.p2 = p2;
  e.q0 = q0;
  e.q1 = q1;
  e.q2 = q2;
}

void chroma_lanes(EdgeLanes& e, const u8* seg4, const EdgeThresholds& t) {
  const __m128i bs = per_lane(seg4, true);
  const EdgeMasks m = edge_masks(e, bs, t);
  __m128i p0 = e.p0, q0 = e.q0;
  if (m.any_normal) {
    const __m128i tc = _mm_add_epi8(tc0_lanes(seg4, true, t), _mm_set1_epi8(1));
    __m128i np0, nq0;
    apply_delta(widen(e.p0), widen(e.q0), widen(e.p1), widen(e.q1), widen(tc), np0, nq0);
    p0 = sel(m.normal, np0, p0);
    q0 = sel(m.normal, nq0, q0);
  }
  if (m.any_strong) {
    p0 = sel(m.strong, weak4(e.p1, e.p0, e.q1), p0);
    q0 = sel(m.strong, weak4(e.q1, e.q0, e.p1), q0);
  }
  e.p0 = p0;
  e.q0 = q0;
}

inline __m128i load8(const u8* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store8(u8* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i load4(const u8* p) {
  i32 w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}
inline void store4(u8* p, __m128i v) {
  const i32 w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// Sixteen rows of eight bytes (p3 .. q3 of a vertical edge) into eight vectors of sixteen lanes, and back.
void transpose_in(const u8* p3, std::ptrdiff_t stride, EdgeLanes& e) {
  __m128i t[8];
  for (u32 i = 0; i < 8; ++i)
    t[i] = _mm_unpacklo_epi8(load8(p3 + 2 * i * stride), load8(p3 + (2 * i + 1) * stride));
  // u[2j], u[2j + 1]: columns 0..3 and 4..7 of rows 4j .. 4j + 3, four rows per 32 bits.
  __m128i u[8];
  for (u32 j = 0; j < 4; ++j) {
    u[2 * j] = _mm_unpacklo_epi16(t[2 * j], t[2 * j + 1]);
    u[2 * j + 1] = _mm_unpackhi_epi16(t[2 * j], t[2 * j + 1]);
  }
  // Columns c, c + 1 of rows 0..7 (v) and 8..15 (w), eight rows per 64 bits.
  const __m128i v01 = _mm_unpacklo_epi32(u[0], u[2]);
  const __m128i v23 = _mm_unpackhi_epi32(u[0], u[2]);
  const __m128i v45 = _mm_unpacklo_epi32(u[1], u[3]);
  const __m128i v67 = _mm_unpackhi_epi32(u[1], u[3]);
  const __m128i w01 = _mm_unpacklo_epi32(u[4], u[6]);
  const __m128i w23 = _mm_unpackhi_epi32(u[4], u[6]);
  const __m128i w45 = _mm_unpacklo_epi32(u[5], u[7]);
  const __m128i w67 = _mm_unpackhi_epi32(u[5], u[7]);
  e.p3 = _mm_unpacklo_epi64(v01, w01);
  e.p2 = _mm_unpackhi_epi64(v01, w01);
  e.p1 = _mm_unpacklo_epi64(v23, w23);
  e.p0 = _mm_unpackhi_epi64(v23, w23);
  e.q0 = _mm_unpacklo_epi64(v45, w45);
  e.q1 = _mm_unpackhi_epi64(v45, w45);
  e.q2 = _mm_unpacklo_epi64(v67, w67);
  e.q3 = _mm_unpackhi_epi64(v67, w67);
}

void transpose_out(u8* p3, std::ptrdiff_t stride, const EdgeLanes& e) {
  // Byte pairs of columns (0, 1), (2, 3), (4, 5), (6, 7) for rows 0..7 (lo) and 8..15 (hi).
  const __m128i a_lo = _mm_unpacklo_epi8(e.p3, e.p2), a_hi = _mm_unpackhi_epi8(e.p3, e.p2);
  const __m128i b_lo = _mm_unpacklo_epi8(e.p1, e.p0), b_hi = _mm_unpackhi_epi8(e.p1, e.p0);
  const __m128i c_lo = _mm_unpacklo_epi8(e.q0, e.q1), c_hi = _mm_unpackhi_epi8(e.q0, e.q1);
  const __m128i d_lo = _mm_unpacklo_epi8(e.q2, e.q3), d_hi = _mm_unpackhi_epi8(e.q2, e.q3);
  // Columns 0..3 and 4..7 of four rows each.
  const __m128i halves[8] = {
      _mm_unpacklo_epi16(a_lo, b_lo), _mm_unpacklo_epi16(c_lo, d_lo),  // rows 0..3
      _mm_unpackhi_epi16(a_lo, b_lo), _mm_unpackhi_epi16(c_lo, d_lo),  // rows 4..7
      _mm_unpacklo_epi16(a_hi, b_hi), _mm_unpacklo_epi16(c_hi, d_hi),  // rows 8..11
      _mm_unpackhi_epi16(a_hi, b_hi), _mm_unpackhi_epi16(c_hi, d_hi),  // rows 12..15
  };
  for (u32 g = 0; g < 4; ++g) {
    const __m128i r01 = _mm_unpacklo_epi32(halves[2 * g], halves[2 * g + 1]);
    const __m128i r23 = _mm_unpackhi_epi32(halves[2 * g], halves[2 * g + 1]);
    u8* row = p3 + static_cast<std::ptrdiff_t>(4 * g) * stride;
    store8(row, r01);
    store8(row + stride, _mm_unpackhi_epi64(r01, r01));
    store8(row + 2 * stride, r23);
    store8(row + 3 * stride, _mm_unpackhi_epi64(r23, r23));
  }
}

// Sixteen rows of four bytes (p1 .. q1: Cb rows 0..7, then Cr rows 0..7) into four vectors, and back.
void transpose4_in(const u8* cb, const u8* cr, std::ptrdiff_t stride, EdgeLanes& e) {
  __m128i u[4];
  for (u32 j = 0; j < 4; ++j) {
    const u8* base = (j < 2 ? cb : cr) + static_cast<std::ptrdiff_t>(4 * (j & 1)) * stride;
    const __m128i r01 = _mm_unpacklo_epi8(load4(base), load4(base + stride));
    const __m128i r23 = _mm_unpacklo_epi8(load4(base + 2 * stride), load4(base + 3 * stride));
    u[j] = _mm_unpacklo_epi16(r01, r23);  // columns 0..3 of four rows, four rows per 32 bits
  }
  const __m128i v01 = _mm_unpacklo_epi32(u[0], u[1]);
  const __m128i v23 = _mm_unpackhi_epi32(u[0], u[1]);
  const __m128i w01 = _mm_unpacklo_epi32(u[2], u[3]);
  const __m128i w23 = _mm_unpackhi_epi32(u[2], u[3]);
  e.p1 = _mm_unpacklo_epi64(v01, w01);
  e.p0 = _mm_unpackhi_epi64(v01, w01);
  e.q0 = _mm_unpacklo_epi64(v23, w23);
  e.q1 = _mm_unpackhi_epi64(v23, w23);
}

void transpose4_out(u8* cb, u8* cr, std::ptrdiff_t stride, const EdgeLanes& e) {
  const __m128i a_lo = _mm_unpacklo_epi8(e.p1, e.p0), a_hi = _mm_unpackhi_epi8(e.p1, e.p0);
  const __m128i b_lo = _mm_unpacklo_epi8(e.q0, e.q1), b_hi = _mm_unpackhi_epi8(e.q0, e.q1);
  const __m128i rows[4] = {_mm_unpacklo_epi16(a_lo, b_lo), _mm_unpackhi_epi16(a_lo, b_lo),
                           _mm_unpacklo_epi16(a_hi, b_hi), _mm_unpackhi_epi16(a_hi, b_hi)};
  for (u32 j = 0; j < 4; ++j) {
    u8* base = (j < 2 ? cb : cr) + static_cast<std::ptrdiff_t>(4 * (j & 1)) * stride;
    __m128i r = rows[j];
    for (u32 i = 0; i < 4; ++i) {
      store4(base + static_cast<std::ptrdiff_t>(i) * stride, r);
      r = _mm_srli_si128(r, 4);
    }
  }
}

void luma_edge_lanes(u8* q, std::ptrdiff_t stride, bool vertical, const u8* bs, const EdgeThresholds& t) {
  EdgeLanes e;
  if (vertical) {
    transpose_in(q - 4, stride, e);
  } else {
    auto row = [&](i32 k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k * stride)); };
    e = {row(-4), row(-3), row(-2), row(-1), row(0), row(1), row(2), row(3)};
  }
  luma_lanes(e, bs, t);
  if (vertical) {
    transpose_out(q - 4, stride, e);
    return;
  }
  const __m128i out[6] = {e.p2, e.p1, e.p0, e.q0, e.q1, e.q2};
  for (i32 k = 0; k < 6; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (k - 3) * stride), out[k]);
}

void chroma_edges_lanes(u8* cb, u8* cr, std::ptrdiff_t stride, bool vertical, const u8* bs,
                        const EdgeThresholds& t) {
  EdgeLanes e{};
  if (vertical) {
    transpose4_in(cb - 2, cr - 2, stride, e);
  } else {
    auto row = [&](i32 k) { return _mm_unpacklo_epi64(load8(cb + k * stride), load8(cr + k * stride)); };
    e.p1 = row(-2);
    e.p0 = row(-1);
    e.q0 = row(0);
    e.q1 = row(1);
  }
  chroma_lanes(e, bs, t);
  if (vertical) {
    transpose4_out(cb - 2, cr - 2, stride, e);
    return;
  }
  store8(cb - stride, e.p0);
  store8(cr - stride, _mm_unpackhi_epi64(e.p0, e.p0));
  store8(cb, e.q0);
  store8(cr, _mm_unpackhi_epi64(e.q0, e.q0));
}

#endif

}  // namespace

void filter_luma_edge_plain(u8* q, std::ptrdiff_t stride, bool vertical, const u8* bs,
                            const EdgeThresholds& t) {
  filter_lines<true>(q, vertical ? 1 : stride, vertical ? stride : 1, 16, bs, t);
}

void filter_chroma_edges_plain(u8* cb, u8* cr, std::ptrdiff_t stride, bool vertical, const u8* bs,
                               const EdgeThresholds& t) {
  for (u8* c : {cb, cr}) filter_lines<false>(c, vertical ? 1 : stride, vertical ? stride : 1, 8, bs, t);
}

void filter_luma_edge(u8* q, std::ptrdiff_t stride, bool vertical, const u8* bs, const EdgeThresholds& t) {
  // Alpha or beta 0 rejects every line.
  if (t.alpha == 0 || t.beta == 0) return;
#if defined(__SSE2__)
  luma_edge_lanes(q, stride, vertical, bs, t);
#else
  filter_luma_edge_plain(q, stride, vertical, bs, t);
#endif
}

void filter_chroma_edges(u8* cb, u8* cr, std::ptrdiff_t stride, bool vertical, const u8* bs,
                         const EdgeThresholds& t) {
  if (t.alpha == 0 || t.beta == 0) return;
#if defined(__SSE2__)
  chroma_edges_lanes(cb, cr, stride, vertical, bs, t);
#else
  filter_chroma_edges_plain(cb, cr, stride, vertical, bs, t);
#endif
}

}  // namespace tovrane::mb16

// Scaling, the inverse transforms and residual addition of luma and chroma blocks.

#include <algorithm>

#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"
#include "h264/tables.h"

namespace tovrane::mb16 {

using namespace detail;
using h264::NORM_ADJUST_4X4;
using h264::NORM_ADJUST_8X8;
using h264::ZIGZAG_4X4;
using h264::ZIGZAG_8X8;

namespace {

// weightScale 16 at every position, used only to build the flat tables below.
constexpr std::array<u32, 16> FLAT_WEIGHTS_16 = {16, 16, 16, 16, 16, 16, 16, 16,
                                                 16, 16, 16, 16, 16, 16, 16, 16};

std::array<u32, 64> flat_weights_64() {
  std::array<u32, 64> w;
  w.fill(16);
  return w;
}

// Builds one 4x4 record per QP 0..51 through make_dequant_4x4, so the flat records and the
// list-based records share one formula.
std::array<DequantFactors, 52> build_flat_4x4() {
  std::array<DequantFactors, 52> t;
  for (u32 qp = 0; qp < 52; ++qp) t[qp] = make_dequant_4x4(static_cast<u8>(qp), FLAT_WEIGHTS_16);
  return t;
}

std::array<DequantFactors8x8, 52> build_flat_8x8() {
  const std::array<u32, 64> w = flat_weights_64();
  std::array<DequantFactors8x8, 52> t;
  for (u32 qp = 0; qp < 52; ++qp) t[qp] = make_dequant_8x8(static_cast<u8>(qp), w);
  return t;
}

// Wrapping multiply, add the rounding, then an arithmetic right shift. For QP >= 24 (4x4) or QP >=
// 36 (8x8), rounding and shift are both 0, and the factor already holds the left shift.
inline i32 scale(i32 c, i32 factor, i32 rounding, u32 shift) {
  return add(mul(c, factor), rounding) >> shift;
}

/// Levels in zig-zag order scaled into raster order.
void scale_4x4(std::array<i32, 16>& d, const i32* levels, const DequantFactors& f) {
  // Level k sits at zig-zag position k. Both the output slot and the factor are indexed by the
  // raster position, because the weights are in raster order.
  for (u32 k = 0; k < 16; ++k) {
    const u32 pos = ZIGZAG_4X4[k];
    d[pos] = scale(levels[k], f.factor[pos], f.rounding, f.shift);
  }
}

/// An AC block (slot s = scan position s + 1) around an already scaled DC value.
void scale_ac_4x4(std::array<i32, 16>& d, i32 dc, const i32* ac, const DequantFactors& f) {
  // The DC is already scaled by a DC transform, so slot 0 is left unscaled. AC slot s is scan
  // position s + 1.
  d[0] = dc;
  for (u32 s = 0; s < 15; ++s) {
    const u32 pos = ZIGZAG_4X4[s + 1];
    d[pos] = scale(ac[s], f.factor[pos], f.rounding, f.shift);
  }
}

const ChromaAc ZERO_CHROMA_AC{};

/// The four blocks of one chroma plane: bit k of ac_bits says block k carries AC.
void chroma_blocks(u8* dst, u64 stride, const u8* pred, u64 pred_stride, const i32* dc, const i32* ac,
                   u32 ac_bits, const DequantFactors& f) {
  // With no AC anywhere, every block is a constant. The top pair and the bottom pair each go as
  // one two-block strip. (dc + 32) >> 6 is the transform's final rounding. For example, dc = 100
  // gives 132 >> 6 = 2.
  if (ac_bits == 0) {
    for (u32 half = 0; half < 2; ++half) {
      const i32 r[2] = {add(dc[2 * half], 32) >> 6, add(dc[2 * half + 1], 32) >> 6};
      add_dc_strip(dst + 4 * half * stride, stride, pred + 4 * half * pred_stride, pred_stride, 2, r);
    }
    return;
  }
  for (u32 k = 0; k < 4; ++k) {
    const u64 bx = 4 * (k % 2), by = 4 * (k / 2);
    u8* out = dst + by * stride + bx;
    const u8* p = pred + by * pred_stride + bx;
    if (ac_bits & (1u << k)) {
      std::array<i32, 16> d;
      scale_ac_4x4(d, dc[k], ac + 16 * k, f);
      inverse_transform_4x4(d);
      add_block(out, stride, p, pred_stride, 4, d.data());
    } else {
      // A block without AC gets its DC through both transform stages unchanged, so only the final
      // rounding remains.
      add_dc_block(out, stride, p, pred_stride, 4, add(dc[k], 32) >> 6);
    }
  }
}

}  // namespace

// LevelScale4x4 is weight * normAdjust4x4. When q >= 4 the factor is shifted left by q - 4 and no
// rounding is used. Otherwise the rounding is 1 << (3 - q) and the shift is 4 - q. For example, QP
// 14 gives q = 2, rounding 2, shift 2. QP 30 gives q = 5 and factor << 1.
DequantFactors make_dequant_4x4(u8 qp, std::span<const u32, 16> weights) {
  // Capping QP at 51 keeps q at most 8 and m inside the normAdjust rows.
  qp = std::min<u8>(qp, 51);
  const u32 m = qp % 6, q = qp / 6;
  DequantFactors f;
  for (u32 i = 0; i < 16; ++i) {
    const i32 ls = static_cast<i32>(weights[i] * NORM_ADJUST_4X4[m][i]);
    f.factor[i] = qp >= 24 ? shl(ls, q - 4) : ls;
  }
  f.rounding = qp >= 24 ? 0 : 1 << (3 - q);
  f.shift = qp >= 24 ? 0 : 4 - q;
  return f;
}

// The 8x8 rule moves the threshold to q >= 6. For example, QP 20 gives q = 3, rounding 1 << 2 = 4,
// shift 3. QP 40 gives q = 6 and an unshifted factor with no rounding.
DequantFactors8x8 make_dequant_8x8(u8 qp, std::span<const u32, 64> weights) {
  qp = std::min<u8>(qp, 51);
  const u32 m = qp % 6, q = qp / 6;
  DequantFactors8x8 f;
  for (u32 i = 0; i < 64; ++i) {
    const i32 ls = static_cast<i32>(weights[i] * NORM_ADJUST_8X8[m][i]);
    f.factor[i] = qp >= 36 ? shl(ls, q - 6) : ls;
  }
  f.rounding = qp >= 36 ? 0 : 1 << (5 - q);
  f.shift = qp >= 36 ? 0 : 6 - q;
  return f;
}

// Built once when the program loads. Every QP 0..51 has a record, so callers only need to cap QP
// at 51.
const std::array<DequantFactors, 52> FLAT_DEQUANT_4X4 = build_flat_4x4();
const std::array<DequantFactors8x8, 52> FLAT_DEQUANT_8X8 = build_flat_8x8();

// Element 0 of the normAdjust4x4 row for QP % 6. Times a weight, this is the LevelScale used by
// the DC paths.
i32 norm_adjust_dc(u8 qp) {
  return NORM_ADJUST_4X4[std::min<u8>(qp, 51) % 6][0];
}

void detail::inverse_transform_4x4_scalar(std::array<i32, 16>& d) {
  // Rows, then columns; the half-weight terms shift before they add, as the standard orders them.
  for (u32 pass = 0; pass < 2; ++pass) {
    // Pass 0 works on rows: elements 1 apart, rows 4 apart. Pass 1 works on columns: elements 4
    // apart, columns 1 apart. For example, pass 0 with i = 2 reads d[8..11].
    const u32 step = pass == 0 ? 1 : 4, line = pass == 0 ? 4 : 1;
    for (u32 i = 0; i < 4; ++i) {
      i32* v = d.data() + i * line;
      const i32 x0 = v[0], x1 = v[step], x2 = v[2 * step], x3 = v[3 * step];
      const i32 e0 = add(x0, x2), e1 = sub(x0, x2);
      const i32 e2 = sub(x1 >> 1, x3), e3 = add(x1, x3 >> 1);
      v[0] = add(e0, e3);
      v[step] = add(e1, e2);
      v[2 * step] = sub(e1, e2);
      v[3 * step] = sub(e0, e3);
    }
  }
  // The final rounding runs once, after both passes.
  for (i32& v : d) v = add(v, 32) >> 6;
}

#if defined(__SSE2__)
namespace {

// Afterwards register k holds what was lane k of the four inputs, so rows become columns.
inline void transpose_4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
  const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab_lo, cd_lo);
  b = _mm_unpackhi_epi64(ab_lo, cd_lo);
  c = _mm_unpacklo_epi64(ab_hi, cd_hi);
  d = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

/// The 4-point butterfly on four registers, lane by lane (wrapping adds, arithmetic shifts).
inline void butterfly_4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i e0 = _mm_add_epi32(x0, x2), e1 = _mm_sub_epi32(x0, x2);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3), e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
  x0 = _mm_add_epi32(e0, e3);
  x1 = _mm_add_epi32(e1, e2);
  x2 = _mm_sub_epi32(e1, e2);
  x3 = _mm_sub_epi32(e0, e3);
}

}  // namespace
#endif

// Uses the same wrapping adds and arithmetic shifts as the scalar form, so both give identical
// results for any input.
void inverse_transform_4x4(std::array<i32, 16>& d) {
#if defined(__SSE2__)
  __m128i* p = reinterpret_cast<__m128i*>(d.data());
  __m128i r0 = _mm_loadu_si128(p), r1 = _mm_loadu_si128(p + 1), r2 = _mm_loadu_si128(p + 2),
          r3 = _mm_loadu_si128(p + 3);
  // Lane i of register k becomes element k of row i, so the row pass runs across registers.
  transpose_4x4(r0, r1, r2, r3);
  butterfly_4(r0, r1, r2, r3);
  transpose_4x4(r0, r1, r2, r3);
  butterfly_4(r0, r1, r2, r3);
  const __m128i k32 = _mm_set1_epi32(32);
  _mm_storeu_si128(p, _mm_srai_epi32(_mm_add_epi32(r0, k32), 6));
  _mm_storeu_si128(p + 1, _mm_srai_epi32(_mm_add_epi32(r1, k32), 6));
  _mm_storeu_si128(p + 2, _mm_srai_epi32(_mm_add_epi32(r2, k32), 6));
  _mm_storeu_si128(p + 3, _mm_srai_epi32(_mm_add_epi32(r3, k32), 6));
#else
  inverse_transform_4x4_scalar(d);
#endif
}

namespace {

// One 8-point butterfly over elements step apart. The inputs are copied out first, because the
// outputs overwrite them.
void transform_8(i32* v, u32 step) {
  i32 x[8];
  for (u32 k = 0; k < 8; ++k) x[k] = v[k * step];
  const i32 a0 = add(x[0], x[4]);
  const i32 a1 = sub(sub(sub(x[5], x[3]), x[7]), x[7] >> 1);
  const i32 a2 = sub(x[0], x[4]);
  const i32 a3 = sub(sub(add(x[1], x[7]), x[3]), x[3] >> 1);
  const i32 a4 = sub(x[2] >> 1, x[6]);
  const i32 a5 = add(add(sub(x[7], x[1]), x[5]), x[5] >> 1);
  const i32 a6 = add(x[2], x[6] >> 1);
  const i32 a7 = add(add(add(x[3], x[5]), x[1]), x[1] >> 1);
  const i32 b0 = add(a0, a6), b2 = add(a2, a4), b4 = sub(a2, a4), b6 = sub(a0, a6);
  const i32 b1 = add(a1, a7 >> 2), b3 = add(a3, a5 >> 2), b5 = sub(a3 >> 2, a5), b7 = sub(a7, a1 >> 2);
  v[0] = add(b0, b7);
  v[step] = add(b2, b5);
  v[2 * step] = add(b4, b3);
  v[3 * step] = add(b6, b1);
  v[4 * step] = sub(b6, b1);
  v[5 * step] = sub(b4, b3);
  v[6 * step] = sub(b2, b5);
  v[7 * step] = sub(b0, b7);
}

}  // namespace

// Rows first, then columns, then the single final rounding, matching the order of the SSE2 form.
void detail::inverse_transform_8x8_scalar(std::array<i32, 64>& d) {
  for (u32 i = 0; i < 8; ++i) transform_8(d.data() + 8 * i, 1);
  for (u32 j = 0; j < 8; ++j) transform_8(d.data() + j, 8);
  for (i32& v : d) v = add(v, 32) >> 6;
}

#if defined(__SSE2__)
namespace {

/// transform_8 on eight registers, lane by lane.
inline void butterfly_8(__m128i* x) {
  const auto half = [](__m128i v) { return _mm_srai_epi32(v, 1); };
  const auto quarter = [](__m128i v) { return _mm_srai_epi32(v, 2); };
  const __m128i a0 = _mm_add_epi32(x[0], x[4]);
  const __m128i a1 = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(x[5], x[3]), x[7]), half(x[7]));
  const __m128i a2 = _mm_sub_epi32(x[0], x[4]);
  const __m128i a3 = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(x[1], x[7]), x[3]), half(x[3]));
  const __m128i a4 = _mm_sub_epi32(half(x[2]), x[6]);
  const __m128i a5 = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(x[7], x[1]), x[5]), half(x[5]));
  const __m128i a6 = _mm_add_epi32(x[2], half(x[6]));
  const __m128i a7 = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(x[3], x[5]), x[1]), half(x[1]));
  const __m128i b0 = _mm_add_epi32(a0, a6), b2 = _mm_add_epi32(a2, a4);
  const __m128i b4 = _mm_sub_epi32(a2, a4), b6 = _mm_sub_epi32(a0, a6);
  const __m128i b1 = _mm_add_epi32(a1, quarter(a7)), b3 = _mm_add_epi32(a3, quarter(a5));
  const __m128i b5 = _mm_sub_epi32(quarter(a3), a5), b7 = _mm_sub_epi32(a7, quarter(a1));
  x[0] = _mm_add_epi32(b0, b7);
  x[1] = _mm_add_epi32(b2, b5);
  x[2] = _mm_add_epi32(b4, b3);
  x[3] = _mm_add_epi32(b6, b1);
  x[4] = _mm_sub_epi32(b6, b1);
  x[5] = _mm_sub_epi32(b4, b3);
  x[6] = _mm_sub_epi32(b2, b5);
  x[7] = _mm_sub_epi32(b0, b7);
}

}  // namespace
#endif

void inverse_transform_8x8(std::array<i32, 64>& d) {
#if defined(__SSE2__)
  // m[2 * r + h]: row r, columns 4h..4h+3.
  __m128i* p = reinterpret_cast<__m128i*>(d.data());
  __m128i m[16];
  // Loads the 8x8 block as 16 registers of four values each.
  for (u32 i = 0; i < 16; ++i) m[i] = _mm_loadu_si128(p + i);
  // Rows: per group of four rows, register k holds element k of each row (lane = row).
  for (u32 g = 0; g < 2; ++g) {
    __m128i x[8];
    for (u32 h = 0; h < 2; ++h) {
      __m128i* q = x + 4 * h;
      q[0] = m[2 * (4 * g) + h];
      q[1] = m[2 * (4 * g + 1) + h];
      q[2] = m[2 * (4 * g + 2) + h];
      q[3] = m[2 * (4 * g + 3) + h];
      transpose_4x4(q[0], q[1], q[2], q[3]);
    }
    butterfly_8(x);
    // Back to rows: lane = column.
    for (u32 h = 0; h < 2; ++h) {
      __m128i* q = x + 4 * h;
      transpose_4x4(q[0], q[1], q[2], q[3]);
      for (u32 k = 0; k < 4; ++k) m[2 * (4 * g + k) + h] = q[k];
    }
  }
  // Columns: register k holds row k of four columns.
  const __m128i k32 = _mm_set1_epi32(32);
  // Each register already holds four columns of one row, so the column pass needs no transpose.
  // The final rounding is applied as the results are stored.
  for (u32 h = 0; h < 2; ++h) {
    __m128i x[8];
    for (u32 r = 0; r < 8; ++r) x[r] = m[2 * r + h];
    butterfly_8(x);
    for (u32 r = 0; r < 8; ++r) _mm_storeu_si128(p + 2 * r + h, _mm_srai_epi32(_mm_add_epi32(x[r], k32), 6));
  }
#else
  inverse_transform_8x8_scalar(d);
#endif
}

// A single DC level spreads unchanged to all 16 positions through both butterfly passes. The
// residual is therefore the scaled level with the final rounding, using the same q rule as
// make_dequant_4x4. For example, c0 = 2, ls = 160, QP 10: q = 1, d = 320, (320 + 4) >> 3 = 40, and
// (40 + 32) >> 6 = 1.
i32 dc_only_residual(i32 c0, u8 qp, i32 ls) {
  qp = std::min<u8>(qp, 51);
  const u32 q = qp / 6;
  i32 d = mul(c0, ls);
  d = qp > 23 ? shl(d, q - 4) : add(d, 1 << (3 - q)) >> (4 - q);
  return add(d, 32) >> 6;
}

std::array<i32, 16> luma_dc_transform(const std::array<i32, 16>& c, u8 qp, i32 ls) {
  std::array<i32, 16> f = c;
  // A c A with the symmetric Hadamard-like A: the same butterfly on rows, then on columns.
  for (u32 pass = 0; pass < 2; ++pass) {
    const u32 step = pass == 0 ? 1 : 4, line = pass == 0 ? 4 : 1;
    for (u32 i = 0; i < 4; ++i) {
      i32* v = f.data() + i * line;
      const i32 s01 = add(v[0], v[step]), d01 = sub(v[0], v[step]);
      const i32 s23 = add(v[2 * step], v[3 * step]), d23 = sub(v[2 * step], v[3 * step]);
      v[0] = add(s01, s23);
      v[step] = sub(s01, s23);
      v[2 * step] = sub(d01, d23);
      // Outputs follow the rows of A: all plus, then ++--, then +--+, then +-+-.
      v[3 * step] = add(d01, d23);
    }
  }
  qp = std::min<u8>(qp, 51);
  const u32 q = qp / 6;
  // The luma DC scaling uses the 8x8-style threshold. For example, QP 28 gives q = 4, rounding 2
  // and shift 2. QP 40 gives a left shift by 0. The caller still applies (x + 32) >> 6 later.
  if (qp >= 36) {
    for (i32& v : f) v = shl(mul(v, ls), q - 6);
  } else {
    for (i32& v : f) v = add(mul(v, ls), 1 << (5 - q)) >> (6 - q);
  }
  return f;
}

std::array<i32, 4> chroma_dc_transform(std::span<const i32, 4> c, u8 qpc, i32 ls) {
  // The 2x2 transform of [[c0, c1], [c2, c3]]. f0..f3 are the DC values of chroma blocks 0..3.
  const i32 f0 = add(add(c[0], c[1]), add(c[2], c[3]));
  const i32 f1 = add(sub(c[0], c[1]), sub(c[2], c[3]));
  const i32 f2 = sub(add(c[0], c[1]), add(c[2], c[3]));
  const i32 f3 = sub(sub(c[0], c[1]), sub(c[2], c[3]));
  const u32 q = std::min<u8>(qpc, 51) / 6;
  // Multiply and shift left before the plain right shift: the standard adds no rounding term here.
  auto s = [&](i32 f) { return shl(mul(f, ls), q) >> 5; };
  return {s(f0), s(f1), s(f2), s(f3)};
}

u8 chroma_qp(u8 qp, i32 offset) {
  const i32 qpi = static_cast<i32>(qp) + offset;
  // Below 30, QPc equals the sum, floored at 0. From 30 on, the sum is capped at 51 and indexes
  // the table. For example, 40 + 2 = 42 reads entry 12.
  if (qpi < 30) return static_cast<u8>(std::max(qpi, 0));
  return CHROMA_QP_TABLE[std::min(std::min(qpi, 51) - 30, 21)];
}

namespace {

// Any non-zero flag selects the weight lists and requires them to be present. Otherwise the flat
// record for the QP capped at 51 is used.
DequantFactors dequant_4x4_of(u8 scaling_on, const h264::DequantTables* dequant, u8 qp_value, u32 list) {
  if (scaling_on) {
    if (!dequant) h264::fatal("scaling matrices on without weight lists");
    return make_dequant_4x4(qp_value, dequant->weight_scale_4x4[list]);
  }
  return FLAT_DEQUANT_4X4[std::min<u8>(qp_value, 51)];
}

/// LevelScale4x4(qp % 6, 0, 0) of a 4x4 weight list.
i32 dc_level_scale_of(u8 scaling_on, const h264::DequantTables* dequant, u8 qp, u32 list) {
  // Uses the list's first weight only when scaling is on and lists exist. Otherwise it uses 16.
  const u32 w = scaling_on && dequant ? dequant->weight_scale_4x4[list][0] : 16;
  return static_cast<i32>(w) * norm_adjust_dc(qp);
}

void residual_8x8_of(std::array<i32, 64>& out, u8 scaling_on, const h264::DequantTables* dequant,
                     const std::array<i32, 64>& levels, u8 qp, u8 list) {
  // Unlike the 4x4 helper, the 8x8 lists apply only when the flag equals exactly 1.
  const bool lists = scaling_on == 1;
  if (lists && !dequant) h264::fatal("scaling matrices on without weight lists");
  const DequantFactors8x8 f =
      lists ? make_dequant_8x8(qp, dequant->weight_scale_8x8[list]) : FLAT_DEQUANT_8X8[std::min<u8>(qp, 51)];
  // The levels here are already in raster order, so level i uses factor i.
  for (u32 i = 0; i < 64; ++i) out[i] = scale(levels[i], f.factor[i], f.rounding, f.shift);
  inverse_transform_8x8(out);
}

/// The residual of an 8x8 block whose only non-zero level is c0 (zig-zag `zz`), if it is one: the scaled DC
/// passes both transform stages unchanged into every position, and zero levels scale to zero.
std::optional<i32> dc_only_8x8_of(u8 scaling_on, const h264::DequantTables* dequant, const i32* zz, u8 qp,
                                  u8 list) {
  // ORs all AC levels together. Any non-zero AC, or a zero DC, leaves the block to the full path.
  i32 ac = 0;
  for (u32 k = 1; k < 64; ++k) ac |= zz[k];
  if (ac != 0 || zz[0] == 0) return std::nullopt;
  const bool lists = scaling_on == 1;
  if (lists && !dequant) h264::fatal("scaling matrices on without weight lists");
  qp = std::min<u8>(qp, 51);
  const u32 m = qp % 6, q = qp / 6;
  const u32 w = lists ? dequant->weight_scale_8x8[list][0] : 16;
  const i32 ls = static_cast<i32>(w * NORM_ADJUST_8X8[m][0]);
  // The same scaling make_dequant_8x8 gives position 0. Above the threshold the factor is shifted
  // before the multiply, which gives the same wrapped product.
  const i32 d = qp >= 36 ? mul(zz[0], shl(ls, q - 6)) : add(mul(zz[0], ls), 1 << (5 - q)) >> (6 - q);
  return add(d, 32) >> 6;
}

// Turns the context's optional tables into a pointer. nullptr means no lists.
const h264::DequantTables* tables_of(const PicCtx& ctx) {
  return ctx.dequant ? &*ctx.dequant : nullptr;
}

i32 dc_level_scale(const PicCtx& ctx, u8 qp, u32 list) {
  return dc_level_scale_of(ctx.scaling_4x4_on, tables_of(ctx), qp, list);
}

}  // namespace

DequantFactors PicCtx::dequant_4x4(u8 qp_value, u32 list) const {
  return dequant_4x4_of(scaling_4x4_on, tables_of(*this), qp_value, list);
}

void residual_8x8(std::array<i32, 64>& out, const PicCtx& ctx, const std::array<i32, 64>& levels, u8 qp,
                  u8 list) {
  residual_8x8_of(out, ctx.scaling_8x8_on, tables_of(ctx), levels, qp, list);
}

std::optional<i32> dc_only_residual_8x8(const PicCtx& ctx, const i32* zz, u8 qp, u8 list) {
  return dc_only_8x8_of(ctx.scaling_8x8_on, tables_of(ctx), zz, qp, list);
}

void plan_luma_blocks(std::array<BlockPlan, 16>& out, u8 scaling, i32 weight0, const LumaLevels4x4& levels,
                      std::span<const u8, 16> counts, u8 qp) {
  // Bit 0 of scaling selects weight0 in place of the flat 16. One LevelScale serves every DC-only
  // block of the macroblock.
  const i32 ls = ((scaling & 1) ? weight0 : 16) * norm_adjust_dc(qp);
  for (u32 n = 0; n < 16; ++n) {
    BlockPlan& p = out[n];
    const i32 c0 = levels[16 * n];
    // Count 0 copies the prediction. Count 1 with a non-zero c0 means the single level is the DC,
    // so its constant residual is computed now. Count 1 with a zero c0 means the level is an AC
    // level, so the block takes the full path.
    if (counts[n] == 0) {
      p.kind = 0;
    } else if (counts[n] == 1 && c0 != 0) {
      p.kind = 1;
      p.dc = dc_only_residual(c0, qp, ls);
    } else {
      p.kind = 2;
      p.index = static_cast<u8>(n);
    }
  }
}

void add_inter_residual(const ResidualTarget& t, u64 mb_x, u64 mb_y, std::span<const u8, 256> luma_pred,
                        std::span<const u8, 128> chroma_pred, const LumaLevels4x4& luma4x4,
                        const LumaLevels8x8* luma8x8, const ChromaDc& chroma_dc, const ChromaAc* chroma_ac,
                        u8 chroma_cbp, const CoeffCounts& counts) {
  // The macroblock's last column must fit within the row stride, and its last line within the
  // plane. For example, mb_x = 2 needs a luma stride of at least 48.
  if (16 * mb_x + 16 > t.luma_stride || (16 * mb_y + 16) * t.luma_stride > t.luma_len ||
      8 * mb_x + 8 > t.chroma_stride || (8 * mb_y + 8) * t.chroma_stride > t.chroma_len) {
    h264::fatal("residual outside the picture");
  }
  const u8 qp = t.qp;
  u8* luma = t.luma + 16 * mb_y * t.luma_stride + 16 * mb_x;
  if (!luma8x8) {
    // List 3 is the Inter Y 4x4 list. Cb and Cr below use lists 4 and 5.
    const DequantFactors f = dequant_4x4_of(t.scaling_4x4_on, t.dequant, qp, 3);
    const i32 ls = dc_level_scale_of(t.scaling_4x4_on, t.dequant, qp, 3);
    for (u32 n = 0; n < 16; ++n) {
      // Maps luma4x4BlkIdx to grid coordinates. For example, n = 2 gives (0, 1), the block below
      // block 0.
      const u64 x = BLK_X[n], y = BLK_Y[n];
      u8* dst = luma + 4 * y * t.luma_stride + 4 * x;
      const u8* pred = luma_pred.data() + 4 * y * 16 + 4 * x;
      const i32* lv = luma4x4.data() + 16 * n;
      if (counts[n] == 0) {
        copy_block(dst, t.luma_stride, pred, 16, 4);
      } else if (counts[n] == 1 && lv[0] != 0) {
        add_dc_block(dst, t.luma_stride, pred, 16, 4, dc_only_residual(lv[0], qp, ls));
      } else {
        std::array<i32, 16> d;
        scale_4x4(d, lv, f);
        inverse_transform_4x4(d);
        add_block(dst, t.luma_stride, pred, 16, 4, d.data());
      }
    }
  } else {
    for (u32 b = 0; b < 4; ++b) {
      // Positions are in 4x4 units. For example, b = 3 gives (2, 2), which is sample offset (8,
      // 8).
      const u64 x = 2 * (b % 2), y = 2 * (b / 2);
      u8* dst = luma + 4 * y * t.luma_stride + 4 * x;
      const u8* pred = luma_pred.data() + 4 * y * 16 + 4 * x;
      // An 8x8 block with no coefficients in any of its four 4x4 counts is a plain copy of the
      // prediction.
      if ((counts[4 * b] | counts[4 * b + 1] | counts[4 * b + 2] | counts[4 * b + 3]) == 0) {
        copy_block(dst, t.luma_stride, pred, 16, 8);
        continue;
      }
      const i32* zz = luma8x8->data() + 64 * b;
      if (const auto dc = dc_only_8x8_of(t.scaling_8x8_on, t.dequant, zz, qp, 1)) {
        add_dc_block(dst, t.luma_stride, pred, 16, 8, *dc);
        continue;
      }
      std::array<i32, 64> raster, r;
      // The 8x8 levels arrive in zig-zag order and are put into raster order for residual_8x8_of.
      for (u32 k = 0; k < 64; ++k) raster[ZIGZAG_8X8[k]] = zz[k];
      residual_8x8_of(r, t.scaling_8x8_on, t.dequant, raster, qp, 1);
      add_block(dst, t.luma_stride, pred, 16, 8, r.data());
    }
  }

  const u8 qpc = chroma_qp(qp, t.chroma_qp_offset);
  const ChromaAc& ac = chroma_ac ? *chroma_ac : ZERO_CHROMA_AC;
  for (u32 c = 0; c < 2; ++c) {
    const u32 list = 4 + c;
    std::array<i32, 4> dc{};
    // With cbp 0 the DC stays 0, and (0 + 32) >> 6 is 0, so chroma equals the prediction.
    if (chroma_cbp != 0) {
      dc = chroma_dc_transform(std::span<const i32, 4>(chroma_dc.data() + 4 * c, 4), qpc,
                               dc_level_scale_of(t.scaling_4x4_on, t.dequant, qpc, list));
    }
    u32 bits = 0;
    if (chroma_cbp == 2) {
      // Counts 16..19 belong to Cb and 20..23 to Cr. Bit k is set when block k has coefficients.
      for (u32 k = 0; k < 4; ++k) bits |= counts[16 + 4 * c + k] != 0 ? 1u << k : 0;
    }
    u8* plane = c == 0 ? t.cb : t.cr;
    // The Cb prediction starts at 0 and Cr at 64, both with stride 8. Each plane's AC uses 64
    // entries, 16 slots per block.
    chroma_blocks(plane + 8 * mb_y * t.chroma_stride + 8 * mb_x, t.chroma_stride, chroma_pred.data() + 64 * c,
                  8, dc.data(), ac.data() + 64 * c, bits,
                  dequant_4x4_of(t.scaling_4x4_on, t.dequant, qpc, list));
  }
}

void PicCtx::reconstruct_residual(u64 mb_x, u64 mb_y, std::span<const u8, 256> luma_pred,
                                  std::span<const u8, 128> chroma_pred, const LumaLevels4x4& luma4x4,
                                  const LumaLevels8x8* luma8x8, const ChromaDc& chroma_dc,
                                  const ChromaAc* chroma_ac, u8 chroma_cbp, const CoeffCounts& counts) {
  const u64 w4 = 4 * width_mbs;
  // Raster index in the picture-wide 4x4 grid. For example, width_mbs = 2, mb (1, 0), block (1,
  // 2): 2 * 8 + 4 + 1 = 21.
  auto blk = [&](u64 x, u64 y) { return (4 * mb_y + y) * w4 + 4 * mb_x + x; };
  for (u32 n = 0; n < 16; ++n) {
    // Indices past the end of the arrays are skipped. blk_decoded is set only when 8x8 levels are
    // present.
    if (const u64 i = blk(BLK_X[n], BLK_Y[n]); i < blk_total_coeff.size()) {
      blk_total_coeff[i] = counts[n];
      if (luma8x8) blk_decoded[i] = 1;
    }
  }
  const ResidualTarget t{luma_plane.data(), cb_plane.data(), cr_plane.data(), luma_plane.size(),
                         cb_plane.size(),   luma_stride,     chroma_stride,   qp,
                         chroma_qp_offset,  scaling_4x4_on,  scaling_8x8_on,  tables_of(*this)};
  add_inter_residual(t, mb_x, mb_y, luma_pred, chroma_pred, luma4x4, luma8x8, chroma_dc, chroma_ac,
                     chroma_cbp, counts);
}

void PicCtx::recon_intra_chroma_cabac(u64 mb_x, u64 mb_y, u8 mode, const ChromaDc& dc_levels,
                                      const ChromaAc* ac, std::span<const u8, 8> ac_counts, u8 chroma_cbp,
                                      bool top, bool left) {
  // Intra chroma uses lists 1 and 2 (Intra Cb and Cr) for the DC scale. The AC mask uses bits 0..3
  // for Cb blocks and bits 8..11 for Cr blocks.
  const u8 qpc = chroma_qp(qp, chroma_qp_offset);
  ChromaDc dc{};
  if (chroma_cbp != 0) {
    for (u32 c = 0; c < 2; ++c) {
      const auto v = chroma_dc_transform(std::span<const i32, 4>(dc_levels.data() + 4 * c, 4), qpc,
                                         dc_level_scale(*this, qpc, 1 + c));
      std::copy(v.begin(), v.end(), dc.begin() + 4 * c);
    }
  }
  u16 mask = 0;
  if (chroma_cbp == 2) {
    const u64 w2 = 2 * width_mbs;
    for (u32 c = 0; c < 2; ++c) {
      std::vector<u8>& counts = c == 0 ? cb_coeff_count : cr_coeff_count;
      for (u32 k = 0; k < 4; ++k) {
        const u8 n = ac_counts[4 * c + k];
        // Each plane has 2x2 counts per macroblock in a grid 2 * width_mbs wide. Indices out of
        // range are not written, but they still set the mask.
        if (const u64 i = (2 * mb_y + k / 2) * w2 + 2 * mb_x + k % 2; i < counts.size()) counts[i] = n;
        if (n != 0) mask |= static_cast<u16>(1u << (8 * c + k));
      }
    }
  }
  recon_intra_chroma_mb(mb_x, mb_y, mode, top, left, ac, mask, dc, qpc);
}

// Shared with the intra chroma path in intra.cpp.
void chroma_residual_plane(u8* dst, u64 stride, const u8* pred, const i32* dc, const i32* ac, u32 ac_bits,
                           const DequantFactors& f) {
  // Chroma prediction rows are 8 apart. A null ac reads as zeros.
  chroma_blocks(dst, stride, pred, 8, dc, ac ? ac : ZERO_CHROMA_AC.data(), ac_bits, f);
}

void add_intra_4x4_residual(u8* dst, u64 stride, const u8* pred, const BlockPlan& plan,
                            const LumaLevels4x4& levels, const DequantFactors& f) {
  if (plan.kind == 0) {
    copy_block(dst, stride, pred, 4, 4);
  } else if (plan.kind == 1) {
    add_dc_block(dst, stride, pred, 4, 4, plan.dc);
  } else {
    std::array<i32, 16> d;
    // Masking with 15 keeps the index inside the 16 blocks.
    scale_4x4(d, levels.data() + 16 * (plan.index & 15), f);
    inverse_transform_4x4(d);
    add_block(dst, stride, pred, 4, 4, d.data());
  }
}

void add_intra_16x16_residual(u8* dst, u64 stride, const u8* pred, const std::array<i32, 256>* ac,
                              u16 ac_mask, const std::array<i32, 16>& dc, const DequantFactors& f) {
  // Without AC levels every block is DC-only. Bit r of ac_mask stands for raster block r.
  if (!ac) ac_mask = 0;
  for (u32 by = 0; by < 4; ++by) {
    u8* row = dst + 4 * by * stride;
    const u8* prow = pred + 4 * by * 16;
    // A row of four blocks without AC goes as one 16-sample-wide strip, with each block's DC
    // passed through the final rounding.
    if (((ac_mask >> (4 * by)) & 15) == 0) {
      const i32* d = dc.data() + 4 * by;
      const i32 v[4] = {add(d[0], 32) >> 6, add(d[1], 32) >> 6, add(d[2], 32) >> 6, add(d[3], 32) >> 6};
      add_dc_strip(row, stride, prow, 16, 4, v);
      continue;
    }
    for (u32 bx = 0; bx < 4; ++bx) {
      const u32 r = 4 * by + bx;
      if (ac_mask & (1u << r)) {
        std::array<i32, 16> d;
        // The DC from luma_dc_transform goes in unrounded as d[0], because the inverse transform
        // applies the rounding to every position.
        scale_ac_4x4(d, dc[r], ac->data() + 16 * r, f);
        inverse_transform_4x4(d);
        add_block(row + 4 * bx, stride, prow + 4 * bx, 16, 4, d.data());
      } else {
        add_dc_block(row + 4 * bx, stride, prow + 4 * bx, 16, 4, add(dc[r], 32) >> 6);
      }
    }
  }
}

}  // namespace tovrane::mb16

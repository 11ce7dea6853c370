/*
 * Reference versions of H.264 residual decoding, written out in 64-bit arithmetic for
 * reconstruction tests to compare against. A coefficient's position selects a normAdjust value
 * from V4 or V8, and that value times a weight feeds the 4x4 and 8x8 scaling at the given QP. The
 * scaled matrices go through the inverse transforms, which apply one 1-D butterfly to rows and
 * then columns; every division is floor_shift, so negatives round down. The 4x4 block builder
 * chains zig-zag placement, scaling, an optional DC override, the transform, and a clipped add
 * onto the prediction. Chroma DC has its own 2x2 transform and scaling.
 */
#pragma once
// Direct evaluations of the standard's residual formulas, in 64-bit arithmetic on c[i][j] matrices, shared
// by the reconstruction tests.

#include <array>
#include <optional>
#include <random>

#include "h264/base.h"
#include "h264/tables.h"

namespace tovrane::mb16::test {

// The normAdjust v tables as the standard prints them.
constexpr i64 V4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr i64 V8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                          {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Both indices even selects column 0, both odd column 1, and mixed column 2. For example, (0, 2)
// gives V4[m][0] and (1, 2) gives V4[m][2].
inline i64 norm4(u32 m, u32 i, u32 j) {
  if (i % 2 == 0 && j % 2 == 0) return V4[m][0];
  if (i % 2 == 1 && j % 2 == 1) return V4[m][1];
  return V4[m][2];
}

// Six position classes are tested in order. For example, (2, 2) gives column 2, (1, 0) column 3,
// and (2, 1) matches none of the first five and falls to column 5.
inline i64 norm8(u32 m, u32 i, u32 j) {
  if (i % 4 == 0 && j % 4 == 0) return V8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return V8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return V8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return V8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return V8[m][4];
  return V8[m][5];
}

// Division by 2^n rounding toward negative infinity for either sign. For example, v = -3, n = 1
// gives -((3+1)/2) = -2, which is floor(-1.5).
inline i64 floor_shift(i64 v, u32 n) {
  return v >= 0 ? v / (i64{1} << n) : -((-v + (i64{1} << n) - 1) / (i64{1} << n));
}

/// d[i][j] of a 4x4 level c at (i, j).
inline i64 ref_scale4(i64 c, u32 qp, i64 weight, u32 i, u32 j) {
  const i64 ls = weight * norm4(qp % 6, i, j);
  // From QP 24 the product is shifted left exactly by qp/6-4; for example, QP 30 doubles it.
  if (qp >= 24) return (c * ls) * (i64{1} << (qp / 6 - 4));
  // Below QP 24 a rounding half is added before shifting right. For example, QP 12 gives qp/6 = 2:
  // add 2, then shift by 2.
  return floor_shift(c * ls + (i64{1} << (3 - qp / 6)), 4 - qp / 6);
}

inline i64 ref_scale8(i64 c, u32 qp, i64 weight, u32 i, u32 j) {
  const i64 ls = weight * norm8(qp % 6, i, j);
  // The 8x8 case follows the same pattern, with the threshold at QP 36 and shifts based on 6.
  if (qp >= 36) return (c * ls) * (i64{1} << (qp / 6 - 6));
  return floor_shift(c * ls + (i64{1} << (5 - qp / 6)), 6 - qp / 6);
}

using M4 = std::array<std::array<i64, 4>, 4>;
using M8 = std::array<std::array<i64, 8>, 8>;

/// The 4x4 inverse transform written out per element of the standard's equations.
inline M4 ref_idct4(const M4& d) {
  // Rows are transformed first into f, then columns into h. Each pass halves its odd inputs with
  // floor_shift.
  M4 f{}, h{}, r{};
  for (u32 i = 0; i < 4; ++i) {
    const i64 e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
    const i64 e2 = floor_shift(d[i][1], 1) - d[i][3], e3 = d[i][1] + floor_shift(d[i][3], 1);
    f[i] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
  }
  for (u32 j = 0; j < 4; ++j) {
    const i64 g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
    const i64 g2 = floor_shift(f[1][j], 1) - f[3][j], g3 = f[1][j] + floor_shift(f[3][j], 1);
    h[0][j] = g0 + g3;
    h[1][j] = g1 + g2;
    h[2][j] = g1 - g2;
    h[3][j] = g0 - g3;
  }
  for (u32 i = 0; i < 4; ++i) {
    // Adding 32 before shifting right by 6 rounds. For example, h = 31 gives 0 and h = 32 gives 1.
    for (u32 j = 0; j < 4; ++j) r[i][j] = floor_shift(h[i][j] + 32, 6);
  }
  return r;
}

inline std::array<i64, 8> ref_1d8(const std::array<i64, 8>& x) {
  auto s = floor_shift;
  // The a, b and output stages are the 8-point butterfly. Every halving and quartering goes
  // through floor_shift.
  const i64 a0 = x[0] + x[4], a1 = -x[3] + x[5] - x[7] - s(x[7], 1), a2 = x[0] - x[4];
  const i64 a3 = x[1] + x[7] - x[3] - s(x[3], 1), a4 = s(x[2], 1) - x[6],
            a5 = -x[1] + x[7] + x[5] + s(x[5], 1);
  const i64 a6 = x[2] + s(x[6], 1), a7 = x[3] + x[5] + x[1] + s(x[1], 1);
  const i64 b0 = a0 + a6, b2 = a2 + a4, b1 = a1 + s(a7, 2), b3 = a3 + s(a5, 2);
  const i64 b4 = a2 - a4, b6 = a0 - a6, b5 = s(a3, 2) - a5, b7 = a7 - s(a1, 2);
  return {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
}

inline M8 ref_idct8(const M8& d) {
  M8 g{}, r{};
  // The same 1-D transform is applied to each row, then to each column, followed by the rounding
  // shift by 6 as in the 4x4 case.
  for (u32 i = 0; i < 8; ++i) g[i] = ref_1d8(d[i]);
  for (u32 j = 0; j < 8; ++j) {
    std::array<i64, 8> col;
    for (u32 i = 0; i < 8; ++i) col[i] = g[i][j];
    const auto out = ref_1d8(col);
    for (u32 i = 0; i < 8; ++i) r[i][j] = floor_shift(out[i] + 32, 6);
  }
  return r;
}

inline u8 clip1(i64 v) {
  return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Rng {
  // The fixed seed makes every run draw the same values; range includes both ends.
  std::mt19937 gen{12345};
  i32 range(i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(gen); }
};

/// One 4x4 block rebuilt by the standard's steps: levels (zig-zag) -> scaled -> transformed -> added; `dc`
/// replaces the scaled coefficient (0, 0) when given.
inline void ref_block4(u8* out, u64 stride, const u8* pred, u64 pred_stride, const i32* zz, u32 qp,
                       const u32* weights, std::optional<i64> dc) {
  M4 d{};
  for (u32 k = 0; k < 16; ++k) {
    // Level k lands at raster position p, row p/4 and column p%4. The weights are indexed by that
    // raster position.
    const u32 p = h264::ZIGZAG_4X4[k];
    d[p / 4][p % 4] = ref_scale4(zz[k], qp, weights[p], p / 4, p % 4);
  }
  if (dc) d[0][0] = *dc;
  const M4 r = ref_idct4(d);
  for (u32 y = 0; y < 4; ++y) {
    for (u32 x = 0; x < 4; ++x) out[y * stride + x] = clip1(pred[y * pred_stride + x] + r[y][x]);
  }
}

/// Chroma DC values of one plane.
inline std::array<i64, 4> ref_chroma_dc(const i32* c, u32 qpc, i64 ls) {
  const i64 c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
  // A 2x2 Hadamard over the four DC levels.
  const i64 f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
  std::array<i64, 4> out;
  // Each value is scaled by ls times 2^(qpc/6), then floor-shifted by 5. For example, qpc = 12
  // multiplies by 4 before the shift.
  for (u32 k = 0; k < 4; ++k) out[k] = floor_shift(f[k] * ls * (i64{1} << (qpc / 6)), 5);
  return out;
}

}  // namespace tovrane::mb16::test

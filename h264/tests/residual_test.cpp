// Scaling, inverse transforms, DC transforms and residual addition against direct evaluations of the
// standard's formulas (written here in 64-bit arithmetic on c[i][j] matrices), and I_PCM reading.

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "h264/bit_reader.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"
#include "h264/tables.h"
#include "h264/tests/recon_ref.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::mb16 {
namespace {

using namespace test;

using h264::ZIGZAG_4X4;
using h264::ZIGZAG_8X8;

TEST(Transforms, Inverse4x4MatchesTheEquations) {
  Rng rng;
  // Random blocks at three magnitudes, up to 2^20, must equal the 64-bit reference at every
  // position.
  for (i32 limit : {40, 4000, 1 << 20}) {
    for (u32 trial = 0; trial < 300; ++trial) {
      std::array<i32, 16> d;
      M4 m;
      for (u32 k = 0; k < 16; ++k) m[k / 4][k % 4] = d[k] = rng.range(-limit, limit);
      inverse_transform_4x4(d);
      const M4 r = ref_idct4(m);
      for (u32 k = 0; k < 16; ++k) ASSERT_EQ(d[k], r[k / 4][k % 4]) << "limit " << limit << " pos " << k;
    }
  }
}

TEST(Transforms, Inverse8x8MatchesTheEquations) {
  Rng rng;
  // The same holds for 8 x 8 blocks with levels up to 2^18.
  for (i32 limit : {40, 4000, 1 << 18}) {
    for (u32 trial = 0; trial < 200; ++trial) {
      std::array<i32, 64> d;
      M8 m;
      for (u32 k = 0; k < 64; ++k) m[k / 8][k % 8] = d[k] = rng.range(-limit, limit);
      inverse_transform_8x8(d);
      const M8 r = ref_idct8(m);
      for (u32 k = 0; k < 64; ++k) ASSERT_EQ(d[k], r[k / 8][k % 8]) << "limit " << limit << " pos " << k;
    }
  }
}

TEST(Scaling, RecordsGiveTheStandardsScalingOnBothSidesOfTheQpBranch) {
  Rng rng;
  // A factor, rounding and shift triple must reproduce the scaling formula for every QP, with flat
  // and with random weights. At the QP branch points, 24 for 4 x 4 and 36 for 8 x 8, the stored
  // shift drops from 1 to 0, as the last four checks show.
  for (u32 qp = 0; qp < 52; ++qp) {
    for (bool flat : {true, false}) {
      std::array<u32, 16> w4;
      std::array<u32, 64> w8;
      for (u32& v : w4) v = flat ? 16 : static_cast<u32>(rng.range(1, 255));
      for (u32& v : w8) v = flat ? 16 : static_cast<u32>(rng.range(1, 255));
      const DequantFactors f = flat ? FLAT_DEQUANT_4X4[qp] : make_dequant_4x4(static_cast<u8>(qp), w4);
      const DequantFactors8x8 f8 = flat ? FLAT_DEQUANT_8X8[qp] : make_dequant_8x8(static_cast<u8>(qp), w8);
      for (u32 trial = 0; trial < 20; ++trial) {
        for (u32 p = 0; p < 16; ++p) {
          const i32 c = rng.range(-2000, 2000);
          const i64 got = (static_cast<i64>(c) * f.factor[p] + f.rounding) >> f.shift;
          ASSERT_EQ(got, ref_scale4(c, qp, w4[p], p / 4, p % 4)) << "qp " << qp << " pos " << p;
        }
        for (u32 p = 0; p < 64; ++p) {
          const i32 c = rng.range(-2000, 2000);
          const i64 got = (static_cast<i64>(c) * f8.factor[p] + f8.rounding) >> f8.shift;
          ASSERT_EQ(got, ref_scale8(c, qp, w8[p], p / 8, p % 8)) << "qp " << qp << " pos " << p;
        }
      }
    }
  }
  EXPECT_EQ(FLAT_DEQUANT_4X4[23].shift, 1u);
  EXPECT_EQ(FLAT_DEQUANT_4X4[24].shift, 0u);
  EXPECT_EQ(FLAT_DEQUANT_8X8[35].shift, 1u);
  EXPECT_EQ(FLAT_DEQUANT_8X8[36].shift, 0u);
}

TEST(Scaling, Residual8x8UsesTheChosenListOnlyWhenItsMatricesAreOn) {
  // Levels are laid out in raster order, only the first 20 nonzero. residual_8x8 must weight with
  // weight_scale_8x8[list] when scaling_8x8_on is 1, and with the flat 16 when it is 0 even though
  // the lists hold other values.
  Rng rng;
  PicCtx ctx;
  ctx.dequant = h264::DequantTables{};
  for (auto& l : ctx.dequant->weight_scale_8x8) {
    for (u32& v : l) v = static_cast<u32>(rng.range(4, 80));
  }
  for (auto& l : ctx.dequant->weight_scale_4x4) l.fill(16);
  for (u8 on : {0, 1}) {
    ctx.scaling_8x8_on = on;
    for (u32 qp : {0u, 17u, 35u, 36u, 51u}) {
      for (u8 list : {0, 1}) {
        std::array<i32, 64> levels{}, out;
        M8 d{};
        for (u32 k = 0; k < 64; ++k) {
          levels[k] = k < 20 ? rng.range(-60, 60) : 0;
          d[k / 8][k % 8] =
              ref_scale8(levels[k], qp, on ? ctx.dequant->weight_scale_8x8[list][k] : 16, k / 8, k % 8);
        }
        residual_8x8(out, ctx, levels, static_cast<u8>(qp), list);
        const M8 r = ref_idct8(d);
        for (u32 k = 0; k < 64; ++k) ASSERT_EQ(out[k], r[k / 8][k % 8]) << "qp " << qp << " list " << +list;
      }
    }
  }
}

TEST(Transforms, DcOnlyShortcutEqualsTheFullPath) {
  // For a block whose only level is the DC, all 16 outputs of the full path are equal.
  // dc_only_residual must give that value from the level, the QP and ls, the weight times
  // norm_adjust_dc.
  Rng rng;
  for (u32 qp = 0; qp < 52; ++qp) {
    for (i32 weight : {16, 6, 42, 255}) {
      const i32 ls = weight * norm_adjust_dc(static_cast<u8>(qp));
      for (u32 trial = 0; trial < 40; ++trial) {
        const i32 c0 = rng.range(-300, 300);
        M4 d{};
        d[0][0] = ref_scale4(c0, qp, weight, 0, 0);
        const M4 r = ref_idct4(d);
        const i32 dc = dc_only_residual(c0, static_cast<u8>(qp), ls);
        for (u32 k = 0; k < 16; ++k) ASSERT_EQ(dc, r[k / 4][k % 4]) << "qp " << qp << " c0 " << c0;
      }
    }
  }
  // d = -40 after scaling (c0 = -4 at QP 0 with weight 16: (-640 + 8) >> 4 = -40): (-40 + 32) >> 6 = -1.
  EXPECT_EQ(dc_only_residual(-4, 0, 160), -1);
}

TEST(Transforms, DcOnly8x8ShortcutEqualsTheFullPathAndRefusesOtherBlocks) {
  // dc_only_residual_8x8 gives a value only when zig-zag position 0 alone is nonzero, and that
  // value must equal all 64 outputs of residual_8x8. Trial 0 uses the most negative 32-bit level
  // and trial 1 the level 1; the others are made odd so they are not zero.
  Rng rng;
  PicCtx ctx;
  ctx.dequant = h264::DequantTables{};
  for (auto& l : ctx.dequant->weight_scale_8x8) {
    for (u32& v : l) v = static_cast<u32>(rng.range(4, 255));
  }
  for (u8 lists : {0, 1}) {
    ctx.scaling_8x8_on = lists;
    for (u32 qp = 0; qp < 52; ++qp) {
      for (u8 list : {0, 1}) {
        for (u32 trial = 0; trial < 30; ++trial) {
          std::array<i32, 64> zz{};
          zz[0] = trial == 0 ? std::numeric_limits<i32>::min() : trial == 1 ? 1 : rng.range(-5000, 5000) | 1;
          std::array<i32, 64> full;
          residual_8x8(full, ctx, zz, static_cast<u8>(qp), list);  // zig-zag position 0 is raster position 0
          const std::optional<i32> dc = dc_only_residual_8x8(ctx, zz.data(), static_cast<u8>(qp), list);
          ASSERT_TRUE(dc.has_value());
          for (u32 k = 0; k < 64; ++k)
            ASSERT_EQ(*dc, full[k]) << "qp " << qp << " c0 " << zz[0] << " pos " << k;

          zz[static_cast<u32>(rng.range(1, 63))] = rng.range(1, 3);
          // Any nonzero AC level makes the shortcut give no value, and so does an all-zero block.
          EXPECT_FALSE(dc_only_residual_8x8(ctx, zz.data(), static_cast<u8>(qp), list)) << "an AC level";
        }
      }
    }
  }
  const std::array<i32, 64> zero{};
  EXPECT_FALSE(dc_only_residual_8x8(ctx, zero.data(), 30, 0)) << "no level at all";
}

TEST(Transforms, LumaDcTransformMatchesTheMatrixProduct) {
  // f is A c A with c read row by row. The expected value is taken from f times ls.
  constexpr i64 A[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  Rng rng;
  for (u32 qp = 0; qp < 52; ++qp) {
    for (i32 weight : {16, 7, 200}) {
      const i64 ls = weight * V4[qp % 6][0];
      std::array<i32, 16> c;
      for (i32& v : c) v = rng.range(-500, 500);
      i64 ac[4][4] = {}, f[4][4] = {};
      for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
          for (u32 k = 0; k < 4; ++k) ac[i][j] += A[i][k] * c[4 * k + j];
        }
      }
      for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
          for (u32 k = 0; k < 4; ++k) f[i][j] += ac[i][k] * A[k][j];
        }
      }
      const auto got = luma_dc_transform(c, static_cast<u8>(qp), static_cast<i32>(ls));
      for (u32 p = 0; p < 16; ++p) {
        const i64 v = f[p / 4][p % 4];
        // From QP 36 up, f times ls is multiplied by 2^(qp/6 - 6). Below that it is rounded and
        // floor-shifted by 6 - qp/6; at QP 12 that adds 2^3 and shifts by 4.
        const i64 want = qp >= 36 ? (v * ls) * (i64{1} << (qp / 6 - 6))
                                  : floor_shift(v * ls + (i64{1} << (5 - qp / 6)), 6 - qp / 6);
        ASSERT_EQ(got[p], want) << "qp " << qp << " pos " << p;
      }
    }
  }
}

TEST(Transforms, ChromaDcTransformMatchesTheFormula) {
  Rng rng;
  for (u32 qpc = 0; qpc < 52; ++qpc) {
    for (i32 weight : {16, 9, 255}) {
      const i64 ls = weight * V4[qpc % 6][0];
      for (u32 trial = 0; trial < 20; ++trial) {
        // Levels kept small enough that the scaled values fit in 32 bits, as in a conforming stream.
        const i32 lim = static_cast<i32>(std::min<i64>(900, (i64{1} << 30) / (4 * ls << (qpc / 6))));
        const std::array<i32, 4> c = {rng.range(-lim, lim), rng.range(-lim, lim), rng.range(-lim, lim),
                                      rng.range(-lim, lim)};
        // f holds the four sums and differences of the 2 x 2 DC levels. The expected value scales
        // f by ls, shifts it left by qpc/6 and floor-shifts it right by 5.
        const i64 f[4] = {i64{c[0]} + c[1] + c[2] + c[3], i64{c[0]} - c[1] + c[2] - c[3],
                          i64{c[0]} + c[1] - c[2] - c[3], i64{c[0]} - c[1] - c[2] + c[3]};
        const auto got = chroma_dc_transform(c, static_cast<u8>(qpc), static_cast<i32>(ls));
        for (u32 k = 0; k < 4; ++k) {
          ASSERT_EQ(got[k], floor_shift(f[k] * ls * (i64{1} << (qpc / 6)), 5)) << "qpc " << qpc << " k " << k;
        }
      }
    }
  }
}

TEST(ChromaQp, TableAndClamps) {
  struct Case {
    u8 qp;
    i32 offset;
    u8 qpc;
  };
  // chroma_qp adds the offset, clamps the sum to 0..51 and looks it up in QPC. 51 + 12 clamps to
  // 51 and gives 39, 20 + 12 = 32 gives 31, 40 - 3 = 37 gives 34, and 0 - 12 clamps to 0.
  for (const Case c : {Case{51, 12, 39}, Case{0, -12, 0}, Case{29, 0, 29}, Case{30, 0, 29}, Case{34, 0, 32},
                       Case{33, 0, 32}, Case{40, -3, 34}, Case{20, 12, 31}, Case{51, 0, 39}}) {
    EXPECT_EQ(chroma_qp(c.qp, c.offset), c.qpc) << +c.qp << " " << c.offset;
  }
  for (u32 qpi = 0; qpi < 52; ++qpi) EXPECT_EQ(chroma_qp(static_cast<u8>(qpi), 0), h264::QPC[qpi]) << qpi;
}

TEST(PlanLumaBlocks, KindsFollowCountsAndTheFirstLevel) {
  LumaLevels4x4 levels{};
  std::array<u8, 16> counts{};
  // block: 0 empty, 1 DC only, 2 count 1 but not at position 0, 3 several levels, 4 DC only with a list
  // weight.
  counts[1] = 1, levels[16 * 1] = -3;
  counts[2] = 1, levels[16 * 2 + 5] = 2;
  counts[3] = 2, levels[16 * 3] = 1, levels[16 * 3 + 1] = 1;
  counts[4] = 1, levels[16 * 4] = 7;
  for (u8 scaling : {0, 1}) {
    std::array<BlockPlan, 16> plan;
    // Blocks are planned as kind 0 (no levels), kind 1 (DC only, with the residual precomputed in
    // dc) or kind 2 (full transform, with index naming the block). A single level away from
    // position 0 still gives kind 2. The plan weights the DC with 40 when scaling is 1 and with 16
    // when it is 0. Every output of a DC-only block is equal, so [2][1] serves as well as any.
    plan_luma_blocks(plan, scaling, 40, levels, counts, 30);
    EXPECT_EQ(plan[0].kind, 0);
    EXPECT_EQ(plan[1].kind, 1);
    EXPECT_EQ(plan[2].kind, 2);
    EXPECT_EQ(plan[2].index, 2);
    EXPECT_EQ(plan[3].kind, 2);
    EXPECT_EQ(plan[3].index, 3);
    EXPECT_EQ(plan[4].kind, 1);
    const i64 w = scaling ? 40 : 16;
    M4 d{};
    d[0][0] = ref_scale4(7, 30, w, 0, 0);
    EXPECT_EQ(plan[4].dc, ref_idct4(d)[2][1]) << +scaling;
  }
}

/// A 2 x 2 macroblock picture with random samples.
PicCtx small_picture(Rng& rng) {
  PicCtx ctx;
  ctx.width_mbs = 2;
  ctx.height_mbs = 2;
  ctx.luma_stride = 32;
  ctx.luma_height = 32;
  ctx.chroma_stride = 16;
  ctx.chroma_height = 16;
  for (auto* p : {&ctx.luma_plane, &ctx.cb_plane, &ctx.cr_plane}) {
    p->resize(p == &ctx.luma_plane ? 32 * 32 : 16 * 16);
    for (u8& v : *p) v = static_cast<u8>(rng.range(0, 255));
  }
  // Side arrays hold one entry per 4 x 4 luma block of the picture, 8 x 8 of them, and one per
  // chroma 4 x 4 block of each plane, 4 x 4 of them. Later checks compare against intra mode 2 and
  // ref -1.
  ctx.blk_total_coeff.assign(64, 0);
  ctx.blk_decoded.assign(64, 0);
  ctx.blk_inter.assign(64, 0);
  ctx.blk_intra_mode.assign(64, 2);
  ctx.blk_ref.assign(64, -1);
  ctx.blk_mv.assign(64, Mv{});
  ctx.cb_coeff_count.assign(16, 0);
  ctx.cr_coeff_count.assign(16, 0);
  return ctx;
}

TEST(ReconstructResidual, InterMacroblocksMatchTheStandardsSteps) {
  Rng rng;
  // BX and BY give block n's position in 4 x 4 units inside the macroblock, walking each 8 x 8
  // quadrant before the next. lp is the 16 x 16 luma prediction (stride 16) and cp the Cb then Cr
  // 8 x 8 predictions (stride 8). The expected planes are built in copies of the picture for the
  // macroblock at (1, 1).
  constexpr u8 BX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
  constexpr u8 BY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  struct Case {
    bool t8x8;
    u8 chroma_cbp;
    bool lists4;
    bool lists8;
    u32 qp;
    i32 offset;
  };
  // Together the cases cover both sides of QP 24 and 36, offsets that clamp at 51 and at 0, chroma
  // cbp 0, 1 and 2, and each on/off pairing of the 4 x 4 and 8 x 8 lists.
  const Case cases[] = {
      {false, 0, false, false, 23, 0}, {false, 1, false, false, 24, -3}, {false, 2, false, false, 51, 12},
      {false, 2, true, false, 10, 2},  {true, 2, false, false, 35, 0},   {true, 1, false, true, 36, -5},
      {true, 0, true, true, 0, -12},   {true, 2, true, false, 44, 4},
  };
  for (const Case& cs : cases) {
    PicCtx ctx = small_picture(rng);
    ctx.qp = static_cast<u8>(cs.qp);
    ctx.chroma_qp_offset = cs.offset;
    ctx.scaling_4x4_on = cs.lists4;
    ctx.scaling_8x8_on = cs.lists8;
    ctx.dequant = h264::DequantTables{};
    for (auto& l : ctx.dequant->weight_scale_4x4) {
      for (u32& v : l) v = cs.lists4 ? static_cast<u32>(rng.range(4, 64)) : 16;
    }
    for (auto& l : ctx.dequant->weight_scale_8x8) {
      for (u32& v : l) v = cs.lists8 ? static_cast<u32>(rng.range(4, 64)) : 16;
    }
    std::array<u8, 256> lp;
    std::array<u8, 128> cp;
    for (u8& v : lp) v = static_cast<u8>(rng.range(0, 255));
    for (u8& v : cp) v = static_cast<u8>(rng.range(0, 255));
    LumaLevels4x4 l4{};
    LumaLevels8x8 l8{};
    ChromaDc cdc{};
    ChromaAc cac{};
    CoeffCounts counts{};
    for (u32 n = 0; n < 16; ++n) {
      // Blocks cycle through empty, DC only, a single level past the DC, and several levels.
      const u32 kind = n % 4;
      counts[n] = static_cast<u8>(kind == 0 ? 0 : kind == 3 ? 5 : 1);
      if (kind == 1) l4[16 * n] = rng.range(-40, 40) | 1;
      // A kind 2 block puts one level past the DC, at a position from 1 to 15 chosen by n.
      if (kind == 2) l4[16 * n + 1 + n % 15] = rng.range(1, 30);
      if (kind == 3) {
        for (u32 k = 0; k < 16; ++k) l4[16 * n + k] = rng.range(-20, 20);
      }
    }
    for (i32& v : l8) v = rng.range(-20, 20);
    if (cs.t8x8) counts[4] = counts[5] = counts[6] = counts[7] = 0;  // 8x8 block 1 copies despite its levels
    for (i32& v : cdc) v = rng.range(-60, 60);
    for (u32 k = 0; k < 128; ++k) cac[k] = k % 16 == 15 ? 999 : rng.range(-15, 15);  // slot 15 is never read
    // Chroma counts 18 and 21 are 0 and the others 3, so some chroma blocks skip their AC levels.
    for (u32 k = 16; k < 24; ++k) counts[k] = static_cast<u8>(k % 3 == 0 ? 0 : 3);

    const u64 mb_x = 1, mb_y = 1;
    std::vector<u8> want_luma = ctx.luma_plane, want_cb = ctx.cb_plane, want_cr = ctx.cr_plane;
    u8* wl = want_luma.data() + 16 * mb_y * 32 + 16 * mb_x;
    if (!cs.t8x8) {
      for (u32 n = 0; n < 16; ++n) {
        const u32 x = BX[n], y = BY[n];
        u8* o = wl + 4 * y * 32 + 4 * x;
        const u8* p = lp.data() + 4 * y * 16 + 4 * x;
        // A 4 x 4 block with count 0 copies its prediction. The others go through ref_block4 with
        // 4 x 4 list 3 and no separate DC.
        if (counts[n] == 0) {
          for (u32 r = 0; r < 4; ++r) std::copy(p + 16 * r, p + 16 * r + 4, o + 32 * r);
        } else {
          ref_block4(o, 32, p, 16, l4.data() + 16 * n, cs.qp, ctx.dequant->weight_scale_4x4[3].data(),
                     std::nullopt);
        }
      }
    } else {
      for (u32 b = 0; b < 4; ++b) {
        u8* o = wl + 8 * (b / 2) * 32 + 8 * (b % 2);
        const u8* p = lp.data() + 8 * (b / 2) * 16 + 8 * (b % 2);
        M8 d{};
        // An 8 x 8 block is transformed only if one of its four counts is nonzero. Its levels come
        // in zig-zag order, are moved to raster positions and are weighted by 8 x 8 list 1. An
        // all-zero d adds nothing to the prediction.
        if (counts[4 * b] + counts[4 * b + 1] + counts[4 * b + 2] + counts[4 * b + 3] != 0) {
          for (u32 k = 0; k < 64; ++k) {
            const u32 pos = ZIGZAG_8X8[k];
            d[pos / 8][pos % 8] =
                ref_scale8(l8[64 * b + k], cs.qp, ctx.dequant->weight_scale_8x8[1][pos], pos / 8, pos % 8);
          }
        }
        const M8 r = ref_idct8(d);
        for (u32 y = 0; y < 8; ++y) {
          for (u32 x = 0; x < 8; ++x) o[y * 32 + x] = clip1(p[y * 16 + x] + r[y][x]);
        }
      }
    }
    // Chroma uses the clamped QP through QPC and lists 4 and 5. Each block's DC comes from the 2 x
    // 2 transform and, with chroma cbp 2, its 15 AC levels go to positions 1 to 15.
    const i32 qpi = std::clamp<i32>(static_cast<i32>(cs.qp) + cs.offset, 0, 51);
    const u32 qpc = h264::QPC[qpi];
    for (u32 c = 0; c < 2; ++c) {
      const u32* w = ctx.dequant->weight_scale_4x4[4 + c].data();
      const i64 ls = w[0] * V4[qpc % 6][0];
      const i64 c0 = cdc[4 * c], c1 = cdc[4 * c + 1], c2 = cdc[4 * c + 2], c3 = cdc[4 * c + 3];
      const i64 f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
      u8* plane = (c == 0 ? want_cb : want_cr).data() + 8 * mb_y * 16 + 8 * mb_x;
      for (u32 k = 0; k < 4; ++k) {
        // With chroma cbp 0 the DC is 0 as well.
        const i64 dc = cs.chroma_cbp == 0 ? 0 : floor_shift(f[k] * ls * (i64{1} << (qpc / 6)), 5);
        std::array<i32, 16> zz{};
        if (cs.chroma_cbp == 2 && counts[16 + 4 * c + k] != 0) {
          for (u32 s = 0; s < 15; ++s) zz[s + 1] = cac[64 * c + 16 * k + s];
        }
        ref_block4(plane + 4 * (k / 2) * 16 + 4 * (k % 2), 16,
                   cp.data() + 64 * c + 4 * (k / 2) * 8 + 4 * (k % 2), 8, zz.data(), qpc, w, dc);
      }
    }

    ctx.reconstruct_residual(mb_x, mb_y, lp, cp, l4, cs.t8x8 ? &l8 : nullptr, cdc, &cac, cs.chroma_cbp,
                             counts);
    ASSERT_EQ(ctx.luma_plane, want_luma) << "qp " << cs.qp << " 8x8 " << cs.t8x8;
    ASSERT_EQ(ctx.cb_plane, want_cb) << "qp " << cs.qp << " cbp " << +cs.chroma_cbp;
    ASSERT_EQ(ctx.cr_plane, want_cr) << "qp " << cs.qp << " cbp " << +cs.chroma_cbp;
    // blk_total_coeff is read on the picture-wide grid of 8 blocks a row, at (4 * mb_x + BX, 4 *
    // mb_y + BY). blk_decoded is expected to be 1 only with the 8x8 transform.
    for (u32 n = 0; n < 16; ++n) {
      const u64 i = (4 * mb_y + BY[n]) * 8 + 4 * mb_x + BX[n];
      const u32 want =
          cs.t8x8 ? counts[4 * ((BY[n] / 2) * 2 + BX[n] / 2) + (BY[n] % 2) * 2 + BX[n] % 2] : counts[n];
      EXPECT_EQ(ctx.blk_total_coeff[i], want) << n;
      EXPECT_EQ(ctx.blk_decoded[i], cs.t8x8 ? 1 : 0) << n;
    }
  }
}

TEST(ReconstructResidual, ChromaDcAloneReachesEveryBlockAndRoundsDown) {
  Rng rng;
  PicCtx ctx = small_picture(rng);
  ctx.qp = 28;
  std::array<u8, 256> lp{};
  std::array<u8, 128> cp;
  cp.fill(100);
  LumaLevels4x4 l4{};
  CoeffCounts counts{};
  counts[16] = 5;  // ignored with chroma cbp 1
  ChromaDc cdc = {3, -1, 1, 2, -4, 0, 0, 0};
  const std::vector<u8> counts_before = ctx.cb_coeff_count;
  // With chroma cbp 1 only the DC levels apply and no AC array is passed. Each of the four Cb
  // blocks must get its own nonzero DC, added after rounding by 32 and a floor shift by 6, and
  // cb_coeff_count must stay as it was.
  ctx.reconstruct_residual(0, 0, lp, cp, l4, nullptr, cdc, nullptr, 1, counts);
  const u8 qpc = chroma_qp(28, 0);
  // The expected ls uses the flat weight 16.
  const auto dc = chroma_dc_transform(std::span<const i32, 4>(cdc.data(), 4), qpc, 16 * norm_adjust_dc(qpc));
  for (u32 k = 0; k < 4; ++k) {
    ASSERT_NE(dc[k], 0) << k;
    const u8 want = clip1(100 + floor_shift(dc[k] + 32, 6));
    for (u32 y = 0; y < 4; ++y) {
      for (u32 x = 0; x < 4; ++x)
        EXPECT_EQ(ctx.cb_plane[(4 * (k / 2) + y) * 16 + 4 * (k % 2) + x], want) << k;
    }
  }
  EXPECT_EQ(ctx.cb_coeff_count, counts_before);
}

TEST(Transforms, LevelsOutsideAnyConformingRangeWrapWithoutOverflow) {
  // Broken streams can deliver any 32-bit level; the arithmetic wraps (the sanitizer build checks this).
  constexpr i32 MAX = std::numeric_limits<i32>::max(), MIN = std::numeric_limits<i32>::min();
  Rng rng;
  // Each extreme value fills every level, with every count 16 and chroma cbp 2, and reaches both
  // the 4 x 4 and the 8 x 8 path. Nothing is checked; the calls only have to complete.
  for (const i32 v : {MAX, MIN, MAX - 1, MIN + 1}) {
    std::array<i32, 16> d4;
    std::array<i32, 64> d8;
    d4.fill(v);
    d8.fill(v);
    inverse_transform_4x4(d4);
    inverse_transform_8x8(d8);
    (void)luma_dc_transform(d4, 51, 16 * 18);
    const std::array<i32, 4> c = {v, v, ~v, v};  // ~v is -v - 1 without overflow
    (void)chroma_dc_transform(c, 39, 255 * 18);
    (void)dc_only_residual(v, 51, 255 * 18);
    (void)dc_only_residual(v, 0, 255 * 10);

    PicCtx ctx = small_picture(rng);
    ctx.qp = 51;
    std::array<u8, 256> lp{};
    std::array<u8, 128> cp{};
    LumaLevels4x4 l4;
    LumaLevels8x8 l8;
    ChromaDc cdc;
    ChromaAc cac;
    l4.fill(v);
    l8.fill(v);
    cdc.fill(v);
    cac.fill(v);
    CoeffCounts counts;
    counts.fill(16);
    ctx.reconstruct_residual(0, 0, lp, cp, l4, nullptr, cdc, &cac, 2, counts);
    ctx.reconstruct_residual(1, 0, lp, cp, l4, &l8, cdc, &cac, 2, counts);
  }
}

/// Values that reach every branch of the fast kernels: small, around the 16-bit and clip limits, and
/// wrapping.
i32 kernel_value(Rng& rng) {
  constexpr i32 MAX = std::numeric_limits<i32>::max(), MIN = std::numeric_limits<i32>::min();
  static constexpr std::array<i32, 14> EDGES = {0,   1,     -1,     255,   -255,   256, -256,
                                                511, 32767, -32768, 32768, -32769, MAX, MIN};
  // rng.range includes both ends, so each of the four sources is drawn about a quarter of the
  // time, the last one spanning the full 32-bit range.
  switch (rng.range(0, 3)) {
    case 0:
      return rng.range(-300, 300);
    case 1:
      return EDGES[static_cast<u32>(rng.range(0, EDGES.size() - 1))];
    case 2:
      return rng.range(-(1 << 20), 1 << 20);
    default:
      return rng.range(MIN, MAX);
  }
}

TEST(FastKernels, Inverse4x4EqualsThePlainFormOnAnyLevels) {
  Rng rng;
  // The fast transform must match detail's scalar form bit for bit on any 32-bit levels, including
  // those that wrap.
  for (u32 trial = 0; trial < 20000; ++trial) {
    std::array<i32, 16> fast;
    for (i32& v : fast) v = kernel_value(rng);
    std::array<i32, 16> plain = fast;
    inverse_transform_4x4(fast);
    detail::inverse_transform_4x4_scalar(plain);
    ASSERT_EQ(fast, plain) << "trial " << trial;
  }
}

TEST(FastKernels, Inverse8x8EqualsThePlainFormOnAnyLevels) {
  Rng rng;
  for (u32 trial = 0; trial < 5000; ++trial) {
    std::array<i32, 64> fast;
    for (i32& v : fast) v = kernel_value(rng);
    std::array<i32, 64> plain = fast;
    inverse_transform_8x8(fast);
    detail::inverse_transform_8x8_scalar(plain);
    ASSERT_EQ(fast, plain) << "trial " << trial;
  }
}

TEST(FastKernels, BlockAddsEqualThePlainFormsForBothSizesAndStrides) {
  Rng rng;
  for (u32 trial = 0; trial < 4000; ++trial) {
    const u32 n = trial % 2 == 0 ? 4 : 8;
    // Strides as the callers use them (the prediction's own width, a picture row), plus an odd one.
    const u64 stride = std::array<u64, 3>{n, 16, 37}[trial % 3];
    std::vector<u8> pred(stride * n), fast(stride * n), plain(stride * n);
    for (u8& p : pred) p = static_cast<u8>(rng.range(0, 255));
    for (u64 i = 0; i < fast.size(); ++i) fast[i] = plain[i] = static_cast<u8>(rng.range(0, 255));
    std::array<i32, 64> r;
    for (i32& v : r) v = kernel_value(rng);
    // Whole buffers are compared, so any byte written outside the n x n block would also differ.
    detail::add_block(fast.data(), stride, pred.data(), stride, n, r.data());
    detail::add_block_scalar(plain.data(), stride, pred.data(), stride, n, r.data());
    ASSERT_EQ(fast, plain) << "add_block n " << n << " trial " << trial;

    const i32 dc = kernel_value(rng);
    detail::add_dc_block(fast.data(), stride, pred.data(), stride, n, dc);
    detail::add_dc_block_scalar(plain.data(), stride, pred.data(), stride, n, dc);
    ASSERT_EQ(fast, plain) << "add_dc_block n " << n << " dc " << dc;

    // Strips of two or four DC-only blocks against the blocks one by one.
    const u32 blocks = trial % 4 < 2 ? 2 : 4;
    const u64 wide = std::array<u64, 3>{4 * blocks, 16, 37}[trial % 3];
    std::vector<u8> spred(wide * 4), sfast(wide * 4), splain(wide * 4);
    for (u8& p : spred) p = static_cast<u8>(rng.range(0, 255));
    i32 dcs[4];
    for (i32& v : dcs) v = trial % 5 == 0 ? kernel_value(rng) : rng.range(-255, 255);
    // add_dc_strip handles two or four DC-only 4 x 4 blocks side by side, each with its own dc,
    // and must match add_dc_block_scalar applied at offsets 4 * k.
    detail::add_dc_strip(sfast.data(), wide, spred.data(), wide, blocks, dcs);
    for (u32 k = 0; k < blocks; ++k) {
      detail::add_dc_block_scalar(splain.data() + 4 * k, wide, spred.data() + 4 * k, wide, 4, dcs[k]);
    }
    ASSERT_EQ(sfast, splain) << "strip of " << blocks << ", trial " << trial;

    // In place: the destination is the prediction.
    std::vector<u8> in_fast = pred, in_plain = pred;
    detail::add_block(in_fast.data(), stride, in_fast.data(), stride, n, r.data());
    detail::add_block_scalar(in_plain.data(), stride, in_plain.data(), stride, n, r.data());
    ASSERT_EQ(in_fast, in_plain) << "in place, trial " << trial;
  }
}

TEST(ReadPcm, SamplesAlignmentSideInformationAndTruncation) {
  struct Case {
    u32 lead_bits;  // bits read before the macroblock, all ones
    bool truncate_in_cr;
  };
  // Each case reads lead_bits ones, pads with 1 bits to a byte boundary, then reads 384 samples
  // (256 luma, 64 Cb, 64 Cr) for the macroblock at (1, 0). With 3 lead bits five padding bits
  // follow; with 8 none follow.
  for (const Case cs : {Case{0, false}, Case{3, false}, Case{8, false}, Case{5, true}}) {
    Rng rng;
    PicCtx ctx = small_picture(rng);
    const std::vector<u8> cb_before = ctx.cb_plane;
    h264::test::BitWriter w;
    w.u(cs.lead_bits, (u64{1} << cs.lead_bits) - 1);
    while (w.bit_count() % 8) w.u(1, 1);  // alignment bits that are 1 are accepted
    std::vector<u8> samples(384);
    for (u32 i = 0; i < 384; ++i) samples[i] = static_cast<u8>(i * 7 + 3);
    // The truncated stream stops 10 samples short, inside the Cr samples.
    const u32 n = cs.truncate_in_cr ? 384 - 10 : 384;
    for (u32 i = 0; i < n; ++i) w.u(8, samples[i]);
    h264::BitReader r(w.bytes());
    ASSERT_TRUE(r.u(cs.lead_bits));
    const auto err = read_pcm_mb(r, ctx, 1, 0);
    // Luma fills columns 16 to 31 of rows 0 to 15 (stride 32) and Cb columns 8 to 15 (stride 16),
    // checked before knowing whether the read failed.
    for (u32 i = 0; i < 256; ++i) ASSERT_EQ(ctx.luma_plane[(i / 16) * 32 + 16 + i % 16], samples[i]) << i;
    for (u32 i = 0; i < 64; ++i) ASSERT_EQ(ctx.cb_plane[(i / 8) * 16 + 8 + i % 8], samples[256 + i]) << i;
    if (cs.truncate_in_cr) {
      // A failed read gives an error with an empty message and writes no side information for the
      // macroblock.
      ASSERT_TRUE(err);
      EXPECT_TRUE(err->message.empty());
      EXPECT_EQ(ctx.blk_total_coeff[4], 0) << "side information not written";
      EXPECT_EQ(ctx.blk_decoded[4], 0);
      continue;
    }
    ASSERT_FALSE(err);
    // A successful read consumes exactly the bits that were written.
    EXPECT_EQ(r.pos(), w.bit_count());
    for (u32 i = 0; i < 64; ++i) ASSERT_EQ(ctx.cr_plane[(i / 8) * 16 + 8 + i % 8], samples[320 + i]) << i;
    // The right macroblock's 4 x 4 entries, at index j * 8 + 4 + i, read count 16, decoded 1,
    // intra mode 2, not inter and ref -1. Its chroma blocks read 16 too.
    for (u32 j = 0; j < 4; ++j) {
      for (u32 i = 0; i < 4; ++i) {
        const u64 k = j * 8 + 4 + i;
        EXPECT_EQ(ctx.blk_total_coeff[k], 16);
        EXPECT_EQ(ctx.blk_decoded[k], 1);
        EXPECT_EQ(ctx.blk_intra_mode[k], 2);
        EXPECT_EQ(ctx.blk_inter[k], 0);
        EXPECT_EQ(ctx.blk_ref[k], -1);
        EXPECT_EQ(ctx.blk_total_coeff[j * 8 + i], 0) << "the left macroblock is untouched";
      }
    }
    for (u32 j = 0; j < 2; ++j) {
      for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(ctx.cb_coeff_count[j * 4 + 2 + i], 16);
        EXPECT_EQ(ctx.cr_coeff_count[j * 4 + 2 + i], 16);
        EXPECT_EQ(ctx.cb_coeff_count[j * 4 + i], 0);
      }
    }
  }
}

TEST(ReadPcm, DataEndingBeforeTheSamplesFails) {
  Rng rng;
  PicCtx ctx = small_picture(rng);
  const std::vector<u8> data = {0xFF};
  h264::BitReader r(data);
  // Three of the 8 bits are read, so the five left are padding, and the reader runs out before the
  // first sample.
  ASSERT_TRUE(r.u(3));
  EXPECT_TRUE(read_pcm_mb(r, ctx, 0, 0));
}

}  // namespace
}  // namespace tovrane::mb16

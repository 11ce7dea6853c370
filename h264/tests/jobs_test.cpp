// Job queue, inline runner, skip and zero-motion runs and P_Skip, on small synthetic pictures whose
// references hold random samples. Every fast path is compared with the general one: motion_compensate of each
// block alone (force_general_path, or called here directly).

#include "h264/mb16/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "h264/decoder.h"
#include "h264/mb16/mc.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/pipeline.h"
#include "h264/tests/random_ref.h"

namespace tovrane::mb16 {
namespace {

using h264::RefPicPtr;

using h264::test::make_ref;

/// Sample (x, y) of a reference with clamped coordinates; plane 0 luma, 1 Cb, 2 Cr.
i32 ref_sample(const RefPic& p, u32 plane, i64 x, i64 y) {
  // Tests PicCtx's queued jobs, skip and zero-motion runs and P_Skip decoding on small pictures
  // whose references hold random samples. Each test copies a PicCtx built by make_ctx, runs the
  // fast path on one copy and the general path on another (with force_general_path set, or through
  // general_mb calling motion_compensate), and compares planes and per-block arrays. Jobs go into
  // jobs, or into batch_jobs when a sender is attached, and run_pending_jobs runs and empties the
  // queue. Runs are gathered by add_to_skip_run or decode_p_skip and reach the planes only at
  // flush_skip_run, flush_zero_run or flush_pending.
  const u64 pad = plane == 0 ? 16 : 8;
  const i64 w = static_cast<i64>(plane == 0 ? p.width : p.width / 2);
  const i64 h = static_cast<i64>(plane == 0 ? p.height : p.height / 2);
  const std::vector<u8>& v = plane == 0 ? p.luma_plane : plane == 1 ? p.cb_plane : p.cr_plane;
  // Reference planes carry a margin of 16 luma or 8 chroma samples on each side. Clamping and then
  // adding pad reads the edge sample for any coordinate outside the picture, as if the margin had
  // no end. For a 48-wide luma plane the stride is 80, and x = -5 reads column 16.
  const u64 stride = static_cast<u64>(w) + 2 * pad;
  return v[(static_cast<u64>(std::clamp<i64>(y, 0, h - 1)) + pad) * stride +
           static_cast<u64>(std::clamp<i64>(x, 0, w - 1)) + pad];
}

/// A pipeline sender that the parse side only finds present: it holds no reconstruction context, so queued
/// jobs wait in the batch and nothing is sent on its channels.
struct IdleSender {
  // The channels the sender points to; the tests never read them.
  Channel<ReconMsg> jobs;
  Channel<ReconCtx> to_parse, to_worker;
  JobSender sender{&jobs, &to_parse, &to_worker, {}};
};

PicCtx make_ctx(u64 w_mbs, u64 h_mbs, RefList list0) {
  // Every picture here comes from start_picture with the same fixed arguments apart from its size
  // and list 0. The last argument, which the slice-end test varies as keep_motion, is true.
  return h264::Decoder::start_picture({}, w_mbs, h_mbs, 26, 0, std::move(list0), 1, false, false, true);
}

RefList refs_for(u64 w_mbs, u64 h_mbs, u32 n, u32 seed) {
  RefList l;
  // Each reference has the picture's size and its own seed, and the fourth argument runs 2, 4, 6
  // and so on.
  for (u32 i = 0; i < n; ++i)
    l.push_back(make_ref(16 * w_mbs, 16 * h_mbs, seed + i, static_cast<i32>(2 * i + 2)));
  return l;
}

u8 sample(const PicCtx& c, u32 plane, u64 x, u64 y) {
  // The picture's planes have no margin, unlike the references.
  if (plane == 0) return c.luma_plane[y * c.luma_stride + x];
  return (plane == 1 ? c.cb_plane : c.cr_plane)[y * c.chroma_stride + x];
}

bool same_planes(const PicCtx& a, const PicCtx& b) {
  return a.luma_plane == b.luma_plane && a.cb_plane == b.cb_plane && a.cr_plane == b.cr_plane;
}

/// The general path for one macroblock: motion_compensate of the whole block with up to two lists, stored.
void general_mb(PicCtx& c, u64 mb_x, u64 mb_y, i32 r0, Mv v0, i32 r1, Mv v1) {
  // motion_compensate writes a 16x16 luma block and then 8x8 Cb and Cr blocks into local buffers;
  // a negative index leaves that list unused.
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  c.motion_compensate(mb_x, mb_y, 0, 0, 16, 16, r0, v0, r1, v1, luma, chroma);
  // The buffers are then copied into the macroblock's place in the planes.
  for (u64 j = 0; j < 16; ++j)
    std::copy_n(luma.data() + 16 * j, 16, &c.luma_plane[(16 * mb_y + j) * c.luma_stride + 16 * mb_x]);
  for (u64 j = 0; j < 8; ++j) {
    std::copy_n(chroma.data() + 8 * j, 8, &c.cb_plane[(8 * mb_y + j) * c.chroma_stride + 8 * mb_x]);
    std::copy_n(chroma.data() + 64 + 8 * j, 8, &c.cr_plane[(8 * mb_y + j) * c.chroma_stride + 8 * mb_x]);
  }
}

h264::PredWeightTable weight_table(u32 n, i32 first_weight) {
  h264::PredWeightTable t;
  // Denominators are 5 for luma and 4 for chroma, so luma weight 32 with offset 0, and chroma
  // weights 16 with offsets 0, form the identity.
  t.luma_log2_weight_denom = 5;
  t.chroma_log2_weight_denom = 4;
  for (u32 i = 0; i < n; ++i) {
    // Entry 0 takes first_weight, and entry i > 0 gets weight 40 + 3i with offset -7 + i. So entry
    // 1 is 43 and -6, and entry 0 with weight 45 keeps offset -7.
    const i32 lw = i == 0 ? first_weight : 40 + 3 * static_cast<i32>(i);
    t.luma_l0.push_back({lw, i == 0 && first_weight == 32 ? 0 : -7 + static_cast<i32>(i)});
    // Chroma entries other than the identity use Cb weight 20 with offset 3 and Cr weight 11 with
    // offset -2.
    t.chroma_l0.push_back(i == 0 && first_weight == 32 ? h264::ChromaWeight{16, 0, 16, 0}
                                                       : h264::ChromaWeight{20, 3, 11, -2});
  }
  return t;
}

u8 weighted(i32 p, i32 w, i32 o, u32 d) {
  // Explicit weighting of one sample, with rounding and clamping; d must be at least 1. For p =
  // 100, w = 45, o = -7 and d = 5: (4500 + 16) >> 5 = 141, and subtracting 7 gives 134.
  return static_cast<u8>(std::clamp(((p * w + (1 << (d - 1))) >> d) + o, 0, 255));
}

// ---- kind 0 ----

TEST(JobsKind0, ZeroJobsMergeIntoRowCopiesOrArePredictedAloneWithWeights) {
  struct Case {
    const char* name;
    int weights;  // 0 none, 1 identity entry 0, 2 entry 0 not the identity
  };
  for (const Case& tc : {Case{"no weights", 0}, Case{"identity entry 0", 1}, Case{"weighted entry 0", 2}}) {
    SCOPED_TRACE(tc.name);
    // A 9 x 2 picture with every job in row 1.
    PicCtx ctx = make_ctx(9, 2, refs_for(9, 2, 1, 11));
    if (tc.weights) ctx.check_simple_refs(weight_table(1, tc.weights == 1 ? 32 : 45));
    // Zero-vector skip jobs at adjacent columns 3, 4 and 5 and at column 7 alone; the last two
    // arguments are the vector.
    for (u64 col : {3, 4, 5, 7}) ctx.jobs.push_back(Job::skip(col, 1, 0, 0));
    // Copied before running, so both paths start from the same queue and planes.
    PicCtx general = ctx;
    general.force_general_path = 1;
    ctx.run_pending_jobs();
    general.run_pending_jobs();
    // The run empties the queue.
    EXPECT_TRUE(ctx.jobs.empty());
    EXPECT_TRUE(same_planes(ctx, general));
    const RefPic& ref = *ctx.ref_list0[0];
    const auto& t = ctx.weights;
    for (u64 x = 0; x < 16 * 9; ++x) {
      for (u64 y = 16; y < 32; ++y) {
        const u64 col = x / 16;
        const bool done = col == 3 || col == 4 || col == 5 || col == 7;
        const i32 r = ref_sample(ref, 0, static_cast<i64>(x), static_cast<i64>(y));
        // Columns without a job keep the 0 the picture starts with, and identity weights must give
        // the plain reference copy.
        const u8 want = !done             ? 0
                        : tc.weights == 2 ? weighted(r, t->luma_l0[0].weight, t->luma_l0[0].offset, 5)
                                          : r;
        ASSERT_EQ(sample(ctx, 0, x, y), want) << x << "," << y;
      }
    }
    for (u64 x = 0; x < 8 * 9; ++x) {
      for (u64 y = 8; y < 16; ++y) {
        const u64 col = x / 8;
        const bool done = col == 3 || col == 4 || col == 5 || col == 7;
        const i32 r = ref_sample(ref, 2, static_cast<i64>(x), static_cast<i64>(y));
        // Cr uses its entry-0 weight 11 and offset -2 at denominator 4.
        const u8 want = !done ? 0 : tc.weights == 2 ? weighted(r, 11, -2, 4) : r;
        ASSERT_EQ(sample(ctx, 2, x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(JobsKind0, CopyPathsMatchInterpolation) {
  // Picture of 3 x 2 macroblocks; (mb_x, mb_y, vector).
  struct Case {
    u64 mb_x, mb_y;
    i32 mvx, mvy;
  };
  const Case cases[] = {
      {0, 0, -64, 0},     // x = -16: inside the margin, copied from the replicated left edge
      {0, 0, -68, 0},     // x = -17: general path, same edge rule
      {0, 1, 0, 64},      // y = H: the last row inside the margin
      {2, 1, 64, 68},     // beyond the bottom right margin
      {1, 0, 4, 4},       // luma copied, chroma interpolated (eighth-sample fraction 4)
      {1, 1, -8, 24},     // both copied
      {1, 0, 5, -3},      // fractional: general path
      {2, 0, 160, -200},  // far outside
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.mb_x << "," << tc.mb_y << " mv " << tc.mvx << "," << tc.mvy);
    PicCtx ctx = make_ctx(3, 2, refs_for(3, 2, 1, 5));
    PicCtx general = ctx;
    general.force_general_path = 1;
    // A third copy is predicted straight through motion_compensate, bypassing predict_single.
    PicCtx direct = ctx;
    ctx.predict_single(tc.mb_x, tc.mb_y, tc.mvx, tc.mvy);
    general.predict_single(tc.mb_x, tc.mb_y, tc.mvx, tc.mvy);
    general_mb(direct, tc.mb_x, tc.mb_y, 0, Mv{tc.mvx, tc.mvy}, -1, Mv{});
    EXPECT_TRUE(same_planes(ctx, general));
    EXPECT_TRUE(same_planes(ctx, direct));
    // Full-sample vectors must also read back as clamped reference samples shifted by mv / 4.
    if (((tc.mvx | tc.mvy) & 3) == 0) {
      const RefPic& ref = *ctx.ref_list0[0];
      for (u64 j = 0; j < 16; ++j) {
        for (u64 i = 0; i < 16; ++i) {
          const u64 x = 16 * tc.mb_x + i, y = 16 * tc.mb_y + j;
          ASSERT_EQ(sample(ctx, 0, x, y),
                    ref_sample(ref, 0, static_cast<i64>(x) + tc.mvx / 4, static_cast<i64>(y) + tc.mvy / 4));
        }
      }
    }
  }
}

TEST(JobsKind0, RandomVectorsGiveTheGeneralPathsSamples) {
  std::mt19937 rng(77);
  PicCtx base = make_ctx(4, 3, refs_for(4, 3, 1, 21));
  for (int iter = 0; iter < 300; ++iter) {
    const u64 mb_x = rng() % 4, mb_y = rng() % 3;
    // Mostly full-sample vectors, some reaching past the margins.
    i32 mvx = static_cast<i32>(rng() % 161) - 80, mvy = static_cast<i32>(rng() % 161) - 80;
    // Components of ±80 quarter samples reach 20 samples out, past the 16-sample luma margin.
    // Three draws in four clear the fraction bits, which rounds negative values toward minus
    // infinity.
    if (rng() % 4 != 0) {
      mvx &= ~3;
      mvy &= ~3;
    }
    PicCtx fast = base;
    PicCtx general = base;
    general.force_general_path = 1;
    fast.predict_single(mb_x, mb_y, mvx, mvy);
    general.predict_single(mb_x, mb_y, mvx, mvy);
    ASSERT_TRUE(same_planes(fast, general)) << mb_x << "," << mb_y << " " << mvx << "," << mvy;
  }
}

TEST(JobsKind0, EmptyListWritesNothing) {
  // With no references, the skip jobs must leave the planes as they were, and the queue must still
  // empty.
  PicCtx ctx = make_ctx(2, 1, {});
  std::fill(ctx.luma_plane.begin(), ctx.luma_plane.end(), 9);
  const PicCtx before = ctx;
  ctx.jobs.push_back(Job::skip(0, 0, 0, 0));
  ctx.jobs.push_back(Job::skip(1, 0, 12, 4));
  ctx.run_pending_jobs();
  EXPECT_TRUE(same_planes(ctx, before));
  EXPECT_TRUE(ctx.jobs.empty());
}

// ---- grouping ----

TEST(JobsGrouping, PredictMbL0MatchesEachBlockAlone) {
  std::mt19937 rng(3);
  PicCtx ctx = make_ctx(3, 3, refs_for(3, 3, 3, 40));
  // Patterns that reach every grouping rule: values drawn from a small set, or laid out by halves and pairs.
  for (int iter = 0; iter < 400; ++iter) {
    std::array<Mv, 3> choices;
    // Three candidate motions: the first two draw indices 0..2 and the third draws 0..3, where 3
    // lies beyond the three-entry list.
    for (Mv& m : choices) m = Mv{static_cast<i32>(rng() % 81) - 40, static_cast<i32>(rng() % 81) - 40};
    std::array<u8, 3> ref_choices = {static_cast<u8>(rng() % 3), static_cast<u8>(rng() % 3),
                                     static_cast<u8>(rng() % 4)};
    // Layouts 0 to 4 give one motion, halves or pairs; layout 5 draws each block on its own.
    const u32 layout = rng() % 6;
    std::array<Mv, 16> mvs;
    std::array<u8, 16> refs;
    for (u32 i = 0; i < 16; ++i) {
      const u32 x = i % 4, y = i / 4;
      u32 k = 0;
      switch (layout) {
        case 0:
          k = 0;
          break;
        case 1:
          k = y / 2;
          break;
        case 2:
          k = x / 2;
          break;
        case 3:
          k = (y % 2) + (x / 2 == 1 ? 1 : 0);
          break;  // 8x4 pairs per quadrant
        case 4:
          k = (x % 2) + (y / 2);
          break;  // 4x8 pairs per quadrant
        default:
          k = rng() % 3;
          break;
      }
      mvs[i] = choices[k];
      refs[i] = ref_choices[k];
    }
    std::array<u8, 256> luma{}, luma_ref{};
    std::array<u8, 128> chroma{}, chroma_ref{};
    // The grouped prediction of macroblock (1, 2), with one vector and index per 4x4 block in
    // raster order.
    predict_mb_l0(ctx.ref_list0, ctx.luma_stride, ctx.chroma_stride, ctx.height_mbs, 1, 2, mvs, refs, luma,
                  chroma);
    for (u32 i = 0; i < 16; ++i) {
      // An index beyond the list predicts nothing: the buffers keep their zeros.
      if (refs[i] >= ctx.ref_list0.size()) continue;
      // The reference builds each 4x4 block alone into buffers of the same shape.
      ctx.motion_compensate(1, 2, 4 * (i % 4), 4 * (i / 4), 4, 4, refs[i], mvs[i], -1, Mv{}, luma_ref,
                            chroma_ref);
    }
    ASSERT_EQ(luma, luma_ref) << "layout " << layout;
    ASSERT_EQ(chroma, chroma_ref) << "layout " << layout;
  }
}

// ---- kinds 1 and 4 ----

/// Writes per-4x4 list-0 motion of a macroblock into the picture arrays.
void put_motion(PicCtx& c, u64 mb_x, u64 mb_y, const std::array<Mv, 16>& mvs,
                const std::array<i32, 16>& refs) {
  for (u32 i = 0; i < 16; ++i) {
    // Block i of the macroblock in raster order, placed in a picture grid 4 * width_mbs wide.
    const u64 b = (4 * mb_y + i / 4) * 4 * c.width_mbs + 4 * mb_x + i % 4;
    c.blk_mv[b] = mvs[i];
    c.blk_ref[b] = refs[i];
  }
}

std::unique_ptr<InterResidualMb> residual_mb(u64 mb_x, u64 mb_y, u8 qp, std::mt19937& rng) {
  auto p = std::make_unique<InterResidualMb>();
  p->mb_x = mb_x;
  p->mb_y = mb_y;
  p->qp = qp;
  p->chroma_cbp = 2;
  // About half the luma blocks get levels at positions 0 and 1 and a count of 2; the rest stay
  // empty.
  for (u32 n = 0; n < 16; ++n) {
    if (rng() % 2) continue;
    p->coeff_counts[n] = 2;
    p->luma_coeffs[16 * n] = static_cast<i32>(rng() % 9) - 4;
    p->luma_coeffs[16 * n + 1] = static_cast<i32>(rng() % 5) - 2;
  }
  // Chroma DC in -3..3, and one AC level per chroma block, counted at coeff_counts 16 to 23, with
  // chroma_cbp 2.
  for (i32& d : p->chroma_dc) d = static_cast<i32>(rng() % 7) - 3;
  for (u32 k = 0; k < 8; ++k) {
    p->coeff_counts[16 + k] = 1;
    p->chroma_ac[16 * k] = static_cast<i32>(rng() % 5) - 2;
  }
  return p;
}

TEST(JobsKind1, IndicesBeyondTheListUseItsLastEntryAndQpIsRestored) {
  std::mt19937 rng(8);
  PicCtx ctx = make_ctx(2, 2, refs_for(2, 2, 2, 60));
  ctx.check_simple_refs(weight_table(2, 45));
  std::array<Mv, 16> mvs;
  for (Mv& m : mvs) m = Mv{static_cast<i32>(rng() % 33) - 16, static_cast<i32>(rng() % 33) - 16};
  // Index 7 lies beyond the two-entry list; the expected picture uses the last entry, index 1,
  // throughout.
  std::array<i32, 16> beyond, last;
  beyond.fill(7);
  last.fill(1);
  // The context QP is 11 and the job's is 33; after the run it must be 11 again.
  ctx.qp = 11;
  PicCtx expected = ctx;
  put_motion(ctx, 1, 0, mvs, beyond);
  put_motion(expected, 1, 0, mvs, last);
  auto job = residual_mb(1, 0, 33, rng);
  // A copy of the payload, since the job takes ownership of it.
  const InterResidualMb copy = *job;
  ctx.jobs.push_back(Job::inter_residual(std::move(job)));
  ctx.run_pending_jobs();
  EXPECT_EQ(ctx.qp, 11);

  // The same from its parts: each block predicted alone from the last entry, weighted with its entry, then
  // the residual at the job's QP.
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  for (u32 i = 0; i < 16; ++i) {
    expected.motion_compensate(1, 0, 4 * (i % 4), 4 * (i / 4), 4, 4, 1, mvs[i], -1, Mv{}, luma, chroma);
  }
  // Entry 1's weights from weight_table: luma 43 and -6 at denominator 5, then Cb 20 and 3 and Cr
  // 11 and -2 at denominator 4.
  weighted_pred_block(luma.data(), 256, 16, 0, 0, 16, 16, 43, -6, 5);
  weighted_pred_block(chroma.data(), 64, 8, 0, 0, 8, 8, 20, 3, 4);
  weighted_pred_block(chroma.data() + 64, 64, 8, 0, 0, 8, 8, 11, -2, 4);
  // The residual is added at the job's QP.
  expected.qp = 33;
  expected.reconstruct_residual(1, 0, luma, chroma, copy.luma_coeffs, nullptr, copy.chroma_dc,
                                &copy.chroma_ac, 2, copy.coeff_counts);
  EXPECT_TRUE(same_planes(ctx, expected));
  EXPECT_EQ(ctx.blk_total_coeff, expected.blk_total_coeff);
  // The payload box comes back to the pool after the run.
  ASSERT_EQ(ctx.job_pool.size(), 1u);
}

TEST(JobsKind1And4, GroupedAndWeightedGiveTheGeneralPathsSamples) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 60; ++iter) {
    PicCtx ctx = make_ctx(3, 2, refs_for(3, 2, 3, 100 + iter));
    // A third of the runs use a three-entry table with weight 50 for entry 0, a third use a
    // two-entry table whose entry 0 is the identity, and a third use no weights.
    if (iter % 3 == 1) ctx.check_simple_refs(weight_table(3, 50));
    if (iter % 3 == 2) ctx.check_simple_refs(weight_table(2, 32));
    for (u64 mb = 0; mb < 6; ++mb) {
      std::array<Mv, 16> mvs;
      std::array<i32, 16> refs;
      const Mv a{static_cast<i32>(rng() % 65) - 32, static_cast<i32>(rng() % 65) - 32};
      const Mv b{static_cast<i32>(rng() % 65) - 32, static_cast<i32>(rng() % 65) - 32};
      // Shapes are one motion, bottom half, right half, or random per block; the second motion
      // takes index 0..3, where 3 lies beyond the list.
      const u32 shape = rng() % 4;
      for (u32 i = 0; i < 16; ++i) {
        const bool second = shape == 0 ? false : shape == 1 ? i >= 8 : shape == 2 ? (i % 4) >= 2 : rng() % 2;
        mvs[i] = second ? b : a;
        refs[i] = second ? static_cast<i32>(rng() % 4) : 0;
      }
      const u64 mb_x = mb % 3, mb_y = mb / 3;
      put_motion(ctx, mb_x, mb_y, mvs, refs);
      // Even macroblocks get residual jobs and odd ones prediction-only jobs, three of each, so
      // each pool ends with three boxes.
      if (mb % 2 == 0) {
        ctx.jobs.push_back(Job::inter_residual(residual_mb(mb_x, mb_y, 20 + static_cast<u8>(mb), rng)));
      } else {
        auto p = std::make_unique<InterPredMb>();
        p->mb_x = mb_x;
        p->mb_y = mb_y;
        p->mv = mvs;
        for (u32 i = 0; i < 16; ++i) p->ref_idx[i] = static_cast<u8>(refs[i]);
        ctx.jobs.push_back(Job::inter_pred(std::move(p)));
      }
    }
    PicCtx general = ctx;
    general.force_general_path = 1;
    ctx.run_pending_jobs();
    general.run_pending_jobs();
    ASSERT_TRUE(same_planes(ctx, general)) << iter;
    EXPECT_EQ(ctx.job_pool.size(), 3u);
    EXPECT_EQ(ctx.pred_job_pool.size(), 3u);
  }
}

TEST(JobsKind4, ClearsCoefficientCountsAndMarksDecodedWithBit0) {
  for (u8 t8 : {0, 1}) {
    PicCtx ctx = make_ctx(2, 2, refs_for(2, 2, 1, 4));
    // Counts start at 5 so the check can show which blocks the job clears.
    std::fill(ctx.blk_total_coeff.begin(), ctx.blk_total_coeff.end(), 5);
    auto p = std::make_unique<InterPredMb>();
    p->mb_x = 1;
    p->mb_y = 1;
    p->transform_8x8 = t8;
    ctx.jobs.push_back(Job::inter_pred(std::move(p)));
    ctx.run_pending_jobs();
    // A 2 x 2 picture has an 8 x 8 block grid, and macroblock (1, 1) covers x and y from 4 up.
    for (u64 y = 0; y < 8; ++y) {
      for (u64 x = 0; x < 8; ++x) {
        const bool inside = x >= 4 && y >= 4;
        EXPECT_EQ(ctx.blk_total_coeff[y * 8 + x], inside ? 0 : 5);
        // Decoded marks are expected only when transform_8x8 is set.
        EXPECT_EQ(ctx.blk_decoded[y * 8 + x], inside && t8 ? 1 : 0);
      }
    }
    // Vector zero from entry 0: the co-located samples.
    EXPECT_EQ(sample(ctx, 0, 20, 30), ref_sample(*ctx.ref_list0[0], 0, 20, 30));
    // Cb sample (9, 15) lies in the same macroblock, whose chroma covers 8..15.
    EXPECT_EQ(sample(ctx, 1, 9, 15), ref_sample(*ctx.ref_list0[0], 1, 9, 15));
  }
}

// ---- the queue ----

TEST(JobQueue, EmptyRunChangesNothingAndStorageIsReused) {
  PicCtx ctx = make_ctx(2, 1, refs_for(2, 1, 1, 2));
  const PicCtx before = ctx;
  ctx.run_pending_jobs();
  EXPECT_TRUE(same_planes(ctx, before));
  // The reserved storage must survive the run: the queue is cleared, not freed.
  ctx.jobs.reserve(32);
  ctx.jobs.push_back(Job::skip(1, 0, 4, 0));
  const Job* storage = ctx.jobs.data();
  ctx.run_pending_jobs();
  EXPECT_TRUE(ctx.jobs.empty());
  EXPECT_EQ(ctx.jobs.data(), storage);
}

TEST(JobQueue, PayloadBoxesComeBackFromThePools) {
  PicCtx ctx = make_ctx(1, 1, refs_for(1, 1, 1, 2));
  // Boxes taken from the pools travel inside jobs and return after the run, so taking again yields
  // the same objects.
  auto a = ctx.take_residual_box();
  auto b = ctx.take_pred_box();
  const InterResidualMb* pa = a.get();
  const InterPredMb* pb = b.get();
  ctx.queue_job(Job::inter_residual(std::move(a)));
  ctx.queue_job(Job::inter_pred(std::move(b)));
  ctx.run_pending_jobs();
  EXPECT_EQ(ctx.take_residual_box().get(), pa);
  EXPECT_EQ(ctx.take_pred_box().get(), pb);
  // After the residual box is taken back, job_pool is empty, so it held only that one.
  EXPECT_TRUE(ctx.job_pool.empty());
}

TEST(JobQueue, WithASenderJobsGoToTheBatch) {
  IdleSender idle;
  PicCtx ctx = make_ctx(1, 1, refs_for(1, 1, 1, 2));
  // queue_job puts the job in batch_jobs instead of jobs; mvy 4 is the last argument of Job::skip.
  ctx.job_sender = &idle.sender;
  ctx.queue_job(Job::skip(0, 0, 0, 4));
  EXPECT_TRUE(ctx.jobs.empty());
  ASSERT_EQ(ctx.batch_jobs.size(), 1u);
  EXPECT_EQ(ctx.batch_jobs[0].mvy, 4);
}

TEST(JobQueue, DropAndCopyOwnPayloads) {
  Job j = Job::b_residual_mb(std::make_unique<BResidualMb>());
  j.b_residual->parts.resize(3);
  // Copying a Job duplicates its payload into a new box with the same contents; drop releases the
  // payload and the parts storage.
  Job copy = j;
  ASSERT_TRUE(copy.b_residual);
  EXPECT_NE(copy.b_residual.p.get(), j.b_residual.p.get());
  EXPECT_EQ(copy.b_residual->parts.size(), 3u);
  j.drop();
  EXPECT_FALSE(j.b_residual);
  Job parts = Job::b_pred(std::vector<PredJob>(4), 1, 2);
  parts.drop();
  EXPECT_EQ(parts.parts.capacity(), 0u);
}

TEST(JobQueueDeathTest, BJobsAreWorkerOnly) {
  // Kinds 2 and 3 are the B jobs, and the inline runner stops on them.
  for (u8 kind : {2, 3}) {
    PicCtx ctx = make_ctx(1, 1, refs_for(1, 1, 1, 2));
    ctx.jobs.push_back(kind == 2 ? Job::b_residual_mb(std::make_unique<BResidualMb>())
                                 : Job::b_pred({}, 0, 0));
    EXPECT_DEATH(ctx.run_pending_jobs(), "B jobs are worker-only");
  }
}

TEST(JobQueueDeathTest, WorkOutsideThePictureIsACallerBug) {
  PicCtx ctx = make_ctx(2, 1, refs_for(2, 1, 1, 2));
  // In a 2-wide picture, a run of 2 from column 1 and a job at column 2 both leave the picture. A
  // skip run at column 5 is accepted when added and stops at the flush.
  EXPECT_DEATH(ctx.copy_zero_run(1, 0, 2), "run outside the picture");
  EXPECT_DEATH(ctx.predict_single(2, 0, 0, 0), "job outside the picture");
  ctx.add_to_skip_run(5, 0, RunMotion{0, 0, 0, 0, 0, 0, 0});
  EXPECT_DEATH(ctx.flush_skip_run(), "run outside the picture");
}

// ---- skip runs ----

/// A B-slice context with two references in each list.
PicCtx b_ctx(u64 w_mbs, u64 h_mbs, u32 seed) {
  PicCtx ctx = make_ctx(w_mbs, h_mbs, refs_for(w_mbs, h_mbs, 2, seed));
  RefList l1;
  l1.push_back(make_ref(16 * w_mbs, 16 * h_mbs, seed + 50, 9));
  l1.push_back(make_ref(16 * w_mbs, 16 * h_mbs, seed + 51, 11));
  // List 1 gets two more references with their own seeds.
  ctx.set_list1(std::move(l1), 2, true, 5, 0, false);
  return ctx;
}

// A skip-run motion, together with the general_mb arguments it must match.
struct RunCase {
  const char* name;
  RunMotion motion;
  i32 r0;
  Mv v0;
  i32 r1;
  Mv v1;
};

// RunMotion lists kind, a, b, then the list-0 and list-1 vectors. Kind 0 is bi-prediction from
// index 0 with zero vectors, and kind 1 uses a as the list and b as the index. Kind 2 uses a and b
// as the list-0 and list-1 indices, with 255 meaning unused; an unused list's vector is expected
// as zero even when one is given.
const RunCase RUN_CASES[] = {
    {"bi zero", {0, 0, 0, 0, 0, 0, 0}, 0, {}, 0, {}},
    {"list 0 index 1", {1, 0, 1, 0, 0, 0, 0}, 1, {}, -1, {}},
    {"list 1 index 1", {1, 1, 1, 0, 0, 0, 0}, -1, {}, 1, {}},
    {"general list 0", {2, 1, 255, 16, -8, 0, 0}, 1, {16, -8}, -1, {}},
    {"general list 1 with stale list-0 vector", {2, 255, 0, 40, 40, -24, 8}, -1, {}, 0, {-24, 8}},
    {"general bi", {2, 0, 1, 8, 0, -64, -72}, 0, {8, 0}, 1, {-64, -72}},
    {"general bi past the margins", {2, 1, 0, -200, 8, 0, 160}, 1, {-200, 8}, 0, {0, 160}},
};

TEST(SkipRun, FlushWritesMotionAndTheGeneralPathsSamples) {
  for (const RunCase& tc : RUN_CASES) {
    for (u64 count : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << tc.name << " count " << count);
      PicCtx ctx = b_ctx(5, 3, 300);
      PicCtx expected = ctx;
      // One or three macroblocks starting at column 1 of row 1.
      for (u64 i = 0; i < count; ++i) ctx.add_to_skip_run(1 + i, 1, tc.motion);
      EXPECT_EQ(ctx.skip_run_count, count);
      ctx.flush_skip_run();
      // 255 means no run is pending after the flush.
      EXPECT_EQ(ctx.skip_run_kind, 255);
      for (u64 i = 0; i < count; ++i) general_mb(expected, 1 + i, 1, tc.r0, tc.v0, tc.r1, tc.v1);
      EXPECT_TRUE(same_planes(ctx, expected));
      // A 5 x 3 picture has a 20 x 12 block grid; the run covers block rows 4 to 7 and columns 4
      // to 4 + 4 * count - 1.
      for (u64 by = 0; by < 12; ++by) {
        for (u64 bx = 0; bx < 20; ++bx) {
          const u64 b = by * 20 + bx;
          const bool in = by / 4 == 1 && bx / 4 >= 1 && bx / 4 < 1 + count;
          ASSERT_EQ(ctx.blk_decoded[b], in ? 1 : 0);
          if (!in) continue;
          EXPECT_EQ(ctx.blk_ref[b], tc.r0);
          EXPECT_EQ(ctx.blk_ref_l1[b], tc.r1);
          EXPECT_EQ(ctx.blk_mv[b], tc.v0);
          EXPECT_EQ(ctx.blk_mv_l1[b], tc.v1);
          EXPECT_EQ(ctx.blk_inter[b], 1);
          // Skipped blocks get intra mode 2 and no coefficients.
          EXPECT_EQ(ctx.blk_intra_mode[b], 2);
          EXPECT_EQ(ctx.blk_total_coeff[b], 0);
        }
      }
      EXPECT_EQ(ctx.mb_motion_class[6], 255);  // not written by a skip run
    }
  }
}

TEST(SkipRun, JoiningRules) {
  const RunMotion k2{2, 0, 1, 8, 8, 0, -16};
  RunMotion k2_other = k2;
  k2_other.mv1_y = -24;
  struct Step {
    u64 mb_x, mb_y;
    RunMotion motion;
    bool flush_before;  // a coded macroblock in between
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    u64 run_row, run_col, run_count;
    std::vector<u64> flushed_mbs;  // macroblocks whose blocks are decoded afterwards
  };
  // A macroblock joins the run only when it sits directly right of the run's last macroblock in
  // the same row and has identical motion; for kind 1, both list and index must agree. Otherwise
  // the pending run is flushed, so its macroblocks appear decoded, and a new run starts.
  const Case cases[] = {
      {"three joined", {{0, 0, k2, false}, {1, 0, k2, false}, {2, 0, k2, false}}, 0, 0, 3, {}},
      {"coded macroblock between", {{0, 0, k2, false}, {2, 0, k2, true}}, 0, 2, 1, {0}},
      {"gap", {{0, 0, k2, false}, {2, 0, k2, false}}, 0, 2, 1, {0}},
      {"new row", {{4, 0, k2, false}, {0, 1, k2, false}}, 1, 0, 1, {4}},
      {"other vector", {{0, 0, k2, false}, {1, 0, k2_other, false}}, 0, 1, 1, {0}},
      {"other kind", {{0, 0, k2, false}, {1, 0, {0, 0, 0, 0, 0, 0, 0}, false}}, 0, 1, 1, {0}},
      {"kind 1 other index",
       {{0, 0, {1, 0, 0, 0, 0, 0, 0}, false}, {1, 0, {1, 0, 1, 0, 0, 0, 0}, false}},
       0,
       1,
       1,
       {0}},
      {"kind 1 other list",
       {{0, 0, {1, 0, 1, 0, 0, 0, 0}, false}, {1, 0, {1, 1, 1, 0, 0, 0, 0}, false}},
       0,
       1,
       1,
       {0}},
      {"kind 0 joins",
       {{0, 0, {0, 0, 0, 0, 0, 0, 0}, false}, {1, 0, {0, 0, 0, 0, 0, 0, 0}, false}},
       0,
       0,
       2,
       {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    PicCtx ctx = b_ctx(5, 2, 310);
    for (const Step& s : tc.steps) {
      if (s.flush_before) ctx.flush_skip_run();
      ctx.add_to_skip_run(s.mb_x, s.mb_y, s.motion);
    }
    EXPECT_EQ(ctx.skip_run_row, tc.run_row);
    EXPECT_EQ(ctx.skip_run_col, tc.run_col);
    EXPECT_EQ(ctx.skip_run_count, tc.run_count);
    // skip_run_kind mirrors the pending motion's kind.
    EXPECT_EQ(ctx.skip_run_kind, ctx.skip_run_motion.kind);
    for (u64 mb = 0; mb < 10; ++mb) {
      const bool flushed =
          std::find(tc.flushed_mbs.begin(), tc.flushed_mbs.end(), mb) != tc.flushed_mbs.end();
      // The top-left 4x4 block of macroblock mb in the 20-wide grid of a 5 x 2 picture.
      const u64 b = (4 * (mb / 5)) * 20 + 4 * (mb % 5);
      EXPECT_EQ(ctx.blk_decoded[b], flushed ? 1 : 0) << "mb " << mb;
    }
  }
}

TEST(SkipRun, WideRunsAndRandomMotionMatchTheGeneralPath) {
  std::mt19937 rng(12);
  for (int iter = 0; iter < 80; ++iter) {
    PicCtx ctx = b_ctx(22, 2, 400 + iter);
    PicCtx expected = ctx;
    const u64 row = rng() % 2;
    const u64 col = rng() % 4;
    // Count runs from 1 to 22 - col, so the run always ends inside the 22-wide row.
    const u64 count = 1 + rng() % (22 - col);
    RunMotion m;
    m.kind = 2;
    const u32 use = rng() % 3;  // 0 list 0, 1 list 1, 2 both
    // 255 marks an unused list; use picks list 0, list 1 or both.
    m.a = use == 1 ? 255 : static_cast<u8>(rng() % 2);
    m.b = use == 0 ? 255 : static_cast<u8>(rng() % 2);
    // Components are multiples of 8 quarter samples, which are full samples within ±40.
    auto comp = [&] { return static_cast<i16>(8 * (static_cast<i32>(rng() % 41) - 20)); };
    m.mv0_x = comp();
    m.mv0_y = comp();
    m.mv1_x = comp();
    m.mv1_y = comp();
    // Every fifth run is kind 0.
    if (iter % 5 == 0) m = RunMotion{0, 0, 0, 0, 0, 0, 0};
    for (u64 i = 0; i < count; ++i) ctx.add_to_skip_run(col + i, row, m);
    ctx.flush_skip_run();
    // Kind 0 means index 0 in both lists with zero vectors. Otherwise 255 casts through i8 to -1,
    // which general_mb takes as an unused list.
    const i32 r0 = m.kind == 0 ? 0 : static_cast<i8>(m.a);
    const i32 r1 = m.kind == 0 ? 0 : static_cast<i8>(m.b);
    const Mv v0 = m.kind == 0 ? Mv{} : Mv{m.mv0_x, m.mv0_y};
    const Mv v1 = m.kind == 0 ? Mv{} : Mv{m.mv1_x, m.mv1_y};
    for (u64 i = 0; i < count; ++i) general_mb(expected, col + i, row, r0, v0, r1, v1);
    ASSERT_TRUE(same_planes(ctx, expected)) << iter;
  }
}

TEST(SkipRun, MissingReferencesLeaveTheSamplesUnwritten) {
  struct Case {
    const char* name;
    RunMotion motion;
    bool empty_list1;
  };
  // Unlike a kind-1 job, whose out-of-range index falls back to the last entry, a skip run with a
  // missing reference writes no samples.
  const Case cases[] = {
      {"bi zero without list 1", {0, 0, 0, 0, 0, 0, 0}, true},
      {"list 1 index beyond", {1, 1, 5, 0, 0, 0, 0}, false},
      {"general bi, list-1 index beyond", {2, 0, 7, 0, 0, 8, 8}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    PicCtx ctx = b_ctx(3, 1, 520);
    // Gives this case an empty list 1.
    if (tc.empty_list1) ctx.set_list1({}, 0, true, 5, 0, false);
    std::fill(ctx.luma_plane.begin(), ctx.luma_plane.end(), 77);
    const PicCtx before = ctx;
    ctx.add_to_skip_run(1, 0, tc.motion);
    ctx.flush_skip_run();
    EXPECT_TRUE(same_planes(ctx, before));
    EXPECT_EQ(ctx.blk_decoded[4], 1);  // the side information is still written
  }
}

TEST(Runs, FlushingWithNothingPendingChangesNothing) {
  PicCtx ctx = b_ctx(3, 2, 500);
  const PicCtx before = ctx;
  ctx.flush_skip_run();
  ctx.flush_zero_run();
  EXPECT_TRUE(same_planes(ctx, before));
  EXPECT_EQ(ctx.blk_decoded, before.blk_decoded);
  EXPECT_EQ(ctx.blk_ref, before.blk_ref);
  EXPECT_EQ(ctx.mb_motion_class, before.mb_motion_class);
}

// ---- zero runs ----

TEST(ZeroRun, KindZeroWritesSideInformationOnlyKindOneAlsoCopies) {
  for (u8 kind : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(kind));
    PicCtx ctx = make_ctx(4, 2, refs_for(4, 2, 1, 600));
    ctx.blk_ref_l1.assign(ctx.blk_ref_l1.size(), 3);
    PicCtx expected = ctx;
    // A run of two macroblocks, (1, 1) and (2, 1), set up directly.
    ctx.zero_run_row = 1;
    ctx.zero_run_col = 1;
    ctx.zero_run_count = 2;
    ctx.zero_run_kind = kind;
    ctx.flush_zero_run();
    // 2 means no zero run is pending.
    EXPECT_EQ(ctx.zero_run_kind, 2);
    if (kind == 1) {
      general_mb(expected, 1, 1, 0, {}, -1, {});
      general_mb(expected, 2, 1, 0, {}, -1, {});
    }
    EXPECT_TRUE(same_planes(ctx, expected));
    // Addresses 5 and 6 are (1, 1) and (2, 1) in a 4-wide picture; they get motion class 1 and
    // every other macroblock keeps 255.
    for (u64 mb = 0; mb < 8; ++mb) EXPECT_EQ(ctx.mb_motion_class[mb], mb == 5 || mb == 6 ? 1 : 255);
    for (u64 by = 0; by < 8; ++by) {
      for (u64 bx = 0; bx < 16; ++bx) {
        const u64 b = by * 16 + bx;
        const bool in = by >= 4 && bx >= 4 && bx < 12;
        EXPECT_EQ(ctx.blk_decoded[b], in ? 1 : 0);
        // Outside the run, blk_ref keeps its start value of -1.
        EXPECT_EQ(ctx.blk_ref[b], in ? 0 : -1);
        EXPECT_EQ(ctx.blk_inter[b], in ? 1 : 0);
        EXPECT_EQ(ctx.blk_ref_l1[b], 3);  // list-1 data left alone
      }
    }
  }
}

TEST(ZeroRun, CopyMatchesTheGeneralPathAcrossTheRow) {
  PicCtx ctx = make_ctx(20, 2, refs_for(20, 2, 1, 610));
  PicCtx expected = ctx;
  // Columns 2 to 18 of row 1, 17 macroblocks.
  ctx.copy_zero_run(2, 1, 17);
  for (u64 c = 2; c < 19; ++c) general_mb(expected, c, 1, 0, {}, -1, {});
  EXPECT_TRUE(same_planes(ctx, expected));
  PicCtx empty = make_ctx(2, 1, {});
  const PicCtx before = empty;
  // With an empty list, the copy writes nothing.
  empty.copy_zero_run(0, 0, 2);
  EXPECT_TRUE(same_planes(empty, before));
}

// ---- P_Skip ----

/// Gives macroblock (mb_x, mb_y) one list-0 motion, or makes it intra with ref -1.
void put_mb(PicCtx& c, u64 mb_x, u64 mb_y, i32 ref, Mv mv) {
  if (ref >= 0) {
    // A whole-macroblock list-0 motion, stored through store_motion_l0.
    c.store_motion_l0(mb_x, mb_y, 0, 0, 16, 16, mv, static_cast<i8>(ref));
    return;
  }
  // Intra neighbours are marked decoded with index -1 and a zero vector.
  for (u64 j = 0; j < 4; ++j) {
    for (u64 i = 0; i < 4; ++i) {
      const u64 b = (4 * mb_y + j) * 4 * c.width_mbs + 4 * mb_x + i;
      c.blk_decoded[b] = 1;
      c.blk_ref[b] = -1;
      c.blk_mv[b] = {};
    }
  }
}

TEST(PSkip, DerivedVector) {
  struct Nb {
    u64 mb_x, mb_y;
    i32 ref;
    Mv mv;
  };
  struct Case {
    const char* name;
    u64 width_mbs, slice_first_mb, mb_x, mb_y;
    std::vector<Nb> decoded;
    Mv want;
  };
  // Expected vectors follow the P_Skip rule: zero when A or B is unavailable, or when either has
  // index 0 with a zero vector; otherwise the median prediction, with D standing in for a missing
  // C. In "intra A, D in place of C", the medians of (0, 8, 12) and (0, 4, -4) give (8, 0). In
  // "intra A, C", (0, 8, -12) and (0, 4, 20) give (0, 4). When only B has index 0, its vector is
  // taken.
  const Case cases[] = {
      {"first column", 3, 0, 0, 1, {{0, 0, 0, {12, 8}}, {1, 0, 0, {12, 8}}}, {}},
      {"first row of the slice", 4, 5, 2, 1, {{1, 1, 0, {12, 8}}}, {}},
      {"A with index 0 and zero vector",
       3,
       0,
       1,
       1,
       {{0, 1, 0, {}}, {1, 0, 0, {4, 4}}, {2, 0, 0, {4, 4}}},
       {}},
      {"B with index 0 and zero vector",
       3,
       0,
       1,
       1,
       {{0, 1, 0, {4, 4}}, {1, 0, 0, {}}, {2, 0, 0, {4, 4}}},
       {}},
      {"intra A, D in place of C",
       3,
       0,
       2,
       1,
       {{1, 1, -1, {}}, {2, 0, 0, {8, 4}}, {1, 0, 0, {12, -4}}},
       {8, 0}},
      {"intra A, C",
       3,
       0,
       1,
       1,
       {{0, 1, -1, {}}, {1, 0, 0, {8, 4}}, {2, 0, 0, {-12, 20}}, {0, 0, 0, {100, 100}}},
       {0, 4}},
      {"only B has index 0",
       3,
       0,
       1,
       1,
       {{0, 1, 1, {4, 4}}, {1, 0, 0, {-8, 12}}, {2, 0, 2, {4, 4}}},
       {-8, 12}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    PicCtx ctx = make_ctx(tc.width_mbs, 2, refs_for(tc.width_mbs, 2, 3, 700));
    // With slice_first_mb 5 in a 4-wide picture, B of (2, 1) has address 2 and lies outside the
    // slice.
    ctx.slice_first_mb = tc.slice_first_mb;
    for (const Nb& n : tc.decoded) put_mb(ctx, n.mb_x, n.mb_y, n.ref, n.mv);
    // None of these cases reports an error, and the skip is counted either way.
    ASSERT_FALSE(decode_p_skip(ctx, tc.mb_x, tc.mb_y));
    const u64 addr = tc.mb_y * tc.width_mbs + tc.mb_x;
    EXPECT_EQ(ctx.skipped_count, 1u);
    // A zero vector joins the zero run instead of queuing a job, and next_zero_skip_mb points at
    // the next address.
    if (tc.want == Mv{}) {
      EXPECT_EQ(ctx.next_zero_skip_mb, static_cast<i64>(addr + 1));
      EXPECT_EQ(ctx.zero_run_kind, 1);
      EXPECT_EQ(ctx.zero_run_col, tc.mb_x);
      EXPECT_TRUE(ctx.jobs.empty());
      continue;
    }
    // A nonzero vector queues one kind-0 job with that vector and stores 16x16 motion with index
    // 0.
    EXPECT_EQ(ctx.next_zero_skip_mb, -1);
    EXPECT_EQ(ctx.mb_motion_class[addr], 1);
    ASSERT_EQ(ctx.jobs.size(), 1u);
    EXPECT_EQ(ctx.jobs[0].kind, 0);
    EXPECT_EQ((Mv{ctx.jobs[0].mvx, ctx.jobs[0].mvy}), tc.want);
    for (u64 j = 0; j < 4; ++j) {
      for (u64 i = 0; i < 4; ++i) {
        const u64 b = (4 * tc.mb_y + j) * 4 * tc.width_mbs + 4 * tc.mb_x + i;
        EXPECT_EQ(ctx.blk_mv[b], tc.want);
        EXPECT_EQ(ctx.blk_ref[b], 0);
        EXPECT_EQ(ctx.blk_inter[b], 1);
        EXPECT_EQ(ctx.blk_decoded[b], 1);
        EXPECT_EQ(ctx.blk_intra_mode[b], 2);
      }
    }
  }
}

TEST(PSkip, ZeroMotionRunGrowsWithoutFlushes) {
  PicCtx ctx = make_ctx(4, 2, refs_for(4, 2, 1, 710));
  put_mb(ctx, 0, 0, 0, {20, 4});
  put_mb(ctx, 1, 0, 0, {20, 4});
  put_mb(ctx, 2, 0, 0, {20, 4});
  put_mb(ctx, 3, 0, 0, {20, 4});
  // Column 0 has no left neighbour, so its vector is zero; columns 1 and 2 join the same run
  // without a flush in between.
  for (u64 x = 0; x < 3; ++x) ASSERT_FALSE(decode_p_skip(ctx, x, 1));
  EXPECT_EQ(ctx.zero_run_kind, 1);
  EXPECT_EQ(ctx.zero_run_row, 1u);
  EXPECT_EQ(ctx.zero_run_count, 3u);
  EXPECT_EQ(ctx.blk_decoded[4 * 16], 0);  // still pending: never flushed
  // The last one reads its neighbours: the run is flushed first, so A is a zero-motion P_Skip.
  ctx.next_zero_skip_mb = -1;
  ASSERT_FALSE(decode_p_skip(ctx, 3, 1));
  EXPECT_EQ(ctx.blk_decoded[4 * 16], 1);
  // The flushed run gives A index 0 and a zero vector, so (3, 1) starts a new zero run at column
  // 3.
  EXPECT_EQ(ctx.zero_run_col, 3u);
  ctx.flush_pending();
  // The expected picture copies all four macroblocks of row 1 from the same reference with zero
  // vectors.
  PicCtx expected = make_ctx(4, 2, {ctx.ref_list0[0]});
  expected.luma_plane = ctx.luma_plane;  // row 0 is not part of this
  for (u64 x = 0; x < 4; ++x) general_mb(expected, x, 1, 0, {}, -1, {});
  EXPECT_EQ(ctx.luma_plane, expected.luma_plane);
  // Only the last Cb sample is compared.
  EXPECT_EQ(ctx.cb_plane.back(), expected.cb_plane.back());
  for (u64 mb = 4; mb < 8; ++mb) EXPECT_EQ(ctx.mb_motion_class[mb], 1);
}

TEST(PSkip, WeightsAndPipelineChooseRunKindAndJobs) {
  struct Case {
    const char* name;
    int weights;  // 0 none, 1 identity entry 0, 2 entry 0 weighted
    bool pipeline;
    u8 run_kind;
    bool jobs;
  };
  // Plain or identity weights collect a copying run (kind 1) and no jobs. A weighted entry 0, or
  // an attached sender, gives kind 0, side information only, with one job per macroblock.
  const Case cases[] = {
      {"plain", 0, false, 1, false},
      {"identity weights", 1, false, 1, false},
      {"weighted entry 0", 2, false, 0, true},
      {"pipeline", 0, true, 0, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    IdleSender idle;
    PicCtx ctx = make_ctx(3, 1, refs_for(3, 1, 1, 720));
    if (tc.weights) ctx.check_simple_refs(weight_table(1, tc.weights == 1 ? 32 : 45));
    if (tc.pipeline) ctx.job_sender = &idle.sender;
    for (u64 x = 0; x < 3; ++x) ASSERT_FALSE(decode_p_skip(ctx, x, 0));
    EXPECT_EQ(ctx.zero_run_kind, tc.run_kind);
    EXPECT_EQ(ctx.zero_run_count, 3u);
    // With the sender attached, the jobs go to batch_jobs.
    const std::vector<Job>& q = tc.pipeline ? ctx.batch_jobs : ctx.jobs;
    EXPECT_EQ(q.size(), tc.jobs ? 3u : 0u);
    if (tc.pipeline) continue;
    PicCtx general = ctx;
    general.force_general_path = 1;
    ctx.flush_pending();
    general.flush_pending();
    EXPECT_TRUE(same_planes(ctx, general));
    for (u64 mb = 0; mb < 3; ++mb) EXPECT_EQ(ctx.mb_motion_class[mb], 1);
    // All 48 blocks of the 3 x 1 picture end up decoded.
    EXPECT_EQ(ctx.blk_decoded, std::vector<u8>(48, 1));
    const i32 r = ref_sample(*ctx.ref_list0[0], 0, 40, 7);
    // (40, 7) lies in macroblock 2; when weighted, entry 0 has weight 45 and offset -7.
    EXPECT_EQ(sample(ctx, 0, 40, 7), tc.weights == 2 ? weighted(r, 45, -7, 5) : r);
  }
}

// A run left pending at a slice's end predicts from that slice's list, also when the picture keeps no motion
// (Baseline streams), even if the next slice orders its list differently.
TEST(PSkip, RunPendingAtSliceEndUsesItsOwnSlicesList) {
  for (const bool keep_motion : {true, false}) {
    SCOPED_TRACE(keep_motion);
    const RefList refs = refs_for(2, 1, 2, 730);
    // List 0 of the first slice is refs[0] followed by refs[1].
    PicCtx ctx =
        h264::Decoder::start_picture({}, 2, 1, 26, 0, {refs[0], refs[1]}, 2, false, false, keep_motion);
    ctx.slice_first_mb = 0;
    ASSERT_FALSE(decode_p_skip(ctx, 0, 0));
    ASSERT_EQ(ctx.zero_run_kind, 1);
    ctx.record_ref_pocs(0, 1);
    // The next slice reverses the list, so its index 0 is refs[1].
    ctx.begin_slice(26, {refs[1], refs[0]}, 2);
    ctx.slice_first_mb = 1;
    ASSERT_FALSE(decode_p_skip(ctx, 1, 0));
    ctx.flush_pending();
    // Macroblock 0 (columns 0 to 15) must come from the first slice's index 0, refs[0], and
    // macroblock 1 from refs[1].
    for (u64 x : {0u, 15u}) EXPECT_EQ(sample(ctx, 0, x, 5), ref_sample(*refs[0], 0, x, 5)) << x;
    for (u64 x : {16u, 31u}) EXPECT_EQ(sample(ctx, 0, x, 5), ref_sample(*refs[1], 0, x, 5)) << x;
    // Cb sample (3, 2) lies in macroblock 0 and Cr sample (12, 2) in macroblock 1.
    EXPECT_EQ(sample(ctx, 1, 3, 2), ref_sample(*refs[0], 1, 3, 2));
    EXPECT_EQ(sample(ctx, 2, 12, 2), ref_sample(*refs[1], 2, 12, 2));
  }
}

TEST(PSkip, EmptyListIsRefused) {
  PicCtx ctx = make_ctx(2, 1, {});
  // An empty list is reported as an error, yet the macroblock is still counted, and neither a run
  // nor a job is created.
  const std::optional<MbError> e = decode_p_skip(ctx, 1, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "P_Skip without reference");
  EXPECT_EQ(ctx.skipped_count, 1u);
  EXPECT_EQ(ctx.zero_run_kind, 2);
  EXPECT_EQ(ctx.next_zero_skip_mb, -1);
  EXPECT_TRUE(ctx.jobs.empty());
}

}  // namespace
}  // namespace tovrane::mb16

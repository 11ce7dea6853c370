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

namespace tovrane::mb16 {
namespace {

using h264::RefPicPtr;

/// A reference of w x h luma samples: random planes, padded by edge copies as the decoder stores them.
RefPicPtr make_ref(u64 w, u64 h, u32 seed, i32 poc = 0) {
  std::mt19937 rng(seed);
  auto plane = [&](u64 pw, u64 ph, u64 pad) {
    std::vector<u8> src(pw * ph);
    for (u8& s : src) s = static_cast<u8>(rng());
    const u64 stride = pw + 2 * pad;
    std::vector<u8> out(stride * (ph + 2 * pad));
    for (u64 j = 0; j < ph + 2 * pad; ++j) {
      for (u64 i = 0; i < stride; ++i) {
        const i64 sx = std::clamp<i64>(static_cast<i64>(i) - static_cast<i64>(pad), 0, static_cast<i64>(pw) - 1);
        const i64 sy = std::clamp<i64>(static_cast<i64>(j) - static_cast<i64>(pad), 0, static_cast<i64>(ph) - 1);
        out[j * stride + i] = src[static_cast<u64>(sy) * pw + static_cast<u64>(sx)];
      }
    }
    return out;
  };
  auto pic = std::make_shared<RefPic>();
  pic->width = w;
  pic->height = h;
  pic->poc = poc;
  pic->luma_plane = plane(w, h, 16);
  pic->cb_plane = plane(w / 2, h / 2, 8);
  pic->cr_plane = plane(w / 2, h / 2, 8);
  pic->publish_rows();
  return pic;
}

/// Sample (x, y) of a reference with clamped coordinates; plane 0 luma, 1 Cb, 2 Cr.
i32 ref_sample(const RefPic& p, u32 plane, i64 x, i64 y) {
  const u64 pad = plane == 0 ? 16 : 8;
  const i64 w = static_cast<i64>(plane == 0 ? p.width : p.width / 2);
  const i64 h = static_cast<i64>(plane == 0 ? p.height : p.height / 2);
  const std::vector<u8>& v = plane == 0 ? p.luma_plane : plane == 1 ? p.cb_plane : p.cr_plane;
  const u64 stride = static_cast<u64>(w) + 2 * pad;
  return v[(static_cast<u64>(std::clamp<i64>(y, 0, h - 1)) + pad) * stride + static_cast<u64>(std::clamp<i64>(x, 0, w - 1)) +
           pad];
}

PicCtx make_ctx(u64 w_mbs, u64 h_mbs, RefList list0) {
  return h264::Decoder::start_picture({}, w_mbs, h_mbs, 26, 0, std::move(list0), 1, false, false, true);
}

RefList refs_for(u64 w_mbs, u64 h_mbs, u32 n, u32 seed) {
  RefList l;
  for (u32 i = 0; i < n; ++i) l.push_back(make_ref(16 * w_mbs, 16 * h_mbs, seed + i, static_cast<i32>(2 * i + 2)));
  return l;
}

u8 sample(const PicCtx& c, u32 plane, u64 x, u64 y) {
  if (plane == 0) return c.luma_plane[y * c.luma_stride + x];
  return (plane == 1 ? c.cb_plane : c.cr_plane)[y * c.chroma_stride + x];
}

bool same_planes(const PicCtx& a, const PicCtx& b) {
  return a.luma_plane == b.luma_plane && a.cb_plane == b.cb_plane && a.cr_plane == b.cr_plane;
}

/// The general path for one macroblock: motion_compensate of the whole block with up to two lists, stored.
void general_mb(PicCtx& c, u64 mb_x, u64 mb_y, i32 r0, Mv v0, i32 r1, Mv v1) {
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  c.motion_compensate(mb_x, mb_y, 0, 0, 16, 16, r0, v0, r1, v1, luma, chroma);
  for (u64 j = 0; j < 16; ++j) std::copy_n(luma.data() + 16 * j, 16, &c.luma_plane[(16 * mb_y + j) * c.luma_stride + 16 * mb_x]);
  for (u64 j = 0; j < 8; ++j) {
    std::copy_n(chroma.data() + 8 * j, 8, &c.cb_plane[(8 * mb_y + j) * c.chroma_stride + 8 * mb_x]);
    std::copy_n(chroma.data() + 64 + 8 * j, 8, &c.cr_plane[(8 * mb_y + j) * c.chroma_stride + 8 * mb_x]);
  }
}

h264::PredWeightTable weight_table(u32 n, i32 first_weight) {
  h264::PredWeightTable t;
  t.luma_log2_weight_denom = 5;
  t.chroma_log2_weight_denom = 4;
  for (u32 i = 0; i < n; ++i) {
    const i32 lw = i == 0 ? first_weight : 40 + 3 * static_cast<i32>(i);
    t.luma_l0.push_back({lw, i == 0 && first_weight == 32 ? 0 : -7 + static_cast<i32>(i)});
    t.chroma_l0.push_back(i == 0 && first_weight == 32 ? h264::ChromaWeight{16, 0, 16, 0}
                                                        : h264::ChromaWeight{20, 3, 11, -2});
  }
  return t;
}

u8 weighted(i32 p, i32 w, i32 o, u32 d) {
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
    PicCtx ctx = make_ctx(9, 2, refs_for(9, 2, 1, 11));
    if (tc.weights) ctx.check_simple_refs(weight_table(1, tc.weights == 1 ? 32 : 45));
    for (u64 col : {3, 4, 5, 7}) ctx.jobs.push_back(Job::skip(col, 1, 0, 0));
    PicCtx general = ctx;
    general.force_general_path = 1;
    ctx.run_pending_jobs();
    general.run_pending_jobs();
    EXPECT_TRUE(ctx.jobs.empty());
    EXPECT_TRUE(same_planes(ctx, general));
    const RefPic& ref = *ctx.ref_list0[0];
    const auto& t = ctx.weights;
    for (u64 x = 0; x < 16 * 9; ++x) {
      for (u64 y = 16; y < 32; ++y) {
        const u64 col = x / 16;
        const bool done = col == 3 || col == 4 || col == 5 || col == 7;
        const i32 r = ref_sample(ref, 0, static_cast<i64>(x), static_cast<i64>(y));
        const u8 want = !done ? 0 : tc.weights == 2 ? weighted(r, t->luma_l0[0].weight, t->luma_l0[0].offset, 5) : r;
        ASSERT_EQ(sample(ctx, 0, x, y), want) << x << "," << y;
      }
    }
    for (u64 x = 0; x < 8 * 9; ++x) {
      for (u64 y = 8; y < 16; ++y) {
        const u64 col = x / 8;
        const bool done = col == 3 || col == 4 || col == 5 || col == 7;
        const i32 r = ref_sample(ref, 2, static_cast<i64>(x), static_cast<i64>(y));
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
      {0, 0, -64, 0},    // x = -16: inside the margin, copied from the replicated left edge
      {0, 0, -68, 0},    // x = -17: general path, same edge rule
      {0, 1, 0, 64},     // y = H: the last row inside the margin
      {2, 1, 64, 68},    // beyond the bottom right margin
      {1, 0, 4, 4},      // luma copied, chroma interpolated (eighth-sample fraction 4)
      {1, 1, -8, 24},    // both copied
      {1, 0, 5, -3},     // fractional: general path
      {2, 0, 160, -200}, // far outside
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.mb_x << "," << tc.mb_y << " mv " << tc.mvx << "," << tc.mvy);
    PicCtx ctx = make_ctx(3, 2, refs_for(3, 2, 1, 5));
    PicCtx general = ctx;
    general.force_general_path = 1;
    PicCtx direct = ctx;
    ctx.predict_single(tc.mb_x, tc.mb_y, tc.mvx, tc.mvy);
    general.predict_single(tc.mb_x, tc.mb_y, tc.mvx, tc.mvy);
    general_mb(direct, tc.mb_x, tc.mb_y, 0, Mv{tc.mvx, tc.mvy}, -1, Mv{});
    EXPECT_TRUE(same_planes(ctx, general));
    EXPECT_TRUE(same_planes(ctx, direct));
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
    for (Mv& m : choices) m = Mv{static_cast<i32>(rng() % 81) - 40, static_cast<i32>(rng() % 81) - 40};
    std::array<u8, 3> ref_choices = {static_cast<u8>(rng() % 3), static_cast<u8>(rng() % 3), static_cast<u8>(rng() % 4)};
    const u32 layout = rng() % 6;
    std::array<Mv, 16> mvs;
    std::array<u8, 16> refs;
    for (u32 i = 0; i < 16; ++i) {
      const u32 x = i % 4, y = i / 4;
      u32 k = 0;
      switch (layout) {
        case 0: k = 0; break;
        case 1: k = y / 2; break;
        case 2: k = x / 2; break;
        case 3: k = (y % 2) + (x / 2 == 1 ? 1 : 0); break;  // 8x4 pairs per quadrant
        case 4: k = (x % 2) + (y / 2); break;               // 4x8 pairs per quadrant
        default: k = rng() % 3; break;
      }
      mvs[i] = choices[k];
      refs[i] = ref_choices[k];
    }
    std::array<u8, 256> luma{}, luma_ref{};
    std::array<u8, 128> chroma{}, chroma_ref{};
    predict_mb_l0(ctx.ref_list0, ctx.luma_stride, ctx.chroma_stride, ctx.height_mbs, 1, 2, mvs, refs, luma, chroma);
    for (u32 i = 0; i < 16; ++i) {
      // An index beyond the list predicts nothing: the buffers keep their zeros.
      if (refs[i] >= ctx.ref_list0.size()) continue;
      ctx.motion_compensate(1, 2, 4 * (i % 4), 4 * (i / 4), 4, 4, refs[i], mvs[i], -1, Mv{}, luma_ref, chroma_ref);
    }
    ASSERT_EQ(luma, luma_ref) << "layout " << layout;
    ASSERT_EQ(chroma, chroma_ref) << "layout " << layout;
  }
}

// ---- kinds 1 and 4 ----

/// Writes per-4x4 list-0 motion of a macroblock into the picture arrays.
void put_motion(PicCtx& c, u64 mb_x, u64 mb_y, const std::array<Mv, 16>& mvs, const std::array<i32, 16>& refs) {
  for (u32 i = 0; i < 16; ++i) {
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
  for (u32 n = 0; n < 16; ++n) {
    if (rng() % 2) continue;
    p->coeff_counts[n] = 2;
    p->luma_coeffs[16 * n] = static_cast<i32>(rng() % 9) - 4;
    p->luma_coeffs[16 * n + 1] = static_cast<i32>(rng() % 5) - 2;
  }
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
  std::array<i32, 16> beyond, last;
  beyond.fill(7);
  last.fill(1);
  ctx.qp = 11;
  PicCtx expected = ctx;
  put_motion(ctx, 1, 0, mvs, beyond);
  put_motion(expected, 1, 0, mvs, last);
  auto job = residual_mb(1, 0, 33, rng);
  const InterResidualMb copy = *job;
  ctx.jobs.push_back(Job::inter_residual(std::move(job)));
  ctx.run_pending_jobs();
  EXPECT_EQ(ctx.qp, 11);

  // The same from its parts: each block predicted alone from the last entry, weighted with its entry, then the
  // residual at the job's QP.
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  for (u32 i = 0; i < 16; ++i) {
    expected.motion_compensate(1, 0, 4 * (i % 4), 4 * (i / 4), 4, 4, 1, mvs[i], -1, Mv{}, luma, chroma);
  }
  weighted_pred_block(luma.data(), 256, 16, 0, 0, 16, 16, 43, -6, 5);
  weighted_pred_block(chroma.data(), 64, 8, 0, 0, 8, 8, 20, 3, 4);
  weighted_pred_block(chroma.data() + 64, 64, 8, 0, 0, 8, 8, 11, -2, 4);
  expected.qp = 33;
  expected.reconstruct_residual(1, 0, luma, chroma, copy.luma_coeffs, nullptr, copy.chroma_dc, &copy.chroma_ac, 2,
                                copy.coeff_counts);
  EXPECT_TRUE(same_planes(ctx, expected));
  EXPECT_EQ(ctx.blk_total_coeff, expected.blk_total_coeff);
  ASSERT_EQ(ctx.job_pool.size(), 1u);
}

TEST(JobsKind1And4, GroupedAndWeightedGiveTheGeneralPathsSamples) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 60; ++iter) {
    PicCtx ctx = make_ctx(3, 2, refs_for(3, 2, 3, 100 + iter));
    if (iter % 3 == 1) ctx.check_simple_refs(weight_table(3, 50));
    if (iter % 3 == 2) ctx.check_simple_refs(weight_table(2, 32));
    for (u64 mb = 0; mb < 6; ++mb) {
      std::array<Mv, 16> mvs;
      std::array<i32, 16> refs;
      const Mv a{static_cast<i32>(rng() % 65) - 32, static_cast<i32>(rng() % 65) - 32};
      const Mv b{static_cast<i32>(rng() % 65) - 32, static_cast<i32>(rng() % 65) - 32};
      const u32 shape = rng() % 4;
      for (u32 i = 0; i < 16; ++i) {
        const bool second = shape == 0 ? false : shape == 1 ? i >= 8 : shape == 2 ? (i % 4) >= 2 : rng() % 2;
        mvs[i] = second ? b : a;
        refs[i] = second ? static_cast<i32>(rng() % 4) : 0;
      }
      const u64 mb_x = mb % 3, mb_y = mb / 3;
      put_motion(ctx, mb_x, mb_y, mvs, refs);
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
    std::fill(ctx.blk_total_coeff.begin(), ctx.blk_total_coeff.end(), 5);
    auto p = std::make_unique<InterPredMb>();
    p->mb_x = 1;
    p->mb_y = 1;
    p->transform_8x8 = t8;
    ctx.jobs.push_back(Job::inter_pred(std::move(p)));
    ctx.run_pending_jobs();
    for (u64 y = 0; y < 8; ++y) {
      for (u64 x = 0; x < 8; ++x) {
        const bool inside = x >= 4 && y >= 4;
        EXPECT_EQ(ctx.blk_total_coeff[y * 8 + x], inside ? 0 : 5);
        EXPECT_EQ(ctx.blk_decoded[y * 8 + x], inside && t8 ? 1 : 0);
      }
    }
    // Vector zero from entry 0: the co-located samples.
    EXPECT_EQ(sample(ctx, 0, 20, 30), ref_sample(*ctx.ref_list0[0], 0, 20, 30));
    EXPECT_EQ(sample(ctx, 1, 9, 15), ref_sample(*ctx.ref_list0[0], 1, 9, 15));
  }
}

// ---- the queue ----

TEST(JobQueue, EmptyRunChangesNothingAndStorageIsReused) {
  PicCtx ctx = make_ctx(2, 1, refs_for(2, 1, 1, 2));
  const PicCtx before = ctx;
  ctx.run_pending_jobs();
  EXPECT_TRUE(same_planes(ctx, before));
  ctx.jobs.reserve(32);
  ctx.jobs.push_back(Job::skip(1, 0, 4, 0));
  const Job* storage = ctx.jobs.data();
  ctx.run_pending_jobs();
  EXPECT_TRUE(ctx.jobs.empty());
  EXPECT_EQ(ctx.jobs.data(), storage);
}

TEST(JobQueue, PayloadBoxesComeBackFromThePools) {
  PicCtx ctx = make_ctx(1, 1, refs_for(1, 1, 1, 2));
  auto a = ctx.take_residual_box();
  auto b = ctx.take_pred_box();
  const InterResidualMb* pa = a.get();
  const InterPredMb* pb = b.get();
  ctx.queue_job(Job::inter_residual(std::move(a)));
  ctx.queue_job(Job::inter_pred(std::move(b)));
  ctx.run_pending_jobs();
  EXPECT_EQ(ctx.take_residual_box().get(), pa);
  EXPECT_EQ(ctx.take_pred_box().get(), pb);
  EXPECT_TRUE(ctx.job_pool.empty());
}

TEST(JobQueue, WithASenderJobsGoToTheBatch) {
  PicCtx ctx = make_ctx(1, 1, refs_for(1, 1, 1, 2));
  ctx.job_sender = reinterpret_cast<JobSender*>(&ctx);  // only tested for presence here
  ctx.queue_job(Job::skip(0, 0, 0, 4));
  EXPECT_TRUE(ctx.jobs.empty());
  ASSERT_EQ(ctx.batch_jobs.size(), 1u);
  EXPECT_EQ(ctx.batch_jobs[0].mvy, 4);
}

TEST(JobQueue, DropAndCopyOwnPayloads) {
  Job j = Job::b_residual_mb(std::make_unique<BResidualMb>());
  j.b_residual->parts.resize(3);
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
  for (u8 kind : {2, 3}) {
    PicCtx ctx = make_ctx(1, 1, refs_for(1, 1, 1, 2));
    ctx.jobs.push_back(kind == 2 ? Job::b_residual_mb(std::make_unique<BResidualMb>()) : Job::b_pred({}, 0, 0));
    EXPECT_DEATH(ctx.run_pending_jobs(), "B jobs are worker-only");
  }
}

}  // namespace
}  // namespace tovrane::mb16

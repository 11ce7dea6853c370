// The two-thread slice pipeline: its channels, the reconstruction thread's job kernels against the inline
// runner, whole slices run on both threads against the calling thread alone (synthetic slices and every
// fixture stream), and its stops: a stop on either thread reported after the join, abandoned pictures.

#include "h264/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "h264/decoder.h"
#include "h264/mb16/mc.h"
#include "h264/mb16/slice_drivers.h"
#include "h264/tests/fixture_util.h"
#include "h264/tests/random_ref.h"

namespace tovrane::mb16 {
namespace {

using h264::RefPicPtr;
using namespace std::chrono_literals;

// ---- channels ----

TEST(PipelineChannel, RendezvousSendReturnsOnlyOnceTaken) {
  // A capacity of 0 makes a rendezvous channel: send blocks until a recv takes the message.
  Channel<int> ch(0);
  std::atomic<bool> sent{false};
  std::thread t([&] {
    EXPECT_TRUE(ch.send(7));
    sent = true;
  });
  // A send that returned before the receiver took its message would show here; a slow host only hides it.
  std::this_thread::sleep_for(50ms);
  // The sender is still parked in send, since nobody has called recv during the sleep.
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.recv(), 7);
  t.join();
  // After the join, send has returned true and set the flag.
  EXPECT_TRUE(sent.load());
}

// With capacity 3, the first three sends return with no receiver running; the fourth blocks until
// a recv frees a slot.
TEST(PipelineChannel, BoundedChannelHoldsCapacityMessagesInOrder) {
  Channel<int> ch(3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ch.send(i));
  std::atomic<bool> fourth{false};
  std::thread t([&] {
    EXPECT_TRUE(ch.send(3));
    fourth = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fourth.load());
  // The first recv frees the slot that releases the fourth send. All four arrive in send order: 0,
  // 1, 2, 3.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ch.recv(), i);
  t.join();
}

// Four independent channels check each closing rule: sender closed, receiver closed, a rendezvous
// send interrupted by a receiver close, and the unbounded case.
TEST(PipelineChannel, ClosedEnds) {
  {
    Channel<int> ch(2);
    EXPECT_TRUE(ch.send(1));
    // Closing the sender ends the stream only after the queued messages are drained; the next recv
    // then yields nullopt.
    ch.close_sender();
    EXPECT_EQ(ch.recv(), 1);  // queued messages still arrive
    EXPECT_EQ(ch.recv(), std::nullopt);
  }
  {
    Channel<int> ch(2);
    // Once the receiver is closed, send reports failure at once instead of queueing.
    ch.close_receiver();
    EXPECT_FALSE(ch.send(1));
  }
  {
    // A rendezvous sender waiting for its message to be taken learns that it never will be.
    Channel<int> ch(0);
    std::thread t([&] { EXPECT_FALSE(ch.send(1)); });
    std::this_thread::sleep_for(20ms);
    ch.close_receiver();
    t.join();
  }
  {
    // The default channel has no bound: 1000 sends on one thread with no receiver would hang here
    // if it had one.
    Channel<int> ch;  // unbounded
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(ch.send(i));
    EXPECT_EQ(ch.recv(), 0);
  }
}

TEST(PipelineChannel, CapacityFromTheSetting) {
  struct Case {
    u64 setting;
    u64 capacity;
  };
  // Settings up to 65536 pass through unchanged; anything larger, including the largest u64, falls
  // back to 256. For example, 65537 gives 256.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{16, 16}, Case{256, 256}, Case{65536, 65536},
                        Case{65537, 256}, Case{~u64{0}, 256}}) {
    EXPECT_EQ(job_channel_capacity(c.setting), c.capacity) << c.setting;
  }
}

TEST(PipelineChannelDeathTest, CapacityReadFromTheEnvironment) {
  // The threadsafe style re-runs the test binary for each death test, so each child process reads
  // the variable fresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* text;
    u64 capacity;
  };
  // Each case runs in a fresh process: the setting is read once per process.
  for (const Case& c : {Case{"0", 0}, Case{"+16", 16}, Case{"65536", 65536}, Case{"65537", 256},
                        Case{"18446744073709551615", 256}, Case{"-16", 256}, Case{"16 ", 256}}) {
    SCOPED_TRACE(c.text);
    // The setenv happens inside the child, so the parent's environment is never changed. The child
    // exits 0 only when the capacity read from the environment is the expected one.
    EXPECT_EXIT(
        {
          setenv("ZV_H264_EDC_BOUND", c.text, 1);
          std::exit(job_channel_capacity(h264::read_edc_bound()) == c.capacity ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// ---- synthetic pictures ----

using h264::test::make_ref;

// Builds n references, each 16*w_mbs by 16*h_mbs luma samples, with seeds seed, seed+1, … and POCs
// 2, 4, 6, … For example, n = 3 gives POCs 2, 4 and 6.
RefList refs_for(u64 w_mbs, u64 h_mbs, u32 n, u32 seed) {
  RefList l;
  for (u32 i = 0; i < n; ++i)
    l.push_back(make_ref(16 * w_mbs, 16 * h_mbs, seed + i, static_cast<i32>(2 * i + 2)));
  return l;
}

// Every synthetic picture goes through the decoder's own start_picture with the same fixed
// arguments, so the tests share its setup and differ only in size and list 0.
PicCtx make_ctx(u64 w_mbs, u64 h_mbs, RefList list0) {
  return h264::Decoder::start_picture({}, w_mbs, h_mbs, 26, 0, std::move(list0), 1, false, false, true);
}

// Identity weights are 32 for luma with denominator 2^5, and 16 for chroma with denominator 2^4:
// each scales by exactly one with zero offset. Explicit weights use a per-index luma weight 40+3i
// with offset -7.
h264::PredWeightTable weight_table(u32 n, bool identity) {
  h264::PredWeightTable t;
  t.luma_log2_weight_denom = 5;
  t.chroma_log2_weight_denom = 4;
  for (u32 i = 0; i < n; ++i) {
    t.luma_l0.push_back(identity ? h264::LumaWeight{32, 0}
                                 : h264::LumaWeight{40 + 3 * static_cast<i32>(i), -7});
    t.chroma_l0.push_back(identity ? h264::ChromaWeight{16, 0, 16, 0} : h264::ChromaWeight{20, 3, 11, -2});
  }
  // One entry short of the list: the last index takes the default weights.
  if (n > 1) {
    t.luma_l0.pop_back();
    t.chroma_l0.pop_back();
  }
  return t;
}

/// Random levels for a residual payload with counts that select every path (none, DC only, full).
void random_residual(std::mt19937& rng, InterResidualMb& m) {
  // About one 4x4 luma level in four is nonzero, in -4..4. For 8x8 levels it is one in six; chroma
  // AC is one in five, in -3..3; chroma DC is always drawn, in -10..10.
  for (i32& v : m.luma_coeffs) v = rng() % 4 == 0 ? static_cast<i32>(rng() % 9) - 4 : 0;
  for (i32& v : m.luma_coeffs_8x8) v = rng() % 6 == 0 ? static_cast<i32>(rng() % 9) - 4 : 0;
  for (i32& v : m.chroma_ac) v = rng() % 5 == 0 ? static_cast<i32>(rng() % 7) - 3 : 0;
  for (i32& v : m.chroma_dc) v = static_cast<i32>(rng() % 21) - 10;
  for (u8& c : m.coeff_counts) c = static_cast<u8>(rng() % 3);
  m.chroma_cbp = static_cast<i32>(rng() % 3);
  // The 8x8 transform is chosen one time in three. QP falls in 10..49.
  m.transform_8x8 = static_cast<u8>(rng() % 3 == 0);
  m.qp = static_cast<u8>(10 + rng() % 40);
}

/// Writes one macroblock's list-0 motion into the picture's side information, as the producers do.
void store_l0(PicCtx& c, u64 mb_x, u64 mb_y, const std::array<Mv, 16>& mv, const std::array<u8, 16>& ref) {
  for (u32 i = 0; i < 16; ++i) {
    // The 4x4-block grid is 4*width_mbs wide, and block i sits at row i/4, column i%4 of its
    // macroblock. For example, width 4, macroblock (1, 2) and i = 5 give (8+1)*16 + 4 + 1 = 149.
    const u64 b = (4 * mb_y + i / 4) * 4 * c.width_mbs + 4 * mb_x + i % 4;
    c.blk_mv[b] = mv[i];
    c.blk_ref[b] = ref[i];
    // Each of the 16 blocks is flagged both inter and decoded.
    c.blk_inter[b] = 1;
    c.blk_decoded[b] = 1;
  }
}

/// Per-4x4 motion in a few shapes: one vector, halves, quadrants, every block its own; indices up to n_refs
/// (one past the list, so clamping shows).
void random_motion(std::mt19937& rng, u32 n_refs, std::array<Mv, 16>& mv, std::array<u8, 16>& ref) {
  // Shape selects the sharing pattern. Shape 0 uses one vector for all blocks. Shape 1 splits
  // top/bottom by i/8, which covers raster rows 0-1 and 2-3. Shape 2 uses quadrants. Shape 3 gives
  // every block its own vector.
  const u32 shape = rng() % 4;
  std::array<Mv, 16> pool;
  std::array<u8, 16> rpool;
  for (u32 i = 0; i < 16; ++i) {
    pool[i] = Mv{static_cast<i32>(rng() % 97) - 48, static_cast<i32>(rng() % 97) - 48};
    // Indices run 0..n_refs inclusive, so the top value is past the list's end.
    rpool[i] = static_cast<u8>(rng() % (n_refs + 1));
  }
  for (u32 i = 0; i < 16; ++i) {
    // For shape 2, block i = 6 (row 1, column 2) maps to 2*(1/2) + 2/2 = 1, the top-right
    // quadrant.
    const u32 k = shape == 0 ? 0 : shape == 1 ? (i / 8) : shape == 2 ? 2 * ((i / 4) / 2) + (i % 4) / 2 : i;
    mv[i] = pool[k];
    ref[i] = rpool[k];
  }
}

// ---- job kernels against the inline runner ----

TEST(PipelineKernels, PJobsMatchTheInlineRunner) {
  // Each case runs the same random macroblocks through the queued inline runner and through the
  // job kernels called directly on a ReconCtx.
  struct Case {
    const char* name;
    int weights;  // 0 none, 1 identity, 2 explicit
    bool general;
  };
  for (const Case& tc :
       {Case{"no weights", 0, false}, Case{"identity weights", 1, false}, Case{"explicit weights", 2, false},
        Case{"explicit weights, general path", 2, true}}) {
    SCOPED_TRACE(tc.name);
    const RefList list0 = refs_for(4, 3, 3, 100);
    PicCtx inl = make_ctx(4, 3, list0);
    // Case 0 sets no weight table at all. Cases 1 and 2 pass a three-entry list whose table is one
    // entry short.
    if (tc.weights) inl.check_simple_refs(weight_table(3, tc.weights == 1));
    inl.force_general_path = tc.general;
    // The ReconCtx is built from the inline context, and the planes are then copied back so both
    // sides start from identical samples.
    ReconCtx rc = ReconCtx::from_pic_ctx(inl);
    inl.luma_plane = rc.luma_plane;
    inl.cb_plane = rc.cb_plane;
    inl.cr_plane = rc.cr_plane;
    std::mt19937 rng(7);
    // Six rounds rewrite every macroblock over the previous round's output; the planes are
    // compared after each round so that any difference is caught when it first appears.
    for (u32 round = 0; round < 6; ++round) {
      for (u64 addr = 0; addr < inl.mb_count(); ++addr) {
        const u64 x = addr % 4, y = addr / 4;
        // Kinds 0, 1 and 4 are drawn uniformly. Here they only label the branches: skip, residual,
        // and prediction only.
        const u32 kind = std::array<u32, 3>{0, 1, 4}[rng() % 3];
        std::array<Mv, 16> mv;
        std::array<u8, 16> ref;
        random_motion(rng, 3, mv, ref);
        if (kind == 0) {
          // One skip in three uses the zero vector; the others take the first random vector.
          const Mv v = rng() % 3 == 0 ? Mv{} : mv[0];
          inl.jobs.push_back(Job::skip(x, y, v.x, v.y));
          // The inline side queues the job, while the ReconCtx side reconstructs it immediately.
          recon_p_job(rc, x, y, v.x, v.y);
        } else if (kind == 1) {
          auto m = std::make_unique<InterResidualMb>();
          random_residual(rng, *m);
          m->mb_x = x;
          m->mb_y = y;
          m->mv = mv;
          m->ref_idx = ref;
          // The residual macroblock's motion is also written into the inline context's side
          // information before the job is queued.
          store_l0(inl, x, y, mv, ref);
          recon_mb_job(rc, *m);
          // Running a residual job sets the ReconCtx QP to the macroblock's own QP.
          EXPECT_EQ(rc.qp, m->qp);
          // The box is moved into the job only after rc has used it, because the move empties m.
          inl.jobs.push_back(Job::inter_residual(std::move(m)));
        } else {
          auto m = std::make_unique<InterPredMb>();
          m->mb_x = x;
          m->mb_y = y;
          m->mv = mv;
          m->ref_idx = ref;
          recon_skip_job(rc, *m);
          inl.jobs.push_back(Job::inter_pred(std::move(m)));
        }
      }
      // All queued jobs run at once in queue order; the planes must then match byte for byte.
      inl.run_pending_jobs();
      ASSERT_EQ(inl.luma_plane, rc.luma_plane) << "round " << round;
      ASSERT_EQ(inl.cb_plane, rc.cb_plane) << "round " << round;
      ASSERT_EQ(inl.cr_plane, rc.cr_plane) << "round " << round;
    }
  }
}

// With an empty list 0, a P job must leave planes untouched. Filling them with 77 first makes any
// write visible.
TEST(PipelineKernels, PJobWithoutReferencesWritesNothing) {
  PicCtx pic = make_ctx(2, 2, {});
  ReconCtx rc = ReconCtx::from_pic_ctx(pic);
  std::fill(rc.luma_plane.begin(), rc.luma_plane.end(), u8{77});
  const std::vector<u8> before = rc.luma_plane;
  recon_p_job(rc, 1, 1, 5, -3);
  EXPECT_EQ(rc.luma_plane, before);
}

// For B prediction, the inline motion_compensate and reconstruct_residual are the expected result
// and the B job kernels on a ReconCtx are checked against them.
TEST(PipelineKernels, BJobsMatchMotionCompensationAndResidual) {
  const RefList list0 = refs_for(3, 2, 2, 300);
  const RefList list1 = refs_for(3, 2, 2, 400);
  for (const bool implicit : {false, true}) {
    SCOPED_TRACE(implicit ? "implicit weights" : "average");
    PicCtx inl = make_ctx(3, 2, list0);
    // List 1's POCs become 6 and 8, apart from list 0's 2 and 4. The list is const, but the
    // pictures it points to are not.
    for (u32 i = 0; i < 2; ++i) list1[i]->poc = 6 + 2 * static_cast<i32>(i);
    inl.set_list1(list1, 2, false, 3, implicit ? 2 : 0, true);
    ReconCtx rc = ReconCtx::from_pic_ctx(inl);
    inl.luma_plane = rc.luma_plane;
    inl.cb_plane = rc.cb_plane;
    inl.cr_plane = rc.cr_plane;
    std::mt19937 rng(11);
    for (u64 addr = 0; addr < inl.mb_count(); ++addr) {
      const u64 x = addr % 3, y = addr / 3;
      // Partitions of 8x8 with 4x4 and 8x4 pieces; indices past the lists' ends and unused lists.
      std::vector<PredJob> parts;
      for (u32 q = 0; q < 4; ++q) {
        const u64 px = 8 * (q % 2), py = 8 * (q / 2);
        auto part = [&](u64 bx, u64 by, u64 w, u64 h) {
          PredJob p;
          p.x = bx;
          p.y = by;
          p.w = w;
          p.h = h;
          p.mv0 = Mv{static_cast<i32>(rng() % 81) - 40, static_cast<i32>(rng() % 81) - 40};
          p.mv1 = Mv{static_cast<i32>(rng() % 81) - 40, static_cast<i32>(rng() % 81) - 40};
          // use 0 predicts from list 0 only (ref1 = -1), use 1 from list 1 only, and use 2 from
          // both. Indices reach 2, one past both two-entry lists.
          const u32 use = rng() % 3;
          p.ref0 = use == 1 ? -1 : static_cast<i32>(rng() % 3);
          p.ref1 = use == 0 ? -1 : static_cast<i32>(rng() % 3);
          // Weights are looked up from the clamped indices, the same ones the prediction will use.
          const i32 c0 = clamp_ref_index(p.ref0, 2), c1 = clamp_ref_index(p.ref1, 2);
          p.weights = inl.implicit_weights(c0, c1);
          parts.push_back(p);
        };
        if (q == 3) {
          part(px, py, 8, 4);
          part(px, py + 4, 8, 4);
        } else if (q == 2) {
          for (u32 k = 0; k < 4; ++k) part(px + 4 * (k % 2), py + 4 * (k / 2), 4, 4);
        } else {
          part(px, py, 8, 8);
        }
      }
      // Luma is 16x16. Chroma holds Cb in the first 64 bytes and Cr in the next 64, each 8x8, as
      // the copies below read them.
      std::array<u8, 256> luma{};
      std::array<u8, 128> chroma{};
      // Motion compensation on the inline side fills one shared prediction. That prediction
      // becomes the inline result for both branches below.
      for (const PredJob& p : parts) {
        inl.motion_compensate(x, y, p.x, p.y, p.w, p.h, p.ref0, p.mv0, p.ref1, p.mv1, luma, chroma);
      }
      // Even addresses carry residual; odd ones are prediction only.
      if (addr % 2 == 0) {
        InterResidualMb levels;
        random_residual(rng, levels);
        auto b = std::make_unique<BResidualMb>();
        b->parts = parts;
        b->mb_x = x;
        b->mb_y = y;
        b->qp = levels.qp;
        b->chroma_cbp = levels.chroma_cbp;
        b->chroma_dc = levels.chroma_dc;
        b->coeff_counts = levels.coeff_counts;
        // Some fields are optional. 8x8 levels are set only with the 8x8 transform. 4x4 levels are
        // set only on every fourth address, so half the residual macroblocks lack them. Chroma AC
        // is set only when chroma_cbp is 2.
        if (levels.transform_8x8) b->luma_coeffs_8x8 = levels.luma_coeffs_8x8;
        if (addr % 4 == 0) b->luma_coeffs = levels.luma_coeffs;
        if (levels.chroma_cbp == 2) b->chroma_ac = levels.chroma_ac;
        inl.qp = levels.qp;
        // Where the job has no 4x4 levels, the inline call gets an all-zero level array.
        const LumaLevels4x4 zero{};
        inl.reconstruct_residual(x, y, luma, chroma, b->luma_coeffs ? *b->luma_coeffs : zero,
                                 levels.transform_8x8 ? &levels.luma_coeffs_8x8 : nullptr, levels.chroma_dc,
                                 b->chroma_ac ? &*b->chroma_ac : nullptr, static_cast<u8>(levels.chroma_cbp),
                                 levels.coeff_counts);
        recon_b_mb_job(rc, *b);
        EXPECT_EQ(rc.qp, levels.qp);
      } else {
        // Row j of macroblock (x, y) goes to plane row 16y+j, starting at column 16x; chroma uses
        // 8y+j and 8x.
        for (u64 j = 0; j < 16; ++j) {
          std::copy_n(luma.data() + 16 * j, 16, &inl.luma_plane[(16 * y + j) * inl.luma_stride + 16 * x]);
        }
        for (u64 j = 0; j < 8; ++j) {
          std::copy_n(chroma.data() + 8 * j, 8, &inl.cb_plane[(8 * y + j) * inl.chroma_stride + 8 * x]);
          std::copy_n(chroma.data() + 64 + 8 * j, 8, &inl.cr_plane[(8 * y + j) * inl.chroma_stride + 8 * x]);
        }
        const u8 qp_before = rc.qp;
        // Address 1 mod 4 uses the block kernel. Address 3 mod 4 uses the macroblock kernel with
        // no_residual set and a QP of 50 that must be ignored.
        if (addr % 4 == 1) {
          recon_b_block_job(rc, x, y, parts.data(), parts.size());
        } else {
          auto b = std::make_unique<BResidualMb>();
          b->parts = parts;
          b->mb_x = x;
          b->mb_y = y;
          b->no_residual = 1;
          b->qp = 50;
          recon_b_mb_job(rc, *b);
        }
        EXPECT_EQ(rc.qp, qp_before);  // no residual: the QP is not touched
      }
    }
    EXPECT_EQ(inl.luma_plane, rc.luma_plane);
    EXPECT_EQ(inl.cb_plane, rc.cb_plane);
    EXPECT_EQ(inl.cr_plane, rc.cr_plane);
  }
}

// List 1 is never set on this picture, while ref1 is 0. With ref0 either -1 or 0, the buffers must
// stay all zero.
TEST(PipelineKernels, BBlockWithAnEmptyListPredictsNothing) {
  PicCtx pic = make_ctx(1, 1, refs_for(1, 1, 1, 5));
  ReconCtx rc = ReconCtx::from_pic_ctx(pic);
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  for (const i32 ref0 : {-1, 0}) {
    PredJob p{0, 0, 16, 16, Mv{4, 4}, Mv{}, ref0, 0, ImplicitWeights{0, 32, 32}};
    rc.predict_b(0, 0, p, luma, chroma);
    EXPECT_TRUE(std::all_of(luma.begin(), luma.end(), [](u8 v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(chroma.begin(), chroma.end(), [](u8 v) { return v == 0; }));
  }
}

// ---- whole slices: the pipeline against the calling thread alone ----

struct Script {
  // The context the slice function decodes into, and the seed for its random choices.
  PicCtx* ctx = nullptr;
  u32 seed = 0;
};

/// Intra work on the calling thread: the macroblock's samples from its left neighbour and the unfiltered row
/// above, read as intra prediction reads them, so a stale plane or saved row on the parse side shows.
void fake_intra(PicCtx& c, u64 mb_x, u64 mb_y, u8 salt) {
  // Draining first brings the context back to this thread before its planes are read or written.
  c.drain_jobs();
  // Class 0 marks the macroblock intra; inter macroblocks below get 2.
  c.mb_motion_class[mb_y * c.width_mbs + mb_x] = 0;
  for (u64 j = 0; j < 16; ++j) {
    const u64 y = 16 * mb_y + j;
    for (u64 i = 0; i < 16; ++i) {
      const u64 x = 16 * mb_x + i;
      // At the picture's left edge, 128 is used in place of a left neighbour.
      const u8 left = x > 0 ? c.luma_plane[y * c.luma_stride + x - 1] : 128;
      u8 up = 0;
      if (y > 0) {
        // On a macroblock's top line whose row above is already deblocked, the saved unfiltered
        // row is read. For example, y = 32 with rows_deblocked 2 gives 2 <= 2, so the saved row is
        // used.
        up = (y % 16 == 0 && y / 16 <= c.rows_deblocked) ? c.saved_luma_row[x]
                                                         : c.luma_plane[(y - 1) * c.luma_stride + x];
      }
      c.luma_plane[y * c.luma_stride + x] = static_cast<u8>((left + up + salt + i) / 2);
    }
  }
  for (std::vector<u8>* plane : {&c.cb_plane, &c.cr_plane}) {
    for (u64 j = 0; j < 8; ++j) {
      const u64 y = 8 * mb_y + j;
      for (u64 i = 0; i < 8; ++i) {
        const u64 x = 8 * mb_x + i;
        // Chroma always reads the plane row above, with 64 on the top row.
        const u8 up = y > 0 ? (*plane)[(y - 1) * c.chroma_stride + x] : 64;
        (*plane)[y * c.chroma_stride + x] = static_cast<u8>(up + salt + j);
      }
    }
  }
}

/// A slice of random macroblocks: intra (drained and written on the calling thread) or queued P jobs of the
/// three kinds, each with the side information the strength derivation reads.
SliceOutcome synthetic_slice(void* p) {
  Script& s = *static_cast<Script*>(p);
  PicCtx& c = *s.ctx;
  std::mt19937 rng(s.seed);
  // Turns on queueing, so inter macroblocks become jobs rather than being reconstructed inline.
  c.queue_jobs = 1;
  for (u64 addr = 0; addr < c.mb_count(); ++addr) {
    const u64 x = addr % c.width_mbs, y = addr / c.width_mbs;
    // The first macroblock of a new row ends the rows before it. For example, entering row 1 with
    // rows_ended 0 calls end_row(1).
    if (y > c.rows_ended) c.end_row(y);
    // Every macroblock gets a QP in 15..44; residual macroblocks overwrite it with their own.
    c.mb_qp[addr] = static_cast<u8>(15 + rng() % 30);
    // Picks 0-1 are intra (a quarter of macroblocks), 2-3 are skip (2 with the zero vector), 4-5
    // are residual, and 6-7 are prediction only.
    const u32 pick = rng() % 8;
    if (pick < 2) {
      fake_intra(c, x, y, static_cast<u8>(rng()));
      // Two intra macroblocks in a row: the second drain finds the context already held.
      if (pick == 1 && x + 1 < c.width_mbs && y + 1 == c.height_mbs) c.drain_jobs();
      continue;
    }
    std::array<Mv, 16> mv;
    std::array<u8, 16> ref;
    // Indices may reach the list size, one past its end.
    random_motion(rng, static_cast<u32>(c.ref_list0.size()), mv, ref);
    c.mb_motion_class[addr] = 2;
    if (pick < 4) {
      const Mv v = pick == 2 ? Mv{} : mv[0];
      mv.fill(v);
      // Skip macroblocks always use reference index 0 for all 16 blocks.
      ref.fill(0);
      store_l0(c, x, y, mv, ref);
      c.queue_job(Job::skip(x, y, v.x, v.y));
    } else if (pick < 6) {
      std::unique_ptr<InterResidualMb> m = c.take_residual_box();
      random_residual(rng, *m);
      m->mb_x = x;
      m->mb_y = y;
      m->mv = mv;
      m->ref_idx = ref;
      store_l0(c, x, y, mv, ref);
      // Counts in luma4x4BlkIdx order, stored where the producers store them.
      for (u32 n = 0; n < 16; ++n) {
        // n/4 picks the 8x8 quadrant and n%4 the 4x4 within it. For example, n = 6 is quadrant 1,
        // sub-block 2, giving bx = 2, by = 1.
        const u64 bx = 2 * ((n / 4) % 2) + n % 2, by = 2 * (n / 8) + (n % 4) / 2;
        c.blk_total_coeff[(4 * y + by) * 4 * c.width_mbs + 4 * x + bx] = m->coeff_counts[n];
      }
      // The transform flag and QP are stored where the strength derivation reads them.
      c.mb_transform_8x8[addr] = m->transform_8x8;
      c.qp = m->qp;
      c.mb_qp[addr] = m->qp;
      c.queue_job(Job::inter_residual(std::move(m)));
    } else {
      std::unique_ptr<InterPredMb> m = c.take_pred_box();
      m->mb_x = x;
      m->mb_y = y;
      m->mv = mv;
      m->ref_idx = ref;
      store_l0(c, x, y, mv, ref);
      c.queue_job(Job::inter_pred(std::move(m)));
    }
  }
  // Jobs still queued at the end of the slice run before it returns success for all macroblocks.
  if (!c.jobs.empty()) c.run_pending_jobs();
  return {true, c.mb_count(), {}};
}

struct Decoded {
  std::vector<u8> luma, cb, cr;
  u64 rows_deblocked = 0;
};

// The same 5x4-macroblock picture and seed are decoded either through run_pipelined with the given
// capacity or by calling the slice function directly.
Decoded run_synthetic(bool piped, u64 capacity, int weights, bool deblock, u32 seed) {
  PicCtx c = make_ctx(5, 4, refs_for(5, 4, 2, seed));
  c.set_deblocking(deblock, 2, -2, false);
  if (weights) c.check_simple_refs(weight_table(2, weights == 1));
  Script s{&c, seed};
  const SliceOutcome out = piped ? run_pipelined(c, synthetic_slice, &s, capacity) : synthetic_slice(&s);
  EXPECT_TRUE(out.ok);
  // Either way, no job sender is left attached once the slice returns.
  EXPECT_EQ(c.job_sender, nullptr);
  Decoded d;
  // rows_deblocked is captured before finish_picture.
  d.rows_deblocked = c.rows_deblocked;
  c.finish_picture(2, -2);
  d.luma = c.luma_plane;
  d.cb = c.cb_plane;
  d.cr = c.cr_plane;
  return d;
}

// 3 capacities × 3 weight modes × 2 deblock settings × 3 seeds = 54 paired runs, each compared on
// deblocked rows and all three planes.
TEST(PipelineSlices, SyntheticSlicesMatchTheCallingThread) {
  for (const u64 capacity : {u64{0}, u64{1}, u64{256}}) {
    for (const int weights : {0, 1, 2}) {
      for (const bool deblock : {false, true}) {
        for (const u32 seed : {1u, 2u, 3u}) {
          SCOPED_TRACE(testing::Message() << "capacity " << capacity << " weights " << weights << " deblock "
                                          << deblock << " seed " << seed);
          const Decoded want = run_synthetic(false, 0, weights, deblock, seed);
          const Decoded got = run_synthetic(true, capacity, weights, deblock, seed);
          EXPECT_EQ(got.rows_deblocked, want.rows_deblocked);
          // A single boolean keeps a failure from printing whole planes.
          EXPECT_TRUE(got.luma == want.luma && got.cb == want.cb && got.cr == want.cr);
        }
      }
    }
  }
}

// Every fixture decoded with every slice on the pipeline (I slices too, so intra hand-backs and in-loop
// deblocking on the reconstruction thread are exercised) against the calling thread alone.
u64 g_capacity = 256;

// Flushes any pending skip run and zero run, then records the slice's first macroblock. This is
// done before the pipeline starts.
void start_slice(PicCtx& ctx, u64 first_mb) {
  if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
  ctx.record_slice_start(first_mb);
}

// The arguments are packed into a struct so the captureless lambda can convert to the plain
// function run_pipelined takes, with the struct passed as void*.
SliceOutcome piped_cavlc(PicCtx& ctx, h264::BitReader& r, bool is_p, u64 first_mb) {
  start_slice(ctx, first_mb);
  struct Args {
    PicCtx* ctx;
    h264::BitReader* r;
    bool is_p;
    u64 first_mb;
  } a{&ctx, &r, is_p, first_mb};
  return run_pipelined(
      ctx,
      [](void* p) {
        Args& x = *static_cast<Args*>(p);
        return decode_slice_cavlc(*x.ctx, *x.r, x.is_p, x.first_mb);
      },
      &a, g_capacity);
}

// Same packing as piped_cavlc, carrying the CABAC slice's arguments.
SliceOutcome piped_cabac(PicCtx& ctx, const u8* rbsp, u64 len, u64 off, u8 qp, u32 idc, bool is_i, bool is_p,
                         u64 first_mb) {
  start_slice(ctx, first_mb);
  struct Args {
    PicCtx* ctx;
    const u8* rbsp;
    u64 len, off;
    u8 qp;
    u32 idc;
    bool is_i, is_p;
    u64 first_mb;
  } a{&ctx, rbsp, len, off, qp, idc, is_i, is_p, first_mb};
  return run_pipelined(
      ctx,
      [](void* p) {
        Args& x = *static_cast<Args*>(p);
        return decode_slice_cabac(*x.ctx, x.rbsp, x.len, x.off, x.qp, x.idc, x.is_i, x.is_p, x.first_mb);
      },
      &a, g_capacity);
}

// Each access unit becomes one string: the picture's Y, Cb and Cr bytes concatenated, the error
// code and message, or "none". Only the piped run counts pictures through the pointer.
std::vector<std::string> decode_all(const std::vector<u8>& stream, bool piped, u64* pictures) {
  h264::Decoder d;
  if (piped) {
    d.drivers.cavlc = piped_cavlc;
    d.drivers.cabac = piped_cabac;
  }
  std::vector<std::string> out;
  for (const auto& au : h264::test::access_units(stream)) {
    const h264::DecodeOutcome o = d.decode(au);
    if (const auto* pic = std::get_if<h264::Picture>(&o)) {
      ++*pictures;
      std::string s(pic->y.begin(), pic->y.end());
      s.append(pic->cb.begin(), pic->cb.end());
      s.append(pic->cr.begin(), pic->cr.end());
      out.push_back(std::move(s));
    } else if (const auto* err = std::get_if<h264::DecodeError>(&o)) {
      out.push_back("error " + std::to_string(err->code) + " " + std::string(err->message));
    } else {
      out.push_back("none");
    }
  }
  return out;
}

// Fixture names are sorted so the order of runs is the same every time.
TEST(PipelineSlices, EveryFixtureMatchesTheCallingThread) {
  std::vector<std::filesystem::path> names;
  for (const auto& e : std::filesystem::directory_iterator(TOVRANE_H264_FIXTURES)) {
    if (e.path().extension() == ".264") names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  u64 pictures = 0;
  for (const u64 capacity : {u64{0}, u64{256}}) {
    // The piped drivers read g_capacity, so it is set before decoding.
    g_capacity = capacity;
    for (const auto& name : names) {
      SCOPED_TRACE(name.string() + " capacity " + std::to_string(capacity));
      const std::vector<u8> stream = h264::test::read_fixture(name.string());
      // The reference run's picture count is discarded; only pictures decoded on the pipeline are
      // counted.
      u64 unused = 0;
      const std::vector<std::string> want = decode_all(stream, false, &unused);
      const std::vector<std::string> got = decode_all(stream, true, &pictures);
      // Both runs must yield one outcome per access unit before the outcomes are compared.
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "access unit " << i;
    }
  }
  EXPECT_GT(pictures, 0u);  // some pictures did decode on the pipeline
}

// ---- stops and abandoned pictures ----

RefPicPtr shared_picture(u64 h) {
  // A 32-wide picture of height h, with its shared state allocated so readers can wait on its
  // rows.
  auto p = std::make_shared<RefPic>();
  p->width = 32;
  p->height = h;
  p->plane_state = 3;
  p->shared = std::make_unique<h264::RefShared>();
  return p;
}

// The slice queues one job and then fails with "refused".
SliceOutcome failing_slice(void* p) {
  PicCtx& c = *static_cast<PicCtx*>(p);
  c.queue_job(Job::skip(0, 0, 4, 4));
  return {false, 0, "refused"};
}

TEST(PipelineStops, FailedSliceAbandonsItsPictureAndWakesAWaitingReader) {
  PicCtx c = make_ctx(2, 2, refs_for(2, 2, 1, 9));
  c.shared_picture = shared_picture(32);
  std::atomic<bool> woke{false};
  // The reader waits for all 32 rows of the picture, which it can only pass once they are
  // published or the picture is abandoned.
  std::thread reader([&, pic = c.shared_picture] {
    pic->wait_rows(32);
    woke = true;
  });
  // Capacity 0 runs the channel as a rendezvous.
  const SliceOutcome out = run_pipelined(c, failing_slice, &c, 0);
  reader.join();  // a reader left waiting hangs here
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "refused");
  EXPECT_TRUE(c.shared_picture->abandoned.load());
  EXPECT_FALSE(c.luma_plane.empty());  // the planes came back
}

TEST(PipelineStops, FilteredRowsArePublished) {
  // A picture two macroblocks wide and three high, 48 rows, with deblocking on and a shared
  // picture readers could wait on.
  PicCtx c = make_ctx(2, 3, refs_for(2, 3, 1, 9));
  c.set_deblocking(true, 0, 0, false);
  c.shared_picture = shared_picture(48);
  Script s{&c, 4};
  // Capacity 1 allows one job in flight.
  EXPECT_TRUE(run_pipelined(c, synthetic_slice, &s, 1).ok);
  // Rows 0 and 1 were filtered in the loop: row 0 is final; row 1's bottom lines wait for row 2.
  EXPECT_EQ(c.shared_picture->rows_done.load(), 16u);
  EXPECT_FALSE(c.shared_picture->abandoned.load());
}

SliceOutcome bad_job_slice(void* p) {
  PicCtx& c = *static_cast<PicCtx*>(p);
  // mb_x equal to width_mbs is one column past the last.
  c.queue_job(Job::skip(c.width_mbs, 0, 0, 0));  // outside the picture: a broken producer
  return {true, 1, {}};
}

SliceOutcome bad_job_then_rows(void* p) {
  PicCtx& c = *static_cast<PicCtx*>(p);
  // Same job outside the picture as bad_job_slice.
  c.queue_job(Job::skip(c.width_mbs, 0, 0, 0));
  // The worker stops at the job; the parse thread learns it on a later send ("worker alive") or drain.
  for (u32 i = 0; i < 100; ++i) {
    c.drain_jobs();
    c.queue_job(Job::skip(0, 0, 0, 0));
  }
  return {true, 1, {}};
}

SliceOutcome parse_stop_while_held(void* p) {
  PicCtx& c = *static_cast<PicCtx*>(p);
  // The drain hands the context back to this thread before fatal runs.
  c.drain_jobs();  // the reconstruction thread now waits for its context
  h264::fatal("parse side broke");
}

TEST(PipelineStopsDeathTest, StopOnTheReconstructionThreadIsReportedAfterTheJoin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each block must end its process with the worker's message.
  EXPECT_DEATH(
      {
        PicCtx c = make_ctx(2, 2, refs_for(2, 2, 1, 9));
        run_pipelined(c, bad_job_slice, &c, 0);
      },
      "tovrane: h264: job outside the picture");
  // The parse thread's own failure follows from the worker's: the worker's message is the one reported.
  EXPECT_DEATH(
      {
        PicCtx c = make_ctx(2, 2, refs_for(2, 2, 1, 9));
        run_pipelined(c, bad_job_then_rows, &c, 0);
      },
      "tovrane: h264: job outside the picture");
}

// Here the parse thread fails while holding the context.
TEST(PipelineStopsDeathTest, StopOnTheParseThreadEndsTheWorkerFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The reconstruction thread, waiting for its context, ends with its own stop; the parse thread's is the one
  // reported, after the join.
  EXPECT_DEATH(
      {
        PicCtx c = make_ctx(2, 2, refs_for(2, 2, 1, 9));
        run_pipelined(c, parse_stop_while_held, &c, 0);
      },
      "tovrane: h264: parse side broke");
}

}  // namespace
}  // namespace tovrane::mb16

// Picture start, the reference record of a finished picture, output with cropping, plane recycling, and
// streams that change size without an IDR picture.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "h264/tests/fixture_util.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::h264 {
namespace {

using test::cat;
using test::nal;
using test::PpsFields;
using test::SliceFields;
using test::SpsFields;

// Starts a picture with QP 31 and chroma QP offset -2, which the tests read back; only the size,
// recycled arrays, list 0 and keep_motion vary.
mb16::PicCtx start(u64 w_mbs, u64 h_mbs, PicArrays arrays = {}, RefList list0 = {}, bool keep_motion = true) {
  return Decoder::start_picture(std::move(arrays), w_mbs, h_mbs, 31, -2, std::move(list0), 1, true, true,
                                keep_motion);
}

TEST(StartPicture, SizesAndInitialValues) {
  mb16::PicCtx ctx = start(3, 2);
  EXPECT_EQ(ctx.luma_stride, 48u);
  EXPECT_EQ(ctx.luma_height, 32u);
  EXPECT_EQ(ctx.chroma_stride, 24u);
  EXPECT_EQ(ctx.chroma_height, 16u);
  EXPECT_EQ(ctx.luma_plane.size(), 48u * 32u);
  EXPECT_EQ(ctx.cb_plane.size(), 24u * 16u);
  EXPECT_EQ(ctx.cr_plane.size(), 24u * 16u);
  // 3 x 2 = 6 macroblocks, each of 16 4x4 blocks, gives 96 block entries.
  const u64 n = 6, n4 = 96;
  EXPECT_EQ(ctx.mb_qp, std::vector<u8>(n, 31));
  EXPECT_EQ(ctx.mb_transform_8x8, std::vector<u8>(n, 0));
  EXPECT_EQ(ctx.mb_strengths.size(), n);
  EXPECT_EQ(ctx.mb_motion_class, std::vector<u8>(n, 0xFF));
  EXPECT_EQ(ctx.mb_zero_direct, std::vector<u8>(n, 0));
  EXPECT_EQ(ctx.blk_intra_mode, std::vector<u8>(n4, 2));
  EXPECT_EQ(ctx.blk_mv, std::vector<Mv>(n4));
  EXPECT_EQ(ctx.blk_ref, std::vector<i32>(n4, -1));
  EXPECT_EQ(ctx.blk_ref_l1, std::vector<i32>(n4, -1));
  EXPECT_EQ(ctx.blk_total_coeff, std::vector<u8>(n4, 0));
  EXPECT_EQ(ctx.blk_ref_poc_l0, std::vector<i32>(n4, mb16::NO_POC));
  // Each macroblock has four 4x4 chroma blocks per plane in 4:2:0.
  EXPECT_EQ(ctx.cb_coeff_count, std::vector<u8>(4 * n, 0));
  EXPECT_EQ(ctx.saved_luma_row.size(), 48u);
  EXPECT_EQ(ctx.saved_cb_row.size(), 24u);
  EXPECT_EQ(ctx.coeff_cache_luma[24], 0x80);
  EXPECT_EQ(ctx.coeff_cache_cr[0], 0x80);
  EXPECT_EQ(ctx.qp, 31);
  EXPECT_EQ(ctx.chroma_qp_offset, -2);
  EXPECT_EQ(ctx.keep_motion, 1);
  EXPECT_EQ(ctx.deblock_enabled, 0);
  EXPECT_EQ(ctx.rows_ended, 0u);
  EXPECT_EQ(ctx.next_zero_skip_mb, -1);
  EXPECT_EQ(ctx.zero_run_kind, 2);
  EXPECT_EQ(ctx.skip_run_kind, 255);
}

TEST(StartPicture, RecycledArraysAreResetNotReallocated) {
  mb16::PicCtx first = start(4, 3);
  first.blk_ref.assign(first.blk_ref.size(), 5);
  first.mb_qp[0] = 7;
  // The stale values must not leak into the next picture, since every field set here is per
  // picture.
  first.next_zero_skip_mb = 9;  // a picture that ended early
  first.cabac_bits_per_mb = 3.5;
  const i32* storage = first.blk_ref.data();
  // take_picture consumes the context and returns the finished picture plus its arrays, which the
  // next start can reuse.
  auto [pic, arrays] = std::move(first).take_picture(0, 0, 0, 0);
  mb16::PicCtx second = start(4, 3, std::move(arrays));
  EXPECT_EQ(second.blk_ref.data(), storage) << "same size: the storage is reused";
  EXPECT_EQ(second.blk_ref, std::vector<i32>(192, -1));
  EXPECT_EQ(second.mb_qp[0], 31);
  EXPECT_EQ(second.next_zero_skip_mb, -1) << "no zero motion forced on the next picture";
  // cabac_bits_per_mb is not reset: it carries over from the previous picture.
  EXPECT_EQ(second.cabac_bits_per_mb, 3.5);
  auto [pic2, arrays2] = std::move(second).take_picture(0, 0, 0, 0);
  // Growing to 6 x 5 = 30 macroblocks needs 30 * 16 = 480 block entries, so the arrays are
  // resized.
  mb16::PicCtx bigger = start(6, 5, std::move(arrays2));
  EXPECT_EQ(bigger.blk_ref.size(), 480u);
  EXPECT_EQ(bigger.mb_motion_class.size(), 30u);
}

// Every per-picture array, recycled with stale contents (same size, smaller, larger), must come back exactly
// as a fresh start fills it; sizes cover the block copies' odd tails.
TEST(StartPicture, RecycledStorageIsRefilledWhole) {
  struct Case {
    u64 from_w, from_h, w, h;
  };
  // Sizes cover staying the same, shrinking (30x17 to 5x3) and growing (2x2 to 3x2).
  const std::vector<Case> cases = {{1, 1, 1, 1},     {3, 2, 3, 2},   {5, 3, 5, 3},
                                   {30, 17, 30, 17}, {30, 17, 5, 3}, {2, 2, 3, 2}};
  for (const auto& [from_w, from_h, w, h] : cases) {
    SCOPED_TRACE(testing::Message() << from_w << "x" << from_h << " to " << w << "x" << h);
    mb16::PicCtx dirty = start(from_w, from_h);
    // The seed depends on the target size, so each case is reproducible.
    std::mt19937 rng(static_cast<u32>(w * 100 + h));
    // Fills each element with random bytes through memcpy, which works for any trivially copyable
    // element type, Mv included.
    auto scribble = [&](auto& v) {
      for (auto& e : v) {
        u8 bytes[sizeof(e)];
        for (u8& b : bytes) b = static_cast<u8>(rng());
        std::memcpy(static_cast<void*>(&e), bytes, sizeof(e));
      }
    };
    PicArrays& a = dirty;
    scribble(a.mb_qp), scribble(a.mb_transform_8x8), scribble(a.mb_strengths), scribble(a.mb_motion_class);
    scribble(a.mb_zero_direct), scribble(a.blk_intra_mode), scribble(a.blk_mv), scribble(a.blk_ref);
    scribble(a.blk_mv_l1), scribble(a.blk_ref_l1), scribble(a.blk_total_coeff), scribble(a.blk_decoded);
    scribble(a.blk_inter), scribble(a.blk_coeff_deblock), scribble(a.blk_ref_poc_l0),
        scribble(a.blk_ref_poc_l1);
    scribble(a.cb_coeff_count), scribble(a.cr_coeff_count), scribble(a.saved_luma_row),
        scribble(a.saved_cb_row);
    scribble(a.saved_cr_row);
    const Mv* mv_storage = a.blk_mv.data();
    auto [pic, arrays] = std::move(dirty).take_picture(0, 0, 0, 0);
    const mb16::PicCtx again = start(w, h, std::move(arrays));
    const mb16::PicCtx fresh = start(w, h);
    // Reuse of storage is only required when the new picture needs no more blocks than the old
    // one.
    if (w * h <= from_w * from_h) {
      EXPECT_EQ(again.blk_mv.data(), mv_storage);
    }
    const PicArrays& x = again;
    const PicArrays& y = fresh;
    EXPECT_EQ(x.mb_qp, y.mb_qp);
    EXPECT_EQ(x.mb_transform_8x8, y.mb_transform_8x8);
    EXPECT_EQ(x.mb_strengths, y.mb_strengths);
    EXPECT_EQ(x.mb_motion_class, y.mb_motion_class);
    EXPECT_EQ(x.mb_zero_direct, y.mb_zero_direct);
    EXPECT_EQ(x.blk_intra_mode, y.blk_intra_mode);
    EXPECT_EQ(x.blk_mv, y.blk_mv);
    EXPECT_EQ(x.blk_ref, y.blk_ref);
    EXPECT_EQ(x.blk_mv_l1, y.blk_mv_l1);
    EXPECT_EQ(x.blk_ref_l1, y.blk_ref_l1);
    EXPECT_EQ(x.blk_total_coeff, y.blk_total_coeff);
    EXPECT_EQ(x.blk_decoded, y.blk_decoded);
    EXPECT_EQ(x.blk_inter, y.blk_inter);
    EXPECT_EQ(x.blk_coeff_deblock, y.blk_coeff_deblock);
    EXPECT_EQ(x.blk_ref_poc_l0, y.blk_ref_poc_l0);
    EXPECT_EQ(x.blk_ref_poc_l1, y.blk_ref_poc_l1);
    EXPECT_EQ(x.cb_coeff_count, y.cb_coeff_count);
    EXPECT_EQ(x.cr_coeff_count, y.cr_coeff_count);
    EXPECT_EQ(x.saved_luma_row, y.saved_luma_row);
    EXPECT_EQ(x.saved_cb_row, y.saved_cb_row);
    EXPECT_EQ(x.saved_cr_row, y.saved_cr_row);
    EXPECT_EQ(again.blk_ref_poc_l1, std::vector<i32>(16 * w * h, mb16::NO_POC));
  }
}

// Only a reference record reads the POCs back: a picture that is no reference keeps none, and the next
// reference picture gets them whole again.
TEST(StartPicture, NoReferencePocsForAPictureThatIsNoReference) {
  // With the last flag false the ref-POC arrays stay empty while blk_ref still has 2 * 2 * 16 = 64
  // entries.
  mb16::PicCtx non_ref = Decoder::start_picture({}, 2, 2, 26, 0, {}, 1, false, false, true, false);
  EXPECT_TRUE(non_ref.blk_ref_poc_l0.empty());
  EXPECT_TRUE(non_ref.blk_ref_poc_l1.empty());
  EXPECT_EQ(non_ref.blk_ref.size(), 64u);
  // Recording on the non-reference context must not touch the empty arrays.
  non_ref.record_ref_pocs(0, 4);
  auto [pic, arrays] = std::move(non_ref).take_picture(0, 0, 0, 0);
  // The same recycled arrays, started as a reference picture, must come back fully filled with
  // NO_POC.
  mb16::PicCtx ref = Decoder::start_picture(std::move(arrays), 2, 2, 26, 0, {}, 1, false, false, true, true);
  EXPECT_EQ(ref.blk_ref_poc_l0, std::vector<i32>(64, mb16::NO_POC));
  EXPECT_EQ(ref.blk_ref_poc_l1, std::vector<i32>(64, mb16::NO_POC));
}

TEST(TakePicture, MovesOrCrops) {
  {
    mb16::PicCtx ctx = start(30, 17);
    const u8* y = ctx.luma_plane.data();
    auto [pic, arrays] = std::move(ctx).take_picture(0, 0, 0, 0);
    // 30 x 17 macroblocks give 480 x 272 luma, 130560 samples, and a quarter of that for each
    // chroma plane.
    EXPECT_EQ(pic.width, 480u);
    EXPECT_EQ(pic.height, 272u);
    EXPECT_EQ(pic.y.size(), 130560u);
    EXPECT_EQ(pic.cb.size(), 32640u);
    EXPECT_EQ(pic.cr.size(), 32640u);
    EXPECT_EQ(pic.y.data(), y) << "moved, not copied";
  }
  {
    mb16::PicCtx ctx = start(120, 68);
    for (u64 r = 0; r < ctx.luma_height; ++r) ctx.luma_plane[r * ctx.luma_stride] = static_cast<u8>(r);
    // Bottom crop 4 removes 2 * 4 = 8 rows, taking 1088 down to 1080.
    auto [pic, arrays] = std::move(ctx).take_picture(0, 0, 0, 4);
    EXPECT_EQ(pic.width, 1920u);
    EXPECT_EQ(pic.height, 1080u);
    // Each row's first sample holds its row number cut to 8 bits, so the last kept row shows row
    // 1079 was not moved.
    EXPECT_EQ(pic.y[1079 * 1920], static_cast<u8>(1079));
    EXPECT_EQ(pic.cb.size(), 960u * 540u);
  }
  {
    mb16::PicCtx ctx = start(4, 1);
    for (u64 i = 0; i < ctx.luma_plane.size(); ++i) ctx.luma_plane[i] = static_cast<u8>(i % 64);
    for (u64 i = 0; i < ctx.cr_plane.size(); ++i) ctx.cr_plane[i] = static_cast<u8>(i % 32);
    // 64 - 2 * (2 + 2) = 56 wide and 16 - 2 * (1 + 1) = 12 high.
    auto [pic, arrays] = std::move(ctx).take_picture(2, 2, 1, 1);
    EXPECT_EQ(pic.width, 56u);
    EXPECT_EQ(pic.height, 12u);
    // Luma starts at row 2, column 4: index 2 * 64 + 4 = 132, and 132 % 64 = 4.
    EXPECT_EQ(pic.y[0], 4) << "luma column 4";
    // Chroma starts at row 1, column 2 of a 32-wide plane: index 34, and 34 % 32 = 2.
    EXPECT_EQ(pic.cr[0], 2) << "chroma column 2";
    EXPECT_EQ(pic.cr.size(), 28u * 6u);
  }
}

// Crops that keep whole rows cut the planes in place; every crop matches a plain copy of the window.
TEST(TakePicture, CropsMatchTheWindowOfTheCodedPicture) {
  struct Case {
    u64 w_mbs, h_mbs;
    u32 l, r, t, b;
  };
  const std::vector<Case> cases = {
      {120, 68, 0, 0, 0, 4}, {4, 3, 0, 0, 3, 0}, {4, 3, 0, 0, 2, 5}, {4, 3, 1, 0, 0, 2},
      {4, 3, 2, 3, 1, 1},    {1, 1, 0, 0, 0, 7}, {3, 2, 0, 0, 7, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w_mbs << "x" << c.h_mbs << " crop " << c.l << " " << c.r << " "
                                    << c.t << " " << c.b);
    mb16::PicCtx ctx = start(c.w_mbs, c.h_mbs);
    // The division terms stop the pattern from repeating every 256 samples, so a shifted row or
    // column gives different values.
    for (u64 i = 0; i < ctx.luma_plane.size(); ++i) ctx.luma_plane[i] = static_cast<u8>(i * 7 + i / 251);
    for (u64 i = 0; i < ctx.cb_plane.size(); ++i) ctx.cb_plane[i] = static_cast<u8>(i * 3 + i / 241);
    for (u64 i = 0; i < ctx.cr_plane.size(); ++i) ctx.cr_plane[i] = static_cast<u8>(i * 5 + i / 239);
    const std::vector<u8> y = ctx.luma_plane, cb = ctx.cb_plane, cr = ctx.cr_plane;
    const u64 W = ctx.luma_stride, CW = ctx.chroma_stride;
    const u8* storage = ctx.luma_plane.data();
    auto [pic, arrays] = std::move(ctx).take_picture(c.l, c.r, c.t, c.b);
    // Each crop unit removes 2 luma samples, and 1 chroma sample in the chroma loops below.
    const u64 w = W - 2 * (c.l + c.r), h = 16 * c.h_mbs - 2 * (c.t + c.b);
    ASSERT_EQ(pic.width, w);
    ASSERT_EQ(pic.height, h);
    ASSERT_EQ(pic.y.size(), w * h);
    ASSERT_EQ(pic.cb.size(), w * h / 4);
    ASSERT_EQ(pic.cr.size(), w * h / 4);
    for (u64 j = 0; j < h; ++j) {
      for (u64 i = 0; i < w; ++i) {
        ASSERT_EQ(pic.y[j * w + i], y[(2 * c.t + j) * W + 2 * c.l + i]) << i << "," << j;
      }
    }
    for (u64 j = 0; j < h / 2; ++j) {
      for (u64 i = 0; i < w / 2; ++i) {
        ASSERT_EQ(pic.cb[j * w / 2 + i], cb[(c.t + j) * CW + c.l + i]) << i << "," << j;
        ASSERT_EQ(pic.cr[j * w / 2 + i], cr[(c.t + j) * CW + c.l + i]) << i << "," << j;
      }
    }
    if (c.l == 0 && c.r == 0) {
      EXPECT_EQ(pic.y.data(), storage) << "whole rows: cut in place";
    }
  }
}

TEST(MakeRefPic, PaddedPlanesAndPool) {
  // A 1x1 picture with keep_motion false, so the record gets planes but no motion.
  mb16::PicCtx ctx = start(1, 1, {}, {}, false);
  for (u64 y = 0; y < 16; ++y) {
    for (u64 x = 0; x < 16; ++x) ctx.luma_plane[y * 16 + x] = static_cast<u8>(16 * y + x);
  }
  for (u64 i = 0; i < 64; ++i) ctx.cb_plane[i] = static_cast<u8>(i);
  std::vector<std::vector<u8>> pool;
  // Only buffers whose length matches a padded plane are taken: 48 * 48 for luma and 24 * 24 for
  // chroma.
  pool.emplace_back(99, 0);       // wrong length: stays
  pool.emplace_back(48 * 48, 7);  // luma
  pool.emplace_back(24 * 24, 7);  // chroma
  const u8* luma_storage = pool[1].data();
  RefPicPtr p = make_ref_pic(ctx, pool);
  EXPECT_EQ(p->luma_plane.data(), luma_storage) << "the exact-length buffer was reused";
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].size(), 99u);
  EXPECT_EQ(p->width, 16u);
  EXPECT_EQ(p->height, 16u);
  EXPECT_EQ(p->rows_done.load(), 0u);
  EXPECT_EQ(p->motion_width, 0u);
  EXPECT_TRUE(p->mv_l0.empty());
  EXPECT_TRUE(p->ref_poc_l0.empty());
  // Maps picture coordinates into the luma plane, which has 16 padding samples on each side and a
  // stride of 48.
  auto at = [&](i64 x, i64 y) { return p->luma_plane[static_cast<u64>((y + 16) * 48 + x + 16)]; };
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(-16, -16), 0) << "corner copies the nearest sample";
  // Samples outside the picture copy the nearest edge sample: (31, -5) clamps to (15, 0), which
  // holds 15.
  EXPECT_EQ(at(31, -5), 15);
  EXPECT_EQ(at(-3, 9), 144);
  EXPECT_EQ(at(20, 20), 255);
  // Chroma has 8 samples of padding: the last picture sample (7, 7) holds 63, and the bottom-right
  // padding repeats it.
  EXPECT_EQ(p->cb_plane[(8 + 7) * 24 + 8 + 7], 63);
  EXPECT_EQ(p->cb_plane[23 * 24 + 23], 63);
  EXPECT_EQ(p->cb_plane[0], 0);
  // rows_done stays 0 until publish_rows, which then reports all 16 luma rows.
  p->publish_rows();
  EXPECT_EQ(p->rows_done.load(), 16u);
}

// The decoder's form moves the motion out of the finished picture; the next picture start must refill the
// storage the context got back (pooled or none) without touching the record's motion.
TEST(MakeRefPic, MovedMotionSurvivesTheNextPictureStart) {
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled storage" : "empty pool");
    Decoder d;
    mb16::PicCtx ctx = start(1, 1);
    ctx.blk_mv[5] = {3, -4};
    ctx.blk_ref[5] = 1;
    ctx.blk_mv_l1[6] = {-8, 2};
    ctx.blk_ref_l1[6] = 0;
    ctx.blk_ref_poc_l0[5] = 7;
    ctx.blk_ref_poc_l1[6] = 9;
    const Mv* pooled_mv = nullptr;
    if (pooled) {
      MotionArrays m;
      m.mv_l0.assign(16, Mv{9, 9});
      m.ref_l0.assign(16, 9);
      m.mv_l1.assign(16, Mv{9, 9});
      m.ref_l1.assign(16, 9);
      m.ref_poc_l0.assign(16, 9);
      m.ref_poc_l1.assign(16, 9);
      pooled_mv = m.mv_l0.data();
      d.motion_pool.push_back(std::move(m));
    }
    // With a motion pool, make_ref_pic moves the context's motion into the record and gives the
    // context pooled storage, or none if the pool is empty.
    RefPicPtr p = make_ref_pic(ctx, d.plane_pool, d.motion_pool);
    EXPECT_TRUE(d.motion_pool.empty());
    EXPECT_EQ(ctx.blk_mv.data(), pooled_mv) << "the context holds the pooled storage";
    auto [picture, arrays] = std::move(ctx).take_picture(0, 0, 0, 0);
    mb16::PicCtx next = start(1, 1, std::move(arrays));
    // Writes to the next picture must not reach the record's motion, which the checks below read.
    next.blk_mv[5] = {1, 1};
    next.blk_ref_poc_l0[5] = 2;
    EXPECT_EQ(next.blk_mv_l1[6], Mv{});
    EXPECT_EQ(next.blk_ref[5], -1);
    EXPECT_EQ(next.blk_ref_l1[6], -1);
    EXPECT_EQ(next.blk_ref_poc_l1[6], mb16::NO_POC);
    // One macroblock is four 4x4 blocks wide.
    EXPECT_EQ(p->motion_width, 4u);
    ASSERT_EQ(p->mv_l0.size(), 16u);
    EXPECT_EQ(p->mv_l0[5], (Mv{3, -4}));
    EXPECT_EQ(p->ref_l0[5], 1);
    EXPECT_EQ(p->mv_l1[6], (Mv{-8, 2}));
    EXPECT_EQ(p->ref_l1[6], 0);
    EXPECT_EQ(p->ref_poc_l0[5], 7);
    EXPECT_EQ(p->ref_poc_l1[6], 9);
    // Block 0 was never written, so it keeps the initial zero vector and index -1.
    EXPECT_EQ(p->mv_l0[0], Mv{});
    EXPECT_EQ(p->ref_l0[0], -1);

    // Retired again, its arrays return to the pool only while nobody else holds the record.
    RefPicPtr held = make_ref_pic(next, d.plane_pool, d.motion_pool);
    // The retired list holds copies of both pointers; after p.reset only the held record has
    // another owner.
    d.retired = {p, held};
    p.reset();
    d.recycle_planes();
    ASSERT_EQ(d.motion_pool.size(), 1u);
    EXPECT_EQ(d.motion_pool[0].mv_l0.size(), 16u);
    EXPECT_EQ(held->mv_l0[5], (Mv{1, 1})) << "the other holder keeps its motion";
    EXPECT_EQ(held->ref_poc_l0[5], 2);
  }
}

TEST(RecyclePlanes, OnlyUnsharedRetiredPicturesGiveTheirPlanes) {
  Decoder d;
  mb16::PicCtx ctx = start(1, 1);
  auto alone = make_ref_pic(ctx, d.plane_pool);
  auto shared = make_ref_pic(ctx, d.plane_pool);
  // still_held keeps a second owner of shared, so recycle_planes must skip it.
  RefList still_held = {shared};
  d.retired = {alone, shared};
  alone.reset();
  shared.reset();
  d.recycle_planes();
  // Only alone gives its luma, Cb and Cr planes; retired is cleared either way.
  EXPECT_EQ(d.plane_pool.size(), 3u);
  EXPECT_TRUE(d.retired.empty());
  EXPECT_EQ(still_held[0]->luma_plane.size(), 48u * 48u) << "the other holder keeps its planes";
  for (int i = 0; i < 8; ++i) d.retired.push_back(make_ref_pic(ctx, d.plane_pool));
  d.recycle_planes();
  // However many pictures retire, the pool never grows past PLANE_POOL_MAX.
  EXPECT_EQ(d.plane_pool.size(), PLANE_POOL_MAX);
}

TEST(RecyclePlanes, IdrPicturesReuseTheStorageOfTheBufferTheyEmpty) {
  SpsFields sps;
  PpsFields pps;
  const std::vector<u8> params = cat({nal(7, 3, test::sps_rbsp(sps)), nal(8, 3, test::pps_rbsp(pps))});
  SliceFields idr;
  // NAL type 5 is an IDR slice; each IDR empties the buffer of the picture before it.
  const std::vector<u8> idr_nal = nal(5, 3, test::slice_rbsp(idr, sps, pps, 5, 3));
  Decoder d;
  // Replaces slice decoding, so these pictures decode without macroblock data.
  test::use_fake_slices(d);
  ASSERT_TRUE(std::holds_alternative<Picture>(d.decode(cat({params, idr_nal}))));
  ASSERT_EQ(d.dpb.size(), 1u);
  const u8* first = d.dpb[0]->luma_plane.data();
  ASSERT_TRUE(std::holds_alternative<Picture>(d.decode(idr_nal)));
  EXPECT_EQ(d.plane_pool.size(), 3u) << "the emptied buffer's planes are pooled at the picture end";
  ASSERT_TRUE(std::holds_alternative<Picture>(d.decode(idr_nal)));
  ASSERT_EQ(d.dpb.size(), 1u);
  // The third IDR takes the planes the second one pooled, so its luma storage is that of the first
  // picture.
  EXPECT_EQ(d.dpb[0]->luma_plane.data(), first);
  EXPECT_TRUE(d.released.empty());
}

// Slice decoders for the stream tests below: they claim their slice and write what the macroblock layer
// would, reading reference planes the way motion compensation does (the current picture's size, the
// reference's stride).
struct Probe {
  // Macroblocks per slice; 0 makes one slice cover the whole picture.
  u64 mbs_per_slice = 0;
  // Reference indices written into every block of a slice that has the matching list.
  i32 ref_l0 = 0;
  i32 ref_l1 = -1;
  // Reads whose offset falls beyond the reference plane, as a reference of another size would
  // cause.
  u64 outside_reads = 0;
  u64 refs_read = 0;
  std::vector<std::pair<u64, u64>> sizes_seen;
};
// Shared by the driver functions below; each test resets it before decoding.
Probe g_probe;

mb16::SliceOutcome probing_slice(mb16::PicCtx& ctx, BitReader&, bool, u64 first_mb) {
  const u64 end = g_probe.mbs_per_slice == 0 ? ctx.mb_count()
                                             : std::min(ctx.mb_count(), first_mb + g_probe.mbs_per_slice);
  // Copies each reference's luma with the current picture's size and the reference's stride, so a
  // smaller reference shows up as outside reads.
  for (const auto* list : {&ctx.ref_list0, &ctx.ref_list1}) {
    for (const auto& ref : *list) {
      ++g_probe.refs_read;
      g_probe.sizes_seen.emplace_back(ref->width, ref->height);
      const u64 stride = ref->luma_stride();
      for (u64 y = 0; y < ctx.luma_height; ++y) {
        for (u64 x = 0; x < ctx.luma_stride; ++x) {
          const u64 at = (y + LUMA_PAD) * stride + x + LUMA_PAD;
          if (at >= ref->luma_plane.size()) {
            ++g_probe.outside_reads;
            continue;
          }
          ctx.luma_plane[y * ctx.luma_stride + x] = ref->luma_plane[at];
        }
      }
    }
  }
  for (u64 mb = first_mb; mb < end; ++mb) {
    // x0 and y0 are in 4x4 blocks; blocks are numbered row by row with 4 * width_mbs blocks per
    // row.
    const u64 x0 = 4 * (mb % ctx.width_mbs), y0 = 4 * (mb / ctx.width_mbs);
    for (u64 j = 0; j < 4; ++j) {
      for (u64 i = 0; i < 4; ++i) {
        const u64 b = (y0 + j) * 4 * ctx.width_mbs + x0 + i;
        ctx.blk_ref[b] = ctx.ref_list0.empty() ? -1 : g_probe.ref_l0;
        ctx.blk_ref_l1[b] = ctx.ref_list1.empty() ? -1 : g_probe.ref_l1;
      }
    }
  }
  // Reports the slice as decoded up to end, so the decoder starts the next slice there.
  return {true, end, {}};
}
// The CABAC entry ignores its byte arguments and runs the same probe with an empty reader.
mb16::SliceOutcome probing_cabac(mb16::PicCtx& ctx, const u8*, u64, u64, u8, u32, bool, bool, u64 first_mb) {
  BitReader unused;
  return probing_slice(ctx, unused, false, first_mb);
}

struct Stream {
  SpsFields sps;
  PpsFields pps;
  std::vector<u8> params() const {
    return cat({nal(7, 3, test::sps_rbsp(sps)), nal(8, 3, test::pps_rbsp(pps))});
  }
  // Builds a NAL whose slice header agrees with this stream's SPS and PPS.
  std::vector<u8> slice(const SliceFields& s, u8 type, u8 ref_idc) const {
    return nal(type, ref_idc, test::slice_rbsp(s, sps, pps, type, ref_idc));
  }
  std::vector<u8> p(u32 frame_num, u32 first_mb = 0) const {
    SliceFields s;
    // Slice type 5 is P, in NAL type 1 with nal_ref_idc 2; the POC lsb is twice frame_num.
    s.slice_type = 5;
    s.frame_num = frame_num;
    s.poc_lsb = 2 * frame_num;
    s.first_mb = first_mb;
    return slice(s, 1, 2);
  }
};

TEST(SizeChange, ReferencesOfAnotherSizeAreDroppedFromTheLists) {
  Stream big;
  big.sps.width_mbs = 4;
  big.sps.height_mbs = 3;
  big.sps.max_refs = 3;
  big.pps.l0_minus1 = 2;
  Stream small = big;
  small.sps.width_mbs = 2;
  small.sps.height_mbs = 2;
  Stream larger = big;
  larger.sps.width_mbs = 6;
  larger.sps.height_mbs = 4;
  larger.sps.gaps = true;

  Decoder d;
  d.drivers.cavlc = probing_slice;
  d.drivers.cabac = probing_cabac;
  g_probe = {};
  SliceFields idr;
  auto out = d.decode(cat({big.params(), big.slice(idr, 5, 3)}));
  ASSERT_TRUE(std::holds_alternative<Picture>(out));
  ASSERT_TRUE(std::holds_alternative<Picture>(d.decode(big.p(1))));
  // The same SPS id now says 32x32, and no IDR follows.
  out = d.decode(cat({small.params(), small.p(2)}));
  ASSERT_TRUE(std::holds_alternative<Picture>(out));
  EXPECT_EQ(std::get<Picture>(out).width, 32u);
  ASSERT_TRUE(std::holds_alternative<Picture>(d.decode(small.p(3))));
  // Larger again, with a frame_num gap: the grey frames take the new size and can be predicted from.
  out = d.decode(cat({larger.params(), larger.p(6)}));
  ASSERT_TRUE(std::holds_alternative<Picture>(out));
  EXPECT_EQ(std::get<Picture>(out).width, 96u);
  EXPECT_EQ(g_probe.outside_reads, 0u);
  EXPECT_EQ(g_probe.refs_read, 4u) << "IDR; none; P2; the two grey frames";
  const std::vector<std::pair<u64, u64>> expected = {{64, 48}, {32, 32}, {96, 64}, {96, 64}};
  for (const auto& s : g_probe.sizes_seen) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), s), expected.end());
  }
  // The buffer itself still holds pictures of the old sizes until marking lets them go.
  EXPECT_EQ(d.dpb.size(), 3u);
}

TEST(KeptMotion, ReferencePocsComeFromEachBlocksOwnSlice) {
  Stream s;
  s.sps.profile_idc = 77;  // keeps motion
  s.sps.width_mbs = 2;
  s.sps.height_mbs = 2;
  s.sps.max_refs = 3;
  Decoder d;
  d.drivers.cavlc = probing_slice;
  g_probe = {};
  g_probe.mbs_per_slice = 2;
  SliceFields idr;
  SliceFields idr2 = idr;
  idr2.first_mb = 2;
  // Two IDR slices of two macroblocks each make up the 2 x 2 picture.
  d.decode(cat({s.params(), s.slice(idr, 5, 3), s.slice(idr2, 5, 3)}));
  SliceFields p1;
  p1.slice_type = 5;
  p1.frame_num = 1;
  p1.poc_lsb = 4;
  SliceFields p1b = p1;
  p1b.first_mb = 2;
  d.decode(cat({s.slice(p1, 1, 2), s.slice(p1b, 1, 2)}));
  ASSERT_EQ(d.dpb.size(), 2u);
  // A B picture (POC 2) between the IDR (0) and the P picture (4), stored as a reference. Its first slice
  // uses the initial lists (L0: 0, L1: 4); the second swaps them through modifications.
  SliceFields b;
  // Slice type 1 is B, in NAL type 1 with nal_ref_idc 1, so the picture is kept as a reference.
  b.slice_type = 1;
  b.frame_num = 2;
  b.poc_lsb = 2;
  b.override_refs = true;
  b.l0_minus1 = 1;
  b.l1_minus1 = 1;
  SliceFields b2 = b;
  b2.first_mb = 2;
  b2.mods_l0 = std::vector<std::pair<u32, u32>>{{0, 0}};  // PicNum 1: the P picture
  b2.mods_l1 = std::vector<std::pair<u32, u32>>{{0, 1}};  // PicNum 0: the IDR picture
  // Every block uses index 0 in both lists, so its recorded POC is that of entry 0 in its own
  // slice's lists.
  g_probe.ref_l0 = 0;
  g_probe.ref_l1 = 0;
  auto out = d.decode(cat({s.slice(b, 1, 1), s.slice(b2, 1, 1)}));
  ASSERT_TRUE(std::holds_alternative<Picture>(out));
  ASSERT_EQ(d.dpb.size(), 3u);
  const RefPic& stored = *d.dpb[0];
  EXPECT_EQ(stored.poc, 2);
  // Two macroblocks are 8 4x4 blocks wide.
  EXPECT_EQ(stored.motion_width, 8u);
  ASSERT_EQ(stored.ref_poc_l0.size(), 64u);
  ASSERT_EQ(stored.ref_poc_l1.size(), 64u);
  // Macroblocks 0 and 1 are the top row of 4x4 blocks 0..31; 2 and 3 the bottom rows.
  for (u64 b4 = 0; b4 < 64; ++b4) {
    const bool first_slice = b4 < 32;
    EXPECT_EQ(stored.ref_poc_l0[b4], first_slice ? 0 : 4) << b4;
    EXPECT_EQ(stored.ref_poc_l1[b4], first_slice ? 4 : 0) << b4;
  }
  EXPECT_EQ(stored.ref_l0, std::vector<i32>(64, 0));
}

// The row-run form of record_ref_pocs against the definition, block by block: random sizes, slice ranges,
// reference indices (unused, inside and outside the lists) and list lengths up to past 32.
TEST(KeptMotion, RecordedPocsMatchTheDefinition) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 300; ++trial) {
    const u64 w = 1 + rng() % 7, h = 1 + rng() % 5, n = w * h;
    mb16::PicCtx ctx = start(w, h);
    // Every few trials a list is empty, as in I and P slices.
    ctx.ref_pocs0.resize(trial % 7 == 0 ? 0 : rng() % 36);
    ctx.ref_pocs1.resize(trial % 3 == 0 ? 0 : rng() % 36);
    for (i32& p : ctx.ref_pocs0) p = static_cast<i32>(rng() % 200) - 100;
    for (i32& p : ctx.ref_pocs1) p = static_cast<i32>(rng() % 200) - 100;
    auto index = [&] { return rng() % 4 == 0 ? -1 : static_cast<i32>(rng() % 40); };
    for (i32& r : ctx.blk_ref) r = index();
    for (i32& r : ctx.blk_ref_l1) r = index();
    // 12345 marks blocks outside the slice, which must keep it.
    for (i32& p : ctx.blk_ref_poc_l0) p = 12345;
    for (i32& p : ctx.blk_ref_poc_l1) p = 12345;
    const u64 first = rng() % (n + 1);
    // end can exceed the macroblock count by up to 2, so the call must clamp it.
    const u64 end = first + rng() % (n + 3 - first);
    ctx.record_ref_pocs(first, end);
    auto poc = [](const std::vector<i32>& pocs, i32 r) {
      return r >= 0 && r < 32 && static_cast<u64>(r) < pocs.size() ? pocs[static_cast<u64>(r)] : mb16::NO_POC;
    };
    for (u64 b = 0; b < 16 * n; ++b) {
      // Block row / 4 gives the macroblock row and block column / 4 the macroblock column.
      const u64 mb = (b / (4 * w) / 4) * w + (b % (4 * w)) / 4;
      const bool in_slice = mb >= first && mb < end;
      ASSERT_EQ(ctx.blk_ref_poc_l0[b], in_slice ? poc(ctx.ref_pocs0, ctx.blk_ref[b]) : 12345)
          << "trial " << trial << " block " << b;
      ASSERT_EQ(ctx.blk_ref_poc_l1[b], in_slice ? poc(ctx.ref_pocs1, ctx.blk_ref_l1[b]) : 12345)
          << "trial " << trial << " block " << b;
    }
  }
}

TEST(KeptMotion, UnusedListsAndBaselineKeepNothing) {
  mb16::PicCtx ctx = start(1, 1, {}, {}, true);
  // Every blk_ref is still -1 after start, so every recorded POC is NO_POC.
  ctx.record_ref_pocs(0, 1);
  std::vector<std::vector<u8>> pool;
  auto p = make_ref_pic(ctx, pool);
  EXPECT_EQ(p->ref_poc_l0, std::vector<i32>(16, mb16::NO_POC)) << "reference index -1 gives none";
  EXPECT_EQ(p->ref_poc_l1, std::vector<i32>(16, mb16::NO_POC));
  // Without keep_motion the record keeps no motion at all.
  mb16::PicCtx base = start(1, 1, {}, {}, false);
  auto q = make_ref_pic(base, pool);
  EXPECT_TRUE(q->ref_l0.empty());
  EXPECT_EQ(q->motion_width, 0u);
}

}  // namespace
}  // namespace tovrane::h264

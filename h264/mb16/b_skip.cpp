// B_Skip and B_Direct_16x16: the zero-direct shortcut, skip runs of simple direct motion, full-sample copies,
// and the general direct path for everything else. Every shortcut gives the general path's samples.

#include <algorithm>
#include <cstring>
#include <limits>

#include "h264/mb16/direct.h"
#include "h264/mb16/mc.h"

namespace tovrane::mb16 {
namespace {

/// Implicit weights that leave the plain average: none, or the equal pair (32, 32).
bool plain_average(const ImplicitWeights& w) {
  return w.use != 1 || (w.w0 == 32 && w.w1 == 32);
}

i32 clamp_to_list(i32 ref, const RefList& l) {
  // A negative index, meaning the list is unused, passes through. Other indexes are cut to the
  // last entry, so ref 5 with three entries becomes 2. Callers check that the list is nonempty
  // first.
  return ref < 0 ? ref : std::min<i32>(ref, static_cast<i32>(l.size()) - 1);
}

/// Joins a kind-0 or kind-1 run in place when the macroblock extends it, else goes through add_to_skip_run.
void join_run(PicCtx& ctx, u64 mb_x, u64 mb_y, RunMotion m) {
  // The run grows only for the same kind and motion on the same row, and only when mb_x is the
  // column just after its last macroblock: a run at column 4 with count 3 takes mb_x 7.
  if (ctx.skip_run_kind == m.kind && ctx.skip_run_motion == m && ctx.skip_run_row == mb_y &&
      ctx.skip_run_col + ctx.skip_run_count == mb_x) {
    ++ctx.skip_run_count;
    return;
  }
  ctx.add_to_skip_run(mb_x, mb_y, m);
}

/// Neighbour A of one list taken from the pending run (the left macroblock).
void run_neighbour(const PicCtx& ctx, Neighbours& n) {
  const RunMotion& m = ctx.skip_run_motion;
  Neighbour& a0 = n.abc[0];
  Neighbour& a1 = n.abc[3];
  a0 = {{}, -1, true};
  a1 = {{}, -1, true};
  // Kind 0 means reference 0 with zero vectors in both lists. Kind 1 uses list m.a at reference
  // m.b with a zero vector and leaves the other list unused. Kind 2 carries both references and
  // vectors, and an unused list's 255 casts to i8 as -1.
  if (m.kind == 0) {
    a0.ref = 0;
    a1.ref = 0;
  } else if (m.kind == 1) {
    (m.a == 0 ? a0 : a1).ref = m.b;
  } else {
    a0.ref = static_cast<i8>(m.a);
    a1.ref = static_cast<i8>(m.b);
    if (a0.ref >= 0) a0.mv = {m.mv0_x, m.mv0_y};
    if (a1.ref >= 0) a1.mv = {m.mv1_x, m.mv1_y};
  }
}

bool fits_i16(Mv v) {
  // Kind-2 runs store vectors as i16, so larger components must take another path.
  auto ok = [](i32 c) {
    return c >= std::numeric_limits<i16>::min() && c <= std::numeric_limits<i16>::max();
  };
  return ok(v.x) && ok(v.y);
}

/// The displaced 16x16 luma block lies inside the padded plane of entry `ref` of `l`.
bool luma_inside(const RefList& l, i32 ref, u64 mb_x, u64 mb_y, Mv mv) {
  if (ref < 0 || static_cast<u64>(ref) >= l.size()) return false;
  const RefPic& p = *l[static_cast<size_t>(ref)];
  // The vector is in quarter samples and the division truncates toward zero: mb_x 2 with mv.x -40
  // gives 32 - 10 = 22. The accepted range lets the block lie wholly outside the picture by up to
  // 16 samples on any side.
  const i64 x = static_cast<i64>(16 * mb_x) + mv.x / 4;
  const i64 y = static_cast<i64>(16 * mb_y) + mv.y / 4;
  return x >= -16 && x <= static_cast<i64>(p.width) && y >= -16 && y <= static_cast<i64>(p.height);
}

/// Row j of the w-sample block at (x, y) of a padded plane; the caller keeps the block inside the margins.
const u8* plane_row(const RefPlane& rp, u64 x, u64 y, u64 j) {
  // Both coordinates are shifted by pad to address the padded buffer.
  return rp.data + (y + j + rp.pad) * rp.stride + x + rp.pad;
}

/// The co-located samples of index 0 of both lists combined by implicit weights into the picture: zero
/// vectors need no interpolation, so this gives the general path's samples without its buffers.
void weigh_colocated_mb(PicCtx& ctx, u64 mb_x, u64 mb_y, const ImplicitWeights& wt) {
  // A plane smaller than the picture's rows is a broken invariant, not bad data.
  if (mb_x >= ctx.width_mbs || mb_y >= ctx.height_mbs ||
      ctx.luma_plane.size() < ctx.luma_stride * 16 * ctx.height_mbs ||
      ctx.cb_plane.size() < ctx.chroma_stride * 8 * ctx.height_mbs ||
      ctx.cr_plane.size() < ctx.chroma_stride * 8 * ctx.height_mbs) {
    h264::fatal("macroblock outside the picture");
  }
  const RefPic& p0 = *ctx.ref_list0[0];
  const RefPic& p1 = *ctx.ref_list1[0];
  // List 0's block is copied straight into the picture and list 1's into tmp, and combine_block
  // then joins tmp into dst with the weights. Each chroma plane gets the same treatment at 8x8.
  std::array<u8, 256> tmp;
  {
    const RefPic::Plane l0 = p0.luma(p0.height);
    const RefPic::Plane l1 = p1.luma(p1.height);
    const RefPlane r0 = luma_ref_plane(p0, l0);
    const RefPlane r1 = luma_ref_plane(p1, l1);
    u8* dst = ctx.luma_plane.data() + 16 * mb_y * ctx.luma_stride + 16 * mb_x;
    for (u64 j = 0; j < 16; ++j) {
      std::memcpy(dst + j * ctx.luma_stride, plane_row(r0, 16 * mb_x, 16 * mb_y, j), 16);
      std::memcpy(tmp.data() + 16 * j, plane_row(r1, 16 * mb_x, 16 * mb_y, j), 16);
    }
    combine_block(dst, ctx.luma_stride, tmp.data(), 16, 16, wt);
  }
  for (u32 c = 0; c < 2; ++c) {
    const RefPic::Plane c0 = p0.chroma(c, p0.height);
    const RefPic::Plane c1 = p1.chroma(c, p1.height);
    const RefPlane r0 = chroma_ref_plane(p0, c0, 8 * ctx.height_mbs);
    const RefPlane r1 = chroma_ref_plane(p1, c1, 8 * ctx.height_mbs);
    u8* dst = (c == 0 ? ctx.cb_plane : ctx.cr_plane).data() + 8 * mb_y * ctx.chroma_stride + 8 * mb_x;
    for (u64 j = 0; j < 8; ++j) {
      std::memcpy(dst + j * ctx.chroma_stride, plane_row(r0, 8 * mb_x, 8 * mb_y, j), 8);
      std::memcpy(tmp.data() + 8 * j, plane_row(r1, 8 * mb_x, 8 * mb_y, j), 8);
    }
    combine_block(dst, ctx.chroma_stride, tmp.data(), 8, 8, wt);
  }
}

}  // namespace

void clear_mb_total_coeff(std::vector<u8>& blk_total_coeff, u64 mb_x, u64 mb_y, u64 w4) {
  // The check covers the end of the last of the four rows; w4 is the number of 4x4 blocks in a
  // picture row, which is 4 * width_mbs.
  if ((4 * mb_y + 3) * w4 + 4 * mb_x + 4 > blk_total_coeff.size())
    h264::fatal("macroblock outside the picture");
  for (u64 j = 0; j < 4; ++j)
    std::fill_n(blk_total_coeff.begin() + static_cast<i64>((4 * mb_y + j) * w4 + 4 * mb_x), 4, u8{0});
}

bool PicCtx::run_copy_allowed(u64 mb_x, u64 mb_y, bool use0, i32 ref0, bool use1, i32 ref1, Mv mv0,
                              Mv mv1) const {
  auto ok = [&](const RefList& l, i32 ref, Mv mv) {
    // A multiple of 8 quarter samples is two whole luma samples and one whole chroma sample: mv.x
    // 16 moves luma by 4 and chroma by 2, so the run's copy needs no interpolation in either
    // plane.
    if (mv.x % 8 != 0 || mv.y % 8 != 0 || !luma_inside(l, ref, mb_x, mb_y, mv)) return false;
    const RefPic& p = *l[static_cast<size_t>(ref)];
    const i64 cx = static_cast<i64>(8 * mb_x) + mv.x / 8;
    const i64 cy = static_cast<i64>(8 * mb_y) + mv.y / 8;
    // Chroma gets the same margin test at half resolution, with an 8-sample margin.
    return cx >= -8 && cx <= static_cast<i64>(p.width / 2) && cy >= -8 &&
           cy <= static_cast<i64>(p.height / 2);
  };
  return (!use0 || ok(ref_list0, ref0, mv0)) && (!use1 || ok(ref_list1, ref1, mv1));
}

bool PicCtx::predict_full_sample_mb(u64 mb_x, u64 mb_y, bool use0, i32 ref0, bool use1, i32 ref1, Mv mv0,
                                    Mv mv1) {
  // With neither list used there is nothing to copy, and false sends the caller to another path.
  if (!use0 && !use1) return false;
  // Only whole luma samples are copied; anything else needs interpolation.
  if ((use0 && ((mv0.x | mv0.y) & 3)) || (use1 && ((mv1.x | mv1.y) & 3))) return false;
  if ((use0 && !luma_inside(ref_list0, ref0, mb_x, mb_y, mv0)) ||
      (use1 && !luma_inside(ref_list1, ref1, mb_x, mb_y, mv1))) {
    return false;
  }
  if (mb_x >= width_mbs || mb_y >= height_mbs || luma_plane.size() < luma_stride * 16 * height_mbs ||
      cb_plane.size() < chroma_stride * 8 * height_mbs || cr_plane.size() < chroma_stride * 8 * height_mbs) {
    h264::fatal("macroblock outside the picture");
  }
  // Source row pointers of each used list, inside the padded planes by the bounds above.
  std::array<const u8*, 2> src{};
  std::array<u64, 2> stride{};
  std::array<RefPic::Plane, 2> planes;
  for (u32 list = 0; list < 2; ++list) {
    if (!(list == 0 ? use0 : use1)) continue;
    const RefPic& pic =
        *(list == 0 ? ref_list0[static_cast<size_t>(ref0)] : ref_list1[static_cast<size_t>(ref1)]);
    planes[list] = pic.luma(pic.height);
    const RefPlane rp = luma_ref_plane(pic, planes[list]);
    const Mv mv = list == 0 ? mv0 : mv1;
    // Adding pad turns the picture position into an index of the padded buffer.
    const i64 x = static_cast<i64>(16 * mb_x) + mv.x / 4 + static_cast<i64>(rp.pad);
    const i64 y = static_cast<i64>(16 * mb_y) + mv.y / 4 + static_cast<i64>(rp.pad);
    src[list] = rp.data + static_cast<u64>(y) * rp.stride + static_cast<u64>(x);
    stride[list] = rp.stride;
  }
  u8* dst = luma_plane.data() + 16 * mb_y * luma_stride + 16 * mb_x;
  for (u64 j = 0; j < 16; ++j) {
    u8* d = dst + j * luma_stride;
    if (use0 && use1) {
      const u8* p0 = src[0] + j * stride[0];
      const u8* p1 = src[1] + j * stride[1];
      // Both lists are averaged with rounding up: 3 and 4 give 4.
      for (u64 i = 0; i < 16; ++i) d[i] = static_cast<u8>((u32{p0[i]} + p1[i] + 1) >> 1);
    } else {
      const u32 list = use0 ? 0 : 1;
      std::memcpy(d, src[list] + j * stride[list], 16);
    }
  }
  std::array<u8, 128> chroma{};
  // Chroma goes through motion_compensate_chroma with equal weights; the buffer holds 64 Cb
  // samples and then 64 Cr samples.
  motion_compensate_chroma(mb_x, mb_y, 0, 0, 16, 16, use0 ? ref0 : -1, mv0, use1 ? ref1 : -1, mv1, chroma,
                           ImplicitWeights{0, 32, 32}, 8 * height_mbs);
  for (u64 j = 0; j < 8; ++j) {
    std::memcpy(cb_plane.data() + (8 * mb_y + j) * chroma_stride + 8 * mb_x, chroma.data() + 8 * j, 8);
    std::memcpy(cr_plane.data() + (8 * mb_y + j) * chroma_stride + 8 * mb_x, chroma.data() + 64 + 8 * j, 8);
  }
  return true;
}

// Runs the general direct prediction: spatial from the given neighbours, or through predict_direct
// otherwise. When this leaves prediction jobs, they are queued as one b_pred job after the current
// batch is sent; otherwise the 16x16 luma and two 8x8 chroma blocks are copied into the picture.
// Either way the macroblock's coefficient counts are zeroed.
void predict_direct_mb(PicCtx& ctx, u64 mb_x, u64 mb_y, const std::optional<Neighbours>& n, u64 w4) {
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  if (n) {
    predict_direct_spatial(ctx, mb_x, mb_y, 0, 0, 16, 16, luma, chroma, *n);
  } else {
    ctx.predict_direct(mb_x, mb_y, 0, 0, 16, 16, luma, chroma);
  }
  // The jobs are moved out and reset, so the next macroblock starts without any.
  std::optional<std::vector<PredJob>> parts = std::move(ctx.pred_jobs);
  ctx.pred_jobs.reset();
  clear_mb_total_coeff(ctx.blk_total_coeff, mb_x, mb_y, w4);
  if (parts) {
    ctx.send_batch();
    ctx.batch_jobs.push_back(Job::b_pred(std::move(*parts), mb_x, mb_y));
    return;
  }
  for (u64 j = 0; j < 16; ++j) {
    std::memcpy(ctx.luma_plane.data() + (16 * mb_y + j) * ctx.luma_stride + 16 * mb_x, luma.data() + 16 * j,
                16);
  }
  for (u64 j = 0; j < 8; ++j) {
    std::memcpy(ctx.cb_plane.data() + (8 * mb_y + j) * ctx.chroma_stride + 8 * mb_x, chroma.data() + 8 * j,
                8);
    std::memcpy(ctx.cr_plane.data() + (8 * mb_y + j) * ctx.chroma_stride + 8 * mb_x,
                chroma.data() + 64 + 8 * j, 8);
  }
}

// Applies in spatial direct mode without a job sender or forced general path, with both lists
// nonempty, away from the left, top and right picture edges. The left, above and above-right
// macroblocks must all be marked zero-direct, and the one above must lie in the current slice.
// Example: width 30 and macroblock (5, 2) give above 35, above-right 36 and left 64.
bool zero_direct_applies(const PicCtx& ctx, u64 mb_x, u64 mb_y) {
  if (!ctx.direct_spatial || ctx.job_sender || ctx.force_general_path || ctx.ref_list0.empty() ||
      ctx.ref_list1.empty() || mb_x == 0 || mb_y == 0 || mb_x + 1 >= ctx.width_mbs ||
      mb_y >= ctx.height_mbs) {
    return false;
  }
  const u64 above = (mb_y - 1) * ctx.width_mbs + mb_x;
  if (above < ctx.slice_first_mb || ctx.mb_zero_direct.size() < ctx.mb_count()) return false;
  const u64 left = mb_y * ctx.width_mbs + mb_x - 1;
  return ctx.mb_zero_direct[left] == 1 && ctx.mb_zero_direct[above] == 1 &&
         ctx.mb_zero_direct[above + 1] == 1;
}

std::optional<MbError> decode_b_skip(PicCtx& ctx, u64 mb_x, u64 mb_y) {
  // The shortcut marks the macroblock zero-direct and joins a kind-0 run, writing nothing to the
  // picture here.
  if (zero_direct_applies(ctx, mb_x, mb_y) && plain_average(ctx.pair00_weights())) {
    ++ctx.skipped_count;
    join_run(ctx, mb_x, mb_y, RunMotion{0});
    ctx.mb_zero_direct[mb_y * ctx.width_mbs + mb_x] = 1;
    return std::nullopt;
  }
  return decode_b_skip_direct(ctx, mb_x, mb_y);
}

void predict_b_direct_16x16(PicCtx& ctx, u64 mb_x, u64 mb_y, std::span<u8, 256> luma,
                            std::span<u8, 128> chroma) {
  if (zero_direct_applies(ctx, mb_x, mb_y)) {
    apply_spatial_direct(ctx, mb_x, mb_y, 0, 0, 16, 16, luma, chroma, DirectPred{{}, {}, 0, 0, false});
    // The mark lets the right, lower and lower-left neighbours take the shortcut as well.
    ctx.mb_zero_direct[mb_y * ctx.width_mbs + mb_x] = 1;
    return;
  }
  ctx.predict_direct(mb_x, mb_y, 0, 0, 16, 16, luma, chroma);
}

std::optional<MbError> decode_b_skip_direct(PicCtx& ctx, u64 mb_x, u64 mb_y) {
  // The skip is counted before any check, so macroblocks that fail count too.
  ++ctx.skipped_count;
  if (ctx.ref_list0.empty() || ctx.ref_list1.empty()) return MbError{"B without references"};
  if (mb_x >= ctx.width_mbs || mb_y >= ctx.height_mbs || ctx.blk_decoded.size() < 16 * ctx.mb_count() ||
      ctx.mb_zero_direct.size() < ctx.mb_count()) {
    h264::fatal("B_Skip outside the picture");
  }
  const u64 w4 = 4 * ctx.width_mbs;
  const u64 addr = mb_y * ctx.width_mbs + mb_x;

  // Temporal direct, a job sender or a forced general path all go straight to the general
  // prediction.
  if (!ctx.direct_spatial || ctx.job_sender || ctx.force_general_path) {
    if (ctx.job_sender) {
      ctx.pred_jobs.emplace();
      ctx.pred_jobs->reserve(4);
    }
    // The general path reads stored motion only, so nothing of an earlier run may stay pending.
    if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
    predict_direct_mb(ctx, mb_x, mb_y, std::nullopt, w4);
    return std::nullopt;
  }

  Neighbours n;
  if (ctx.skip_run_kind != 255 && ctx.skip_run_row == mb_y && ctx.skip_run_col + ctx.skip_run_count == mb_x) {
    // The left macroblock is the run's last one: its motion is the run's, not yet stored.
    n = neighbour_motion(ctx, 4 * mb_x, 4 * mb_y, 4);
    run_neighbour(ctx, n);
  } else {
    if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
    n = neighbour_motion(ctx, 4 * mb_x, 4 * mb_y, 4);
  }
  // The median of the neighbours gives each list's reference and vector; a negative reference
  // leaves that list unused.
  const DirectPred d = median_mv(n);
  const bool use0 = d.ref_l0 >= 0;
  const bool use1 = d.ref_l1 >= 0;
  const i32 c0 = clamp_to_list(d.ref_l0, ctx.ref_list0);
  const i32 c1 = clamp_to_list(d.ref_l1, ctx.ref_list1);
  Mv mv0 = d.mv_l0;
  Mv mv1 = d.mv_l1;
  const bool zero_vectors = mv0 == Mv{} && mv1 == Mv{};

  // Both lists with zero vectors: unequal weights need weighing, which is done directly on
  // co-located samples for references 0/0 when copying is allowed, and by the general path
  // otherwise. Equal weights at 0/0 join a kind-0 run, and other references are averaged as whole
  // samples.
  if (use0 && use1 && zero_vectors) {
    const bool pair00 = d.ref_l0 == 0 && d.ref_l1 == 0;
    const ImplicitWeights wt = c0 == 0 && c1 == 0 ? ctx.pair00_weights() : ctx.implicit_weights(c0, c1);
    if (!plain_average(wt)) {
      if (pair00 && ctx.run_copy_allowed(mb_x, mb_y, true, 0, true, 0, {}, {})) {
        weigh_colocated_mb(ctx, mb_x, mb_y, wt);
        ctx.store_motion(mb_x, mb_y, 0, 0, 16, 16, 0, {}, 0, {});
        clear_mb_total_coeff(ctx.blk_total_coeff, mb_x, mb_y, w4);
        return std::nullopt;
      }
      predict_direct_mb(ctx, mb_x, mb_y, n, w4);
      return std::nullopt;
    }
    if (pair00) {
      ctx.mb_zero_direct[addr] = 1;
      join_run(ctx, mb_x, mb_y, RunMotion{0});
      return std::nullopt;
    }
    ctx.predict_full_sample_mb(mb_x, mb_y, true, c0, true, c1, {}, {});
    ctx.store_motion(mb_x, mb_y, 0, 0, 16, 16, d.ref_l0, {}, d.ref_l1, {});
    clear_mb_total_coeff(ctx.blk_total_coeff, mb_x, mb_y, w4);
    return std::nullopt;
  }
  // Exactly one list with a zero vector joins a kind-1 run naming that list and its clamped
  // reference.
  if (use0 != use1 && zero_vectors) {
    join_run(ctx, mb_x, mb_y, RunMotion{1, static_cast<u8>(use0 ? 0 : 1), static_cast<u8>(use0 ? c0 : c1)});
    return std::nullopt;
  }

  // Fractional vectors, or no 8x8 inference, need the general path.
  bool general =
      !ctx.direct_8x8_inference || (use0 && ((mv0.x | mv0.y) & 3)) || (use1 && ((mv1.x | mv1.y) & 3));
  if (!general && (d.ref_l0 == 0 || d.ref_l1 == 0)) {
    const u64 x4 = 4 * mb_x;
    const u64 y4 = 4 * mb_y;
    const bool still = colocated_motion(ctx, x4, y4);
    // The co-located test at the four corner 4x4 blocks must agree, and a mix goes to the general
    // path. When all four are set, the vectors of lists with reference 0 become zero.
    general = colocated_motion(ctx, x4 + 3, y4) != still || colocated_motion(ctx, x4, y4 + 3) != still ||
              colocated_motion(ctx, x4 + 3, y4 + 3) != still;
    if (!general && still) {
      if (d.ref_l0 == 0) mv0 = {};
      if (d.ref_l1 == 0) mv1 = {};
    }
  }
  // Unequal implicit weights also need the general path.
  if (!general && use0 && use1) general = !plain_average(ctx.implicit_weights(c0, c1));
  if (general) {
    predict_direct_mb(ctx, mb_x, mb_y, n, w4);
    return std::nullopt;
  }
  // Kind-2 runs need vectors that are whole chroma samples and fit in i16; 255 marks an unused
  // list's reference.
  if (ctx.run_copy_allowed(mb_x, mb_y, use0, c0, use1, c1, mv0, mv1) && fits_i16(mv0) && fits_i16(mv1)) {
    ctx.add_to_skip_run(mb_x, mb_y,
                        RunMotion{2, static_cast<u8>(use0 ? c0 : 255), static_cast<u8>(use1 ? c1 : 255),
                                  static_cast<i16>(use0 ? mv0.x : 0), static_cast<i16>(use0 ? mv0.y : 0),
                                  static_cast<i16>(use1 ? mv1.x : 0), static_cast<i16>(use1 ? mv1.y : 0)});
    return std::nullopt;
  }
  // Whole-sample vectors inside the margins are copied directly, and their motion and coefficient
  // counts are written here.
  if (ctx.predict_full_sample_mb(mb_x, mb_y, use0, c0, use1, c1, mv0, mv1)) {
    ctx.store_motion(mb_x, mb_y, 0, 0, 16, 16, d.ref_l0, mv0, d.ref_l1, mv1);
    clear_mb_total_coeff(ctx.blk_total_coeff, mb_x, mb_y, w4);
    return std::nullopt;
  }
  // Anything left, such as blocks outside the margins, goes to the general path.
  predict_direct_mb(ctx, mb_x, mb_y, n, w4);
  return std::nullopt;
}

}  // namespace tovrane::mb16

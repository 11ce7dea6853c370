// The job record and the inline runner of queued reconstruction jobs.

#include <algorithm>
#include <cstring>
#include <utility>

#include "h264/mb16/mc.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

// Kind 0 keeps its position and quarter-sample vector in the job itself, so no payload box is
// allocated.
Job Job::skip(u64 mb_x, u64 mb_y, i32 mvx, i32 mvy) {
  Job j;
  j.kind = 0;
  j.mb_x = mb_x;
  j.mb_y = mb_y;
  j.mvx = mvx;
  j.mvy = mvy;
  return j;
}

// The payload sits in a Box, so copying the job deep-copies the payload instead of sharing it.
Job Job::inter_residual(std::unique_ptr<InterResidualMb> payload) {
  Job j;
  j.kind = 1;
  j.residual = Box<InterResidualMb>(std::move(payload));
  return j;
}

Job Job::b_residual_mb(std::unique_ptr<BResidualMb> payload) {
  Job j;
  j.kind = 2;
  j.b_residual = Box<BResidualMb>(std::move(payload));
  return j;
}

// Kind 3 keeps the parts vector in the job beside the position; run_pending_jobs rejects this
// kind.
Job Job::b_pred(std::vector<PredJob> parts, u64 mb_x, u64 mb_y) {
  Job j;
  j.kind = 3;
  j.parts = std::move(parts);
  j.mb_x = mb_x;
  j.mb_y = mb_y;
  return j;
}

Job Job::inter_pred(std::unique_ptr<InterPredMb> payload) {
  Job j;
  j.kind = 4;
  j.pred = Box<InterPredMb>(std::move(payload));
  return j;
}

// Releases every payload field whatever the kind; swapping with an empty vector frees the parts'
// capacity, which clear() would keep.
void Job::drop() {
  residual.p.reset();
  b_residual.p.reset();
  std::vector<PredJob>().swap(parts);
  pred.p.reset();
}

}  // namespace tovrane::mb16

namespace tovrane::mb16 {

namespace {

/// Runs f(bx, by, bw, bh) over the rectangles of equal 4x4 blocks, in the order the grouping tries them.
template <typename F>
void for_each_rect(const std::array<Mv, 16>& mvs, const std::array<u8, 16>& refs, F&& f) {
  // Two 4x4 blocks match only when both the vector and the reference index are equal.
  auto same = [&](u32 a, u32 b) { return mvs[a] == mvs[b] && refs[a] == refs[b]; };
  // Compares every block of the rectangle with its top-left block, using raster indices 4*y+x.
  auto uniform = [&](u32 x0, u32 y0, u32 w, u32 h) {
    for (u32 y = y0; y < y0 + h; ++y) {
      for (u32 x = x0; x < x0 + w; ++x) {
        if (!same(4 * y0 + x0, 4 * y + x)) return false;
      }
    }
    return true;
  };
  // Tries the whole macroblock, then two 16x8 halves, then two 8x16 halves, then each 8x8 quadrant
  // alone. Example: rows 0-1 share one motion and rows 2-3 another, giving the calls (0,0,4,2) and
  // (0,2,4,2).
  if (uniform(0, 0, 4, 4)) return f(0, 0, 4, 4);
  if (uniform(0, 0, 4, 2) && uniform(0, 2, 4, 2)) {
    f(0, 0, 4, 2);
    return f(0, 2, 4, 2);
  }
  if (uniform(0, 0, 2, 4) && uniform(2, 0, 2, 4)) {
    f(0, 0, 2, 4);
    return f(2, 0, 2, 4);
  }
  // Quadrants in raster order: q=1 gives (2,0) and q=3 gives (2,2) in block units.
  for (u32 q = 0; q < 4; ++q) {
    const u32 qx = 2 * (q % 2), qy = 2 * (q / 2);
    if (uniform(qx, qy, 2, 2)) {
      f(qx, qy, 2, 2);
    } else if (uniform(qx, qy, 2, 1) && uniform(qx, qy + 1, 2, 1)) {
      f(qx, qy, 2, 1);
      f(qx, qy + 1, 2, 1);
    } else if (uniform(qx, qy, 1, 2) && uniform(qx + 1, qy, 1, 2)) {
      f(qx, qy, 1, 2);
      f(qx + 1, qy, 1, 2);
    } else {
      f(qx, qy, 1, 1);
      f(qx + 1, qy, 1, 1);
      f(qx, qy + 1, 1, 1);
      f(qx + 1, qy + 1, 1, 1);
    }
  }
}

// An index past the table's list-0 entries gets weight 1<<denom with offset 0, a unit weight. For
// example, denom 5 gives weight 32.
h264::LumaWeight luma_entry(const h264::PredWeightTable& t, u32 r) {
  if (r < t.luma_l0.size()) return t.luma_l0[r];
  return {1 << t.luma_log2_weight_denom, 0};
}

// The same fallback applies to chroma, with a unit weight and zero offset for both Cb and Cr.
h264::ChromaWeight chroma_entry(const h264::PredWeightTable& t, u32 r) {
  if (r < t.chroma_l0.size()) return t.chroma_l0[r];
  const i32 one = 1 << t.chroma_log2_weight_denom;
  return {one, 0, one, 0};
}

/// Explicit weighting of the 4x4 luma block (x4, y4) and its two 2x2 chroma blocks with list-0 entry r.
void weight_block(const h264::PredWeightTable& t, u32 r, u64 x4, u64 y4, std::span<u8, 256> luma,
                  std::span<u8, 128> chroma, u64 size4 = 1) {
  // size4 counts 4x4 blocks per side, so 4 weights the whole macroblock. Chroma coordinates and
  // sizes are halved: block (x4, y4) covers chroma samples from (2*x4, 2*y4).
  const h264::LumaWeight lw = luma_entry(t, r);
  const h264::ChromaWeight cw = chroma_entry(t, r);
  weighted_pred_block(luma.data(), 256, 16, 4 * x4, 4 * y4, 4 * size4, 4 * size4, lw.weight, lw.offset,
                      t.luma_log2_weight_denom);
  weighted_pred_block(chroma.data(), 64, 8, 2 * x4, 2 * y4, 2 * size4, 2 * size4, cw.cb_weight, cw.cb_offset,
                      t.chroma_log2_weight_denom);
  // Cr follows the 64 Cb samples in the chroma buffer.
  weighted_pred_block(chroma.data() + 64, 64, 8, 2 * x4, 2 * y4, 2 * size4, 2 * size4, cw.cr_weight,
                      cw.cr_offset, t.chroma_log2_weight_denom);
}

}  // namespace

// The two stride parameters are unused here because the reference planes come from the picture. A
// too-large index returns without writing, which leaves the caller's buffer as it was.
void predict_rect_l0(const RefList& list0, u64, u64, u64 height_mbs, u64 mb_x, u64 mb_y, u64 bx, u64 by,
                     u64 bw, u64 bh, Mv mv, u32 ref, std::span<u8, 256> luma, std::span<u8, 128> chroma) {
  if (bw == 0 || bh == 0 || bx + bw > 4 || by + bh > 4)
    h264::fatal("prediction rectangle outside its macroblock");
  if (ref >= list0.size()) return;
  const RefPic& pic = *list0[ref];
  {
    const RefPic::Plane plane = pic.luma(pic.height);
    // The output goes to the rectangle's offset in the 16-wide buffer: bx=2, by=1 gives 4*16+8 =
    // 72.
    predict_luma(luma_ref_plane(pic, plane), static_cast<i64>(16 * mb_x + 4 * bx),
                 static_cast<i64>(16 * mb_y + 4 * by), mv, static_cast<u32>(4 * bw), static_cast<u32>(4 * bh),
                 luma.data() + 4 * by * 16 + 4 * bx, 16);
  }
  // Chroma has half resolution: 8 samples per macroblock and 2 per block column. Plane c=0 writes
  // at offset 0 and c=1 at offset 64, and the chroma height passed is 8*height_mbs.
  for (u32 c = 0; c < 2; ++c) {
    const RefPic::Plane plane = pic.chroma(c, pic.height);
    predict_chroma(chroma_ref_plane(pic, plane, 8 * height_mbs), static_cast<i64>(8 * mb_x + 2 * bx),
                   static_cast<i64>(8 * mb_y + 2 * by), mv, static_cast<u32>(2 * bw),
                   static_cast<u32>(2 * bh), chroma.data() + 64 * c + 2 * by * 8 + 2 * bx, 8);
  }
}

void predict_mb_l0(const RefList& list0, u64 luma_stride, u64 chroma_stride, u64 height_mbs, u64 mb_x,
                   u64 mb_y, const std::array<Mv, 16>& mvs, const std::array<u8, 16>& refs,
                   std::span<u8, 256> luma, std::span<u8, 128> chroma) {
  for_each_rect(mvs, refs, [&](u32 bx, u32 by, u32 bw, u32 bh) {
    // The top-left block's vector and index stand for the whole rectangle, which holds because
    // for_each_rect yields only uniform rectangles.
    const u32 top_left = 4 * by + bx;
    predict_rect_l0(list0, luma_stride, chroma_stride, height_mbs, mb_x, mb_y, bx, by, bw, bh, mvs[top_left],
                    refs[top_left], luma, chroma);
  });
}

void PicCtx::predict_rect_l0(u64 mb_x, u64 mb_y, u64 bx, u64 by, u64 bw, u64 bh, Mv mv, u32 ref,
                             std::span<u8, 256> luma, std::span<u8, 128> chroma) const {
  mb16::predict_rect_l0(ref_list0, luma_stride, chroma_stride, height_mbs, mb_x, mb_y, bx, by, bw, bh, mv,
                        ref, luma, chroma);
}

// Reuses a box that run_pending_jobs returned to job_pool; an empty pool or a null entry yields a
// new box. A reused box keeps whatever the previous job left in it.
std::unique_ptr<InterResidualMb> PicCtx::take_residual_box() {
  if (job_pool.empty()) return std::make_unique<InterResidualMb>();
  std::unique_ptr<InterResidualMb> p = std::move(job_pool.back().p);
  job_pool.pop_back();
  return p ? std::move(p) : std::make_unique<InterResidualMb>();
}

std::unique_ptr<InterPredMb> PicCtx::take_pred_box() {
  if (pred_job_pool.empty()) return std::make_unique<InterPredMb>();
  std::unique_ptr<InterPredMb> p = std::move(pred_job_pool.back().p);
  pred_job_pool.pop_back();
  return p ? std::move(p) : std::make_unique<InterPredMb>();
}

// With a sender, send_batch runs before the job is appended to batch_jobs. Without one, the job
// waits in jobs until run_pending_jobs.
void PicCtx::queue_job(Job job) {
  if (job_sender) {
    send_batch();
    batch_jobs.push_back(std::move(job));
  } else {
    jobs.push_back(std::move(job));
  }
}

namespace {

/// Besides the planes, the motion arrays must cover the picture.
void check_mb(const PicCtx& ctx, u64 mb_x, u64 mb_y) {
  check_mb_planes(ctx, mb_x, mb_y);
  // The motion arrays hold one entry per 4x4 block, 16 per macroblock.
  if (ctx.blk_mv.size() < 16 * ctx.mb_count() || ctx.blk_ref.size() < 16 * ctx.mb_count()) {
    h264::fatal("job outside the picture");
  }
}

/// Clamps each index into RefPicList0 (an empty list leaves them: nothing is predicted then).
std::array<u8, 16> clamp_refs(const std::array<i32, 16>& refs, u64 n) {
  std::array<u8, 16> out{};
  for (u32 i = 0; i < 16; ++i) {
    // Negative indices become 0, and a non-empty list clamps them to n-1 (n=3, index 7 gives 2).
    // An empty list only caps them at 255 to fit u8, and predict_rect_l0 then predicts nothing.
    const i64 r = refs[i] < 0 ? 0 : refs[i];
    out[i] = static_cast<u8>(n == 0 ? std::min<i64>(r, 255) : std::min<i64>(r, static_cast<i64>(n) - 1));
  }
  return out;
}

/// Predicts a macroblock of per-4x4 list-0 motion: grouped, or each 4x4 block alone on the general path, then
/// the explicit weights per block.
void predict_l0_weighted(PicCtx& ctx, u64 mb_x, u64 mb_y, const std::array<Mv, 16>& mvs,
                         const std::array<u8, 16>& refs, std::span<u8, 256> luma, std::span<u8, 128> chroma) {
  // The general path predicts each 4x4 block alone at luma offset (4*(i%4), 4*(i/4)), passing -1
  // and a zero vector for the second reference.
  if (ctx.force_general_path) {
    for (u32 i = 0; i < 16; ++i) {
      ctx.motion_compensate(mb_x, mb_y, 4 * (i % 4), 4 * (i / 4), 4, 4, refs[i], mvs[i], -1, Mv{}, luma,
                            chroma);
    }
  } else {
    predict_mb_l0(ctx.ref_list0, ctx.luma_stride, ctx.chroma_stride, ctx.height_mbs, mb_x, mb_y, mvs, refs,
                  luma, chroma);
  }
  // No weighting is applied without a table or when the weights are flagged as identity.
  if (ctx.weights && !ctx.weights_identity) {
    // Weighting works sample by sample, so blocks of one reference index are weighted together.
    const auto same = [&](u32 first, u32 n) {
      for (u32 y = 0; y < n; ++y) {
        for (u32 x = 0; x < n; ++x) {
          if (refs[first + 4 * y + x] != refs[first]) return false;
        }
      }
      return true;
    };
    if (same(0, 4)) {
      weight_block(*ctx.weights, refs[0], 0, 0, luma, chroma, 4);
      return;
    }
    // Each quadrant with one index takes a single 8x8 call; otherwise its four blocks are weighted
    // alone. b = first + 4*(i/2) + i%2, so q=1 (first=2) with i=3 gives b=7, which is column 3,
    // row 1.
    for (u32 q = 0; q < 4; ++q) {
      const u32 qx = 2 * (q % 2), qy = 2 * (q / 2), first = 4 * qy + qx;
      if (same(first, 2)) {
        weight_block(*ctx.weights, refs[first], qx, qy, luma, chroma, 2);
        continue;
      }
      for (u32 i = 0; i < 4; ++i) {
        const u32 b = first + 4 * (i / 2) + i % 2;
        weight_block(*ctx.weights, refs[b], b % 4, b / 4, luma, chroma);
      }
    }
  }
}

}  // namespace

void PicCtx::recon_inter_job(const InterResidualMb& job) {
  check_mb(*this, job.mb_x, job.mb_y);
  // qp is switched to the job's value for reconstruct_residual and restored at the end.
  const u8 saved_qp = qp;
  qp = job.qp;
  const u64 w4 = 4 * width_mbs;
  std::array<Mv, 16> mvs;
  std::array<i32, 16> raw;
  for (u32 i = 0; i < 16; ++i) {
    // Motion comes from the picture-wide 4x4 grid, not from the payload. Example: width_mbs 10,
    // macroblock (2,1) and i=5 give (4+1)*40 + 8 + 1 = 209.
    const u64 b = (4 * job.mb_y + i / 4) * w4 + 4 * job.mb_x + i % 4;
    mvs[i] = blk_mv[b];
    raw[i] = blk_ref[b];
  }
  const std::array<u8, 16> refs = clamp_refs(raw, ref_list0.size());
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  predict_l0_weighted(*this, job.mb_x, job.mb_y, mvs, refs, luma, chroma);
  // chroma_cbp is clamped into 0..2. The 8x8 luma levels are passed only with transform_8x8, but
  // chroma_ac is always passed.
  const u8 cbp = static_cast<u8>(std::clamp(job.chroma_cbp, 0, 2));
  reconstruct_residual(job.mb_x, job.mb_y, luma, chroma, job.luma_coeffs,
                       job.transform_8x8 ? &job.luma_coeffs_8x8 : nullptr, job.chroma_dc, &job.chroma_ac, cbp,
                       job.coeff_counts);
  qp = saved_qp;
}

// Unlike recon_inter_job, this uses the payload's own vectors and indices.
void PicCtx::recon_skip_job(const InterPredMb& job) {
  check_mb(*this, job.mb_x, job.mb_y);
  const u64 w4 = 4 * width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    const u64 b = (4 * job.mb_y + j) * w4 + 4 * job.mb_x;
    // Clears the total coefficient counts of the macroblock's four block rows, one row of 4 at a
    // time, and skips any row the arrays do not cover.
    if (b + 4 <= blk_total_coeff.size()) std::fill_n(blk_total_coeff.begin() + static_cast<i64>(b), 4, u8{0});
    if ((job.transform_8x8 & 1) && b + 4 <= blk_decoded.size()) {
      std::fill_n(blk_decoded.begin() + static_cast<i64>(b), 4, u8{1});
    }
  }
  std::array<i32, 16> raw;
  for (u32 i = 0; i < 16; ++i) raw[i] = job.ref_idx[i];
  const std::array<u8, 16> refs = clamp_refs(raw, ref_list0.size());
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  predict_l0_weighted(*this, job.mb_x, job.mb_y, job.mv, refs, luma, chroma);
  store_mb(*this, job.mb_x, job.mb_y, luma, chroma);
}

void PicCtx::predict_single(u64 mb_x, u64 mb_y, i32 mvx, i32 mvy) {
  check_mb(*this, mb_x, mb_y);
  if (ref_list0.empty()) return;
  const bool merge = !weights || simple_refs;
  const RefPic& pic = *ref_list0[0];
  // Fast path: a full-sample vector (low two bits zero), no explicit weighting to apply, and the
  // general path not forced.
  if (!force_general_path && ((mvx | mvy) & 3) == 0 && merge) {
    const RefPic::Plane lp = pic.luma(pic.height);
    const RefPlane rl = luma_ref_plane(pic, lp);
    // >>2 turns quarter samples into whole samples, rounding negative vectors down.
    const i64 x = static_cast<i64>(16 * mb_x) + (mvx >> 2);
    const i64 y = static_cast<i64>(16 * mb_y) + (mvy >> 2);
    const i64 w = static_cast<i64>(rl.width), h = static_cast<i64>(rl.height);
    // The source address adds 16 to both coordinates, and the direct copy is taken only when the
    // block start lies in [-16, width] by [-16, height]. Otherwise the code falls through to the
    // interpolating path.
    if (x >= -16 && x <= w && y >= -16 && y <= h) {
      const u8* src = rl.data + (y + 16) * static_cast<i64>(rl.stride) + x + 16;
      u8* dst = luma_plane.data() + 16 * mb_y * luma_stride + 16 * mb_x;
      for (u64 j = 0; j < 16; ++j) std::memcpy(dst + j * luma_stride, src + j * rl.stride, 16);
      // The same vector in eighth chroma samples, so >>3 gives whole chroma samples.
      const i64 cx = static_cast<i64>(8 * mb_x) + (mvx >> 3);
      const i64 cy = static_cast<i64>(8 * mb_y) + (mvy >> 3);
      for (u32 c = 0; c < 2; ++c) {
        const RefPic::Plane cp = pic.chroma(c, pic.height);
        const RefPlane rc = chroma_ref_plane(pic, cp, 8 * height_mbs);
        u8* cdst = (c == 0 ? cb_plane : cr_plane).data() + 8 * mb_y * chroma_stride + 8 * mb_x;
        const i64 cw = static_cast<i64>(rc.width), ch = static_cast<i64>(rc.height);
        // For a full-sample luma vector, bit 2 is the chroma half-sample bit. For example, mvx=4
        // (one luma sample) is half a chroma sample, so it goes through predict_chroma instead of
        // a copy.
        if (((mvx | mvy) & 4) == 0 && cx >= -8 && cx <= cw && cy >= -8 && cy <= ch) {
          const u8* csrc = rc.data + (cy + 8) * static_cast<i64>(rc.stride) + cx + 8;
          for (u64 j = 0; j < 8; ++j) std::memcpy(cdst + j * chroma_stride, csrc + j * rc.stride, 8);
        } else {
          predict_chroma(rc, static_cast<i64>(8 * mb_x), static_cast<i64>(8 * mb_y), Mv{mvx, mvy}, 8, 8, cdst,
                         chroma_stride);
        }
      }
      return;
    }
  }
  // Fallback: predicts into zeroed buffers from list-0 index 0, applies entry 0's weights when a
  // table exists and simple_refs is false, then stores the result.
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  predict_rect_l0(mb_x, mb_y, 0, 0, 4, 4, Mv{mvx, mvy}, 0, luma, chroma);
  if (weights && !simple_refs) weight_block(*weights, 0, 0, 0, luma, chroma, 4);
  store_mb(*this, mb_x, mb_y, luma, chroma);
}

void PicCtx::run_pending_jobs() {
  // The whole queue is taken first, so the handlers start from an empty jobs vector.
  std::vector<Job> taken = std::move(jobs);
  jobs.clear();
  const bool merge = !weights || simple_refs;
  for (size_t i = 0; i < taken.size();) {
    const Job& j = taken[i];
    switch (j.kind) {
      case 0: {
        // Merges consecutive zero-vector skip jobs on the same row with successive mb_x. Jobs at
        // x=3, 4, 5 and then 7 give n=3 and copy_zero_run(3, y, 3), and the loop resumes at the
        // x=7 job. `continue` skips the ++i below.
        if (j.mvx == 0 && j.mvy == 0 && merge && !force_general_path) {
          size_t n = 1;
          while (i + n < taken.size()) {
            const Job& k = taken[i + n];
            if (k.kind != 0 || k.mb_y != j.mb_y || k.mb_x != j.mb_x + n || k.mvx != 0 || k.mvy != 0) break;
            ++n;
          }
          copy_zero_run(j.mb_x, j.mb_y, n);
          i += n;
          continue;
        }
        predict_single(j.mb_x, j.mb_y, j.mvx, j.mvy);
        break;
      }
      // A kind 1 or 4 job without a payload is passed over.
      case 1:
        if (j.residual) recon_inter_job(*j.residual);
        break;
      case 4:
        if (j.pred) recon_skip_job(*j.pred);
        break;
      // Kinds 2 and 3, and any unknown kind, stop decoding.
      default:
        h264::fatal("internal error: entered unreachable code: B jobs are worker-only");
    }
    ++i;
  }
  // The payload boxes go back to the pools that take_residual_box and take_pred_box draw from.
  for (Job& j : taken) {
    if (j.kind == 1 && j.residual) job_pool.push_back(std::move(j.residual));
    if (j.kind == 4 && j.pred) pred_job_pool.push_back(std::move(j.pred));
  }
  // clear() destroys the jobs but keeps the vector's capacity.
  taken.clear();
  // The handlers queue nothing, so the emptied storage can come back.
  if (jobs.empty()) jobs = std::move(taken);
}

}  // namespace tovrane::mb16

// The reconstruction thread: its loop over the job channel and the job kernels it runs on its own context.
// The kernels call the interpolation, weighting and residual functions the inline runner uses, on the
// context's planes, so both threads produce the same samples.

#include <algorithm>
#include <cstring>

#include "h264/mb16/mc.h"
#include "h264/pipeline.h"

namespace tovrane::mb16 {

namespace {

/// Indices clamped into RefPicList0; with an empty list they stay and select nothing.
std::array<u8, 16> clamp_l0(const std::array<u8, 16>& refs, u64 n) {
  // Copies the indices unchanged, then lowers each one to the last valid entry. For example, with
  // n = 3 the indices {0, 5, 2} become {0, 2, 2}. With n == 0 there is no valid entry, so the copy
  // is returned untouched.
  std::array<u8, 16> out = refs;
  if (n == 0) return out;
  for (u8& r : out) r = static_cast<u8>(std::min<u64>(r, n - 1));
  return out;
}

// Stands in when a B job has no 4x4 luma levels, so add_inter_residual always gets a reference.
// Each block's count still decides whether these zeros are read at all.
const LumaLevels4x4 ZERO_LUMA{};

// Dispatches a job by its kind. Kinds 1, 2 and 4 carry optional payloads and do nothing when the
// payload is absent. Kinds 0 and 3 take their data inline. Any other kind is fatal.
void run_job(ReconCtx& ctx, const Job& j) {
  switch (j.kind) {
    case 0:
      recon_p_job(ctx, j.mb_x, j.mb_y, j.mvx, j.mvy);
      break;
    case 1:
      if (j.residual) recon_mb_job(ctx, *j.residual);
      break;
    case 2:
      if (j.b_residual) recon_b_mb_job(ctx, *j.b_residual);
      break;
    case 3:
      recon_b_block_job(ctx, j.mb_x, j.mb_y, j.parts.data(), j.parts.size());
      break;
    case 4:
      if (j.pred) recon_skip_job(ctx, *j.pred);
      break;
    default:
      h264::fatal("unknown job kind");
  }
}

// Stores one macroblock row's deblocking side information at offset row * width_mbs, then filters
// that row. The message must hold exactly width_mbs entries per array and name a row inside the
// picture. The context's arrays must have room for the whole row. Either failure is fatal.
void take_row(ReconCtx& ctx, const RowInfo& row) {
  const u64 w = ctx.width_mbs;
  if (row.strengths.size() != w || row.qp.size() != w || row.transform_8x8.size() != w ||
      row.filter_offsets.size() != w || row.row >= ctx.height_mbs) {
    h264::fatal("row message does not fit the picture");
  }
  const u64 at = row.row * w;
  if (ctx.mb_strengths.size() < at + w || ctx.mb_qp.size() < at + w || ctx.mb_transform_8x8.size() < at + w ||
      ctx.mb_filter_offsets.size() < at + w) {
    h264::fatal("row message does not fit the picture");
  }
  std::copy(row.strengths.begin(), row.strengths.end(), ctx.mb_strengths.begin() + static_cast<i64>(at));
  std::copy(row.qp.begin(), row.qp.end(), ctx.mb_qp.begin() + static_cast<i64>(at));
  std::copy(row.transform_8x8.begin(), row.transform_8x8.end(),
            ctx.mb_transform_8x8.begin() + static_cast<i64>(at));
  std::copy(row.filter_offsets.begin(), row.filter_offsets.end(),
            ctx.mb_filter_offsets.begin() + static_cast<i64>(at));
  // Filtering comes after the copies because filter_row reads mb_qp, mb_strengths,
  // mb_transform_8x8 and mb_filter_offsets for this row.
  if (ctx.deblock_enabled) ctx.filter_row(row.row);
}

}  // namespace

// Applies explicit list-0 weights to one 4x4 luma block at (x, y) of the 16x16 prediction and to
// its 2x2 chroma blocks at (x/2, y/2). Without a weight table it returns and leaves the samples as
// they are. A ref past the end of a table gets weight 1 << denom with offset 0.
void ReconCtx::apply_weights(std::span<u8, 256> luma, std::span<u8, 128> chroma, u32 ref, u64 x,
                             u64 y) const {
  if (!weights) return;
  const h264::PredWeightTable& t = *weights;
  const i32 one = 1 << t.luma_log2_weight_denom;
  const h264::LumaWeight lw = ref < t.luma_l0.size() ? t.luma_l0[ref] : h264::LumaWeight{one, 0};
  const i32 c_one = 1 << t.chroma_log2_weight_denom;
  const h264::ChromaWeight cw =
      ref < t.chroma_l0.size() ? t.chroma_l0[ref] : h264::ChromaWeight{c_one, 0, c_one, 0};
  // The luma buffer has 256 bytes with row stride 16. Each chroma plane has 64 bytes with row
  // stride 8. Cr starts 64 bytes in.
  weighted_pred_block(luma.data(), 256, 16, x, y, 4, 4, lw.weight, lw.offset, t.luma_log2_weight_denom);
  weighted_pred_block(chroma.data(), 64, 8, x / 2, y / 2, 2, 2, cw.cb_weight, cw.cb_offset,
                      t.chroma_log2_weight_denom);
  weighted_pred_block(chroma.data() + 64, 64, 8, x / 2, y / 2, 2, 2, cw.cr_weight, cw.cr_offset,
                      t.chroma_log2_weight_denom);
}

// Predicts one B partition into the macroblock buffers. If a clamped index is non-negative but its
// list is empty, the partition is skipped, and its area keeps whatever the buffers already held.
void ReconCtx::predict_b(u64 mb_x, u64 mb_y, const PredJob& part, std::span<u8, 256> luma,
                         std::span<u8, 128> chroma) const {
  const i32 r0 = clamp_ref_index(part.ref0, ref_list0.size());
  const i32 r1 = clamp_ref_index(part.ref1, ref_list1.size());
  if ((r0 >= 0 && ref_list0.empty()) || (r1 >= 0 && ref_list1.empty())) return;
  predict_refs(ref_list0, ref_list1, height_mbs, mb_x, mb_y, part.x, part.y, part.w, part.h, r0, part.mv0, r1,
               part.mv1, part.weights, luma, chroma);
}

// Wraps this context's planes in a ResidualTarget. chroma_len is the smaller of the two chroma
// sizes, so the single bounds check in add_inter_residual covers both Cb and Cr. A null luma4x4
// becomes ZERO_LUMA.
void ReconCtx::add_residual(u64 mb_x, u64 mb_y, std::span<const u8, 256> luma,
                            std::span<const u8, 128> chroma, const LumaLevels4x4* luma4x4,
                            const LumaLevels8x8* luma8x8, const ChromaDc& chroma_dc,
                            const ChromaAc* chroma_ac, u8 chroma_cbp, const CoeffCounts& counts) {
  check_mb_planes(*this, mb_x, mb_y);
  const ResidualTarget t{luma_plane.data(),
                         cb_plane.data(),
                         cr_plane.data(),
                         luma_plane.size(),
                         std::min(cb_plane.size(), cr_plane.size()),
                         luma_stride,
                         chroma_stride,
                         qp,
                         chroma_qp_offset,
                         scaling_4x4_on,
                         scaling_8x8_on,
                         dequant ? &*dequant : nullptr};
  add_inter_residual(t, mb_x, mb_y, luma, chroma, luma4x4 ? *luma4x4 : ZERO_LUMA, luma8x8, chroma_dc,
                     chroma_ac, chroma_cbp, counts);
}

void ReconCtx::filter_row(u64 row) {
  // Every plane must hold height_mbs full macroblock rows. The saved-row buffers and the offset
  // array must be large enough too; otherwise the call is fatal.
  if (row >= height_mbs || luma_plane.size() < 16 * height_mbs * luma_stride ||
      cb_plane.size() < 8 * height_mbs * chroma_stride || cr_plane.size() < 8 * height_mbs * chroma_stride ||
      saved_luma_row.size() < luma_stride || saved_cb_row.size() < chroma_stride ||
      saved_cr_row.size() < chroma_stride || mb_filter_offsets.size() < width_mbs * height_mbs) {
    h264::fatal("deblocked row outside the picture");
  }
  std::memcpy(saved_luma_row.data(), luma_plane.data() + (16 * row + 15) * luma_stride, luma_stride);
  std::memcpy(saved_cb_row.data(), cb_plane.data() + (8 * row + 7) * chroma_stride, chroma_stride);
  std::memcpy(saved_cr_row.data(), cr_plane.data() + (8 * row + 7) * chroma_stride, chroma_stride);
  FilterPlanes f;
  f.luma = luma_plane.data();
  f.cb = cb_plane.data();
  f.cr = cr_plane.data();
  f.width_mbs = width_mbs;
  f.mb_qp = mb_qp.data();
  f.mb_transform_8x8 = mb_transform_8x8.data();
  f.mb_strengths = mb_strengths.data();
  f.mb_offsets = mb_filter_offsets.data();
  f.chroma_qp_offset = chroma_qp_offset;
  // Rows left unfiltered while filtering was off go first, as on the parse thread.
  filter_rows(f, rows_deblocked, row + 1);
  // Advancing rows_deblocked makes the next call start after this row, so no row is filtered
  // twice.
  rows_deblocked = row + 1;
  // Filtering this row may still change the bottom lines of the row above; the rows before it are final.
  if (shared_picture) shared_picture->publish_rows(16 * row);
}

// Predicts the whole macroblock as one 16x16 block from list-0 reference 0 with a single vector,
// weights it, and stores it. When list 0 is empty it returns after the bounds check and writes
// nothing.
void recon_p_job(ReconCtx& ctx, u64 mb_x, u64 mb_y, i32 mvx, i32 mvy) {
  check_mb_planes(ctx, mb_x, mb_y);
  if (ctx.ref_list0.empty()) return;
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  predict_rect_l0(ctx.ref_list0, ctx.luma_stride, ctx.chroma_stride, ctx.height_mbs, mb_x, mb_y, 0, 0, 4, 4,
                  Mv{mvx, mvy}, 0, luma, chroma);
  // Visits the 4x4 blocks in raster order. For example, i = 6 gives the block at (8, 4).
  for (u32 i = 0; i < 16; ++i) ctx.apply_weights(luma, chroma, 0, 4 * (i % 4), 4 * (i / 4));
  store_mb(ctx, mb_x, mb_y, luma, chroma);
}

void recon_mb_job(ReconCtx& ctx, const InterResidualMb& job) {
  check_mb_planes(ctx, job.mb_x, job.mb_y);
  // add_residual reads ctx.qp, so the job's QP must be set before that call.
  ctx.qp = job.qp;
  const std::array<u8, 16> refs = clamp_l0(job.ref_idx, ctx.ref_list0.size());
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  predict_mb_l0(ctx.ref_list0, ctx.luma_stride, ctx.chroma_stride, ctx.height_mbs, job.mb_x, job.mb_y, job.mv,
                refs, luma, chroma);
  for (u32 i = 0; i < 16; ++i) ctx.apply_weights(luma, chroma, refs[i], 4 * (i % 4), 4 * (i / 4));
  // Limits chroma_cbp to 0, 1 or 2. In add_inter_residual, 0 skips the chroma DC, 1 adds DC only,
  // and 2 also lets blocks with a non-zero count carry AC.
  const u8 cbp = static_cast<u8>(std::clamp(job.chroma_cbp, 0, 2));
  ctx.add_residual(job.mb_x, job.mb_y, luma, chroma, &job.luma_coeffs,
                   job.transform_8x8 ? &job.luma_coeffs_8x8 : nullptr, job.chroma_dc, &job.chroma_ac, cbp,
                   job.coeff_counts);
}

// Each partition predicts into the same zeroed buffers. A macroblock without residual is stored
// directly and leaves ctx.qp unchanged.
void recon_b_mb_job(ReconCtx& ctx, const BResidualMb& job) {
  check_mb_planes(ctx, job.mb_x, job.mb_y);
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  for (const PredJob& part : job.parts) ctx.predict_b(job.mb_x, job.mb_y, part, luma, chroma);
  if (job.no_residual) {
    store_mb(ctx, job.mb_x, job.mb_y, luma, chroma);
    return;
  }
  ctx.qp = job.qp;
  const u8 cbp = static_cast<u8>(std::clamp(job.chroma_cbp, 0, 2));
  // Absent payloads become null pointers. A null luma4x4 reads as zeros, a null 8x8 pointer
  // selects the 4x4 path, and null chroma AC counts as zero.
  ctx.add_residual(job.mb_x, job.mb_y, luma, chroma, job.luma_coeffs ? &*job.luma_coeffs : nullptr,
                   job.luma_coeffs_8x8 ? &*job.luma_coeffs_8x8 : nullptr, job.chroma_dc,
                   job.chroma_ac ? &*job.chroma_ac : nullptr, cbp, job.coeff_counts);
}

// Prediction only: partitions are written into zeroed buffers and stored without any residual.
void recon_b_block_job(ReconCtx& ctx, u64 mb_x, u64 mb_y, const PredJob* parts, u64 count) {
  check_mb_planes(ctx, mb_x, mb_y);
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  for (u64 i = 0; i < count; ++i) ctx.predict_b(mb_x, mb_y, parts[i], luma, chroma);
  store_mb(ctx, mb_x, mb_y, luma, chroma);
}

void recon_skip_job(ReconCtx& ctx, const InterPredMb& job) {
  check_mb_planes(ctx, job.mb_x, job.mb_y);
  const std::array<u8, 16> refs = clamp_l0(job.ref_idx, ctx.ref_list0.size());
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  predict_mb_l0(ctx.ref_list0, ctx.luma_stride, ctx.chroma_stride, ctx.height_mbs, job.mb_x, job.mb_y, job.mv,
                refs, luma, chroma);
  // When the context marks the weights as identity, the per-block weighting pass is skipped
  // entirely.
  if (!ctx.weights_identity) {
    for (u32 i = 0; i < 16; ++i) ctx.apply_weights(luma, chroma, refs[i], 4 * (i % 4), 4 * (i / 4));
  }
  store_mb(ctx, job.mb_x, job.mb_y, luma, chroma);
}

// Drops each payload, then swaps with an empty vector so the list's capacity is released as well.
void drop_job_list(std::vector<Job>& jobs) {
  for (Job& j : jobs) j.drop();
  std::vector<Job>().swap(jobs);
}

// Runs jobs until recv yields nothing, then returns the context to the caller.
ReconCtx recon_thread_loop(ReconCtx ctx, Channel<ReconMsg>& jobs, Channel<ReconCtx>& to_parse,
                           Channel<ReconCtx>& to_worker) {
  // RowReady messages store side information and filter a row. HandBack lends the context to the
  // parse thread and blocks until a context comes back on to_worker.
  while (std::optional<ReconMsg> msg = jobs.recv()) {
    switch (msg->kind) {
      case ReconMsg::Kind::Jobs:
        // Each payload goes as soon as its job ran; an unwinding stop releases the rest with the message.
        for (Job& j : msg->jobs) {
          run_job(ctx, j);
          j.drop();
        }
        drop_job_list(msg->jobs);
        break;
      case ReconMsg::Kind::RowReady:
        take_row(ctx, msg->row);
        break;
      case ReconMsg::Kind::HandBack: {
        // After the move, ctx must not be used until it is replaced from to_worker. The loop waits
        // here to get it back. A closed channel in either direction is fatal.
        if (!to_parse.send(std::move(ctx))) h264::fatal("parse thread alive");
        std::optional<ReconCtx> back = to_worker.recv();
        if (!back) h264::fatal("ctx returned after intra");
        ctx = std::move(*back);
        break;
      }
    }
  }
  return ctx;
}

}  // namespace tovrane::mb16

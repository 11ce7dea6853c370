// Picture start, slice settings of the picture context, picture end, output with cropping, plane recycling.

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "h264/decoder.h"

namespace tovrane::h264 {

namespace {

// Refills v with n copies of value, keeping its storage, with block stores: assign's element loop showed
// up at every picture start.
template <typename T>
void reset(std::vector<T>& v, u64 n, const T& value) {
  static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>);
  v.resize(n);
  if (n == 0) return;
  u8 bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (std::all_of(bytes, bytes + sizeof(T), [&](u8 b) { return b == bytes[0]; })) {
    std::memset(static_cast<void*>(v.data()), bytes[0], n * sizeof(T));
    return;
  }
  // Doubling copies of the filled head.
  v[0] = value;
  u64 done = 1;
  while (done < n) {
    const u64 c = std::min(done, n - done);
    std::memcpy(static_cast<void*>(v.data() + done), v.data(), c * sizeof(T));
    done += c;
  }
}

// Motion compensation and run copies clamp to the current picture's size while striding the reference's
// planes: a reference of another size (a size change without an IDR) would be read outside its planes.
void drop_foreign_sizes(RefList& list, u64 width, u64 height) {
  std::erase_if(list, [&](const RefPicPtr& p) { return p->width != width || p->height != height; });
}

}  // namespace

u64 max_refs_of(const Sps& sps) {
  return std::clamp<u64>(sps.max_num_ref_frames, 1, MAX_DPB_FRAMES);
}

mb16::PicCtx Decoder::start_picture(PicArrays spare, u64 width_mbs, u64 height_mbs, u8 slice_qp,
                                    i32 chroma_qp_index_offset, RefList list0, u64 num_ref_idx_l0_active,
                                    bool constrained_intra_pred_flag, bool transform_8x8_mode_flag,
                                    bool keep_motion, bool is_reference) {
  mb16::PicCtx ctx;
  static_cast<PicArrays&>(ctx) = std::move(spare);
  ctx.width_mbs = width_mbs;
  ctx.height_mbs = height_mbs;
  ctx.luma_stride = 16 * width_mbs;
  ctx.luma_height = 16 * height_mbs;
  ctx.chroma_stride = 8 * width_mbs;
  ctx.chroma_height = 8 * height_mbs;
  ctx.luma_plane.assign(ctx.luma_stride * ctx.luma_height, 0);
  ctx.cb_plane.assign(ctx.chroma_stride * ctx.chroma_height, 0);
  ctx.cr_plane.assign(ctx.chroma_stride * ctx.chroma_height, 0);

  const u64 n = width_mbs * height_mbs;
  const u64 n4 = 16 * n;
  reset<u8>(ctx.mb_qp, n, slice_qp);
  reset<u8>(ctx.mb_transform_8x8, n, 0);
  reset<mb16::EdgeStrengths>(ctx.mb_strengths, n, mb16::EdgeStrengths{});
  reset<u8>(ctx.mb_motion_class, n, 0xFF);
  reset<u8>(ctx.mb_zero_direct, n, 0);
  reset<u8>(ctx.blk_intra_mode, n4, 2);
  reset<Mv>(ctx.blk_mv, n4, Mv{});
  reset<i32>(ctx.blk_ref, n4, -1);
  reset<Mv>(ctx.blk_mv_l1, n4, Mv{});
  reset<i32>(ctx.blk_ref_l1, n4, -1);
  reset<u8>(ctx.blk_total_coeff, n4, 0);
  reset<u8>(ctx.blk_decoded, n4, 0);
  reset<u8>(ctx.blk_inter, n4, 0);
  reset<u8>(ctx.blk_coeff_deblock, n4, 0);
  // Only a reference record reads the POCs back.
  const u64 n_pocs = keep_motion && is_reference ? n4 : 0;
  reset<i32>(ctx.blk_ref_poc_l0, n_pocs, mb16::NO_POC);
  reset<i32>(ctx.blk_ref_poc_l1, n_pocs, mb16::NO_POC);
  reset<u8>(ctx.cb_coeff_count, 4 * n, 0);
  reset<u8>(ctx.cr_coeff_count, 4 * n, 0);
  reset<u8>(ctx.saved_luma_row, ctx.luma_stride, 0);
  reset<u8>(ctx.saved_cb_row, ctx.chroma_stride, 0);
  reset<u8>(ctx.saved_cr_row, ctx.chroma_stride, 0);
  ctx.ref_pocs1.clear();
  ctx.jobs.clear();
  ctx.batch_jobs.clear();
  ctx.coeff_cache_luma.fill(0x80);
  ctx.coeff_cache_cb.fill(0x80);
  ctx.coeff_cache_cr.fill(0x80);

  ctx.slice_qp = slice_qp;
  ctx.qp = slice_qp;
  ctx.chroma_qp_offset = chroma_qp_index_offset;
  ctx.constrained_intra_pred = constrained_intra_pred_flag;
  ctx.transform_8x8_mode = transform_8x8_mode_flag;
  ctx.keep_motion = keep_motion;
  drop_foreign_sizes(list0, ctx.luma_stride, ctx.luma_height);
  ctx.ref_list0 = std::move(list0);
  ctx.num_ref_idx_l0_active = num_ref_idx_l0_active;
  ctx.cache_ref_pocs();
  return ctx;
}

void Decoder::recycle_planes() {
  for (RefPicPtr& p : released) retired.push_back(std::move(p));
  released.clear();
  for (RefPicPtr& p : retired) {
    if (p.use_count() == 1 && !p->luma_plane.empty()) {
      plane_pool.push_back(std::move(p->luma_plane));
      plane_pool.push_back(std::move(p->cb_plane));
      plane_pool.push_back(std::move(p->cr_plane));
    }
    if (p.use_count() == 1 && !p->mv_l0.empty() && motion_pool.size() < MOTION_POOL_MAX) {
      motion_pool.push_back(MotionArrays{std::move(p->mv_l0), std::move(p->ref_l0), std::move(p->mv_l1),
                                         std::move(p->ref_l1), std::move(p->ref_poc_l0),
                                         std::move(p->ref_poc_l1)});
    }
    p.reset();
  }
  retired.clear();
  if (plane_pool.size() > PLANE_POOL_MAX) {
    // The oldest entries go: take_plane reuses the newest first.
    plane_pool.erase(plane_pool.begin(), plane_pool.end() - static_cast<std::ptrdiff_t>(PLANE_POOL_MAX));
  }
}

}  // namespace tovrane::h264

namespace tovrane::mb16 {

void PicCtx::cache_ref_pocs() {
  ref_pocs0.clear();
  ref_pocs1.clear();
  for (const auto& p : ref_list0) ref_pocs0.push_back(p->poc);
  for (const auto& p : ref_list1) ref_pocs1.push_back(p->poc);
}

void PicCtx::begin_slice(u8 slice_qp_value, RefList list0, u64 num_l0_active) {
  qp = slice_qp_value;
  h264::drop_foreign_sizes(list0, luma_stride, luma_height);
  ref_list0 = std::move(list0);
  num_ref_idx_l0_active = num_l0_active;
  weights.reset();
  weights_identity = 0;
  simple_refs = 0;
  is_b_slice = 0;
  cache_ref_pocs();
}

void PicCtx::set_list1(RefList list1, u64 num_l1_active, bool direct_spatial_mv_pred_flag, i32 poc,
                       u8 weighted_bipred_idc_value, bool direct_8x8_inference_flag) {
  is_b_slice = 1;
  h264::drop_foreign_sizes(list1, luma_stride, luma_height);
  ref_list1 = std::move(list1);
  num_ref_idx_l1_active = num_l1_active;
  direct_spatial = direct_spatial_mv_pred_flag;
  cur_poc = poc;
  weighted_bipred_idc = weighted_bipred_idc_value;
  direct_8x8_inference = direct_8x8_inference_flag;
  pair00_cache = ImplicitWeights{};
  const RefPic* col = ref_list1.empty() ? nullptr : ref_list1.front().get();
  // A picture another thread is still decoding publishes its motion later: never read it directly.
  col_fast = col && !col->shared && !col->long_term() && col->motion_width != 0;
  col_motion_width = col ? col->motion_width : 0;
  cache_ref_pocs();
}

void PicCtx::check_simple_refs(h264::PredWeightTable table) {
  const i32 luma_one = 1 << table.luma_log2_weight_denom;
  const i32 chroma_one = 1 << table.chroma_log2_weight_denom;
  auto identity = [&](size_t i) {
    const auto& l = table.luma_l0[i];
    const auto& c = table.chroma_l0[i];
    return l.weight == luma_one && l.offset == 0 && c.cb_weight == chroma_one && c.cb_offset == 0 &&
           c.cr_weight == chroma_one && c.cr_offset == 0;
  };
  bool all = true;
  for (size_t i = 0; i < table.luma_l0.size(); ++i) all = all && identity(i);
  weights_identity = all;
  simple_refs = !table.luma_l0.empty() && identity(0);
  weights = std::move(table);
}

void PicCtx::set_deblocking(bool enabled, i32 offset_a, i32 offset_b, bool across_slices_off) {
  if (!enabled) {
    deblock_enabled = 0;
  } else if (rows_deblocked == 0) {
    deblock_enabled = 1;
  }
  filter_offset_a = offset_a;
  filter_offset_b = offset_b;
  slice_limits_filter = across_slices_off;
  slice_filter_on = enabled;
}

namespace {

// The compiler leaves this fill a scalar store loop.
void fill_no_poc(i32* out, u64 n) {
  u64 i = 0;
#if defined(__SSE2__)
  const __m128i none = _mm_set1_epi32(NO_POC);
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), none);
#endif
  for (; i < n; ++i) out[i] = NO_POC;
}

}  // namespace

void PicCtx::record_ref_pocs(u64 first_mb, u64 end_mb) {
  // A run still pending has not predicted its samples nor written its blocks' motion yet: both must come from
  // this slice's lists, which the next slice replaces.
  if (skip_run_kind != 255) flush_skip_run();
  if (zero_run_kind != 2) flush_zero_run();
  if (!keep_motion || width_mbs == 0) return;
  const u64 n4 = 16 * mb_count();
  // Absent for a picture that is no reference.
  if (blk_ref_poc_l0.size() < n4 || blk_ref_poc_l1.size() < n4 || blk_ref.size() < n4 ||
      blk_ref_l1.size() < n4) {
    return;
  }
  end_mb = std::min(end_mb, mb_count());
  // Entry 32 answers every index outside the list, -1 (list not used) included once read as unsigned.
  std::array<i32, 33> table0;
  std::array<i32, 33> table1;
  table0.fill(NO_POC);
  table1.fill(NO_POC);
  for (size_t i = 0; i < 32 && i < ref_pocs0.size(); ++i) table0[i] = ref_pocs0[i];
  for (size_t i = 0; i < 32 && i < ref_pocs1.size(); ++i) table1[i] = ref_pocs1[i];
  const u64 blocks_per_row = 4 * width_mbs;
  // An empty list (list 1 outside B slices, both in I slices) gives none whatever the indices say.
  auto record = [&](const std::array<i32, 33> table, bool none, const std::vector<i32>& refs,
                    std::vector<i32>& pocs) {
    for (u64 mb = first_mb; mb < end_mb;) {
      // The slice's macroblocks of one row: four runs of contiguous blocks.
      const u64 col = mb % width_mbs;
      const u64 count = std::min(width_mbs - col, end_mb - mb);
      for (u64 j = 0; j < 4; ++j) {
        const u64 b0 = (4 * (mb / width_mbs) + j) * blocks_per_row + 4 * col;
        i32* out = pocs.data() + b0;
        if (none) {
          fill_no_poc(out, 4 * count);
          continue;
        }
        const i32* r = refs.data() + b0;
        for (u64 i = 0; i < 4 * count; i += 4) {
          // A macroblock's four blocks of a row mostly share one index: one lookup, two wide stores.
          u64 a, b;
          std::memcpy(&a, r + i, 8);
          std::memcpy(&b, r + i + 2, 8);
          if (a == b && static_cast<u32>(a) == static_cast<u32>(a >> 32)) {
            const u64 poc = static_cast<u32>(table[std::min(static_cast<u32>(a), 32u)]);
            const u64 pair = poc | poc << 32;
            std::memcpy(out + i, &pair, 8);
            std::memcpy(out + i + 2, &pair, 8);
            continue;
          }
          for (u64 k = i; k < i + 4; ++k) out[k] = table[std::min(static_cast<u32>(r[k]), 32u)];
        }
      }
      mb += count;
    }
  };
  record(table0, ref_pocs0.empty(), blk_ref, blk_ref_poc_l0);
  record(table1, ref_pocs1.empty(), blk_ref_l1, blk_ref_poc_l1);
}

void PicCtx::flush_pending() {
  if (skip_run_kind != 255) flush_skip_run();
  if (zero_run_kind != 2) flush_zero_run();
  if (!jobs.empty()) run_pending_jobs();
}

void PicCtx::finish_picture(i32 offset_a, i32 offset_b) {
  flush_pending();
  filter_offset_a = offset_a;
  filter_offset_b = offset_b;
  while (rows_ended < height_mbs) {
    deblock_rows(rows_ended);
    ++rows_ended;
  }
  if (rows_deblocked < height_mbs) filter_rows(filter_planes(), rows_deblocked, height_mbs);
  rows_deblocked = height_mbs;
}

std::pair<h264::Picture, h264::PicArrays> PicCtx::take_picture(u32 l, u32 r, u32 t, u32 b) && {
  h264::Picture pic;
  const u64 W = luma_stride;
  const u64 H = luma_height;
  if (l == 0 && r == 0 && t == 0 && b == 0) {
    pic.y = std::move(luma_plane);
    pic.cb = std::move(cb_plane);
    pic.cr = std::move(cr_plane);
    pic.width = W;
    pic.height = H;
  } else if (l == 0 && r == 0) {
    // Full-width rows stay contiguous: the kept rows move up in place (1088 coded lines shown as 1080 crop
    // only the bottom, which moves nothing) and the planes are cut, with no second buffer.
    const u64 h = H - 2 * (u64{t} + b);
    const u64 ch = h / 2;
    const u64 CW = chroma_stride;
    auto cut = [](std::vector<u8>& plane, u64 from, u64 len) {
      if (from != 0) std::memmove(plane.data(), plane.data() + from, len);
      plane.resize(len);
    };
    cut(luma_plane, 2 * u64{t} * W, h * W);
    cut(cb_plane, u64{t} * CW, ch * CW);
    cut(cr_plane, u64{t} * CW, ch * CW);
    pic.y = std::move(luma_plane);
    pic.cb = std::move(cb_plane);
    pic.cr = std::move(cr_plane);
    pic.width = W;
    pic.height = h;
  } else {
    // The SPS check guarantees 2 (l + r) < W and 2 (t + b) < H.
    const u64 w = W - 2 * (u64{l} + r);
    const u64 h = H - 2 * (u64{t} + b);
    pic.y.resize(w * h);
    for (u64 i = 0; i < h; ++i)
      std::memcpy(pic.y.data() + i * w, luma_plane.data() + (2 * t + i) * W + 2 * l, w);
    const u64 cw = w / 2;
    const u64 ch = h / 2;
    const u64 CW = chroma_stride;
    pic.cb.resize(cw * ch);
    pic.cr.resize(cw * ch);
    for (u64 i = 0; i < ch; ++i) {
      std::memcpy(pic.cb.data() + i * cw, cb_plane.data() + (t + i) * CW + l, cw);
      std::memcpy(pic.cr.data() + i * cw, cr_plane.data() + (t + i) * CW + l, cw);
    }
    pic.width = w;
    pic.height = h;
    luma_plane = {};
    cb_plane = {};
    cr_plane = {};
  }
  h264::PicArrays arrays = std::move(static_cast<h264::PicArrays&>(*this));
  ref_list0.clear();
  ref_list1.clear();
  return {std::move(pic), std::move(arrays)};
}

}  // namespace tovrane::mb16

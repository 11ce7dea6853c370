// Inter macroblocks of CAVLC slices: mb_pred / sub_mb_pred with the motion they give, and the residual half
// that queues P macroblocks as jobs or adds the residual of B macroblocks at once.

#include "h264/mb16/cavlc_inter.h"

#include <algorithm>
#include <array>

#include "h264/bit_reader.h"
#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/cavlc.h"
#include "h264/mb16/direct.h"
#include "h264/mb16/mb_types.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"

namespace tovrane::mb16 {

using detail::BLK_X;
using detail::BLK_Y;

namespace {

constexpr std::string_view NO_REFERENCE = "inter without reference";
constexpr std::string_view B_NO_REFERENCES = "B without references";
constexpr i64 MVD_LIMIT = 131072;

/// ref_idx_lX as te(v) with the list's active count as range; empty when the data ends or the index is
/// not below the list's length.
std::optional<i32> read_ref_idx(h264::BitReader& r, u64 active, u64 list_len) {
  // With one active index nothing is read and v stays 0. With two, one bit is read, 1 giving index
  // 0 and 0 giving index 1. Above two, ue(v) is read. The length check still catches an active
  // count larger than the list: active 4 and ue 5 against 3 entries is refused.
  u64 v = 0;
  if (active == 2) {
    const auto f = r.flag();
    if (!f) return std::nullopt;
    v = *f ? 0 : 1;
  } else if (active > 2) {
    const auto u = r.ue();
    if (!u) return std::nullopt;
    v = *u;
  }
  if (v >= list_len) return std::nullopt;
  return static_cast<i32>(v);
}

/// One mvd component: se(v) over the whole ue(v) range, refused outside +-131072.
std::optional<i32> read_mvd_component(h264::BitReader& r) {
  const auto k = r.ue();
  if (!k) return std::nullopt;
  // Odd codes map to positive values and even codes to negative ones: k = 3 gives 2, k = 4 gives
  // -2. The mapping is done in 64 bits, so the range check runs before any narrowing to i32.
  const i64 v = (*k & 1) ? (static_cast<i64>(*k) + 1) / 2 : -static_cast<i64>(*k) / 2;
  if (v < -MVD_LIMIT || v > MVD_LIMIT) return std::nullopt;
  return static_cast<i32>(v);
}

std::optional<Mv> read_mvd(h264::BitReader& r) {
  const auto x = read_mvd_component(r);
  if (!x) return std::nullopt;
  const auto y = read_mvd_component(r);
  if (!y) return std::nullopt;
  return Mv{*x, *y};
}

Mv add_mv(Mv p, Mv d) {
  return {h264::wrap_add(p.x, d.x), h264::wrap_add(p.y, d.y)};
}

/// mb_qp_delta into `qp`: the refusal of a lossless macroblock, or no message when the data ends.
std::optional<MbError> read_qp_delta(PicCtx& ctx, h264::BitReader& r) {
  // A failed read gives an error with no message, and the delta is not counted.
  const auto d = r.se();
  if (!d) return MbError{};
  ++ctx.qp_delta_count;
  // Reduced first: a delta far outside -26..25 must not overflow the sum.
  ctx.qp = apply_qp_delta(ctx.qp, *d % 52);
  if (ctx.qp == 0 && ctx.lossless_allowed) return MbError{LOSSLESS_REFUSED};
  return std::nullopt;
}

/// Cell of 4x4 block (i, j) of the macroblock in the luma count cache.
constexpr u32 luma_cell(u32 i, u32 j) {
  // The cache is 5 cells wide with a neighbour row and column first. Block (0, 0) is cell 6, its
  // left neighbour cell 5 and its upper neighbour cell 1; block (3, 3) is cell 24.
  return (1 + j) * 5 + 1 + i;
}

template <typename T>
T& scratch(PicCtx::Scratch<T>& box) {
  // Allocated on first use and reused for later macroblocks until a guard releases it.
  if (!box) box = PicCtx::Scratch<T>(std::make_unique<T>());
  return *box;
}

/// The levels of one macroblock, read into a job payload or the context's scratch buffers.
struct Levels {
  LumaLevels4x4* luma = nullptr;  // 4x4 blocks, or the 8x8 blocks with the 8x8 transform
  ChromaDc* dc = nullptr;
  ChromaAc* ac = nullptr;
  CoeffCounts counts{};
};

std::optional<MbError> read_luma(PicCtx& ctx, h264::BitReader& r, u32 cbp_luma, bool t8x8, Levels& lv) {
  // n is luma4x4BlkIdx, so cbp bit n / 4 is the 8x8 that holds the block. An uncoded block gets
  // count 0 in the cache and in the macroblock's counts.
  for (u32 n = 0; n < 16; ++n) {
    const u32 cell = luma_cell(BLK_X[n], BLK_Y[n]);
    if (!((cbp_luma >> (n / 4)) & 1)) {
      ctx.coeff_cache_luma[cell] = 0;
      lv.counts[n] = 0;
      continue;
    }
    // nC comes from the cell to the left (cell - 1) and the cell above (cell - 5), which were
    // written by earlier blocks or by the neighbour prediction.
    const i32 nc = predict_nc(ctx.coeff_cache_luma[cell - 1], ctx.coeff_cache_luma[cell - 5]);
    std::array<i32, 16> part;
    i32* dst = t8x8 ? part.data() : lv.luma->data() + 16 * n;
    const auto total = read_residual_block_cavlc(r, nc, 16, dst);
    if (!total) return MbError{};
    ctx.coeff_cache_luma[cell] = static_cast<u8>(*total);
    lv.counts[n] = static_cast<u8>(*total);
    if (t8x8) {
      // The four 4x4 parts interleave into the 8x8 scan of block n / 4.
      const u32 l = n / 4, m = n % 4;
      // For example, n = 6 gives l = 1 and m = 2, so part[0] goes to index 66 and part[1] to index
      // 70.
      for (u32 i = 0; i < 16; ++i) (*lv.luma)[64 * l + 4 * i + m] = part[i];
    }
  }
  return std::nullopt;
}

std::optional<MbError> read_chroma(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 cbp_chroma,
                                   Levels& lv) {
  // Chroma cbp 1 or 2 reads two DC blocks of 4 levels each, Cb then Cr, with nC -1.
  if (cbp_chroma >= 1) {
    for (u32 c = 0; c < 2; ++c) {
      if (!read_residual_block_cavlc(r, NC_CHROMA_DC, 4, lv.dc->data() + 4 * c)) return MbError{};
    }
  }
  if (cbp_chroma < 2) return std::nullopt;
  // Called before the AC loop reads the caches' neighbour cells.
  ctx.coeff_count_pred_chroma(x, y);
  const u64 w2 = 2 * ctx.width_mbs;
  for (u32 c = 0; c < 2; ++c) {
    std::array<u8, 9>& cache = c == 0 ? ctx.coeff_cache_cb : ctx.coeff_cache_cr;
    std::vector<u8>& counts = c == 0 ? ctx.cb_coeff_count : ctx.cr_coeff_count;
    for (u32 k = 0; k < 4; ++k) {
      // The chroma caches are 3 cells wide: k = 0 is cell 4, with its left neighbour at cell 3 and
      // its upper neighbour at cell 1.
      const u32 cell = (1 + k / 2) * 3 + 1 + k % 2;
      const i32 nc = predict_nc(cache[cell - 1], cache[cell - 3]);
      const auto total = read_residual_block_cavlc(r, nc, 15, lv.ac->data() + 64 * c + 16 * k);
      if (!total) return MbError{};
      cache[cell] = static_cast<u8>(*total);
      // The picture-wide chroma counts hold 2 x 2 blocks per macroblock. For x = 3, y = 1 and
      // width 10, k = 3 lands at 3 * 20 + 7 = 67.
      counts[(2 * y + k / 2) * w2 + 2 * x + k % 2] = static_cast<u8>(*total);
      lv.counts[16 + 4 * c + k] = static_cast<u8>(*total);
    }
  }
  return std::nullopt;
}

/// The macroblock's list-0 motion for a job: vectors and indices clamped to 0..15, raster order.
template <typename Payload>
void copy_motion(const PicCtx& ctx, u64 x, u64 y, Payload& p) {
  // Writes only mv and ref_idx; the caller fills in the macroblock position.
  const u64 w4 = 4 * ctx.width_mbs;
  for (u32 i = 0; i < 16; ++i) {
    const u64 b = (4 * y + i / 4) * w4 + 4 * x + i % 4;
    p.mv[i] = ctx.blk_mv[b];
    p.ref_idx[i] = static_cast<u8>(std::clamp(ctx.blk_ref[b], 0, 15));
  }
}

/// Releases the scratch buffers when a macroblock fails part-way.
struct ScratchGuard {
  PicCtx& ctx;
  bool armed = true;
  // Armed only for the scratch path, since a failing payload is freed with its unique_ptr. The
  // guard is disarmed once all levels are read.
  ~ScratchGuard() {
    if (!armed) return;
    ctx.coeff_buf_4x4.p.reset();
    ctx.coeff_buf_chroma_ac.p.reset();
  }
};

}  // namespace

std::optional<MbError> decode_inter_mb_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y,
                                             std::span<const u8, 256> luma_pred,
                                             std::span<const u8, 128> chroma_pred, bool transform_8x8_allowed,
                                             bool queued) {
  const u64 addr = y * ctx.width_mbs + x, w4 = 4 * ctx.width_mbs;
  const auto code = r.ue();
  // Codes above 47 fall outside the CBP_INTER table and are refused.
  if (!code || *code > 47) return MbError{};
  const u32 cbp = CBP_INTER[*code], cbp_luma = cbp & 15, cbp_chroma = cbp >> 4;
  bool t8x8 = false;
  // transform_size_8x8_flag is read only when the partitioning allows it, luma is coded and the
  // picture's 8x8 mode is on.
  if (transform_8x8_allowed && cbp_luma != 0 && ctx.transform_8x8_mode) {
    const auto f = r.flag();
    if (!f) return MbError{};
    t8x8 = *f;
    if (t8x8) {
      ctx.mb_transform_8x8[addr] = 1;
      ctx.any_transform_8x8 = 1;
    }
  }
  const bool residual = cbp != 0;
  // mb_qp_delta is present only with a nonzero cbp, so QP otherwise carries over.
  if (residual) {
    if (auto e = read_qp_delta(ctx, r)) return e;
  }
  ctx.coeff_count_pred(x, y);

  // Queued macroblocks with a residual decode straight into their job's payload; a payload of a macroblock
  // that fails is freed with it.
  std::unique_ptr<InterResidualMb> payload;
  ChromaDc local_dc{};
  Levels lv;
  // Only a queued macroblock with a residual gets a payload. Everything else reads into scratch
  // and a local DC array.
  if (queued && residual) {
    payload = ctx.take_residual_box();
    lv.luma = t8x8 ? &payload->luma_coeffs_8x8 : &payload->luma_coeffs;
    lv.dc = &payload->chroma_dc;
    lv.ac = &payload->chroma_ac;
  } else {
    // LumaLevels8x8 is the 4x4 buffer's type: with the 8x8 transform its 4x4 levels are not read.
    lv.luma = &scratch(ctx.coeff_buf_4x4);
    lv.dc = &local_dc;
    lv.ac = &scratch(ctx.coeff_buf_chroma_ac);
  }
  ScratchGuard guard{ctx, !payload};
  if (auto e = read_luma(ctx, r, cbp_luma, t8x8, lv)) return e;
  // The luma counts go to the picture-wide array before chroma is read.
  for (u32 n = 0; n < 16; ++n) ctx.blk_total_coeff[(4 * y + BLK_Y[n]) * w4 + 4 * x + BLK_X[n]] = lv.counts[n];
  if (auto e = read_chroma(ctx, r, x, y, cbp_chroma, lv)) return e;
  guard.armed = false;

  if (queued) {
    if (payload) {
      payload->mb_x = x;
      payload->mb_y = y;
      payload->qp = ctx.qp;
      payload->chroma_cbp = static_cast<i32>(cbp_chroma);
      payload->transform_8x8 = t8x8 ? 1 : 0;
      payload->coeff_counts = lv.counts;
      copy_motion(ctx, x, y, *payload);
      ctx.queue_job(Job::inter_residual(std::move(payload)));
    } else {
      // A queued macroblock without a residual becomes a prediction-only job with the 8x8
      // transform off.
      std::unique_ptr<InterPredMb> pred = ctx.take_pred_box();
      pred->mb_x = x;
      pred->mb_y = y;
      pred->transform_8x8 = 0;
      copy_motion(ctx, x, y, *pred);
      ctx.queue_job(Job::inter_pred(std::move(pred)));
    }
  } else {
    // With the 8x8 transform, the same buffer is passed as both level arrays.
    ctx.reconstruct_residual(x, y, luma_pred, chroma_pred, *lv.luma, t8x8 ? lv.luma : nullptr, *lv.dc,
                             cbp_chroma == 2 ? lv.ac : nullptr, static_cast<u8>(cbp_chroma), lv.counts);
  }
  // Stamps the picture-wide intra-mode array for all 16 4x4 blocks, whichever path above was
  // taken.
  for (u64 j = 0; j < 4; ++j) {
    std::fill_n(ctx.blk_intra_mode.begin() + static_cast<i64>((4 * y + j) * w4 + 4 * x), 4, u8{2});
  }
  return std::nullopt;
}

std::optional<MbError> decode_p_inter_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 mb_type) {
  if (ctx.ref_list0.empty()) return MbError{NO_REFERENCE};
  const u64 addr = y * ctx.width_mbs + x, n_refs = ctx.ref_list0.size();
  const u64 active = ctx.num_ref_idx_l0_active;
  bool t8x8_allowed = true;
  // For mb_type 0..2, every partition's ref_idx is read before any mvd, following the syntax
  // order.
  if (mb_type <= 2) {
    const MbTypeInfo info = *p_mb_type(mb_type);
    if (mb_type == 0) ctx.mb_motion_class[addr] = 2;
    std::array<i32, 2> refs{};
    for (size_t p = 0; p < info.parts.size(); ++p) {
      const auto ref = read_ref_idx(r, active, n_refs);
      if (!ref) return MbError{};
      refs[p] = *ref;
    }
    for (size_t p = 0; p < info.parts.size(); ++p) {
      const Part& part = info.parts[p];
      // Each partition's motion is stored before the next one is predicted, so the second
      // partition's prediction sees the first.
      const Neighbours n = neighbour_motion_lx(ctx, 4 * x + part.x / 4, 4 * y + part.y / 4, part.w / 4, 0);
      const Mv pred = shaped_pred(info.shape, static_cast<u32>(p), n, refs[p], 0);
      const auto mvd = read_mvd(r);
      if (!mvd) return MbError{};
      ctx.store_motion_l0(x, y, part.x, part.y, part.w, part.h, add_mv(pred, *mvd), static_cast<i8>(refs[p]));
    }
  } else {
    std::array<u32, 4> sub{};
    std::array<SubMbTypeInfo, 4> sub_info{};
    for (u32 k = 0; k < 4; ++k) {
      const auto s = r.ue();
      if (!s) return MbError{};
      const auto info = p_sub_mb_type(*s);
      if (!info) return MbError{BAD_P_SUB_MB_TYPE};
      sub[k] = *s;
      sub_info[k] = *info;
    }
    std::array<i32, 4> refs{};
    // Only mb_type 3 with two or more active indices reads ref_idx; otherwise every sub-macroblock
    // keeps index 0.
    if (mb_type == 3 && active >= 2) {
      for (u32 k = 0; k < 4; ++k) {
        const auto ref = read_ref_idx(r, active, n_refs);
        if (!ref) return MbError{};
        refs[k] = *ref;
      }
    }
    for (u32 k = 0; k < 4; ++k) {
      const u64 ox = 8 * (k % 2), oy = 8 * (k / 2);
      for (const Part& sp : sub_info[k].parts) {
        const Neighbours n =
            neighbour_motion_lx(ctx, 4 * x + (ox + sp.x) / 4, 4 * y + (oy + sp.y) / 4, sp.w / 4, 0);
        // Sub-partitions use the plain median, and each one's stored motion feeds the predictions
        // of those after it.
        const Mv pred = median_pred(n, refs[k], 0);
        const auto mvd = read_mvd(r);
        if (!mvd) return MbError{};
        ctx.store_motion_l0(x, y, ox + sp.x, oy + sp.y, sp.w, sp.h, add_mv(pred, *mvd),
                            static_cast<i8>(refs[k]));
      }
    }
    t8x8_allowed = inter_transform_8x8_permitted(false, mb_type, sub, false);
  }
  // P partitions are predicted by their job from the stored motion.
  static const std::array<u8, 256> NO_LUMA{};
  static const std::array<u8, 128> NO_CHROMA{};
  return decode_inter_mb_cavlc(ctx, r, x, y, NO_LUMA, NO_CHROMA, t8x8_allowed, true);
}

namespace {

bool zero_direct_neighbours(const PicCtx& ctx, u64 x, u64 y, u64 addr) {
  const u64 w = ctx.width_mbs;
  // The path needs spatial direct, no job sender, a macroblock off the left, top and right edges,
  // an upper row inside the slice, and the left, upper and upper-right macroblocks all flagged. y
  // > 0 is tested before addr - w, so the subtraction cannot wrap.
  return ctx.direct_spatial && !ctx.job_sender && x > 0 && y > 0 && x + 1 < w &&
         addr - w >= ctx.slice_first_mb && ctx.mb_zero_direct[addr - 1] && ctx.mb_zero_direct[addr - w] &&
         ctx.mb_zero_direct[addr - w + 1];
}

/// Reads the ref_idx of one list for every entry that uses it; -1 for the others.
template <size_t N>
std::optional<MbError> read_refs(PicCtx& ctx, h264::BitReader& r, const std::array<bool, N>& uses, u32 list,
                                 std::array<i32, N>& out) {
  // All entries of one list are read before the caller reads the other list. Unused entries get
  // -1, which b_partition takes as "list not used".
  const u64 active = list == 0 ? ctx.num_ref_idx_l0_active : ctx.num_ref_idx_l1_active;
  const u64 len = (list == 0 ? ctx.ref_list0 : ctx.ref_list1).size();
  for (size_t i = 0; i < N; ++i) {
    out[i] = -1;
    if (!uses[i]) continue;
    const auto ref = read_ref_idx(r, active, len);
    if (!ref) return MbError{};
    out[i] = *ref;
  }
  return std::nullopt;
}

/// Predicts, stores and motion-compensates one partition of a B macroblock whose mvd pairs were read.
void b_partition(PicCtx& ctx, u64 x, u64 y, const Part& part, u8 shape, u32 index,
                 const std::array<i32, 2>& refs, const std::array<Mv, 2>& mvds, std::span<u8, 256> luma,
                 std::span<u8, 128> chroma) {
  // Lists with a negative ref keep a zero vector. Motion is stored before predict_or_queue, and
  // before the next partition is predicted.
  const Neighbours n = neighbour_motion(ctx, 4 * x + part.x / 4, 4 * y + part.y / 4, part.w / 4);
  std::array<Mv, 2> mv{};
  for (u32 list = 0; list < 2; ++list) {
    if (refs[list] < 0) continue;
    const Mv pred = shaped_pred(shape, index, n, refs[list], list);
    mv[list] = add_mv(pred, mvds[list]);
  }
  ctx.store_motion(x, y, part.x, part.y, part.w, part.h, refs[0], mv[0], refs[1], mv[1]);
  ctx.predict_or_queue(x, y, part.x, part.y, part.w, part.h, refs[0], mv[0], refs[1], mv[1], luma, chroma);
}

}  // namespace

std::optional<MbError> decode_b_inter_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 mb_type) {
  // B macroblocks need both reference lists.
  if (ctx.ref_list0.empty() || ctx.ref_list1.empty()) return MbError{B_NO_REFERENCES};
  const u64 addr = y * ctx.width_mbs + x;
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};

  if (mb_type == 0) {
    // The shortcut applies a direct prediction with both refs 0 and flags this macroblock so its
    // right and lower neighbours can take the same path.
    if (zero_direct_neighbours(ctx, x, y, addr)) {
      DirectPred zero;
      zero.ref_l0 = 0;
      zero.ref_l1 = 0;
      apply_spatial_direct(ctx, x, y, 0, 0, 16, 16, luma, chroma, zero);
      ctx.mb_zero_direct[addr] = 1;
    } else {
      ctx.predict_direct(x, y, 0, 0, 16, 16, luma, chroma);
    }
    // Direct 16x16 allows the 8x8 transform only with direct_8x8_inference.
    return decode_inter_mb_cavlc(ctx, r, x, y, luma, chroma, ctx.direct_8x8_inference != 0, false);
  }

  if (mb_type <= 21) {
    const MbTypeInfo info = *b_mb_type(mb_type);
    const size_t parts = info.parts.size();
    std::array<bool, 2> uses0{}, uses1{};
    for (size_t p = 0; p < parts; ++p) {
      // An entry marked PRED_L1 reads nothing for list 0, and one marked PRED_L0 reads nothing for
      // list 1; others read both.
      uses0[p] = info.pred[p] != PRED_L1;
      uses1[p] = info.pred[p] != PRED_L0;
    }
    std::array<i32, 2> ref0{}, ref1{};
    if (auto e = read_refs(ctx, r, uses0, 0, ref0)) return e;
    if (auto e = read_refs(ctx, r, uses1, 1, ref1)) return e;
    std::array<std::array<Mv, 2>, 2> mvds{};  // [partition][list]
    for (u32 list = 0; list < 2; ++list) {
      for (size_t p = 0; p < parts; ++p) {
        if (!(list == 0 ? uses0[p] : uses1[p])) continue;
        const auto mvd = read_mvd(r);
        if (!mvd) return MbError{};
        mvds[p][list] = *mvd;
      }
    }
    for (size_t p = 0; p < parts; ++p) {
      b_partition(ctx, x, y, info.parts[p], info.shape, static_cast<u32>(p), {ref0[p], ref1[p]}, mvds[p],
                  luma, chroma);
    }
    return decode_inter_mb_cavlc(ctx, r, x, y, luma, chroma, true, false);
  }

  // B_8x8.
  std::array<u32, 4> sub{};
  std::array<SubMbTypeInfo, 4> sub_info{};
  bool any_direct = false;
  for (u32 k = 0; k < 4; ++k) {
    const auto s = r.ue();
    if (!s) return MbError{};
    const auto info = b_sub_mb_type(*s);
    if (!info) return MbError{BAD_B_SUB_MB_TYPE};
    sub[k] = *s;
    sub_info[k] = *info;
    any_direct = any_direct || info->direct;
  }
  std::array<bool, 4> uses0{}, uses1{};
  for (u32 k = 0; k < 4; ++k) {
    uses0[k] = sub_info[k].uses_l0;
    uses1[k] = sub_info[k].uses_l1;
  }
  std::array<i32, 4> ref0{}, ref1{};
  if (auto e = read_refs(ctx, r, uses0, 0, ref0)) return e;
  if (auto e = read_refs(ctx, r, uses1, 1, ref1)) return e;
  // mvd pairs in read order: every list-0 sub-partition, then every list-1 one.
  std::array<std::array<Mv, 4>, 4> mvd0{}, mvd1{};
  for (u32 list = 0; list < 2; ++list) {
    for (u32 k = 0; k < 4; ++k) {
      if (!(list == 0 ? uses0[k] : uses1[k])) continue;
      for (size_t s = 0; s < sub_info[k].parts.size(); ++s) {
        const auto mvd = read_mvd(r);
        if (!mvd) return MbError{};
        (list == 0 ? mvd0 : mvd1)[k][s] = *mvd;
      }
    }
  }
  Neighbours spatial;
  // Spatial-direct neighbours are taken once for the whole macroblock, before any sub-partition
  // stores motion, so every direct 8x8 sees the same neighbours.
  if (ctx.direct_spatial && any_direct) spatial = neighbour_motion(ctx, 4 * x, 4 * y, 4);
  for (u32 k = 0; k < 4; ++k) {
    const u64 ox = 8 * (k % 2), oy = 8 * (k / 2);
    if (sub_info[k].direct) {
      if (ctx.direct_spatial) {
        predict_direct_spatial(ctx, x, y, ox, oy, 8, 8, luma, chroma, spatial);
      } else {
        ctx.predict_direct(x, y, ox, oy, 8, 8, luma, chroma);
      }
      continue;
    }
    for (size_t s = 0; s < sub_info[k].parts.size(); ++s) {
      const Part& sp = sub_info[k].parts[s];
      const Part part{ox + sp.x, oy + sp.y, sp.w, sp.h};
      // Sub-macroblock partitions take the plain median.
      b_partition(ctx, x, y, part, SHAPE_16X16, 0, {ref0[k], ref1[k]}, {mvd0[k][s], mvd1[k][s]}, luma,
                  chroma);
    }
  }
  // 22 stands for B_8x8 in the permission check.
  const bool t8x8_allowed = inter_transform_8x8_permitted(true, 22, sub, ctx.direct_8x8_inference != 0);
  return decode_inter_mb_cavlc(ctx, r, x, y, luma, chroma, t8x8_allowed, false);
}

}  // namespace tovrane::mb16

// Intra macroblocks of CABAC slices: I_PCM with the engine restart, Intra_16x16 and I_NxN (4x4 or 8x8), with
// their residual decoded in line under the intra coded_block_flag rule.

#include <cstring>

#include "h264/bit_reader.h"
#include "h264/mb16/cabac_slice.h"

namespace tovrane::mb16 {

namespace {

// Message of the error returned when an mb_qp_delta brings QP to 0 while lossless coding is
// allowed.
constexpr std::string_view kLossless = "transform-bypass (lossless) macroblock";

/// A level buffer of the picture context, allocated zeroed when its slot is empty.
template <typename T>
std::unique_ptr<T> take_buffer(PicCtx::Scratch<T>& slot) {
  // An empty slot yields a new value-initialised buffer. Otherwise the buffer is moved out, and
  // the slot stays null until the caller moves it back.
  if (!slot.p) return std::make_unique<T>();
  return std::move(slot.p);
}

/// Whether the neighbour may feed sample prediction: in the slice and, under constrained intra prediction,
/// not inter (tested on its block next to the macroblock's top-left block).
struct IntraAvail {
  bool top = false;
  bool left = false;
};

IntraAvail intra_availability(const PicCtx& ctx, const CabacMbPos& p) {
  // Width of the picture in 4x4 blocks, the row stride of blk_inter. For width_mbs 10 and the
  // macroblock at (2, 3), the block above its top-left block is (4*3-1)*40+8 = 448 and the block
  // to its left is 12*40+7 = 487.
  const u64 w4 = 4 * ctx.width_mbs;
  IntraAvail a{p.n.top, p.n.left};
  // Without constrained intra prediction, the slice availability in p.n is used as it stands.
  if (ctx.constrained_intra_pred != 0) {
    if (a.top && ctx.blk_inter[(4 * p.y - 1) * w4 + 4 * p.x] != 0) a.top = false;
    if (a.left && ctx.blk_inter[4 * p.y * w4 + 4 * p.x - 1] != 0) a.left = false;
  }
  return a;
}

/// The neighbours' DC flag words; an unavailable one reads as all blocks coded.
u64 intra_neighbour_dc(const PicCtx& ctx, const MbNeighbours& n) {
  // Only an available neighbour's address indexes cabac_dc_flags. The callers test bit 1 for luma
  // DC and bits 7 and 8 for the chroma DC blocks.
  return pack_dc_flags(true, n.top ? ctx.cabac_dc_flags[n.top_addr] : u16{0xFFFF}, true,
                       n.left ? ctx.cabac_dc_flags[n.left_addr] : u16{0xFFFF});
}

/// mb_qp_delta of an intra macroblock, with the refusal of lossless macroblocks.
std::optional<MbError> read_qp_delta(CabacEngine& e, PicCtx& ctx, i32& prev_qp_delta) {
  // decode_mb_qp_delta also stores the delta in prev_qp_delta, which picks the first-bin context
  // of the next macroblock's mb_qp_delta.
  ctx.qp = apply_qp_delta(ctx.qp, e.decode_mb_qp_delta(prev_qp_delta));
  ++ctx.qp_delta_count;
  // The test comes after the delta is applied, so on this error the bins are consumed and ctx.qp
  // already holds 0.
  if (ctx.qp == 0 && ctx.lossless_allowed != 0) return MbError{kLossless};
  return std::nullopt;
}

/// Chroma DC blocks (chroma value 1 or 2) and AC blocks (2) into `dc` and `ac`, counts into `counts[16..23]`.
void decode_intra_chroma(CabacEngine& e, CountCache& cache, u16& dc_flags, u64 neighbour_dc, u32 chroma,
                         ChromaDc& dc, ChromaAc& ac, u8* counts) {
  // A chroma value of 0 leaves dc, ac, dc_flags and the chroma cache entries untouched.
  if (chroma == 0) return;
  for (u32 plane = 0; plane < 2; ++plane) {
    // Bit 7 marks a coded Cb DC block and bit 8 a coded Cr DC block, and each plane's four levels
    // go to dc[4*plane]. dc is not cleared here, so the caller passes it zeroed.
    const u32 bit = 7 + plane;
    if (decode_residual_block_of<3>(e, dc_block_ctx_inc(neighbour_dc, bit, true), dc.data() + 4 * plane) !=
        0) {
      dc_flags = static_cast<u16>(dc_flags | (1u << bit));
    }
  }
  // Chroma 1 carries DC levels only: ac is not written, and the chroma cache entries keep 255.
  if (chroma != 2) return;
  ac.fill(0);
  for (u32 blk = 16; blk < 24; ++blk) {
    // Blocks 16 to 19 are Cb and 20 to 23 are Cr. Each count goes into the cache at once, so the
    // next block's coded_block_flag context sees it.
    const u32 at = COUNT_CACHE_POS[blk];
    const u8 count = static_cast<u8>(
        decode_residual_block_of<4>(e, coded_block_ctx_inc(cache, at, true), ac.data() + 16 * (blk - 16)));
    cache[at] = count;
    counts[blk] = count;
  }
}

/// The per-slice count record of the macroblock from its own cache entries (255 = not decoded = 0).
std::array<u8, 24> record_from_cache(const CountCache& cache) {
  const auto v = [&](u32 i) { return cache[i] == 255 ? u8{0} : cache[i]; };
  std::array<u8, 24> r{};
  // The cache is eight entries wide, with luma block (x, y) at 9 + 8*y + x. For example, raster
  // block 5 (x 1, y 1) reads entry 18.
  for (u32 y = 0; y < 4; ++y) {
    for (u32 x = 0; x < 4; ++x) r[4 * y + x] = v(9 + 8 * y + x);
  }
  // Cache positions of Cb0, Cb1, Cr0, Cr1, Cb2, Cb3, Cr2 and Cr3, giving the record layout that
  // fill_count_cache reads back for neighbours.
  const std::array<u8, 8> chroma = {14, 15, 38, 39, 22, 23, 46, 47};
  for (u32 i = 0; i < 8; ++i) r[16 + i] = v(chroma[i]);
  return r;
}

void fill_cache(CountCache& cache, const PicCtx& ctx, const MbNeighbours& n) {
  fill_count_cache(cache, n.top ? &ctx.cabac_coeff_counts[n.top_addr] : nullptr,
                   n.left ? &ctx.cabac_coeff_counts[n.left_addr] : nullptr);
}

std::optional<MbError> decode_pcm(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, i32& prev_qp_delta) {
  const u64 at = e.pcm_offset();
  // The first test keeps e.len - at from wrapping. A stream too short for the 384 sample bytes
  // gives a default MbError.
  if (at > e.len || e.len - at < 384) return MbError{};
  h264::BitReader r(std::span<const u8>(e.data + at, 384));
  if (auto err = read_pcm_mb(r, ctx, p.x, p.y)) return err;
  // The arithmetic engine restarts on the byte after the samples, so the next syntax element is
  // decoded from there.
  e.start(e.data, e.len, at + 384);
  // Deblocked with qP 0; the running QPY still predicts the next mb_qp_delta.
  ctx.mb_qp[p.addr] = 0;
  ctx.cabac_mb_class[p.addr] = 25;
  ctx.cabac_chroma_mode[p.addr] = 0;
  // 47 is luma bits 0 to 3 plus chroma value 2, so neighbours' coded_block_pattern contexts see
  // every block coded. 0x182 sets luma DC bit 1 and chroma DC bits 7 and 8, and the count of 16
  // marks every block as holding coefficients.
  ctx.cabac_cbp[p.addr] = 47;
  ctx.cabac_dc_flags[p.addr] = 0x182;
  ctx.cabac_coeff_counts[p.addr].fill(16);
  // No mb_qp_delta is read, so the next one starts from the zero-delta context.
  prev_qp_delta = 0;
  return std::nullopt;
}

std::optional<MbError> decode_i16x16(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                     i32& prev_qp_delta) {
  // mb_type runs from 1 to 24 and equals 1 + mode + 4*chroma + 12*luma. For mb_type 18: 17 % 4
  // gives mode 1, (17 % 12) / 4 gives chroma 1, and the AC flag is set, so the stored pattern is
  // 16 + 15 = 31.
  const u8 pred_mode = static_cast<u8>((mb_type - 1) % 4);
  const u32 chroma = ((mb_type - 1) % 12) / 4;
  const bool luma_ac = mb_type >= 13;
  // intra_chroma_pred_mode precedes mb_qp_delta, which this type always carries, and then the
  // residual.
  const u8 chroma_mode = static_cast<u8>(e.decode_intra_chroma_pred_mode(chroma_pred_ctx_inc(ctx, p.n)));
  ctx.cabac_chroma_mode[p.addr] = chroma_mode;
  ctx.cabac_mb_class[p.addr] = 2;
  ctx.cabac_cbp[p.addr] = static_cast<u8>(16 * chroma + (luma_ac ? 15 : 0));

  CountCache cache;
  fill_cache(cache, ctx, p.n);
  const u64 neighbour_dc = intra_neighbour_dc(ctx, p.n);
  if (auto err = read_qp_delta(e, ctx, prev_qp_delta)) return err;
  const u8 qp = ctx.qp;

  u16 dc_flags = 0;
  std::array<i32, 16> dc_levels{};
  // Luma DC uses category 0 with the context of bit 1. Its levels arrive in zig-zag scan order and
  // are moved to raster order before the inverse DC transform.
  if (decode_residual_block_of<0>(e, dc_block_ctx_inc(neighbour_dc, 1, true), dc_levels.data()) != 0)
    dc_flags |= 2;
  std::array<i32, 16> dc_raster{};
  for (u32 k = 0; k < 16; ++k) dc_raster[h264::ZIGZAG_4X4[k]] = dc_levels[k];
  // w0 is the first weight of the first 4x4 scaling list when scaling matrices are on and present,
  // else the flat value 16.
  const u32 w0 = ctx.scaling_4x4_on != 0 && ctx.dequant ? ctx.dequant->weight_scale_4x4[0][0] : 16;
  const std::array<i32, 16> dc = luma_dc_transform(dc_raster, qp, static_cast<i32>(w0) * norm_adjust_dc(qp));

  // Only read when the macroblock carries AC levels.
  std::array<i32, 256> ac;
  // Without luma AC, ac is never filled: each block gets count 0 and reconstruction receives a
  // null pointer.
  if (luma_ac) ac.fill(0);
  u16 ac_mask = 0;
  const u64 w4 = 4 * ctx.width_mbs;
  for (u32 blk = 0; blk < 16; ++blk) {
    // Blocks are parsed in block index order, so each coded_block_flag context finds its left and
    // top neighbours already in the cache. Levels and ac_mask bits go by raster position.
    const u32 r = BLK_RASTER[blk];
    const u32 at = COUNT_CACHE_POS[blk];
    u8 count = 0;
    if (luma_ac) {
      count = static_cast<u8>(
          decode_residual_block_of<1>(e, coded_block_ctx_inc(cache, at, true), ac.data() + 16 * r));
      if (count != 0) ac_mask = static_cast<u16>(ac_mask | (1u << r));
    }
    cache[at] = count;
    ctx.blk_total_coeff[(4 * p.y + r / 4) * w4 + 4 * p.x + r % 4] = count;
  }

  // Zeroed here because decode_intra_chroma does not clear DC levels.
  ChromaDc chroma_dc{};
  ChromaAc chroma_ac;  // zeroed by decode_intra_chroma when it is read
  // Only entries 16 to 23 are filled; reconstruction takes them as the chroma AC counts.
  std::array<u8, 24> counts{};
  decode_intra_chroma(e, cache, dc_flags, neighbour_dc, chroma, chroma_dc, chroma_ac, counts.data());

  const IntraAvail avail = intra_availability(ctx, p);
  ctx.recon_intra_16x16_mb(p.x, p.y, pred_mode, avail.top, avail.left, luma_ac ? &ac : nullptr, ac_mask, dc,
                           qp);
  ctx.recon_intra_chroma_cabac(p.x, p.y, chroma_mode, chroma_dc, chroma == 2 ? &chroma_ac : nullptr,
                               std::span<const u8, 8>(counts.data() + 16, 8), static_cast<u8>(chroma),
                               avail.top, avail.left);
  // Records read by later macroblocks are written only after reconstruction, on the path that
  // returned no error.
  ctx.mb_qp[p.addr] = qp;
  ctx.cabac_dc_flags[p.addr] = dc_flags;
  ctx.cabac_coeff_counts[p.addr] = record_from_cache(cache);
  return std::nullopt;
}

std::optional<MbError> decode_inxn(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, i32& prev_qp_delta) {
  ctx.cabac_mb_class[p.addr] = 0;
  // The flag is read only when the picture parameters enable the 8x8 transform. any_transform_8x8
  // only ever gains the bit.
  const bool t8 =
      ctx.transform_8x8_mode != 0 && e.decode_decision(399 + transform_8x8_ctx_inc(ctx, p.n)) != 0;
  ctx.mb_transform_8x8[p.addr] = t8 ? 1 : 0;
  ctx.any_transform_8x8 = static_cast<u8>(ctx.any_transform_8x8 | (t8 ? 1 : 0));

  const IntraAvail avail = intra_availability(ctx, p);
  std::array<u8, 16> modes;
  modes.fill(2);
  // Modes come before the chroma mode and coded_block_pattern, as in the syntax. The call
  // overwrites all 16 entries of modes.
  decode_intra_nxn_modes(e, ctx, p.x, p.y, p.n.left, p.n.top, t8, modes);
  const u8 chroma_mode = static_cast<u8>(e.decode_intra_chroma_pred_mode(chroma_pred_ctx_inc(ctx, p.n)));
  ctx.cabac_chroma_mode[p.addr] = chroma_mode;
  const u8 cbp = e.decode_cbp(p.n.top, p.n.top ? ctx.cabac_cbp[p.n.top_addr] : u8{0}, p.n.left,
                              p.n.left ? ctx.cabac_cbp[p.n.left_addr] : u8{0});
  ctx.cabac_cbp[p.addr] = cbp;
  const u32 cbp_luma = cbp & 15, chroma = cbp >> 4;

  CountCache cache;
  fill_cache(cache, ctx, p.n);
  // Taken from the picture context; an error below leaves the slots empty, which releases them.
  auto buf4 = take_buffer(ctx.coeff_buf_4x4);
  auto buf8 = take_buffer(ctx.coeff_buf_8x8);
  auto buf_ac = take_buffer(ctx.coeff_buf_chroma_ac);
  ChromaDc chroma_dc{};
  std::array<u8, 24> counts{};
  u16 dc_flags = 0;

  // mb_qp_delta is present only when some residual is coded.
  if (cbp != 0) {
    const u64 neighbour_dc = intra_neighbour_dc(ctx, p.n);
    if (auto err = read_qp_delta(e, ctx, prev_qp_delta)) return err;
    for (u32 b8 = 0; b8 < 4; ++b8) {
      if (((cbp_luma >> b8) & 1) == 0) {
        // An uncoded 8x8 block writes count 0 at its four cache positions for the contexts of
        // later blocks.
        for (u32 i = 0; i < 4; ++i) cache[COUNT_CACHE_POS[4 * b8 + i]] = 0;
        continue;
      }
      if (t8) {
        std::array<i32, 64>& levels = (*buf8)[b8];
        levels.fill(0);
        // Category 5 has no coded_block_flag, so the increment 0 is unused. The single count is
        // copied to all four 4x4 positions of the 8x8 block.
        const u8 count = static_cast<u8>(decode_residual_block_of<5>(e, 0, levels.data()));
        for (u32 i = 0; i < 4; ++i) {
          cache[COUNT_CACHE_POS[4 * b8 + i]] = count;
          counts[4 * b8 + i] = count;
        }
        continue;
      }
      // Each 8x8 block's four 4x4 level sets are contiguous in buf4, 16 levels apiece in block
      // index order.
      std::memset(buf4->data() + 64 * b8, 0, 64 * sizeof(i32));
      for (u32 blk = 4 * b8; blk < 4 * b8 + 4; ++blk) {
        const u32 at = COUNT_CACHE_POS[blk];
        const u8 count = static_cast<u8>(
            decode_residual_block_of<2>(e, coded_block_ctx_inc(cache, at, true), buf4->data() + 16 * blk));
        cache[at] = count;
        counts[blk] = count;
      }
    }
    decode_intra_chroma(e, cache, dc_flags, neighbour_dc, chroma, chroma_dc, *buf_ac, counts.data());
  } else {
    // No mb_qp_delta is read here, so the next one uses its zero-delta context. The chroma cache
    // entries keep 255.
    prev_qp_delta = 0;
    for (u32 blk = 0; blk < 16; ++blk) cache[COUNT_CACHE_POS[blk]] = 0;
  }
  const u8 qp = ctx.qp;
  ctx.mb_qp[p.addr] = qp;
  ctx.cabac_dc_flags[p.addr] = dc_flags;
  ctx.cabac_coeff_counts[p.addr] = record_from_cache(cache);

  const u64 w4 = 4 * ctx.width_mbs;
  const auto blk_at = [&](u32 r) { return (4 * p.y + r / 4) * w4 + 4 * p.x + r % 4; };
  if (t8) {
    for (u32 b = 0; b < 4; ++b) {
      // b is the raster index of the 8x8 block. For b 3, x4 and y4 lie 2 past the macroblock
      // origin, and modes[10] is the mode of its top-left 4x4 block. Blocks 2 and 3 always have a
      // top neighbour inside the macroblock, and blocks 1 and 3 a left one.
      const u64 x4 = 4 * p.x + 2 * (b % 2), y4 = 4 * p.y + 2 * (b / 2);
      const bool coded = ((cbp_luma >> b) & 1) != 0;
      ctx.recon_intra_8x8_block(x4, y4, modes[8 * (b / 2) + 2 * (b % 2)], b > 1 || avail.top,
                                (b % 2) != 0 || avail.left, coded ? &(*buf8)[b] : nullptr, qp);
      // Decoded at once: block 2 takes block 1 as its top-right neighbour.
      for (u32 i = 0; i < 4; ++i) {
        const u32 r = BLK_RASTER[4 * b + i];
        // Every 4x4 block of the 8x8 block gets the count stored at its first block index.
        ctx.blk_total_coeff[blk_at(r)] = counts[4 * b];
        ctx.blk_decoded[blk_at(r)] = 1;
      }
    }
  } else {
    std::array<BlockPlan, 16> plans;
    const u32 w0 = ctx.scaling_4x4_on != 0 && ctx.dequant ? ctx.dequant->weight_scale_4x4[0][0] : 16;
    plan_luma_blocks(plans, ctx.scaling_4x4_on, static_cast<i32>(w0), *buf4,
                     std::span<const u8, 16>(counts.data(), 16), qp);
    const DequantFactors factors = ctx.dequant_4x4(qp, 0);
    // Reconstruction follows block index order, so each block's left and top neighbours are
    // finished before it is predicted. plans are indexed by block index, modes by raster position.
    for (u32 blk = 0; blk < 16; ++blk) {
      const u32 r = BLK_RASTER[blk];
      const u32 bx = r % 4, by = r / 4;
      ctx.recon_intra_4x4_block(4 * p.x + bx, 4 * p.y + by, modes[r], by > 0 || avail.top,
                                bx > 0 || avail.left, plans[blk], *buf4, factors);
    }
    for (u32 blk = 0; blk < 16; ++blk) {
      ctx.blk_total_coeff[blk_at(BLK_RASTER[blk])] = counts[blk];
      ctx.blk_decoded[blk_at(BLK_RASTER[blk])] = 1;
    }
  }
  ctx.recon_intra_chroma_cabac(p.x, p.y, chroma_mode, chroma_dc, chroma == 2 ? buf_ac.get() : nullptr,
                               std::span<const u8, 8>(counts.data() + 16, 8), static_cast<u8>(chroma),
                               avail.top, avail.left);
  // The buffers go back to the picture context for reuse by the next macroblock.
  ctx.coeff_buf_4x4.p = std::move(buf4);
  ctx.coeff_buf_8x8.p = std::move(buf8);
  ctx.coeff_buf_chroma_ac.p = std::move(buf_ac);
  return std::nullopt;
}

}  // namespace

std::optional<MbError> decode_intra_mb_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                             i32& prev_qp_delta) {
  // Intra prediction reads neighbouring samples: everything queued or pending must be in the picture first.
  ctx.drain_jobs();
  if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
  ctx.mb_motion_class[p.addr] = 0;
  // As decode_intra_mb_type returns them, 25 is I_PCM, 0 is I_NxN and 1 to 24 are the Intra_16x16
  // types.
  if (mb_type == 25) return decode_pcm(e, ctx, p, prev_qp_delta);
  if (mb_type != 0) return decode_i16x16(e, ctx, p, mb_type, prev_qp_delta);
  return decode_inxn(e, ctx, p, prev_qp_delta);
}

}  // namespace tovrane::mb16

// CAVLC residual blocks, the coefficient-count caches that give nC, and the chroma of intra macroblocks.

#include <bit>

#include "h264/bit_reader.h"
#include "h264/mb16/cavlc.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/tables.h"

namespace tovrane::mb16 {

namespace {

/// The next 32 bits without consuming them; bytes past the end read as 0.
u32 peek32(const h264::BitReader& r) {
  // Five bytes, starting at the one holding the position, form a 40-bit value. Shifting right by 8
  // - pos % 8 leaves the 32 bits from pos at the bottom, and the cast drops the bits already read.
  // At pos 13, bytes 1..5 are loaded and shifted by 3.
  const u64 pos = r.pos(), byte = pos / 8;
  u64 v = 0;
  for (u64 i = 0; i < 5; ++i) v = (v << 8) | (byte + i < r.len() ? r.data()[byte + i] : 0);
  return static_cast<u32>(v >> (8 - pos % 8));
}

bool skip(h264::BitReader& r, u32 n) {
  return n == 0 || r.u(n).has_value();
}

/// A value << 4 | length entry looked up by the top `bits` of the next 32; empty when no code matches.
std::optional<u32> read_vlc(h264::BitReader& r, const u8* table, u32 bits) {
  const u8 e = table[peek32(r) >> (32 - bits)];
  // Bits are consumed only for a nonzero length, so a failed lookup leaves the position unchanged.
  if ((e & 15) == 0 || !skip(r, e & 15)) return std::nullopt;
  return e >> 4;
}

u16 coeff_token_entry(u32 next, i32 nc) {
  // An nC below 0 uses the chroma DC table on the top 8 bits. Otherwise nC, clamped to 16, picks a
  // table read on the top 16, 14, 10 or 6 bits.
  if (nc < 0) return COEFF_TOKEN_CHROMA_DC[next >> 24];
  switch (COEFF_TOKEN_CLASS[std::min(nc, 16)]) {
    case 0:
      return COEFF_TOKEN_0[next >> 16];
    case 1:
      return COEFF_TOKEN_1[next >> 18];
    case 2:
      return COEFF_TOKEN_2[next >> 22];
    default:
      return COEFF_TOKEN_3[next >> 26];
  }
}

/// Levels (clause 9.2.2): levelVal[0] is the highest-frequency coefficient.
bool read_levels(h264::BitReader& r, u32 total, u32 trailing_ones, std::array<i32, 16>& level) {
  for (u32 i = 0; i < trailing_ones; ++i) {
    const auto sign = r.flag();
    if (!sign) return false;
    level[i] = *sign ? -1 : 1;
  }
  // suffixLength starts at 1 only when there are more than ten coefficients and fewer than three
  // trailing ones.
  u32 suffix_length = total > 10 && trailing_ones < 3 ? 1 : 0;
  for (u32 i = trailing_ones; i < total; ++i) {
    const u32 next = peek32(r);
    // 32 zero bits: no conforming level is that long, and its suffix would not fit.
    if (next == 0) return false;
    const u32 prefix = static_cast<u32>(std::countl_zero(next));
    // The prefix zeros and the 1 that ends them are consumed together.
    if (!skip(r, prefix + 1)) return false;
    const u32 suffix_size = prefix == 14 && suffix_length == 0 ? 4
                            : prefix >= 15                     ? prefix - 3
                                                               : suffix_length;
    u32 suffix = 0;
    if (suffix_size > 0) {
      const auto v = r.u(suffix_size);
      if (!v) return false;
      suffix = *v;
    }
    // Below 2^30 for every prefix up to 31, so the sums stay within u32 and the level within i32.
    u32 code = (std::min<u32>(15, prefix) << suffix_length) + suffix;
    if (prefix >= 15 && suffix_length == 0) code += 15;
    if (prefix >= 16) code += (1u << (prefix - 3)) - 4096;
    // The first level after fewer than three trailing ones cannot be +1 or -1, so its code is
    // raised by 2.
    if (i == trailing_ones && trailing_ones < 3) code += 2;
    // Even codes give positive levels and odd codes negative ones: 0 is +1, 1 is -1, 2 is +2. With
    // suffixLength 0 and prefix 2, a first level after one trailing one has code 2 + 2 = 4 and is
    // +3.
    level[i] = code % 2 == 0 ? static_cast<i32>((code + 2) >> 1) : -static_cast<i32>((code + 1) >> 1);
    // suffix_length is raised before the threshold test, so suffix_length - 1 below never wraps.
    if (suffix_length == 0) suffix_length = 1;
    const u32 magnitude = static_cast<u32>(level[i] < 0 ? -level[i] : level[i]);
    // With suffixLength 1 the threshold is 3, so a magnitude of 4 moves it to 2.
    if (magnitude > (3u << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }
  return true;
}

}  // namespace

std::optional<u32> read_residual_block_cavlc(h264::BitReader& r, i32 nc, u32 max_coeff, i32* levels) {
  // The chroma DC tables only know blocks of 4 (4:2:0).
  if (max_coeff > 16 || (nc < 0 && max_coeff != 4)) h264::fatal("CAVLC block of an unsupported size");
  // The block is cleared first, so positions without a level, and a block with no coefficients,
  // read as 0.
  for (u32 k = 0; k < max_coeff; ++k) levels[k] = 0;
  const u16 token = coeff_token_entry(peek32(r), nc);
  // Bits 0..4 hold the code length, bits 5..6 the trailing ones and the rest TotalCoeff.
  const u32 length = token & 31, trailing_ones = (token >> 5) & 3, total = token >> 7;
  if (length == 0 || !skip(r, length)) return std::nullopt;
  if (total == 0) return 0u;
  if (total > max_coeff) return std::nullopt;
  std::array<i32, 16> level{};
  if (!read_levels(r, total, trailing_ones, level)) return std::nullopt;
  u32 zeros_left = 0;
  if (total < max_coeff) {
    // total_zeros is absent when the block is full; its table is chosen by TotalCoeff - 1.
    const auto tz = nc < 0 ? read_vlc(r, TOTAL_ZEROS_CHROMA_DC[total - 1].data(), 3)
                           : read_vlc(r, TOTAL_ZEROS_4X4[total - 1].data(), 9);
    if (!tz) return std::nullopt;
    zeros_left = *tz;
  }
  // Levels and zeros must fit in the block, else a level would land past its end.
  if (total + zeros_left > max_coeff) return std::nullopt;
  std::array<u32, 16> run{};
  // run_before is read for every level but the last, and only while zeros remain; the last level
  // takes the zeros left over.
  for (u32 i = 0; i + 1 < total; ++i) {
    if (zeros_left > 0) {
      const auto rb = read_vlc(r, RUN_BEFORE[std::min<u32>(zeros_left, 7) - 1].data(), 11);
      // A run longer than the zeros left is rejected, so zeros_left never wraps.
      if (!rb || *rb > zeros_left) return std::nullopt;
      run[i] = *rb;
      zeros_left -= *rb;
    }
  }
  run[total - 1] = zeros_left;
  u32 pos = 0;
  // Levels go in from the lowest frequency up, each after its run. With levels {a, b}, total_zeros
  // 1 and run[0] 1, b lands at position 0 and a at position 2.
  for (u32 i = total; i-- > 0;) {
    pos += run[i];
    levels[pos] = level[i];
    ++pos;
  }
  return total;
}

// Top cells 1..4 come from the bottom 4x4 row of the macroblock above, and left cells 5, 10, 15,
// 20 from the left macroblock's rightmost column. A neighbour outside the picture or slice gives
// COUNT_UNAVAILABLE, and an index past the grid reads 0.
void PicCtx::coeff_count_pred(u64 x, u64 y) {
  const u64 addr = y * width_mbs + x, w4 = 4 * width_mbs;
  const bool up = y > 0 && addr - width_mbs >= slice_first_mb;
  const bool left = x > 0 && addr - 1 >= slice_first_mb;
  auto at = [&](u64 k) -> u8 { return k < blk_total_coeff.size() ? blk_total_coeff[k] : 0; };
  for (u64 i = 0; i < 4; ++i) {
    coeff_cache_luma[1 + i] = up ? at((4 * y - 1) * w4 + 4 * x + i) : COUNT_UNAVAILABLE;
    coeff_cache_luma[(1 + i) * 5] = left ? at((4 * y + i) * w4 + 4 * x - 1) : COUNT_UNAVAILABLE;
  }
}

// This works as for luma, with 3x3 caches: cells 1 and 2 on top and cells 3 and 6 on the left,
// filled from grids two blocks per macroblock wide.
void PicCtx::coeff_count_pred_chroma(u64 x, u64 y) {
  const u64 addr = y * width_mbs + x, w2 = 2 * width_mbs;
  const bool up = y > 0 && addr - width_mbs >= slice_first_mb;
  const bool left = x > 0 && addr - 1 >= slice_first_mb;
  auto fill = [&](std::array<u8, 9>& cache, const std::vector<u8>& counts) {
    auto at = [&](u64 k) -> u8 { return k < counts.size() ? counts[k] : 0; };
    for (u64 i = 0; i < 2; ++i) {
      cache[1 + i] = up ? at((2 * y - 1) * w2 + 2 * x + i) : COUNT_UNAVAILABLE;
      cache[(1 + i) * 3] = left ? at((2 * y + i) * w2 + 2 * x - 1) : COUNT_UNAVAILABLE;
    }
  };
  fill(coeff_cache_cb, cb_coeff_count);
  fill(coeff_cache_cr, cr_coeff_count);
}

std::optional<MbError> decode_chroma_residual_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y,
                                                    u32 cbp_chroma, u32 chroma_pred_mode) {
  const u8 qpc = chroma_qp(ctx.qp, ctx.chroma_qp_offset);
  const u64 addr = y * ctx.width_mbs + x, w4 = 4 * ctx.width_mbs, top_left = 4 * y * w4 + 4 * x;
  const bool ci = ctx.constrained_intra_pred != 0;
  // Sample availability follows the same rule as the intra decoder's neighbours, constrained intra
  // prediction included.
  const bool top =
      y > 0 && addr - ctx.width_mbs >= ctx.slice_first_mb && !(ci && ctx.blk_inter[top_left - w4]);
  const bool left = x > 0 && addr - 1 >= ctx.slice_first_mb && !(ci && ctx.blk_inter[top_left - 1]);
  ChromaDc dc{};
  ChromaAc ac{};
  u16 mask = 0;
  // Any nonzero pattern codes both DC blocks, Cb then Cr, ahead of every AC block.
  if (cbp_chroma != 0) {
    for (u32 c = 0; c < 2; ++c) {
      std::array<i32, 4> levels;
      if (!read_residual_block_cavlc(r, NC_CHROMA_DC, 4, levels.data())) return MbError{};
      const u32 w = ctx.scaling_4x4_on && ctx.dequant ? ctx.dequant->weight_scale_4x4[1 + c][0] : 16;
      const std::array<i32, 4> v =
          chroma_dc_transform(levels, qpc, static_cast<i32>(w) * norm_adjust_dc(qpc));
      for (u32 k = 0; k < 4; ++k) dc[4 * c + k] = v[k];
    }
  }
  // Only pattern 2 carries AC, so only then are the chroma caches filled.
  if (cbp_chroma == 2) {
    ctx.coeff_count_pred_chroma(x, y);
    const u64 w2 = 2 * ctx.width_mbs;
    for (u32 c = 0; c < 2; ++c) {
      std::array<u8, 9>& cache = c == 0 ? ctx.coeff_cache_cb : ctx.coeff_cache_cr;
      std::vector<u8>& counts = c == 0 ? ctx.cb_coeff_count : ctx.cr_coeff_count;
      for (u32 k = 0; k < 4; ++k) {
        // Block k maps to cells 4, 5, 7 and 8; cell - 1 is its left neighbour and cell - 3 its
        // upper one.
        const u32 cell = (1 + k / 2) * 3 + 1 + k % 2;
        const i32 nc = predict_nc(cache[cell - 1], cache[cell - 3]);
        const auto total = read_residual_block_cavlc(r, nc, 15, ac.data() + 64 * c + 16 * k);
        if (!total) return MbError{};
        cache[cell] = static_cast<u8>(*total);
        counts[(2 * y + k / 2) * w2 + 2 * x + k % 2] = static_cast<u8>(*total);
        if (*total != 0) mask |= static_cast<u16>(1u << (8 * c + k));
      }
    }
  }
  // The ue(v) mode is clamped to fit a u8.
  ctx.recon_intra_chroma_mb(x, y, static_cast<u8>(std::min<u32>(chroma_pred_mode, 255)), top, left,
                            mask ? &ac : nullptr, mask, dc, qpc);
  return std::nullopt;
}

}  // namespace tovrane::mb16

// CABAC residual blocks: coded_block_flag, significance map and levels, and the count cache that gives the
// coded_block_flag contexts of the blocks after them.

#include <algorithm>
#include <cstring>

#include "h264/mb16/cabac.h"

namespace tovrane::mb16 {

namespace {

// coeffs is the number of scan positions; the other fields are ctxIdx bases into the engine's
// state array.
struct BlockCat {
  u16 coded_flag;
  u16 sig;
  u16 last;
  u16 abs;
  u8 coeffs;
};

// Frame-coded ctxIdx bases per ctxBlockCat; category 5 has no coded_block_flag.
constexpr std::array<BlockCat, 6> CATS = {{
    {85, 105, 166, 227, 16},
    {89, 120, 181, 237, 15},
    {93, 134, 195, 247, 16},
    {97, 149, 210, 257, 4},
    {101, 152, 213, 266, 15},
    {0, 402, 417, 426, 64},
}};

}  // namespace

/// The engine works on a local copy of its arithmetic state, written back once.
template <u32 CAT>
u32 decode_residual_block_of(CabacEngine& eng, u32 cbf_inc, i32* levels) {
  constexpr BlockCat c = CATS[CAT];
  constexpr u32 n = c.coeffs;
  u8* const st = eng.states.data();
  // Both returns copy the local arithmetic state back into the engine, while context states are
  // updated in place through st.
  CabacArith a = eng;
  if constexpr (CAT != 5) {
    // An uncoded block returns 0 and writes no levels, so callers clear their buffers beforehand.
    if (a.decision(st[c.coded_flag + cbf_inc]) == 0) {
      static_cast<CabacArith&>(eng) = a;
      return 0;
    }
  }

  // Significant scan positions in increasing order.
  std::array<u8, 64> sig_pos;
  u32 count = 0;
  u32 k = 0;
  // The last position has no significance bin: k + 1 == n after the loop only when no last flag
  // ended it. For a chroma DC block (n 4) with position 0 significant but not last and positions 1
  // and 2 not significant, position 3 is added.
  for (; k + 1 < n; ++k) {
    const u32 sig_inc = CAT == 5 ? SIG_8X8_CTX_INC[k] : k;
    if (a.decision(st[c.sig + sig_inc]) != 0) {
      sig_pos[count++] = static_cast<u8>(k);
      const u32 last_inc = CAT == 5 ? LAST_8X8_CTX_INC[k] : k;
      if (a.decision(st[c.last + last_inc]) != 0) break;
    }
  }
  // Without a last flag the final coefficient is significant.
  if (k + 1 == n) sig_pos[count++] = static_cast<u8>(n - 1);

  // The greater-than-one context increment stops at 3 for chroma DC and at 4 for the other
  // categories.
  constexpr u32 gt1_cap = CAT == 3 ? 3 : 4;
  u8* const abs_ctx = st + c.abs;
  u32 eq1 = 0;
  u32 gt1 = 0;
  // Levels are decoded in reverse scan order. The first-bin context is 1 plus the number of levels
  // equal to 1 so far, capped at 4, and becomes 0 once any level exceeded 1. The later bins use 5
  // plus the capped count of larger levels.
  for (u32 i = count; i-- > 0;) {
    const u32 inc0 = gt1 != 0 ? 0 : std::min(4u, 1 + eq1);
    u32 abs_minus1 = 0;
    if (a.decision(abs_ctx[inc0]) == 0) {
      ++eq1;
    } else {
      u8& ctx = abs_ctx[5 + std::min(gt1, gt1_cap)];
      abs_minus1 = 1;
      while (abs_minus1 < 14 && a.decision(ctx) != 0) ++abs_minus1;
      // After 14 context-coded bins the remainder comes from a bypass-coded suffix.
      if (abs_minus1 == 14) abs_minus1 += a.decode_bypass_suffix(0);
      ++gt1;
    }
    const i32 level = static_cast<i32>(abs_minus1 + 1);
    // The sign is one bypass bin; a level of 1 with sign bin 1 is stored as -1 at its scan
    // position.
    levels[sig_pos[i]] = a.decode_bypass() != 0 ? -level : level;
  }
  static_cast<CabacArith&>(eng) = a;
  // At least one position is significant in a decoded block, so 0 comes only from the uncoded
  // path.
  return count;
}

template u32 decode_residual_block_of<0>(CabacEngine&, u32, i32*);
template u32 decode_residual_block_of<1>(CabacEngine&, u32, i32*);
template u32 decode_residual_block_of<2>(CabacEngine&, u32, i32*);
template u32 decode_residual_block_of<3>(CabacEngine&, u32, i32*);
template u32 decode_residual_block_of<4>(CabacEngine&, u32, i32*);
template u32 decode_residual_block_of<5>(CabacEngine&, u32, i32*);

// Runtime dispatch to the six instantiations; any other category is fatal.
u32 decode_residual_block(CabacEngine& e, u32 cat, u32 cbf_inc, i32* levels) {
  switch (cat) {
    case 0:
      return decode_residual_block_of<0>(e, cbf_inc, levels);
    case 1:
      return decode_residual_block_of<1>(e, cbf_inc, levels);
    case 2:
      return decode_residual_block_of<2>(e, cbf_inc, levels);
    case 3:
      return decode_residual_block_of<3>(e, cbf_inc, levels);
    case 4:
      return decode_residual_block_of<4>(e, cbf_inc, levels);
    case 5:
      return decode_residual_block_of<5>(e, cbf_inc, levels);
    default:
      h264::fatal("residual block category out of range");
  }
}

// Residual of non-intra macroblocks, passing false where the intra paths pass true to the context
// helpers. Unlike decode_intra_chroma, it clears the chroma DC and AC buffers itself.
void decode_residual_cabac(CabacEngine& e, CountCache& cache, u16& dc_flags, u64 neighbour_dc, u32 cbp_luma,
                           u32 cbp_chroma, bool transform_8x8, const ResidualBuffers& out) {
  for (u32 b8 = 0; b8 < 4; ++b8) {
    if (((cbp_luma >> b8) & 1) == 0) {
      for (u32 i = 0; i < 4; ++i) cache[COUNT_CACHE_POS[4 * b8 + i]] = 0;
      continue;
    }
    if (transform_8x8) {
      i32* levels = out.luma8x8 + 64 * b8;
      std::memset(levels, 0, 64 * sizeof(i32));
      const u8 count = static_cast<u8>(decode_residual_block_of<5>(e, 0, levels));
      for (u32 i = 0; i < 4; ++i) {
        cache[COUNT_CACHE_POS[4 * b8 + i]] = count;
        out.counts[4 * b8 + i] = count;
      }
      continue;
    }
    std::memset(out.luma4x4 + 64 * b8, 0, 64 * sizeof(i32));
    for (u32 blk = 4 * b8; blk < 4 * b8 + 4; ++blk) {
      const u32 at = COUNT_CACHE_POS[blk];
      const u8 count = static_cast<u8>(
          decode_residual_block_of<2>(e, coded_block_ctx_inc(cache, at, false), out.luma4x4 + 16 * blk));
      cache[at] = count;
      out.counts[blk] = count;
    }
  }
  if (cbp_chroma == 0) return;
  std::memset(out.chroma_dc, 0, 8 * sizeof(i32));
  for (u32 plane = 0; plane < 2; ++plane) {
    const u32 bit = 7 + plane;
    if (decode_residual_block_of<3>(e, dc_block_ctx_inc(neighbour_dc, bit, false),
                                    out.chroma_dc + 4 * plane) != 0) {
      dc_flags = static_cast<u16>(dc_flags | (1u << bit));
    }
  }
  if (cbp_chroma != 2) return;
  std::memset(out.chroma_ac, 0, 128 * sizeof(i32));
  for (u32 blk = 16; blk < 24; ++blk) {
    const u32 at = COUNT_CACHE_POS[blk];
    const u8 count = static_cast<u8>(decode_residual_block_of<4>(e, coded_block_ctx_inc(cache, at, false),
                                                                 out.chroma_ac + 16 * (blk - 16)));
    cache[at] = count;
    out.counts[blk] = count;
  }
}

void fill_count_cache(CountCache& cache, const std::array<u8, 24>* above, const std::array<u8, 24>* left) {
  // 255 marks a position no block wrote. Rows are 8 wide, with own luma at rows 1 to 4 and columns
  // 1 to 4, and the above neighbour's bottom luma row in row 0.
  cache.fill(255);
  if (above != nullptr) {
    const auto& a = *above;
    for (u32 x = 0; x < 4; ++x) cache[1 + x] = a[12 + x];
    cache[6] = a[20];  // Cb2, Cb3
    cache[7] = a[21];
    cache[30] = a[22];  // Cr2, Cr3
    cache[31] = a[23];
  }
  if (left != nullptr) {
    const auto& l = *left;
    // Column 0 takes the left neighbour's right luma column, raster blocks 3, 7, 11 and 15.
    for (u32 y = 0; y < 4; ++y) cache[8 * (1 + y)] = l[4 * y + 3];
    cache[13] = l[17];  // Cb1, Cb3
    cache[21] = l[21];
    cache[37] = l[19];  // Cr1, Cr3
    cache[45] = l[23];
  }
}

std::array<u8, 24> count_record(const u8* counts) {
  std::array<u8, 24> r{};
  // counts come in block index order and the record uses raster order. Chroma 16 to 19 are Cb and
  // 20 to 23 Cr, interleaved so that r[18] takes counts[20], the first Cr block.
  for (u32 blk = 0; blk < 16; ++blk) r[BLK_RASTER[blk]] = counts[blk];
  r[16] = counts[16];
  r[17] = counts[17];
  r[18] = counts[20];
  r[19] = counts[21];
  r[20] = counts[18];
  r[21] = counts[19];
  r[22] = counts[22];
  r[23] = counts[23];
  return r;
}

}  // namespace tovrane::mb16

#pragma once
// The CABAC arithmetic decoder of one slice, its context states, and the syntax elements read through it.
//
// The engine keeps codIOffset (9 bits) in bits 41..49 of a 64-bit window with the next unread stream bits
// directly below it, so a renormalisation is one shift and the stream is touched once per 32 bits. Reads
// past the end of the slice data give zero bits; the slice loop, not the engine, decides when to stop.

#include <array>
#include <bit>
#include <cstring>
#include <span>

#include "h264/base.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/tables.h"

namespace tovrane::mb16 {

/// One list's reference indices and mvds of the macroblock in decoding, raster order.
struct MotionRecord {
  std::array<i8, 16> ref;
  std::array<Mvd, 16> mvd;

  void reset() {
    ref.fill(-1);
    mvd.fill(Mvd{});
  }
};

/// Neighbour motion data of one reference list around the macroblock in decoding: position (x, y), x and y
/// from -1 to 3, at entry 7 + x + 6 y (column -1 is the left macroblock, row -1 the upper one).
struct MotionCache {
  std::array<i8, 30> ref;
  std::array<Mvd, 30> mvd;

  static constexpr u32 at(i32 x, i32 y) { return static_cast<u32>(7 + x + 6 * y); }
  /// Resets every position and takes the edge blocks of the available neighbours' per-slice records.
  void fill(const std::array<i8, 16>* left_ref, const std::array<Mvd, 16>* left_mvd,
            const std::array<i8, 16>* above_ref, const std::array<Mvd, 16>* above_mvd);
};

/// Raster index of each luma4x4BlkIdx.
inline constexpr std::array<u8, 16> BLK_RASTER = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

/// Count-cache index of luma4x4BlkIdx 0..15, then Cb blocks 0..3, then Cr blocks 0..3.
inline constexpr std::array<u8, 24> COUNT_CACHE_POS = {9,  10, 17, 18, 11, 12, 19, 20, 25, 26, 33, 34,
                                                       27, 28, 35, 36, 14, 15, 22, 23, 38, 39, 46, 47};

/// Non-zero counts of one macroblock's blocks (or 255 where a neighbour is unavailable), 6 rows of 8.
using CountCache = std::array<u8, 48>;

/// Level storage of one macroblock's residual.
struct ResidualBuffers {
  /// Sixteen 4x4 blocks in luma4x4BlkIdx order, each in zig-zag scan order.
  i32* luma4x4;
  /// Four 8x8 blocks, each in 8x8 zig-zag scan order.
  i32* luma8x8;
  /// Chroma DC c0..c3 of Cb, then of Cr.
  i32* chroma_dc;
  /// Cb AC blocks 0..3, then Cr 0..3, sixteen entries each (scan positions 1..15 in 0..14).
  i32* chroma_ac;
  /// Non-zero counts: luma4x4BlkIdx 0..15 (an 8x8 block's count in its four entries), Cb 0..3, Cr 0..3.
  u8* counts;
};

/// The arithmetic decoder's position and interval. Hot loops copy it into a local so that the context-state
/// byte stores (which may alias anything) do not force it back to memory after every bin.
struct CabacArith {
  const u8* data = nullptr;
  u64 len = 0;
  /// Next byte of `data` to enter the window.
  u64 pos = 0;
  u64 value = 0;
  /// Look-ahead bits held below the offset.
  i32 bits_left = 0;
  u32 range = 0;

  static constexpr u32 OFFSET_SHIFT = 41;

  /// Starts decoding at byte `offset` of the slice data; also the restart after I_PCM samples.
  void start(const u8* bytes, u64 length, u64 offset) {
    data = bytes;
    len = length;
    range = 510;
    value = static_cast<u64>(load_be32(offset)) << 18;
    bits_left = 23;
    pos = offset + 4;
  }

  /// Byte offset of the first pcm sample after a terminate bin of 1: the next byte boundary after the
  /// consumed bits.
  u64 pcm_offset() const { return (8 * pos - static_cast<u64>(bits_left) + 7) / 8; }

  /// One bin with the context state byte `state` (2 x pStateIdx + valMPS), which it updates.
  [[gnu::always_inline]] u32 decision(u8& state) {
    const u32 s = state;
    const u32 e = CABAC_STATE_TABLE[(range >> 6) & 3][s];
    const u32 r_lps = e & 0xFF;
    const u32 r_mps = range - r_lps;
    const u64 scaled_mps = static_cast<u64>(r_mps) << OFFSET_SHIFT;
    const bool lps = value >= scaled_mps;
    value -= lps ? scaled_mps : 0;
    range = lps ? r_lps : r_mps;
    state = static_cast<u8>(e >> (lps ? 16 : 8));
    const u32 bin = (s & 1) ^ static_cast<u32>(lps);
    // States stay below 128 (initialisation and transitions keep them there), so rLPS >= 2 and
    // rMPS >= 256 - 240: range is never 0 and the bit scan needs no zero case.
    const int shift = __builtin_clz(range) - 23;
    range <<= shift;
    value <<= shift;
    bits_left -= shift;
    if (bits_left <= 7) refill();
    return bin;
  }

  [[gnu::always_inline]] u32 decode_bypass() {
    value <<= 1;
    if (--bits_left <= 7) refill();
    const u64 scaled = static_cast<u64>(range) << OFFSET_SHIFT;
    if (value >= scaled) {
      value -= scaled;
      return 1;
    }
    return 0;
  }

  /// A bin of 1 leaves the engine unrenormalised: the slice ends or I_PCM samples follow.
  u32 decode_terminate() {
    range -= 2;
    if (value >= static_cast<u64>(range) << OFFSET_SHIFT) return 1;
    const int shift = __builtin_clz(range) - 23;
    range <<= shift;
    value <<= shift;
    bits_left -= shift;
    if (bits_left <= 7) refill();
    return 0;
  }

  /// k-th order Exp-Golomb suffix in bypass bins; the prefix stops without a terminating 0 once k reaches 16.
  u32 decode_bypass_suffix(u32 k) {
    u32 sum = 0;
    // The prefix is capped so that damaged data cannot run the value past 32 bits.
    while (k < 16 && decode_bypass() != 0) {
      sum += 1u << k;
      ++k;
    }
    u32 r = 0;
    while (k > 0) {
      --k;
      r |= decode_bypass() << k;
    }
    return sum + r;
  }

  [[gnu::always_inline]] void refill() {
    value |= static_cast<u64>(load_be32(pos)) << (9 - bits_left);
    bits_left += 32;
    pos += 4;
  }

 private:
  [[gnu::always_inline]] u32 load_be32(u64 at) const {
    if (at < len && len - at >= 4) [[likely]] {
      u32 w;
      std::memcpy(&w, data + at, 4);
      return __builtin_bswap32(w);
    }
    return load_be32_tail(data, len, at);
  }
  /// The bytes at and past the end of the slice data, which read as zero.
  static u32 load_be32_tail(const u8* data, u64 len, u64 at) {
    u32 w = 0;
    for (u64 i = 0; i < 4; ++i) w = (w << 8) | (at + i < len ? data[at + i] : 0u);
    return w;
  }
};

/// The arithmetic decoder and context states of one slice; the slice loop owns it on its stack.
struct CabacEngine : CabacArith {
  /// One state byte (2 x pStateIdx + valMPS) per ctxIdx; 460..511 are padding.
  std::array<u8, 512> states{};

  /// Context states for SliceQPY (taken as at most 51) and init type 0 (I) or cabac_init_idc + 1.
  void init_contexts(u8 slice_qp, u32 init_type);

  u32 decode_decision(u32 ctx_idx) { return decision(states[ctx_idx]); }

  // Syntax elements of the macroblock header.
  /// mb_type of an I slice (0 I_NxN, 1..24 I_16x16, 25 I_PCM); bin 0 at ctxIdx 3 + ctx_inc.
  u32 decode_mb_type_i(u32 ctx_inc) { return decode_intra_mb_type(3 + ctx_inc, 6, 7, 8, 9, 10); }
  /// mb_type of a P slice: 0..3 inter, 5..30 intra.
  u32 decode_mb_type_p();
  /// mb_type of a B slice: 0..22 inter, 23..48 intra; bin 0 at ctxIdx 27 + ctx_inc.
  u32 decode_mb_type_b(u32 ctx_inc);
  /// Intra4x4PredMode / Intra8x8PredMode from prev_intra_pred_mode_flag and rem_intra_pred_mode.
  u32 decode_intra_pred_mode(u32 predicted);
  /// intra_chroma_pred_mode 0..3, bin 0 at ctxIdx 64 + ctx_inc.
  u32 decode_intra_chroma_pred_mode(u32 ctx_inc);
  /// coded_block_pattern: luma bits 0..3 plus 16 x the chroma value; an unavailable side's byte is unused.
  u8 decode_cbp(bool top_available, u8 top_cbp, bool left_available, u8 left_cbp);
  /// mb_qp_delta; `prev` is the previous macroblock's value in and this one's out.
  i32 decode_mb_qp_delta(i32& prev);

  // Motion syntax.
  /// ref_idx_lX, 0..32 (the 32nd bin of 1 ends the element).
  u8 decode_ref_idx(u32 ctx_inc);
  /// mvd_lX of the partition made of `blocks` (luma4x4BlkIdx, top-left first); writes it with `ref` into the
  /// cache and the working record.
  Mvd decode_mvd(MotionCache& cache, MotionRecord& work, std::span<const u8> blocks, i8 ref);
  u32 decode_sub_mb_type_p();
  u32 decode_sub_mb_type_b();

 private:
  u32 decode_intra_mb_type(u32 ctx_first, u32 ctx_luma, u32 ctx_chroma, u32 ctx_chroma2, u32 ctx_mode_a,
                           u32 ctx_mode_b);
};

/// The left (A) and upper (B) macroblocks of a macroblock, available when inside the picture and the slice.
struct MbNeighbours {
  bool left = false;
  bool top = false;
  u64 left_addr = 0;
  u64 top_addr = 0;
};

inline MbNeighbours mb_neighbours(u64 addr, u64 width_mbs, u64 slice_first_mb) {
  MbNeighbours n;
  n.left = addr % width_mbs != 0 && addr > slice_first_mb;
  n.top = addr >= width_mbs && addr - width_mbs >= slice_first_mb;
  n.left_addr = addr - 1;
  n.top_addr = addr - width_mbs;
  return n;
}

/// condTermFlagA + condTermFlagB of a per-macroblock condition; unavailable neighbours give 0.
template <typename Cond>
u32 neighbour_ctx_inc(const MbNeighbours& n, Cond cond) {
  return (n.left && cond(n.left_addr) ? 1u : 0u) + (n.top && cond(n.top_addr) ? 1u : 0u);
}

/// ctxIdxInc of mb_skip_flag: neighbours that are not skipped.
inline u32 mb_skip_ctx_inc(const PicCtx& c, const MbNeighbours& n) {
  return neighbour_ctx_inc(n, [&](u64 a) { return c.cabac_skip[a] == 0; });
}
/// ctxIdxInc of bin 0 of an I-slice mb_type: neighbours that are not I_NxN.
inline u32 mb_type_i_ctx_inc(const PicCtx& c, const MbNeighbours& n) {
  return neighbour_ctx_inc(n, [&](u64 a) { return c.cabac_mb_class[a] > 1; });
}
/// ctxIdxInc of bin 0 of a B-slice mb_type: neighbours that are neither B_Skip nor B_Direct_16x16.
inline u32 mb_type_b_ctx_inc(const PicCtx& c, const MbNeighbours& n) {
  return neighbour_ctx_inc(n, [&](u64 a) { return c.cabac_direct[a] == 0; });
}
/// ctxIdxInc of transform_size_8x8_flag: neighbours that use the 8x8 transform.
inline u32 transform_8x8_ctx_inc(const PicCtx& c, const MbNeighbours& n) {
  return neighbour_ctx_inc(n, [&](u64 a) { return c.mb_transform_8x8[a] != 0; });
}
/// ctxIdxInc of intra_chroma_pred_mode: intra neighbours (not I_PCM) with a mode other than DC.
inline u32 chroma_pred_ctx_inc(const PicCtx& c, const MbNeighbours& n) {
  return neighbour_ctx_inc(n, [&](u64 a) { return c.cabac_chroma_mode[a] - 1 < 3; });
}

/// Reads the prediction modes of an I_NxN macroblock (sixteen 4x4 blocks, or four 8x8 blocks with the 8x8
/// transform), predicting each from `blk_intra_mode` and writing it there at once and into `modes` (raster
/// order in the macroblock) for the reconstruction.
void decode_intra_nxn_modes(CabacEngine& e, PicCtx& ctx, u64 mb_x, u64 mb_y, bool left_available,
                            bool top_available, bool transform_8x8, std::array<u8, 16>& modes);

/// ctxIdxInc of ref_idx_lX for a partition whose top-left block is at (x, y).
inline u32 ref_idx_ctx_inc(const MotionCache& c, i32 x, i32 y) {
  return (c.ref[MotionCache::at(x - 1, y)] > 0 ? 1u : 0u) + (c.ref[MotionCache::at(x, y - 1)] > 0 ? 2u : 0u);
}

/// Sets the count cache to "unavailable" and copies the edge counts of the available neighbours' records
/// (16 luma counts in raster order, then [Cb0 Cb1 Cr0 Cr1] [Cb2 Cb3 Cr2 Cr3]).
void fill_count_cache(CountCache& cache, const std::array<u8, 24>* above, const std::array<u8, 24>* left);
/// The per-macroblock record of a macroblock's counts (as `ResidualBuffers::counts` lays them out).
std::array<u8, 24> count_record(const u8* counts);

/// Neighbour DC flag words packed for the residual decoder: bit 0 upper available, bits 16..31 its word;
/// bit 32 left available, bits 48..63 its word.
inline u64 pack_dc_flags(bool above_available, u16 above, bool left_available, u16 left) {
  return (above_available ? 1u | (static_cast<u64>(above) << 16) : 0u) |
         (left_available ? (u64{1} << 32) | (static_cast<u64>(left) << 48) : 0u);
}

/// coded_block_flag ctxIdxInc of a DC block from the packed neighbour DC flags (`bit` 1 luma, 7 Cb, 8 Cr): an
/// unavailable neighbour counts 1 for intra macroblocks and 0 for inter ones.
inline u32 dc_block_ctx_inc(u64 neighbour_dc, u32 bit, bool intra) {
  const auto cond = [&](u32 avail_bit, u32 word_shift) {
    return ((neighbour_dc >> avail_bit) & 1) != 0 ? static_cast<u32>((neighbour_dc >> (word_shift + bit)) & 1)
                                                  : (intra ? 1u : 0u);
  };
  return cond(32, 48) + 2 * cond(0, 16);
}

/// Residual of an inter macroblock: luma by the coded_block_pattern bits (8x8 blocks when `transform_8x8`),
/// then chroma DC and AC by the chroma value. `dc_flags` receives bits 7 and 8 for coded chroma DC blocks.
void decode_residual_cabac(CabacEngine& e, CountCache& cache, u16& dc_flags, u64 neighbour_dc, u32 cbp_luma,
                           u32 cbp_chroma, bool transform_8x8, const ResidualBuffers& out);

/// One residual block of category `cat` (0..5) whose coded_block_flag (not read for category 5) uses
/// ctxIdxInc `cbf_inc`; levels go to `levels` at their index in the coded run. Returns the number of non-zero
/// levels, 0 for a block whose flag is 0.
u32 decode_residual_block(CabacEngine& e, u32 cat, u32 cbf_inc, i32* levels);
/// decode_residual_block of one category, for callers that know it.
template <u32 CAT>
u32 decode_residual_block_of(CabacEngine& e, u32 cbf_inc, i32* levels);
extern template u32 decode_residual_block_of<0>(CabacEngine&, u32, i32*);
extern template u32 decode_residual_block_of<1>(CabacEngine&, u32, i32*);
extern template u32 decode_residual_block_of<2>(CabacEngine&, u32, i32*);
extern template u32 decode_residual_block_of<3>(CabacEngine&, u32, i32*);
extern template u32 decode_residual_block_of<4>(CabacEngine&, u32, i32*);
extern template u32 decode_residual_block_of<5>(CabacEngine&, u32, i32*);

/// coded_block_flag ctxIdxInc of a 4x4 block from its neighbours' cache entries: an unavailable neighbour
/// (255) counts 1 for intra macroblocks and 0 for inter ones.
inline u32 coded_block_ctx_inc(const CountCache& c, u32 pos, bool intra) {
  const auto cond = [&](u8 n) { return n == 255 ? (intra ? 1u : 0u) : (n != 0 ? 1u : 0u); };
  return cond(c[pos - 1]) + 2 * cond(c[pos - 8]);
}

}  // namespace tovrane::mb16

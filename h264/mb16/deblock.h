#pragma once
// Deblocking: the per-macroblock records the strength derivation compares, the per-slice settings it
// applies, and the in-place edge filter over whole macroblock rows (8-bit 4:2:0 frames).

#include <array>
#include <cstddef>
#include <vector>

#include "h264/base.h"

namespace tovrane::mb16 {

/// Deblocking strengths of one macroblock: four vertical edges, then four horizontal, four bytes each.
using EdgeStrengths = std::array<u8, 32>;

/// Alpha and beta by indexA / indexB, tC0 by indexA for bS 1..3.
extern const std::array<u8, 52> DEBLOCK_ALPHA;
extern const std::array<u8, 52> DEBLOCK_BETA;
extern const std::array<std::array<u8, 3>, 52> DEBLOCK_TC0;

/// One 4x4 block's motion as the strength derivation compares it: reference identities (POC through the
/// block's own slice's lists; NO_POC for none) and the low 16 bits of the vectors. Sixteen bytes, compared
/// whole.
struct BlockMotion {
  i32 ref_l0 = 0;
  i32 ref_l1 = 0;
  std::array<i16, 2> mv_l0{};
  std::array<i16, 2> mv_l1{};
};

/// One macroblock's side information as the strength derivation compares it; blocks in raster order.
struct DeblockMbInfo {
  u16 coeff_bits = 0;
  /// Blocks that use list 0 / list 1 (reference index >= 0).
  u16 uses_l0 = 0;
  u16 uses_l1 = 0;
  u8 inter = 0;
  /// All 16 blocks use the same lists with the same identities and vectors.
  u8 one_motion = 0;
  std::array<BlockMotion, 16> blocks{};
};

/// The deblocking settings of one slice of the picture, recorded when the slice starts, so that every
/// macroblock is filtered with its own slice's settings and its references compared as pictures.
struct SliceStart {
  u64 first_mb = 0;
  /// disable_deblocking_filter_idc is 2.
  u8 slice_limits_filter = 0;
  /// disable_deblocking_filter_idc is not 1.
  u8 filter_on = 1;
  i32 filter_offset_a = 0;
  i32 filter_offset_b = 0;
  std::vector<i32> ref_pocs0;
  std::vector<i32> ref_pocs1;
};

/// What the edge filter works on: unpadded planes with strides 16 and 8 `width_mbs`, and per-macroblock
/// arrays in raster order (`mb_offsets`: FilterOffsetA and FilterOffsetB of the macroblock's slice).
struct FilterPlanes {
  u8* luma = nullptr;
  u8* cb = nullptr;
  u8* cr = nullptr;
  u64 width_mbs = 0;
  const u8* mb_qp = nullptr;
  const u8* mb_transform_8x8 = nullptr;
  const EdgeStrengths* mb_strengths = nullptr;
  const std::array<i8, 2>* mb_offsets = nullptr;
  i32 chroma_qp_offset = 0;
};

/// Alpha and beta of one edge, and the indexA that selects its tC0.
struct EdgeThresholds {
  i32 alpha = 0;
  i32 beta = 0;
  u32 index_a = 0;
};

EdgeThresholds edge_thresholds(i32 qp_av, i32 offset_a, i32 offset_b);

/// The edge kernels filter one edge in place: the 16 lines of a luma edge, or the 8 lines of the Cb and of
/// the Cr edge, q0 of the first line at `q` (`cb`, `cr`). A vertical edge's lines are rows (p0 at q[-1]), a
/// horizontal one's are columns (p0 at q[-stride]). Line i takes bS `bs[i / 4]` (luma) or `bs[i / 2]`
/// (chroma). They take SSE2 lanes where the target has them; the plain forms are their reference.
void filter_luma_edge(u8* q, std::ptrdiff_t stride, bool vertical, const u8* bs, const EdgeThresholds& t);
void filter_chroma_edges(u8* cb, u8* cr, std::ptrdiff_t stride, bool vertical, const u8* bs,
                         const EdgeThresholds& t);
void filter_luma_edge_plain(u8* q, std::ptrdiff_t stride, bool vertical, const u8* bs,
                            const EdgeThresholds& t);
void filter_chroma_edges_plain(u8* cb, u8* cr, std::ptrdiff_t stride, bool vertical, const u8* bs,
                               const EdgeThresholds& t);

/// Filters macroblock rows [first_row, end_row) in place: per macroblock in raster order the vertical edges
/// left to right, then the horizontal ones top to bottom, luma then Cb and Cr.
void filter_rows(const FilterPlanes& f, u64 first_row, u64 end_row);

}  // namespace tovrane::mb16

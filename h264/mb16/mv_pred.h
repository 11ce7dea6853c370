#pragma once
// Motion-vector prediction from the neighbouring 4x4 blocks A (left), B (above) and C (above right, with D,
// above left, in place of an unavailable C).

#include <array>

#include "h264/mb16/mb_types.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

/// One neighbour's motion in one list; an unavailable neighbour is (0, 0), -1, false.
struct Neighbour {
  Mv mv;
  i32 ref = -1;
  bool available = false;
};

/// A, B and C of one list in entries 0..2; the two-list form adds A, B and C of list 1 in entries 3..5.
struct Neighbours {
  std::array<Neighbour, 6> abc{};
};

/// The spatial-direct prediction of a macroblock.
struct DirectPred {
  Mv mv_l0;
  Mv mv_l1;
  i32 ref_l0 = -1;
  i32 ref_l1 = -1;
  bool direct_zero = false;
};

/// A, B and C of one list for the partition whose top-left 4x4 block is (bx, by) and whose width is
/// `width` blocks (1, 2 or 4).
Neighbours neighbour_motion_lx(const PicCtx& ctx, u64 bx, u64 by, u64 width, u32 list);
/// A, B and C of list 0, then of list 1, at the same positions.
Neighbours neighbour_motion(const PicCtx& ctx, u64 bx, u64 by, u64 width);

/// The median prediction of list `list`'s records for reference index `ref` (>= 0).
Mv median_pred(const Neighbours& n, i32 ref, u32 list = 0);
/// The prediction of partition `part` (0 or 1) of a shape code (SHAPE_16X8 and SHAPE_8X16 have directional
/// rules; any other code takes the median).
Mv shaped_pred(u8 shape, u32 part, const Neighbours& n, i32 ref, u32 list = 0);
/// Spatial-direct reference indices and vectors from a two-list record at macroblock level.
DirectPred median_mv(const Neighbours& n);

}  // namespace tovrane::mb16

#pragma once
// Inter sample interpolation and weighting on padded reference planes, shared by the slice thread's motion
// compensation and the job kernels.

#include <span>

#include "h264/base.h"
#include "h264/ref_pic.h"

namespace tovrane::mb16 {

struct ImplicitWeights;

/// A reference plane with margins: picture sample (px, py) at (py + pad) * stride + px + pad. Reads are
/// clamped to width x height; the margins must hold copies of the nearest edge samples.
struct RefPlane {
  const u8* data = nullptr;
  u64 size = 0;
  u64 stride = 0;
  u64 pad = 0;
  u64 width = 0;
  u64 height = 0;
};

/// The reference's luma plane as a RefPlane (stride width + 32, margin 16).
RefPlane luma_ref_plane(const h264::RefPic& pic, const h264::RefPic::Plane& plane);
/// One of its chroma planes (stride width / 2 + 16, margin 8); at most chroma_rows rows are read.
RefPlane chroma_ref_plane(const h264::RefPic& pic, const h264::RefPic::Plane& plane, u64 chroma_rows);

/// Quarter-sample luma interpolation of a w x h block (w, h <= 16) whose top-left sample is (bx, by) in the
/// picture, moved by the vector mv.
void predict_luma(const RefPlane& ref, i64 bx, i64 by, h264::Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride);
/// Eighth-sample chroma interpolation of a w x h block (w, h <= 8) at chroma (bx, by); mv is the luma vector.
void predict_chroma(const RefPlane& ref, i64 bx, i64 by, h264::Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride);

/// Explicit weighting of one list's prediction, in place on the w x h samples at row y, column x.
void weighted_pred_block(u8* buf, u64 len, u64 stride, u64 x, u64 y, u64 w, u64 h, i32 weight, i32 offset,
                         u32 log_wd);

/// The per-sample forms of the kernels above: the fallback where no vector form applies, and the reference
/// the vector forms are tested against.
namespace scalar {
void predict_luma(const RefPlane& ref, i64 bx, i64 by, h264::Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride);
void predict_chroma(const RefPlane& ref, i64 bx, i64 by, h264::Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride);
void weighted_pred_block(u8* buf, u64 len, u64 stride, u64 x, u64 y, u64 w, u64 h, i32 weight, i32 offset,
                         u32 log_wd);
}  // namespace scalar

/// Predicts the w x h block at (x, y) of macroblock (mb_x, mb_y) from list-0 entry ref0 and/or list-1 entry
/// ref1 (indices already clamped; a negative or absent one leaves its list unused), combining two lists by
/// wt, into the macroblock's luma (16 x 16) and chroma (Cb 8 x 8, Cr 8 x 8) buffers.
void predict_refs(const h264::RefList& list0, const h264::RefList& list1, u64 height_mbs, u64 mb_x, u64 mb_y,
                  u64 x, u64 y, u64 w, u64 h, i32 ref0, h264::Mv mv0, i32 ref1, h264::Mv mv1,
                  ImplicitWeights wt, std::span<u8, 256> luma, std::span<u8, 128> chroma);
/// The chroma half of predict_refs; chroma_pic_height bounds the rows read.
void predict_refs_chroma(const h264::RefList& list0, const h264::RefList& list1, u64 mb_x, u64 mb_y, u64 x,
                         u64 y, u64 w, u64 h, i32 ref0, h264::Mv mv0, i32 ref1, h264::Mv mv1,
                         std::span<u8, 128> chroma, ImplicitWeights wt, u64 chroma_pic_height);
/// A reference index clamped into a list of count entries (negative stays negative: the list is unused).
i32 clamp_ref_index(i32 r, size_t count);
/// Combines the w x h list-1 prediction `p1` (stride w) into the list-0 prediction at `dst` by wt, as
/// predict_refs does.
void combine_block(u8* dst, u64 dst_stride, const u8* p1, u32 w, u32 h, const ImplicitWeights& wt);

}  // namespace tovrane::mb16

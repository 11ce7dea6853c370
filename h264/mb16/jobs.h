#pragma once
// Deferred reconstruction work of inter macroblocks: the queued jobs with their payloads and the motion of
// pending skip runs.

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "h264/base.h"
#include "h264/mb16/mb_error.h"
#include "h264/mb16/recon.h"
#include "h264/ref_pic.h"

namespace tovrane::mb16 {

using h264::Mv;
using h264::RefList;
using h264::RefPic;

struct PicCtx;
/// Sending end of the slice pipeline's channel; defined with the reconstruction thread.
struct JobSender;

/// A heap box that copies its content with its owner (the context is copied whole in tests).
template <typename T>
struct Box {
  std::unique_ptr<T> p;
  Box() = default;
  explicit Box(std::unique_ptr<T> v) : p(std::move(v)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  Box(const Box& o) : p(o.p ? std::make_unique<T>(*o.p) : nullptr) {}
  Box& operator=(const Box& o) {
    if (this != &o) p = o.p ? std::make_unique<T>(*o.p) : nullptr;
    return *this;
  }
  T* operator->() const { return p.get(); }
  T& operator*() const { return *p; }
  explicit operator bool() const { return p != nullptr; }
};

/// Implicit bi-prediction weights of a reference pair. use: 0 plain average (weights unspecified),
/// 1 weighted by w0 (list 0) and w1 (list 1), 2 not computed yet.
struct ImplicitWeights {
  u32 use = 2;
  i32 w0 = 0;
  i32 w1 = 0;
};

/// One prediction request of a B macroblock queued for the reconstruction thread; the macroblock's position
/// travels with the list.
struct PredJob {
  u64 x = 0;
  u64 y = 0;
  u64 w = 0;
  u64 h = 0;
  Mv mv0;
  Mv mv1;
  /// Reference indices as passed, not clamped.
  i32 ref0 = -1;
  i32 ref1 = -1;
  /// Implicit weights of the clamped pair.
  ImplicitWeights weights;
};

/// An inter macroblock of a P slice with a residual (kind 1).
struct InterResidualMb {
  LumaLevels4x4 luma_coeffs{};
  /// Read only with transform_8x8.
  LumaLevels8x8 luma_coeffs_8x8{};
  ChromaAc chroma_ac{};
  /// List-0 vector of each 4x4 block, raster order; the inline runner reads `blk_mv` instead.
  std::array<Mv, 16> mv{};
  ChromaDc chroma_dc{};
  /// ref_idx_l0 of each 4x4 block, raster order; the inline runner reads `blk_ref` instead.
  std::array<u8, 16> ref_idx{};
  u64 mb_x = 0;
  u64 mb_y = 0;
  CoeffCounts coeff_counts{};
  i32 chroma_cbp = 0;
  u8 qp = 0;
  u8 transform_8x8 = 0;
};

/// A B macroblock for the reconstruction thread (kind 2).
struct BResidualMb {
  std::vector<PredJob> parts;
  u64 mb_x = 0;
  u64 mb_y = 0;
  ChromaDc chroma_dc{};
  CoeffCounts coeff_counts{};
  std::optional<LumaLevels4x4> luma_coeffs;
  /// Present exactly when transform_size_8x8_flag is 1.
  std::optional<LumaLevels8x8> luma_coeffs_8x8;
  /// Present when chroma_cbp is 2.
  std::optional<ChromaAc> chroma_ac;
  i32 chroma_cbp = 0;
  /// Store the prediction unchanged.
  u8 no_residual = 0;
  u8 qp = 0;
};

/// An inter macroblock of a P slice without residual (kind 4).
struct InterPredMb {
  u64 mb_x = 0;
  u64 mb_y = 0;
  std::array<Mv, 16> mv{};
  std::array<u8, 16> ref_idx{};
  /// transform_size_8x8_flag as the producer had it; bit 0 also marks the blocks decoded when run inline.
  u8 transform_8x8 = 0;
};

/// One queued macroblock. Kinds: 0 P_Skip-like 16x16 from list-0 entry 0 (mb_x, mb_y, mvx, mvy), 1 P inter
/// with residual (`residual`), 2 B with residual (`b_residual`, reconstruction thread only), 3 B without
/// residual (`parts`, mb_x, mb_y; reconstruction thread only), 4 P inter without residual (`pred`).
/// Payloads are owned: destroying a job releases them.
struct Job {
  u8 kind = 0;
  u64 mb_x = 0;
  u64 mb_y = 0;
  /// Kind 0: the vector in quarter luma samples.
  i32 mvx = 0;
  i32 mvy = 0;
  Box<InterResidualMb> residual;
  Box<BResidualMb> b_residual;
  std::vector<PredJob> parts;
  Box<InterPredMb> pred;

  static Job skip(u64 mb_x, u64 mb_y, i32 mvx, i32 mvy);
  static Job inter_residual(std::unique_ptr<InterResidualMb> payload);
  static Job b_residual_mb(std::unique_ptr<BResidualMb> payload);
  static Job b_pred(std::vector<PredJob> parts, u64 mb_x, u64 mb_y);
  static Job inter_pred(std::unique_ptr<InterPredMb> payload);

  /// Releases the payload now: kinds 1 and 4 free the box, kind 2 its parts' storage and then the box,
  /// kind 3 the parts' storage.
  void drop();
};

/// The shared motion of a pending skip run. Kinds: 0 bi-predicted from index 0 of both lists with zero
/// vectors; 1 one list (a) at index b with a zero vector; 2 general full-sample motion with a = refIdxL0 and
/// b = refIdxL1 as signed bytes (255 = list unused), every vector component a multiple of 8; 255 none.
struct RunMotion {
  u8 kind = 255;
  u8 a = 0;
  u8 b = 0;
  i16 mv0_x = 0;
  i16 mv0_y = 0;
  i16 mv1_x = 0;
  i16 mv1_y = 0;
  bool operator==(const RunMotion&) const = default;
};

/// Predicts a macroblock whose 4x4 blocks each have one list-0 vector and clamped reference index (raster
/// order), grouping equal blocks into rectangles.
void predict_mb_l0(const RefList& list0, u64 luma_stride, u64 chroma_stride, u64 height_mbs, u64 mb_x,
                   u64 mb_y, const std::array<Mv, 16>& mvs, const std::array<u8, 16>& refs,
                   std::span<u8, 256> luma, std::span<u8, 128> chroma);
/// Predicts the rectangle of bw x bh 4x4 blocks at block column bx, row by of the macroblock with one vector
/// and index; an index beyond the list predicts nothing.
void predict_rect_l0(const RefList& list0, u64 luma_stride, u64 chroma_stride, u64 height_mbs, u64 mb_x,
                     u64 mb_y, u64 bx, u64 by, u64 bw, u64 bh, Mv mv, u32 ref, std::span<u8, 256> luma,
                     std::span<u8, 128> chroma);

/// A P_Skip macroblock: derives and records its motion and arranges its prediction (a zero-motion run or a
/// kind-0 job). Fails with "P_Skip without reference" when RefPicList0 is empty.
std::optional<MbError> decode_p_skip(PicCtx& ctx, u64 mb_x, u64 mb_y);

/// A job's macroblock must lie in the picture, whose planes cover it; else a producer bug. Serves the inline
/// runner's and the reconstruction thread's contexts alike.
template <class Ctx>
void check_mb_planes(const Ctx& ctx, u64 mb_x, u64 mb_y) {
  if (mb_x >= ctx.width_mbs || mb_y >= ctx.height_mbs || ctx.luma_stride < 16 * ctx.width_mbs ||
      ctx.chroma_stride < 8 * ctx.width_mbs ||
      ctx.luma_plane.size() < ctx.luma_stride * 16 * ctx.height_mbs ||
      ctx.cb_plane.size() < ctx.chroma_stride * 8 * ctx.height_mbs ||
      ctx.cr_plane.size() < ctx.chroma_stride * 8 * ctx.height_mbs) {
    h264::fatal("job outside the picture");
  }
}

/// The macroblock's working buffers into the planes at its position.
template <class Ctx>
void store_mb(Ctx& ctx, u64 mb_x, u64 mb_y, std::span<const u8, 256> luma, std::span<const u8, 128> chroma) {
  check_mb_planes(ctx, mb_x, mb_y);
  u8* y = ctx.luma_plane.data() + 16 * mb_y * ctx.luma_stride + 16 * mb_x;
  for (u64 j = 0; j < 16; ++j) std::memcpy(y + j * ctx.luma_stride, luma.data() + 16 * j, 16);
  u8* cb = ctx.cb_plane.data() + 8 * mb_y * ctx.chroma_stride + 8 * mb_x;
  u8* cr = ctx.cr_plane.data() + 8 * mb_y * ctx.chroma_stride + 8 * mb_x;
  for (u64 j = 0; j < 8; ++j) {
    std::memcpy(cb + j * ctx.chroma_stride, chroma.data() + 8 * j, 8);
    std::memcpy(cr + j * ctx.chroma_stride, chroma.data() + 64 + 8 * j, 8);
  }
}

}  // namespace tovrane::mb16

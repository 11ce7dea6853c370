#pragma once
// Residual reconstruction (scaling, inverse transforms, DC transforms), intra prediction and I_PCM.
// Levels and residuals are 32-bit; products and sums wrap instead of overflowing, which leaves every
// conforming stream's result unchanged.

#include <array>
#include <optional>
#include <span>

#include "h264/base.h"
#include "h264/mb16/mb_error.h"

namespace tovrane::h264 {
class BitReader;
struct DequantTables;
}  // namespace tovrane::h264

namespace tovrane::mb16 {

struct PicCtx;

/// 16 luma 4x4 blocks in luma4x4BlkIdx order, each in 4x4 zig-zag scan order.
using LumaLevels4x4 = std::array<i32, 256>;
/// 4 luma 8x8 blocks in raster order, each in 8x8 zig-zag scan order.
using LumaLevels8x8 = std::array<i32, 256>;
/// Cb c0..c3, then Cr c0..c3 (levels before the transform, or DC values after it).
using ChromaDc = std::array<i32, 8>;
/// Cb blocks 0..3, then Cr blocks 0..3; slot s holds scan position s + 1.
using ChromaAc = std::array<i32, 128>;
/// 16 luma counts (luma4x4BlkIdx order), 4 Cb, 4 Cr.
using CoeffCounts = std::array<u8, 24>;

/// Scaling of one 4x4 block for one QP and weight list: d = (c * factor + rounding) >> shift.
struct DequantFactors {
  std::array<i32, 16> factor{};
  i32 rounding = 0;
  u32 shift = 0;
};

/// The 8x8 counterpart of DequantFactors.
struct DequantFactors8x8 {
  std::array<i32, 64> factor{};
  i32 rounding = 0;
  u32 shift = 0;
};

/// How a luma 4x4 block of an Intra_4x4 macroblock is reconstructed.
struct BlockPlan {
  u8 kind = 0;  // 0 empty, 1 DC only, 2 full
  u8 index = 0;
  i32 dc = 0;
};

/// Records for weightScale 16 everywhere, by QP 0..51.
extern const std::array<DequantFactors, 52> FLAT_DEQUANT_4X4;
extern const std::array<DequantFactors8x8, 52> FLAT_DEQUANT_8X8;

/// The record for a QP from 16 (or 64) weights in raster order.
DequantFactors make_dequant_4x4(u8 qp, std::span<const u32, 16> weights);
DequantFactors8x8 make_dequant_8x8(u8 qp, std::span<const u32, 64> weights);

/// v0 of normAdjust4x4 for QP % 6.
i32 norm_adjust_dc(u8 qp);

/// Inverse 4x4 transform in place, ending with (x + 32) >> 6; raster order.
void inverse_transform_4x4(std::array<i32, 16>& d);
/// Inverse 8x8 transform in place, ending with (x + 32) >> 6; raster order.
void inverse_transform_8x8(std::array<i32, 64>& d);
/// The residual of a 4x4 block whose only level is c0 at scan position 0; ls = LevelScale4x4(qp % 6, 0, 0).
i32 dc_only_residual(i32 c0, u8 qp, i32 ls);
/// Intra_16x16 luma DC: the 16 levels as a raster 4x4 matrix in, dcY by block raster position out.
std::array<i32, 16> luma_dc_transform(const std::array<i32, 16>& c, u8 qp, i32 ls);
/// Chroma DC of one plane: c0..c3 in, the DC value of chroma blocks 0..3 out.
std::array<i32, 4> chroma_dc_transform(std::span<const i32, 4> c, u8 qpc, i32 ls);
/// QPc for QPY and chroma_qp_index_offset.
u8 chroma_qp(u8 qp, i32 offset);

/// Scales 64 raster-order levels and inverse-transforms them; list 0 Intra Y, 1 Inter Y.
void residual_8x8(std::array<i32, 64>& out, const PicCtx& ctx, const std::array<i32, 64>& levels, u8 qp,
                  u8 list);

/// Where an inter macroblock's residual goes: the three planes (with their lengths) and the picture's
/// scaling.
struct ResidualTarget {
  u8* luma = nullptr;
  u8* cb = nullptr;
  u8* cr = nullptr;
  u64 luma_len = 0;
  u64 chroma_len = 0;
  u64 luma_stride = 0;
  u64 chroma_stride = 0;
  u8 qp = 0;
  i32 chroma_qp_offset = 0;
  u8 scaling_4x4_on = 0;
  u8 scaling_8x8_on = 0;
  const h264::DequantTables* dequant = nullptr;
};

/// Adds an inter macroblock's residual (Inter lists) to its prediction and writes luma, Cb and Cr; samples
/// only, no side information. Absent 8x8 levels select the 4x4 path; absent chroma AC counts as zero.
void add_inter_residual(const ResidualTarget& t, u64 mb_x, u64 mb_y, std::span<const u8, 256> luma_pred,
                        std::span<const u8, 128> chroma_pred, const LumaLevels4x4& luma4x4,
                        const LumaLevels8x8* luma8x8, const ChromaDc& chroma_dc, const ChromaAc* chroma_ac,
                        u8 chroma_cbp, const CoeffCounts& counts);

/// Classifies the 16 blocks of an Intra_4x4 macroblock; weight0 is used when bit 0 of `scaling` is set.
void plan_luma_blocks(std::array<BlockPlan, 16>& out, u8 scaling, i32 weight0, const LumaLevels4x4& levels,
                      std::span<const u8, 16> counts, u8 qp);

/// Copies an I_PCM macroblock into the planes and records its side information; an error without a
/// message when the data ends.
std::optional<MbError> read_pcm_mb(h264::BitReader& r, PicCtx& ctx, u64 mb_x, u64 mb_y);

}  // namespace tovrane::mb16

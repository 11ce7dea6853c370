#pragma once
// CAVLC residual blocks (coeff_token, levels, total_zeros, run_before), nC prediction and the CAVLC intra
// macroblock.

#include <array>
#include <optional>

#include "h264/base.h"
#include "h264/mb16/mb_error.h"

namespace tovrane::h264 {
class BitReader;
}

namespace tovrane::mb16 {

struct PicCtx;

/// Table class of coeff_token by min(nC, 16).
extern const std::array<u8, 17> COEFF_TOKEN_CLASS;
/// coeff_token by the next 16, 14, 10 and 6 bits (classes 0..3) and the next 8 bits (chroma DC, nC -1).
/// Entry: bits 0..4 code length (0: no valid code), bits 5..6 TrailingOnes, bits 7.. TotalCoeff.
extern const std::array<u16, 65536> COEFF_TOKEN_0;
extern const std::array<u16, 16384> COEFF_TOKEN_1;
extern const std::array<u16, 1024> COEFF_TOKEN_2;
extern const std::array<u16, 64> COEFF_TOKEN_3;
extern const std::array<u16, 256> COEFF_TOKEN_CHROMA_DC;
/// total_zeros by TotalCoeff - 1 and the next 9 (3 for the chroma DC block) bits; run_before by
/// min(zerosLeft, 7) - 1 and the next 11 bits. Entry: value << 4 | code length (0: no valid code).
extern const std::array<std::array<u8, 512>, 15> TOTAL_ZEROS_4X4;
extern const std::array<std::array<u8, 8>, 3> TOTAL_ZEROS_CHROMA_DC;
extern const std::array<std::array<u8, 2048>, 7> RUN_BEFORE;
/// coded_block_pattern of an me(v) codeNum 0..47 (intra NxN and inter columns, 4:2:0).
extern const std::array<u8, 48> CBP_INTRA;
extern const std::array<u8, 48> CBP_INTER;

/// nC of the chroma DC block.
inline constexpr i32 NC_CHROMA_DC = -1;
/// A neighbour cell of a count cache that is not available.
inline constexpr u8 COUNT_UNAVAILABLE = 128;

/// nC from the left and upper cells of a count cache.
inline i32 predict_nc(u8 left, u8 up) {
  const u32 s = u32{left} + u32{up};
  return static_cast<i32>(s >= 128 ? s & 127 : (s + 1) >> 1);
}

/// Reads one residual_block_cavlc with nC `nc` (NC_CHROMA_DC for the chroma DC block) and maxNumCoeff 4,
/// 15 or 16. Writes `max_coeff` levels (slot k = k-th entry of the block's coefficient list) and returns
/// TotalCoeff; empty on a code that is not valid, a run past the block, or data that ends.
std::optional<u32> read_residual_block_cavlc(h264::BitReader& r, i32 nc, u32 max_coeff, i32* levels);

/// Reads and reconstructs the chroma of an intra macroblock of a CAVLC slice.
std::optional<MbError> decode_chroma_residual_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y,
                                                    u32 cbp_chroma, u32 chroma_pred_mode);

/// The rest of an intra macroblock after its mb_type (`intra`: 0 I_NxN, 1..24 I_16x16, 25 I_PCM),
/// reconstructed into the picture at once.
std::optional<MbError> decode_intra_mb_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 intra);

/// Refusal of a macroblock that would need the lossless transform bypass.
inline constexpr std::string_view LOSSLESS_REFUSED = "transform-bypass (lossless) macroblock";

}  // namespace tovrane::mb16

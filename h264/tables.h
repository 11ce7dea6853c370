#pragma once
// Constant tables of the standard, generated into tables.cpp by scripts/gen_h264_tables.py.

#include <array>

#include "h264/base.h"

namespace tovrane::h264 {

/// Raster index of scan position k (frame zig-zag scans).
extern const std::array<u8, 16> ZIGZAG_4X4;
extern const std::array<u8, 64> ZIGZAG_8X8;
/// Default scaling lists, in zig-zag scan order.
extern const std::array<u8, 16> DEFAULT_4X4_INTRA;
extern const std::array<u8, 16> DEFAULT_4X4_INTER;
extern const std::array<u8, 64> DEFAULT_8X8_INTRA;
extern const std::array<u8, 64> DEFAULT_8X8_INTER;
/// normAdjust by QP % 6, raster order.
extern const std::array<std::array<u8, 16>, 6> NORM_ADJUST_4X4;
extern const std::array<std::array<u8, 64>, 6> NORM_ADJUST_8X8;
/// QPc by qPI 0..51.
extern const std::array<u8, 52> QPC;

}  // namespace tovrane::h264

namespace tovrane::mb16 {

/// QPc for qPI 30..51; below 30 QPc equals qPI.
extern const std::array<u8, 22> CHROMA_QP_TABLE;

/// CABAC context initialisation: per ctxIdx 0..459 the (m, n) pairs of init types 0..3 (I, then
/// cabac_init_idc 0..2), as m0, n0, m1, n1, ...
extern const std::array<std::array<i16, 8>, 460> CABAC_INIT_MN;
/// Per qCodIRangeIdx and state byte (2 x pStateIdx + valMPS): rangeLPS in bits 0..7, the state byte after
/// an MPS in bits 8..15, after an LPS in bits 16..23.
extern const std::array<std::array<u32, 256>, 4> CABAC_STATE_TABLE;
/// ctxIdxInc of significant_coeff_flag and last_significant_coeff_flag of 8x8 blocks by scan position.
extern const std::array<u8, 64> SIG_8X8_CTX_INC;
extern const std::array<u8, 64> LAST_8X8_CTX_INC;

}  // namespace tovrane::mb16

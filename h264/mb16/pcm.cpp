// I_PCM macroblocks: raw samples copied from the bitstream.

#include "h264/bit_reader.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {

bool read_rows(h264::BitReader& r, u8* dst, u64 stride, u32 n) {
  for (u32 y = 0; y < n; ++y) {
    for (u32 x = 0; x < n; ++x) {
      // An empty result means the bits ran out, and the whole macroblock read fails.
      const auto v = r.u(8);
      if (!v) return false;
      dst[y * stride + x] = static_cast<u8>(*v);
    }
  }
  return true;
}

}  // namespace

std::optional<MbError> read_pcm_mb(h264::BitReader& r, PicCtx& ctx, u64 mb_x, u64 mb_y) {
  // pcm_alignment_zero_bit values are not checked.
  if (!r.align()) return MbError{};
  // Samples go straight into the planes, in the order Y, then Cb, then Cr. A failure part-way
  // leaves earlier samples written.
  if (!read_rows(r, ctx.luma_plane.data() + 16 * mb_y * ctx.luma_stride + 16 * mb_x, ctx.luma_stride, 16) ||
      !read_rows(r, ctx.cb_plane.data() + 8 * mb_y * ctx.chroma_stride + 8 * mb_x, ctx.chroma_stride, 8) ||
      !read_rows(r, ctx.cr_plane.data() + 8 * mb_y * ctx.chroma_stride + 8 * mb_x, ctx.chroma_stride, 8)) {
    return MbError{};
  }
  // Blocks per picture row: for example, width_mbs 10 gives 40 luma and 20 chroma 4x4 blocks.
  const u64 w4 = 4 * ctx.width_mbs, w2 = 2 * ctx.width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    for (u64 i = 0; i < 4; ++i) {
      const u64 k = (4 * mb_y + j) * w4 + 4 * mb_x + i;
      // Counts as 16 coefficients for the neighbours' coefficient-count prediction.
      ctx.blk_total_coeff[k] = 16;
      // The blocks are marked decoded and non-inter, with reference -1 and a zero vector, so
      // neighbours see no motion here.
      ctx.blk_intra_mode[k] = 2;
      ctx.blk_decoded[k] = 1;
      ctx.blk_inter[k] = 0;
      ctx.blk_ref[k] = -1;
      ctx.blk_mv[k] = Mv{};
    }
  }
  for (u64 j = 0; j < 2; ++j) {
    for (u64 i = 0; i < 2; ++i) {
      ctx.cb_coeff_count[(2 * mb_y + j) * w2 + 2 * mb_x + i] = 16;
      ctx.cr_coeff_count[(2 * mb_y + j) * w2 + 2 * mb_x + i] = 16;
    }
  }
  return std::nullopt;
}

}  // namespace tovrane::mb16

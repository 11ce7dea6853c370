// Pending skip and zero-motion runs: side information written a row of blocks at a time and samples copied
// or averaged a picture row of the whole run at a time.

#include <algorithm>
#include <array>
#include <cstring>

#include "h264/mb16/mc.h"
#include "h264/mb16/pic_ctx.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovrane::mb16 {

namespace {

/// Reads n samples of row y from column x. Inside the margins this is a plain copy (they repeat the edge
/// samples); further out each coordinate is clamped into the picture, which gives the same values.
void fetch_row(const RefPlane& p, i64 x, i64 y, u64 n, u8* dst) {
  // Signed copies of the plane geometry let negative coordinates from displaced blocks compare
  // correctly against the margins.
  const i64 pad = static_cast<i64>(p.pad);
  const i64 w = static_cast<i64>(p.width);
  const i64 h = static_cast<i64>(p.height);
  // Only rows beyond the margin are clamped, to row 0 or h - 1. Rows inside it are read as they
  // are, since margin rows repeat the edge rows. With pad 32 and h 64, y = -40 becomes 0 while y =
  // -10 is kept.
  if (y < -pad || y >= h + pad) y = std::clamp<i64>(y, 0, h - 1);
  // row points at picture column 0 of row y, so x counts from the picture origin and a negative x
  // reaches into the left margin.
  const u8* row = p.data + (y + pad) * static_cast<i64>(p.stride) + pad;
  // Fast path: the whole span [x, x + n) lies within [-pad, w + pad).
  if (x >= -pad && x + static_cast<i64>(n) <= w + pad) {
    std::memcpy(dst, row + x, n);
    return;
  }
  // Each column is clamped on its own. With w 64 and x = -50, sample 0 reads column 0 and sample
  // 49 still reads column 0.
  for (u64 i = 0; i < n; ++i) dst[i] = row[std::clamp<i64>(x + static_cast<i64>(i), 0, w - 1)];
}

// `samples`: the run writes samples too. With a reconstruction thread the planes are away and only side
// information is written.
void check_run(const PicCtx& ctx, u64 row, u64 col, u64 count, bool samples = true) {
  // Writing the width test as count > width_mbs - col avoids the overflow that col + count could
  // hit. blk_ref must hold 16 entries per macroblock, one per 4x4 block.
  if (count == 0 || row >= ctx.height_mbs || col >= ctx.width_mbs || count > ctx.width_mbs - col ||
      ctx.blk_ref.size() < 16 * ctx.mb_count()) {
    h264::fatal("run outside the picture");
  }
  if (!samples) return;
  // The planes must cover 16 luma and 8 chroma rows per macroblock row. Each stride must cover the
  // picture width, because a run writes up to 16 * width_mbs samples per row.
  if (ctx.luma_plane.size() < ctx.luma_stride * 16 * ctx.height_mbs ||
      ctx.cb_plane.size() < ctx.chroma_stride * 8 * ctx.height_mbs ||
      ctx.cr_plane.size() < ctx.chroma_stride * 8 * ctx.height_mbs || ctx.luma_stride < 16 * ctx.width_mbs ||
      ctx.chroma_stride < 8 * ctx.width_mbs) {
    h264::fatal("run outside the picture");
  }
}

/// The displaced samples of the run from one reference: 16 luma rows, then 8 rows of Cb and of Cr.
void copy_run(PicCtx& ctx, const RefPic& pic, u64 row, u64 col, u64 count, Mv mv) {
  {
    const RefPic::Plane plane = pic.luma(pic.height);
    const RefPlane rp = luma_ref_plane(pic, plane);
    // mv is in quarter luma samples, and only its integer part is used. >> 2 rounds toward minus
    // infinity, so mv.x = -5 moves the block left by 2.
    const i64 x = static_cast<i64>(16 * col) + (mv.x >> 2);
    for (u64 j = 0; j < 16; ++j) {
      fetch_row(rp, x, static_cast<i64>(16 * row + j) + (mv.y >> 2), 16 * count,
                ctx.luma_plane.data() + (16 * row + j) * ctx.luma_stride + 16 * col);
    }
  }
  // c 0 writes Cb and c 1 writes Cr. The same vector in eighth-sample chroma units is shifted by
  // 3, so mv.x = -5 moves chroma left by 1.
  for (u32 c = 0; c < 2; ++c) {
    const RefPic::Plane plane = pic.chroma(c, pic.height);
    const RefPlane rp = chroma_ref_plane(pic, plane, 8 * ctx.height_mbs);
    std::vector<u8>& out = c == 0 ? ctx.cb_plane : ctx.cr_plane;
    const i64 x = static_cast<i64>(8 * col) + (mv.x >> 3);
    for (u64 j = 0; j < 8; ++j) {
      fetch_row(rp, x, static_cast<i64>(8 * row + j) + (mv.y >> 3), 8 * count,
                out.data() + (8 * row + j) * ctx.chroma_stride + 8 * col);
    }
  }
}

/// rows x n samples of the (p0 + p1 + 1) >> 1 average, read in pieces through fixed buffers.
void average_rows(const RefPlane& a, i64 ax, i64 ay, const RefPlane& b, i64 bx, i64 by, u64 rows, u64 n,
                  u8* dst, u64 dst_stride) {
  // Reads go through two 256-sample stack buffers, so long runs are split. A 20-macroblock luma
  // row of 320 samples takes pieces of 256 and 64.
  constexpr u64 PIECE = 256;
  std::array<u8, PIECE> pa;
  std::array<u8, PIECE> pb;
  for (u64 j = 0; j < rows; ++j) {
    for (u64 i = 0; i < n; i += PIECE) {
      const u64 len = std::min(PIECE, n - i);
      const i64 off = static_cast<i64>(i);
      fetch_row(a, ax + off, ay + static_cast<i64>(j), len, pa.data());
      fetch_row(b, bx + off, by + static_cast<i64>(j), len, pb.data());
      u8* d = dst + j * dst_stride + i;
      u64 k = 0;
#if defined(__SSE2__)
      // _mm_avg_epu8 computes (a + b + 1) >> 1 per byte, which matches the scalar tail.
      for (; k + 16 <= len; k += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa.data() + k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb.data() + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_avg_epu8(va, vb));
      }
#endif
      for (; k < len; ++k) d[k] = static_cast<u8>((u32{pa[k]} + pb[k] + 1) >> 1);
    }
  }
}

/// The run's samples as the average of two displaced references.
void average_run(PicCtx& ctx, const RefPic& p0, Mv v0, const RefPic& p1, Mv v1, u64 row, u64 col, u64 count) {
  {
    // Each reference plane is fetched with its own picture's height. The two sources differ only
    // in their displacement.
    const RefPic::Plane l0 = p0.luma(p0.height);
    const RefPic::Plane l1 = p1.luma(p1.height);
    const i64 x = static_cast<i64>(16 * col);
    const i64 y = static_cast<i64>(16 * row);
    average_rows(luma_ref_plane(p0, l0), x + (v0.x >> 2), y + (v0.y >> 2), luma_ref_plane(p1, l1),
                 x + (v1.x >> 2), y + (v1.y >> 2), 16, 16 * count,
                 ctx.luma_plane.data() + 16 * row * ctx.luma_stride + 16 * col, ctx.luma_stride);
  }
  for (u32 c = 0; c < 2; ++c) {
    const RefPic::Plane c0 = p0.chroma(c, p0.height);
    const RefPic::Plane c1 = p1.chroma(c, p1.height);
    std::vector<u8>& out = c == 0 ? ctx.cb_plane : ctx.cr_plane;
    const i64 x = static_cast<i64>(8 * col);
    const i64 y = static_cast<i64>(8 * row);
    average_rows(chroma_ref_plane(p0, c0, 8 * ctx.height_mbs), x + (v0.x >> 3), y + (v0.y >> 3),
                 chroma_ref_plane(p1, c1, 8 * ctx.height_mbs), x + (v1.x >> 3), y + (v1.y >> 3), 8, 8 * count,
                 out.data() + 8 * row * ctx.chroma_stride + 8 * col, ctx.chroma_stride);
  }
}

// A negative or out-of-range index gives NO_POC.
i32 poc_at(const std::vector<i32>& pocs, i32 ref) {
  return ref >= 0 && static_cast<u64>(ref) < pocs.size() ? pocs[static_cast<size_t>(ref)] : NO_POC;
}

}  // namespace

void PicCtx::add_to_skip_run(u64 mb_x, u64 mb_y, RunMotion motion) {
  // Kind 255 means no run, so such a macroblock is ignored.
  if (motion.kind == 255) return;
  if (skip_run_kind != 255) {
    // A macroblock joins only if it sits in the run's row directly right of its last macroblock
    // and has the same kind. Kind 1 also needs equal a and b, kind 2 full equality, and kind 0
    // nothing more.
    bool join = mb_y == skip_run_row && mb_x == skip_run_col + skip_run_count && motion.kind == skip_run_kind;
    if (join && motion.kind == 1) join = motion.a == skip_run_motion.a && motion.b == skip_run_motion.b;
    if (join && motion.kind == 2) join = motion == skip_run_motion;
    if (join) {
      ++skip_run_count;
      return;
    }
    // A mismatching macroblock ends the pending run, which is written out before the new one
    // starts.
    flush_skip_run();
  }
  // Start a fresh run of one macroblock.
  skip_run_row = mb_y;
  skip_run_col = mb_x;
  skip_run_count = 1;
  skip_run_motion = motion;
  skip_run_kind = motion.kind;
}

void PicCtx::flush_skip_run() {
  const u8 kind = skip_run_kind;
  const RunMotion m = skip_run_motion;
  // The pending state is cleared before the run is written, so a second flush finds nothing to do.
  skip_run_kind = 255;
  skip_run_motion.kind = 255;
  if (kind == 255) return;
  const u64 row = skip_run_row, col = skip_run_col, count = skip_run_count;
  check_run(*this, row, col, count);

  i32 r0 = 0, r1 = 0;
  Mv v0, v1;
  if (kind == 1) {
    // For kind 1, a picks the list (0 is list 0) and b is the reference index. The unused list
    // gets -1.
    r0 = m.a == 0 ? m.b : -1;
    r1 = m.a == 0 ? -1 : m.b;
  } else if (kind == 2) {
    // For kind 2, the stored bytes are read as signed, so 0xFF gives -1 and marks the list as
    // unused.
    r0 = static_cast<i8>(m.a);
    r1 = static_cast<i8>(m.b);
    if (r0 >= 0) v0 = {m.mv0_x, m.mv0_y};
    if (r1 >= 0) v1 = {m.mv1_x, m.mv1_y};
  }
  // POC arrays are written only when both are sized to cover blk_ref.
  const bool keep_pocs = blk_ref_poc_l0.size() >= blk_ref.size() && blk_ref_poc_l1.size() >= blk_ref.size();
  const i32 poc0 = poc_at(ref_pocs0, r0);
  const i32 poc1 = poc_at(ref_pocs1, r1);
  const u64 w4 = 4 * width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    // Each macroblock row holds 4 rows of 4x4 blocks. With width_mbs 10, row 2, col 3 and j 1, the
    // offset b is 9 * 40 + 12 = 372, and 4 * count entries follow.
    const auto b = static_cast<i64>((4 * row + j) * w4 + 4 * col);
    const auto n = static_cast<i64>(4 * count);
    std::fill_n(blk_ref.begin() + b, n, r0);
    std::fill_n(blk_mv.begin() + b, n, v0);
    std::fill_n(blk_ref_l1.begin() + b, n, r1);
    std::fill_n(blk_mv_l1.begin() + b, n, v1);
    std::fill_n(blk_inter.begin() + b, n, u8{1});
    std::fill_n(blk_decoded.begin() + b, n, u8{1});
    std::fill_n(blk_intra_mode.begin() + b, n, u8{2});
    std::fill_n(blk_total_coeff.begin() + b, n, u8{0});
    if (keep_pocs) {
      std::fill_n(blk_ref_poc_l0.begin() + b, n, poc0);
      std::fill_n(blk_ref_poc_l1.begin() + b, n, poc1);
    }
  }

  // Kind 0 averages the first entry of each list with zero vectors. If either list is empty, only
  // side information is written.
  if (kind == 0) {
    if (!ref_list0.empty() && !ref_list1.empty())
      average_run(*this, *ref_list0[0], {}, *ref_list1[0], {}, row, col, count);
  } else if (kind == 1) {
    copy_skip_run(row, col, count, m.a, m.b, 0, 0);
  } else if (kind == 2) {
    // A one-list kind 2 run is copied. With both lists, it is averaged only when both indexes are
    // in range, and otherwise only side information is written.
    if (r0 < 0 && r1 >= 0) {
      copy_skip_run(row, col, count, 1, static_cast<u32>(r1), v1.x, v1.y);
    } else if (r1 < 0 && r0 >= 0) {
      copy_skip_run(row, col, count, 0, static_cast<u32>(r0), v0.x, v0.y);
    } else if (r0 >= 0 && static_cast<u64>(r0) < ref_list0.size() &&
               static_cast<u64>(r1) < ref_list1.size()) {
      average_run(*this, *ref_list0[static_cast<size_t>(r0)], v0, *ref_list1[static_cast<size_t>(r1)], v1,
                  row, col, count);
    }
  }
}

void PicCtx::copy_skip_run(u64 row, u64 col, u64 count, u32 list, u32 ref_idx, i32 mv_x, i32 mv_y) {
  // A nonzero list selects list 1. An out-of-range index writes no samples, while the side
  // information already written stays.
  const RefList& l = list != 0 ? ref_list1 : ref_list0;
  if (ref_idx >= l.size()) return;
  check_run(*this, row, col, count);
  copy_run(*this, *l[ref_idx], row, col, count, Mv{mv_x, mv_y});
}

void PicCtx::flush_zero_run() {
  const u8 kind = zero_run_kind;
  // zero_run_kind 2 means no run. Kind 1 also copies samples, and any other kind writes only side
  // information.
  zero_run_kind = 2;
  if (kind == 2) return;
  const u64 row = zero_run_row, col = zero_run_col, count = zero_run_count;
  // Side information alone is checked here, since the planes may be away. copy_zero_run checks the
  // planes itself.
  check_run(*this, row, col, count, false);
  const bool keep_pocs = blk_ref_poc_l0.size() >= blk_ref.size();
  const i32 poc0 = poc_at(ref_pocs0, 0);
  const u64 w4 = 4 * width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    const auto b = static_cast<i64>((4 * row + j) * w4 + 4 * col);
    const auto n = static_cast<i64>(4 * count);
    std::fill_n(blk_mv.begin() + b, n, Mv{});
    std::fill_n(blk_inter.begin() + b, n, u8{1});
    // Only list 0 fields are written, with reference 0 and a zero vector. List 1 entries keep
    // their values.
    std::fill_n(blk_ref.begin() + b, n, 0);
    std::fill_n(blk_decoded.begin() + b, n, u8{1});
    std::fill_n(blk_intra_mode.begin() + b, n, u8{2});
    if (keep_pocs) std::fill_n(blk_ref_poc_l0.begin() + b, n, poc0);
  }
  // One motion class entry per macroblock, written only when the array covers the picture.
  if (mb_motion_class.size() >= mb_count()) {
    std::fill_n(mb_motion_class.begin() + static_cast<i64>(row * width_mbs + col), static_cast<i64>(count),
                u8{1});
  }
  if (kind == 1) copy_zero_run(col, row, count);
}

// The parameter order is col, row, unlike copy_skip_run. With an empty list 0, no samples are
// written.
void PicCtx::copy_zero_run(u64 col, u64 row, u64 count) {
  if (ref_list0.empty()) return;
  check_run(*this, row, col, count);
  copy_run(*this, *ref_list0[0], row, col, count, Mv{});
}

}  // namespace tovrane::mb16

// Motion compensation: quarter-sample luma (six-tap) and eighth-sample chroma (bilinear) interpolation,
// plain or implicitly weighted bi-prediction, and the queueing of B-macroblock requests.
//
// Reads come straight from the padded reference planes while the filter's footprint stays inside the
// margins (which repeat the edge samples, so they equal clamped reads); a footprint reaching further out is
// first copied with clamped coordinates into a small scratch block.

#include "h264/mb16/mc.h"

#include <algorithm>
#include <array>

#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"

namespace tovrane::mb16 {

namespace {

using detail::clip;

/// Six taps (1, -5, 20, 20, -5, 1) over p[-2 step] .. p[3 step], unrounded.
template <typename T>
inline i32 tap6(const T* p, i64 step) {
  return i32{p[-2 * step]} - 5 * i32{p[-step]} + 20 * i32{p[0]} + 20 * i32{p[step]} - 5 * i32{p[2 * step]} +
         i32{p[3 * step]};
}

inline u8 half(i32 sum) {
  return clip((sum + 16) >> 5);
}

inline u8 avg(u8 a, u8 b) {
  return static_cast<u8>((u32{a} + u32{b} + 1) >> 1);
}

/// Points at picture sample (bx, by) with `before` samples before it and `after` samples after the w x h
/// block readable in both directions: straight into the plane when that stays within its margins, else into
/// `scratch` (stride returned in `stride`) filled with clamped reads.
template <size_t N>
const u8* footprint(const RefPlane& ref, i64 bx, i64 by, u32 w, u32 h, i64 before, i64 after,
                    std::array<u8, N>& scratch, i64& stride) {
  const i64 pad = static_cast<i64>(ref.pad);
  const i64 width = static_cast<i64>(ref.width);
  const i64 height = static_cast<i64>(ref.height);
  if (bx - before >= -pad && by - before >= -pad && bx + w - 1 + after < width + pad &&
      by + h - 1 + after < height + pad) {
    stride = static_cast<i64>(ref.stride);
    return ref.data + (by + pad) * stride + bx + pad;
  }
  const i64 sw = w + before + after;
  const i64 sh = h + before + after;
  for (i64 j = 0; j < sh; ++j) {
    const i64 py = std::clamp<i64>(by - before + j, 0, height - 1);
    const u8* row = ref.data + (py + pad) * static_cast<i64>(ref.stride) + pad;
    for (i64 i = 0; i < sw; ++i)
      scratch[static_cast<size_t>(j * sw + i)] = row[std::clamp<i64>(bx - before + i, 0, width - 1)];
  }
  stride = sw;
  return scratch.data() + before * sw + before;
}

void check_plane(const RefPlane& ref) {
  if (ref.width == 0 || ref.height == 0 || ref.stride < ref.width + 2 * ref.pad ||
      ref.size < ref.stride * (ref.height + 2 * ref.pad)) {
    h264::fatal("reference plane smaller than its picture");
  }
}

}  // namespace

RefPlane luma_ref_plane(const h264::RefPic& pic, const h264::RefPic::Plane& plane) {
  RefPlane r{plane.data, plane.size, pic.luma_stride(), h264::LUMA_PAD, pic.width, pic.height};
  check_plane(r);
  return r;
}

RefPlane chroma_ref_plane(const h264::RefPic& pic, const h264::RefPic::Plane& plane, u64 chroma_rows) {
  RefPlane r{plane.data,       plane.size,    pic.chroma_stride(),
             h264::CHROMA_PAD, pic.width / 2, std::min(pic.height / 2, chroma_rows)};
  check_plane(r);
  return r;
}

void predict_luma(const RefPlane& ref, i64 bx, i64 by, h264::Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride) {
  const i64 x0 = bx + (mv.x >> 2);
  const i64 y0 = by + (mv.y >> 2);
  const u32 fx = static_cast<u32>(mv.x) & 3;
  const u32 fy = static_cast<u32>(mv.y) & 3;
  std::array<u8, 21 * 21> scratch;
  i64 ss = 0;
  const u8* s = footprint(ref, x0, y0, w, h, 2, 3, scratch, ss);

  if (fx == 0 && fy == 0) {
    for (u32 y = 0; y < h; ++y) std::copy_n(s + y * ss, w, dst + y * dst_stride);
    return;
  }
  if (fy == 0) {
    for (u32 y = 0; y < h; ++y) {
      const u8* g = s + y * ss;
      u8* d = dst + y * dst_stride;
      for (u32 x = 0; x < w; ++x) {
        const u8 b = half(tap6(g + x, 1));
        d[x] = fx == 2 ? b : avg(b, g[x + (fx == 3 ? 1 : 0)]);
      }
    }
    return;
  }
  if (fx == 0) {
    for (u32 y = 0; y < h; ++y) {
      const u8* g = s + y * ss;
      u8* d = dst + y * dst_stride;
      for (u32 x = 0; x < w; ++x) {
        const u8 v = half(tap6(g + x, ss));
        d[x] = fy == 2 ? v : avg(v, g[x + (fy == 3 ? ss : 0)]);
      }
    }
    return;
  }

  // Half samples around the block: b on rows 0..h (row h is s of the last row), h on columns 0..w (column w
  // is m of the last column), and j from the unrounded vertical sums of columns -2 .. w + 2.
  std::array<std::array<u8, 16>, 17> hb;
  std::array<std::array<u8, 17>, 16> vh;
  std::array<std::array<u8, 16>, 16> jc;
  for (u32 y = 0; y <= h; ++y) {
    for (u32 x = 0; x < w; ++x) hb[y][x] = half(tap6(s + y * ss + x, 1));
  }
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x <= w; ++x) vh[y][x] = half(tap6(s + y * ss + x, ss));
  }
  if (fx == 2 || fy == 2) {
    std::array<i32, 21> col;
    for (u32 y = 0; y < h; ++y) {
      for (u32 i = 0; i < w + 5; ++i) col[i] = tap6(s + y * ss + i - 2, ss);
      for (u32 x = 0; x < w; ++x) jc[y][x] = clip((tap6(col.data() + x + 2, 1) + 512) >> 10);
    }
  }
  // Each remaining position averages two of those (j with itself is j): which array, and its offsets.
  enum Src : u8 { B, H, J };
  struct Operand {
    Src src;
    u8 dx, dy;
  };
  static constexpr Operand OPERANDS[3][3][2] = {
      {{{B, 0, 0}, {H, 0, 0}}, {{B, 0, 0}, {J, 0, 0}}, {{B, 0, 0}, {H, 1, 0}}},  // e f g
      {{{H, 0, 0}, {J, 0, 0}}, {{J, 0, 0}, {J, 0, 0}}, {{J, 0, 0}, {H, 1, 0}}},  // i j k
      {{{H, 0, 0}, {B, 0, 1}}, {{J, 0, 0}, {B, 0, 1}}, {{H, 1, 0}, {B, 0, 1}}},  // p q r
  };
  auto row = [&](const Operand& o, u32 y) -> const u8* {
    if (o.src == B) return hb[y + o.dy].data() + o.dx;
    if (o.src == H) return vh[y + o.dy].data() + o.dx;
    return jc[y + o.dy].data() + o.dx;
  };
  const Operand* ops = OPERANDS[fy - 1][fx - 1];
  for (u32 y = 0; y < h; ++y) {
    const u8* a = row(ops[0], y);
    const u8* b = row(ops[1], y);
    u8* d = dst + y * dst_stride;
    for (u32 x = 0; x < w; ++x) d[x] = avg(a[x], b[x]);
  }
}

void predict_chroma(const RefPlane& ref, i64 bx, i64 by, h264::Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride) {
  const i64 x0 = bx + (mv.x >> 3);
  const i64 y0 = by + (mv.y >> 3);
  const u32 fx = static_cast<u32>(mv.x) & 7;
  const u32 fy = static_cast<u32>(mv.y) & 7;
  std::array<u8, 9 * 9> scratch;
  i64 ss = 0;
  const u8* s = footprint(ref, x0, y0, w, h, 0, 1, scratch, ss);
  const u32 wa = (8 - fx) * (8 - fy);
  const u32 wb = fx * (8 - fy);
  const u32 wc = (8 - fx) * fy;
  const u32 wd = fx * fy;
  for (u32 y = 0; y < h; ++y) {
    const u8* p = s + y * ss;
    u8* d = dst + y * dst_stride;
    for (u32 x = 0; x < w; ++x) {
      d[x] = static_cast<u8>((wa * p[x] + wb * p[x + 1] + wc * p[x + ss] + wd * p[x + ss + 1] + 32) >> 6);
    }
  }
}

namespace {

/// Index clamped into its list (negative stays negative: the list is unused).
i32 clamp_ref(i32 r, size_t count) {
  if (r < 0) return r;
  return static_cast<i32>(std::min<u64>(static_cast<u64>(r), count == 0 ? 0 : count - 1));
}

void check_block(u64 x, u64 y, u64 w, u64 h) {
  auto size_ok = [](u64 n) { return n == 4 || n == 8 || n == 16; };
  if (!size_ok(w) || !size_ok(h) || x % 4 != 0 || y % 4 != 0 || x + w > 16 || y + h > 16) {
    h264::fatal("prediction block outside its macroblock");
  }
}

/// Combines the list-1 prediction `p1` (stride w) into the list-0 prediction at `dst`.
void combine(u8* dst, u64 dst_stride, const u8* p1, u32 w, u32 h, const ImplicitWeights& wt) {
  for (u32 y = 0; y < h; ++y) {
    u8* d = dst + y * dst_stride;
    const u8* q = p1 + y * w;
    for (u32 x = 0; x < w; ++x) {
      d[x] = wt.use == 1 ? clip((wt.w0 * d[x] + wt.w1 * q[x] + 32) >> 6) : avg(d[x], q[x]);
    }
  }
}

}  // namespace

void predict_refs(const RefList& list0, const RefList& list1, u64 height_mbs, u64 mb_x, u64 mb_y, u64 x, u64 y,
                  u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1, Mv mv1, ImplicitWeights wt, std::span<u8, 256> luma,
                  std::span<u8, 128> chroma) {
  check_block(x, y, w, h);
  const bool use0 = ref0 >= 0 && static_cast<u64>(ref0) < list0.size();
  const bool use1 = ref1 >= 0 && static_cast<u64>(ref1) < list1.size();
  const i64 bx = static_cast<i64>(16 * mb_x + x);
  const i64 by = static_cast<i64>(16 * mb_y + y);
  const u32 bw = static_cast<u32>(w);
  const u32 bh = static_cast<u32>(h);
  u8* out = luma.data() + y * 16 + x;
  std::array<u8, 256> tmp;
  bool first = true;
  for (u32 list = 0; list < 2; ++list) {
    if (!(list == 0 ? use0 : use1)) continue;
    const RefPic& pic = *(list == 0 ? list0[static_cast<size_t>(ref0)] : list1[static_cast<size_t>(ref1)]);
    // The plane (and any read lock it holds) lives only for this interpolation.
    const RefPic::Plane plane = pic.luma(pic.height);
    const RefPlane rp = luma_ref_plane(pic, plane);
    if (first) {
      predict_luma(rp, bx, by, list == 0 ? mv0 : mv1, bw, bh, out, 16);
    } else {
      predict_luma(rp, bx, by, mv1, bw, bh, tmp.data(), bw);
      combine(out, 16, tmp.data(), bw, bh, wt);
    }
    first = false;
  }
  predict_refs_chroma(list0, list1, mb_x, mb_y, x, y, w, h, ref0, mv0, ref1, mv1, chroma, wt, 8 * height_mbs);
}

void predict_refs_chroma(const RefList& list0, const RefList& list1, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w,
                         u64 h, i32 ref0, Mv mv0, i32 ref1, Mv mv1, std::span<u8, 128> chroma, ImplicitWeights wt,
                         u64 chroma_pic_height) {
  check_block(x, y, w, h);
  const bool use0 = ref0 >= 0 && static_cast<u64>(ref0) < list0.size();
  const bool use1 = ref1 >= 0 && static_cast<u64>(ref1) < list1.size();
  const i64 bx = static_cast<i64>(8 * mb_x + x / 2);
  const i64 by = static_cast<i64>(8 * mb_y + y / 2);
  const u32 cw = static_cast<u32>(w / 2);
  const u32 ch = static_cast<u32>(h / 2);
  std::array<u8, 64> tmp;
  for (u32 c = 0; c < 2; ++c) {
    u8* out = chroma.data() + 64 * c + (y / 2) * 8 + x / 2;
    bool first = true;
    for (u32 list = 0; list < 2; ++list) {
      if (!(list == 0 ? use0 : use1)) continue;
      const RefPic& pic = *(list == 0 ? list0[static_cast<size_t>(ref0)] : list1[static_cast<size_t>(ref1)]);
      const RefPic::Plane plane = pic.chroma(c, pic.height);
      const RefPlane rp = chroma_ref_plane(pic, plane, chroma_pic_height);
      const Mv mv = list == 0 ? mv0 : mv1;
      if (first) {
        predict_chroma(rp, bx, by, mv, cw, ch, out, 8);
      } else {
        predict_chroma(rp, bx, by, mv, cw, ch, tmp.data(), cw);
        combine(out, 8, tmp.data(), cw, ch, wt);
      }
      first = false;
    }
  }
}

i32 clamp_ref_index(i32 r, size_t count) { return clamp_ref(r, count); }

void PicCtx::motion_compensate(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1,
                               Mv mv1, std::span<u8, 256> luma, std::span<u8, 128> chroma) const {
  check_block(x, y, w, h);
  const i32 c0 = clamp_ref(ref0, ref_list0.size());
  const i32 c1 = clamp_ref(ref1, ref_list1.size());
  if ((c0 >= 0 && ref_list0.empty()) || (c1 >= 0 && ref_list1.empty())) return;
  predict_refs(ref_list0, ref_list1, height_mbs, mb_x, mb_y, x, y, w, h, c0, mv0, c1, mv1, implicit_weights(c0, c1),
               luma, chroma);
}

void PicCtx::motion_compensate_chroma(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, i32 ref0, Mv mv0,
                                      i32 ref1, Mv mv1, std::span<u8, 128> chroma, ImplicitWeights weights,
                                      u64 chroma_pic_height) const {
  predict_refs_chroma(ref_list0, ref_list1, mb_x, mb_y, x, y, w, h, ref0, mv0, ref1, mv1, chroma, weights,
                      chroma_pic_height);
}

void PicCtx::predict_or_queue(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1,
                              Mv mv1, std::span<u8, 256> luma, std::span<u8, 128> chroma) {
  if (!pred_jobs) {
    motion_compensate(mb_x, mb_y, x, y, w, h, ref0, mv0, ref1, mv1, luma, chroma);
    return;
  }
  check_block(x, y, w, h);
  const i32 c0 = clamp_ref(ref0, ref_list0.size());
  const i32 c1 = clamp_ref(ref1, ref_list1.size());
  ImplicitWeights wt{0, 32, 32};
  if (!((c0 >= 0 && ref_list0.empty()) || (c1 >= 0 && ref_list1.empty()))) wt = implicit_weights(c0, c1);
  pred_jobs->push_back(PredJob{x, y, w, h, mv0, mv1, ref0, ref1, wt});
}

}  // namespace tovrane::mb16

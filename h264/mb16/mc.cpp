// Motion compensation: quarter-sample luma (six-tap) and eighth-sample chroma (bilinear) interpolation,
// plain or implicitly weighted bi-prediction, and the queueing of B-macroblock requests.
//
// Reads come straight from the padded reference planes while the filter's footprint stays inside the
// margins (which repeat the edge samples, so they equal clamped reads); a footprint reaching further out is
// first copied with clamped coordinates into a small scratch block. With SSE2 the kernels work on whole rows
// of 2 to 16 samples; the per-sample forms stay as the fallback and the reference for the vector ones.

#include "h264/mb16/mc.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

/// The w x h luma prediction at fractions (fx, fy) from the footprint s (stride ss) of its integer position.
void luma_samples(const u8* s, i64 ss, u32 fx, u32 fy, u32 w, u32 h, u8* dst, u64 dst_stride) {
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

/// The w x h chroma prediction at eighth fractions (fx, fy) from the footprint s (stride ss).
void chroma_samples(const u8* s, i64 ss, u32 fx, u32 fy, u32 w, u32 h, u8* dst, u64 dst_stride) {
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

}  // namespace

namespace scalar {

void predict_luma(const RefPlane& ref, i64 bx, i64 by, Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride) {
  std::array<u8, 21 * 21> scratch;
  i64 ss = 0;
  const u8* s = footprint(ref, bx + (mv.x >> 2), by + (mv.y >> 2), w, h, 2, 3, scratch, ss);
  luma_samples(s, ss, static_cast<u32>(mv.x) & 3, static_cast<u32>(mv.y) & 3, w, h, dst, dst_stride);
}

void predict_chroma(const RefPlane& ref, i64 bx, i64 by, Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride) {
  std::array<u8, 9 * 9> scratch;
  i64 ss = 0;
  const u8* s = footprint(ref, bx + (mv.x >> 3), by + (mv.y >> 3), w, h, 0, 1, scratch, ss);
  chroma_samples(s, ss, static_cast<u32>(mv.x) & 7, static_cast<u32>(mv.y) & 7, w, h, dst, dst_stride);
}

}  // namespace scalar

#if defined(__SSE2__)
namespace {

// Loads take exactly W bytes, so they stay inside the footprint the per-sample form reads.

template <u32 W>
inline __m128i load(const u8* p) {
  if constexpr (W == 2) {
    u16 v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
  } else if constexpr (W == 4) {
    i32 v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else if constexpr (W == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

template <u32 W>
inline void store(u8* p, __m128i v) {
  if constexpr (W == 2) {
    const u16 x = static_cast<u16>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &x, 2);
  } else if constexpr (W == 4) {
    const i32 x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else if constexpr (W == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

/// a - 5b + 20c + 20d - 5e + f on 16-bit lanes of samples: the sums stay within -2550 .. 10710.
inline __m128i tap6_epi16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i x = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
  return _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x, 2), x), _mm_add_epi16(a, f));
}

/// Unrounded six-tap sums over p[-2 step] .. p[3 step] for W samples (lanes 0..7 in lo, 8..15 in hi).
template <u32 W>
inline void tap6_rows(const u8* p, i64 step, __m128i& lo, __m128i& hi) {
  const __m128i z = _mm_setzero_si128();
  const __m128i a = load<W>(p - 2 * step), b = load<W>(p - step), c = load<W>(p);
  const __m128i d = load<W>(p + step), e = load<W>(p + 2 * step), f = load<W>(p + 3 * step);
  lo = tap6_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z),
                  _mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(e, z), _mm_unpacklo_epi8(f, z));
  if constexpr (W == 16) {
    hi = tap6_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z),
                    _mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(e, z), _mm_unpackhi_epi8(f, z));
  } else {
    hi = lo;
  }
}

/// The half samples b (step 1) or h (step = stride) of W samples.
template <u32 W>
inline __m128i half6(const u8* p, i64 step) {
  __m128i lo, hi;
  tap6_rows<W>(p, step, lo, hi);
  const __m128i r = _mm_set1_epi16(16);
  lo = _mm_srai_epi16(_mm_add_epi16(lo, r), 5);
  hi = _mm_srai_epi16(_mm_add_epi16(hi, r), 5);
  return _mm_packus_epi16(lo, hi);
}

/// The centre half samples j of W samples: the vertical sums of columns -2 .. W + 2 in 16 bits, then the
/// horizontal taps over them in 32 bits (their sums pass 16 bits).
template <u32 W>
inline __m128i centre6(const u8* p, i64 stride) {
  alignas(16) std::array<i16, 32> col;
  __m128i lo, hi;
  // Columns -2 .. 5 (or -2 .. 13), then 3 .. W + 2: every column once or twice, with the same value.
  tap6_rows<(W < 8 ? 8 : W)>(p - 2, stride, lo, hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(col.data()), lo);
  if constexpr (W == 16) _mm_store_si128(reinterpret_cast<__m128i*>(col.data() + 8), hi);
  tap6_rows<W>(p + 3, stride, lo, hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(col.data() + 5), lo);
  if constexpr (W == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(col.data() + 13), hi);
  const __m128i k_af_be = _mm_set1_epi32(static_cast<i32>(0xfffb0001u));  // pairs (1, -5)
  const __m128i k_cd = _mm_set1_epi32(20);                                // pairs (20, 0)
  const __m128i z = _mm_setzero_si128();
  const __m128i r = _mm_set1_epi32(512);
  auto eight = [&](u32 o) {
    auto at = [&](u32 k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(col.data() + o + k)); };
    // Pairwise sums of the intermediates stay within -5100 .. 21420.
    const __m128i af = _mm_add_epi16(at(0), at(5));
    const __m128i be = _mm_add_epi16(at(1), at(4));
    const __m128i cd = _mm_add_epi16(at(2), at(3));
    __m128i l = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(af, be), k_af_be),
                              _mm_madd_epi16(_mm_unpacklo_epi16(cd, z), k_cd));
    __m128i h = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(af, be), k_af_be),
                              _mm_madd_epi16(_mm_unpackhi_epi16(cd, z), k_cd));
    l = _mm_srai_epi32(_mm_add_epi32(l, r), 10);
    h = _mm_srai_epi32(_mm_add_epi32(h, r), 10);
    return _mm_packs_epi32(l, h);
  };
  const __m128i first = eight(0);
  return _mm_packus_epi16(first, W == 16 ? eight(8) : first);
}

/// The kinds of quarter-sample position: full; b alone or averaged with G/H (horizontal); h alone or
/// averaged with G/M (vertical); j; j averaged with b/s (row) or h/m (column); and the four diagonal ones.
enum class LumaPos {
  Full,
  HorizontalHalf,
  Horizontal,
  VerticalHalf,
  Vertical,
  Centre,
  CentreRow,
  CentreColumn,
  Diagonal
};

template <u32 W, LumaPos P>
void luma_rows(const u8* s, i64 ss, u32 fx, u32 fy, u32 h, u8* dst, u64 dst_stride) {
  // The second operand of a quarter position: the next column (fx 3) or the next row (fy 3).
  const i64 dx = fx == 3 ? 1 : 0;
  const i64 dy = fy == 3 ? ss : 0;
  for (u32 y = 0; y < h; ++y, s += ss, dst += dst_stride) {
    __m128i v;
    if constexpr (P == LumaPos::Full) {
      v = load<W>(s);
    } else if constexpr (P == LumaPos::HorizontalHalf) {
      v = half6<W>(s, 1);
    } else if constexpr (P == LumaPos::Horizontal) {
      v = _mm_avg_epu8(half6<W>(s, 1), load<W>(s + dx));
    } else if constexpr (P == LumaPos::VerticalHalf) {
      v = half6<W>(s, ss);
    } else if constexpr (P == LumaPos::Vertical) {
      v = _mm_avg_epu8(half6<W>(s, ss), load<W>(s + dy));
    } else if constexpr (P == LumaPos::Centre) {
      v = centre6<W>(s, ss);
    } else if constexpr (P == LumaPos::CentreRow) {
      v = _mm_avg_epu8(half6<W>(s + dy, 1), centre6<W>(s, ss));
    } else if constexpr (P == LumaPos::CentreColumn) {
      v = _mm_avg_epu8(half6<W>(s + dx, ss), centre6<W>(s, ss));
    } else {
      v = _mm_avg_epu8(half6<W>(s + dy, 1), half6<W>(s + dx, ss));
    }
    store<W>(dst, v);
  }
}

/// The W x h luma prediction at fractions (fx, fy) from the footprint s (stride ss).
template <u32 W>
void luma_block(const u8* s, i64 ss, u32 fx, u32 fy, u32 h, u8* dst, u64 dst_stride) {
  using enum LumaPos;
  if (fy == 0) {
    if (fx == 0) return luma_rows<W, Full>(s, ss, fx, fy, h, dst, dst_stride);
    if (fx == 2) return luma_rows<W, HorizontalHalf>(s, ss, fx, fy, h, dst, dst_stride);
    return luma_rows<W, Horizontal>(s, ss, fx, fy, h, dst, dst_stride);
  }
  if (fx == 0) {
    if (fy == 2) return luma_rows<W, VerticalHalf>(s, ss, fx, fy, h, dst, dst_stride);
    return luma_rows<W, Vertical>(s, ss, fx, fy, h, dst, dst_stride);
  }
  if (fx == 2 && fy == 2) return luma_rows<W, Centre>(s, ss, fx, fy, h, dst, dst_stride);
  if (fx == 2) return luma_rows<W, CentreRow>(s, ss, fx, fy, h, dst, dst_stride);
  if (fy == 2) return luma_rows<W, CentreColumn>(s, ss, fx, fy, h, dst, dst_stride);
  luma_rows<W, Diagonal>(s, ss, fx, fy, h, dst, dst_stride);
}

/// Bilinear chroma as ((8 - fy) * row(y) + fy * row(y + 1) + 32) >> 6 with row = (8 - fx) * A + fx * B:
/// the same sum as the four products, at most 16,352.
template <u32 W>
void chroma_block(const u8* s, i64 ss, u32 fx, u32 fy, u32 h, u8* dst, u64 dst_stride) {
  if (fx == 0 && fy == 0) {
    for (u32 y = 0; y < h; ++y) store<W>(dst + y * dst_stride, load<W>(s + y * ss));
    return;
  }
  const __m128i z = _mm_setzero_si128();
  const __m128i ka = _mm_set1_epi16(static_cast<i16>(8 - fx)), kb = _mm_set1_epi16(static_cast<i16>(fx));
  const __m128i kc = _mm_set1_epi16(static_cast<i16>(8 - fy)), kd = _mm_set1_epi16(static_cast<i16>(fy));
  const __m128i r = _mm_set1_epi16(32);
  auto row = [&](const u8* p) {
    return _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(load<W>(p), z), ka),
                         _mm_mullo_epi16(_mm_unpacklo_epi8(load<W>(p + 1), z), kb));
  };
  __m128i top = row(s);
  for (u32 y = 0; y < h; ++y) {
    const __m128i bottom = row(s + (y + 1) * ss);
    const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, kc), _mm_mullo_epi16(bottom, kd)), r);
    store<W>(dst + y * dst_stride, _mm_packus_epi16(_mm_srli_epi16(v, 6), z));
    top = bottom;
  }
}

/// Bi-prediction of W-sample rows: the rounded average, or weights whose sums fit 16-bit lanes.
template <u32 W>
void combine_rows(u8* dst, u64 dst_stride, const u8* p1, u32 h, const ImplicitWeights& wt) {
  if (wt.use != 1) {
    for (u32 y = 0; y < h; ++y) {
      u8* d = dst + y * dst_stride;
      store<W>(d, _mm_avg_epu8(load<W>(d), load<W>(p1 + y * W)));
    }
    return;
  }
  const __m128i z = _mm_setzero_si128();
  const __m128i k0 = _mm_set1_epi16(static_cast<i16>(wt.w0)), k1 = _mm_set1_epi16(static_cast<i16>(wt.w1));
  const __m128i r = _mm_set1_epi16(32);
  auto eight = [&](__m128i a, __m128i b) {
    return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, k0), _mm_mullo_epi16(b, k1)), r), 6);
  };
  for (u32 y = 0; y < h; ++y) {
    u8* d = dst + y * dst_stride;
    const __m128i a = load<W>(d), b = load<W>(p1 + y * W);
    const __m128i lo = eight(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    const __m128i hi = W == 16 ? eight(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)) : z;
    store<W>(d, _mm_packus_epi16(lo, hi));
  }
}

}  // namespace
#endif

void predict_luma(const RefPlane& ref, i64 bx, i64 by, Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride) {
  std::array<u8, 21 * 21> scratch;
  i64 ss = 0;
  const u8* s = footprint(ref, bx + (mv.x >> 2), by + (mv.y >> 2), w, h, 2, 3, scratch, ss);
  const u32 fx = static_cast<u32>(mv.x) & 3;
  const u32 fy = static_cast<u32>(mv.y) & 3;
#if defined(__SSE2__)
  if (w == 16) return luma_block<16>(s, ss, fx, fy, h, dst, dst_stride);
  if (w == 8) return luma_block<8>(s, ss, fx, fy, h, dst, dst_stride);
  if (w == 4) return luma_block<4>(s, ss, fx, fy, h, dst, dst_stride);
#endif
  luma_samples(s, ss, fx, fy, w, h, dst, dst_stride);
}

void predict_chroma(const RefPlane& ref, i64 bx, i64 by, Mv mv, u32 w, u32 h, u8* dst, u64 dst_stride) {
  std::array<u8, 9 * 9> scratch;
  i64 ss = 0;
  const u8* s = footprint(ref, bx + (mv.x >> 3), by + (mv.y >> 3), w, h, 0, 1, scratch, ss);
  const u32 fx = static_cast<u32>(mv.x) & 7;
  const u32 fy = static_cast<u32>(mv.y) & 7;
#if defined(__SSE2__)
  if (w == 8) return chroma_block<8>(s, ss, fx, fy, h, dst, dst_stride);
  if (w == 4) return chroma_block<4>(s, ss, fx, fy, h, dst, dst_stride);
  if (w == 2) return chroma_block<2>(s, ss, fx, fy, h, dst, dst_stride);
#endif
  chroma_samples(s, ss, fx, fy, w, h, dst, dst_stride);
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
#if defined(__SSE2__)
  // The vector form needs w0 * a + w1 * b + 32 within 16 bits for all samples, as implicit weights (w0 + w1 =
  // 64, each -64 .. 128) are.
  const i64 low = 255 * (std::min<i64>(wt.w0, 0) + std::min<i64>(wt.w1, 0));
  const i64 high = 255 * (std::max<i64>(wt.w0, 0) + std::max<i64>(wt.w1, 0)) + 32;
  if (wt.use != 1 || (low >= -32768 && high <= 32767)) {
    if (w == 16) return combine_rows<16>(dst, dst_stride, p1, h, wt);
    if (w == 8) return combine_rows<8>(dst, dst_stride, p1, h, wt);
    if (w == 4) return combine_rows<4>(dst, dst_stride, p1, h, wt);
    if (w == 2) return combine_rows<2>(dst, dst_stride, p1, h, wt);
  }
#endif
  for (u32 y = 0; y < h; ++y) {
    u8* d = dst + y * dst_stride;
    const u8* q = p1 + y * w;
    for (u32 x = 0; x < w; ++x) {
      d[x] = wt.use == 1 ? clip((wt.w0 * d[x] + wt.w1 * q[x] + 32) >> 6) : avg(d[x], q[x]);
    }
  }
}

}  // namespace

void predict_refs(const RefList& list0, const RefList& list1, u64 height_mbs, u64 mb_x, u64 mb_y, u64 x,
                  u64 y, u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1, Mv mv1, ImplicitWeights wt,
                  std::span<u8, 256> luma, std::span<u8, 128> chroma) {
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
                         u64 h, i32 ref0, Mv mv0, i32 ref1, Mv mv1, std::span<u8, 128> chroma,
                         ImplicitWeights wt, u64 chroma_pic_height) {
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

i32 clamp_ref_index(i32 r, size_t count) {
  return clamp_ref(r, count);
}

void combine_block(u8* dst, u64 dst_stride, const u8* p1, u32 w, u32 h, const ImplicitWeights& wt) {
  combine(dst, dst_stride, p1, w, h, wt);
}

void PicCtx::motion_compensate(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1,
                               Mv mv1, std::span<u8, 256> luma, std::span<u8, 128> chroma) const {
  check_block(x, y, w, h);
  const i32 c0 = clamp_ref(ref0, ref_list0.size());
  const i32 c1 = clamp_ref(ref1, ref_list1.size());
  if ((c0 >= 0 && ref_list0.empty()) || (c1 >= 0 && ref_list1.empty())) return;
  predict_refs(ref_list0, ref_list1, height_mbs, mb_x, mb_y, x, y, w, h, c0, mv0, c1, mv1,
               implicit_weights(c0, c1), luma, chroma);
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

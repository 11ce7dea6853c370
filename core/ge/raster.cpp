// Triangle setup, row spans and per-pixel interpolation, plus the near-plane clip and projection that feed
// them. All arithmetic is f32 in the order written: the span drawer, the per-pixel path and the batch must
// see bit-identical coverage and values, so no step may be reassociated or fused.

#include "core/ge/raster.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/ge/ge.h"
#include "core/ge/minmax.h"
#include "core/ge/render_state.h"

namespace tovrane {

namespace {

/// Pixel centres exactly on a top or left edge belong to the triangle.
bool top_left(const RasterVertex& p, const RasterVertex& r) {
  return r.y < p.y || (r.y == p.y && p.x < r.x);
}

std::array<float, 8> attrs(const RasterVertex& v) {
  return {v.u, v.v, v.r, v.g, v.b, v.a, v.fog, v.z};
}

/// Edge value of the edge p to r at (x, y): positive on the inside of a positively oriented triangle.
float edge_value(const RasterVertex& p, const RasterVertex& r, float x, float y) {
  return (r.x - p.x) * (y - p.y) - (r.y - p.y) * (x - p.x);
}

}  // namespace

std::optional<Triangle::Setup> Triangle::setup(const RenderState& rs, const std::array<RasterVertex, 3>& v,
                                               const std::array<float, 4>& flat_color, float lod_in) {
  std::optional<Setup> result(std::in_place);
  if (!setup_into(rs, v, flat_color, lod_in, *result)) return std::nullopt;
  return result;
}

namespace {

/// What setup finds before it builds the triangle: the signed area and the bounds.
struct Outline {
  float s = 0;
  i32 x_start = 0, x_end = 0, y_start = 0, y_end = 0;
};

/// ceil of each lane, for finite lanes: below 2^23 in magnitude the truncation, raised by one where it fell
/// short; from there on every float is a whole number already.
__m128 ceil4(__m128 f) {
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), f), _mm_set1_ps(8388608.0f));
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(f));
  const __m128 up = _mm_add_ps(t, _mm_and_ps(_mm_cmplt_ps(t, f), _mm_set1_ps(1.0f)));
  return _mm_or_ps(_mm_and_ps(small, up), _mm_andnot_ps(small, f));
}

/// Each lane truncated toward zero, saturating at the i32 limits, for finite lanes: the conversion already
/// gives the minimum below the range.
__m128i trunc4(__m128 f) {
  const __m128i big = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(2147483648.0f)));
  const __m128i t = _mm_cvttps_epi32(f);
  return _mm_or_si128(_mm_andnot_si128(big, t), _mm_and_si128(big, _mm_set1_epi32(2147483647)));
}

/// None when the triangle is culled, degenerate or outside the scissor.
std::optional<Outline> outline(const RenderState& rs, const std::array<RasterVertex, 3>& v) {
  Outline o;
  const float s = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
  o.s = s;
  // Every coordinate is finite past this: an infinite or NaN one makes s infinite or NaN.
  if (s == 0.0f || !std::isfinite(s)) return std::nullopt;
  if (rs.cull != 2 && (s > 0.0f) != (rs.cull == 1)) return std::nullopt;
  const RasterVertex& vb = s < 0.0f ? v[2] : v[1];
  const RasterVertex& vc = s < 0.0f ? v[1] : v[2];

  // Bounds first: most small triangles of a large mesh end here, before the triangle is built. x and y side
  // by side: (x, y) of the lowest corner, then of the highest, each the max of the scissor's start and the
  // ceil of the value less a half, or the min of the scissor's end plus one and that ceil. With finite
  // operands the lanes' min and max are the scalar ones, and a zero's sign is lost to the truncation.
  const auto xy = [](const RasterVertex& p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p.x)));
  };
  const __m128 a = xy(v[0]), b = xy(vb), c = xy(vc);
  const __m128 lo = _mm_min_ps(_mm_min_ps(a, b), c);
  const __m128 hi = _mm_max_ps(_mm_max_ps(a, b), c);
  const __m128 edges = ceil4(_mm_sub_ps(_mm_movelh_ps(lo, hi), _mm_set1_ps(0.5f)));
  const float inf = std::numeric_limits<float>::infinity();
  const __m128 starts =
      _mm_setr_ps(static_cast<float>(rs.scissor_x1), static_cast<float>(rs.scissor_y1), -inf, -inf);
  const __m128 ends = _mm_setr_ps(inf, inf, static_cast<float>(u64{rs.scissor_x2} + 1),
                                  static_cast<float>(u64{rs.scissor_y2} + 1));
  alignas(16) std::array<i32, 4> bounds;
  _mm_store_si128(reinterpret_cast<__m128i*>(bounds.data()),
                  trunc4(_mm_min_ps(_mm_max_ps(edges, starts), ends)));
  o.x_start = bounds[0];
  o.y_start = bounds[1];
  o.x_end = bounds[2];
  o.y_end = bounds[3];
  if (o.x_start >= o.x_end || o.y_start >= o.y_end) return std::nullopt;
  return o;
}

}  // namespace

bool Triangle::drawn(const RenderState& rs, const std::array<RasterVertex, 3>& v) {
  return outline(rs, v).has_value();
}

bool Triangle::drawn_with_centres(const RenderState& rs, const std::array<RasterVertex, 3>& v) {
  const std::optional<Outline> o = outline(rs, v);
  if (!o) return false;
  if (i64{o->x_end} - o->x_start > 4 || i64{o->y_end} - o->y_start > 4) return true;
  // The vertices and edges setup gives.
  const RasterVertex& a = v[0];
  const RasterVertex& b = o->s < 0.0f ? v[2] : v[1];
  const RasterVertex& c = o->s < 0.0f ? v[1] : v[2];
  const TriangleEdges edges{TriangleEdge{&b, &c, top_left(b, c)}, TriangleEdge{&c, &a, top_left(c, a)},
                            TriangleEdge{&a, &b, top_left(a, b)}};
  for (i32 y = o->y_start; y < o->y_end; ++y) {
    const auto [xs, xe] = fast::triangle_row_span(edges, o->x_start, o->x_end, static_cast<float>(y) + 0.5f);
    if (xe > xs) return true;
  }
  return false;
}

bool Triangle::setup_into(const RenderState& rs, const std::array<RasterVertex, 3>& v,
                          const std::array<float, 4>& flat_color, float lod_in, Setup& out) {
  const std::optional<Outline> o = outline(rs, v);
  if (!o) return false;
  const float s = o->s;

  // Every field is written: `out` may hold an earlier triangle.
  Triangle& t = out.triangle;
  t.a = v[0];
  t.b = s < 0.0f ? v[2] : v[1];
  t.c = s < 0.0f ? v[1] : v[2];
  t.area = std::fabs(s);
  t.x_start = o->x_start;
  t.x_end = o->x_end;
  t.y_start = o->y_start;
  t.y_end = o->y_end;

  t.top_left_bc = top_left(t.b, t.c);
  t.top_left_ca = top_left(t.c, t.a);
  t.top_left_ab = top_left(t.a, t.b);

  t.flat = rs.flat != 0;
  t.flat_color = flat_color;
  t.attrs_a = attrs(t.a);
  t.attrs_b = attrs(t.b);
  t.attrs_c = attrs(t.c);
  t.q = {t.a.q, t.b.q, t.c.q};

  t.duv = {};
  t.dq = {};
  t.has_gradients = false;
  out.mean_w = 0.0f;
  if (!rs.texture) {
    t.lod = lod_in;
  } else {
    const TexLevel& tex = *rs.texture;
    const float sa = t.a.u / t.a.q, sb = t.b.u / t.b.q, sc = t.c.u / t.c.q;
    const float ta = t.a.v / t.a.q, tb = t.b.v / t.b.q, tc = t.c.v / t.c.q;
    const float texel_area = (sb - sa) * (tc - ta) - (sc - sa) * (tb - ta);
    // Half the log2 of texels per pixel in area; a T of zero or NaN takes level 0.
    t.lod =
        (texel_area == 0.0f || texel_area != texel_area) ? 0.0f : 0.5f * std::log2(std::fabs(texel_area / s));
    out.mean_w = 3.0f / (t.a.q + t.b.q + t.c.q);
    if ((tex.min_filter & 4) != 0 && tex.max_level != 0 && tex.level_mode == 0) {
      const float da_x = (t.b.y - t.c.y) / t.area, da_y = (t.c.x - t.b.x) / t.area;
      const float db_x = (t.c.y - t.a.y) / t.area, db_y = (t.a.x - t.c.x) / t.area;
      const float dc_x = (t.a.y - t.b.y) / t.area, dc_y = (t.b.x - t.a.x) / t.area;
      t.duv = {t.a.u * da_x + t.b.u * db_x + t.c.u * dc_x, t.a.u * da_y + t.b.u * db_y + t.c.u * dc_y,
               t.a.v * da_x + t.b.v * db_x + t.c.v * dc_x, t.a.v * da_y + t.b.v * db_y + t.c.v * dc_y};
      t.dq = {t.a.q * da_x + t.b.q * db_x + t.c.q * dc_x, t.a.q * da_y + t.b.q * db_y + t.c.q * dc_y};
      t.has_gradients = true;
    }
  }
  out.lod = t.lod;
  return true;
}

std::array<float, 3> Triangle::edge_values(float row_center, i32 x) const {
  const float px = static_cast<float>(x) + 0.5f;
  return {edge_value(b, c, px, row_center), edge_value(c, a, px, row_center),
          edge_value(a, b, px, row_center)};
}

bool Triangle::covers(float row_center, i32 x) const {
  const std::array<float, 3> e = edge_values(row_center, x);
  const auto in = [](float v, bool tl) { return v > 0.0f || (v == 0.0f && tl); };
  return in(e[0], top_left_bc) && in(e[1], top_left_ca) && in(e[2], top_left_ab);
}

PixelValues Triangle::interpolate(float row_center, i32 x) const {
  const std::array<float, 3> e = edge_values(row_center, x);
  const float wa = e[0] / area, wb = e[1] / area, wc = e[2] / area;
  const float qq = wa * q[0] + wb * q[1] + wc * q[2];
  // Each value is (wa a + wb b) + wc c, then divided by Q: four lanes at a time, the same IEEE operations
  // in the same order as one by one.
  std::array<float, 8> v;
  const __m128 va = _mm_set1_ps(wa), vb = _mm_set1_ps(wb), vc = _mm_set1_ps(wc), vq = _mm_set1_ps(qq);
  __m128 sum;
  for (size_t i = 0; i < 8; i += 4) {
    sum = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(&attrs_a[i])), _mm_mul_ps(vb, _mm_loadu_ps(&attrs_b[i]))),
        _mm_mul_ps(vc, _mm_loadu_ps(&attrs_c[i])));
    _mm_storeu_ps(&v[i], _mm_div_ps(sum, vq));
  }
  v[7] = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 0xFF));  // depth, the last value, is not divided

  PixelValues p;
  p.u = v[0];
  p.v = v[1];
  if (flat) {
    p.color = flat_color;
  } else {
    p.color = {v[2], v[3], v[4], v[5]};
  }
  p.fog = v[6];
  p.depth = v[7];
  p.lod = has_gradients ? lod_at(p.u, p.v, qq) : lod;
  return p;
}

float Triangle::lod_at(float u, float v, float qq) const {
  const float dx_u = (duv[0] - u * dq[0]) / qq, dx_v = (duv[2] - v * dq[0]) / qq;
  const float dy_u = (duv[1] - u * dq[1]) / qq, dy_v = (duv[3] - v * dq[1]) / qq;
  const float l = ge::fmax(dx_u * dx_u + dx_v * dx_v, dy_u * dy_u + dy_v * dy_v);
  return l > 0.0f ? 0.5f * std::log2(l) : 0.0f;
}

Triangle::RowLanes Triangle::row_lanes(float row_center) const {
  RowLanes l;
  const std::array<std::pair<const RasterVertex*, const RasterVertex*>, 3> edges{
      {{&b, &c}, {&c, &a}, {&a, &b}}};
  for (size_t e = 0; e < 3; ++e) {
    const RasterVertex& p = *edges[e].first;
    const RasterVertex& r = *edges[e].second;
    l.row[e] = _mm_set1_ps((r.x - p.x) * (row_center - p.y));
    l.dy[e] = _mm_set1_ps(r.y - p.y);
    l.x0[e] = _mm_set1_ps(p.x);
  }
  l.area = _mm_set1_ps(area);
  for (size_t k = 0; k < 8; ++k) {
    l.a[k] = _mm_set1_ps(attrs_a[k]);
    l.b[k] = _mm_set1_ps(attrs_b[k]);
    l.c[k] = _mm_set1_ps(attrs_c[k]);
  }
  for (size_t k = 0; k < 3; ++k) l.q[k] = _mm_set1_ps(q[k]);
  return l;
}

void Triangle::interpolate4(const RowLanes& l, i32 x, const Wanted& wanted, PixelValues4& out) const {
  // Lane i is column x + i; every step below is the scalar one of edge_values and interpolate.
  const __m128 px = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3))),
                               _mm_set1_ps(0.5f));
  const auto weight = [&](size_t e) {
    const __m128 edge = _mm_sub_ps(l.row[e], _mm_mul_ps(l.dy[e], _mm_sub_ps(px, l.x0[e])));
    return _mm_div_ps(edge, l.area);
  };
  const __m128 va = weight(0), vb = weight(1), vc = weight(2);
  const auto sum = [&](size_t k) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(va, l.a[k]), _mm_mul_ps(vb, l.b[k])), _mm_mul_ps(vc, l.c[k]));
  };
  const __m128 qq =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(va, l.q[0]), _mm_mul_ps(vb, l.q[1])), _mm_mul_ps(vc, l.q[2]));
  const auto divided = [&](size_t k, std::array<float, 4>& to) {
    _mm_storeu_ps(to.data(), _mm_div_ps(sum(k), qq));
  };
  if (wanted.uv) {
    divided(0, out.u);
    divided(1, out.v);
  }
  if (flat) {
    out.r.fill(flat_color[0]);
    out.g.fill(flat_color[1]);
    out.b.fill(flat_color[2]);
    out.a.fill(flat_color[3]);
  } else {
    divided(2, out.r);
    divided(3, out.g);
    divided(4, out.b);
    divided(5, out.a);
  }
  if (wanted.fog) divided(6, out.fog);
  if (wanted.depth) _mm_storeu_ps(out.depth.data(), sum(7));
  if (!wanted.uv) return;
  if (has_gradients) {
    std::array<float, 4> qs;
    _mm_storeu_ps(qs.data(), qq);
    for (size_t i = 0; i < 4; ++i) out.lod[i] = lod_at(out.u[i], out.v[i], qs[i]);
  } else {
    out.lod.fill(lod);
  }
}

TriangleEdges triangle_edges(const Triangle& t) {
  return {TriangleEdge{&t.b, &t.c, t.top_left_bc}, TriangleEdge{&t.c, &t.a, t.top_left_ca},
          TriangleEdge{&t.a, &t.b, t.top_left_ab}};
}

namespace fast {

namespace {

/// triangle_row_span of a box at most four columns wide: every column's edge values at once, lane k for
/// column x_start + k. Along a row each edge value is monotonic in x (every step rounds monotonically), so a
/// left edge's boundary is its first column inside and a right edge's its first column outside, which is
/// where the walk ends.
std::pair<i32, i32> narrow_row_span(const TriangleEdges& edges, i32 x_start, i32 x_end, float row_center) {
  const u32 columns = (1u << (x_end - x_start)) - 1;
  const __m128 px = _mm_add_ps(
      _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x_start), _mm_setr_epi32(0, 1, 2, 3))), _mm_set1_ps(0.5f));
  i32 lo = x_start, hi = x_end;
  for (const TriangleEdge& e : edges) {
    const RasterVertex& p = *e.from;
    const RasterVertex& r = *e.to;
    const float dy = r.y - p.y;
    const float row_term = (row_center - p.y) * (r.x - p.x);
    const __m128 v =
        _mm_sub_ps(_mm_set1_ps(row_term), _mm_mul_ps(_mm_set1_ps(dy), _mm_sub_ps(px, _mm_set1_ps(p.x))));
    __m128 in = _mm_cmpgt_ps(v, _mm_setzero_ps());
    if (e.top_left) in = _mm_or_ps(in, _mm_cmpeq_ps(v, _mm_setzero_ps()));
    const u32 inside = static_cast<u32>(_mm_movemask_ps(in)) & columns;
    if (dy == 0.0f) {
      if (!(inside & 1)) return {x_start, x_start};
    } else if (dy < 0.0f) {
      lo = std::max(lo, inside ? x_start + std::countr_zero(inside) : x_end);
    } else {
      const u32 outside = ~inside & columns;
      hi = std::min(hi, outside ? x_start + std::countr_zero(outside) : x_end);
    }
  }
  return {lo, std::max(lo, hi)};
}

}  // namespace

std::pair<i32, i32> triangle_row_span(const TriangleEdges& edges, i32 x_start, i32 x_end, float row_center) {
  if (x_end > x_start && i64{x_end} - x_start <= 4) return narrow_row_span(edges, x_start, x_end, row_center);
  i32 lo = x_start, hi = x_end;
  for (const TriangleEdge& e : edges) {
    const RasterVertex& p = *e.from;
    const RasterVertex& r = *e.to;
    const float dy = r.y - p.y;
    const float row_term = (row_center - p.y) * (r.x - p.x);
    // The same value, operand for operand, as Triangle::edge_values, so the walk and the per-pixel
    // coverage test agree on every tie.
    const auto inside = [&](i32 x) {
      const float v = row_term - dy * (static_cast<float>(x) + 0.5f - p.x);
      return v > 0.0f || (v == 0.0f && e.top_left);
    };
    if (dy == 0.0f) {
      if (!inside(x_start)) return {x_start, x_start};
      continue;
    }
    const float cross = std::ceil(p.x + row_term / dy - 0.5f);
    i32 h;
    if (cross != cross || cross <= static_cast<float>(x_start)) {
      h = x_start;
    } else if (cross >= static_cast<float>(x_end)) {
      h = x_end;
    } else {
      h = static_cast<i32>(cross);
    }
    // The rounded crossing is only a guess: exact tests move it onto the first column inside (left edge)
    // or the first column outside (right edge).
    if (dy < 0.0f) {
      if (h != x_end && !inside(h)) {
        while (h < x_end && !inside(h)) ++h;
      } else {
        while (h > x_start && inside(h - 1)) --h;
      }
      lo = std::max(lo, h);
    } else {
      if (h != x_end && inside(h)) {
        while (h < x_end && inside(h)) ++h;
      } else {
        while (h > x_start && !inside(h - 1)) --h;
      }
      hi = std::min(hi, h);
    }
  }
  return {lo, std::max(lo, hi)};
}

}  // namespace fast

NearClip clip_near(const std::array<ScreenVertex, 3>& v) {
  NearClip out;
  const auto front = [](const ScreenVertex& p) { return p.w > NEAR_W; };  // a NaN w is behind
  for (size_t i = 0; i < 3; ++i) {
    const ScreenVertex& p = v[i];
    const ScreenVertex& r = v[(i + 1) % 3];
    if (front(p)) out.v[out.count++] = p;
    if (front(p) != front(r)) {
      const float t = (NEAR_W - p.w) / (r.w - p.w);
      const auto mix = [t](float a, float b) { return a + t * (b - a); };
      out.v[out.count++] = ScreenVertex{mix(p.x, r.x), mix(p.y, r.y), mix(p.z, r.z),    mix(p.w, r.w),
                                        mix(p.r, r.r), mix(p.g, r.g), mix(p.b, r.b),    mix(p.a, r.a),
                                        mix(p.u, r.u), mix(p.v, r.v), mix(p.fog, r.fog)};
    }
  }
  return out;
}

RasterVertex project_vertex(const RenderState& rs, const ScreenVertex& v) {
  const float q = 1.0f / v.w;
  RasterVertex out;
  out.x = rs.viewport_x_center + rs.viewport_x_scale * (v.x * q) - rs.offset_x;
  out.y = rs.viewport_y_center + rs.viewport_y_scale * (v.y * q) - rs.offset_y;
  out.z = rs.viewport_z_center + rs.viewport_z_scale * (v.z * q);
  out.q = q;
  out.r = v.r * q;
  out.g = v.g * q;
  out.b = v.b * q;
  out.a = v.a * q;
  out.fog = v.fog * q;
  if (rs.texture) {
    out.u = v.u * static_cast<float>(rs.texture->base.width) * q;
    out.v = v.v * static_cast<float>(rs.texture->base.height) * q;
  } else {
    out.u = v.u * q;
    out.v = v.v * q;
  }
  return out;
}

ProjectedTriangles project_triangle(const RenderState& rs, const std::array<ScreenVertex, 3>& v) {
  ProjectedTriangles out;
  if (rs.through) {
    std::array<RasterVertex, 3>& t = out.tri[0];
    for (size_t i = 0; i < 3; ++i) {
      const ScreenVertex& s = v[i];
      t[i] = RasterVertex{s.r, s.g, s.b, s.a, s.x, s.y, s.z, 1.0f, s.u, s.v, s.fog};
    }
    out.count = 1;
    return out;
  }
  const NearClip clip = clip_near(v);
  if (clip.count < 3) return out;
  std::array<RasterVertex, 4> p;
  for (u32 i = 0; i < clip.count; ++i) p[i] = project_vertex(rs, clip.v[i]);
  out.tri[0] = {p[0], p[1], p[2]};
  out.tri[1] = {p[0], p[2], p[3]};
  out.count = clip.count - 2;
  return out;
}

}  // namespace tovrane

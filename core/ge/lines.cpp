// Points and line segments: every pixel goes through the per-pixel pipeline.

#include <algorithm>
#include <cmath>

#include "core/ge/ge.h"
#include "core/ge/plot.h"
#include "core/mem.h"

namespace tovrane {

namespace {

/// A vertex on screen with q-unscaled attributes.
struct ScreenPoint {
  float x, y, depth, q, u, v;
};

[[gnu::always_inline]] inline ScreenPoint on_screen(const RenderState& rs, const ScreenVertex& s) {
  if (rs.through) return {s.x, s.y, s.z, 1.0f, s.u, s.v};
  const float q = 1.0f / s.w;
  ScreenPoint p{rs.viewport_x_center + rs.viewport_x_scale * (s.x * q) - rs.offset_x,
                rs.viewport_y_center + rs.viewport_y_scale * (s.y * q) - rs.offset_y,
                rs.viewport_z_center + rs.viewport_z_scale * (s.z * q),
                q,
                s.u,
                s.v};
  if (rs.texture) {
    p.u *= static_cast<float>(rs.texture->base.width);
    p.v *= static_cast<float>(rs.texture->base.height);
  }
  return p;
}

inline bool in_scissor(const RenderState& rs, i32 x, i32 y) {
  return static_cast<i64>(rs.scissor_x1) <= x && x <= static_cast<i64>(rs.scissor_x2) &&
         static_cast<i64>(rs.scissor_y1) <= y && y <= static_cast<i64>(rs.scissor_y2);
}

/// f32 to i32 truncating toward zero, saturating, NaN giving 0.
i32 trunc_i32(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0f) return 2147483647;
  if (f <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<i32>(f);
}

/// The maximum of two floats that ignores a NaN operand.
float max_ignoring_nan(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return std::max(a, b);
}

/// Narrows the steps [first, last) of a line to those whose pixel can fall inside [lo, hi] on one axis; a
/// segment that ends near the w = 0 plane projects far away and would otherwise take up to 2^31 steps.
void narrow_steps(float start, float delta, i32 n, double lo, double hi, i64& first, i64& last) {
  if (start != start || delta != delta) return;  // a NaN position is column 0 on every step
  if (std::isinf(delta)) {
    last = std::min<i64>(last, 1);  // past t = 0 the position is infinite
    return;
  }
  if (delta == 0.0f) return;
  // Two pixels of margin cover the f32 rounding of the exact per-step position.
  const double a = (lo - 2.0 - start) / delta * n;
  const double b = (hi + 3.0 - start) / delta * n;
  const double from = std::min(a, b);
  const double to = std::max(a, b);
  first = std::max<i64>(first, static_cast<i64>(std::clamp(std::floor(from), 0.0, static_cast<double>(n))));
  last = std::min<i64>(last, static_cast<i64>(std::clamp(std::ceil(to) + 1, 0.0, static_cast<double>(n))));
}

}  // namespace

void Ge::draw_point(Memory& mem, const RenderState& rs, const ScreenVertex& s) {
  // Queued triangles come first in drawing order.
  flush_batch(mem);
  const ScreenPoint p = on_screen(rs, s);
  lod = 0.0f;
  const i32 x = texture::floor_i32(p.x);
  const i32 y = texture::floor_i32(p.y);
  if (!in_scissor(rs, x, y)) return;
  plot_pixel(mem, rs, static_cast<u32>(x), static_cast<u32>(y), p.depth, {s.r, s.g, s.b, s.a}, p.u, p.v,
             s.fog);
}

void Ge::draw_points(Memory& mem, const RenderState& rs, std::span<const ScreenVertex> v) {
  if (v.empty()) return;
  if (fast_path_off) {
    for (const ScreenVertex& s : v) draw_point(mem, rs, s);
    return;
  }
  // What draw_point does for each point, with the batch flushed and the level of detail chosen once: no
  // point queues anything, and every point's level of detail is the same.
  flush_batch(mem);
  lod = 0.0f;
  u64 drawn = 0;
  const auto each = [&](auto&& texel_at) {
    const auto with = [&](const auto& target) {
      for (const ScreenVertex& s : v) {
        const ScreenPoint p = on_screen(rs, s);
        const i32 x = texture::floor_i32(p.x);
        const i32 y = texture::floor_i32(p.y);
        if (!in_scissor(rs, x, y)) continue;
        drawn += plot::pixel(target, rs, static_cast<u32>(x), static_cast<u32>(y), p.depth,
                             {s.r, s.g, s.b, s.a}, s.fog, [&] { return texel_at(p.u, p.v); });
      }
    };
    if (const auto direct = plot::DirectTarget::find(mem, rs)) return with(*direct);
    with(plot::GuardedTarget{mem});
  };
  if (rs.texture) {
    const plot::FixedLodSampler sampler(*rs.texture, *this, mem,
                                        texture::level_of_detail(*rs.texture, lod, lod_scale));
    each(sampler);
  } else {
    each([](float, float) { return u32{0}; });
  }
  pixels += drawn;
}

void Ge::draw_line(Memory& mem, const RenderState& rs, const ScreenVertex& s0, const ScreenVertex& s1) {
  flush_batch(mem);
  const ScreenPoint p0 = on_screen(rs, s0);
  const ScreenPoint p1 = on_screen(rs, s1);
  lod = 0.0f;
  const std::array<float, 7> a0{s0.r * p0.q, s0.g * p0.q, s0.b * p0.q,  s0.a * p0.q,
                                p0.u * p0.q, p0.v * p0.q, s0.fog * p0.q};
  const std::array<float, 7> a1{s1.r * p1.q, s1.g * p1.q, s1.b * p1.q,  s1.a * p1.q,
                                p1.u * p1.q, p1.v * p1.q, s1.fog * p1.q};
  const float dx = p1.x - p0.x;
  const float dy = p1.y - p0.y;
  const i32 n = std::max<i32>(1, trunc_i32(std::ceil(max_ignoring_nan(std::fabs(dx), std::fabs(dy)))));
  const float nf = static_cast<float>(n);
  i64 first = 0;
  i64 last = n;
  narrow_steps(p0.x, dx, n, rs.scissor_x1, rs.scissor_x2, first, last);
  narrow_steps(p0.y, dy, n, rs.scissor_y1, rs.scissor_y2, first, last);
  for (i64 i = first; i < last; ++i) {
    const float t = static_cast<float>(i) / nf;
    const i32 x = texture::floor_i32(p0.x + dx * t);
    const i32 y = texture::floor_i32(p0.y + dy * t);
    if (!in_scissor(rs, x, y)) continue;
    const float q = p0.q + (p1.q - p0.q) * t;
    std::array<float, 7> at;
    for (size_t k = 0; k < at.size(); ++k) at[k] = (a0[k] + (a1[k] - a0[k]) * t) / q;
    const float depth = p0.depth + (p1.depth - p0.depth) * t;
    plot_pixel(mem, rs, static_cast<u32>(x), static_cast<u32>(y), depth, {at[0], at[1], at[2], at[3]}, at[4],
               at[5], at[6]);
  }
}

}  // namespace tovrane

// Rasteriser throughput: the span drawer against the per-pixel path, large triangles in row bands, and many
// small triangles drawn at once or through the batch. Counters give pixels (or triangles) per second.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/span.h"
#include "core/mem.h"

namespace tovrane {
namespace {

constexpr u32 TEXTURE = 0x08100000;

/// A 480 x 272 8888 target in VRAM; with `textured`, a 256 x 256 8888 bilinear texture modulated by the
/// colour and alpha-blended, as a game's scenery is drawn.
RenderState scene_state(bool textured) {
  RenderState rs;
  rs.fb_address = 0x04000000;
  rs.fb_width = 512;
  rs.fb_format = 3;
  rs.scissor_x2 = 479;
  rs.scissor_y2 = 271;
  rs.depth_max = 65535;
  rs.through = 1;
  rs.cull = 2;
  if (textured) {
    TexLevel t;
    t.levels[0] = {TEXTURE, 256, 256, 256};
    t.base = t.levels[0];
    t.format = TexFormat::Rgba8888;
    t.bits_per_texel = 32;
    t.mag_linear = 1;
    t.min_filter = 1;
    rs.texture = t;
    rs.tex_func = 0x100;  // modulate, texture alpha
    rs.blend = 1;
    rs.blend_src = 2;
    rs.blend_dst = 3;
  }
  return rs;
}

struct Scene {
  std::unique_ptr<Memory> mem = std::make_unique<Memory>();
  Ge ge;
  explicit Scene(u64 threads) {
    ge.threads = threads;
    std::mt19937 rng(1);
    for (u32 i = 0; i < 256 * 256; ++i) mem->write_u32(TEXTURE + 4 * i, rng());
  }
};

RasterVertex vertex(float x, float y, float u, float v) {
  RasterVertex r;
  r.x = x;
  r.y = y;
  r.u = u;
  r.v = v;
  r.r = r.g = r.b = 200;
  r.a = 160;
  r.fog = 1;
  return r;
}

constexpr std::array<float, 4> FLAT{200, 200, 200, 160};

/// One row of 256 pixels through the span drawer, or pixel by pixel through the per-pixel path.
void span_row(benchmark::State& state, bool textured, bool fast) {
  Scene s(1);
  const RenderState rs = scene_state(textured);
  s.ge.fast_path_off = !fast;
  const auto setup =
      Triangle::setup(rs, {vertex(0, 0, 0, 0), vertex(480, 0, 300, 10), vertex(0, 272, 20, 250)}, FLAT, 0);
  const Triangle& t = setup->triangle;
  const TextureBinding binding = TextureBinding::capture(s.ge, rs);
  std::span<const u8> tex;
  if (textured) tex = std::span<const u8>(s.mem->ram.data() + (TEXTURE - 0x08000000), binding.len);
  const fast::SpanSource src{binding, binding.filter, 1.0f, s.ge.clut, tex, rs};
  std::span<u8> row(s.mem->vram.data() + 10 * 512 * 4, 256 * 4);
  u64 pixels = 0;
  for (auto _ : state) {
    if (fast) {
      pixels += fast::draw_span(src, row, {}, Span{10, 0, 256}, t, 10.5f);
    } else {
      for (i32 x = 0; x < 256; ++x) {
        const PixelValues p = t.interpolate(10.5f, x);
        s.ge.plot_pixel(*s.mem, rs, static_cast<u32>(x), 10, p.depth, p.color, p.u, p.v, p.fog);
      }
      pixels += 256;
    }
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
}

void BM_SpanUntextured(benchmark::State& state) {
  span_row(state, false, true);
}
void BM_SpanTextured(benchmark::State& state) {
  span_row(state, true, true);
}
void BM_PerPixelUntextured(benchmark::State& state) {
  span_row(state, false, false);
}
void BM_PerPixelTextured(benchmark::State& state) {
  span_row(state, true, false);
}
BENCHMARK(BM_SpanUntextured);
BENCHMARK(BM_SpanTextured);
BENCHMARK(BM_PerPixelUntextured);
BENCHMARK(BM_PerPixelTextured);

/// Two textured, blended triangles covering the screen, on `threads` GE threads.
void BM_LargeTexturedTriangles(benchmark::State& state) {
  Scene s(static_cast<u64>(state.range(0)));
  const RenderState rs = scene_state(true);
  const u64 before = s.ge.pixels;
  for (auto _ : state) {
    s.ge.rasterize_triangle(*s.mem, rs,
                            {vertex(0, 0, 0, 0), vertex(480, 0, 300, 10), vertex(0, 272, 20, 250)}, FLAT);
    s.ge.rasterize_triangle(
        *s.mem, rs, {vertex(480, 0, 300, 10), vertex(480, 272, 290, 260), vertex(0, 272, 20, 250)}, FLAT);
    s.ge.flush_batch(*s.mem);
  }
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(s.ge.pixels - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LargeTexturedTriangles)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

/// 10,000 small textured triangles a frame: drawn at once on one thread, queued in batches with more.
void BM_SmallTexturedTriangles(benchmark::State& state) {
  Scene s(static_cast<u64>(state.range(0)));
  const RenderState rs = scene_state(true);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> px(0, 470), py(0, 262), tc(0, 250);
  std::vector<std::array<RasterVertex, 3>> tris;
  for (int i = 0; i < 10000; ++i) {
    const float x = px(rng), y = py(rng), u = tc(rng), v = tc(rng);
    tris.push_back({vertex(x, y, u, v), vertex(x + 9, y + 1, u + 6, v), vertex(x + 2, y + 8, u, v + 6)});
  }
  const u64 before = s.ge.pixels;
  u64 triangles = 0;
  for (auto _ : state) {
    for (const auto& t : tris) s.ge.rasterize_triangle(*s.mem, rs, t, FLAT);
    s.ge.flush_batch(*s.mem);
    triangles += tris.size();
  }
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(s.ge.pixels - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallTexturedTriangles)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();

// Rasteriser throughput: the span drawer against the per-pixel path, clears, texel-copying sprites, large
// triangles in row bands, many small triangles drawn at once or through the batch, sub-pixel triangle setup
// and the lit vertex stage. Counters give pixels (or triangles) per second, or the time of one pixel,
// triangle or vertex.

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <memory>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/regs.h"
#include "core/ge/span.h"
#include "core/mem.h"
#include "core/pool.h"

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
  state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(pixels),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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

/// A 480 x 272 clear of colour and depth that keeps the stencil (flags 5) on an 8888 target: whole rows under
/// the mask, or pixel by pixel.
void clear_screen(benchmark::State& state, u32 flags, bool fast) {
  Scene s(1);
  s.ge.fast_path_off = !fast;
  RenderState rs = scene_state(false);
  rs.clear_mode = 1;
  rs.clear_flags = flags;
  rs.depth_address = 0x04100000;
  rs.depth_width = 512;
  ScreenVertex a, b;
  b.x = 480, b.y = 272, b.r = 10, b.g = 20, b.b = 30, b.a = 40, b.z = 1000;
  const u64 before = s.ge.pixels;
  for (auto _ : state) s.ge.draw_sprite(*s.mem, rs, a, b);
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(s.ge.pixels - before), benchmark::Counter::kIsRate);
  state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(s.ge.pixels - before),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ClearKeepingStencil(benchmark::State& state) {
  clear_screen(state, 5, true);
}
void BM_ClearKeepingStencilPerPixel(benchmark::State& state) {
  clear_screen(state, 5, false);
}
void BM_ClearWhole(benchmark::State& state) {
  clear_screen(state, 7, true);
}
BENCHMARK(BM_ClearKeepingStencil);
BENCHMARK(BM_ClearKeepingStencilPerPixel);
BENCHMARK(BM_ClearWhole);

/// One row of 256 pixels of a through-mode sprite that copies a 4444 texture onto a target of format
/// `state.range(0)` (0: 565, 3: 8888), one texel a pixel: `road` 0 the texel copy, 1 the general span loop,
/// 2 the per-pixel path.
void texel_copy_row(benchmark::State& state, int road) {
  Scene s(1);
  RenderState rs = scene_state(true);
  rs.fb_format = static_cast<u32>(state.range(0));
  rs.blend = 0;
  rs.tex_func = 3 | 0x100;
  TexLevel& t = *rs.texture;
  t.format = TexFormat::Rgba4444;
  t.bits_per_texel = 16;
  t.mag_linear = 0;
  t.min_filter = 0;
  s.ge.fast_path_off = road == 2;
  const TextureBinding binding = TextureBinding::capture(s.ge, rs);
  std::vector<float> columns(256);
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = 0.5f + static_cast<float>(i);
  std::vector<u32> xs, offsets;
  TexelColumns texels;
  SpriteInputs sprite;
  sprite.color = {255, 255, 255, 255};
  sprite.columns = columns;
  sprite.v = 20.5f;
  if (road == 0) {
    texels.consecutive = fast::place_texel_columns(t, columns, xs, offsets);
    texels.x = xs;
    texels.offset = offsets;
    sprite.texels = &texels;
  }
  std::span<const u8> tex;
  if (!binding.refused()) tex = std::span<const u8>(s.mem->ram.data() + (TEXTURE - 0x08000000), binding.len);
  const fast::SpanSource src{binding, binding.filter, 1.0f, s.ge.clut, tex, rs};
  const u32 bpp = rs.fb_format == 3 ? 4 : 2;
  std::span<u8> row(s.mem->vram.data() + 10 * 512 * bpp, 256 * bpp);
  u64 pixels = 0;
  for (auto _ : state) {
    if (road != 2) {
      pixels += fast::draw_span(src, row, {}, Span{10, 0, 256}, sprite);
    } else {
      for (i32 x = 0; x < 256; ++x) {
        s.ge.plot_pixel(*s.mem, rs, static_cast<u32>(x), 10, 0, sprite.color, columns[static_cast<size_t>(x)],
                        sprite.v, 1);
      }
      pixels += 256;
    }
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(pixels),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_TexelCopyRow(benchmark::State& state) {
  texel_copy_row(state, 0);
}
void BM_TexelCopyRowSpanLoop(benchmark::State& state) {
  texel_copy_row(state, 1);
}
void BM_TexelCopyRowPerPixel(benchmark::State& state) {
  texel_copy_row(state, 2);
}
BENCHMARK(BM_TexelCopyRow)->Arg(0)->Arg(3);
BENCHMARK(BM_TexelCopyRowSpanLoop)->Arg(0)->Arg(3);
BENCHMARK(BM_TexelCopyRowPerPixel)->Arg(0)->Arg(3);

/// 20,000 small sprites a frame (1 to 8 pixels a side) through the whole sprite road, as text and icons are
/// drawn: corners projected, a 5551 texture read nearest and modulated, alpha and depth tests on.
void BM_SmallSprites(benchmark::State& state) {
  Scene s(1);
  RenderState rs = scene_state(true);
  rs.through = 0;
  rs.viewport_x_scale = rs.viewport_y_scale = rs.viewport_z_scale = 1;
  rs.depth_address = 0x04100000;
  rs.depth_width = 512;
  rs.blend = 0;
  rs.alpha_test = 1;
  rs.alpha_func = 6;  // above 0
  rs.alpha_mask = 0xFF;
  rs.depth_test = 1;
  rs.depth_func = 7;
  TexLevel& t = *rs.texture;
  t.format = TexFormat::Rgba5551;
  t.bits_per_texel = 16;
  t.mag_linear = 0;
  t.min_filter = 0;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> px(0, 470), py(0, 262), tc(0, 0.9f);
  std::uniform_int_distribution<int> size(1, 8);
  std::vector<std::pair<ScreenVertex, ScreenVertex>> sprites;
  for (int i = 0; i < 20000; ++i) {
    ScreenVertex a, b;
    a.x = px(rng), a.y = py(rng), a.u = tc(rng), a.v = tc(rng);
    b.x = a.x + static_cast<float>(size(rng)), b.y = a.y + static_cast<float>(size(rng));
    b.u = a.u + 0.03f, b.v = a.v + 0.03f;
    a.w = b.w = 1;
    b.z = 100;
    b.r = b.g = b.b = b.a = 200;
    b.fog = 1;
    sprites.emplace_back(a, b);
  }
  u64 drawn = 0;
  for (auto _ : state) {
    for (const auto& [a, b] : sprites) s.ge.draw_sprite(*s.mem, rs, a, b);
    drawn += sprites.size();
  }
  state.counters["ns/sprite"] = benchmark::Counter(static_cast<double>(drawn),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SmallSprites)->Unit(benchmark::kMillisecond);

/// One empty job on a pool of `state.range(0)` drawing threads: what a wake-up of the pool costs.
void BM_PoolWakeUp(benchmark::State& state) {
  GePool pool(static_cast<size_t>(state.range(0)) - 1);
  for (auto _ : state) pool.run([] {});
}
BENCHMARK(BM_PoolWakeUp)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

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

/// Sub-pixel triangles as a finely divided surface gives them, half of them outside the scissor: setup
/// into reused storage against setup that returns a fresh triangle.
void triangle_setup(benchmark::State& state, bool in_place) {
  RenderState rs = scene_state(false);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> px(-480, 480), py(0, 272), d(0.3f, 1.5f);
  std::vector<std::array<RasterVertex, 3>> tris;
  for (int i = 0; i < 4096; ++i) {
    const float x = px(rng), y = py(rng);
    tris.push_back({vertex(x, y, 0, 0), vertex(x + d(rng), y, 0, 0), vertex(x, y + d(rng), 0, 0)});
  }
  Triangle::Setup out;
  u64 triangles = 0, drawn = 0;
  for (auto _ : state) {
    for (const auto& t : tris) {
      if (in_place) {
        drawn += Triangle::setup_into(rs, t, FLAT, 0, out);
        benchmark::DoNotOptimize(out);
      } else {
        const auto s = Triangle::setup(rs, t, FLAT, 0);
        drawn += s.has_value();
        benchmark::DoNotOptimize(s);
      }
    }
    triangles += tris.size();
  }
  state.counters["drawn"] = static_cast<double>(drawn) / static_cast<double>(triangles);
  state.counters["ns/triangle"] = benchmark::Counter(
      static_cast<double>(triangles), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_TriangleSetupInPlace(benchmark::State& state) {
  triangle_setup(state, true);
}
void BM_TriangleSetupReturned(benchmark::State& state) {
  triangle_setup(state, false);
}
BENCHMARK(BM_TriangleSetupInPlace);
BENCHMARK(BM_TriangleSetupReturned);

/// A lit vertex (four point lights with specular highlights, fog): the registers decoded once for the
/// primitive against once for every vertex.
void vertex_stage(benchmark::State& state, bool decoded_once) {
  Ge ge;
  const auto f = [](float v) { return std::bit_cast<u32>(v) >> 8; };
  ge.regs[ge_reg::LightingEnable] = 1;
  ge.regs[ge_reg::FogEnable] = 1;
  ge.regs[ge_reg::FogEnd] = f(10);
  ge.regs[ge_reg::FogScale] = f(0.1f);
  ge.regs[ge_reg::SpecularPower] = f(8);
  ge.regs[ge_reg::MaterialDiffuse] = 0xC0A080;
  ge.regs[ge_reg::MaterialSpecular] = 0xFFFFFF;
  for (u32 i = 0; i < 4; ++i) {
    ge.regs[ge_reg::LightEnable0 + i] = 1;
    ge.regs[ge_reg::LightType0 + i] = (1u << 8) | 1;  // point light, diffuse and specular
    ge.regs[ge_reg::LightPosX0 + 3 * i] = f(static_cast<float>(i) - 2);
    ge.regs[ge_reg::LightPosX0 + 3 * i + 1] = f(3);
    ge.regs[ge_reg::LightPosX0 + 3 * i + 2] = f(-4);
    ge.regs[ge_reg::LightAttConst0 + 3 * i] = f(1);
    ge.regs[ge_reg::LightAmbient0 + 3 * i + 1] = 0x808080;
    ge.regs[ge_reg::LightAmbient0 + 3 * i + 2] = 0x404040;
  }
  VertexLayout layout;
  layout.pos_format = 3;
  layout.normal_format = 3;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> c(-1, 1);
  std::vector<Vertex> vertices(1024);
  for (Vertex& v : vertices) {
    v.pos = {c(rng), c(rng), c(rng)};
    v.normal = {c(rng), c(rng), 1};
  }
  u64 count = 0;
  for (auto _ : state) {
    if (decoded_once) {
      const VertexStage stage = ge.vertex_stage(layout);
      for (const Vertex& v : vertices) benchmark::DoNotOptimize(ge.transform_vertex(stage, v));
    } else {
      for (const Vertex& v : vertices) benchmark::DoNotOptimize(ge.transform_vertices(layout, v));
    }
    count += vertices.size();
  }
  state.counters["ns/vertex"] = benchmark::Counter(static_cast<double>(count),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_VertexStageDecodedOnce(benchmark::State& state) {
  vertex_stage(state, true);
}
void BM_VertexStageDecodedPerVertex(benchmark::State& state) {
  vertex_stage(state, false);
}
BENCHMARK(BM_VertexStageDecodedOnce);
BENCHMARK(BM_VertexStageDecodedPerVertex);

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();

// The triangle dispatcher: which way each triangle goes (batch, bands, span rows, pixel by pixel), and that
// every way gives the bytes of the exhaustive per-pixel path.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/mem.h"

namespace tovrane {
namespace {

constexpr u32 VRAM = 0x04000000;

/// A 64-pixel-wide 8888 target at the start of VRAM, scissor 64 x 64, no culling, untextured.
RenderState target64() {
  RenderState rs;
  rs.fb_address = VRAM;
  rs.fb_width = 64;
  rs.fb_format = 3;
  rs.depth_address = VRAM + 0x100000;
  rs.depth_width = 64;
  rs.scissor_x2 = 63;
  rs.scissor_y2 = 63;
  rs.depth_max = 65535;
  rs.cull = 2;
  rs.through = 1;
  return rs;
}

std::array<RasterVertex, 3> triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
  std::array<RasterVertex, 3> v{};
  const float xy[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
  for (size_t i = 0; i < 3; ++i) {
    v[i].x = xy[i][0], v[i].y = xy[i][1];
    v[i].r = 40.0f * static_cast<float>(i + 1), v[i].g = 200, v[i].b = 90, v[i].a = 255;
    v[i].z = 1000.0f * static_cast<float>(i);
    v[i].u = xy[i][0] / 4, v[i].v = xy[i][1] / 4;
  }
  return v;
}

/// A single-level 16 x 16 8888 texture at `address`.
TexLevel texture_at(u32 address) {
  TexLevel t;
  t.base = {address, 16, 16, 16};
  t.levels[0] = t.base;
  t.format = TexFormat::Rgba8888;
  t.bits_per_texel = 32;
  t.clut_mask = 0xFF;
  return t;
}

/// One draw: the render state and its triangles.
struct Draw {
  RenderState rs;
  std::vector<std::array<RasterVertex, 3>> triangles;
  std::vector<u32> clut = std::vector<u32>(512);
};

/// Draws every draw as its own render-state build and flushes at the end, as a display list would.
void draw_all(Ge& ge, Memory& mem, const std::vector<Draw>& draws) {
  for (const Draw& d : draws) {
    ++ge.batch.state_generation;
    std::copy(d.clut.begin(), d.clut.end(), ge.clut.begin());
    ge.batch.clut_stale = true;
    for (const auto& v : d.triangles) ge.rasterize_triangle(mem, d.rs, v, {10, 20, 30, 255});
  }
  ge.flush_batch(mem);
}

/// Random bytes everywhere a draw may read.
std::unique_ptr<Memory> random_memory(std::mt19937& rng) {
  auto m = std::make_unique<Memory>();
  for (u8& b : m->vram) b = static_cast<u8>(rng());
  for (size_t i = 0x200000; i < 0x240000; ++i) m->ram[i] = static_cast<u8>(rng());
  return m;
}

struct Result {
  std::unique_ptr<Memory> mem;
  u64 pixels = 0;
  DispatchCounts counts;
};

Result run(const Memory& start, const std::vector<Draw>& draws, u64 threads, bool fast_path_off) {
  Result r{std::make_unique<Memory>(start), 0, {}};
  Ge ge;
  ge.threads = threads;
  ge.parallel_threshold = 4096;
  ge.fast_path_off = fast_path_off;
  draw_all(ge, *r.mem, draws);
  EXPECT_TRUE(ge.batch.empty());
  r.pixels = ge.pixels;
  r.counts = ge.dispatch_counts;
  return r;
}

/// Draws with `threads` and compares bytes and pixel count with the exhaustive per-pixel path.
DispatchCounts expect_same_as_per_pixel(const std::vector<Draw>& draws, u64 threads, u32 seed = 7) {
  std::mt19937 rng(seed);
  const std::unique_ptr<Memory> start = random_memory(rng);
  const Result want = run(*start, draws, 1, true);
  const Result got = run(*start, draws, threads, false);
  EXPECT_GT(want.pixels, 0u);
  EXPECT_EQ(got.pixels, want.pixels);
  EXPECT_TRUE(got.mem->vram == want.mem->vram);
  return got.counts;
}

TEST(TriangleDispatch, WaysOfDrawing) {
  // 64 rows of 64 columns reach the threshold of 4096 pixels; one row fewer does not.
  const auto square = triangle(0, 0, 64, 0, 0, 64);
  const auto short_one = triangle(0, 0, 64, 0, 0, 63);
  RenderState wide = target64();
  wide.scissor_x2 = 127;  // wider than the buffer: the batch takes nothing
  RenderState narrow_depth = target64();
  narrow_depth.depth_test = 1;
  narrow_depth.depth_func = 1;
  narrow_depth.depth_write = 1;
  narrow_depth.depth_width = 48;
  narrow_depth.scissor_x2 = 127;
  RenderState beyond = target64();
  beyond.scissor_x2 = 127;  // columns past the buffer's width wrap onto the next line
  RenderState refused = target64();
  refused.color_test = 1;
  refused.color_func = 1;
  RenderState crossing = target64();
  // Row 10 starts 16 pixels before the end of the first 2 MB copy; rows above it lie in the second copy.
  crossing.fb_address = VRAM + 0x200000 - 64 * 4 * 10 - 16 * 4;

  const struct {
    const char* name;
    RenderState rs;
    std::array<RasterVertex, 3> v;
    u64 threads;
    DispatchCounts want;
  } cases[] = {
      {"64 x 64 with a pool: bands", wide, square, 3, {0, 1, 0, 0}},
      {"64 x 63 with a pool: rows", wide, short_one, 3, {0, 0, 63, 0}},
      {"one thread: rows, never bands", wide, square, 1, {0, 0, 63, 0}},
      {"one thread: small triangles are not queued", target64(), triangle(2, 2, 9, 2, 2, 9), 1, {0, 0, 6, 0}},
      {"a pool queues small triangles", target64(), triangle(2, 2, 9, 2, 2, 9), 3, {1, 0, 0, 0}},
      {"x_end above fb_width: rows", beyond, triangle(0, 0, 100, 0, 0, 64), 3, {0, 0, 64, 0}},
      {"x_end above depth_width: rows", narrow_depth, square, 3, {0, 0, 63, 0}},
      {"refused binding: every row pixel by pixel", refused, square, 3, {0, 0, 0, 64}},
      {"a row across 0x04200000 pixel by pixel", crossing, triangle(0, 0, 64, 0, 0, 20), 1, {0, 0, 19, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Draw d{c.rs, {c.v}};
    EXPECT_EQ(expect_same_as_per_pixel({d}, c.threads), c.want);
  }
}

TEST(TriangleDispatch, TextureInsideItsOwnColourLinesIsDrawnAroundRowByRow) {
  // Colour rows are 256 bytes; the texture's 1,148 bytes start at row 40 and end inside row 44.
  RenderState rs = target64();
  rs.texture = texture_at(VRAM + 40 * 256);
  for (u64 threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const DispatchCounts c = expect_same_as_per_pixel({Draw{rs, {triangle(0, 0, 64, 0, 0, 64)}}}, threads);
    // Rows 40 to 44 meet the texture; the other 58 that hold pixels use the span drawer.
    EXPECT_EQ(c, (DispatchCounts{0, 0, 58, 5}));
  }
}

TEST(TriangleDispatch, RejectedTriangleLeavesTheBatchQueued) {
  auto mem = std::make_unique<Memory>();
  Ge ge;
  ge.threads = 3;
  RenderState rs = target64();
  ++ge.batch.state_generation;
  ge.rasterize_triangle(*mem, rs, triangle(2, 2, 9, 2, 2, 9), {});
  ASSERT_EQ(ge.batch.triangles.size(), 1u);
  RenderState culling = rs;
  culling.cull = 0;
  std::array<RasterVertex, 3> v = triangle(2, 2, 9, 2, 2, 9);
  if (Triangle::setup(culling, v, {}, 0.0f)) std::swap(v[1], v[2]);
  // A triangle setup rejects is never queued: culled, or below the scissor.
  ge.rasterize_triangle(*mem, culling, v, {});
  ge.rasterize_triangle(*mem, rs, triangle(2, 80, 9, 80, 2, 90), {});
  EXPECT_EQ(ge.batch.triangles.size(), 1u);
  // With the fast path off nothing is offered to the batch, so setup alone decides.
  ge.fast_path_off = true;
  ++ge.batch.state_generation;
  ge.rasterize_triangle(*mem, culling, v, {});
  ge.rasterize_triangle(*mem, rs, triangle(2, 80, 9, 80, 2, 90), {});  // below the scissor
  EXPECT_EQ(ge.batch.triangles.size(), 1u);
  EXPECT_EQ(ge.pixels, 0u);
  // A triangle drawn at once flushes first.
  ge.rasterize_triangle(*mem, rs, triangle(20, 20, 30, 20, 20, 30), {});
  EXPECT_TRUE(ge.batch.empty());
  EXPECT_GT(ge.pixels, 0u);
}

/// A texture of random format, size, swizzle, clamping and filters, single-level or with up to four levels,
/// in main RAM or in VRAM clear of the targets.
TexLevel random_texture(std::mt19937& rng) {
  TexLevel t;
  t.format = rng() % 8;
  t.bits_per_texel = TexLevel::format_bits(t.format);
  const u32 levels = rng() % 2 ? 1 : 2 + rng() % 3;
  u32 address = rng() % 3 ? 0x08200000 + (rng() % 64) * 16 : VRAM + 0x180000;
  u32 w = 8u << (rng() % 3), h = 8u << (rng() % 3);
  for (u32 i = 0; i < levels; ++i) {
    t.levels[i] = {address, std::max(w, 128 / t.bits_per_texel), w, h};
    address += t.levels[i].buffer_width * h * t.bits_per_texel / 8 + 256;
    w = std::max(1u, w / 2), h = std::max(1u, h / 2);
  }
  t.base = t.levels[0];
  t.max_level = levels - 1;
  t.swizzle = rng() % 3 == 0;
  t.clamp_u = rng() % 2, t.clamp_v = rng() % 2;
  t.mag_linear = rng() % 2;
  t.min_filter = (rng() % 4) | (levels > 1 ? 4 : 0);
  t.level_mode = rng() % 3;
  t.lod_bias = static_cast<float>(static_cast<i32>(rng() % 9) - 4) * 0.5f;
  t.slope = 0.25f * static_cast<float>(rng() % 8);
  t.clut_shift = rng() % 2 ? 0 : 4;
  t.clut_mask = 0xFF;
  t.clut_start = rng() % 4;
  return t;
}

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

/// Draws of random render states into one 512-wide target with its depth buffer, with triangles from a few
/// pixels to most of the screen.
std::vector<Draw> random_draws(std::mt19937& rng, u32 format, size_t count) {
  std::vector<Draw> out;
  for (size_t k = 0; k < count; ++k) {
    Draw d;
    RenderState& rs = d.rs;
    rs.fb_address = VRAM;
    rs.fb_width = 512;
    rs.fb_format = format;
    rs.depth_address = VRAM + 0x100000;
    rs.depth_width = 512;
    rs.scissor_x1 = rng() % 30, rs.scissor_y1 = rng() % 30;
    // A scissor wider than the buffer keeps the batch away, so triangles are drawn at once.
    rs.scissor_x2 = rng() % 3 == 0 ? 512 + rng() % 100 : 400 + rng() % 112;
    rs.scissor_y2 = 200 + rng() % 72;
    rs.depth_min = rng() % 4 == 0 ? 5000.0f : 0.0f;
    rs.depth_max = rng() % 4 == 0 ? 60000.0f : 65535.0f;
    rs.through = rng() % 2;
    rs.cull = static_cast<u8>(rng() % 3);
    rs.flat = rng() % 4 == 0;
    if (rng() % 2) {
      rs.blend = 1;
      rs.blend_src = rng() % 11, rs.blend_dst = rng() % 11, rs.blend_op = rng() % 6;
      rs.blend_fix_src = rng() & 0xFFFFFF, rs.blend_fix_dst = rng() & 0xFFFFFF;
    }
    if (rng() % 3) {
      rs.depth_test = 1;
      rs.depth_func = rng() % 8;
      rs.depth_write = rng() % 4 != 0;
    } else {
      rs.depth_write = rng() % 3 == 0;
    }
    if (rng() % 4 == 0) {
      rs.alpha_test = 1;
      rs.alpha_func = rng() % 8, rs.alpha_ref = rng() % 256, rs.alpha_mask = rng() % 2 ? 0xFF : rng() % 256;
    }
    if (rng() % 4 == 0) {
      rs.stencil_test = 1;
      rs.stencil_func = rng() % 8, rs.stencil_ref = rng() % 256, rs.stencil_mask = rng() % 256;
      rs.stencil_ops = (rng() % 8) | ((rng() % 8) << 8) | ((rng() % 8) << 16);
    }
    if (rng() % 2) {
      rs.dither = 1;
      for (auto& row : rs.dither_matrix) {
        for (i32& v : row) v = static_cast<i32>(rng() % 16) - 8;
      }
    }
    if (!rs.through && rng() % 2) {
      rs.fog = 1;
      rs.fog_r = rng() % 256, rs.fog_g = rng() % 256, rs.fog_b = rng() % 256;
    }
    rs.write_mask = rng() % 4 == 0 ? rng() : 0;
    if (rng() % 3) {
      rs.texture = random_texture(rng);
      rs.tex_func = (rng() % 5) | ((rng() % 2) << 8) | ((rng() % 2) << 16);
      rs.tex_env_r = rng() % 256, rs.tex_env_g = rng() % 256, rs.tex_env_b = rng() % 256;
    }
    for (u32& c : d.clut) c = rng();
    const size_t n = 1 + rng() % 12;
    for (size_t i = 0; i < n; ++i) {
      const float size = rng() % 4 == 0 ? 500.0f : rng() % 2 ? 120.0f : 16.0f;
      const float cx = uniform(rng, -20, 520), cy = uniform(rng, -20, 290);
      std::array<RasterVertex, 3> v{};
      const float tex_scale = uniform(rng, 0.1f, 4.0f);
      for (RasterVertex& p : v) {
        const float q = rs.through ? 1.0f : uniform(rng, 0.25f, 2.0f);
        p.x = cx + uniform(rng, -size / 2, size / 2);
        p.y = cy + uniform(rng, -size / 2, size / 2);
        p.z = uniform(rng, -2000, 67000);
        p.q = q;
        p.r = uniform(rng, 0, 255) * q, p.g = uniform(rng, 0, 255) * q;
        p.b = uniform(rng, 0, 255) * q, p.a = uniform(rng, 0, 255) * q;
        p.u = p.x * tex_scale * q, p.v = p.y * tex_scale * q;
        p.fog = uniform(rng, 0, 1) * q;
      }
      d.triangles.push_back(v);
    }
    out.push_back(std::move(d));
  }
  return out;
}

TEST(TriangleDispatch, EveryThreadCountGivesTheBytesOfThePerPixelPath) {
  std::mt19937 rng(1107);
  for (u32 format : {3u, 0u, 1u, 2u}) {
    for (int scene = 0; scene < 3; ++scene) {
      const std::vector<Draw> draws = random_draws(rng, format, 40);
      const std::unique_ptr<Memory> start = random_memory(rng);
      const Result want = run(*start, draws, 1, true);
      ASSERT_GT(want.pixels, 0u);
      for (u64 threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(testing::Message()
                     << "format " << format << ", scene " << scene << ", " << threads << " threads");
        const Result got = run(*start, draws, threads, false);
        EXPECT_EQ(got.pixels, want.pixels);
        size_t first = 0;
        while (first < want.mem->vram.size() && got.mem->vram[first] == want.mem->vram[first]) ++first;
        EXPECT_EQ(first, want.mem->vram.size()) << "first differing VRAM byte";
        // Every way was taken somewhere.
        EXPECT_GT(got.counts.span_rows, 0u);
        if (threads > 1) {
          EXPECT_GT(got.counts.queued, 0u);
          EXPECT_GT(got.counts.banded, 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovrane

// The span drawer's SSE paths against the scalar operations they replace, over random inputs that include
// NaN, infinities, negative and huge values: every lane must give the scalar result bit for bit.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/ge/pixel.h"
#include "core/ge/raster.h"
#include "core/ge/render_state.h"
#include "core/ge/texture.h"

namespace tovrane {
namespace {

using raster::Rgba;

// Quiet NaN and infinity seed the hostile table below; because NaN never compares equal, results
// are checked by their bits rather than with ==.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

/// Values that break careless conversions, and ordinary ones around `scale`.
float hostile(std::mt19937& rng, float scale) {
  // Signed zeros, values near the ends of the byte range, values at and beyond the signed 32-bit
  // integer limits, tiny magnitudes and a value past float's exact-integer range: the inputs where
  // a vector conversion is most likely to differ from the scalar one.
  static constexpr float odd[] = {
      NaN,         Inf,     -Inf,   0.0f,    -0.0f,         0.5f,           -0.5f,         254.999f,
      255.0f,      255.5f,  1e10f,  -3e9f,   2147483648.0f, -2147483648.0f, 2147483520.0f, -2147483904.0f,
      16777217.0f, -1e-30f, 1e-30f, 65535.5f};
  // One draw in four takes a value from the table; the rest are uniform over [-scale, 2 * scale),
  // so about a third of those are negative.
  if (rng() % 4 == 0) return odd[rng() % std::size(odd)];
  return std::uniform_real_distribution<float>(-scale, 2 * scale)(rng);
}

// Bitwise equality tells apart NaN payloads and the signs of zero, which == would not: -0.0f ==
// 0.0f holds, but their bits differ.
bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Lanes, InterpolateFourEqualsFourScalarInterpolations) {
  // A fixed seed makes every failing iteration reproducible, and SCOPED_TRACE reports which one
  // failed.
  std::mt19937 rng(5);
  int compared = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    SCOPED_TRACE(iter);
    RenderState rs;
    rs.scissor_x2 = 479;
    rs.scissor_y2 = 271;
    rs.cull = 2;
    // One triangle in four is flat, so the lanes are also compared on the flat colour path.
    rs.flat = rng() % 4 == 0;
    // Half the triangles carry a 64 x 64 texture level with a random min_filter and max_level, so
    // lod is compared both with and without a texture.
    if (rng() % 2) {
      TexLevel t;
      t.base = t.levels[0] = {0, 64, 64, 64};
      t.min_filter = rng() % 8;
      t.max_level = rng() % 3;
      rs.texture = t;
    }
    std::array<RasterVertex, 3> v;
    // The origin keeps every vertex within -20..60 pixels of a point on screen, so most triangles
    // are small and pass the 479 x 271 scissor.
    const float ox = std::uniform_real_distribution<float>(0, 400)(rng);
    const float oy = std::uniform_real_distribution<float>(0, 200)(rng);
    for (RasterVertex& p : v) {
      p.x = ox + std::uniform_real_distribution<float>(-20, 60)(rng);
      p.y = oy + std::uniform_real_distribution<float>(-20, 60)(rng);
      // One vertex in three gets a hostile q and hostile attributes; the others get q in [0.1, 3)
      // and attributes multiplied by that q.
      const bool odd = rng() % 3 == 0;
      p.q = odd ? hostile(rng, 3) : std::uniform_real_distribution<float>(0.1f, 3)(rng);
      for (float* a : {&p.r, &p.g, &p.b, &p.a, &p.u, &p.v, &p.fog, &p.z}) {
        *a = odd ? hostile(rng, 300) : std::uniform_real_distribution<float>(-10, 300)(rng) * p.q;
      }
    }
    const std::array<float, 4> flat{hostile(rng, 255), hostile(rng, 255), hostile(rng, 255),
                                    hostile(rng, 255)};
    // setup may reject the triangle and return an empty result; such iterations compare nothing.
    const auto s = Triangle::setup(rs, v, flat, hostile(rng, 4));
    if (!s) continue;
    const Triangle& t = s->triangle;
    // Every third row in the triangle's span, sampled at the pixel centre y + 0.5, as
    // interpolate() is given below.
    for (i32 y = t.y_start; y < t.y_end; y += 3) {
      const float row = static_cast<float>(y) + 0.5f;
      // Whole bounding box, outside the triangle too: the lanes must agree wherever they are asked.
      const Triangle::RowLanes lanes = t.row_lanes(row);
      // Starting two columns left of x_start makes groups of four straddle the left edge, and the
      // last group can reach up to three columns past x_end - 1.
      for (i32 x = t.x_start - 2; x < t.x_end; x += 4) {
        PixelValues4 four{};
        // One call fills all four lanes for columns x..x+3 from the row's precomputed lanes; each
        // lane must then match the scalar result for its own column.
        t.interpolate4(lanes, x, Triangle::Wanted{}, four);
        for (i32 k = 0; k < 4; ++k) {
          const PixelValues one = t.interpolate(row, x + k);
          const PixelValues lane = four.lane(static_cast<size_t>(k));
          for (size_t c = 0; c < 4; ++c)
            ASSERT_TRUE(same_bits(one.color[c], lane.color[c])) << x + k << " " << c;
          ASSERT_TRUE(same_bits(one.depth, lane.depth)) << x + k;
          ASSERT_TRUE(same_bits(one.u, lane.u)) << x + k;
          ASSERT_TRUE(same_bits(one.v, lane.v)) << x + k;
          ASSERT_TRUE(same_bits(one.fog, lane.fog)) << x + k;
          ASSERT_TRUE(same_bits(one.lod, lane.lod)) << x + k;
          ++compared;
        }
      }
    }
  }
  // Guards against setup rejecting so many triangles that the test passes while comparing almost
  // nothing.
  EXPECT_GT(compared, 100000);
}

TEST(Lanes, PrimaryColoursConvertAsTheScalarChannel) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 100000; ++iter) {
    // Laid out [channel][pixel], so each aligned load gives one channel of four pixels, in the
    // order primary_colors takes them.
    alignas(16) std::array<std::array<float, 4>, 4> ch;  // [channel][pixel]
    for (auto& c : ch) {
      for (float& f : c) f = hostile(rng, 255);
    }
    alignas(16) std::array<u32, 4> out;
    _mm_store_si128(reinterpret_cast<__m128i*>(out.data()),
                    raster::packed::primary_colors(_mm_load_ps(ch[0].data()), _mm_load_ps(ch[1].data()),
                                                   _mm_load_ps(ch[2].data()), _mm_load_ps(ch[3].data())));
    for (size_t i = 0; i < 4; ++i) {
      // The scalar reference gets pixel i's four channels, taken from the same column of ch.
      const Rgba expected = raster::primary_color({ch[0][i], ch[1][i], ch[2][i], ch[3][i]});
      ASSERT_EQ(raster::packed::unpack(out[i]), expected)
          << ch[0][i] << " " << ch[1][i] << " " << ch[2][i] << " " << ch[3][i];
    }
  }
}

TEST(Lanes, TextureFunctionAndAlphaBlendOnFourPackedColours) {
  std::mt19937 rng(9);
  // Channel values at the ends of the range, where rounding and saturation differ, and anywhere between.
  const auto channel = [&] {
    static constexpr u32 ends[] = {0, 1, 127, 128, 254, 255};
    // Half the time an end value, otherwise any byte 0..255.
    return rng() % 2 ? ends[rng() % std::size(ends)] : rng() % 256;
  };
  // Four channels packed with the first in the low byte.
  const auto colour = [&] { return channel() | (channel() << 8) | (channel() << 16) | (channel() << 24); };
  RenderState rs;
  // The scalar blend takes its factors from rs, while packed::blend_alpha is given no state, so
  // one fixed pair of factors is the only case compared.
  rs.blend_src = 2;
  rs.blend_dst = 3;
  // Unaligned load and store, since std::array<u32, 4> is not guaranteed 16-byte alignment.
  const auto lanes = [](const std::array<u32, 4>& a) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
  };
  const auto out = [](__m128i v) {
    std::array<u32, 4> a;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a.data()), v);
    return a;
  };
  for (int iter = 0; iter < 50000; ++iter) {
    // The low three bits are random, and bits 8 and 16 are each set or cleared independently, so
    // every combination the scalar function sees is also given to the packed one.
    const u32 tex_func = (rng() % 8) | (rng() % 2 ? 0x100 : 0) | (rng() % 2 ? 0x10000 : 0);
    const u32 er = channel(), eg = channel(), eb = channel();
    std::array<u32, 4> c, texel, dst;
    for (size_t i = 0; i < 4; ++i) {
      c[i] = colour();
      texel[i] = colour();
      dst[i] = colour();
    }
    // The environment colour is packed once and shared by all four lanes, matching the three
    // scalar channels passed to the reference.
    const std::array<u32, 4> got = out(raster::packed::texture_function(
        tex_func, raster::packed::environment(er, eg, eb), lanes(c), lanes(texel)));
    const std::array<u32, 4> mixed = out(raster::packed::blend_alpha(lanes(c), lanes(dst)));
    for (size_t i = 0; i < 4; ++i) {
      // The scalar reference takes the primary colour unpacked but the texel as its raw packed
      // word.
      const Rgba expected =
          raster::texture_function(tex_func, er, eg, eb, raster::packed::unpack(c[i]), texel[i]);
      ASSERT_EQ(raster::packed::unpack(got[i]), expected)
          << std::hex << tex_func << " " << c[i] << " " << texel[i];
      // The scalar blend works in place on an unpacked copy; packing it gives the word the packed
      // lane must equal exactly.
      Rgba blended = raster::packed::unpack(c[i]);
      raster::blend(rs, blended, raster::packed::unpack(dst[i]));
      ASSERT_EQ(mixed[i], raster::packed::pack(blended)) << std::hex << c[i] << " " << dst[i];
    }
  }
}

TEST(Lanes, FloorOfFourEqualsTheScalarFloor) {
  std::mt19937 rng(13);
  for (int iter = 0; iter < 100000; ++iter) {
    alignas(16) std::array<float, 4> f;
    // Ordinary values within about ±1e4, mixed with NaN, infinities and values beyond the i32
    // range.
    for (float& x : f) x = hostile(rng, 1e4f);
    alignas(16) std::array<i32, 4> out;
    _mm_store_si128(reinterpret_cast<__m128i*>(out.data()), texture::floor_i32(_mm_load_ps(f.data())));
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(out[i], texture::floor_i32(f[i])) << f[i];
  }
}

TEST(Lanes, BilinearTapsReadAndMixAsTheScalarFilter) {
  std::mt19937 rng(17);
  // 65536 random texels, indexed by the low eight bits of x and y, so every in-range coordinate
  // maps to some texel.
  std::vector<u32> texels(1 << 16);
  for (u32& t : texels) t = rng();
  for (int iter = 0; iter < 50000; ++iter) {
    TexLevel view;
    // Power-of-two sizes from 1 to 512 on each axis, with clamping chosen per axis.
    view.base.width = 1u << (rng() % 10);
    view.base.height = 1u << (rng() % 10);
    view.clamp_u = rng() % 2;
    view.clamp_v = rng() % 2;
    alignas(16) std::array<float, 4> u, v;
    for (size_t i = 0; i < 4; ++i) {
      // Texel centres make both fractions zero: the one-read case.
      const bool centre = rng() % 4 == 0;
      // Half-integers from -1024.5 to 1022.5 fall both inside and far outside the level, so
      // wrapping and clamping of exact centres are exercised.
      u[i] = centre ? static_cast<float>(rng() % 2048) - 1024.5f
                    : hostile(rng, static_cast<float>(view.base.width));
      v[i] = centre ? static_cast<float>(rng() % 2048) - 1024.5f
                    : hostile(rng, static_cast<float>(view.base.height));
    }
    texture::BilinearTaps taps;
    // Taps for all four lanes are computed once; each lane is then filtered from them through the
    // index i.
    texture::bilinear_taps(view, _mm_load_ps(u.data()), _mm_load_ps(v.data()), taps);
    for (size_t i = 0; i < 4; ++i) {
      std::vector<std::pair<u32, u32>> reads_scalar, reads_lanes;
      // Returns a fetcher that records every (x, y) it is asked for and checks that it lies inside
      // the level. This lets the scalar and lane paths be compared on which texels they read, in
      // what order and how many times.
      const auto fetch_into = [&](std::vector<std::pair<u32, u32>>& reads) {
        return [&](u32 x, u32 y) {
          reads.emplace_back(x, y);
          EXPECT_LT(x, view.base.width);
          EXPECT_LT(y, view.base.height);
          return texels[((y & 255) << 8) | (x & 255)];
        };
      };
      const u32 expected = texture::bilinear(view, u[i], v[i], fetch_into(reads_scalar));
      const u32 got = texture::bilinear(taps, i, fetch_into(reads_lanes));
      ASSERT_EQ(got, expected) << u[i] << " " << v[i];
      // Equal read lists mean the same texels in the same order, including the single read at a
      // texel centre.
      ASSERT_EQ(reads_lanes, reads_scalar) << u[i] << " " << v[i];
    }
  }
}

TEST(Lanes, BilinearOfFourEqualsFourScalarFilters) {
  std::mt19937 rng(19);
  std::vector<u32> texels(1 << 16);
  for (u32& t : texels) t = rng();
  // Channels at both ends of the range, where a wrong rounding or clamp shows.
  for (size_t i = 0; i < 64; ++i)
    texels[i] = std::array<u32, 4>{0, 0xFFFFFFFF, 0xFF00FF00, 0x00FF00FF}[i % 4];
  for (int iter = 0; iter < 50000; ++iter) {
    TexLevel view;
    view.base.width = 1u << (rng() % 10);
    view.base.height = 1u << (rng() % 10);
    view.clamp_u = rng() % 2;
    view.clamp_v = rng() % 2;
    // One iteration in eight reads only those 64 texels, through (x + y) & 63.
    const bool edges = rng() % 8 == 0;
    alignas(16) std::array<float, 4> u, v;
    for (size_t i = 0; i < 4; ++i) {
      // Texel centres give zero fractions, the case where bilinear() reads one texel.
      const bool centre = rng() % 4 == 0;
      u[i] = centre ? static_cast<float>(rng() % 2048) - 1024.5f
                    : hostile(rng, static_cast<float>(view.base.width));
      v[i] = centre ? static_cast<float>(rng() % 2048) - 1024.5f
                    : hostile(rng, static_cast<float>(view.base.height));
    }
    const auto texel = [&](u32 x, u32 y) {
      EXPECT_LT(x, view.base.width);
      EXPECT_LT(y, view.base.height);
      return edges ? texels[(x + y) & 63] : texels[((y & 255) << 8) | (x & 255)];
    };
    // Spills the four coordinate lanes and gathers through the scalar texel function, so bilinear4
    // and the scalar bilinear see identical texel values.
    const auto fetch4 = [&](__m128i x, __m128i y) {
      alignas(16) std::array<u32, 4> xs, ys;
      _mm_store_si128(reinterpret_cast<__m128i*>(xs.data()), x);
      _mm_store_si128(reinterpret_cast<__m128i*>(ys.data()), y);
      return _mm_setr_epi32(static_cast<i32>(texel(xs[0], ys[0])), static_cast<i32>(texel(xs[1], ys[1])),
                            static_cast<i32>(texel(xs[2], ys[2])), static_cast<i32>(texel(xs[3], ys[3])));
    };
    alignas(16) std::array<u32, 4> got;
    _mm_store_si128(reinterpret_cast<__m128i*>(got.data()),
                    texture::bilinear4(view, _mm_load_ps(u.data()), _mm_load_ps(v.data()), fetch4));
    for (size_t i = 0; i < 4; ++i) {
      ASSERT_EQ(got[i], texture::bilinear(view, u[i], v[i], texel)) << u[i] << " " << v[i];
    }
  }
}

}  // namespace
}  // namespace tovrane

// The VFPU's series functions against double-precision models of the same series written out term by
// term (powers over factorials), and the half-float conversions against a separate conversion and
// values captured from Python's struct 'e' format.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "core/cpu/vfpu.h"

namespace tovrane {
namespace {

u32 bits(float f) {
  return std::bit_cast<u32>(f);
}
float fl(u32 b) {
  return std::bit_cast<float>(b);
}

double factorial(int k) {
  double f = 1.0;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

// sin of x quarter turns: reduce to [0, 4), fold to a in [0, pi/2], Taylor series through a^23.
float model_sin(double x) {
  if (std::isnan(x) || std::isinf(x)) return fl(0x7FC00000);
  const double r = x - 4.0 * std::floor(x / 4.0);
  double b = r >= 2.0 ? r - 2.0 : r;
  if (b > 1.0) b = 2.0 - b;
  const double a = b * std::numbers::pi / 2.0;
  double sum = 0.0;
  for (int k = 1; k <= 23; k += 2) sum += ((k / 2) % 2 ? -1.0 : 1.0) * std::pow(a, k) / factorial(k);
  return static_cast<float>(r >= 2.0 ? -sum : sum);
}

// log2 through atanh: x = m 2^k, u = (m-1)/(m+1), k + 2/ln2 (u + u^3/3 + ... + u^59/59).
float model_log2(float x) {
  int k;
  const double m = 2.0 * std::frexp(static_cast<double>(x), &k);
  const double u = (m - 1.0) / (m + 1.0);
  double sum = 0.0;
  for (int j = 1; j <= 59; j += 2) sum += std::pow(u, j) / j;
  return static_cast<float>((k - 1) + 2.0 / std::numbers::ln2 * sum);
}

// 2^x = 2^floor(x) e^f, f = frac(x) ln 2, e^f through f^19/19!.
float model_exp2(double x) {
  const double k = std::floor(x);
  const double f = (x - k) * std::numbers::ln2;
  double sum = 0.0;
  for (int i = 0; i <= 19; ++i) sum += std::pow(f, i) / factorial(i);
  return static_cast<float>(std::ldexp(sum, static_cast<int>(k)));
}

double model_asin(double x) {
  if (x > 0.5) return std::numbers::pi / 2.0 - 2.0 * model_asin(std::sqrt((1.0 - x) / 2.0));
  double sum = x;
  for (int k = 1; k <= 39; ++k) {
    const double c = factorial(2 * k) / (std::pow(4.0, k) * factorial(k) * factorial(k) * (2 * k + 1));
    sum += c * std::pow(x, 2 * k + 1);
  }
  return sum;
}

// Inputs: a dense grid plus random floats over the range of interest.
std::vector<float> inputs(float lo, float hi, float step, u32 seed) {
  std::vector<float> xs;
  for (float x = lo; x <= hi; x += step) xs.push_back(x);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  for (int i = 0; i < 20000; ++i) xs.push_back(dist(rng));
  return xs;
}

// The series agree with the model bit for bit, and with the host library to within an ulp or two,
// which shows the series are long enough.
TEST(VfpuSeries, SineInQuarterTurns) {
  for (float x : inputs(-12.0f, 12.0f, 1.0f / 512, 1)) {
    SCOPED_TRACE(x);
    const float got = vfpu::sin_quarter(x);
    ASSERT_EQ(bits(got), bits(model_sin(x)));
    ASSERT_NEAR(got, std::sin(static_cast<double>(x) * std::numbers::pi / 2.0), 2e-7);
  }
  struct Case {
    float x;
    u32 want;
  };
  const Case cases[] = {
      {1.0f, 0x3F800000},           {0.0f, 0x00000000},  {2.0f, 0x80000000},     {-1.0f, 0xBF800000},
      {3.0f, 0xBF800000},           {4.0f, 0x00000000},  {INFINITY, 0x7FC00000}, {-INFINITY, 0x7FC00000},
      {fl(0xFFC00000), 0x7FC00000}, {1e30f, 0x00000000},
  };
  for (const auto& c : cases) EXPECT_EQ(bits(vfpu::sin_quarter(c.x)), c.want) << c.x;
}

TEST(VfpuSeries, Log2) {
  std::vector<float> xs = inputs(1e-3f, 64.0f, 1.0f / 64, 2);
  for (float x : {1e-38f, 1e-40f, 3.4e38f, 0.75f, 1.0f, 1.5f, 1.9999999f}) xs.push_back(x);
  for (float x : xs) {
    SCOPED_TRACE(x);
    const float got = vfpu::log2(x);
    ASSERT_EQ(bits(got), bits(model_log2(x)));
    ASSERT_NEAR(got, std::log2(static_cast<double>(x)),
                1e-6 * std::max(1.0, std::fabs(std::log2(static_cast<double>(x)))));
  }
  struct Case {
    float x;
    u32 want;
  };
  const Case cases[] = {
      {0.0f, 0xFF800000},      {-0.0f, 0xFF800000},          {INFINITY, 0x7F800000}, {-1.0f, 0x7FC00000},
      {-INFINITY, 0x7FC00000}, {fl(0x7FC00000), 0x7FC00000}, {8.0f, 0x40400000},     {1.0f, 0x00000000},
  };
  for (const auto& c : cases) EXPECT_EQ(bits(vfpu::log2(c.x)), c.want) << c.x;
}

TEST(VfpuSeries, Exp2) {
  for (float x : inputs(-160.0f, 129.0f, 1.0f / 32, 3)) {
    SCOPED_TRACE(x);
    const float got = vfpu::exp2(x);
    ASSERT_EQ(bits(got), bits(model_exp2(x)));
    if (x < 128.0f && x > -125.0f) {
      ASSERT_NEAR(got / std::exp2(static_cast<double>(x)), 1.0, 2.4e-7);
    }
  }
  struct Case {
    double x;
    u32 want;
  };
  const Case cases[] = {
      {130.0, 0x7F800000},  {129.5, 0x7F800000},  {-200.0, 0x00000000},
      {-160.5, 0x00000000}, {0.0, 0x3F800000},    {10.0, 0x44800000},
      {-1.0, 0x3F000000},   {-149.0, 0x00000001}, {std::nan(""), 0x7FC00000},
  };
  for (const auto& c : cases) EXPECT_EQ(bits(vfpu::exp2(c.x)), c.want) << c.x;
}

TEST(VfpuSeries, Arcsine) {
  for (float x : inputs(0.0f, 1.0f, 1.0f / 4096, 4)) {
    SCOPED_TRACE(x);
    const double got = vfpu::asin(x);
    ASSERT_EQ(static_cast<float>(got), static_cast<float>(model_asin(x)));
    ASSERT_NEAR(got, std::asin(static_cast<double>(x)), 1e-12);
  }
  EXPECT_EQ(vfpu::asin(0.0), 0.0);
  EXPECT_NEAR(vfpu::asin(1.0), std::numbers::pi / 2.0, 1e-15);
}

// A separate half decoder: the value m * 2^(e-25) with the hidden bit, or m * 2^-24 for denormals.
u32 reference_half(u16 h) {
  const bool neg = h & 0x8000;
  const int e = (h >> 10) & 31, m = h & 0x3FF;
  if (e == 31) return (neg ? 0x80000000u : 0) | (m ? 0x7FC00000u : 0x7F800000u);
  const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
  return bits(static_cast<float>(neg ? -v : v));
}

TEST(VfpuHalf, EveryPatternDecodes) {
  for (u32 h = 0; h < 0x10000; ++h) {
    ASSERT_EQ(bits(vfpu::half_to_float(static_cast<u16>(h))), reference_half(static_cast<u16>(h)))
        << std::hex << h;
  }
  // Captured from Python: struct.unpack('<e', ...) widened to single.
  struct Case {
    u16 h;
    u32 f;
  };
  const Case cases[] = {
      {0x0001, 0x33800000}, {0x03FF, 0x387FC000}, {0x0400, 0x38800000}, {0x3555, 0x3EAAA000},
      {0x7BFF, 0x477FE000}, {0x8001, 0xB3800000}, {0xC500, 0xC0A00000}, {0x2E66, 0x3DCCC000},
  };
  for (const auto& c : cases) EXPECT_EQ(bits(vfpu::half_to_float(c.h)), c.f) << std::hex << c.h;
}

TEST(VfpuHalf, EncodingRoundsToNearestEven) {
  // Every non-NaN half survives the round trip.
  for (u32 h = 0; h < 0x10000; ++h) {
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;
    ASSERT_EQ(vfpu::float_to_half(fl(reference_half(static_cast<u16>(h)))), h) << std::hex << h;
  }
  // Between two neighbours: the midpoint goes to the even one, anything off it to the nearer one.
  // Above the largest half, 65536 stands for the next step (infinity).
  for (u32 h = 0; h < 0x7C00; ++h) {
    const double lo = std::bit_cast<float>(reference_half(static_cast<u16>(h)));
    const double hi = h == 0x7BFF ? 65536.0 : std::bit_cast<float>(reference_half(static_cast<u16>(h + 1)));
    const float mid = static_cast<float>((lo + hi) / 2);
    ASSERT_EQ(static_cast<double>(mid), (lo + hi) / 2);
    const u16 even = static_cast<u16>(h & 1 ? h + 1 : h);
    for (u16 sign : {u16{0}, u16{0x8000}}) {
      const float s = sign ? -1.0f : 1.0f;
      ASSERT_EQ(vfpu::float_to_half(s * mid), sign | even) << std::hex << h;
      ASSERT_EQ(vfpu::float_to_half(s * std::nextafter(mid, INFINITY)), sign | (h + 1)) << std::hex << h;
      ASSERT_EQ(vfpu::float_to_half(s * std::nextafter(mid, 0.0f)), sign | h) << std::hex << h;
    }
  }
  // Captured from Python: struct.pack('<e', x) of single-precision values.
  struct Case {
    u32 f;
    u16 h;
  };
  const Case cases[] = {
      {0x3DCCCCCD, 0x2E66},
      {0x3EAAAAAB, 0x3555},
      {0x477FE000, 0x7BFF},
      {0x477FEFFD, 0x7BFF},
      {0xC0200000, 0xC100},
      {0x387FDA40, 0x03FF},
      {0x337FFAE5, 0x0001},
      {0x33000000, 0x0000},
      {0x3300D959, 0x0001},
      {0x3A83126F, 0x1419},
      {0x3F801000, 0x3C00},
      {0x3F803000, 0x3C02},
      {0x40490FDB, 0x4248},
      {0xB089705F, 0x8000},
      // Beyond Python's range: overflow, infinities, NaNs keep their sign, float denormals vanish.
      {0x477FF000, 0x7C00},
      {0x4F000000, 0x7C00},
      {0xFF800000, 0xFC00},
      {0x7F800000, 0x7C00},
      {0x7F800001, 0x7E00},
      {0xFFC12345, 0xFE00},
      {0x00000001, 0x0000},
      {0x807FFFFF, 0x8000},
  };
  for (const auto& c : cases) EXPECT_EQ(vfpu::float_to_half(fl(c.f)), c.h) << std::hex << c.f;
}

}  // namespace
}  // namespace tovrane

// The VFPU's transcendental functions and half-float conversions. The series have fixed lengths and are
// summed in double in term order, then rounded once to single, so results are reproducible bit for bit.

#include <bit>
#include <cmath>
#include <numbers>

#include "core/cpu/vfpu.h"

namespace tovrane::vfpu {
namespace {

constexpr u32 QUIET_NAN = 0x7FC00000;

float nan_result() {
  return std::bit_cast<float>(QUIET_NAN);
}

}  // namespace

float sin_quarter(double x) {
  if (!std::isfinite(x)) return nan_result();
  const double r = x - 4.0 * std::floor(x / 4.0);
  double b = r >= 2.0 ? r - 2.0 : r;
  if (b > 1.0) b = 2.0 - b;
  const double a = b * (std::numbers::pi / 2.0);
  // a - a^3/3! + a^5/5! - ... through a^23/23!
  const double a2 = a * a;
  double term = a, sum = a;
  for (int k = 1; k <= 11; ++k) {
    term = -term * a2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return static_cast<float>(r >= 2.0 ? -sum : sum);
}

float log2(float x) {
  if (std::isnan(x) || x < 0.0f) return nan_result();
  if (x == 0.0f) return -INFINITY;
  if (std::isinf(x)) return INFINITY;
  int k;
  const double m = std::frexp(static_cast<double>(x), &k) * 2.0;  // m in [1, 2)
  k -= 1;
  // log2 x = k + 2/ln 2 * atanh(u), atanh(u) = u + u^3/3 + ... + u^59/59
  const double u = (m - 1.0) / (m + 1.0);
  const double u2 = u * u;
  double p = u, sum = u;
  for (int j = 3; j <= 59; j += 2) {
    p *= u2;
    sum += p / j;
  }
  return static_cast<float>(k + (2.0 / std::numbers::ln2) * sum);
}

float exp2(double x) {
  if (std::isnan(x)) return nan_result();
  if (x > 129.0) return INFINITY;
  if (x < -160.0) return 0.0f;
  const double k = std::floor(x);
  const double f = (x - k) * std::numbers::ln2;
  // e^f = 1 + f + f^2/2! + ... through f^19/19!
  double term = 1.0, sum = 1.0;
  for (int i = 1; i <= 19; ++i) {
    term = term * f / i;
    sum += term;
  }
  const double scale = std::bit_cast<double>(static_cast<u64>(static_cast<i64>(k) + 1023) << 52);
  return static_cast<float>(sum * scale);
}

double asin(double x) {
  if (x > 0.5) return std::numbers::pi / 2.0 - 2.0 * asin(std::sqrt((1.0 - x) / 2.0));
  // x + sum over k = 1..39 of (2k)! / (4^k (k!)^2 (2k+1)) x^(2k+1)
  const double x2 = x * x;
  double c = 1.0, p = x, sum = x;
  for (int k = 1; k <= 39; ++k) {
    c = c * (2 * k - 1) / (2 * k);
    p *= x2;
    sum += c / (2 * k + 1) * p;
  }
  return sum;
}

float half_to_float(u16 h) {
  const u32 e = (h >> 10) & 31, m = h & 0x3FF;
  u32 b;
  if (e == 0) {
    b = std::bit_cast<u32>(static_cast<float>(m) * 0x1p-24f);
  } else if (e == 31) {
    b = m ? QUIET_NAN : 0x7F800000;
  } else {
    b = (static_cast<u32>(h & 0x7FFF) << 13) + 0x38000000;
  }
  if (h & 0x8000) b ^= 0x80000000;
  return std::bit_cast<float>(b);
}

u16 float_to_half(float f) {
  const u32 b = std::bit_cast<u32>(f);
  const u16 sign = static_cast<u16>((b >> 16) & 0x8000);
  const u32 e = (b >> 23) & 0xFF, m = b & 0x7FFFFF;
  if (e == 255) return sign | (m ? 0x7E00 : 0x7C00);
  if (e == 0) return sign;  // float denormals lie far below the smallest half
  // The half's bits are (he - 1) << 10 plus the significand scaled to 2^-24 units (normal halves), or
  // just that scaled significand (denormal halves); a rounding carry moves into the exponent, up to
  // infinity.
  const i32 he = static_cast<i32>(e) - 112;
  if (he >= 31) return sign | 0x7C00;
  const u32 full = m | 0x800000;
  const u32 shift = he >= 1 ? 13 : static_cast<u32>(14 - he);
  if (shift > 24) return sign;
  u32 q = full >> shift;
  const u32 rem = full & ((1u << shift) - 1), halfway = 1u << (shift - 1);
  if (rem > halfway || (rem == halfway && (q & 1))) ++q;
  const u32 base = he >= 1 ? static_cast<u32>(he - 1) << 10 : 0;
  return sign | static_cast<u16>(base + q);
}

}  // namespace tovrane::vfpu
